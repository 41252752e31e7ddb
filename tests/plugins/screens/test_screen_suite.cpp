// What every runtime screen must do alike, one typed suite over the six screens: tags dropped
// and reopened with the project, a maximised screen saved and reopened maximised, a screen
// closed while it runs, and the value text every screen and the logs share.
#include "AddressRoom.h"
#include "FormPanelView.h"
#include "FormViewer.h"
#include "NumberText.h"
#include "ScreenCommon.h"
#include "ScreenSettings.h"
#include "ScreenSuiteTraits.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"
#include "bar/FormBarViewer.h"
#include "color/FormColorViewer.h"
#include "gauge/FormViewer.h"
#include "FormGridView.h"
#include "MapPoller.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QHeaderView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>
#include <sstream>

using namespace screentest;

namespace {

using screentest::ScreenSuite;
using screentest::Screens;
TYPED_TEST_SUITE(ScreenSuite, Screens);

TYPED_TEST(ScreenSuite, TagsComeBackWithTheProjectAsDropped)
{
    using S = TypeParam;
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    std::vector<const TIONodeData*> dropped;
    {
        auto v = S::Make(this->F);
        S::Add(*v, this->F, {this->F.Temp, this->F.Level});
        dropped = S::Tags(*v);
        ASSERT_FALSE(dropped.empty());
        v->WriteConfig(node);
    }
    auto v = S::Make(this->F);
    v->ReadConfig(node);
    EXPECT_EQ(S::Tags(*v), dropped);
    // Written again, the element is the same text.
    pugi::xml_document again;
    TXmlNode second = again.append_child("UI");
    v->WriteConfig(second);
    std::ostringstream a, b;
    node.print(a);
    second.print(b);
    EXPECT_EQ(a.str(), b.str());
}

// A group dropped on a list brings all its tags, in the tree's order; on the gauge, which shows
// one tag, its first.
TYPED_TEST(ScreenSuite, ADroppedGroupBringsItsTagsInOrder)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, Panel>) {
        GTEST_SKIP() << "the panel shows one tag";
    } else {
        auto v = S::Make(this->F);
        S::Add(*v, this->F, {&this->F.Tree.Standard, this->F.Temp});
        std::vector<const TIONodeData*> expected = {this->F.Temp, this->F.Flow, this->F.Level};
        if (S::kOneTag)
            expected = {this->F.Temp};
        EXPECT_EQ(S::Tags(*v), expected);
    }
}

// The list's reset of the extremes, while the screen runs: the next sample starts them again.
TYPED_TEST(ScreenSuite, ResetExtremesStartAgainFromTheNextSample)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, Panel>) {
        GTEST_SKIP() << "the panel shows no extremes";
    } else if constexpr (!S::kExtremes) {
        GTEST_SKIP() << "no extremes of the samples seen";
    } else {
        TMapWriter temp(*this->F.Temp->IOPoint);
        ASSERT_TRUE(temp.Ok);
        auto v = S::Make(this->F);
        S::Add(*v, this->F, {this->F.Temp});
        S::Fast(*v);
        ASSERT_TRUE(S::Run(*v));
        const TDateTime t0 = 46000.5;
        temp.Write(t0, 3.5, 2);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->MaxValue == 3.5; }));
        temp.Write(t0 + kSecond, 1.25, 2);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->MinValue == 1.25; }));
        EXPECT_EQ(v->Row(0)->MaxValue, 3.5);
        S::ResetExtremes(*v);
        temp.Write(t0 + 2 * kSecond, 2.0, 2);
        EXPECT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->MaxValue == 2.0 && v->Row(0)->MinValue == 2.0; }))
            << v->Row(0)->MaxValue << " " << v->Row(0)->MinValue;
        v->DAQStop();
    }
}

// A screen stored at 1 x 1 (an element written by hand or by an older release) opens at a size
// that still shows its caption bar and content, not as a speck.
TYPED_TEST(ScreenSuite, AScreenStoredAtOneByOneOpensAtItsLeastSize)
{
    using S = TypeParam;
    this->F.Canvas.show();
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    for (const auto& [key, value] : {std::pair{"Left", "10"}, {"Top", "20"}, {"Width", "1"}, {"Height", "1"}})
        node.append_child(key).text().set(value);
    auto v = S::Make(this->F);
    v->ReadConfig(node);
    v->show();
    EXPECT_EQ(v->pos(), QPoint(10, 20));
    // The caption bar (20) and at least two lines of content below it.
    EXPECT_GE(v->width(), 120);
    EXPECT_GE(v->height(), 80);
    EXPECT_EQ(v->size(), v->size().expandedTo(v->minimumSize()));
}

