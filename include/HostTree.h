#pragma once
// The host's device tree as a plug-in sees it. The host hands it over with PD_GET_STATE (in
// TPinDevice::Data) and through TPinUnitInfo::TreeRef. Nodes are named by the node keys the host
// passes in TPinDevice::Arg1; a plug-in compares them and hands them back, nothing else.
//
// The repaint operations may be called from any thread: from a worker they are posted to the
// main thread. Everything else belongs to the main thread. The tree outlives every plug-in
// instance it created, so a plug-in may keep the pointer for its lifetime.
#include <cstdint>

struct TLinkData;

class IHostTree {
public:
    // Repaints every row (states, counters and captions are read again).
    virtual void RepaintAll() = 0;
    // Repaints the row of one node; an unknown key is ignored.
    virtual void RepaintNode(intptr_t node) = 0;
    // The link record of a node, or null for an unknown key.
    virtual TLinkData* NodeLink(intptr_t node) const = 0;
    // Adds a node under parent (0: at the top) for the link record, which the tree owns from
    // then on and frees with the node; answers the new node's key, or 0 when parent is unknown
    // (the record is freed then).
    virtual intptr_t AddChildNode(intptr_t parent, TLinkData* link) = 0;
    virtual void Expand(intptr_t node) = 0;
    virtual void ClearSelection() = 0;
    // Makes the node the one selected node; the host shows its properties.
    virtual void Select(intptr_t node) = 0;
    // The selected node's key, or 0.
    virtual intptr_t SelectedNode() const = 0;
    // The selection-change handler: a plug-in calls it when the rows of the selected node
    // changed, so that the host shows them again. Does nothing for a node that is not selected.
    virtual void SelectionChanged(intptr_t node) = 0;

protected:
    IHostTree() = default;
    ~IHostTree() = default;
    IHostTree(const IHostTree&) = default;
    IHostTree& operator=(const IHostTree&) = default;
};
