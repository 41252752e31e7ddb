// Rule elements of a description read into value-action records through the real loader.
#include "MbDeviceTestSupport.h"

#include "TraceReader.h"
#include "model/ClsDeviceBase.h"

#include <gtest/gtest.h>

#include <functional>

using namespace mbdev;
using mbtest::Params;

namespace {

// A register parameter with the given ValueAct and Action element.
std::string Ruled(const std::string& name, int address, int valueAct, const std::string& action, int paramType = 4)
{
    // The action text goes in verbatim after ValueAct, so it must already be well-formed XML with
    // its own Action element. The ValueAct number decides which entry grammar the loader applies
    // to it: 3 fills EnDiList, 4 ListChangeList, 11 MultiList.
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(paramType) +
           "</ParamType><Address>" + std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size><ValueAct>" +
           std::to_string(valueAct) + "</ValueAct>" + action + "</P>";
}

TValueActions& OwnActions(TDeviceBase& d, int i = 0)
{
    static TValueActions none;
    // The order matters: the count is compared first, so Params[i] is not touched for an i past
    // the end, and Actions is tested only on an existing parameter.
    if (i >= d.Params.Count || !d.Params[i]->Actions) {
        ADD_FAILURE() << "no actions at " << i;
        return none;
    }
    return *d.Params[i]->Actions;
}

// Gives entry i of the first parameter's MultiList, going through OwnActions and falling back to a
// static record in the same way. The typed accessors called on the result, such as
// ConditionEnDi(), have to be asserted before their fields are read.
TValueActions::TActionMulti& Multi(TDeviceBase& d, int i)
{
    // Static because a reference to it leaves the function. All failing calls share this one
    // object, so checks should only read from it.
    static TValueActions::TActionMulti none;
    TValueActions& a = OwnActions(d);
    if (!a.MultiList || i >= a.MultiList->Count) {
        ADD_FAILURE() << "no multi entry " << i;
        return none;
    }
    return *a.MultiList->Items[i];
}

// One description and what must come out of it. Name labels the failures, Text is the complete
// file content, and Check receives the first device base loaded from it.
struct TCase {
    const char* Name;
    std::string Text;
    // Returns void because the ASSERT macros need that. A failed ASSERT inside a check leaves just
    // that check, and the loop goes on with the next case.
    std::function<void(TDeviceBase& d)> Check;
};

}  // namespace

