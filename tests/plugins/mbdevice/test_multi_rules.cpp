// Multi entries, range entries, list changes and write permission of the rules engine on the
// values of a small fixture unit.
#include "CommTestSupport.h"
#include "Formmsg.h"
#include "MbDeviceTestSupport.h"
#include "TraceReader.h"

#include "WaitFor.h"
#include "model/ClsActions.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsReadProp.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace mbdev;
using mbtest::Count;
using mbtest::Params;

namespace {

// Builds small device descriptions as XML text, loads each into a real TDeviceUnit and runs the
// unit's rules engine on chosen entries, then compares the value records, property rows and read
// objects with what is expected. The string helpers write the XML, TLayout renumbers entries so
// that one table runs in two layouts, and TFixtureUnit owns the loaded unit. Rules reach the
// engine either as records built in the test or from the description through SetActionsPropAll.
// Tests that expect a failed entry sync the trace reader before the run and count its lines
// afterwards.
std::string Reg(const std::string& name, int address, const std::string& extra = {}, int paramType = 4)
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(paramType) +
           "</ParamType><Address>" + std::to_string(address) + "</Address><R>3</R><W>6</W><Size>1</Size>" + extra +
           "</P>";
}

// Each item is its text, its value and raw action XML that is placed inside the item, so an item
// can carry rules of its own. The result is an ordinary Reg of parameter type 0 whose extra part
// holds ValueAct and the list; ("x", 5, "") becomes an item named x with data 5 and no rule.
std::string ListParam(const std::string& name, int address, int valueAct,
                      std::initializer_list<std::tuple<const char*, int, std::string>> items)
{
    std::string list;
    for (const auto& [text, value, action] : items)
        list += std::string("<I><Name>") + text + "</Name><Data>" + std::to_string(value) + "</Data>" + action + "</I>";
    return Reg(name, address, "<ValueAct>" + std::to_string(valueAct) + "</ValueAct><List>" + list + "</List>", 0);
}

// A parameter after this selector gets one entry per item, with the item's data added to its
// address: g at register 5 becomes two entries at 5 + 256 = 261 and 5 + 512 = 517. Parameters
// before the selector keep a single entry.
const std::string kSelector = "<S><PropType>1</PropType><Name>ch</Name><List><I><Name>A</Name><Data>256</Data></I>"
                              "<I><Name>B</Name><Data>512</Data></I></List></S>";

// Where a test's parameters sit: alone, or behind an IO parameter at register 100 that "IOList"
// names. Behind it every entry and row of theirs is one further on, while group 1 (the parameters
// not in the IO list) still starts with the first of them.
struct TLayout {
    // How many entries stand in front of the test's own parameters, 0 or 1 in the two layouts used
    // here.
    int Shift = 0;
    const char* Name = "Alone";
    // Negative numbers pass through unshifted, because -1 stands for "no entry" in the rules and
    // must keep that meaning in both layouts.
    int operator()(int n) const { return n < 0 ? n : n + Shift; }
    std::string Num(int n) const { return std::to_string((*this)(n)); }
    // A "/"-list of entries.
    std::string List(std::initializer_list<int> entries) const
    {
        // List({0, 5}) gives "0/5/" alone and "1/6/" behind the IO parameter. Every number is
        // closed by a slash, the last one too.
        std::string s;
        for (int n : entries)
            s += Num(n) + "/";
        return s;
    }
    // A ","-list of p/v pairs whose p are entries.
    std::string Pairs(std::initializer_list<std::pair<int, int>> pairs) const
    {
        // Only p is an entry and gets shifted; v is a value to compare with. Pairs({{-1, 5}, {2,
        // 0}}) gives "-1/5,2/0," alone and "-1/5,3/0," behind IO.
        std::string s;
        for (const auto& [p, v] : pairs)
            s += Num(p) + "/" + std::to_string(v) + ",";
        return s;
    }
    // Head and Device belong together: the first puts the extra parameter in front of the others,
    // the second names it, as parameter 0, in the IO list. Both are empty without a shift.
    std::string Head() const { return Shift ? Reg("io", 100) : std::string(); }
    std::string Device() const { return Shift ? "<IOList><I>0</I></IOList>" : std::string(); }
};

// GoogleTest finds this by the type's namespace and prints the layout's name in failure messages
// instead of the bytes of the struct.
void PrintTo(const TLayout& l, std::ostream* os) { *os << l.Name; }

const TLayout kAlone{0, "Alone"};
const TLayout kBehindIO{1, "BehindIO"};

// Entries: a 0, b 1, c 2 (disables b by its own rule), lst 3, g 4 and 5 (two members after the
// selector). Relative rows: a 0, b 1, c 2, lst 3, ch 4, g 5.
std::string Base(const TLayout& e = kAlone)
{
    // The rule of c is a probe: b turning from EnableState -1 to 0 shows that c's rules were run,
    // which the tests of the re-running kinds 18 and 29 rely on. Its target is written through the
    // layout, since the XML names entries.
    return Reg("a", 1) + Reg("b", 2) +
           Reg("c", 3, "<ValueAct>3</ValueAct><Action><E Prop=\"" + e.Num(1) + "\" Enable=\"0\"/></Action>") +
           ListParam("lst", 4, 0, {{"x", 5, ""}, {"y", 6, ""}}) + kSelector + Reg("g", 5);
}

// A unit of one description; V and Row count from the test's own first parameter.
struct TFixtureUnit {
    // The order of these members matters: the unit keeps a pointer to the loaded entry, so it is
    // declared after the entry and destroyed before it.
    mbtest::TDevFolder Folder;
    std::unique_ptr<TDeviceXML> Entry;
    std::unique_ptr<TDeviceUnit> Unit;
    TLayout Layout;
    explicit TFixtureUnit(const std::string& params, const std::string& device = {}, const TLayout& layout = kAlone)
        : Layout(layout)
    {
        mbtest::EnsureApp();
        Entry = mbtest::LoadEntry(Folder.Write(
            "f.dev", Params(device + layout.Device() + "<Param>" + layout.Head() + params + "</Param>")));
        // A description that fails to load leaves Unit null, which is why each test asserts f.Unit
        // before it uses V, Row or Engine, none of which check it.
        if (!Entry)
            return;
        Unit = std::make_unique<TDeviceUnit>(Entry.get(), 1, -1, std::string(), -1, -1);
        if (Unit->DeviceBase)
            Unit->DeviceBase->ResetPropValues();
    }
    // Counts values, so both members of g have an index: in Base, V(4) and V(5) are g's two
    // entries. Row counts differently.
    TParamValue& V(int i) { return *Unit->Values[Layout(i)]; }
    TParamAction& Engine() { return Unit->ParamAction; }
    // The engine's new read objects go into the unit's read list, counted.
    int ReadsMade = 0;
    // Without this hook the engine has no source of read objects in these tests. Tests that start
    // reads clear the unit's list again with ResetReadProps(true).
    void CollectReads()
    {
        // The lambda captures nothing and gets the fixture back from the pointer given as the
        // second argument, so the fixture must stay at its address while the engine can still call
        // it.
        Engine().OnMakeReadProp = TClosure<TReadQueue*()>([](void* p) -> TReadQueue* {
            auto* self = static_cast<TFixtureUnit*>(p);
            ++self->ReadsMade;
            auto* read = new TReadProp(nullptr);
            self->Unit->ReadProps.Add(read);
            return read;
        }, this);
    }
    // The general rows come first, then the layout's shift, then the test's own rows. The selector
    // takes a row and g takes a single one, so in Base row 4 is ch and row 5 is g, although g has
    // two values.
    TPropValue* Row(int relative)
    {
        return Unit->DeviceBase->PropValues[Unit->DeviceBase->GeneralRowCount + Layout(relative)];
    }
    // Brings the value records back to a neutral start between the cases of one table. It leaves
    // the property rows, the parameters' lists and units, AltText and Active as they are, so a
    // test whose rules change those must restore them itself or load a new unit.
    void Reset()
    {
        for (TParamValue* v : Unit->Values) {
            v->Value = v->ReadValue = 0;
            v->Text.clear();
            v->Decimals = 0;
            v->Simple = 0;
            v->Min = v->Max = v->Span = 0;
            v->RangeSet = 0;
            v->RWLevel = v->RWPriority = 0;
            // -1 means that no rule has set the state yet, which lets a check tell "disabled by a
            // rule" (0) from "not touched".
            v->EnableState = -1;
            v->ListSection = 0;
            v->ActionState = 0;
        }
    }
};

// The rule tables run once with their parameters alone and once behind an IO parameter: a rule
// names entries, and must reach the same parameter either way.
class RuleTables : public ::testing::TestWithParam<TLayout> {};

// Appends an entry and returns it for filling in. The tests call SetType(11) on the list first,
// and the returned entry still belongs to the list.
TValueActions::TActionMulti* Add(TValueActions& a, int prop, int kind)
{
    a.AddMulti(prop, kind);
    return a.MultiList->Items[a.MultiList->Count - 1];
}

// Dereferences without a check, so it may be used only with a kind whose record is the min/max
// range, such as 13, 25 or 32 here.
TValueActions::TActionMinMaxRange& Range(TValueActions::TActionMulti* m) { return *m->MinMaxRange(); }

// A range by condition: the first set 0.3 to 99.9 at one decimal (its Use 0 sets the value) when
// entry 0 holds 5, else the second set 1 to 2 (Use 2, the value stays).
void Limits(TValueActions::TActionMinMaxRange& r, const TLayout& e, int simple)
{
    r.sIndex = e.List({0});
    r.UnitIndex = "5/";
    r.Min1 = "0.3";
    r.Max1 = "99.9";
    r.Min2 = "1";
    r.Max2 = "2";
    r.Use1 = 0;
    r.Use2 = 2;
    // One decimal with Simple 0 means that values are held times ten: the lower limit 0.3 sets the
    // value 3. With Simple 1 the limits stay at 0.3 and 99.9.
    r.Decimal = 1;
    r.Simple = simple;
}


}  // namespace

