/*
 * Decides which offered addresses move into the used list and which of those are new. SetDevice
 * builds the offered list and starts the used list from the existing units; AddSelected and
 * AddByText refuse what is used or held elsewhere, and NewUnits filters the existing units out
 * again. Entries are matched by their text, so existing and held texts must be spelled as
 * OfferedAddresses makes them.
 */
#include "DevNodeListModel.h"

#include "DevAddRules.h"
#include "UnitAddressHeld.h"

#include <algorithm>

namespace vqx::host {

void TDevNodeListModel::SetDevice(const TDevNodeDevice& device, const std::vector<TDAQUseUnit>& existing)
{
    FDevice = device;
    FAvailable = OfferedAddresses(device.PreDef, device.MaxAddress);
    FExisting = existing;
    FUsed.clear();
    for (const TDAQUseUnit& u : existing)
        FUsed.push_back({u.Text, u.ModelIndex});
}

int TDevNodeListModel::FindAvailable(const std::string& text) const
{
    auto it = std::find(FAvailable.begin(), FAvailable.end(), text);
    return it == FAvailable.end() ? -1 : int(it - FAvailable.begin());
}

int TDevNodeListModel::FindUsed(const std::string& text) const
{
    for (size_t i = 0; i < FUsed.size(); ++i)
        if (FUsed[i].Text == text)
            return int(i);
    return -1;
}

bool TDevNodeListModel::IsExisting(const std::string& text) const
{
    return std::any_of(FExisting.begin(), FExisting.end(), [&](const TDAQUseUnit& u) { return u.Text == text; });
}

std::string TDevNodeListModel::HeldMessage(const std::string& text) const
{
    // IsHeldElsewhere only tests whether this result is empty, so the message for a listed address
    // must have text.
    for (const THeldAddress& h : FHeld)
        if (h.Text == text)
            return UnitAddressHeldMessage(h.Address, FDevice.ProductName, h.Holder);
    return {};
}

int TDevNodeListModel::AddSelected(const std::vector<int>& availableRows, int model)
{
    int added = 0;
    for (int row : availableRows) {
        // The used list is searched again for each row, so a row given twice is added once.
        if (row < 0 || row >= int(FAvailable.size()) || IsUsed(FAvailable[row]) || IsHeldElsewhere(FAvailable[row]))
            continue;
        FUsed.push_back({FAvailable[row], model});
        ++added;
    }
    SortUsed();
    return added;
}

bool TDevNodeListModel::AddByText(const std::string& text)
{
    const int row = FindAvailable(text);
    if (row < 0 || IsUsed(text) || IsHeldElsewhere(text))
        return false;
    FUsed.push_back({text, -1});
    SortUsed();
    return true;
}

void TDevNodeListModel::RemoveUsed(const std::vector<int>& usedRows)
{
    // The positions are turned into texts first, because each erase shifts the entries behind it.
    std::vector<std::string> texts;
    for (int row : usedRows)
        if (row >= 0 && row < int(FUsed.size()))
            texts.push_back(FUsed[row].Text);
    for (const std::string& t : texts) {
        if (IsExisting(t))
            continue;
        const int i = FindUsed(t);
        if (i >= 0)
            FUsed.erase(FUsed.begin() + i);
    }
}

void TDevNodeListModel::AllUse(int model)
{
    FUsed.clear();
    // An existing unit keeps its address here even when another device holds it too; only new ones
    // are refused.
    for (const std::string& t : FAvailable)
        if (!IsHeldElsewhere(t) || IsExisting(t))
            FUsed.push_back({t, model});
    SortUsed();
}

std::vector<TDevNodeEntry> TDevNodeListModel::NewUnits() const
{
    std::vector<TDevNodeEntry> out;
    for (const TDevNodeEntry& e : FUsed)
        if (!IsExisting(e.Text))
            out.push_back(e);
    return out;
}

void TDevNodeListModel::SetChangeMode(const std::string& current)
{
    FChangeMode = true;
    FCurrentText = current;
}

bool TDevNodeListModel::CanChangeTo(const std::string& text) const
{
    // The unit's own address fails here even when the used list does not hold it.
    return FindAvailable(text) >= 0 && text != FCurrentText && !IsUsed(text) && !IsHeldElsewhere(text);
}

void TDevNodeListModel::SortUsed()
{
    // The number decides, not the letters: with the prefix U, U2 comes before U10.
    std::stable_sort(FUsed.begin(), FUsed.end(), [less = TUnitTextLess(FDevice.PreDef)](const TDevNodeEntry& a, const TDevNodeEntry& b) {
        return less(a.Text, b.Text);
    });
}

}  // namespace vqx::host