TEST(Rules, ActionGrammarsReadThroughTheLoader)
{
    const mbtest::TDevFolder folder;
    const std::vector<TCase> cases = {
        {"enable/disable, entry names differ",
         Params("<Param>" + Ruled("a", 1, 3, "<Action><E Prop=\"2\" Enable=\"5\"/><X Prop=\"-1\" Enable=\"0\"/></Action>") +
                "</Param>"),
         [](TDeviceBase& d) {
             TValueActions& a = OwnActions(d);
             ASSERT_TRUE(a.EnDiList);
             // Both the E and the X element count as entries, in document order. The assert also
             // keeps the indexing below within the list.
             ASSERT_EQ(a.EnDiList->Count, 2);
             EXPECT_EQ((*a.EnDiList)[0].Prop, 2);
             // Enable is stored as a flag, not as the number written: "5" becomes 1, while "0"
             // stays 0.
             EXPECT_EQ((*a.EnDiList)[0].Enable, 1);
             EXPECT_EQ((*a.EnDiList)[1].Prop, -1);
             EXPECT_EQ((*a.EnDiList)[1].Enable, 0);
             // The Action element has no Mode attribute here, which reads as 0.
             EXPECT_EQ(a.Mode, 0);
         }},
        {"GroupMode read with Mode 1",
         Params("<Param>" + Ruled("a", 1, 15, "<Action Mode=\"1\" GroupMode=\"1\"><E Prop=\"+3\" Enable=\"1\"/></Action>") +
                "</Param>"),
         [](TDeviceBase& d) {
             TValueActions& a = OwnActions(d);
             EXPECT_EQ(a.Mode, 1);
             EXPECT_EQ(a.GroupMode, 1);
             ASSERT_TRUE(a.EnDiList);
             // The text is "+3", so a leading plus sign is accepted in Prop.
             EXPECT_EQ((*a.EnDiList)[0].Prop, 3);
         }},
        {"GroupMode ignored with Mode 2, malformed Mode counts 0",
         Params("<Param>" + Ruled("a", 1, 3, "<Action Mode=\"2\" GroupMode=\"1\"/>") +
                Ruled("b", 2, 3, "<Action Mode=\"x\" GroupMode=\"1\"/>") + "</Param>"),
         [](TDeviceBase& d) {
             // Both records carry GroupMode="1" in their text, yet it stays 0 in each, as Mode is
             // 2 in the first and ends up 0 in the second.
             EXPECT_EQ(OwnActions(d, 0).Mode, 2);
             EXPECT_EQ(OwnActions(d, 0).GroupMode, 0);
             EXPECT_EQ(OwnActions(d, 1).Mode, 0);
             EXPECT_EQ(OwnActions(d, 1).GroupMode, 0);
         }},
        {"list change with and without List",
         Params("<Param>" +
                Ruled("a", 1, 4,
                      "<Action><L Prop=\"1\"><List><I name=\"x\" value=\"4\"/><I name=\"y\" value=\"q\"/></List></L>"
                      "<L Prop=\"2\"/></Action>") +
                "</Param>"),
         [](TDeviceBase& d) {
             TValueActions& a = OwnActions(d);
             ASSERT_TRUE(a.ListChangeList);
             ASSERT_EQ(a.ListChangeList->Count, 2);
             const auto& first = (*a.ListChangeList)[0];
             ASSERT_EQ(first.Items->Count, 2);
             EXPECT_EQ((*first.Items)[0].Name, "x");
             EXPECT_EQ((*first.Items)[0].Value, 4);
             EXPECT_EQ((*first.Items)[1].Value, 0) << "a malformed item value counts 0";
             // The second entry has no List child but still owns an Items list with nothing in it,
             // so its count can be read without a null test.
             EXPECT_EQ((*a.ListChangeList)[1].Items->Count, 0);
         }},
        {"unit, decimal, format, index, rw mode, value message",
         Params("<Param>" + Ruled("u", 1, 5, "<Action><U Prop=\"1\" Unit=\"mA\"/></Action>") +
                Ruled("d", 2, 6, "<Action><D Prop=\"0\" Decimal=\"2\"/><D Prop=\"1\" Decimal=\"1\" Simple=\"1\"/></Action>") +
                Ruled("f", 3, 7, "<Action><F Prop=\"0\" Format1=\":\" Format2=\"\"/></Action>") +
                Ruled("i", 4, 12, "<Action><I Prop=\"3\"/></Action>") +
                Ruled("r", 5, 13, "<Action><R Prop=\"1\" RWMode=\"2\"/><R Prop=\"2\" RWMode=\"1\" Priority=\"4\"/></Action>") +
                Ruled("m", 6, 14, "<Action><M Prop=\"1\" Value=\"-3\" Msg=\"Off\"/></Action>") +
                Ruled("t", 7, 8, "<Action><T Prop=\"zz\"/></Action>") + "</Param>"),
         [](TDeviceBase& d) {
             // The index passed to OwnActions follows the order of the Ruled calls, not the
             // address: address 1 is index 0 and address 7 is index 6.
             ASSERT_EQ(d.Params.Count, 7);
             ASSERT_TRUE(OwnActions(d, 0).UnitChangeList);
             EXPECT_EQ((*OwnActions(d, 0).UnitChangeList)[0].Unit, "mA");
             const auto* dec = OwnActions(d, 1).DecimalChangeList;
             ASSERT_TRUE(dec);
             ASSERT_EQ(dec->Count, 2);
             // An absent Simple reads as 0. An empty one is different: it makes the load fail, as
             // the malformed cases further down show.
             EXPECT_EQ((*dec)[0].Simple, 0);
             EXPECT_EQ((*dec)[0].Decimal, 2);
             EXPECT_EQ((*dec)[1].Simple, 1);
             const auto* fmt = OwnActions(d, 2).FormatChangeList;
             ASSERT_TRUE(fmt);
             EXPECT_EQ((*fmt)[0].Format1, ":");
             EXPECT_EQ((*fmt)[0].Format2, "");
             ASSERT_TRUE(OwnActions(d, 3).IndexChangeList);
             EXPECT_EQ((*OwnActions(d, 3).IndexChangeList)[0].Prop, 3);
             const auto* rw = OwnActions(d, 4).RWModeList;
             ASSERT_TRUE(rw);
             EXPECT_EQ((*rw)[0].RWMode, 2);
             // Priority is optional and defaults to 0; the second entry sets it to 4.
             EXPECT_EQ((*rw)[0].Priority, 0);
             EXPECT_EQ((*rw)[1].Priority, 4);
             const auto* msg = OwnActions(d, 5).ValueMsgList;
             ASSERT_TRUE(msg);
             EXPECT_EQ((*msg)[0].Value, -3);
             EXPECT_EQ((*msg)[0].Msg, "Off");
             ASSERT_TRUE(OwnActions(d, 6).ReadTogetherList) << "kind 8 entries are not read, not even a bad Prop";
             EXPECT_EQ(OwnActions(d, 6).ReadTogetherList->Count, 0);
         }},
        {"rules of list items",
         Params("<Param><P><PropType>2</PropType><Name>l</Name><ParamType>0</ParamType><Address>1</Address><R>3</R>"
                "<Size>1</Size><ValueAct>3</ValueAct><List>"
                "<I><Name>off</Name><Data>0</Data><Action><E Prop=\"1\" Enable=\"0\"/></Action></I>"
                "<I><Name>on</Name><Data>1</Data><Action><E Prop=\"1\" Enable=\"1\"/></Action></I>"
                "</List></P></Param>"),
         [](TDeviceBase& d) {
             // The rules hang on the list items here. ValueAct 3 stands on the parameter, and each
             // item's own Action is read by that grammar into the item's Actions.
             TMBParamList& p = *d.Params[0];
             ASSERT_EQ(p.Values.Count, 2);
             ASSERT_TRUE(p.Values[1].Actions && p.Values[1].Actions->EnDiList);
             EXPECT_EQ((*p.Values[0].Actions->EnDiList)[0].Enable, 0);
             EXPECT_EQ((*p.Values[1].Actions->EnDiList)[0].Enable, 1);
         }},
        {"multi entries",
         Params("<Param>" +
                Ruled("m", 1, 11,
                      "<Action Mode=\"1\">"
                      "<E Prop=\"1\" Mode=\"12\" pIndex=\"7\" Enable=\"2\" Condition=\"=1\"/>"
                      "<E Prop=\"1\" Mode=\"12\" pIndex=\"7\" sIndex=\"\" Enable=\"0\" Condition=\"\" Group=\"g\"/>"
                      "<E Prop=\"2\" Mode=\"13\" UnitIndex=\"1\" Decimal=\"x\" Min1=\"a\" Max1=\"b\" Use1=\"1\" Min2=\"\" "
                      "Max2=\"9\" Use2=\"\"/>"
                      "<E Prop=\"2\" Mode=\"13\" UnitIndex=\"1\" Decimal=\"1\" Min1=\"a\" Max1=\"b\" Use1=\"1\" Min2=\"1\" "
                      "Max2=\"9\" Use2=\"1\" Use3=\"\" Min3=\"\"/>"
                      "<E Prop=\"3\" Mode=\"17\" Offset=\"5\"/>"
                      "<E Prop=\"3\" Mode=\"17\" Index=\"-1\" Offset=\"q\"/>"
                      "<E Prop=\"4\" Mode=\"4\" ListType=\"2\"><I name=\"a\" value=\"1\"/><I name=\"b\" value=\"z\"/></E>"
                      "<E Prop=\"5\" Mode=\"7\"/>"
                      "<E Prop=\"5\" Mode=\"60\"/>"
                      "<E Prop=\"6\" Mode=\"16\" Value=\"3\" Msg=\"hi\"/>"
                      "</Action>") +
                "</Param>"),
         [](TDeviceBase& d) {
             // Entries keep document order, so Multi(d, n) is the E element at position n, counted
             // from 0. The entry with Mode 60 counts too.
             ASSERT_EQ(OwnActions(d).MultiList->Count, 10);
             ASSERT_TRUE(Multi(d, 0).ConditionEnDi());
             // Without sIndex, pIndex 7 is turned into the list text "7/". The closing slash
             // matters to SlashInts, which drops a piece after the last "/": "7/" gives {7}, a
             // bare "7" would give nothing.
             EXPECT_EQ(Multi(d, 0).ConditionEnDi()->sIndex, "7/");
             EXPECT_EQ(Multi(d, 0).ConditionEnDi()->Enable, 1);
             EXPECT_EQ(Multi(d, 0).ConditionEnDi()->Group, "");
             EXPECT_EQ(Multi(d, 1).ConditionEnDi()->sIndex, "7/") << "an empty sIndex too";
             EXPECT_EQ(Multi(d, 1).ConditionEnDi()->Group, "g");
             const auto* r = Multi(d, 2).MinMaxRange();
             ASSERT_TRUE(r);
             // Decimal="x" counts as 0 here and does not fail the load.
             EXPECT_EQ(r->Decimal, 0);
             // Limits are held as text, and an empty one becomes "0".
             EXPECT_EQ(r->Min2, "0");
             // Compare with Use3: an empty Use attribute means 0, but a Use3 that is absent
             // altogether means 1, so absent and empty must be kept apart.
             EXPECT_EQ(r->Use2, 0);
             EXPECT_EQ(r->Use3, 1) << "Use3 absent";
             EXPECT_EQ(r->Min3, "0");
             // No pIndex was given, and -1 marks that.
             EXPECT_EQ(r->pIndex, -1);
             EXPECT_EQ(r->UnitIndex, "1");
             const auto* r2 = Multi(d, 3).MinMaxRange();
             ASSERT_TRUE(r2);
             EXPECT_EQ(r2->Use3, 0) << "Use3 empty";
             EXPECT_EQ(r2->Min3, "0");
             EXPECT_EQ(Multi(d, 4).IndexChange()->Offset, 0) << "no Index: Offset is not read";
             EXPECT_EQ(Multi(d, 5).IndexChange()->Index, -1);
             // This entry does have an Index, so Offset is looked at, but "q" is no number and
             // counts as 0.
             EXPECT_EQ(Multi(d, 5).IndexChange()->Offset, 0);
             ASSERT_TRUE(Multi(d, 6).ListChange());
             EXPECT_EQ(Multi(d, 6).ListChange()->ListType, 2);
             ASSERT_EQ(Multi(d, 6).ListChange()->Items->Count, 2);
             EXPECT_EQ((*Multi(d, 6).ListChange()->Items)[1].Name, "b");
             ASSERT_TRUE(Multi(d, 7).FormatChange());
             // The entry has no format attributes at all; absent text reads as empty and the
             // record is still created.
             EXPECT_EQ(Multi(d, 7).FormatChange()->Format1, "");
             // A Mode with no record checked here still leaves an entry that carries its number.
             EXPECT_EQ(Multi(d, 8).Kind, 60);
             ASSERT_TRUE(Multi(d, 9).ValueMsg());
             EXPECT_EQ(Multi(d, 9).ValueMsg()->Msg, "hi");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each round writes the same file name again, so the text must be loaded before the next
        // round replaces it. Unlike those in Check, a failed ASSERT in this loop ends the whole
        // test.
        auto entry = mbtest::LoadEntry(folder.Write("case.dev", c.Text));
        ASSERT_TRUE(entry);
        ASSERT_EQ(entry->Bases.Count, 1);
        c.Check(*entry->Bases.Items[0]);
    }
}

// The counterpart to the lenient reads above: one bad entry rejects the entire description.
// Prop="1x", a missing Enable, an empty Simple, a non-numeric Priority or multi Mode, a bare multi
// Mode 3 and a list item without a name each do so.
TEST(Rules, MalformedPlainEntriesFailTheDescription)
{
    const mbtest::TDevFolder folder;
    mbtest::TTraceReader trace;
    // The second expectation in the loop depends on trace lines arriving, so there is no point in
    // going on if the reader could not attach.
    ASSERT_TRUE(trace.Bound());
    const std::string cases[] = {
        Ruled("a", 1, 3, "<Action><E Prop=\"1x\" Enable=\"1\"/></Action>"),
        Ruled("a", 1, 3, "<Action><E Prop=\"1\"/></Action>"),
        Ruled("a", 1, 6, "<Action><D Prop=\"1\" Decimal=\"2\" Simple=\"\"/></Action>"),
        Ruled("a", 1, 13, "<Action><R Prop=\"1\" RWMode=\"1\" Priority=\"p\"/></Action>"),
        Ruled("a", 1, 11, "<Action><E Prop=\"1\" Mode=\"m\"/></Action>"),
        Ruled("a", 1, 11, "<Action><E Prop=\"1\" Mode=\"3\"/></Action>"),
        Ruled("a", 1, 4, "<Action><L Prop=\"1\"><List><I value=\"1\"/></List></L></Action>"),
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        // A line of an earlier case is not taken for this one's.
        ASSERT_TRUE(trace.Sync());
        EXPECT_FALSE(mbtest::LoadEntry(folder.Write("bad.dev", Params("<Param>" + c + "</Param>"))));
        // Next is compared with "<nothing>", its answer when no such line came. This has to follow
        // the load, which writes the line, and shows that the null entry came from a reported load
        // error.
        EXPECT_NE(trace.Next("XML Load Error 1"), "<nothing>");
    }
}