TYPED_TEST(ScreenSuite, AMaximisedScreenIsSavedAndReopenedMaximised)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, ColorMap>)
        GTEST_SKIP() << "no maximise: see AStoredAlignIsReadAsTheScreenCanShowIt";
    this->F.Canvas.show();
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    QWidget sibling(&this->F.Canvas);
    sibling.setProperty("WindowClass", TFormRUI::kWindowClass);
    sibling.setGeometry(0, 0, 500, 400);
    {
        auto v = S::Make(this->F);
        v->setGeometry(20, 30, 400, 300);
        v->show();
        sibling.raise();
        ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
        EXPECT_TRUE(v->Maximized);
        // Filling the canvas, it comes before its siblings.
        EXPECT_EQ(this->F.Canvas.children().last(), v.get());
        EXPECT_EQ(v->geometry(), QRect(0, 0, 995, 695));
        v->WriteConfig(node);
    }
    EXPECT_EQ(Child(node, "Align"), "2");
    auto v = S::Make(this->F);
    v->ReadConfig(node);
    EXPECT_TRUE(v->Maximized);
    EXPECT_EQ(v->geometry(), QRect(0, 0, 995, 695));
    // A restored screen is saved as such.
    pugi::xml_document plain;
    TXmlNode restored = plain.append_child("UI");
    v->Maximized = false;
    v->WriteConfig(restored);
    EXPECT_EQ(Child(restored, "Align"), "0");
}

TYPED_TEST(ScreenSuite, ClosingARunningScreenEndsItsReadingAndFreesTheMaps)
{
    using S = TypeParam;
    TMapWriter temp(*this->F.Temp->IOPoint);
    ASSERT_TRUE(temp.Ok);
    const TDateTime t0 = 46000.5;
    temp.Write(t0, 1.25, 2);
    {
        auto v = S::Make(this->F);
        S::Add(*v, this->F, {this->F.Temp});
        ASSERT_TRUE(S::Run(*v));
        for (int i = 1; i <= 20; ++i)
            temp.Write(t0 + i * kSecond, i, 2);
        // Closed while its worker or timer reads.
    }
    vqxtest::RunPosted();
    EXPECT_TRUE(this->F.Canvas.template findChildren<TFormRUI*>().isEmpty());
    // The map is free: a new screen reads it from the start.
    auto v = S::Make(this->F);
    S::Add(*v, this->F, {this->F.Temp});
    ASSERT_TRUE(S::Run(*v));
}

// Paint events of a widget, counted.
struct TPaintCount : QObject {
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

// The brightest red of the first row's tag name as the list shows it: the text colour.
template <typename V>
int TagNameBrightness(V& v, int column)
{
    const QImage img = v.vst->viewport()->grab().toImage();
    const QRect row = v.vst->visualItemRect(v.Row(0)->Node);
    const int x0 = v.vst->header()->sectionViewportPosition(column);
    int brightest = 0;
    for (int x = x0; x < x0 + v.vst->header()->sectionSize(column); ++x)
        for (int y = row.top(); y < row.bottom(); ++y)
            brightest = std::max(brightest, img.pixelColor(x, y).red());
    return brightest;
}

// A unit whose link is lost brings no samples: its rows still turn grey while the screen runs,
// and white again when it is back.
TYPED_TEST(ScreenSuite, ALostUnitsRowsTurnGreyWithoutNewSamples)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, Panel>) {
        GTEST_SKIP() << "the panel has no tag list";
    } else {
        this->F.Canvas.show();
        TMapWriter temp(*this->F.Temp->IOPoint);
        ASSERT_TRUE(temp.Ok);
        temp.Write(46000.5, 1.25, 2);
        auto v = S::Make(this->F);
        v->setGeometry(0, 0, 900, 500);
        v->show();
        S::Add(*v, this->F, {this->F.Temp});
        ASSERT_TRUE(S::Run(*v));
        // The one sample is shown first. Its row is drawn with the unit's state of that moment:
        // drawn after the link is lost, it would be grey before the unit watch's next look, which
        // then never sees the loss and has nothing to repaint when the unit is back.
        // (The grid shows only the samples that come after its start.)
        if constexpr (!std::is_same_v<S, Grid>) {
            ASSERT_TRUE(
                vqxtest::WaitFor([&] { return v->Row(0)->Node->text(S::kValueColumn).contains("1.25"); }, 60000))
                << v->Row(0)->Node->text(S::kValueColumn).toStdString();
        }
        vqxtest::RunPosted();
        const int column = S::kNameColumn;
        const int silver = 0xC0;
        // A thin glyph may cover no pixel whole (the fonts differ by locale): the grey is read
        // against the white the same glyphs give.
        const int white = TagNameBrightness(*v, column);
        EXPECT_GE(white, 0xE0);
        const auto greyed = [&] { return std::abs(TagNameBrightness(*v, column) * 255.0 / white - silver) <= 12; };
        const auto whiteAgain = [&] { return std::abs(TagNameBrightness(*v, column) - white) <= 3; };
        TPaintCount paints;
        v->vst->viewport()->installEventFilter(&paints);
        this->F.Unit.State = 0;
        // Shown on screen: the list repaints by itself, in grey once the watch has looked.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return paints.Paints > 0; }));
        ASSERT_TRUE(vqxtest::WaitFor(greyed)) << TagNameBrightness(*v, column) << " of white " << white;
        paints.Paints = 0;
        this->F.Unit.State = 1;
        ASSERT_TRUE(vqxtest::WaitFor([&] { return paints.Paints > 0; }));
        EXPECT_TRUE(vqxtest::WaitFor(whiteAgain)) << TagNameBrightness(*v, column) << " of white " << white;
        v->DAQStop();
    }
}