// Under Mode 0 only kind 11 spares the parameter being edited; kind 10 clears it as any other.
TEST_P(RuleTables, OnlyKind11SparesTheEditedParameter)
{
    const TLayout& e = GetParam();
    TFixtureUnit f(Base(e), {}, e);
    ASSERT_TRUE(f.Unit);
    const struct {
        int Kind;
        int64_t Edited, Other;  // b (edited) and a afterwards, both 7 before
    } cases[] = {{10, 0, 0}, {11, 7, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        f.Reset();
        f.V(0).Value = f.V(1).Value = 7;
        TValueActions a;
        a.SetType(11);
        a.Mode = 0;
        a.GroupMode = 1;
        // The edited parameter b comes first, so a's result also shows that sparing b does not end
        // the run.
        for (int prop : {1, 0}) {
            TValueActions::TActionMulti* m = Add(a, e(prop), c.Kind);
            // Only kind 11 needs an index here; the check lets the same loop build the kind 10
            // entries, whose record may not have one.
            if (m->IndexChange())
                m->IndexChange()->Index = 5;
        }
        // The run belongs to c, while b is handed over separately as the parameter being edited.
        // With kind 10 both values go from 7 to 0; with kind 11 b keeps its 7 and a takes the
        // index 5.
        f.Engine().SetMultiActionRun(f.V(2).Param, &f.V(2), 11, &a, -1, true, f.V(1).Param, nullptr);
        EXPECT_EQ(f.V(1).Value, c.Edited);
        EXPECT_EQ(f.V(0).Value, c.Other);
    }
}

// Multi entries by kind, target branch and arguments.
TEST_P(RuleTables, KindTable)
{
    // Each case builds its own rule list, prepares the values, runs the list once with a as the
    // running parameter and checks the outcome. Mode 0 selects the first branch of the engine;
    // with Mode 1, GroupMode 0 or 1 selects one of the other two, and the same entry may act
    // differently in each.
    const TLayout& e = GetParam();
    TFixtureUnit f(Base(e), {}, e);
    ASSERT_TRUE(f.Unit);
    // Base has five parameters but six values, because g comes after the selector and counts
    // twice.
    ASSERT_EQ(f.Unit->Values.Count, 6 + e.Shift);
    TMBParamList* pa = f.V(0).Param;
    struct TCase {
        const char* Name;
        int Mode, GroupMode;
        int Kind;  // the caller's kind: 11, or 48 from the ActProp rows
        bool Apply;
        int OwnerGroup;
        std::function<void(TValueActions&)> Build;
        // Prepare runs after the values were reset and the rules built, right before the run;
        // Check sees the state right after it.
        std::function<void(TFixtureUnit&)> Prepare;
        std::function<void(TFixtureUnit&)> Check;
        const char* Traced = nullptr;  // the entry error the run traces, if any
    };
    // The entry with Prop -1 stands between two ordinary ones, so b's value afterwards tells
    // whether the run stopped there or went on.
    const auto kind10 = [&](TValueActions& a) {
        Add(a, e(0), 10);
        Add(a, -1, 10);
        Add(a, e(1), 10);
    };
    // The condition looks at a and the result lands on b. The string and the enable value are
    // captured by copy, because the returned lambda outlives the call; the layout is captured by
    // reference and lives as long as the test.
    const auto kind12 = [&](const char* cond, int enable) {
        return [=, &e](TValueActions& a) {
            auto* m = Add(a, e(1), 12);
            m->ConditionEnDi()->pIndex = e(0);
            m->ConditionEnDi()->sIndex = "0/";
            // A number in such a list counts only when a slash closes it. In "1/2" that is true of
            // the 1 alone, so a value of 2 does not match.
            m->ConditionEnDi()->Condition = cond;
            m->ConditionEnDi()->Enable = static_cast<uint8_t>(enable);
            m->ConditionEnDi()->Group = "0";
        };
    };
    // Replaces the choices of lst by p = 10 and q = 20. The cases below differ in how the selected
    // index is then found: from the run's value, or from the value that lst itself holds.
    const auto kind4 = [&](TValueActions& a) {
        auto* m = Add(a, e(3), 4);
        m->ListChange()->Items->Add({"p", 10});
        m->ListChange()->Items->Add({"q", 20});
    };
    // The selector is an entry, or -1 for none.
    const auto kind13 = [&](int selector, int use) {
        return [=, &e](TValueActions& a) {
            auto& r = Range(Add(a, e(1), 13));
            // The value of the named entry picks one of the record's three ranges. With -1 there
            // is no selector and the first range, 0 to 100, applies.
            r.UnitIndex = e.Num(selector);
            r.Decimal = 1;
            r.Min1 = "0";
            r.Max1 = "100";
            // Use 0 with apply moves the value to the lower limit, 2 leaves it alone, and a
            // negative number makes the entry fail.
            r.Use1 = use;
            r.Min2 = r.Max2 = r.Min3 = r.Max3 = "0";
        };
    };
    const auto kind17 = [&](TValueActions& a) {
        auto* m = Add(a, e(1), 17);
        // Index 1 makes the upper limit follow the run's value; with a at 300, b gets Max 300, and
        // its 500 comes down to 300 only when apply is on.
        m->IndexChange()->Index = 1;
        m->IndexChange()->Offset = 0;
    };
    const TCase cases[] = {
        {"Prop -1 mid-list ends a Mode 0 run", 0, 0, 11, true, -1, kind10,
         [](TFixtureUnit& u) { u.V(0).Value = u.V(1).Value = 7; },
         [](TFixtureUnit& u) {
             // The entry for a ran before the -1 and cleared its 7; b kept its 7, since the run
             // ended at the -1.
             EXPECT_EQ(u.V(0).Value, 0);
             EXPECT_EQ(u.V(1).Value, 7);
         }},
        {"Prop -1 mid-list is skipped under GroupMode 0", 1, 0, 11, true, -1, kind10,
         [](TFixtureUnit& u) { u.V(0).Value = u.V(1).Value = 7; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(0).Value, 0);
             EXPECT_EQ(u.V(1).Value, 0);
         }},
        {"kind 12 disabled condition under Mode 0 disables", 0, 0, 11, false, -1, kind12("1/", 1),
         [](TFixtureUnit& u) { u.V(0).EnableState = 0; u.V(0).Value = 1; },
         [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).EnableState, 0); }},
        {"kind 12 disabled condition under GroupMode 0 changes nothing", 1, 0, 11, false, -1, kind12("1/", 1),
         [](TFixtureUnit& u) { u.V(0).EnableState = 0; u.V(0).Value = 1; },
         [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).EnableState, -1); }},
        {"kind 12 condition 1/2 matches 1", 0, 0, 11, false, -1, kind12("1/2", 1),
         [](TFixtureUnit& u) { u.V(0).Value = 1; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).EnableState, 1); }},
        {"kind 12 condition 1/2 does not match 2", 0, 0, 11, false, -1, kind12("1/2", 1),
         [](TFixtureUnit& u) { u.V(0).Value = 2; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).EnableState, 0); }},
        {"kind 26 group 3/ and a failing condition", 0, 0, 11, false, -1,
         [&](TValueActions& a) {
             auto* m = Add(a, e(3), 26);
             m->ConditionEnDi()->sIndex = e.List({0});
             m->ConditionEnDi()->Condition = "9/";
             m->ConditionEnDi()->Group = "3/";
         },
         [](TFixtureUnit& u) { u.V(3).ListSection = 2; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(3).ListSection, -1); }},
        {"kind 11 scales each member by its own decimals", 1, 0, 11, true, -1,
         [&](TValueActions& a) { Add(a, e(5), 11)->IndexChange()->Index = 5; },
         [](TFixtureUnit& u) { u.V(4).Decimals = 1; u.V(5).Decimals = 2; },
         [](TFixtureUnit& u) {
             // One entry reaches both members of g. The index 5 becomes 5 * 10 = 50 at one decimal
             // and 5 * 100 = 500 at two.
             EXPECT_EQ(u.V(4).Value, 50);
             EXPECT_EQ(u.V(5).Value, 500);
         }},
        {"kind 4 under GroupMode 0 takes the run's value as the index", 1, 0, 11, false, -1, kind4,
         [](TFixtureUnit& u) { u.V(0).Value = 1; },
         [](TFixtureUnit& u) {
             // The run's value 1 is used as a position, so the second item, q, is selected,
             // although no item has the value 1.
             EXPECT_EQ(u.Row(3)->ItemIndex, 1);
             EXPECT_EQ(u.Row(3)->ItemCount(), 2);
             EXPECT_EQ(u.Row(3)->Kind, pkList);
             EXPECT_EQ(u.V(3).Param->Values.Count, 2);
             EXPECT_EQ(u.V(3).Param->Values[1].Value, 20);
         }},
        {"kind 4 under GroupMode 1 keeps the index when no item has the value", 1, 1, 11, false, -1, kind4,
         [](TFixtureUnit& u) { u.V(3).Value = 99; u.Row(3)->ItemIndex = 7; },
         [](TFixtureUnit& u) { EXPECT_EQ(u.Row(3)->ItemIndex, 7); }},
        {"kind 4 under GroupMode 1 selects the item of the value", 1, 1, 11, false, -1, kind4,
         [](TFixtureUnit& u) { u.V(3).Value = 20; }, [](TFixtureUnit& u) { EXPECT_EQ(u.Row(3)->ItemIndex, 1); }},
        {"kind 18 re-runs the target's rules", 0, 0, 11, false, -1, [&](TValueActions& a) { Add(a, e(2), 18); }, nullptr,
         [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).EnableState, 0); }},
        {"kind 18 does nothing under the ActProp call", 0, 0, 48, false, -1, [&](TValueActions& a) { Add(a, e(2), 18); },
         nullptr, [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).EnableState, -1); }},
        {"kind 24 replaces every occurrence", 1, 1, 11, false, -1,
         [&](TValueActions& a) {
             // Kind 24's record is a condition record: Condition's first value, Group the message.
             auto* m = Add(a, e(0), 24);
             m->ConditionEnDi()->Condition = "1/";
             m->ConditionEnDi()->Group = "ON";
         },
         [](TFixtureUnit& u) { u.V(0).Text = "1/11"; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(0).Text, "ON/ONON"); }},
        {"kind 13 under Mode 0 scales without widening", 0, 0, 11, false, -1, kind13(-1, 0), nullptr,
         [](TFixtureUnit& u) {
             // The limits 0 and 100 are multiplied by ten for the one decimal, with nothing added
             // at either end.
             EXPECT_FLOAT_EQ(u.V(1).Min, 0);
             EXPECT_FLOAT_EQ(u.V(1).Max, 1000);
             EXPECT_EQ(u.V(1).Decimals, 1);
             EXPECT_EQ(u.V(1).RangeSet, 1);
         }},
        {"kind 13 under GroupMode 0 widens before scaling", 1, 0, 11, false, -1, kind13(-1, 0), nullptr,
         [](TFixtureUnit& u) {
             // A margin of 0.01 is applied before the factor ten: (0 - 0.01) * 10 = -0.1 and (100
             // + 0.01) * 10 = 1000.1.
             EXPECT_FLOAT_EQ(u.V(1).Min, -0.1f);
             EXPECT_FLOAT_EQ(u.V(1).Max, 1000.1f);
         }},
        {"kind 13 with Use 0 and apply sets the lower limit", 0, 0, 11, true, -1, kind13(-1, 0),
         [](TFixtureUnit& u) { u.V(1).Value = 55; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).Value, 0); }},
        {"kind 13 with Use 2 keeps the value", 0, 0, 11, true, -1, kind13(-1, 2),
         [](TFixtureUnit& u) { u.V(1).Value = 55; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).Value, 55); }},
        {"kind 13 with a selector value beyond the three ranges is skipped", 0, 0, 11, true, -1, kind13(0, 0),
         [](TFixtureUnit& u) { u.V(0).Value = 5; u.V(1).Value = 55; },
         [](TFixtureUnit& u) {
             // The selector a holds 5 and the record has three ranges, so the entry is given up
             // before it touches either value or limits.
             EXPECT_EQ(u.V(1).Value, 55);
             EXPECT_EQ(u.V(1).RangeSet, 0);
         },
         "Param Action Error : 0"},
        {"kind 13 with a negative Use is skipped", 0, 0, 11, true, -1, kind13(-1, -1),
         [](TFixtureUnit& u) { u.V(1).Value = 55; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Value, 55);
             EXPECT_EQ(u.V(1).RangeSet, 0);
         },
         "Param Action Error : 0"},
        {"kind 13 under GroupMode 0 with a selector value beyond the ranges", 1, 0, 11, true, -1, kind13(0, 0),
         [](TFixtureUnit& u) { u.V(0).Value = 3; u.V(1).Value = 55; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Value, 55);
             EXPECT_EQ(u.V(1).RangeSet, 0);
         },
         "All Group Action Error : 0"},
        {"kind 13 under GroupMode 1 with a selector value beyond the ranges", 1, 1, 11, true, -1, kind13(0, 0),
         [](TFixtureUnit& u) { u.V(0).Value = 3; u.V(1).Value = 55; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Value, 55);
             EXPECT_EQ(u.V(1).RangeSet, 0);
         },
         "Owner Group Action Error : 0"},
        {"kind 13 under GroupMode 1 with a negative Use", 1, 1, 11, true, -1, kind13(-1, -1),
         [](TFixtureUnit& u) { u.V(1).Value = 55; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Value, 55);
             EXPECT_EQ(u.V(1).RangeSet, 0);
         },
         "Owner Group Action Error : 0"},
        {"kind 17 clamps to the run's value", 0, 0, 11, true, -1, kind17,
         [](TFixtureUnit& u) { u.V(0).Value = 300; u.V(1).Value = 500; },
         [](TFixtureUnit& u) {
             EXPECT_FLOAT_EQ(u.V(1).Max, 300);
             EXPECT_EQ(u.V(1).Value, 300);
         }},
        {"kind 17 without apply moves only the limit", 0, 0, 11, false, -1, kind17,
         [](TFixtureUnit& u) { u.V(0).Value = 300; u.V(1).Value = 500; },
         [](TFixtureUnit& u) {
             EXPECT_FLOAT_EQ(u.V(1).Max, 300);
             EXPECT_EQ(u.V(1).Value, 500);
         }},
        {"kind 3 passes the run value's read-only state on", 0, 0, 11, false, -1,
         [&](TValueActions& a) { Add(a, e(1), 3)->EnDi()->Enable = 1; }, [](TFixtureUnit& u) { u.V(0).EnableState = 3; },
         [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).EnableState, 3); }},
        {"kind 16 shows the message of a matching value", 1, 0, 11, false, -1,
         [&](TValueActions& a) {
             // Kind 16 compares b's own value with the entry's, and a match puts the message into
             // Text; the -1 in Decimals goes with a value shown as text.
             auto* m = Add(a, e(1), 16);
             m->ValueMsg()->Value = -4;
             m->ValueMsg()->Msg = "open";
         },
         [](TFixtureUnit& u) { u.V(1).Value = -4; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Text, "open");
             EXPECT_EQ(u.V(1).Decimals, -1);
         }},
        {"kind 34 sets the level unless a smaller priority holds it", 0, 0, 11, false, -1,
         [&](TValueActions& a) {
             // Two entries with different fates: b is already held at priority 1 and refuses the
             // entry with priority 2, while c is not held and accepts its entry.
             auto* m = Add(a, e(1), 34);
             m->ValueMsg()->Value = 1;
             m->ValueMsg()->Priority = 2;
             m = Add(a, e(2), 34);
             m->ValueMsg()->Value = 2;
             m->ValueMsg()->Priority = 0;
         },
         [](TFixtureUnit& u) { u.V(1).RWPriority = 1; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).RWLevel, 0);
             EXPECT_EQ(u.V(1).RWPriority, 1);
             EXPECT_EQ(u.V(2).RWLevel, 2) << "a held target does not end the run";
             // The stored priority is the entry's plus one, so that 0 can mean "not held":
             // priority 0 is stored as 1.
             EXPECT_EQ(u.V(2).RWPriority, 1);
         }},
        {"kind 23 takes a signed register of the run's value", 0, 0, 11, false, -1,
         [&](TValueActions& a) { Add(a, e(1), 23)->UnitChange()->Offset = 0; },
         [](TFixtureUnit& u) { u.V(0).Value = 0xFFFE; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).Value, -2); }},
        {"kind 32 writes the value by the row's format", 1, 0, 11, false, -1,
         [&](TValueActions& a) {
             // The format in UnitIndex is applied to ReadValue, not to Value: 42 through "T%04d"
             // gives "T0042". Min1 becomes the alternative text.
             auto& r = Range(Add(a, e(1), 32));
             r.PropMode = 1;
             r.pIndex = e(1);
             r.UnitIndex = "T%04d";
             r.Decimal = 1;
             r.Min1 = "T0000";
         },
         [](TFixtureUnit& u) { u.V(1).ReadValue = 42; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Text, "T0042");
             EXPECT_EQ(u.V(1).Decimals, -1);
             EXPECT_EQ(u.V(1).AltText, "T0000");
         }},
        {"kind 32 refuses a format that reads more than one number", 1, 0, 11, false, -1,
         [&](TValueActions& a) {
             // Just one number is available to format, so a format with more conversions must end
             // in an entry error, with the old text and decimals left in place.
             auto& r = Range(Add(a, e(1), 32));
             r.PropMode = 1;
             r.pIndex = e(1);
             r.UnitIndex = "%s%s%n";
         },
         [](TFixtureUnit& u) { u.V(1).ReadValue = 42; u.V(1).Text = "kept"; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Text, "kept");
             EXPECT_EQ(u.V(1).Decimals, 0);
         },
         "All Group Action Error : 0"},
        {"kind 6 with Simple 2 removes the decimal point", 0, 0, 11, false, -1,
         [&](TValueActions& a) { Add(a, e(1), 6)->DecimalChange()->Simple = 2; },
         [](TFixtureUnit& u) { u.V(1).Value = 1234; u.V(1).Decimals = 2; },
         [](TFixtureUnit& u) {
             // 1234 at two decimals stands for 12.34; dropping the point leaves 12 at zero
             // decimals.
             EXPECT_EQ(u.V(1).Value, 12);
             EXPECT_EQ(u.V(1).Decimals, 0);
         }},
    };
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        f.Reset();
        // Reset does not touch rows, and the kind 4 cases replace this one's choices, so each case
        // starts again from the two original texts and index 0.
        f.Row(3)->List() = {"x", "y"};
        f.Row(3)->ItemIndex = 0;
        TValueActions a;
        a.SetType(11);
        a.Mode = c.Mode;
        a.GroupMode = c.GroupMode;
        c.Build(a);
        if (c.Prepare)
            c.Prepare(f);
        // Takes the reader past what earlier cases traced, so the lines read below come from this
        // run.
        ASSERT_TRUE(trace.Sync());
        f.Engine().SetMultiActionRun(pa, &f.V(0), c.Kind, &a, c.OwnerGroup, c.Apply, nullptr, nullptr);
        c.Check(f);
        const std::vector<std::string> lines = trace.ModelLines();
        // A reader that saw nothing would make every "no error" check pass, so an empty trace
        // fails the test first.
        ASSERT_NE(lines.back(), "<nothing>");
        // The total is checked apart from the exact text: a case that expects an error must have
        // that one and no other.
        EXPECT_EQ(Count(lines, "Action Error"), c.Traced ? 1 : 0) << ::testing::PrintToString(lines);
        if (c.Traced) {
            EXPECT_EQ(Count(lines, c.Traced), 1) << ::testing::PrintToString(lines);
        }
    }
}

