// More of what every runtime screen must do alike: rows moved up and down, tags deleted while
// the screen runs, the question for a tag that is already shown, and every saved setting back
// after save and reopen.
#include "Formmsg.h"
#include "ScreenSuiteTraits.h"
#include "WaitFor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace screentest;

namespace {

using screentest::ScreenSuite;
using screentest::Screens;
TYPED_TEST_SUITE(ScreenSuite, Screens);

using TTags = std::vector<const TIONodeData*>;

// The screen's tags as rows, made the way the screen takes several: dropped on a list, or read
// from a project element by the gauge, whose drop keeps one tag.
template <typename S>
void AddRows(typename S::View& v, Fixture& f, const std::vector<TIONodeData*>& tags)
{
    if constexpr (S::kOneTag) {
        // A whole element as the screen saves it, with the tags in its list.
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("UI");
        S::Make(f)->WriteConfig(node);
        node.remove_child("DAQList");
        TXmlNode list = node.append_child("DAQList");
        for (TIONodeData* t : tags) {
            TXmlNode daq = list.append_child("DAQ");
            daq.append_child("Vendor").text() = "Acme";
            daq.append_child("Name").text() = "PM100";
            daq.append_child("Address").text() = "1";
            daq.append_child("IO").text() = t->IOPoint->ParamIndex;
        }
        v.ReadConfig(node);
    } else {
        S::Add(v, f, tags);
    }
}

// Selects one row and focuses it; -1 leaves no row selected or focused.
template <typename V>
void SelectRow(V& v, int row)
{
    v.vst->clearSelection();
    v.vst->setCurrentItem(nullptr);
    if (row >= 0) {
        v.vst->setCurrentItem(v.Row(row)->Node);
        v.Row(row)->Node->setSelected(true);
    }
}

void Press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &up);
}

// The saved tags' IO numbers, in the element's order.
std::vector<std::string> SavedIOs(TXmlNode node)
{
    std::vector<std::string> out;
    for (TXmlNode daq : node.child("DAQList").children())
        out.push_back(daq.child("IO").text().get());
    return out;
}

// Ctrl+Up and Ctrl+Down move the first selected row by one; the row stays selected. A notice
// follows whenever a row is selected, moved or not (not on the gauge); the order is the one saved.
TYPED_TEST(ScreenSuite, RowsMoveUpAndDownAndAreSavedInTheirNewOrder)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, Panel>) {
        GTEST_SKIP() << "the panel shows one tag";
    } else {
        Fixture& f = this->F;
        auto v = S::Make(f);
        AddRows<S>(*v, f, {f.Temp, f.Flow, f.Level});
        ASSERT_EQ(S::Tags(*v), (TTags{f.Temp, f.Flow, f.Level}));
        int notices = 0;
        CountNotices(*v, notices);
        // The gauge's move items do not tell the host.
        const bool noticeOnMove = !std::is_same_v<S, Gauge>;
        SelectRow(*v, 2);
        struct Step {
            Qt::Key key;
            TTags rows;
            std::vector<std::string> saved;
        };
        const Step steps[] = {
            {Qt::Key_Up, {f.Temp, f.Level, f.Flow}, {"0", "2", "1"}},
            {Qt::Key_Up, {f.Level, f.Temp, f.Flow}, {"2", "0", "1"}},
            {Qt::Key_Up, {f.Level, f.Temp, f.Flow}, {"2", "0", "1"}},  // first already
            {Qt::Key_Down, {f.Temp, f.Level, f.Flow}, {"0", "2", "1"}},
            {Qt::Key_Down, {f.Temp, f.Flow, f.Level}, {"0", "1", "2"}},
            {Qt::Key_Down, {f.Temp, f.Flow, f.Level}, {"0", "1", "2"}},  // last already
        };
        int step = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE("step " + std::to_string(++step));
            Press(v.get(), s.key, Qt::ControlModifier);
            EXPECT_EQ(S::Tags(*v), s.rows);
            EXPECT_EQ(notices, noticeOnMove ? step : 0);
            pugi::xml_document doc;
            TXmlNode node = doc.append_child("UI");
            v->WriteConfig(node);
            EXPECT_EQ(SavedIOs(node), s.saved);
        }
        // The moved row is still the selected one: Level, last again.
        EXPECT_TRUE(v->Row(2)->Node->isSelected());
        // Nothing selected: nothing moves. The bar graph's and the colour map's move items tell
        // the host all the same; the others only when a row is selected.
        SelectRow(*v, -1);
        Press(v.get(), Qt::Key_Up, Qt::ControlModifier);
        EXPECT_EQ(S::Tags(*v), (TTags{f.Temp, f.Flow, f.Level}));
        const bool noticeAlways = std::is_same_v<S, BarGraph> || std::is_same_v<S, ColorMap>;
        EXPECT_EQ(notices, noticeAlways ? 7 : noticeOnMove ? 6 : 0);
        // Reopened, the rows come in the saved order.
        SelectRow(*v, 0);
        Press(v.get(), Qt::Key_Down, Qt::ControlModifier);
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("UI");
        v->WriteConfig(node);
        auto w = S::Make(f);
        w->ReadConfig(node);
        EXPECT_EQ(S::Tags(*w), (TTags{f.Flow, f.Temp, f.Level}));
    }
}