// The same sample reads the same on every screen and in the logs.
// The screens that read their maps on a thread of their own refuse a run whose thread cannot
// start (no exception, not running), and run once there is room again. Run by the case below in
// a process of its own whose first threads these are (no stack of an ended thread is kept for
// reuse), so every refused run comes before the first that starts.
template <typename S>
std::unique_ptr<typename S::View> Ready(Fixture& f)
{
    auto v = S::Make(f);
    S::Add(*v, f, {f.Temp});
    return v;
}

template <typename S>
void RefusedRun(std::unique_ptr<typename S::View>& v, const char* name)
{
    SCOPED_TRACE(name);
    bool ran = true;
    EXPECT_NO_THROW(ran = S::Run(*v));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(v->Running);
}

TEST(ScreenThreads, DISABLED_ARunWhoseReaderCannotStart)
{
    Fixture f;
    TMapWriter temp(*f.Temp->IOPoint);
    ASSERT_TRUE(temp.Ok);
    std::unique_ptr<LineGraph::View> line = Ready<LineGraph>(f);
    std::unique_ptr<Grid::View> grid = Ready<Grid>(f);
    std::unique_ptr<Panel::View> panel = Ready<Panel>(f);
    {
        // 4 MB more than is mapped: a run's maps fit, its thread's 8 MB stack does not.
        const vqxtest::TAddressGrowthLimit limit(4LL << 20);
        ASSERT_TRUE(limit.Set);
        RefusedRun<LineGraph>(line, "line graph");
        RefusedRun<Grid>(grid, "grid");
        RefusedRun<Panel>(panel, "panel");
    }
    EXPECT_TRUE(LineGraph::Run(*line));
    EXPECT_TRUE(line->Running);
    LineGraph::Stop(*line);
    EXPECT_TRUE(Grid::Run(*grid));
    EXPECT_TRUE(grid->Running);
    Grid::Stop(*grid);
    EXPECT_TRUE(Panel::Run(*panel));
    EXPECT_TRUE(panel->Running);
    Panel::Stop(*panel);
}

TEST(ScreenThreads, ARunWhoseReaderCannotStartIsRefused)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer cannot run under an address-space limit; the AddressSanitizer build runs this";
#endif
#endif
    VQX_EXPECT_CASE_PASSES("ScreenThreads.DISABLED_ARunWhoseReaderCannotStart", {}, 300);
}

TEST(ValueText, ScreensShareTheOneRule)
{
    EXPECT_EQ(screens::FixedText(2.675, 2), NumberText(2.675, 2));
    EXPECT_EQ(screens::FixedText(2.675, 2), "2.68");
    EXPECT_EQ(gridpanel::FixedText(2.675, 2), "2.68");
    EXPECT_EQ(gridpanel::FixedText(1.005, 2), "1.01");
    EXPECT_EQ(gridpanel::FixedText(0.125, 2), "0.13");

    // A running grid shows a sample of 2.675 with 2 decimals as 2.68 in its value cell and in the
    // rows it copies.
    Fixture f;
    TMapWriter temp(*f.Temp->IOPoint);
    ASSERT_TRUE(temp.Ok);
    auto v = Grid::Make(f);
    Grid::Add(*v, f, {f.Temp});
    Grid::Fast(*v);
    ASSERT_TRUE(v->DAQRun());
    temp.Write(46000.5, 2.675, 2);
    EXPECT_TRUE(vqxtest::WaitFor([&] { return v->CellText(v->Row(0), Grid::kValueColumn) == "2.68"; }))
        << v->CellText(v->Row(0), Grid::kValueColumn);
    v->vst->setFocus();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(v->vst, &copy);
    // The headings' line, then the row's.
    const QStringList lines = QApplication::clipboard()->text().split("\r\n");
    ASSERT_GE(lines.size(), 2);
    const QStringList cells = lines[1].split('\t');
    ASSERT_GT(cells.size(), Grid::kValueColumn);
    EXPECT_EQ(cells[Grid::kValueColumn], "2.68") << QApplication::clipboard()->text().toStdString();
    v->DAQStop();
}