// What a run can change: every value record, every parameter's unit, list and read type, the
// unit's read objects and the engine's calls for a full re-read.
std::string StateOf(TFixtureUnit& u, int readLater)
{
    // Two of these strings that differ mean that a run had some effect, whatever it was. Rows,
    // Span and Pattern are not part of it, so a kind that changed nothing but those would look
    // idle; a new effect has to be added here to be noticed.
    std::string s;
    for (TParamValue* v : u.Unit->Values)
        s += std::to_string(v->Value) + "," + std::to_string(v->ReadValue) + "," + std::to_string(v->EnableState) +
             "," + std::to_string(v->ListSection) + "," + std::to_string(v->Visible) + "," +
             std::to_string(v->RWLevel) + "," + std::to_string(v->RWPriority) + "," + std::to_string(v->Decimals) +
             "," + std::to_string(v->Simple) + "," + std::to_string(v->Min) + "," + std::to_string(v->Max) + "," +
             std::to_string(v->RangeSet) + "," + v->Text + "," + v->AltText + "," + std::to_string(v->ActionState) +
             ";";
    for (TMBParamList* p : u.Unit->DeviceBase->Params)
        s += p->Unit + "," + std::to_string(p->Values.Count) + "," + std::to_string(p->ReadType) + ";";
    return s + std::to_string(u.Unit->ReadProps.Count) + "," + std::to_string(readLater);
}