// The row that moves is the first selected one in list order: not the focused row when none is
// selected, and not the row selected first.
TYPED_TEST(ScreenSuite, OnlyTheFirstSelectedRowInListOrderMoves)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, Panel>) {
        GTEST_SKIP() << "the panel shows one tag";
    } else {
        Fixture& f = this->F;
        struct Case {
            const char* name;
            int focused;              // the current row, not selected
            std::vector<int> select;  // selected in this order
            Qt::Key key;
            TTags rows;
        };
        const Case cases[] = {
            {"focused only, up", 1, {}, Qt::Key_Up, {f.Temp, f.Flow, f.Level}},
            {"focused only, down", 1, {}, Qt::Key_Down, {f.Temp, f.Flow, f.Level}},
            {"last selected before first, down", -1, {2, 0}, Qt::Key_Down, {f.Flow, f.Temp, f.Level}},
            {"last selected before middle, up", -1, {2, 1}, Qt::Key_Up, {f.Flow, f.Temp, f.Level}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Every case starts from Temp, Flow, Level.
            auto w = S::Make(f);
            AddRows<S>(*w, f, {f.Temp, f.Flow, f.Level});
            SelectRow(*w, -1);
            if (c.focused >= 0)
                w->vst->setCurrentItem(w->Row(c.focused)->Node, 0, QItemSelectionModel::NoUpdate);
            for (int i : c.select)
                w->Row(i)->Node->setSelected(true);
            ASSERT_EQ(int(w->vst->selectedItems().size()), int(c.select.size()));
            Press(w.get(), c.key, Qt::ControlModifier);
            EXPECT_EQ(S::Tags(*w), c.rows);
        }
    }
}

// The value each row shows, by its tag.
template <typename S>
std::map<const TIONodeData*, std::string> ShownValues(const typename S::View& v)
{
    std::map<const TIONodeData*, std::string> out;
    const TTags tags = S::Tags(v);
    for (int i = 0; i < v.RowCount(); ++i)
        out[tags[size_t(i)]] = v.CellText(v.Row(i), S::kValueColumn);
    return out;
}

// Writes one sample of each tag and waits until every row shows its own tag's value.
template <typename S>
::testing::AssertionResult RowsShowTheirOwnSamples(typename S::View& v,
                                                   std::map<const TIONodeData*, TMapWriter*>& maps,
                                                   std::map<const TIONodeData*, std::pair<double, std::string>> samples,
                                                   TDateTime t)
{
    for (auto& [tag, sample] : samples)
        maps.at(tag)->Write(t, sample.first, 2);
    std::map<const TIONodeData*, std::string> expected;
    for (const TIONodeData* tag : S::Tags(v))
        expected[tag] = samples.at(tag).second;
    if (vqxtest::WaitFor([&] { return ShownValues<S>(v) == expected; }))
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "shown:";
    for (auto& [tag, text] : ShownValues<S>(v))
        failure << " " << tag->IOPoint->TagName << "=" << text;
    return failure;
}

