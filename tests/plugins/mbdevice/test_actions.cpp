// The rules engine and the model and group actions on the values of a fixture unit.
#include "MbDeviceTestSupport.h"

#include "TraceReader.h"
#include "model/ClsActions.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsReadProp.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace mbdev;
using mbtest::Count;
using mbtest::Params;

namespace {

std::string Reg(const std::string& name, int address, const std::string& extra = {}, int paramType = 4)
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(paramType) +
           "</ParamType><Address>" + std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size>" + extra +
           "</P>";
}

std::string Category(const std::string& name) { return "<C><PropType>0</PropType><Name>" + name + "</Name></C>"; }

// A list parameter with one item per (text, value, action element).
std::string ListParam(const std::string& name, int address, int valueAct,
                      std::initializer_list<std::tuple<const char*, int, std::string>> items)
{
    // An item's place in this list is the position the lookups answer, and its Data is the value
    // they compare first, so the order of the items matters to the tests.
    std::string list;
    for (const auto& [text, value, action] : items)
        list += std::string("<I><Name>") + text + "</Name><Data>" + std::to_string(value) + "</Data>" + action + "</I>";
    return Reg(name, address, "<ValueAct>" + std::to_string(valueAct) + "</ValueAct><List>" + list + "</List>", 0);
}

// A parameter written after this selector becomes one value per choice, so a single Reg yields two
// entries in Values. The tests count on this when they index members: with n, kSelector and pv, n
// is 0 and the members of pv are 1 and 2.
const std::string kSelector = "<S><PropType>1</PropType><Name>ch</Name><List><I><Name>A</Name><Data>256</Data></I>"
                              "<I><Name>B</Name><Data>512</Data></I></List></S>";

// A unit of a description read from inner, its working rows built.
struct TFixtureUnit {
    // The order of these members matters: they are destroyed from the last to the first, so the
    // unit goes before the entry whose pointer it was built with, and the folder goes last.
    mbtest::TDevFolder Folder;
    std::unique_ptr<TDeviceXML> Entry;
    std::unique_ptr<TDeviceUnit> Unit;
    explicit TFixtureUnit(const std::string& inner)
    {
        mbtest::EnsureApp();
        Entry = mbtest::LoadEntry(Folder.Write("f.dev", Params(inner)));
        if (!Entry)
            return;
        Unit = std::make_unique<TDeviceUnit>(Entry.get(), 1, -1, std::string(), -1, -1);
        if (Unit->DeviceBase)
            Unit->DeviceBase->ResetPropValues();
    }
    TParamValue& V(int i) { return *Unit->Values[i]; }
    TParamAction& Engine() { return Unit->ParamAction; }
};

}  // namespace