// Every multi kind acts in the branches that its kind runs in and in no other (M: Mode 0, A:
// GroupMode 0, O: GroupMode 1), each with an entry that would change something there. Kind 46
// asks the operator in a box of its own and is left to the box's test.
TEST_P(RuleTables, KindsActOnlyInTheirBranches)
{
    // Runs each kind in each of the three branches on a fresh unit and compares the state before
    // and after. An entry must therefore be built so that it surely changes something where it
    // acts; one that sets what is already there would look the same as a kind that does nothing.
    const TLayout& e = GetParam();
    using TEntry = TValueActions::TActionMulti;
    const auto limits = [&](TEntry& m) { Limits(*m.MinMaxRange(), e, 0); };
    const auto a5 = [](TFixtureUnit& u) { u.V(0).Value = 5; };
    const struct {
        int Kind;
        int Prop;  // the entry's target: b (1) unless said
        std::function<void(TEntry&)> Build;
        std::function<void(TFixtureUnit&)> Prepare;
        const char* Branches;
        // Index of the value that runs the rules, counted from the test's first parameter; kind 5
        // uses 3, the list parameter, and the others use a.
        int Run = 0;         // the run's value: a unless said
        bool Edited = false;  // the run's parameter is the one being edited
        bool Apply = true;
    } cases[] = {
        {0, 1, nullptr, nullptr, ""},
        {1, 1, nullptr, nullptr, ""},
        {2, 1, nullptr, nullptr, ""},
        {3, 1, [](TEntry& m) { m.EnDi()->Enable = 0; }, nullptr, "MAO"},
        {4, 1,
         [](TEntry& m) {
             // The parameter's number of choices is part of the compared state, so the two new
             // items show up there.
             m.ListChange()->Items->Add({"p", 10});
             m.ListChange()->Items->Add({"q", 20});
         },
         nullptr, "AO"},
        {5, 1, nullptr, [](TFixtureUnit& u) { u.V(3).Value = 5; }, "MAO", 3},
        {6, 1,
         [](TEntry& m) {
             m.DecimalChange()->Simple = 0;
             m.DecimalChange()->Decimal = 2;
         },
         nullptr, "MAO"},
        {7, 1, nullptr, nullptr, ""},
        {8, 1, nullptr, nullptr, ""},
        {9, 1, nullptr, nullptr, ""},
        {10, 1, nullptr, nullptr, "MAO"},
        {11, 1, [](TEntry& m) { m.IndexChange()->Index = 5; }, nullptr, "MAO"},
        {12, 1,
         [&](TEntry& m) {
             // The condition is met, as a is prepared with 1, and Enable 1 moves b from -1 to 1.
             m.ConditionEnDi()->pIndex = e(0);
             m.ConditionEnDi()->sIndex = "0/";
             m.ConditionEnDi()->Condition = "1/";
             m.ConditionEnDi()->Enable = 1;
             m.ConditionEnDi()->Group = "0";
         },
         [](TFixtureUnit& u) { u.V(0).Value = 1; }, "MAO"},
        {13, 1,
         [](TEntry& m) {
             auto& r = *m.MinMaxRange();
             r.UnitIndex = "-1";
             r.Decimal = 1;
             r.Min1 = "0";
             r.Max1 = "100";
             r.Min2 = r.Max2 = r.Min3 = r.Max3 = "0";
         },
         nullptr, "MAO"},
        {14, 1, nullptr, nullptr, "MAO", 0, true},
        {15, 1, nullptr, nullptr, ""},
        {16, 1,
         [](TEntry& m) {
             // The value 7 matches what the loop stores in b before each run; without a match no
             // message would appear.
             m.ValueMsg()->Value = 7;
             m.ValueMsg()->Msg = "seven";
         },
         nullptr, "MAO"},
        {17, 1, [](TEntry& m) { m.IndexChange()->Index = 1; }, a5, "MAO"},
        // c's own rule disables b when it runs again.
        {18, 2, nullptr, nullptr, "MAO"},
        // Selector item 1 of the rows after the general ones: g's second member.
        {19, 1,
         [](TEntry& m) {
             m.ConditionEnDi()->Condition = "-1/1,";
             m.ConditionEnDi()->Group = "0/";
             m.ConditionEnDi()->Enable = 0;
         },
         nullptr, "AO"},
        {20, 1, [](TEntry& m) { m.IndexChange()->Index = 2; }, nullptr, "MAO"},
        {21, 1, nullptr, nullptr, ""},
        {22, 1,
         [](TEntry& m) {
             m.ConditionEnDi()->Group = "-1";
             m.ConditionEnDi()->Enable = 0;
         },
         nullptr, "O"},
        {23, 1, [](TEntry& m) { m.UnitChange()->Offset = 0; }, [](TFixtureUnit& u) { u.V(0).Value = 0xFFFE; }, "M"},
        // The description's form: Condition's first value, Group the text that replaces it.
        {24, 1,
         [](TEntry& m) {
             m.ConditionEnDi()->Condition = "1/";
             m.ConditionEnDi()->Group = "ON";
         },
         [](TFixtureUnit& u) { u.V(0).Text = "1"; }, "O"},
        {25, 1,
         [](TEntry& m) {
             m.MinMaxRange()->PropMode = 1;
             m.MinMaxRange()->sIndex = "0/";
         },
         nullptr, "MAO"},
        {26, 1,
         [&](TEntry& m) {
             // The condition fails on purpose: a is 0, not 9, and a failing condition changes the
             // target's section, which the state string includes.
             m.ConditionEnDi()->sIndex = e.List({0});
             m.ConditionEnDi()->Condition = "9/";
             m.ConditionEnDi()->Group = "3/";
         },
         nullptr, "MA"},
        {27, 1, limits, a5, "O"},
        {28, 1, [&](TEntry& m) { m.MinMaxRange()->sIndex = e.List({0}); },
         [](TFixtureUnit& u) { u.V(0).Decimals = 2; }, "O"},
        // c's own rule, run again by the cascade, disables b.
        {29, 1, [&](TEntry& m) { m.MinMaxRange()->sIndex = e.List({2}); }, nullptr, "AO"},
        {30, 1, nullptr, nullptr, "O"},
        {31, 1,
         [&](TEntry& m) {
             m.MinMaxRange()->sIndex = e.List({0});
             m.MinMaxRange()->pIndex = 0;
             m.MinMaxRange()->UnitIndex = "5/";
             m.MinMaxRange()->Min1 = "10/20/";
         },
         a5, "MAO"},
        {32, 1,
         [&](TEntry& m) {
             auto& r = *m.MinMaxRange();
             r.PropMode = 1;
             r.pIndex = e(1);
             r.UnitIndex = "T%04d";
         },
         [](TFixtureUnit& u) { u.V(1).ReadValue = 42; }, "AO"},
        {33, 1, nullptr, nullptr, ""},
        {34, 1, [](TEntry& m) { m.ValueMsg()->Value = 1; }, nullptr, "MAO"},
        {35, 1, [](TEntry& m) { m.UnitChange()->Unit = "bar"; }, nullptr, "AO"},
        {36, 1, [&](TEntry& m) { m.MinMaxRange()->pIndex = e(3); }, nullptr, "O"},
        {37, 1,
         [&](TEntry& m) {
             // Decimal 5 picks the form that spans the source's range: c's limits of -3 and 7 give
             // b a new range of -10 to 10.
             m.MinMaxRange()->pIndex = e(2);
             m.MinMaxRange()->Decimal = 5;
         },
         [](TFixtureUnit& u) {
             u.V(2).Min = -3;
             u.V(2).Max = 7;
         },
         "MAO"},
        // b takes the edited a's value while c shows 0.
        {38, 1,
         [&](TEntry& m) {
             m.MinMaxRange()->PropMode = 1;
             m.MinMaxRange()->pIndex = e(2);
             m.MinMaxRange()->sIndex = "0/";
         },
         [](TFixtureUnit& u) { u.V(0).Value = 33; }, "AO", 0, true},
        {39, 1,
         [&](TEntry& m) {
             // Kind 39 compares a with the list "5/"; on a match Decimal is the level and Decimal2
             // the priority that b receives.
             m.MinMaxRange()->pIndex = e(0);
             m.MinMaxRange()->sIndex = "5/";
             m.MinMaxRange()->Decimal = 1;
             m.MinMaxRange()->Decimal2 = 1;
         },
         a5, "AO"},
        {40, 1,
         [&](TEntry& m) {
             m.MinMaxRange()->pIndex = e(0);
             m.MinMaxRange()->sIndex = "3/";
             m.MinMaxRange()->Decimal = rmRepeat;
         },
         [](TFixtureUnit& u) { u.V(0).Value = 3; }, "AO"},
        {41, 1,
         [&](TEntry& m) {
             // The pair with p -1 is skipped and c holds the 0 that the second pair asks for, so
             // the condition is met and b takes 33.
             m.MinMaxRange()->sIndex = e.Pairs({{-1, 5}, {2, 0}});
             m.MinMaxRange()->pIndex = 1;
             m.MinMaxRange()->Decimal = e(0);
             m.MinMaxRange()->Min1 = "33";
         },
         nullptr, "MAO"},
        {42, 1,
         [&](TEntry& m) {
             m.MinMaxRange()->sIndex = "";
             m.MinMaxRange()->pIndex = 1;
             m.MinMaxRange()->Decimal = e(0);
             m.MinMaxRange()->Min1 = "ABS";
         },
         [](TFixtureUnit& u) { u.V(0).Value = -12; }, "AO"},
        {43, 1,
         [&](TEntry& m) {
             // Starts from the common limits and then overwrites two fields, so the order of these
             // lines matters. In PropMode 2 sIndex is a single entry number rather than a list
             // closed by slashes.
             limits(m);
             m.MinMaxRange()->PropMode = 2;
             m.MinMaxRange()->sIndex = e.Num(0);
         },
         a5, "AO"},
        {44, 1, nullptr, nullptr, ""},
        {45, 1,
         [&](TEntry& m) {
             // The pattern is applied to ReadValue, so the 1234 prepared below turns into text in
             // b.
             m.MinMaxRange()->PropMode = 1;
             m.MinMaxRange()->pIndex = e(1);
             m.MinMaxRange()->Max1 = "00.00";
             m.MinMaxRange()->Min1 = "00.00";
         },
         [](TFixtureUnit& u) { u.V(1).ReadValue = 1234; }, "AO"},
        {47, 1, [](TEntry& m) { m.MinMaxRange()->PropMode = 1; }, nullptr, "A"},
        {48, 1, nullptr, nullptr, ""},
    };
    const struct {
        char Branch;
        int Mode, GroupMode;
    } branches[] = {{'M', 0, 0}, {'A', 1, 0}, {'O', 1, 1}};
    // Forms every pair of kind and branch; the trace scope names both, since a failure inside the
    // loop would otherwise not tell which pair it was.
    for (const auto& c : cases)
        for (const auto& b : branches) {
            SCOPED_TRACE("kind " + std::to_string(c.Kind) + " in " + b.Branch);
            // A unit of its own: what one run changes (a value list, a unit text) stays for the next.
            TFixtureUnit f(Base(e), {}, e);
            ASSERT_TRUE(f.Unit);
            f.Reset();
            for (TParamValue* v : f.Unit->Values)
                v->Active = 1;
            // A starting value other than 0 lets kinds that clear or replace the value show an
            // effect.
            f.V(1).Value = 7;
            TParamAction& engine = f.Engine();
            f.CollectReads();
            int readLater = 0;
            // Counts requests for a full re-read, which otherwise leave no mark on the unit. The
            // counter is handed over by address.
            engine.OnReadParamLater = TClosure<void(int)>([](void* p, int) { ++*static_cast<int*>(p); }, &readLater);
            if (c.Prepare)
                c.Prepare(f);
            TValueActions a;
            a.SetType(11);
            a.Mode = b.Mode;
            a.GroupMode = b.GroupMode;
            TEntry* m = Add(a, e(c.Prop), c.Kind);
            if (c.Build)
                c.Build(*m);
            TParamValue& run = f.V(c.Run);
            // Taken after Prepare and Build, so the difference measured is the work of the run
            // alone.
            const std::string before = StateOf(f, readLater);
            engine.SetMultiActionRun(run.Param, &run, 11, &a, -1, c.Apply, c.Edited ? run.Param : nullptr, nullptr);
            // The branch letter must occur in the case's string exactly when something changed; an
            // empty string demands that the kind stays idle in all three branches.
            EXPECT_EQ(StateOf(f, readLater) != before, std::strchr(c.Branches, b.Branch) != nullptr);
            // Clears the read objects that a scheduling kind may have started before the fixture
            // goes away.
            f.Unit->ResetReadProps(true);
        }
}

