/*
 * Checks the rules behind the device, unit and interface dialogs without opening a window. The
 * first tests call free functions that split a flat id list into chains, pick a chain, and offer,
 * number, parse and sort unit addresses. TDevNodeListModel holds such units as a list: SetDevice
 * lays down the offered and the existing ones, the add, remove and all calls change the used list,
 * and NewUnits tells what came on top. TComInterfaceModel is filled by SetNewList and SetUsedList
 * first and then follows each Select, whose answer OkEnabled repeats.
 */
#include "ComInterfaceModel.h"
#include "DevAddRules.h"
#include "DevNodeListModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

using namespace vqx::host;

namespace {

// Adds the ids one by one, so the list has their order and count; both matter to the chain rules,
// which read -1 as a separator by position.
TTList<int> List(std::initializer_list<int> ids)
{
    TTList<int> l;
    for (int id : ids)
        l.Add(id);
    return l;
}

}  // namespace

TEST(Chains, SplitAtSeparators)
{
    // A -1 ends a chain and is not part of it: 0, 2, 8, -1, 1, 2, 8, -1 gives {0, 2, 8} and {1, 2,
    // 8}.
    struct Case {
        std::initializer_list<int> supported;
        std::vector<TChain> chains;
    } cases[] = {
        {{0, 2, 8, -1, 1, 2, 8, -1}, {{0, 2, 8}, {1, 2, 8}}},
        {{8, -1}, {{8}}},
        {{}, {}},
        // a part that was empty or not a number reads as -1 too: no empty chain comes of it
        {{1, -1, 3, -1, -1}, {{1}, {3}}},
        {{-1, 0, 10, -1}, {{0, 10}}},
        // a last chain without its separator still counts
        {{0, 2, 8}, {{0, 2, 8}}},
    };
    for (const Case& c : cases) {
        const TTList<int> l = List(c.supported);
        EXPECT_EQ(SplitChains(l), c.chains) << "list of " << l.Count;
    }
}

TEST(Chains, InterfaceDialogFromThreeEntriesOn)
{
    EXPECT_FALSE(NeedsInterfaceDialog(List({})));
    // The raw entries count, separators included: {1014, -1} has two and needs no dialog, while
    // {0, 8, -1} is also a single chain but has three entries and does.
    EXPECT_FALSE(NeedsInterfaceDialog(List({1014, -1})));
    EXPECT_TRUE(NeedsInterfaceDialog(List({0, 8, -1})));
    EXPECT_TRUE(NeedsInterfaceDialog(List({0, -1, 1, -1})));
}

