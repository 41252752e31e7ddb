#pragma once
// The host's project tree as a runtime screen sees it. The host hands it over with
// PD_SET_CLOSE_EVENT (Arg2) and PD_SET_SELECT_EVENT (Arg2) together with the screen's node key
// (Arg1). A screen compares node keys and hands them back, nothing else. Main thread only; the
// tree outlives every screen wired into it.
#include <cstdint>

class IProjectTree {
public:
    // Makes the node the selected node; the host shows the screen's properties. An unknown key
    // is ignored.
    virtual void SelectNode(intptr_t node) = 0;
    // The selected node's key, or 0.
    virtual intptr_t SelectedNode() const = 0;
    // Repaints the row of one node (the screen's caption changed); an unknown key is ignored.
    virtual void RepaintNode(intptr_t node) = 0;

protected:
    IProjectTree() = default;
    ~IProjectTree() = default;
    IProjectTree(const IProjectTree&) = default;
    IProjectTree& operator=(const IProjectTree&) = default;
};