// Range entries and value entries handed to the range worker.
TEST_P(RuleTables, RangeAndValueTable)
{
    // Calls the range worker directly with one entry, so its arithmetic is tested without the walk
    // over a list. The source is a and the target b in each case; one unit serves the whole table
    // because Reset restores what these kinds change.
    const TLayout& e = GetParam();
    TFixtureUnit f(Base(e), {}, e);
    ASSERT_TRUE(f.Unit);
    struct TCase {
        const char* Name;
        // PropMode goes both into the record and into the call, and it also decides whether the
        // target's row is passed.
        int Kind, PropMode;
        bool Apply;
        std::function<void(TValueActions::TActionMinMaxRange&)> Build;
        std::function<void(TFixtureUnit&)> Prepare;
        std::function<void(TFixtureUnit&)> Check;
        int Target = 1;
    };
    const auto limits = [&](int simple) {
        return [=, &e](TValueActions::TActionMinMaxRange& r) { Limits(r, e, simple); };
    };
    // The code in pIndex says how a is compared with the list: 0 equal, 1 different, 2 a listed
    // number lies below it, 3 one lies above it. The first of the values is taken when the
    // comparison holds and the second when it does not; with no second value the target stays as
    // it was.
    const auto twoValues = [&](int code, const char* list, const char* values) {
        return [=, &e](TValueActions::TActionMinMaxRange& r) {
            r.sIndex = e.List({0});
            r.pIndex = code;
            r.UnitIndex = list;
            r.Min1 = values;
            r.Min2 = "";
        };
    };
    const auto a5 = [](TFixtureUnit& u) { u.V(0).Value = 5; };
    const auto a4 = [](TFixtureUnit& u) { u.V(0).Value = 4; };
    const auto a6 = [](TFixtureUnit& u) { u.V(0).Value = 6; };
    const auto valueIs = [](int64_t v) { return [=](TFixtureUnit& u) { EXPECT_EQ(u.V(1).Value, v); }; };
    const TCase cases[] = {
        {"limits 0.3 to 99.9 at one decimal", 27, 0, true, limits(0), a5,
         [](TFixtureUnit& u) {
             // The lower limit 0.3 at one decimal is held as 0.3 * 10 = 3.
             EXPECT_EQ(u.V(1).Value, 3);
             EXPECT_FLOAT_EQ(u.V(1).Min, 3.1f);
             EXPECT_FLOAT_EQ(u.V(1).Max, 999.1f);
             EXPECT_EQ(u.V(1).Decimals, 1);
             EXPECT_EQ(u.V(1).RangeSet, 1);
         }},
        {"limits 0.3 to 99.9 held unscaled", 27, 0, true, limits(1), a5,
         [](TFixtureUnit& u) {
             // Left unscaled, the limit 0.3 sets an integer value, which can hold only 0.
             EXPECT_EQ(u.V(1).Value, 0);
             EXPECT_FLOAT_EQ(u.V(1).Min, 0.3f);
             EXPECT_FLOAT_EQ(u.V(1).Max, 99.9f);
             EXPECT_EQ(u.V(1).Decimals, 1);
         }},
        {"limits without apply keep the value", 27, 0, false, limits(0),
         [](TFixtureUnit& u) { u.V(0).Value = 5; u.V(1).Value = 77; },
         [](TFixtureUnit& u) {
             // Without apply the limits move but the value stays, even where it would otherwise
             // have been set.
             EXPECT_EQ(u.V(1).Value, 77);
             EXPECT_FLOAT_EQ(u.V(1).Max, 999.1f);
         }},
        {"UnitIndex 2 holds no number: the second set", 27, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) { limits(0)(r); r.UnitIndex = "2"; },
         [](TFixtureUnit& u) { u.V(0).Value = 2; u.V(1).Value = 77; },
         [](TFixtureUnit& u) {
             // "2" lacks the closing slash and so offers no number to match, although a holds 2.
             // The second set applies, with limits up to 2 and no decimals.
             EXPECT_EQ(u.V(1).Value, 77) << "Use2 2 leaves the value";
             EXPECT_EQ(u.V(1).Decimals, 0);
             EXPECT_FLOAT_EQ(u.V(1).Max, 2);
         }},
        {"UnitIndex 2 in PropMode 2 does nothing", 27, 2, true,
         [&](TValueActions::TActionMinMaxRange& r) { limits(0)(r); r.sIndex = e.Num(0); r.UnitIndex = "2"; },
         [](TFixtureUnit& u) { u.V(0).Value = 2; }, [](TFixtureUnit& u) { EXPECT_EQ(u.V(1).RangeSet, 0); }},
        {"kind 28 keeps the value when decimals grow from 1", 28, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) { r.sIndex = e.List({0, 2}); },
         [](TFixtureUnit& u) {
             // Compare with the next case: b already has a decimal, so its 77 is kept as it grows
             // to two, while an integer 5 is scaled by a hundred to 500.
             u.V(0).Decimals = 2;
             u.V(0).Simple = 1;
             u.V(2).Decimals = 1;
             u.V(1).Decimals = 1;
             u.V(1).Value = 77;
         },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).Value, 77);
             EXPECT_EQ(u.V(1).Decimals, 2);
             EXPECT_EQ(u.V(1).Simple, 1);
         }},
        {"kind 28 scales an integer value", 28, 0, true, [&](TValueActions::TActionMinMaxRange& r) { r.sIndex = e.List({0}); },
         [](TFixtureUnit& u) { u.V(0).Decimals = 2; u.V(1).Value = 5; }, valueIs(500)},
        {"kind 31 met takes the first value", 31, 0, true, twoValues(0, "5/", "10/20/"), a5, valueIs(10)},
        {"kind 31 not met takes the second value", 31, 0, true, twoValues(0, "5/", "10/20/"), a6, valueIs(20)},
        {"kind 31 with one value and not met changes nothing", 31, 0, true, twoValues(0, "5/", "10/"), a6,
         valueIs(0)},
        {"kind 31 with one value in PropMode 1 and met", 31, 1, true, twoValues(0, "5/", "10"), a5, valueIs(10)},
        {"kind 31 without apply changes nothing", 31, 0, false, twoValues(0, "5/", "10/20/"), a5, valueIs(0)},
        {"kind 31 code 1 PropMode 1, 5 differs from 3 and 4", 31, 1, true, twoValues(1, "3/4/", "10/20/"), a5,
         valueIs(10)},
        {"kind 31 code 1 PropMode 1, 4 is listed", 31, 1, true, twoValues(1, "3/4/", "10/20/"), a4, valueIs(20)},
        {"kind 31 code 1 PropMode 0 at the first different number", 31, 0, true, twoValues(1, "4/", "10/20/"), a5,
         valueIs(10)},
        {"kind 31 code 2 PropMode 0 at a number below", 31, 0, true, twoValues(2, "3/", "10/20/"), a5, valueIs(10)},
        {"kind 31 code 2 PropMode 2 never the first", 31, 2, true, twoValues(2, "3/", "10/20/"), a5, valueIs(20)},
        {"kind 31 code 3 PropMode 0 at a number above", 31, 0, true, twoValues(3, "9/", "10/20/"), a5, valueIs(10)},
        {"kind 31 code 3 PropMode 1 never the first", 31, 1, true, twoValues(3, "9/", "10/20/"), a5, valueIs(20)},
        {"kind 31 PropMode 1 scales the numbers by the condition's decimals", 31, 1, true,
         twoValues(0, "5/", "10/20/"), [](TFixtureUnit& u) { u.V(0).Value = 50; u.V(0).Decimals = 1; }, valueIs(10)},
        {"kind 41 code 8 takes the largest enabled value's decimals", 41, 0, false,
         [&](TValueActions::TActionMinMaxRange& r) {
             r.sIndex = e.Pairs({{2, 0}});
             r.pIndex = 8;
             r.Decimal = e(0);
             r.Min1 = e.List({0, 5});
         },
         [](TFixtureUnit& u) {
             u.V(0).Value = 200;
             u.V(0).Decimals = 2;
             u.V(4).Value = 900;
             u.V(4).EnableState = 0;
             u.V(5).Value = 150;
             u.V(1).Value = 125;
             u.V(1).Decimals = 1;
         },
         [](TFixtureUnit& u) {
             // The result takes a's two decimals. b's 125 at one decimal stands for 12.5, which is
             // 1250 at two, and the limits become plus and minus a's 200.
             EXPECT_EQ(u.V(1).Value, 1250);
             EXPECT_EQ(u.V(1).Decimals, 2);
             EXPECT_FLOAT_EQ(u.V(1).Min, -200);
             EXPECT_FLOAT_EQ(u.V(1).Max, 200);
         }},
        {"kind 41 condition false leaves the target", 41, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) {
             // The pair wants c to hold 1 and it holds 0, so the condition is false and a's 5 must
             // not reach b.
             r.sIndex = e.Pairs({{2, 1}});
             r.pIndex = 0;
             r.Decimal = e(0);
         },
         a5, valueIs(0)},
        {"kind 41 without pairs is false in PropMode 0", 41, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) {
             // "5/" has no comma and so forms no pair; in PropMode 0 a condition without pairs is
             // false.
             r.sIndex = "5/";
             r.pIndex = 0;
             r.Decimal = e(0);
         },
         a5, valueIs(0)},
        {"kind 42 skips a pair with p -1", 42, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) {
             // A skipped pair neither meets nor fails the condition: the second one decides, c
             // holds its 0, and b takes the 7 of a.
             r.sIndex = e.Pairs({{-1, 5}, {2, 0}});
             r.pIndex = 0;
             r.Decimal = e(0);
             r.Min1 = "";
         },
         [](TFixtureUnit& u) { u.V(0).Value = 7; }, valueIs(7)},
        {"kind 41 skips a pair with p -1", 41, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) {
             r.sIndex = e.Pairs({{-1, 5}, {2, 0}});
             r.pIndex = 1;
             r.Decimal = e(0);
             r.Min1 = "33";
         },
         nullptr, valueIs(33)},
        {"kind 42 with ref 0 changes nothing", 42, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) {
             r.sIndex = "";
             r.pIndex = 0;
             r.Decimal = e(0);
             r.Min1 = "9";
         },
         [](TFixtureUnit& u) { u.V(1).Value = 3; }, valueIs(3)},
        {"kind 37 row 5 spans the source's range", 37, 0, false,
         [&](TValueActions::TActionMinMaxRange& r) {
             r.pIndex = e(2);
             r.Decimal = 5;
         },
         [](TFixtureUnit& u) { u.V(2).Min = -3; u.V(2).Max = 7; },
         [](TFixtureUnit& u) {
             // The span is 7 - (-3) = 10, stored on the source c, and b gets limits of minus and
             // plus that span.
             EXPECT_FLOAT_EQ(u.V(2).Span, 10);
             EXPECT_FLOAT_EQ(u.V(1).Min, -10);
             EXPECT_FLOAT_EQ(u.V(1).Max, 10);
         }},
        {"kind 39 sets the level of an unheld target", 39, 0, false,
         [&](TValueActions::TActionMinMaxRange& r) {
             r.pIndex = e(0);
             r.sIndex = "5/";
             r.Decimal = 1;
             r.Decimal2 = 1;
         },
         a5,
         [](TFixtureUnit& u) {
             // Level 1 comes from Decimal, and priority 1 is stored as 2 because 0 means that
             // nobody holds the target.
             EXPECT_EQ(u.V(1).RWLevel, 1);
             EXPECT_EQ(u.V(1).RWPriority, 2);
         }},
        {"kind 39 leaves a level held by a smaller priority", 39, 0, false,
         [&](TValueActions::TActionMinMaxRange& r) {
             // Priority 2 would be stored as 3; b is held at 2, the smaller number wins, and the
             // level stays 1.
             r.pIndex = e(0);
             r.sIndex = "5/";
             r.Decimal = 2;
             r.Decimal2 = 2;
         },
         [](TFixtureUnit& u) { u.V(0).Value = 5; u.V(1).RWPriority = 2; u.V(1).RWLevel = 1; },
         [](TFixtureUnit& u) {
             EXPECT_EQ(u.V(1).RWLevel, 1);
             EXPECT_EQ(u.V(1).RWPriority, 2);
         }},
        {"kind 45 formats by a dotted pattern", 45, 1, false,
         [&](TValueActions::TActionMinMaxRange& r) {
             r.pIndex = e(1);
             r.Max1 = "00.00";
             r.Min1 = "00.00";
         },
         [](TFixtureUnit& u) { u.V(1).ReadValue = 1234; },
         [](TFixtureUnit& u) {
             // The pattern's two places after the dot split 1234 into "12.34"; Decimals becomes -2
             // and the pattern is kept with the value.
             EXPECT_EQ(u.V(1).Text, "12.34");
             EXPECT_EQ(u.V(1).Decimals, -2);
             EXPECT_EQ(u.V(1).Pattern, "00.00");
         }},
        {"kind 42 code 1 abs", 42, 0, true,
         [&](TValueActions::TActionMinMaxRange& r) {
             r.sIndex = "";
             r.pIndex = 1;
             r.Decimal = e(0);
             r.Min1 = "ABS";
         },
         [](TFixtureUnit& u) { u.V(0).Value = -12; }, valueIs(12)},
    };
    TValueActions actions;
    actions.SetType(11);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        f.Reset();
        TValueActions::TActionMulti m;
        // The kind comes first, as the record read on the next line depends on it.
        m.SetKind(c.Kind);
        m.MinMaxRange()->PropMode = c.PropMode;
        c.Build(*m.MinMaxRange());
        if (c.Prepare)
            c.Prepare(f);
        // In PropMode 0 the worker gets no row; in the other modes it gets the row record of the
        // target's entry, looked up through the layout.
        TParamValues* row = c.PropMode == 0 ? nullptr : f.Engine().FindParamValues(e(c.Target));
        f.Engine().SetRangeActionRun(row, &f.V(c.Target), nullptr, &f.V(0), nullptr, c.Apply, -1, c.PropMode,
                                     &actions, &m);
        c.Check(f);
    }
}