TEST(Chains, ChosenInterfaceDecidesTheChain)
{
    const std::vector<TChain> serialFirst = {{0, 2, 8}, {1, 2, 8}};
    // Type 1 stands only in the second chain, so the answer is index 1. Type 2 is in both, and the
    // first wins. Type 99 is in neither and falls back to chain 0.
    struct Case {
        int type;
        int chain;
    } cases[] = {
        {0, 0},
        {1, 1},  // an existing TCP/IP port walks the TCP/IP chain, not the serial one
        {2, 0},  // a master is found further down the first chain that has one
        {99, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChainForInterface(serialFirst, c.type), c.chain) << "type " << c.type;
    // With no chains there is nothing to fall back to, so the result is -1 and must be checked
    // before it is used as an index.
    EXPECT_EQ(ChainForInterface({}, 0), -1);
}

TEST(UnitAddresses, RoadByMaxAddress)
{
    // Just 0 and -1 have roads of their own. Any other value tried takes List, even -5, for which
    // the offer is then empty.
    EXPECT_EQ(UnitAddRoad(0), TUnitAddRoad::NextUnit);
    EXPECT_EQ(UnitAddRoad(-1), TUnitAddRoad::PlainList);
    EXPECT_EQ(UnitAddRoad(1), TUnitAddRoad::List);
    EXPECT_EQ(UnitAddRoad(247), TUnitAddRoad::List);
    EXPECT_EQ(UnitAddRoad(-5), TUnitAddRoad::List);
    EXPECT_TRUE(OfferedAddresses("U", -5).empty());
}

TEST(UnitAddresses, OfferedAddresses)
{
    EXPECT_EQ(OfferedAddresses("", 3), (std::vector<std::string>{"1", "2", "3"}));
    // Addresses count from 1 up to and including the maximum, each with the prefix in front.
    EXPECT_EQ(OfferedAddresses("CH", 2), (std::vector<std::string>{"CH1", "CH2"}));
    EXPECT_TRUE(OfferedAddresses("", 0).empty());
    EXPECT_TRUE(OfferedAddresses("", -1).empty());
}

TEST(UnitAddresses, NextUnitNeverRepeatsAnAddress)
{
    // The next number is one above the highest sibling, then moves on past numbers held elsewhere.
    // Siblings {1} with {2, 3} held try 2 and 3 and end at 4. A held 5 does not raise the start,
    // so {1, 2} with {1, 5} held gives 3. Gaps below the highest sibling are not filled.
    struct Case {
        std::vector<std::string> siblings;
        std::string next;
        std::vector<std::string> heldElsewhere = {};  // by other devices on the line
    } cases[] = {
        {{}, "1"},
        {{"1"}, "2"},
        {{"1", "2"}, "3"},
        // unit 2 of three was deleted: position + 1 would give 3 again
        {{"1", "3"}, "4"},
        {{"2", "3"}, "4"},
        {{"3", "4", "5"}, "6"},
        // another device's units on the line hold the next numbers
        {{}, "3", {"1", "2"}},
        {{"1"}, "4", {"2", "3"}},
        {{"1", "2"}, "3", {"1", "5"}},
    };
    for (const Case& c : cases) {
        const std::string next = NextUnitAddress(c.siblings, c.heldElsewhere);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(std::count(c.siblings.begin(), c.siblings.end(), next), 0);
        EXPECT_EQ(std::count(c.heldElsewhere.begin(), c.heldElsewhere.end(), next), 0);
    }
}

TEST(UnitAddresses, WholeNumbers)
{
    // The whole text has to be a number that fits an int: "1x", " 1" and 99999999999 fail. A sign
    // is allowed, but an address must not be negative, so "-2" parses and is still no address.
    struct Case {
        const char* text;
        bool number;
        int value;
        bool address;
    } cases[] = {
        {"0", true, 0, true},   {"17", true, 17, true},  {"+3", true, 3, true},  {"-2", true, -2, false},
        {"", false, 0, false},  {"1x", false, 0, false}, {" 1", false, 0, false}, {"x", false, 0, false},
        {"+", false, 0, false}, {"99999999999", false, 0, false},
    };
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(ParseWholeNumber(c.text, v), c.number) << c.text;
        // The value is compared only after a successful parse; what v holds after a failed one is
        // not part of the rule.
        if (c.number) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(IsUnitAddressText(c.text), c.address) << c.text;
    }
}

TEST(UnitOrder, SortsByTheNumberAfterThePrefix)
{
    // Numbers compare by value, so U10 goes behind U2, where plain text order would put it in
    // front.
    struct Case {
        std::string prefix;
        std::vector<std::string> in, out;
    } cases[] = {
        {"U", {"U2", "U10", "U1"}, {"U1", "U2", "U10"}},
        {"", {"10", "2", "1"}, {"1", "2", "10"}},
        // texts without a number go behind the numbers and keep their order
        {"U", {"Ux", "U3", "Uy", "U1"}, {"U1", "U3", "Ux", "Uy"}},
        {"U", {"U", "U5", "Ua"}, {"U5", "U", "Ua"}},
    };
    // Taken by value because SortUnitTexts sorts the vector it is given in place.
    for (Case c : cases) {
        SortUnitTexts(c.in, c.prefix);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(UnitOrder, IsAStrictWeakOrder)
{
    // Standard sorting needs a strict weak order, and without one its behaviour is undefined. The
    // texts mix plain numbers, a leading zero, a minus sign, a bare prefix, a foreign prefix and a
    // trailing space, since a comparison with separate rules for numbers and other texts breaks
    // most easily where they meet.
    const TUnitTextLess less("U");
    const std::vector<std::string> texts = {"U1", "U2", "U10", "U", "Ux", "Uy", "U-1", "U01", "V3", "U2 "};
    // Two texts are equivalent when neither goes before the other. This relation has to be
    // transitive as well, which the last check in the loop covers.
    auto equiv = [&](const std::string& a, const std::string& b) { return !less(a, b) && !less(b, a); };
    for (const auto& a : texts) {
        EXPECT_FALSE(less(a, a)) << a;
        for (const auto& b : texts) {
            EXPECT_FALSE(less(a, b) && less(b, a)) << a << " " << b;
            for (const auto& c : texts) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a << " " << b << " " << c;
                }
                if (equiv(a, b) && equiv(b, c)) {
                    EXPECT_TRUE(equiv(a, c)) << a << " " << b << " " << c;
                }
            }
        }
    }
}