// A running screen whose rows were moved, then had tags deleted: the Delete key acts only on the
// grid (the graph screens refuse it while running), the DAQ list's deletion of a tag acts on
// every screen, and every row left goes on showing the samples of its own tag.
TYPED_TEST(ScreenSuite, TagsDeletedWhileRunningLeaveTheOtherRowsReadingTheirOwnTags)
{
    using S = TypeParam;
    Fixture& f = this->F;
    TIONodeData* speed = f.Tag("Speed", 3, 0, 2);
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), level(*f.Level->IOPoint), speedMap(*speed->IOPoint);
    ASSERT_TRUE(temp.Ok && flow.Ok && level.Ok && speedMap.Ok);
    std::map<const TIONodeData*, TMapWriter*> maps{{f.Temp, &temp}, {f.Flow, &flow}, {f.Level, &level}, {speed, &speedMap}};
    const TDateTime t0 = 46000.5;
    if constexpr (S::kOneTag) {
        // The one tag's value as shown.
        auto shown = [](const typename S::View& v) -> std::string {
            if constexpr (std::is_same_v<S, Panel>)
                return v.lbValue->text().toStdString();
            else
                return v.RowCount() ? v.CellText(v.Row(0), S::kValueColumn) : std::string("(no row)");
        };
        auto v = S::Make(f);
        S::Add(*v, f, {f.Temp});
        S::Fast(*v);
        ASSERT_TRUE(S::Run(*v));
        temp.Write(t0, 1.5, 2);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return shown(*v) == "1.50"; })) << shown(*v);
        v->DeleteIO(f.Flow);  // another tag: the screen keeps its own
        ASSERT_EQ(S::Tags(*v), TTags{f.Temp});
        temp.Write(t0 + kSecond, 4.5, 2);
        EXPECT_TRUE(vqxtest::WaitFor([&] { return shown(*v) == "4.50"; })) << shown(*v);
        v->DeleteIO(f.Temp);
        EXPECT_EQ(S::Tags(*v), TTags{});
        temp.Write(t0 + 2 * kSecond, 7.5, 2);
        vqxtest::RunPosted();
        if constexpr (std::is_same_v<S, Panel>) {
            EXPECT_EQ(v->lbValue->text(), "");
            EXPECT_EQ(v->lbUnit->text(), "");
        }
        S::Stop(*v);
    } else {
        auto v = S::Make(f);
        AddRows<S>(*v, f, {f.Temp, f.Flow, f.Level, speed});
        S::Fast(*v);
        ASSERT_TRUE(S::Run(*v));
        // Moved while running: the rows' places no longer follow the order they were read in.
        SelectRow(*v, 3);
        for (int i = 0; i < 3; ++i)
            Press(v.get(), Qt::Key_Up, Qt::ControlModifier);
        ASSERT_EQ(S::Tags(*v), (TTags{speed, f.Temp, f.Flow, f.Level}));
        EXPECT_TRUE(RowsShowTheirOwnSamples<S>(
            *v, maps, {{f.Temp, {1.5, "1.50"}}, {f.Flow, {2.75, "2.75"}}, {f.Level, {3.25, "3.25"}}, {speed, {-4, "-4.00"}}},
            t0));

        SelectRow(*v, 1);
        Press(v->vst, Qt::Key_Delete);
        const bool grid = std::is_same_v<S, Grid>;
        EXPECT_EQ(S::Tags(*v), (grid ? TTags{speed, f.Flow, f.Level} : TTags{speed, f.Temp, f.Flow, f.Level}));
        EXPECT_TRUE(RowsShowTheirOwnSamples<S>(
            *v, maps, {{f.Temp, {10.5, "10.50"}}, {f.Flow, {20.25, "20.25"}}, {f.Level, {30.75, "30.75"}}, {speed, {-40, "-40.00"}}},
            t0 + kSecond));

        v->DeleteIO(f.Flow);
        EXPECT_EQ(S::Tags(*v), (grid ? TTags{speed, f.Level} : TTags{speed, f.Temp, f.Level}));
        EXPECT_TRUE(RowsShowTheirOwnSamples<S>(
            *v, maps, {{f.Temp, {0.5, "0.50"}}, {f.Flow, {0.25, "0.25"}}, {f.Level, {0.75, "0.75"}}, {speed, {-0.5, "-0.50"}}},
            t0 + 2 * kSecond));
        S::Stop(*v);
        // The next run reads the rows left, each from its own tag.
        ASSERT_TRUE(S::Run(*v));
        EXPECT_TRUE(RowsShowTheirOwnSamples<S>(
            *v, maps, {{f.Temp, {5.5, "5.50"}}, {f.Flow, {6.25, "6.25"}}, {f.Level, {7.75, "7.75"}}, {speed, {-8.5, "-8.50"}}},
            t0 + 3 * kSecond));
        S::Stop(*v);
    }
}