// Kind 29 re-runs other parameters' rules with apply, never those of the edited parameter.
TEST_P(RuleTables, CascadeSkipsTheEditedParameter)
{
    const TLayout& e = GetParam();
    TFixtureUnit f(Base(e), {}, e);
    ASSERT_TRUE(f.Unit);
    TValueActions actions;
    actions.SetType(11);
    TValueActions::TActionMulti m;
    m.SetKind(29);
    m.MinMaxRange()->sIndex = e.List({2});
    // First c itself is the edited parameter and its rule must not run, so b stays at -1. Then a
    // is edited instead, c's rule runs and disables b.
    for (bool editedIsC : {true, false}) {
        SCOPED_TRACE(editedIsC);
        f.Reset();
        TMBParamList* edited = editedIsC ? f.V(2).Param : f.V(0).Param;
        f.Engine().SetRangeActionRun(nullptr, &f.V(0), nullptr, &f.V(0), edited, true, -1, 0, &actions, &m);
        EXPECT_EQ(f.V(1).EnableState, editedIsC ? -1 : 0);
    }
}

// Rules that re-run each other through kinds 18, 29 and 30 end at the depth bound with a trace.
TEST_P(RuleTables, CyclesEndAtTheDepthBound)
{
    // Each description contains rules that lead back to themselves, so a pass ends only because
    // the engine limits the depth. What counts is that the limit is traced, that the pass still
    // reports its end, and that the following pass is not cut short.
    const TLayout& e = GetParam();
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    // z stands outside the cycles and disables x. That is the mark by which the last check sees
    // that a later pass reached the end of the unit.
    const std::string tail =
        Reg("z", 9, "<ValueAct>3</ValueAct><Action><E Prop=\"" + e.Num(0) + "\" Enable=\"0\"/></Action>");
    const auto multi = [](const std::string& name, int address, const std::string& entry) {
        return Reg(name, address, "<ValueAct>11</ValueAct><Action Mode=\"1\">" + entry + "</Action>");
    };
    // Entry and sIndex name the same parameter, so the rule of one parameter starts the rules of
    // the next; x to y to w and back to y is the cycle in the first case.
    const auto k29 = [&](int to) {
        return "<E Prop=\"" + e.Num(to) + "\" Mode=\"29\" PropMode=\"1\" sIndex=\"" + e.List({to}) +
               "\" UnitIndex=\"0\" Decimal=\"0\" Min1=\"0\" Max1=\"0\" Use1=\"0\" Min2=\"0\" Max2=\"0\" Use2=\"1\"/>";
    };
    const auto k18 = [&](int to) { return "<E Prop=\"" + e.Num(to) + "\" Mode=\"18\"/>"; };
    const auto k30 = [&](int to) { return "<E Prop=\"" + e.Num(to) + "\" Mode=\"30\"/>"; };
    struct TCase {
        const char* Name;
        std::string Params;
    } cases[] = {
        {"kind 29 pair behind the edited parameter", multi("x", 1, k29(1)) + multi("y", 2, k29(2)) +
                                                         multi("w", 3, k29(1)) + tail},
        {"kind 18 three-cycle", multi("x", 1, k18(1)) + multi("y", 2, k18(2)) + multi("w", 3, k18(0)) + tail},
        {"kind 30 pass inside a kind 29 cycle", multi("x", 1, k30(1) + k29(1)) + multi("y", 2, k29(2)) +
                                                    multi("w", 3, k29(1)) + tail},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFixtureUnit f(c.Params, {}, e);
        ASSERT_TRUE(f.Unit);
        TValueActions* xa = f.V(0).Param->Actions;
        ASSERT_TRUE(xa && xa->MultiList && xa->MultiList->Count >= 1);
        // Kind 30 acts under GroupMode 1 and not under GroupMode 0, so its case needs the other
        // mode. The case is recognised by "30" in its name, so renaming a case can change which
        // mode it runs in.
        xa->GroupMode = std::string(c.Name).find("30") != std::string::npos ? 1 : 0;
        ASSERT_TRUE(trace.Sync());
        // Put back to -1 so that the 0 checked at the end has to come from z's rule.
        f.V(0).EnableState = -1;
        // A pass for x: its entry, which the pass traces.
        f.Unit->SetActionsPropAll(e(0));
        // The space at the end belongs to the pattern: without it entry 1 would also match an
        // entry such as 10.
        const std::string end = "Action Prop All End : " + e.Num(0) + " ";
        const std::vector<std::string> lines = trace.Until(end);
        // At least one line and not exactly one, as several branches of the same cycle can each
        // reach the limit.
        EXPECT_GE(Count(lines, "Action Error : depth 32, "), 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(Count(lines, end), 1);
        // The next pass runs in full: z's rule disables x.
        f.Unit->SetActionsPropAll(-2);
        // A depth count left over from the aborted cycle would stop this pass early and leave x at
        // -1.
        EXPECT_EQ(f.V(0).EnableState, 0);
    }
}

// List changes on the list road: unchanged rows, sections beyond the last, scaled item values.
TEST_P(RuleTables, ListChanges)
{
    const TLayout& e = GetParam();
    const std::string lstEntry = e.Num(3);
    // Two changes in one action: the first gives lst the texts p and q, the second has Prop -1 and
    // so names no parameter.
    const std::string listChange =
        "<Action Mode=\"1\"><E Prop=\"" + lstEntry + "\"><List><I name=\"p\" value=\"1\"/><I name=\"q\" value=\"2\"/>"
        "</List></E><E Prop=\"-1\"><List><I name=\"r\" value=\"1\"/></List></E></Action>";
    // The condition holds while a is 0 and selects section 5, which lies beyond the sections that
    // lst has.
    const std::string section = "<Action><E Prop=\"" + lstEntry + "\" Mode=\"26\" pIndex=\"0\" sIndex=\"" + e.List({0}) +
                                "\" Enable=\"1\" Condition=\"0/\" Group=\"5/\"/></Action>";
    const std::string newList = "<Action><E Prop=\"" + lstEntry + "\" Mode=\"4\" ListType=\"0\"><I name=\"five\" "
                                "value=\"5\"/><I name=\"six\" value=\"6\"/></E></Action>";
    // The value of sec chooses the rule: 0 runs the section change, 1 the new list. src has one
    // item, whose list change runs for value 0.
    TFixtureUnit f(Reg("a", 1) + Reg("b", 2) + Reg("c", 3) + ListParam("lst", 4, 0, {{"x", 5, ""}, {"y", 6, ""}}) +
                       ListParam("src", 6, 4, {{"x", 0, listChange}}) +
                       ListParam("sec", 7, 11, {{"x", 0, section}, {"y", 1, newList}}),
                   {}, e);
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 6 + e.Shift);
    TParamValue& src = f.V(4);
    TParamValue& sec = f.V(5);
    TPropValue* lst = f.Row(3);

    // A row that already offers the texts keeps its choice.
    lst->List() = {"p", "q"};
    // The second choice, q, is selected before the run; refilling a row that already has these
    // texts would risk losing it.
    lst->ItemIndex = 1;
    f.Engine().SetListActionRun(src.Param, &src);
    EXPECT_EQ(lst->ItemIndex, 1);
    // Now the row's texts differ from the rule's, so it is filled again with both and q is the
    // selected text.
    lst->List() = {"p"};
    f.Engine().SetListActionRun(src.Param, &src);
    EXPECT_EQ(lst->ItemCount(), 2);
    EXPECT_EQ(lst->SelectedItem(), "q");

    // A section beyond the last leaves no choices, index 0 and value 0.
    f.V(3).Value = 6;
    lst->ItemIndex = 1;
    sec.Value = 0;
    f.Engine().SetListActionRun(sec.Param, &sec);
    EXPECT_EQ(f.V(3).ListSection, 5);
    EXPECT_EQ(lst->ItemCount(), 0);
    EXPECT_EQ(lst->ItemIndex, 0);
    EXPECT_EQ(f.V(3).Value, 0);

    // A new list of a value with one decimal holds the item values scaled.
    f.V(3).Decimals = 1;
    f.V(3).ActionState = 3;
    sec.Value = 1;
    f.Engine().SetListActionRun(sec.Param, &sec);
    TMBParamList* lp = f.V(3).Param;
    ASSERT_EQ(lp->Values.Count, 2);
    // The item values 5 and 6 are held at the one decimal of lst's value, as 50 and 60, so they
    // compare directly with the stored value.
    EXPECT_EQ(lp->Values[0].Value, 50);
    EXPECT_EQ(lp->Values[1].Value, 60);
    EXPECT_EQ(lp->ReadType, 0);
    EXPECT_EQ(lst->Kind, pkList);
    EXPECT_EQ(lst->ItemCount(), 2);
    EXPECT_EQ(f.V(3).ActionState, 1);
}

// A list change that rebuilds the list of the parameter whose item rule is running.
TEST(MultiRules, ListChangeOfItsOwnParameter)
{
    // The first entry replaces the very list whose item owns the running rule, and the second has
    // to run after that. This checks that the engine does not depend on the old list once it has
    // been replaced.
    const std::string own = "<Action><E Prop=\"0\" Mode=\"4\" ListType=\"0\"><I name=\"n\" value=\"1\"/></E>"
                            "<E Prop=\"0\" Mode=\"20\" Index=\"0\"/></Action>";
    TFixtureUnit f(ListParam("self", 1, 11, {{"x", 0, own}, {"y", 1, own}}));
    ASSERT_TRUE(f.Unit);
    TParamValue& v = f.V(0);
    // Points into the list that the run is about to replace, so it must not be read after the
    // call.
    TListTypeValue* option = &v.Param->Values[0];
    v.Options.Add(option);
    f.Engine().SetListActionRun(v.Param, &v);
    EXPECT_EQ(v.Param->Values.Count, 1);
    EXPECT_EQ(v.Options.Count, 0) << "no option points into the old list";
    // The new item n carries no action, so another pass finds nothing to run and the list stays at
    // one item.
    f.Unit->SetActionsPropAll(-2);
    EXPECT_EQ(v.Param->Values.Count, 1);
}

