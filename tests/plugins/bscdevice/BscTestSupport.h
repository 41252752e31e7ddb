#pragma once
// What the BSC tests share: a recorder of the protocol's hand-overs and description files
// written into a temporary folder.
#include "BscProtocol.h"
#include "HostTree.h"
#include "LinkData.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bsctest {

// Records the result and failure hand-overs of the protocol.
struct TRecorder {
    std::string Log;  // "R" per result, "F" per failure
    int Value = 0;
    int Decimals = 0;
    std::string Text;

    void Result(int v, int d, const std::string& t)
    {
        Log += "R";
        Value = v;
        Decimals = d;
        Text = t;
    }
    void Fail(int, int, const std::string&) { Log += "F"; }
    void Arm(bscdev::TBSCProtocol& p)
    {
        p.ResultEvent = bscdev::TBSCProtocol::TResultEvent::Of<&TRecorder::Result>(this);
        p.FailEvent = bscdev::TBSCProtocol::TResultEvent::Of<&TRecorder::Fail>(this);
    }
};

// Writes text as a file in a fresh temporary folder (removed with the object).
class TTempFile {
public:
    explicit TTempFile(const std::string& text, const std::string& name = "test.dev");
    ~TTempFile();
    const std::string& Path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

// A description of one family: header, a category, the given parameter elements and IOList.
std::string Description(const std::string& params, const std::string& ioList, int protocolMode = 0,
                        int frameInterval = 0);

// The host's device tree as the plug-in sees it: nodes by key, with what was done to them.
class TFakeTree : public IHostTree {
public:
    TFakeTree() = default;
    virtual ~TFakeTree() = default;
    // Registers a node made by the host (its record stays the caller's).
    void Put(intptr_t key, TLinkData* link)
    {
        link->Node = reinterpret_cast<void*>(key);
        Links[key] = link;
    }
    void RepaintAll() override {}
    void RepaintNode(intptr_t) override { ++Repaints; }
    TLinkData* NodeLink(intptr_t node) const override
    {
        auto it = Links.find(node);
        return it == Links.end() ? nullptr : it->second;
    }
    intptr_t AddChildNode(intptr_t parent, TLinkData* link) override
    {
        if (!Links.count(parent)) {
            delete link;
            return 0;
        }
        const intptr_t key = NextKey++;
        Owned.emplace_back(link);
        Put(key, link);
        Added.push_back(key);
        return key;
    }
    void Expand(intptr_t node) override { Expanded.push_back(node); }
    void ClearSelection() override { Selected = 0; }
    void Select(intptr_t node) override
    {
        Selected = node;
        Selections.push_back(node);
    }
    intptr_t SelectedNode() const override { return Selected; }
    void SelectionChanged(intptr_t) override {}

    std::map<intptr_t, TLinkData*> Links;
    std::vector<std::unique_ptr<TLinkData>> Owned;
    std::vector<intptr_t> Added, Expanded, Selections;
    intptr_t Selected = 0;
    intptr_t NextKey = 1000;
    int Repaints = 0;
};

}  // namespace bsctest
