#pragma once
// A point keeps links to the host's row records (DaqNode, IoNode) and a unit plug-in follows
// them (a BSC unit copies the IO-list link into DaqNode for a point that is not a tag): a list
// that frees a row record takes back every link of the row's point that still names it.
#include "IONodeData.h"
#include "IOList.h"

namespace vqx::daq {

inline void DropPointLinks(const TIONodeData* r)
{
    if (!r || !r->IOPoint)
        return;
    if (r->IOPoint->DaqNode == r)
        r->IOPoint->DaqNode = nullptr;
    if (r->IOPoint->IoNode == r)
        r->IOPoint->IoNode = nullptr;
}

}  // namespace vqx::daq