// Answers the confirmation boxes that open, in turn, with the buttons named, noting each text.
struct TConfirmAnswerer {
    std::deque<const char*> Buttons;
    std::vector<std::string> Asked;
    QTimer Timer;
    TConfirmAnswerer()
    {
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<TfrmMsg*>(w);
                if (!box || !box->isVisible() || Buttons.empty())
                    continue;
                auto* text = box->findChild<QLabel*>("lbMsg");
                auto* button = box->findChild<QPushButton*>(Buttons.front());
                if (!text || !button)
                    continue;
                Asked.push_back(text->text().toStdString());
                Buttons.pop_front();
                button->click();
            }
        });
        Timer.start();
    }
};

// A tag dropped again on a list is asked about: Cancel skips it and the drop goes on with the next
// tag, OK adds a second row that reads the tag on its own. The gauge and the panel, which show one
// tag, replace it without asking.
TYPED_TEST(ScreenSuite, ATagDroppedAgainIsAskedForAndTheAnswerDecides)
{
    using S = TypeParam;
    Fixture& f = this->F;
    const std::string question = "<p><b><font size=\"4\">Temp</font></b></p>";
    TConfirmAnswerer answer;
    auto v = S::Make(f);
    S::Add(*v, f, {f.Temp});
    if constexpr (S::kOneTag) {
        S::Add(*v, f, {f.Temp});
        vqxtest::RunPosted();
        EXPECT_EQ(S::Tags(*v), TTags{f.Temp});
        S::Add(*v, f, {f.Flow});
        vqxtest::RunPosted();
        EXPECT_EQ(S::Tags(*v), TTags{f.Flow});
        EXPECT_TRUE(answer.Asked.empty());
    } else {
        answer.Buttons = {"btnCancel"};
        S::Add(*v, f, {f.Temp, f.Flow});
        ASSERT_TRUE(vqxtest::WaitFor([&] { return S::Tags(*v).size() == 2; }));
        EXPECT_EQ(S::Tags(*v), (TTags{f.Temp, f.Flow}));
        ASSERT_EQ(answer.Asked.size(), 1u);
        EXPECT_EQ(answer.Asked[0].rfind(question, 0), 0u) << answer.Asked[0];

        answer.Buttons = {"btnOk"};
        S::Add(*v, f, {f.Temp});
        ASSERT_TRUE(vqxtest::WaitFor([&] { return S::Tags(*v).size() == 3; }));
        EXPECT_EQ(S::Tags(*v), (TTags{f.Temp, f.Flow, f.Temp}));
        ASSERT_EQ(answer.Asked.size(), 2u);
        EXPECT_EQ(answer.Asked[1].rfind(question, 0), 0u) << answer.Asked[1];

        // Both rows of the tag show its samples.
        TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint);
        ASSERT_TRUE(temp.Ok && flow.Ok);
        S::Fast(*v);
        ASSERT_TRUE(S::Run(*v));
        temp.Write(46000.5, 2.5, 2);
        flow.Write(46000.5, 7.25, 2);
        EXPECT_TRUE(vqxtest::WaitFor([&] {
            return v->CellText(v->Row(0), S::kValueColumn) == "2.50" && v->CellText(v->Row(1), S::kValueColumn) == "7.25" &&
                   v->CellText(v->Row(2), S::kValueColumn) == "2.50";
        })) << v->CellText(v->Row(0), S::kValueColumn) << " " << v->CellText(v->Row(1), S::kValueColumn) << " "
            << v->CellText(v->Row(2), S::kValueColumn);
        S::Stop(*v);
        if constexpr (std::is_same_v<S, Grid>) {
            // An output tag already in the grid is skipped without a question.
            TIONodeData* out = f.Tag("Out", 4, 1, 2);
            S::Add(*v, f, {out});
            S::Add(*v, f, {out});
            vqxtest::RunPosted();
            EXPECT_EQ(S::Tags(*v), (TTags{f.Temp, f.Flow, f.Temp, out}));
            EXPECT_EQ(answer.Asked.size(), 2u);
        }
    }
}

