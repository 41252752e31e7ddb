/*
 * Splits a flat id list into chains, picks one of them, and builds, reads and orders unit address
 * texts, with no state kept between calls. SplitChains comes first: ChainForInterface reads the
 * front of each chain and so relies on none being empty. ParseWholeNumber is the shared number
 * test; IsUnitAddressText and TUnitTextLess build on it, so they agree on what counts as a number.
 */
#include "DevAddRules.h"

#include <algorithm>
#include <charconv>

namespace vqx::host {

std::vector<TChain> SplitChains(const TTList<int>& supported)
{
    std::vector<TChain> chains;
    TChain current;
    for (int id : supported) {
        if (id == -1) {
            if (!current.empty())
                chains.push_back(std::move(current));
            // A moved-from vector has no specified content, so the clear is needed before the next
            // chain starts. The list 5, 7, -1, -1, 9 gives {5, 7} and {9}.
            current.clear();
        } else {
            current.push_back(id);
        }
    }
    if (!current.empty())
        chains.push_back(std::move(current));
    return chains;
}

// The -1 marks count too: 5, -1 has two entries and needs no dialog, while 5, 7, -1 has three.
bool NeedsInterfaceDialog(const TTList<int>& supported) { return supported.Count >= 3; }

int ChainForInterface(const std::vector<TChain>& chains, int interfaceType)
{
    if (chains.empty())
        return -1;
    for (size_t i = 0; i < chains.size(); ++i)
        if (chains[i].front() == interfaceType)
            return int(i);
    for (size_t i = 0; i < chains.size(); ++i)
        if (std::find(chains[i].begin(), chains[i].end(), interfaceType) != chains[i].end())
            return int(i);
    return 0;
}

TUnitAddRoad UnitAddRoad(int maxAddress)
{
    if (maxAddress == 0)
        return TUnitAddRoad::NextUnit;
    if (maxAddress == -1)
        return TUnitAddRoad::PlainList;
    return TUnitAddRoad::List;
}

std::vector<std::string> OfferedAddresses(std::string_view prefix, int maxAddress)
{
    std::vector<std::string> out;
    for (int i = 1; i <= maxAddress; ++i)
        out.push_back(std::string(prefix) + std::to_string(i));
    return out;
}

std::string NextUnitAddress(const std::vector<std::string>& siblingAddresses,
                            const std::vector<std::string>& heldElsewhere)
{
    // With siblings 1 and 3 the search starts at 3, which is taken, so the answer is 4; the gap at
    // 2 is not filled.
    unsigned n = unsigned(siblingAddresses.size()) + 1;
    auto inUse = [&](unsigned v) {
        const std::string t = std::to_string(v);
        return std::find(siblingAddresses.begin(), siblingAddresses.end(), t) != siblingAddresses.end() ||
               std::find(heldElsewhere.begin(), heldElsewhere.end(), t) != heldElsewhere.end();
    };
    while (inUse(n))
        ++n;
    return std::to_string(n);
}

bool ParseWholeNumber(std::string_view text, int& value)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts a minus but no plus, so the plus is skipped here. A number too large for
    // int gives an error code and so false.
    if (*first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last && first != last;
}

bool IsUnitAddressText(std::string_view text)
{
    int v = 0;
    return ParseWholeNumber(text, v) && v >= 0;
}

std::string_view AfterPrefix(std::string_view text, std::string_view prefix)
{
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

bool TUnitTextLess::NumberOf(std::string_view text, int& value) const
{
    return ParseWholeNumber(AfterPrefix(text, FPrefix), value);
}

bool TUnitTextLess::operator()(std::string_view a, std::string_view b) const
{
    int na = 0, nb = 0;
    const bool ha = NumberOf(a, na);
    const bool hb = NumberOf(b, nb);
    if (ha != hb)
        return ha;  // numbers before texts that are none
    return ha && na < nb;
}

void SortUnitTexts(std::vector<std::string>& texts, const std::string& prefix)
{
    std::stable_sort(texts.begin(), texts.end(), TUnitTextLess(prefix));
}

}  // namespace vqx::host
