/*
 * Turns the plug-in chains into the two lists of the interface dialog and keeps its one current
 * choice. Both Set methods read the first id of each chain, so no chain may be empty. Select
 * judges a row against the lists as they are at that moment, so they have to be filled first.
 */
#include "ComInterfaceModel.h"

namespace vqx::host {

void TComInterfaceModel::SetNewList(const std::vector<TChain>& chains,
                                    const std::function<std::string(int type)>& pluginName)
{
    FNew.clear();
    for (const TChain& chain : chains) {
        TComEntry e;
        e.Value = chain.front();
        e.Text = pluginName ? pluginName(chain.front()) : std::string();
        FNew.push_back(std::move(e));
    }
}

void TComInterfaceModel::SetUsedList(const std::vector<TChain>& chains, const std::vector<TComCandidate>& candidates)
{
    FUsed.clear();
    for (const TComCandidate& c : candidates) {
        bool starts = false;
        for (const TChain& chain : chains)
            if (chain.front() == c.Type) {
                starts = true;
                break;
            }
        if (!starts)
            continue;
        TComEntry e;
        e.Text = c.Name;
        if (!c.Caption.empty())
            e.Text += " - " + c.Caption;
        e.Used = c.HasDevice;
        e.Link = c.Link;
        FUsed.push_back(std::move(e));
    }
}

std::vector<void*> TComInterfaceModel::UsedLinks() const
{
    std::vector<void*> out;
    for (const TComEntry& e : FUsed)
        out.push_back(e.Link);
    return out;
}

bool TComInterfaceModel::Select(int tag, int row)
{
    const std::vector<TComEntry>& list = tag == UsedTag ? FUsed : FNew;
    if (row < 0 || row >= int(list.size())) {
        FOkEnabled = false;
        FSelection = -1;
        return false;
    }
    // An interface that already carries the description is still recorded as the choice, but OK
    // stays off. Row 2 of the existing ones gives 1002, row 2 of the new ones gives 2.
    FSelection = row + tag;
    FOkEnabled = !list[row].Used;
    return FOkEnabled;
}

}  // namespace vqx::host