TEST_P(RuleTables, WritePermission)
{
    // Asks for write permission without writing anything. The second argument of GetWriteParam
    // says whether the unit is running. Kind 14 refuses only then, while kinds 21 and 33 refuse by
    // a's current content and do so at rest as well.
    const TLayout& e = GetParam();
    const std::string a = e.Num(0);
    const std::string k14 = "<ValueAct>11</ValueAct><Action><E Prop=\"" + a + "\" Mode=\"14\"/></Action>";
    // Refuses while a holds 3 and gives Group as the message to show; the operator must see
    // exactly one such box.
    const std::string k21 = "<ValueAct>11</ValueAct><Action Mode=\"1\"><E Prop=\"" + a + "\" Mode=\"21\" pIndex=\"0\" "
                            "Enable=\"0\" Condition=\"3/\" Group=\"locked by a\"/></Action>";
    const std::string k33 = "<ValueAct>11</ValueAct><Action Mode=\"1\"><E Prop=\"" + a + "\" Mode=\"33\" "
                            "UnitIndex=\"4/\" Decimal=\"0\" Min1=\"0\" Max1=\"0\" Use1=\"0\" Min2=\"0\" Max2=\"0\" "
                            "Use2=\"0\"/></Action>";
    // In l14 the kind 14 entry belongs to a list item rather than to the parameter, so both places
    // where such a rule can stand are covered.
    TFixtureUnit f(Reg("a", 1) + Reg("p14", 2, k14) + Reg("p21", 3, k21) + Reg("p33", 4, k33) +
                       ListParam("l14", 5, 11, {{"x", 0, "<Action><E Prop=\"" + a + "\" Mode=\"14\"/></Action>"}}),
                   {}, e);
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 5 + e.Shift);
    TParamAction& engine = f.Engine();
    // Has to exist before the first refusal, since it collects the text of the box and closes it.
    commtest::TModalCloser closer;
    EXPECT_TRUE(engine.GetWriteParam(e(0), true)) << "no multi rules: allowed while running";
    EXPECT_FALSE(engine.GetWriteParam(e(1), true));
    EXPECT_TRUE(engine.GetWriteParam(e(1), false));
    EXPECT_FALSE(engine.GetWriteParam(e(4), true)) << "a kind 14 entry of an item";
    f.V(0).Value = 3;
    EXPECT_FALSE(engine.GetWriteParam(e(2), false));
    // The refusal is told in a box that does not wait for the operator.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !closer.Texts.empty(); }));
    ASSERT_EQ(closer.Texts.size(), 1u);
    EXPECT_NE(closer.Texts[0].find("locked by a"), std::string::npos);
    // 2 is not in the list "3/", so the same parameter becomes writable again with no change to
    // its rule.
    f.V(0).Value = 2;
    EXPECT_TRUE(engine.GetWriteParam(e(2), false));
    // This rule is driven through a's property row, where the kind 21 check was driven through the
    // value record. 4 is listed and refuses, 5 is not.
    f.Row(0)->SetValue("4");
    EXPECT_FALSE(engine.GetWriteParam(e(3), false));
    f.Row(0)->SetValue("5");
    EXPECT_TRUE(engine.GetWriteParam(e(3), false));
    // Handles what is still posted, so that a box opened late would be counted by the check below.
    vqxtest::RunPosted();
    EXPECT_EQ(closer.Texts.size(), 1u) << "kind 33 refuses without a message";
}

// Kind 25 starts and stops repeat reads through the unit's read objects.
TEST_P(RuleTables, ReadScheduling)
{
    const TLayout& e = GetParam();
    TFixtureUnit f(Base(e), {}, e);
    ASSERT_TRUE(f.Unit);
    TParamAction& engine = f.Engine();
    f.CollectReads();
    TValueActions a;
    a.SetType(11);
    // A reference into the entry already in the list: changing PropMode through it turns the same
    // rule from start (1) to stop (0) and to a one-time read (2).
    auto& r = Range(Add(a, e(1), 25));
    r.PropMode = 1;
    r.sIndex = "0/1/";
    engine.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, false, nullptr, nullptr);
    // The second identical run must find the repeat read already going and not add another.
    engine.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, false, nullptr, nullptr);
    ASSERT_EQ(f.Unit->ReadProps.Count, 1);
    EXPECT_EQ(f.ReadsMade, 1);
    const TMbComm item = f.Unit->ReadProps[0]->ItemAt(0);
    EXPECT_EQ(item.ObjType, 3);
    EXPECT_EQ(item.Address, 2) << "b's register";
    // The stop values are the rule's sIndex text, handed on unchanged to the read item.
    EXPECT_EQ(item.StopValues, "0/1/");
    EXPECT_EQ(item.Index, e(1));
    EXPECT_EQ(item.Mode, rmRepeat);
    EXPECT_EQ(item.ParamValue, &f.V(1));
    r.PropMode = 0;
    engine.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, false, nullptr, nullptr);
    EXPECT_EQ(f.Unit->ReadProps.Count, 0);

    // Once-reads go to the one-time read object, made once and kept.
    r.PropMode = 2;
    engine.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, false, nullptr, nullptr);
    EXPECT_EQ(f.Unit->ReadProps.Count, 0) << "a once-read needs apply";
    engine.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, true, nullptr, nullptr);
    // Two applied runs put two items into one object; a new object for each run would raise the
    // count below.
    engine.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, true, nullptr, nullptr);
    ASSERT_EQ(f.Unit->ReadProps.Count, 1);
    ASSERT_EQ(engine.OneTimeReadProp, f.Unit->ReadProps[0]);
    EXPECT_EQ(engine.OneTimeReadProp->ItemCount(), 2);
    EXPECT_EQ(engine.OneTimeReadProp->ItemAt(1).Mode, rmOneTime);
    // A one-time read has no stop condition, so the rule's "0/1/" is not passed on.
    EXPECT_EQ(engine.OneTimeReadProp->ItemAt(1).StopValues, "");
    // Kind 40 re-reads its target through the same object when the source holds a listed value.
    TValueActions::TActionMulti reread;
    // pIndex names the source a, sIndex the values that trigger the read, and Decimal the read
    // mode of the new item.
    reread.SetKind(40);
    reread.MinMaxRange()->pIndex = e(0);
    reread.MinMaxRange()->sIndex = "3/";
    reread.MinMaxRange()->Decimal = rmRepeat;
    f.V(0).Value = 3;
    engine.SetRangeActionRun(nullptr, &f.V(2), nullptr, &f.V(0), nullptr, true, -1, 0, &a, &reread);
    EXPECT_EQ(engine.OneTimeReadProp->ItemCount(), 3);
    EXPECT_EQ(engine.OneTimeReadProp->ItemAt(2).Index, e(2));
    EXPECT_EQ(engine.OneTimeReadProp->ItemAt(2).Address, 3) << "c's register";
    EXPECT_EQ(engine.OneTimeReadProp->ItemAt(2).Mode, rmRepeat);
    EXPECT_EQ(engine.OneTimeReadProp->ItemAt(2).ParamValue, &f.V(2));
    // 4 is not in the list, so nothing is queued and the object keeps its three items.
    f.V(0).Value = 4;
    engine.SetRangeActionRun(nullptr, &f.V(2), nullptr, &f.V(0), nullptr, true, -1, 0, &a, &reread);
    EXPECT_EQ(engine.OneTimeReadProp->ItemCount(), 3);
    // One object for the repeat read and one for the one-time reads; kind 40 shared the second.
    EXPECT_EQ(f.ReadsMade, 2);
    // Stopping the unit's read objects leaves the engine no dangling once-read object.
    f.Unit->ResetReadProps(true);
    // The engine keeps its own pointer to the object, so clearing the unit's list has to reset
    // that pointer too.
    EXPECT_EQ(engine.OneTimeReadProp, nullptr);

    // The copy dialog's engine: no read list, reads queued off.
    TParamAction copy;
    // This second engine works on the same device and value records as the unit's own but has no
    // hook for making read objects. With ReadQueueOff set, none of the scheduling kinds may ask
    // for one.
    copy.Device = f.Unit->DeviceBase;
    copy.ParamValues = &f.Unit->ParamValues;
    copy.Values = &f.Unit->Values;
    copy.ReadQueueOff = 1;
    for (int mode : {1, 2}) {
        r.PropMode = mode;
        copy.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, true, nullptr, nullptr);
    }
    copy.SetRangeActionRun(nullptr, &f.V(2), nullptr, &f.V(0), nullptr, true, -1, 0, &a, &reread);
    EXPECT_EQ(f.ReadsMade, 2);
    EXPECT_EQ(copy.OneTimeReadProp, nullptr);
}

