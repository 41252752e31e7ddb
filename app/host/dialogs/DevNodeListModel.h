#pragma once
// State and rules of the add-unit dialog, without widgets: the addresses a device description
// offers, the units the device has, the units chosen in the dialog and the change mode.
#include "TTList.h"

#include <string>
#include <vector>

namespace vqx::host {

// A unit a device already has: its address text and its model index.
struct TDAQUseUnit {
    std::string Text;
    int ModelIndex = -1;
};

// An address a unit of another device on the same line holds: its text as this device names it,
// its number and the device that holds it.
struct THeldAddress {
    std::string Text;
    int Address = 0;
    std::string Holder;
};

// What the dialog needs of a device description.
struct TDevNodeDevice {
    std::string ProductName;
    std::string PreDef;
    int MaxAddress = 1;
    int ManualModelCheck = 0;
};

// One entry of the used list.
struct TDevNodeEntry {
    std::string Text;
    int ModelIndex = -1;
};

class TDevNodeListModel {
public:
    void SetDevice(const TDevNodeDevice& device, const std::vector<TDAQUseUnit>& existing);
    void SetModels(std::vector<std::string> models) { FModels = std::move(models); }
    // The addresses the other devices on the line hold: never offered as new ones.
    void SetHeldElsewhere(std::vector<THeldAddress> held) { FHeld = std::move(held); }
    // The refusal when text is another device's unit on the line, naming that device; else empty.
    std::string HeldMessage(const std::string& text) const;
    bool IsHeldElsewhere(const std::string& text) const { return !HeldMessage(text).empty(); }

    const TDevNodeDevice& Device() const { return FDevice; }
    const std::vector<std::string>& Models() const { return FModels; }
    const std::vector<std::string>& Available() const { return FAvailable; }
    const std::vector<TDevNodeEntry>& Used() const { return FUsed; }
    const std::vector<TDAQUseUnit>& Existing() const { return FExisting; }

    // True when new units ask for a model: models are known and "ManualModelCheck" is set.
    bool WantsModel() const { return !FModels.empty() && FDevice.ManualModelCheck != 0; }
    int FindAvailable(const std::string& text) const;
    int FindUsed(const std::string& text) const;
    bool IsUsed(const std::string& text) const { return FindUsed(text) >= 0; }
    bool IsExisting(const std::string& text) const;

    // Adds the available entries at these positions (in this order) that are not used yet, with
    // the model, and sorts the used list; answers how many were added.
    int AddSelected(const std::vector<int>& availableRows, int model);
    // Adds the available entry with this text (model -1); false when there is none or it is used.
    bool AddByText(const std::string& text);
    // Takes back the used entries at these positions, except those of existing units.
    void RemoveUsed(const std::vector<int>& usedRows);
    // Replaces the used list by every available address, with the model.
    void AllUse(int model);
    // Empties the used list; existing units are not deleted by that (the tree only adds).
    void AllClear() { FUsed.clear(); }

    // The used entries that are not existing units: what the caller adds after OK, in order.
    std::vector<TDevNodeEntry> NewUnits() const;

    // Change mode: one unit gets a new address.
    void SetChangeMode(const std::string& current);
    bool ChangeMode() const { return FChangeMode; }
    const std::string& CurrentText() const { return FCurrentText; }
    // An address the unit may move to: offered, not its own, and not another unit's on the line.
    bool CanChangeTo(const std::string& text) const;
    int ChangeModel = -1;

private:
    void SortUsed();

    TDevNodeDevice FDevice;
    std::vector<std::string> FModels;
    std::vector<std::string> FAvailable;
    std::vector<TDevNodeEntry> FUsed;
    std::vector<TDAQUseUnit> FExisting;
    std::vector<THeldAddress> FHeld;
    bool FChangeMode = false;
    std::string FCurrentText;
};

}  // namespace vqx::host