using TKeys = std::vector<std::pair<const char*, const char*>>;

// Keys every screen window saves, with values other than its defaults.
TKeys WindowKeys(bool listPanel)
{
    TKeys keys = {{"Caption", "Tank 7"}, {"Align", "0"}, {"Height", "420"}, {"Width", "500"},
                  {"Left", "12"},        {"Top", "34"},   {"Tag", "7"}};
    if (listPanel)
        keys.push_back({"ListView", "1"});
    return keys;
}

TKeys ColumnKeys(std::vector<const char*> widths)
{
    static const char* const names[] = {"Column_0", "Column_1", "Column_2", "Column_3", "Column_4",
                                        "Column_5", "Column_6", "Column_7", "Column_8"};
    TKeys keys;
    for (size_t i = 0; i < widths.size(); ++i)
        keys.push_back({names[i], widths[i]});
    return keys;
}

TKeys operator+(TKeys a, const TKeys& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A screen's saved settings: the element's own keys, and the keys of a tag entry besides the four
// that find the tag. Keys written but never read are named apart.
struct TSavedKeys {
    TKeys Element;
    TKeys Entry;
    std::set<std::string> NotRead;
};

const std::pair<const char*, int> kListHeight{"ListHeight", 150};

template <typename S>
TSavedKeys SavedKeys()
{
    // Widths that hold their headings whole: a narrower column widens to its heading.
    const TKeys nineColumns = ColumnKeys({"61", "52", "73", "104", "185", "75", "66", "77", "78"});
    if constexpr (std::is_same_v<S, LineGraph>)
        return {WindowKeys(true) + TKeys{{"Hour", "2"},
                                         {"Min", "30"},
                                         {"Sec", "15"},
                                         {"Format_Idx", "4"},
                                         {"Format", "hh:nn"},
                                         {"LeftMin", "-12.50"},
                                         {"LeftMax", "87.25"},
                                         {"LineThick", "3"},
                                         {"ShowPoint", "0"},
                                         {"PointStyle", "4"},
                                         {"PointSize", "6"},
                                         {"ShowData", "1"},
                                         {"DIAxis", "45"},
                                         {"Interval", "250"},
                                         {"ShowTagName", "1"},
                                         {"ShowTagCheck", "0"},
                                         {"ShowFlowTagName", "1"},
                                         {"ShowFlowTagValue", "0"}} +
                    nineColumns,
                {{"Color", "clRed"}, {"FlowLeft", "60"}, {"Visible", "0"}},
                {}};
    else if constexpr (std::is_same_v<S, BarGraph>)
        return {WindowKeys(true) + TKeys{{"XMin", "-1.50"},
                                         {"XMax", "7.00"},
                                         {"YMin", "-10.00"},
                                         {"YMax", "250.00"},
                                         {"View3D", "0"},
                                         {"BarStyle", "0"},
                                         {"ShowData", "0"},
                                         {"ShowTagName", "0"},
                                         {"Interval", "250"}} +
                    nineColumns,
                {{"Color", "clRed"}, {"Visible", "0"}},
                {}};
    else if constexpr (std::is_same_v<S, ColorMap>)
        return {WindowKeys(true) + TKeys{{"XMin", "-5.50"},
                                         {"XMax", "360.00"},
                                         {"YMin", "1.25"},
                                         {"YMax", "12.35"},
                                         {"Size", "14"},
                                         {"Type", "1"},
                                         {"ShowData", "0"},
                                         {"ShowTagName", "0"},
                                         {"Interval", "250"},
                                         {"MapType", "4"}} +
                    nineColumns,
                {{"Visible", "0"}, {"OffsetX", "12.35"}, {"OffsetY", "-3.50"}},
                {}};
    else if constexpr (std::is_same_v<S, Gauge>)
        return {WindowKeys(true) + TKeys{{"Interval", "250"},
                                         {"GAUGETYPE", "3"},
                                         {"MINV", "-20.00"},
                                         {"MAXV", "180.00"},
                                         {"LABELV", "20.00"},
                                         {"LABELVISBLE", "0"},
                                         {"LABELCOLOR", "clRed"},
                                         {"GSTART", "5.00"},
                                         {"GEND", "60.00"},
                                         {"RSTART", "90.00"},
                                         {"REND", "170.00"},
                                         {"GREENVISIBLE", "0"},
                                         {"REDVISIBLE", "0"}} +
                    ColumnKeys({"61", "73", "104", "185", "75", "66", "77"}),
                {},
                {"ShowData", "Color", "Visible"}};
    else if constexpr (std::is_same_v<S, Grid>)
        return {WindowKeys(false) + TKeys{{"Interval", "250"}, {"ShowUpdate", "0"}} + nineColumns,
                {{"UserRowColor", "1"}, {"RowColor", "255"}},
                {}};
    else
        return {WindowKeys(false) + TKeys{{"BtmColor", "1193046"},
                                          {"AlarmColor", "255"},
                                          {"Interval", "250"},
                                          {"ViewMode", "1"},
                                          {"UnitFontName", "DejaVu Sans"},
                                          {"UnitFontSize", "20"},
                                          {"UnitFontColor", "clRed"},
                                          {"UnitFontBold", "1"},
                                          {"ValueFontName", "DejaVu Serif"},
                                          {"ValueFontSize", "36"},
                                          {"ValueFontColor", "$00336699"},
                                          {"ValueFontBold", "1"},
                                          {"Column_0", "180"},
                                          {"Column_1", "150"}},
                {{"GridView", "0"}},
                {}};
}

// Every key a screen saves, set to a value other than its default, is saved the same after the
// project is reopened; and no key is saved that this table does not know.
TYPED_TEST(ScreenSuite, EverySavedSettingComesBackAfterSaveAndReopen)
{
    using S = TypeParam;
    const TSavedKeys keys = SavedKeys<S>();
    this->F.Canvas.show();
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    {
        auto v = S::Make(this->F);
        v->show();
        S::Add(*v, this->F, {this->F.Temp});
        v->WriteConfig(node);
    }
    TXmlNode entry = node.child("DAQList").first_child();
    ASSERT_TRUE(entry);
    for (auto& [key, text] : keys.Element)
        ReplaceChild(node, key, text);
    for (auto& [key, text] : keys.Entry)
        ReplaceChild(entry, key, text);
    const bool listPanel = !node.child(kListHeight.first).empty();
    if (listPanel)
        ReplaceChild(node, kListHeight.first, std::to_string(kListHeight.second).c_str());

    auto v = S::Make(this->F);
    v->show();
    v->ReadConfig(node);
    vqxtest::RunPosted();
    ASSERT_EQ(S::Tags(*v), TTags{this->F.Temp});
    pugi::xml_document again;
    TXmlNode saved = again.append_child("UI");
    v->WriteConfig(saved);
    for (auto& [key, text] : keys.Element)
        EXPECT_EQ(Child(saved, key), text) << key;
    if (listPanel) {
        EXPECT_EQ(Child(saved, kListHeight.first), std::to_string(kListHeight.second));
    }
    TXmlNode savedEntry = saved.child("DAQList").first_child();
    for (auto& [key, text] : keys.Entry)
        EXPECT_EQ(Child(savedEntry, key), text) << key;

    auto known = [&keys, listPanel](const TKeys& table, const std::string& key) {
        if (keys.NotRead.count(key) || (listPanel && key == kListHeight.first))
            return true;
        for (auto& [k, text] : table)
            if (key == k)
                return true;
        return false;
    };
    for (TXmlNode n : saved.children()) {
        if (std::string(n.name()) != "DAQList") {
            EXPECT_TRUE(known(keys.Element, n.name())) << n.name() << " is saved but not in the table";
        }
    }
    const std::set<std::string> identity = {"Vendor", "Name", "Address", "IO"};
    for (TXmlNode n : savedEntry.children()) {
        if (!identity.count(n.name())) {
            EXPECT_TRUE(known(keys.Entry, n.name())) << n.name() << " is saved but not in the table";
        }
    }
}

// The tag list's height is saved as it was read, whether the list is shown or hidden, through
// several saves and reopens; a list shown is laid out at that height.
TYPED_TEST(ScreenSuite, TheListHeightComesBackExactlyShownOrHidden)
{
    using S = TypeParam;
    this->F.Canvas.show();
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    {
        auto v = S::Make(this->F);
        v->show();
        v->WriteConfig(node);
    }
    if (node.child(kListHeight.first).empty())
        GTEST_SKIP() << "the screen has no list under a chart";
    struct Case {
        const char* listView;
        const char* height;
    };
    const Case cases[] = {{"1", "150"}, {"1", "97"}, {"1", "233"}, {"0", "150"}, {"0", "61"}, {"0", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ListView ") + c.listView + ", ListHeight " + c.height);
        ReplaceChild(node, "Height", "420");
        ReplaceChild(node, "ListView", c.listView);
        ReplaceChild(node, kListHeight.first, c.height);
        pugi::xml_document saves[3];
        TXmlNode from = node;
        for (pugi::xml_document& save : saves) {
            auto v = S::Make(this->F);
            v->show();
            v->ReadConfig(from);
            vqxtest::RunPosted();
            if constexpr (requires { v->pnlList; }) {
                if (std::string(c.listView) == "1") {
                    EXPECT_EQ(v->pnlList->height(), std::stoi(c.height));
                }
            }
            TXmlNode saved = save.append_child("UI");
            v->WriteConfig(saved);
            EXPECT_EQ(Child(saved, kListHeight.first), c.height);
            EXPECT_EQ(Child(saved, "ListView"), c.listView);
            from = saved;
        }
    }
    // Dragged 30 pixels up by the operator, the list is saved as tall as it is then shown.
    if constexpr (requires(typename S::View& w) { w.Splitter1->handle(1); }) {
        ReplaceChild(node, "ListView", "1");
        ReplaceChild(node, kListHeight.first, "150");
        auto v = S::Make(this->F);
        v->show();
        v->ReadConfig(node);
        vqxtest::RunPosted();
        QSplitterHandle* handle = v->Splitter1->handle(1);
        const QPointF at(4, 1);
        QMouseEvent press(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        const QPointF to(4, -29);
        QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
        vqxtest::RunPosted();
        // The handle's own width may take a pixel of the drag: the saved height is the one shown.
        const int shown = v->pnlList->height();
        EXPECT_GE(shown, 179);
        EXPECT_LE(shown, 181);
        pugi::xml_document save;
        TXmlNode saved = save.append_child("UI");
        v->WriteConfig(saved);
        EXPECT_EQ(Child(saved, kListHeight.first), std::to_string(shown));
    }
    // Shown again with its button, the list takes the height kept for it, also when the window
    // was resized while it was hidden.
    if constexpr (requires(typename S::View& w) { w.btnShowList->click(); }) {
        struct Show {
            const char* listView;
            const char* height;
            int windowHeight;  // while hidden
        };
        const Show shows[] = {{"0", "150", 420}, {"0", "97", 600}, {"1", "61", 360}, {"1", "233", 520}};
        for (const Show& c : shows) {
            SCOPED_TRACE(std::string("ListView ") + c.listView + ", ListHeight " + c.height);
            ReplaceChild(node, "Height", "420");
            ReplaceChild(node, "ListView", c.listView);
            ReplaceChild(node, kListHeight.first, c.height);
            auto v = S::Make(this->F);
            v->show();
            v->ReadConfig(node);
            vqxtest::RunPosted();
            if (std::string(c.listView) == "1")
                v->btnShowList->click();  // hidden first
            ASSERT_FALSE(v->pnlList->isVisible());
            v->resize(v->width(), c.windowHeight);
            vqxtest::RunPosted();
            v->btnShowList->click();
            vqxtest::RunPosted();
            ASSERT_TRUE(v->pnlList->isVisible());
            EXPECT_EQ(v->pnlList->height(), std::stoi(c.height));
            pugi::xml_document save;
            TXmlNode saved = save.append_child("UI");
            v->WriteConfig(saved);
            EXPECT_EQ(Child(saved, kListHeight.first), c.height);
            EXPECT_EQ(Child(saved, "ListView"), "1");
        }
    }
}

}  // namespace