// The fields of a trace line: text, then the channel fields, the line, the function and the
// source file.
QStringList TraceFields(const std::string& line) { return QString::fromStdString(line).split('|'); }

// Whether lines hold text traced at function in file.
bool TracedAt(const std::vector<std::string>& lines, const char* text, const char* function, const char* file)
{
    for (const std::string& line : lines) {
        const QStringList f = TraceFields(line);
        if (f.size() >= 3 && f.first() == text)
            return f[f.size() - 2] == function && f.last() == file;
    }
    return false;
}

TYPED_TEST(ScreenSuite, RunAndStopTracesNameTheScreensOwnPlaces)
{
    using S = TypeParam;
    constexpr TRunTraces t = S::kTraces;
    TTraceCollector trace;
    ASSERT_TRUE(trace.Bound());
    auto v = S::Make(this->F);
    S::Add(*v, this->F, {this->F.Temp});
    // No sample map to open yet.
    trace.Lines();
    EXPECT_FALSE(S::Run(*v));
    std::vector<std::string> lines = trace.Lines();
    EXPECT_TRUE(TracedAt(lines, t.Open, t.RunPlace, t.File));
    EXPECT_TRUE(TracedAt(lines, t.Fail, t.RunPlace, t.File));

    TMapWriter temp(*this->F.Temp->IOPoint);
    ASSERT_TRUE(temp.Ok);
    ASSERT_TRUE(S::Run(*v));
    S::Stop(*v);
    lines = trace.Lines();
    EXPECT_TRUE(TracedAt(lines, t.Open, t.RunPlace, t.File));
    if (t.Started) {
        EXPECT_TRUE(TracedAt(lines, t.Started, t.RunPlace, t.File));
    }
    if (t.Stopped) {
        EXPECT_TRUE(TracedAt(lines, t.Stopped, t.StopPlace, t.File));
    }
}

}  // namespace