// Single-value actions run on hand-made action sets against the values of a plain unit.
TEST(Engine, SingleValueActionTable)
{
    TFixtureUnit f("<Param>" + Reg("a", 1) + Reg("b", 2) + Reg("c", 3) + Reg("d", 4) + "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 4);
    TMBParamList* pa = f.V(0).Param;
    struct TCase {
        const char* Name;
        int Kind, Mode, GroupMode;
        std::function<void(TValueActions&)> Build;
        std::function<void(TFixtureUnit&)> Prepare;
        std::function<void(TFixtureUnit&)> Check;
    };
    const TCase cases[] = {
        {"status HHHH under Mode 0", 9, 0, 0, nullptr, [](TFixtureUnit& u) { u.V(0).ReadValue = (18 << 16) | 0b0110; u.V(0).Value = 99; },
         [](TFixtureUnit& u) {
             // The word holds 18 above its low 16 bits and 0b0110 in them. Mode 0 reads it from
             // ReadValue; the status text replaces the number, so Value keeps 99 and Decimals
             // becomes -1, the mark of a row that shows text.
             EXPECT_EQ(u.V(0).Text, "HHHH");
             EXPECT_EQ(u.V(0).Decimals, -1);
             EXPECT_EQ(u.V(0).Value, 99);
         }},
        {"status 0 under Mode 0", 9, 0, 0, nullptr, [](TFixtureUnit& u) { u.V(0).ReadValue = (18 << 16) | 0b0010; },
         [](TFixtureUnit& u) {
             // The word is 18 * 65536 + 2 = 1179650: the upper part gives the value 18 and the low
             // bits 0b0010 give two decimals.
             EXPECT_EQ(u.V(0).Value, 18);
             EXPECT_EQ(u.V(0).Decimals, 2);
         }},
        {"status HHHH under Mode 1 takes the value", 9, 1, 0, nullptr,
         [](TFixtureUnit& u) { u.V(0).Value = (18 << 16) | 0b0110; },
         [](TFixtureUnit& u) {
             // Mode 1 reads the word from Value, as ReadValue is still 0 here, and writes the
             // upper part back over it.
             EXPECT_EQ(u.V(0).Text, "HHHH");
             EXPECT_EQ(u.V(0).Value, 18);
         }},
        {"format 0x0C1E", 7, 0, 0, [](TValueActions& a) { a.AddFormatChange(1, ":", ""); a.AddFormatChange(2, ".", ""); a.AddFormatChange(-1, "x", ""); },
         [](TFixtureUnit& u) { u.V(1).Value = 0x0C1E; u.V(2).Value = 0x0105; },
         [](TFixtureUnit& u) {
             // Each byte becomes a two-digit group: 0x0C is 12 and 0x1E is 30, while 0x0105 keeps
             // its leading zeros as 01.05. The record for index -1 names no row.
             EXPECT_EQ(u.V(1).Text, "12:30");
             EXPECT_EQ(u.V(1).AltText, "99:99");
             EXPECT_EQ(u.V(2).Text, "01.05");
         }},
        {"read/write level held by a smaller priority stops the run", 13, 0, 0,
         [](TValueActions& a) { a.AddRWMode(1, 1, 2); a.AddRWMode(2, 2, 0); },
         [](TFixtureUnit& u) { u.V(1).RWPriority = 2; u.V(1).RWLevel = 2; },
         [](TFixtureUnit& u) {
             // A record claims its third argument plus one as priority, so 2 claims 3. Row 1 is
             // already held at 2, and the smaller number wins.
             EXPECT_EQ(u.V(1).RWLevel, 2);
             EXPECT_EQ(u.V(1).RWPriority, 2);
             EXPECT_EQ(u.V(2).RWLevel, 0) << "records after a held target are not applied";
         }},
        {"read/write level of a larger priority is taken over", 13, 0, 0,
         [](TValueActions& a) { a.AddRWMode(1, 1, 2); a.AddRWMode(2, 2, 0); a.AddRWMode(3, 0, 0); },
         [](TFixtureUnit& u) { u.V(1).RWPriority = 4; u.V(3).RWPriority = 1; u.V(3).RWLevel = 2; },
         [](TFixtureUnit& u) {
             // Row 1, held at 4, gives way to the claim of 3, and row 2, at 0 and so held by no
             // rule, takes 0 + 1 = 1. Row 3 is held at 1, the same as its record's claim, and
             // level 0 releases it, so its priority returns to 0 too.
             EXPECT_EQ(u.V(1).RWLevel, 1);
             EXPECT_EQ(u.V(1).RWPriority, 3);
             EXPECT_EQ(u.V(2).RWLevel, 2);
             EXPECT_EQ(u.V(2).RWPriority, 1);
             EXPECT_EQ(u.V(3).RWLevel, 0);
             EXPECT_EQ(u.V(3).RWPriority, 0);
         }},
        {"value message stops at the first match under Mode 0", 14, 0, 0,
         [](TValueActions& a) { a.AddValueMsg(1, -4, "A"); a.AddValueMsg(2, -4, "B"); },
         [](TFixtureUnit& u) { u.V(1).Value = -4; u.V(2).Value = -4; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Text, "A");
             EXPECT_EQ(u.V(1).Decimals, -1);
             EXPECT_EQ(u.V(2).Text, "");
         }},
        {"value message by rows under GroupMode 0 applies both", 14, 1, 0,
         [](TValueActions& a) { a.AddValueMsg(1, 4, "A"); a.AddValueMsg(2, 4, "B"); },
         [](TFixtureUnit& u) { u.V(1).Value = 4; u.V(2).Value = 4; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Text, "A");
             EXPECT_EQ(u.V(2).Text, "B");
         }},
        {"enable and decimals by entry", 3, 0, 0, [](TValueActions& a) { a.AddEnDi(3, false); a.AddEnDi(-1, true); },
         nullptr, [](TFixtureUnit& u) { EXPECT_EQ(u.V(3).EnableState, 0); }},
        {"decimal change", 6, 0, 0, [](TValueActions& a) { a.AddDecimalChange(2, 1, 3); }, nullptr,
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(2).Decimals, 3);
             EXPECT_EQ(u.V(2).Simple, 1);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one unit, so each row goes back to a neutral state first; otherwise a
        // text or priority left by one case would decide the next. An EnableState of -1 stands for
        // a row no rule has switched, which keeps it apart from 0, disabled, and 1, enabled.
        for (TParamValue* v : f.Unit->Values) {
            v->Value = v->ReadValue = 0;
            v->Text.clear();
            v->AltText.clear();
            v->Decimals = 0;
            v->Simple = 0;
            v->RWLevel = v->RWPriority = 0;
            v->EnableState = -1;
        }
        TValueActions a;
        a.SetType(c.Kind);
        a.Mode = c.Mode;
        a.GroupMode = c.GroupMode;
        if (c.Build)
            c.Build(a);
        if (c.Prepare)
            c.Prepare(f);
        f.Engine().SetActionRun(pa, &f.V(0), c.Kind, &a, -1, false, nullptr, nullptr);
        c.Check(f);
    }
}

