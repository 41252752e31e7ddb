#pragma once
// Rules of adding devices and units that need no tree: the chains of plug-in types a device
// description names, the road by which units are added, unit addresses and their order.
#include "TTList.h"

#include <string>
#include <string_view>
#include <vector>

namespace vqx::host {

// One chain of plug-in type ids, from the outermost plug-in (a port) to the device plug-in.
using TChain = std::vector<int>;

// Splits the description's "Supported" list (chains each ended by -1) into chains. Empty chains
// carry nothing to create and are dropped, so a chain's index is its position in the result;
// a last chain without its -1 still counts.
std::vector<TChain> SplitChains(const TTList<int>& supported);

// The interface dialog is asked when the list names two or more plug-ins or several chains.
bool NeedsInterfaceDialog(const TTList<int>& supported);

// The chain to walk when the operator picked an existing interface of type interfaceType: the
// first chain that starts with that type, else the first that holds it further down, else the
// first chain. -1 when there is no chain.
int ChainForInterface(const std::vector<TChain>& chains, int interfaceType);

// How units are added under a device node, by the description's "MaxAddress".
enum class TUnitAddRoad {
    NextUnit,   // 0: one unit per click, no dialog
    PlainList,  // -1: the dialog shows the units only
    List,       // any other value: the dialog offers "PreDef" 1 .. "MaxAddress"
};
TUnitAddRoad UnitAddRoad(int maxAddress);

// The addresses the add-unit dialog offers: prefix + 1 .. prefix + maxAddress (none for 0 or less).
std::vector<std::string> OfferedAddresses(std::string_view prefix, int maxAddress);

// Address of a unit added one at a time: its position among the siblings plus 1, moved on to
// the next number not in use, so a delete in the middle never leads to a repeated address; nor
// one a unit of another device on the same line holds (heldElsewhere).
std::string NextUnitAddress(const std::vector<std::string>& siblingAddresses,
                            const std::vector<std::string>& heldElsewhere = {});

// A text that is a whole decimal number, optionally signed, and nothing else.
bool ParseWholeNumber(std::string_view text, int& value);

// True for a text that is a whole number of at least 0 (a unit address of a link-text device).
bool IsUnitAddressText(std::string_view text);

// A unit text without the description's "PreDef" prefix; the whole text when it does not start
// with it.
std::string_view AfterPrefix(std::string_view text, std::string_view prefix);

// Orders unit texts by the number after the "PreDef" prefix, ascending. Texts whose rest is not
// a number sort after every number and are equivalent among themselves, so a stable sort keeps
// their order. A strict weak order, fit for std::sort and std::stable_sort.
class TUnitTextLess {
public:
    explicit TUnitTextLess(std::string prefix) : FPrefix(std::move(prefix)) {}
    bool operator()(std::string_view a, std::string_view b) const;
    // The number after the prefix; false when the rest is not a number.
    bool NumberOf(std::string_view text, int& value) const;

private:
    std::string FPrefix;
};

// Stable sort of unit texts by TUnitTextLess.
void SortUnitTexts(std::vector<std::string>& texts, const std::string& prefix);

}  // namespace vqx::host