namespace {

// A key read outside its range takes its default and says so; one inside is taken as it is.
TEST(ScreenSettings, KeysOutsideTheirRangeTakeTheirDefaultsWithATrace)
{
    struct Case {
        const char* key;
        const char* text;
        int expected;
        bool traced;
    };
    const Case cases[] = {
        {"MapType", "99", 2, true},   {"MapType", "-1", 2, true},  {"MapType", "4", 4, false},
        {"MapType", "x", 2, true},    {"Format_Idx", "5", 0, true}, {"Format_Idx", "4", 4, false},
        {"DIAxis", "150", 30, true},  {"DIAxis", "100", 100, false}, {"LineThick", "0", 1, true},
        {"LineThick", "5", 5, false}, {"Size", "-5000000", 10, true}, {"Size", "0", 10, true},
        {"Size", "201", 10, true},    {"Size", "1", 1, false},      {"Size", "200", 200, false},
    };
    TTraceCollector trace;
    ASSERT_TRUE(trace.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        Fixture f;
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("UI");
        int read = -1;
        trace.Lines();
        if (std::string(c.key) == "MapType" || std::string(c.key) == "Size") {
            auto v = ColorMap::Make(f);
            v->WriteConfig(node);
            ReplaceChild(node, c.key, c.text);
            auto w = ColorMap::Make(f);
            w->ReadConfig(node);
            read = c.key == std::string("MapType") ? w->MapType : w->MarkerSize;
        } else {
            auto v = LineGraph::Make(f);
            v->WriteConfig(node);
            ReplaceChild(node, c.key, c.text);
            auto w = LineGraph::Make(f);
            w->ReadConfig(node);
            read = c.key == std::string("Format_Idx") ? w->Format_Idx : c.key == std::string("DIAxis") ? w->DIAxis
                                                                                                         : w->LineThick;
        }
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(trace.Naming(std::string(c.key) + " \"" + c.text + "\" is outside"), c.traced ? 1 : 0);
    }
}

// The poller's period: a zero or negative one would spin the worker.
TEST(ScreenSettings, UpdateIntervalBelowOneMillisecondTakes1000)
{
    const std::pair<const char*, int> cases[] = {{"250", 250}, {"1", 1}, {"0", 1000}, {"-5", 1000},
                                                 {"abc", 1000}, {"", 1000}, {nullptr, 1000}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(screens::IntervalOf(text), expected) << (text ? text : "(none)");
    // As a screen reads it from its element.
    Fixture f;
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    auto v = BarGraph::Make(f);
    v->WriteConfig(node);
    ReplaceChild(node, "Interval", "0");
    auto w = BarGraph::Make(f);
    w->ReadConfig(node);
    EXPECT_EQ(w->UpdateInterval, 1000);
}

// A main thread that is busy elsewhere finds one batch waiting, not one per pass: the records
// stay in the map meanwhile, and all of them are drawn once it takes them.
TEST(LineGraphRun, TheWorkerStaysOnePassAheadOfTheView)
{
    Fixture f;
    auto v = LineGraph::Make(f);
    v->AddTagRecords({f.Temp}, &f.Tree);
    TMapWriter temp(*f.Temp->IOPoint);
    ASSERT_TRUE(temp.Ok);
    v->UpdateInterval = 1;
    const TDateTime t0 = 46000.5;
    ASSERT_TRUE(v->DAQRun());
    // No posted call runs here: the worker would post a batch every millisecond.
    int written = 0;
    // Bounded by the clock, not by a count of 1 ms sleeps that a loaded machine can outlast.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((written < 40 || !v->PassInFlight()) && std::chrono::steady_clock::now() < end) {
        temp.Write(t0 + written * kSecond, written, 2);
        ++written;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(v->PassInFlight());
    EXPECT_EQ(v->Applies, 0);
    vqxtest::RunPosted();
    // Three rounds of posted calls: at most one batch each.
    EXPECT_GE(v->Applies, 1);
    EXPECT_LE(v->Applies, 3);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->RecordsDrawn == written; }));
    EXPECT_EQ(v->Row(0)->Series->dataCount(), written);
    v->DAQStop();
}

}  // namespace

namespace {

// A main thread that takes no batch for a while: the worker goes on pulling every pass and folds
// what it pulls into the one batch it holds, so nothing pulled is lost and one batch at a time
// waits in the event queue.
TEST(PassLoop, WhatIsPulledWhileTheViewIsBusyComesInOneBatchInOrder)
{
    QObject owner;
    vqx::TEvent turn{false, false}, pause{false, false};
    screens::TPassGate gate;
    std::atomic<bool> running{true};
    std::atomic<int> interval{1}, generation{0};
    const screens::TPassLoop loop{&owner, turn, pause, gate, running, interval, generation};
    std::atomic<int> pulls{0};
    std::vector<int> applied;
    int batches = 0;
    vqx::TWorkerThread worker([&](vqx::TWorkerThread& self) {
        screens::RunPasses<std::vector<int>>(
            self, loop,
            [&](std::vector<int>& batch) {
                batch.push_back(++pulls);
                return true;
            },
            [](std::vector<int>& held, std::vector<int>& newer) { held.insert(held.end(), newer.begin(), newer.end()); },
            [&](std::vector<int>& batch) {
                ++batches;
                applied.insert(applied.end(), batch.begin(), batch.end());
            });
    });
    ASSERT_TRUE(worker.Start());
    turn.Set();
    // The main thread is busy: no posted call runs while the worker makes 30 passes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pulls < 30 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(pulls.load(), 30);
    EXPECT_FALSE(gate.Free());
    EXPECT_EQ(batches, 0);
    vqxtest::RunPosted();
    // The first batch came alone; the passes made since it was posted follow in the next one.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return batches >= 2; }));
    running = false;
    worker.Terminate();
    turn.Set();
    pause.Set();
    ASSERT_TRUE(worker.WaitFor(60000));
    vqxtest::RunPosted();
    ASSERT_FALSE(applied.empty());
    for (size_t i = 0; i < applied.size(); ++i)
        ASSERT_EQ(applied[i], int(i) + 1) << "pass " << i + 1 << " lost or out of order";
    // Far fewer batches than passes: the held batch took the passes made meanwhile.
    EXPECT_LT(batches, pulls.load());
    EXPECT_GE(int(applied.size()), 30);
}

}  // namespace