// ------------------------------------------------------------------- add-unit dialog rules

class DevNodeListModelTest : public ::testing::Test {
protected:
    TDevNodeListModel m;
    void SetUp() override
    {
        // Addresses 1 to 5 without a prefix, no manual model check, and two existing units: 2 with
        // model index 0 and 4 with model index 1.
        m.SetDevice({"Meter", "", 5, 0}, {{"2", 0}, {"4", 1}});
    }
    std::vector<std::string> UsedTexts() const
    {
        std::vector<std::string> out;
        for (const auto& e : m.Used())
            out.push_back(e.Text);
        return out;
    }
};

TEST_F(DevNodeListModelTest, StartsWithOfferedAndExistingUnits)
{
    // Existing addresses stay in the offer, so row n is address n + 1 whatever is in use.
    EXPECT_EQ(m.Available(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(m.Used()[1].ModelIndex, 1);
    EXPECT_TRUE(m.NewUnits().empty());
}

TEST_F(DevNodeListModelTest, AddsOnlyAddressesNotInUseAndSorts)
{
    // The rows index Available from zero, and the result counts the units really added: two out of
    // three here.
    EXPECT_EQ(m.AddSelected({4, 1, 0}, 3), 2);  // "5", "2" (in use), "1"
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"1", "2", "4", "5"}));
    const auto fresh = m.NewUnits();
    // A wrong size has to end the test here, because the next lines index both entries.
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].Text, "1");
    EXPECT_EQ(fresh[0].ModelIndex, 3);
    EXPECT_EQ(fresh[1].Text, "5");
    // Row 0 is address 1, in use by now; 99 and -1 are outside the offer. All three are passed
    // over without an error.
    EXPECT_EQ(m.AddSelected({0, 99, -1}, -1), 0);
}

TEST_F(DevNodeListModelTest, AddByTypedText)
{
    EXPECT_TRUE(m.AddByText("3"));
    EXPECT_FALSE(m.AddByText("3"));
    EXPECT_FALSE(m.AddByText("4"));  // an existing unit
    EXPECT_FALSE(m.AddByText("6"));  // not offered
    EXPECT_FALSE(m.AddByText(""));
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"2", "3", "4"}));
}

TEST_F(DevNodeListModelTest, TakingBackKeepsExistingUnits)
{
    m.AddSelected({0, 2}, -1);  // 1, 2, 3, 4
    // The rows mean the list as it was before the call. If they shifted while units were taken
    // out, other units than 1 and 3 would be hit.
    m.RemoveUsed({0, 1, 2});    // 1 and 3 go, 2 stays
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"2", "4"}));
}

