#pragma once
// The node record of every row of the IO list and of the DAQ list, and what runtime screens and
// plug-ins in other libraries may use of the DAQ list's tag tree. Screens keep a dropped tag's
// record pointer as the tag's identity; the DAQ list announces its removal (code 83) before it
// frees it.
#include "LinkData.h"

#include <vector>

struct TIOList;
class QWidget;

struct TIONodeData {
    enum Kind : int { Unit = 0, IO = 1, Group = 2 };

    int NodeKind = Unit;
    void* TreeNode = nullptr;      // the IO list's row of the unit or point; a group's own row
    TLinkData* LinkData = nullptr; // the unit's link record; none for groups
    TIOList* IOPoint = nullptr;    // the point; a group's private record holds its caption as TagName
    int ImageIndex = -1;           // unit rows: the unit's icon
};

// The device description of a tag's unit, or of the unit's device when the unit has none.
inline const TDeviceXMLData* DescriptionOf(const TIONodeData* rec)
{
    const TLinkData* link = rec ? rec->LinkData : nullptr;
    if (!link)
        return nullptr;
    if (link->Description)
        return link->Description;
    return link->ParentLink ? link->ParentLink->Description : nullptr;
}

// Mime type of a drag that starts in the DAQ list; its data is empty: the drop target asks the
// tree (the event's source widget) for the selected records.
inline constexpr const char* kDAQTagsMime = "application/x-vqx-daq-tags";

// The DAQ list's tag tree, handed to screens and plug-ins with PD_SET_IO_TREE. Two group rows
// ("Standard Tags", "Advanced Tags"), tags directly below them.
class IDAQTree {
public:
    static constexpr int kTreeTag = 100;

    // 100 for the DAQ list's tree: screens accept drops only from a tree with that tag.
    virtual int TreeTag() const = 0;
    // The widget drags start from (compare with QDropEvent::source()).
    virtual QWidget* View() const = 0;
    // The two group records, in tree order.
    virtual std::vector<TIONodeData*> Groups() const = 0;
    // The tag records below a group, in tree order.
    virtual std::vector<TIONodeData*> Tags(const TIONodeData* group) const = 0;
    // The selected records (groups and tags) in tree order.
    virtual std::vector<TIONodeData*> Selected() const = 0;

protected:
    IDAQTree() = default;
    ~IDAQTree() = default;
    IDAQTree(const IDAQTree&) = default;
    IDAQTree& operator=(const IDAQTree&) = default;
};