// Kind 25 reads the target's own register under both group modes, whether or not the target's
// row follows the selector, and wherever the IO parameter at register 100 sits: alone it comes
// between a and b, behind IO it comes first. The row of one value under GroupMode 1 gets owner
// group -1 from the pass; the member rows of g are at 5 + 256 and 5 + 512.
TEST_P(RuleTables, ReadSchedulingReadsTheTargetsOwnRegister)
{
    // Each layout of the parameterised suite becomes a different position of the IO parameter
    // here. The fixture itself gets the default layout, so the numbers in this test are absolute.
    const bool first = GetParam().Shift != 0;
    // Relative rows and entries: IO first: io 0, a 1, b 2, ch 3, g 4 (entries io 0, a 1, b 2, g 3 and 4);
    // IO between: a 0, io 1, b 2, ch 3, g 4 (entries a 0, io 1, b 2, g 3 and 4).
    const std::string params = first ? Reg("io", 100) + Reg("a", 1) + Reg("b", 2) + kSelector + Reg("g", 5)
                                     : Reg("a", 1) + Reg("io", 100) + Reg("b", 2) + kSelector + Reg("g", 5);
    TFixtureUnit f(params, first ? "<IOList><I>0</I></IOList>" : "<IOList><I>1</I></IOList>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 5);
    // a is the only parameter whose place differs between the two layouts; b, the selector and g
    // have the same rows and entries in both.
    const int aRow = first ? 1 : 0;
    const int aEntry = first ? 1 : 0;
    TParamAction& engine = f.Engine();
    f.CollectReads();
    // The selector shows its second item: GroupMode 0 reads that member of g.
    f.Unit->DeviceBase->PropValues[f.Unit->DeviceBase->GeneralRowCount + 3]->ItemIndex = 1;
    const struct {
        const char* Name;
        int GroupMode;
        int Row;
        // -1 where no single member is meant; 0 or 1 picks the first or second member of g.
        int OwnerGroup;
        std::vector<int> Entries;  // of the read objects made, in order (their values too)
        // For g the selected item's data is added to its register: 5 + 256 = 261 for the first and
        // 5 + 512 = 517 for the second.
        int Address;
    } cases[] = {
        {"a under GroupMode 0", 0, aRow, -1, {aEntry}, 1},
        {"b under GroupMode 0", 0, 2, -1, {2}, 2},
        {"g under GroupMode 0", 0, 4, -1, {4, 4}, 517},
        {"a under GroupMode 1", 1, aRow, -1, {aEntry}, 1},
        {"b under GroupMode 1", 1, 2, -1, {2}, 2},
        {"g's first member under GroupMode 1", 1, 4, 0, {3}, 261},
        {"g's second member under GroupMode 1", 1, 4, 1, {4}, 517},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (TParamValue* v : f.Unit->Values)
            v->Active = 1;
        TValueActions a;
        a.SetType(11);
        a.Mode = 1;
        a.GroupMode = c.GroupMode;
        auto& r = Range(Add(a, c.Row, 25));
        r.PropMode = 1;
        r.sIndex = "0/";
        // b runs the rules in every case, including those where it is also the target, so the
        // differences between cases come from the target and the group mode.
        TParamValue* run = f.Unit->Values[2];
        engine.SetMultiActionRun(run->Param, run, 11, &a, c.OwnerGroup, false, nullptr, nullptr);
        ASSERT_EQ(f.Unit->ReadProps.Count, static_cast<int>(c.Entries.size()));
        for (size_t k = 0; k < c.Entries.size(); ++k) {
            const TMbComm item = f.Unit->ReadProps[static_cast<int>(k)]->ItemAt(0);
            EXPECT_EQ(item.Address, c.Address);
            EXPECT_EQ(item.Index, c.Entries[k]);
            // Under GroupMode 0 each member of g gets its own object at the chosen member's register.
            const int value = c.Entries.size() > 1 ? 3 + static_cast<int>(k) : c.Entries[k];
            EXPECT_EQ(item.ParamValue, f.Unit->Values[value]);
        }
        r.PropMode = 0;
        engine.SetMultiActionRun(run->Param, run, 11, &a, c.OwnerGroup, false, nullptr, nullptr);
        // One stop run ends one repeat read, so g under GroupMode 0 still has one object left,
        // which the reset below removes.
        EXPECT_EQ(f.Unit->ReadProps.Count, static_cast<int>(c.Entries.size()) - 1) << "a stop removes one";
        f.Unit->ResetReadProps(true);
    }
}

// With an IO parameter first, rules that name an entry act on that entry's own register and list:
// io 100, a 1, b 2, lst 7, src 8, "IOList" {0}; group 1 is then shifted by one against the entries.
TEST(MultiRules, EntryRulesWithIOParametersFirst)
{
    // Prop 3 is lst when counted by entries. Among the parameters outside the IO list, position 3
    // is src, so a mix-up of the two counts would change the wrong list.
    const std::string change = "<Action><E Prop=\"3\"><List><I name=\"p\" value=\"1\"/>"
                               "<I name=\"q\" value=\"2\"/></List></E></Action>";
    TFixtureUnit f(Reg("io", 100) + Reg("a", 1) + Reg("b", 2) + ListParam("lst", 7, 0, {{"x", 5, ""}}) +
                       ListParam("src", 8, 4, {{"k", 0, change}}),
                   "<IOList><I>0</I></IOList>");
    ASSERT_TRUE(f.Unit);
    ASSERT_EQ(f.Unit->Values.Count, 5);
    // The four are a, b, lst and src at positions 0 to 3, each one less than its entry; the wrong
    // results ruled out below come from this gap.
    ASSERT_EQ(f.Unit->DeviceBase->ParamProps[pgNotIO].Params.Count, 4);
    TParamAction& e = f.Engine();
    f.CollectReads();

    // Kind 25, repeat reads of a (entry 1) and b (entry 2, the last of group 1's positions + 1).
    struct TCase {
        int Prop;
        int Address;
    };
    // Started and stopped for a and then b. A lookup by position instead of entry would read
    // register 2 for entry 1, which belongs to b.
    for (const TCase c : {TCase{1, 1}, TCase{2, 2}}) {
        TValueActions a;
        a.SetType(11);
        auto& r = Range(Add(a, c.Prop, 25));
        r.PropMode = 1;
        r.sIndex = "0/";
        e.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, false, nullptr, nullptr);
        ASSERT_EQ(f.Unit->ReadProps.Count, 1) << "entry " << c.Prop;
        const TMbComm item = f.Unit->ReadProps[0]->ItemAt(0);
        EXPECT_EQ(item.Address, c.Address) << "entry " << c.Prop;
        EXPECT_EQ(item.Index, c.Prop);
        EXPECT_EQ(item.ParamValue, &f.V(c.Prop));
        r.PropMode = 0;
        e.SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, false, nullptr, nullptr);
        EXPECT_EQ(f.Unit->ReadProps.Count, 0);
    }

    // Kind 40 queues its one-time read at a's own register.
    TValueActions a;
    a.SetType(11);
    TValueActions::TActionMulti reread;
    // b holds the triggering value 3 and a is the target, so the queued item must carry a's
    // register 1 and entry 1.
    reread.SetKind(40);
    reread.MinMaxRange()->pIndex = 2;
    reread.MinMaxRange()->sIndex = "3/";
    reread.MinMaxRange()->Decimal = rmOneTime;
    f.V(2).Value = 3;
    e.SetRangeActionRun(nullptr, &f.V(1), nullptr, &f.V(2), nullptr, true, -1, 0, &a, &reread);
    ASSERT_NE(e.OneTimeReadProp, nullptr);
    ASSERT_EQ(e.OneTimeReadProp->ItemCount(), 1);
    EXPECT_EQ(e.OneTimeReadProp->ItemAt(0).Address, 1);
    EXPECT_EQ(e.OneTimeReadProp->ItemAt(0).Index, 1);
    f.Unit->ResetReadProps(true);

    // A list change under Mode 0 refills lst (entry 3), not src at group 1's position 3.
    TParamValue& src = f.V(4);
    // Value 0 selects the single item k, whose action holds the list change.
    src.Value = 0;
    e.SetListActionRun(src.Param, &src);
    TMBParamList* lp = f.V(3).Param;
    ASSERT_EQ(lp->Values.Count, 2);
    EXPECT_EQ(lp->Values[0].Text, "p");
    EXPECT_EQ(lp->Values[1].Value, 2);
    EXPECT_EQ(f.Row(3)->ItemCount(), 2);
    // The source keeps its one item, which shows that the new choices went to lst alone.
    ASSERT_EQ(src.Param->Values.Count, 1);
    EXPECT_EQ(src.Param->Values[0].Text, "k");
}

// Kind 24 as a description writes it (the condition record: Condition's first value, Group the
// message), loaded and run by a pass over the unit.
TEST(MultiRules, TextReplacementFromADescription)
{
    // The same rule as in the kind table, but read from XML, so this also checks that the loader
    // puts Condition and Group into the fields that kind 24 uses.
    const std::string rule = "<ValueAct>11</ValueAct><Action Mode=\"1\" GroupMode=\"1\"><E Prop=\"0\" Mode=\"24\" "
                             "pIndex=\"0\" Enable=\"1\" Condition=\"1/\" Group=\"ON\"/></Action>";
    TFixtureUnit f(Reg("s", 1, rule) + Reg("t", 2));
    ASSERT_TRUE(f.Unit);
    TParamValue& s = f.V(0);
    ASSERT_TRUE(s.Param->Actions && s.Param->Actions->MultiList);
    ASSERT_EQ(s.Param->Actions->MultiList->Count, 1);
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    // Synced once before both passes, so the final count covers the two of them together.
    ASSERT_TRUE(trace.Sync());
    s.Text = "1/11";
    f.Unit->SetActionsPropAll(-2);
    EXPECT_EQ(s.Text, "ON/ONON");
    // Every "1" is replaced wherever it stands, so "2/12" becomes "2/ON2" and the digits around it
    // stay.
    s.Text = "2/12";
    f.Unit->SetActionsPropAll(-2);
    EXPECT_EQ(s.Text, "2/ON2");
    const std::vector<std::string> lines = trace.ModelLines();
    ASSERT_NE(lines.back(), "<nothing>");
    EXPECT_EQ(Count(lines, "Action Error"), 0) << "no pass reports an entry error";
}

// Kind 46 asks for confirmation without waiting: variant 2 waits out its delay and closes itself;
// PropMode 1 shows the box also on a refresh pass.
TEST(MultiRules, ConfirmationBox)
{
    TFixtureUnit f(Base());
    ASSERT_TRUE(f.Unit);
    TValueActions actions;
    actions.SetType(11);
    TValueActions::TActionMulti m;
    m.SetKind(46);
    m.MinMaxRange()->Min1 = "Really change?";
    // The delay in milliseconds after which the box closes itself; the elapsed time is compared
    // with the same number below.
    m.MinMaxRange()->Max1 = "300";
    m.MinMaxRange()->PropMode = 0;
    const auto openBox = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            // The model's box: its class is the model library's own copy, known by its name.
            if (w->inherits("TfrmMsg") && w->isVisible())
                return static_cast<TfrmMsg*>(w);
        return static_cast<TfrmMsg*>(nullptr);
    };
    // Taken before the run, so the measured time includes the opening of the box and cannot fall
    // short of the delay.
    const auto t0 = std::chrono::steady_clock::now();
    f.Engine().SetRangeActionRun(nullptr, &f.V(1), nullptr, &f.V(0), nullptr, true, -1, 0, &actions, &m);
    // The run came back while the box is still up: it did not wait for the box's own close.
    QPointer<TfrmMsg> box = openBox();
    ASSERT_TRUE(box) << "the run goes on while the box is open";
    EXPECT_NE(box->findChild<QLabel*>("lbMsg")->text().toStdString().find("Really change?"), std::string::npos);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !box || !box->isVisible(); })) << "variant 2 closes by itself";
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
              300);
    vqxtest::RunPosted();
    {
        // The box shown in this block has no delay of its own to end it, so the closer must be in
        // place before it opens.
        commtest::TModalCloser closer;
        // The run is a refresh, without apply, and the posted events are handled before looking,
        // so a box that opens late would be found.
        f.Engine().SetRangeActionRun(nullptr, &f.V(1), nullptr, &f.V(0), nullptr, false, -1, 0, &actions, &m);
        vqxtest::RunPosted();
        EXPECT_EQ(openBox(), nullptr) << "PropMode 0 shows only when applying";
        // The same refresh with PropMode 1 must show the box once. This call also passes the row
        // record of entry 1, as PropMode is no longer 0.
        m.MinMaxRange()->PropMode = 1;
        m.MinMaxRange()->Max1 = "0";
        f.Engine().SetRangeActionRun(f.Engine().FindParamValues(1), &f.V(1), nullptr, &f.V(0), nullptr, false, -1, 1,
                                     &actions, &m);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !closer.Texts.empty(); }));
        vqxtest::RunPosted();
        ASSERT_EQ(closer.Texts.size(), 1u);
        EXPECT_NE(closer.Texts[0].find("Really change?"), std::string::npos);
    }
}

// A range choice beyond the record's three ranges, or a negative Use, fails only its own entry.
TEST_P(RuleTables, RangeChoiceOutsideTheRecordIsAnEntryError)
{
    // Checks that a bad entry is reported once and that the entries after it still run.
    const TLayout& e = GetParam();
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    TFixtureUnit f(Base(e), {}, e);
    ASSERT_TRUE(f.Unit);
    ASSERT_TRUE(trace.Sync());
    // The first case picks a range with selector value 3, beyond the record's three; the second
    // uses a valid selector value of 1 but a negative Use.
    for (const auto& [unitIndex, use, selector] : {std::tuple{0, 0, 3}, std::tuple{0, -1, 1}}) {
        SCOPED_TRACE(selector);
        f.Reset();
        f.V(0).Value = selector;
        TValueActions a;
        a.SetType(11);
        auto& r = Range(Add(a, e(1), 13));
        r.UnitIndex = e.Num(unitIndex);
        // All three ranges are filled with valid limits, so the selector or the Use is the sole
        // reason for the failure.
        r.Min1 = r.Min2 = r.Min3 = "1";
        r.Max1 = r.Max2 = r.Max3 = "9";
        r.Use1 = r.Use2 = r.Use3 = use;
        // A second entry that clears c: its 4 turning into 0 proves that the run went on past the
        // failed one.
        Add(a, e(2), 10);
        f.V(2).Value = 4;
        f.Engine().SetMultiActionRun(f.V(0).Param, &f.V(0), 11, &a, -1, true, nullptr, nullptr);
        EXPECT_EQ(f.V(1).RangeSet, 0);
        EXPECT_EQ(f.V(2).Value, 0) << "the next entry ran";
        const std::vector<std::string> lines = trace.ModelLines();
        ASSERT_NE(lines.back(), "<nothing>");
        // The general text is counted as well as the one with entry number 0, so an extra error
        // from the second entry would be noticed.
        EXPECT_EQ(Count(lines, "Param Action Error"), 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(Count(lines, "Param Action Error : 0"), 1) << ::testing::PrintToString(lines);
    }
}

// Each RuleTables test runs once per layout, with the layout's name as suffix. GoogleTest requires
// these names to be unique and made of letters, digits or underscores, which applies to any layout
// added here.
INSTANTIATE_TEST_SUITE_P(Layouts, RuleTables, ::testing::Values(kAlone, kBehindIO),
                         [](const ::testing::TestParamInfo<TLayout>& i) { return std::string(i.param.Name); });