TEST(Engine, ActionOfAListValue)
{
    // The reader is bound before the unit is built, and Sync then passes over what the loading
    // traced, so the lines looked at below come from the lookups.
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    TFixtureUnit f("<Param>" + ListParam("three", 1, 3, {{"x", 5, ""}, {"y", 6, ""}, {"z", 7, ""}}) +
                   ListParam("two", 2, 3, {{"x", 5, ""}, {"y", 6, ""}}) + "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_TRUE(trace.Sync());
    TMBParamList* three = f.V(0).Param;
    TMBParamList* two = f.V(1).Param;
    // The value is first looked up among the items' data, then taken as a position. So 6 finds y
    // at position 1; 2 matches no data but is a position in the list of three, which gives z; in
    // the list of two it lies past the end and is traced. A value of -1 finds nothing and leaves
    // no error line.
    struct TCase {
        const char* Name;
        TMBParamList* Param;
        int64_t Value;
        int Item;  // -1 none
        bool Traced;
    } cases[] = {
        {"by value", three, 6, 1, false},
        {"inside the list by position", three, 2, 2, false},
        {"outside the list", two, 2, -1, true},
        {"minus one", three, -1, -1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TParamValue v;
        v.Param = c.Param;
        v.Value = c.Value;
        TValueActions* got = f.Engine().GetAction(&v, c.Param);
        EXPECT_EQ(got, c.Item < 0 ? nullptr : c.Param->Values[c.Item].Actions);
        EXPECT_EQ(f.Engine().GetAction2(&v, c.Param), c.Item);
        // The lookups trace through the model library, so the wait needs a mark of that sender.
        // Unless the mark has come, an empty list of errors proves nothing for the cases that
        // expect none.
        const std::vector<std::string> lines = trace.ModelLines();
        ASSERT_NE(lines.back(), "<nothing>");
        std::vector<std::string> errors;
        for (const std::string& l : lines)
            if (l.find("index error") != std::string::npos)
                errors.push_back(l);
        if (!c.Traced) {
            EXPECT_EQ(errors, std::vector<std::string>{});
            continue;
        }
        // One line each, in the order of the calls.
        ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NE(errors[i].find("index error two : 2, 2"), std::string::npos) << errors[i];
            EXPECT_NE(errors[i].find(i == 0 ? "GetAction|" : "GetAction2|"), std::string::npos) << errors[i];
        }
    }
}

// A pass with -2 runs disabled entries and other selector choices; -1 skips them.
TEST(Engine, FullPassAgainstEnabledPass)
{
    // Values holds e, t and the two members of g, and Prop 1 in both rules names t. The rule of e
    // writes 0 to it and that of g writes 1, so t shows which rule ran last.
    TFixtureUnit f("<Param>" + Reg("e", 1, "<ValueAct>3</ValueAct><Action><E Prop=\"1\" Enable=\"0\"/></Action>") +
                   Reg("t", 2) + kSelector +
                   Reg("g", 3, "<ValueAct>3</ValueAct><Action><E Prop=\"1\" Enable=\"1\"/></Action>") + "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 4);
    TDeviceBase& d = *f.Unit->DeviceBase;
    // The selector is the third element of the description, hence two rows past the general ones.
    // It has two choices, so 5 picks neither member of g.
    d.PropValues[d.GeneralRowCount + 2]->ItemIndex = 5;  // no selector item chosen
    f.V(0).EnableState = 0;
    f.Unit->SetActionsPropAll(-1);
    EXPECT_EQ(f.V(1).EnableState, -1) << "disabled e and unselected g stay out of a -1 pass";
    f.Unit->SetActionsPropAll(-2);
    EXPECT_EQ(f.V(1).EnableState, 1) << "e then both members of g ran";
    d.PropValues[d.GeneralRowCount + 2]->ItemIndex = 0;
    // Put back to -1 so that the 1 expected below can come only from the next pass.
    f.V(1).EnableState = -1;
    f.V(0).EnableState = 1;
    f.Unit->SetActionsPropAll(-1);
    EXPECT_EQ(f.V(1).EnableState, 1) << "e disables, then the chosen member of g enables";
}

// An ActProp row whose selector choice is beyond its members is reported and the pass goes on.
TEST(Engine, ActPropRowBeyondItsMembers)
{
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    TFixtureUnit f("<Device><ActProp><I>1</I><I>5</I></ActProp></Device><Param>" + kSelector +
                   ListParam("pv", 1, 11, {{"x", 0, ""}}) + "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_TRUE(trace.Sync());
    TDeviceBase& d = *f.Unit->DeviceBase;
    d.PropValues[d.GeneralRowCount]->ItemIndex = 2;
    ASSERT_EQ(d.ActProp.Count, 2);
    ASSERT_EQ(f.Unit->ParamValues.Count, 1);
    ASSERT_EQ(f.Unit->ParamValues[0]->Param->PropIndex, d.GeneralRowCount + 1);
    f.Unit->SetActionsPropAll(-1);
    const std::vector<std::string> lines = trace.Until("Action Prop All End : -1");
    EXPECT_EQ(Count(lines, "act : 2, 2, pv"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, "Action Error"), 0);
    // Until also returns when its time is up, with whatever lines it collected; this count proves
    // that the end line came and the pass ran through.
    EXPECT_EQ(Count(lines, "Action Prop All End : -1"), 1);
}

// Kind-12 rules that call each other stop at the depth bound once per pass; the next pass runs.
TEST(Engine, RuleCycleEndsWithOneTrace)
{
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    // The rule of x runs that of y and the other way round, which would recurse without end but
    // for the bound of 32 levels. z comes after them and disables row 0, so its effect shows that
    // the pass got beyond the cycle.
    TFixtureUnit f("<Param>" +
                   ListParam("x", 1, 12, {{"a", 0, "<Action Mode=\"1\"><E Prop=\"1\"/></Action>"}}) +
                   ListParam("y", 2, 12, {{"a", 0, "<Action Mode=\"1\"><E Prop=\"0\"/></Action>"}}) +
                   Reg("z", 3, "<ValueAct>3</ValueAct><Action><E Prop=\"0\" Enable=\"0\"/></Action>") + "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_TRUE(trace.Sync());
    // The second round would fail if the depth count or the note of a reported error were carried
    // over from the first.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        f.V(0).EnableState = -1;
        f.Unit->SetActionsPropAll(-2);
        const std::vector<std::string> lines = trace.Until("Action Prop All End : -2");
        EXPECT_EQ(Count(lines, "Action Error"), 1);
        EXPECT_EQ(Count(lines, "Action Error : depth 32, "), 1);
        EXPECT_EQ(Count(lines, "Action Prop All End : -2"), 1);
        EXPECT_EQ(f.V(0).EnableState, 0) << "the entries after the cycle still ran";
    }
}

// With an IO parameter first, the rules of a ruled parameter read its own value.
TEST(Engine, RulesActOnTheirOwnEntryWhenIOParametersComeFirst)
{
    // The IO parameter is kept out of the pgNotIO group, so r is 1 in Values but 0 in that group.
    // An index of one list used in the other would reach the wrong entry.
    TFixtureUnit f("<Param>" + Reg("io", 1) +
                   ListParam("r", 2, 3,
                             {{"on", 0, "<Action><E Prop=\"2\" Enable=\"1\"/></Action>"},
                              {"off", 1, "<Action><E Prop=\"2\" Enable=\"0\"/></Action>"}}) +
                   Reg("t", 3) + "</Param><IOList><I>0</I></IOList>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 3);
    ASSERT_EQ(f.Unit->DeviceBase->ParamProps[pgNotIO].Params.Count, 2);
    // Were io's 0 read in place of r's 1, the item "on" would be chosen and t would end up
    // enabled.
    f.V(0).Value = 0;
    f.V(1).Value = 1;
    f.Unit->SetActionsPropAll(-2);
    EXPECT_EQ(f.V(2).EnableState, 0) << "r's own value 1 chose the item that disables t";
    EXPECT_EQ(f.V(1).ActionState, 1);
    // After a change of r alone (its entry handed over, as a write or a one-time read does).
    f.V(1).Value = 0;
    // An argument from 0 up is the index of one entry in Values, here r, while -1 and -2 ask for
    // whole passes.
    f.Unit->SetActionsPropAll(1);
    EXPECT_EQ(f.V(2).EnableState, 1);
    f.V(1).Value = 1;
    f.Unit->SetActionsPropAll(1);
    EXPECT_EQ(f.V(2).EnableState, 0);
}

// The read object of the reads after a passed connect check hands each reported entry to the engine.
TEST(Engine, OneTimeReadsRunTheRulesOfTheirEntry)
{
    TFixtureUnit f("<Device><ModelList><M>AB</M></ModelList></Device><Param>" + Reg("a", 1) +
                   Reg("fw", 2, "<ValueAct>2</ValueAct>") + "</Param>");
    ASSERT_TRUE(f.Unit);
    f.Unit->SetConnectCheckResult(1, "AB", 1, 1);
    ASSERT_EQ(f.Unit->ReadProps.Count, 1);
    TReadProp* r = f.Unit->ReadPropAt(0);
    r->SetRun(false);
    ASSERT_TRUE(r->OnActionsPropAll);
    r->OnActionsPropAll(1);
    EXPECT_EQ(f.Engine().LastPassIndex, 1);
}

// ---------------------------------------------------------------- model and group actions

TEST(ModelAction, CodeSegmentsHideAndShowAgain)
{
    // Each M takes as many characters of the code as its name is long: AB19 splits into AB for XX,
    // 1 for Y and 9 for Z. Detail names are cut to that length, so ABC matches AB first and the
    // second detail is not used. With Mode 1 on the detail, Index counts the description's rows,
    // categories included, so 1 is p1; with Mode 0 it counts Values, so 2 is p4.
    const std::string models =
        "<Device><Model>"
        "<M Name=\"XX\" Type=\"2\">"
        "<D Name=\"ABC\" ActMode=\"1\" Mode=\"1\"><A Index=\"1\" Mode=\"0\"/></D>"
        "<D Name=\"AB\" ActMode=\"1\" Mode=\"1\"><A Index=\"2\" Mode=\"0\"/></D>"
        "<D Name=\"CD\" ActMode=\"1\" Mode=\"1\"><A Index=\"0\" Mode=\"0\"/></D></M>"
        "<M Name=\"Y\" Type=\"2\"><D Name=\"1\" ActMode=\"1\" Mode=\"0\"><A Index=\"2\" Mode=\"0\"/></D></M>"
        "<M Name=\"Z\" Type=\"0\"><D Name=\"9\" ActMode=\"1\" Mode=\"0\"><A Index=\"1\" Mode=\"0\"/></D></M>"
        "</Model></Device>";
    TFixtureUnit f(models + "<Param>" + Category("c0") + Reg("p1", 1) + Reg("p2", 2) + Category("c3") + Reg("p4", 4) +
                   "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 3);
    struct TCase {
        const char* Code;
        int States[3];
    } cases[] = {
        {"AB19", {2, -1, 2}},   // first detail whose cut name matches; Y hides p4; Z only skips
        {"CD29", {2, 2, -1}},   // the category hides up to c3; p4 shown again
        {"AB", {2, -1, -1}},    // a short code: Y's segment is empty
        {"QQ19", {-1, -1, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        // p2 starts each case at 1 and must keep it unless an act hides it, which is why a -1 in
        // the table means 1 for this row. Only the hidden state 2 is lifted: p4, hidden by AB19,
        // is back at -1 after CD29.
        f.V(1).EnableState = 1;
        f.Unit->ModelAction.Action(-1, c.Code);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.V(i).EnableState, c.States[i] == -1 && i == 1 ? 1 : c.States[i]) << i;
    }
    f.V(0).EnableState = 2;
    f.Unit->ModelAction.Action(5, "");  // no model names: nothing happens
    EXPECT_EQ(f.V(0).EnableState, 2);
}

// A decimal-mode act whose range text is not a number ends the model action only.
TEST(ModelAction, DecimalModeWithBadRangeText)
{
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    TFixtureUnit f("<Device><ModelList><M>A1</M></ModelList><Model><M Name=\"AB\" Type=\"2\">"
                   "<D Name=\"A1\" ActMode=\"1\" Mode=\"0\"><A Index=\"0\" Mode=\"3\"><Decimal><mode>1</mode>"
                   "<decimal>2</decimal></Decimal></A><A Index=\"1\" Mode=\"0\"/></D></M></Model></Device><Param>" +
                   Reg("d", 1, "<Min>abc</Min><Max>5</Max><ValueAct>6</ValueAct><Action><D Prop=\"0\" Decimal=\"1\"/></Action>") +
                   Reg("e", 2) + "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_TRUE(trace.Sync());
    int refreshed = 0;
    f.Unit->OnRefreshGrid = TClosure<void()>([](void* n) { ++*static_cast<int*>(n); }, &refreshed);
    f.Unit->SelectedUnit = f.Unit.get();
    f.Unit->ModelIndex = 0;
    EXPECT_NO_THROW(f.Unit->SetConnectCheckResult(1, "A1", -1, -1));
    EXPECT_EQ(refreshed, 1) << "the connect check went on to refresh the rows";
    // The act had already changed the rule's record when the range text abc failed: Decimal went
    // from the description's 1 to 2, and it stays so.
    const auto& dc = (*f.V(0).Param->Actions->DecimalChangeList)[0];
    EXPECT_EQ(dc.Simple, 1);
    EXPECT_EQ(dc.Decimal, 2);
    EXPECT_EQ(f.V(1).EnableState, -1) << "the act after the failed one did not run";
    const std::vector<std::string> lines = trace.Until("Set Model Action End");
    EXPECT_EQ(Count(lines, "Model Action Error"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, "Set Model Action End"), 1);
}

TEST(ActionBase, FormatDotPattern)
{
    // Digits fill the pattern from the right, and the leftmost group takes what is left over:
    // 1234567 under 0.00.00 gives 67, 45 and then 123. Missing digits become zeros, as 5 under
    // 0.000 gives 0.005. The pattern 0000.00 is answered with an empty text.
    const struct {
        const char* Pattern;
        int Value;
        const char* Text;
    } cases[] = {
        {"00.00", 1234, "12.34"}, {"0.00.00", 1234567, "123.45.67"}, {"0000.00", 1234, ""},
        {"00", 7, "07"},          {"0.0", 1234, "123.4"},           {"0.000", 5, "0.005"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TActionBase::FormatDotPattern(c.Pattern, c.Value), c.Text) << c.Pattern << " " << c.Value;
}

// A group count above the member count opens every member and the template's whole option list.
TEST(GroupAction, CountAboveAndBelowTheMembers)
{
    TFixtureUnit f("<Param>" +
                   Reg("n", 1, "<ValueAct>11</ValueAct><Action Mode=\"1\"><E Prop=\"1\" Mode=\"44\" Index=\"-1\"/></Action>") +
                   kSelector + Reg("pv", 2) + "</Param>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 3);
    TDeviceBase& d = *f.Unit->DeviceBase;
    // This is the selector's working row, whose list the action may shorten. The template's row is
    // a separate object and keeps both items, so a larger count has a full list to draw on.
    TPropValue* row = d.PropValues[d.GeneralRowCount + 1];
    ASSERT_EQ(d.TemplateProps[d.GeneralRowCount + 1]->ItemCount(), 2);
    f.V(0).Value = 5;
    f.Unit->GroupPropAction.Action(0, false);
    EXPECT_EQ(row->ItemCount(), 2);
    EXPECT_EQ(f.V(1).Active, 1);
    EXPECT_EQ(f.V(2).Active, 1);
    f.V(0).Value = 1;
    f.Unit->GroupPropAction.Action(0, false);
    EXPECT_EQ(row->ItemCount(), 1);
    EXPECT_EQ(f.V(1).Active, 1);
    EXPECT_EQ(f.V(2).Active, 0);
    EXPECT_EQ(f.V(2).EnableState, 0);
}

// The unit's all-rows refresh runs the group rule of a description with member switching: the
// members past the count go inactive and disabled, and so do their IO points.
TEST(GroupAction, TheUnitsRefreshSwitchesMembers)
{
    TFixtureUnit f("<Param>" +
                   Reg("n", 1, "<ValueAct>11</ValueAct><Action Mode=\"1\"><E Prop=\"1\" Mode=\"44\" Index=\"-1\"/></Action>") +
                   kSelector + Reg("pv", 2) + "</Param><IOList><I>2</I></IOList>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 3);
    // The 2 in IOList names pv by its place in the description, after n and ch; its two members
    // give one IO point each.
    ASSERT_EQ(f.Unit->IOList.Count, 2);
    f.Unit->ConnectState = 1;
    f.V(0).Value = 1;
    f.Unit->SetDevicePropData();
    EXPECT_EQ(f.V(1).Active, 1);
    EXPECT_EQ(f.V(2).Active, 0);
    EXPECT_EQ(f.V(2).EnableState, 0);
    EXPECT_EQ(f.Unit->IOList[0].Available, 1);
    EXPECT_EQ(f.Unit->IOList[1].Available, 0);
    f.V(0).Value = 2;
    f.Unit->SetDevicePropData();
    EXPECT_EQ(f.V(2).Active, 1);
    EXPECT_EQ(f.Unit->IOList[1].Available, 1);
}

// The sample meter's rules on a unit: status word, decimals by input type, output enable, clock.
TEST(Engine, GenericMeterRules)
{
    mbtest::EnsureApp();
    auto entry = mbtest::LoadEntry(std::string(VQX_SOURCE_DIR) + "/samples/Device/GenericMeter.dev");
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    ASSERT_TRUE(u.DeviceBase);
    u.DeviceBase->ResetPropValues();
    std::map<std::string, TParamValue*> by;
    for (TParamValue* v : u.Values)
        by[v->Param->Name] = v;
    ASSERT_EQ(by.size(), 13u + 16u) << "the loop parameters and one of every data type";
    TParamValue& status = *by["Loop status"];
    TParamValue& input = *by["Input type"];
    TParamValue& run = *by["Run / Stop"];
    TParamValue& clock = *by["Clock"];
    // 250 sits above the low 16 bits, and 0b0001 in them asks for one decimal. Further down,
    // 0b1000 brings the text LLLL instead of a number.
    status.ReadValue = (int64_t(250) << 16) | 0b0001;
    input.Value = 2;
    run.Value = 0;
    clock.Value = 0x0C1E;
    u.SetActionsPropAll(-2);
    EXPECT_EQ(status.Value, 250);
    EXPECT_EQ(status.Decimals, 1);
    EXPECT_EQ(by["Set point"]->Decimals, 1) << "Pt100 shows the set point with one decimal";
    EXPECT_EQ(by["Output"]->EnableState, 0) << "stopped: the output is disabled";
    EXPECT_EQ(clock.Text, "12:30");
    status.ReadValue = (int64_t(250) << 16) | 0b1000;
    input.Value = 3;
    run.Value = 1;
    // Output was left disabled by the first pass. A -1 pass skips the rules of disabled entries
    // but still reaches such entries as targets, so Run / Stop can enable it again.
    u.SetActionsPropAll(-1);
    EXPECT_EQ(status.Text, "LLLL");
    EXPECT_EQ(status.Decimals, -1);
    EXPECT_EQ(by["Set point"]->Decimals, 2);
    EXPECT_EQ(by["Output"]->EnableState, 1);
}
