#pragma once
// State and rules of the interface dialog, without widgets: the new interfaces a description
// supports, the interfaces already at the top of the tree that can carry it, and the choice.
#include "DevAddRules.h"

#include <functional>
#include <string>
#include <vector>

namespace vqx::host {

// One entry of either list.
struct TComEntry {
    int Value = 0;        // plug-in type id of a new interface; 0 for an existing one
    std::string Text;
    bool Used = false;    // an existing interface that already carries this description
    void* Link = nullptr; // the tree's record of an existing interface
};

// A top-level node of the device tree as the dialog sees it.
struct TComCandidate {
    int Type = -1;
    std::string Name;     // the instance's name
    std::string Caption;  // the node's caption, may be empty
    bool HasDevice = false;
    void* Link = nullptr;
};

class TComInterfaceModel {
public:
    // Offsets of the two lists in Selection.
    static constexpr int NewTag = 0;
    static constexpr int UsedTag = 1000;

    // One entry per chain, named after the plug-in of the chain's first type id.
    void SetNewList(const std::vector<TChain>& chains, const std::function<std::string(int type)>& pluginName);
    // The candidates whose type starts one of the chains, in order.
    void SetUsedList(const std::vector<TChain>& chains, const std::vector<TComCandidate>& candidates);

    const std::vector<TComEntry>& NewList() const { return FNew; }
    const std::vector<TComEntry>& UsedList() const { return FUsed; }
    // The links of the listed existing interfaces, in list order.
    std::vector<void*> UsedLinks() const;

    // The operator chose entry row of the list with this tag (row -1: nothing chosen there).
    // Answers true when the entry can be taken. OK follows the current choice.
    bool Select(int tag, int row);
    bool OkEnabled() const { return FOkEnabled; }
    // Below UsedTag: index of the chain of a new interface; from UsedTag on: UsedTag + the
    // position of the existing interface. -1 before any choice.
    int Selection() const { return FSelection; }

private:
    std::vector<TComEntry> FNew;
    std::vector<TComEntry> FUsed;
    int FSelection = -1;
    bool FOkEnabled = false;
};

}  // namespace vqx::host