TEST_F(DevNodeListModelTest, AllUseAndAllClearNeverAddExistingUnitsAgain)
{
    m.AllUse(2);
    EXPECT_EQ(UsedTexts(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    std::vector<std::string> fresh;
    for (const auto& e : m.NewUnits())
        fresh.push_back(e.Text);
    EXPECT_EQ(fresh, (std::vector<std::string>{"1", "3", "5"}));
    // Unlike RemoveUsed, which leaves existing units in place, AllClear takes them off the used
    // list too; Existing still knows them.
    m.AllClear();
    EXPECT_TRUE(m.Used().empty());
    EXPECT_TRUE(m.NewUnits().empty());
    EXPECT_EQ(m.Existing().size(), 2u);  // nothing is deleted by emptying the list
}

TEST_F(DevNodeListModelTest, ChangeOnlyToAFreeOfferedAddress)
{
    m.SetChangeMode("2");
    EXPECT_TRUE(m.ChangeMode());
    EXPECT_TRUE(m.CanChangeTo("3"));
    EXPECT_FALSE(m.CanChangeTo("2"));  // its own
    EXPECT_FALSE(m.CanChangeTo("4"));  // another unit's
    EXPECT_FALSE(m.CanChangeTo("9"));  // not offered
}

TEST(DevNodeListModel, ModelDialogOnlyWithModelsAndManualCheck)
{
    // Both conditions are needed: models without the manual check ask nothing, and neither does
    // the check with an empty model list.
    struct Case {
        std::vector<std::string> models;
        int manual;
        bool wants;
    } cases[] = {{{"A", "B"}, 1, true}, {{"A"}, 0, false}, {{}, 1, false}};
    for (const Case& c : cases) {
        TDevNodeListModel m;
        m.SetDevice({"Meter", "", 3, c.manual}, {});
        m.SetModels(c.models);
        EXPECT_EQ(m.WantsModel(), c.wants);
    }
}

TEST(DevNodeListModel, PrefixedAddressesSortByTheirNumber)
{
    TDevNodeListModel m;
    m.SetDevice({"Recorder", "ID", 12, 0}, {});
    EXPECT_EQ(m.Available().front(), "ID1");
    // Added out of order on purpose; sorted as text, ID10 would come before ID2.
    m.AddByText("ID10");
    m.AddByText("ID2");
    m.AddByText("ID1");
    ASSERT_EQ(m.Used().size(), 3u);
    EXPECT_EQ(m.Used()[0].Text, "ID1");
    EXPECT_EQ(m.Used()[1].Text, "ID2");
    EXPECT_EQ(m.Used()[2].Text, "ID10");
}

// ------------------------------------------------------------------- interface dialog rules

TEST(ComInterfaceModel, ListsNewAndMatchingExistingInterfaces)
{
    const std::vector<TChain> chains = {{0, 2, 8}, {1, 2, 8}};
    TComInterfaceModel m;
    m.SetNewList(chains, [](int type) { return type == 0 ? std::string("RS-232") : std::string(); });
    ASSERT_EQ(m.NewList().size(), 2u);
    EXPECT_EQ(m.NewList()[0].Value, 0);
    EXPECT_EQ(m.NewList()[0].Text, "RS-232");
    EXPECT_EQ(m.NewList()[1].Value, 1);
    EXPECT_EQ(m.NewList()[1].Text, "");  // no plug-in of that type

    // Only the addresses of these variables are used, as link identities, so they need no values.
    int a, b, c, d;
    m.SetUsedList(chains, {{0, "COM", "/dev/ttyUSB0", false, &a},
                           {1014, "Panel", "", false, &b},
                           {1, "TCP", "", true, &c},
                           {0, "COM", "", false, &d}});
    // No chain has type 1014, so "Panel" is dropped and the rows after it move up. UsedLinks has
    // to skip it too, or a row would lead to the wrong link.
    ASSERT_EQ(m.UsedList().size(), 3u);
    EXPECT_EQ(m.UsedList()[0].Text, "COM - /dev/ttyUSB0");
    EXPECT_EQ(m.UsedList()[1].Text, "TCP");
    EXPECT_TRUE(m.UsedList()[1].Used);
    EXPECT_EQ(m.UsedLinks(), (std::vector<void*>{&a, &c, &d}));
}

TEST(ComInterfaceModel, OkFollowsTheCurrentChoice)
{
    const std::vector<TChain> chains = {{0, 2, 8}};
    TComInterfaceModel m;
    m.SetNewList(chains, {});
    int link1, link2;
    m.SetUsedList(chains, {{0, "free", "", false, &link1}, {0, "carries it", "", true, &link2}});
    // The selection is tag plus row, with tag 0 for new interfaces and 1000 for existing ones:
    // 1000 and row 1 give 1001. A used interface is still recorded as the selection, but OK stays
    // off.
    struct Step {
        int tag, row;
        bool taken;
        int selection;
    } steps[] = {
        {0, 0, true, 0},
        {1000, 1, false, 1001},  // a used interface after an unused one: OK goes off again
        {1000, 0, true, 1000},
        {0, -1, false, -1},      // nothing chosen
    };
    // All steps run on one model, so each also shows that the state of the step before is
    // replaced.
    for (const Step& s : steps) {
        EXPECT_EQ(m.Select(s.tag, s.row), s.taken);
        EXPECT_EQ(m.OkEnabled(), s.taken);
        EXPECT_EQ(m.Selection(), s.selection);
    }
}
