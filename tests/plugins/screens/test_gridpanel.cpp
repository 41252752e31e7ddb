// The grid and panel screens against sample maps written as the unit plug-in writes them.
#include "FormBitData.h"
#include "FormGridView.h"
#include "FormPanelView.h"
#include "Formmsg.h"
#include "GridInterface.h"
#include "PanelInterface.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstring>
#include <thread>

using namespace screentest;

namespace {

// Sample times are in days, so this is one second; a pass that compares times sees each later
// sample as newer.
constexpr double kSecond = 1.0 / 86400.0;
const TDateTime kBase = 46000.5;  // some day at noon

void SaveShot(QWidget* w, const QString& name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

// Six tags sit on the first unit and the camera on a second one, split over the two groups of the
// fake tree. The types cover what the screens treat differently: inputs, outputs, a bit word, a
// digital tag with names, and video.
struct Fixture {
    QWidget Canvas;
    TFakeUnit Unit{"Acme", "PM100", "1"};
    TFakeUnit Other{"Acme", "PM200", "2"};
    TFakeDAQTree Tree;
    TIONodeData* Temp;
    TIONodeData* Press;
    TIONodeData* Flow;
    TIONodeData* Out;
    TIONodeData* Bits;
    TIONodeData* Pump;
    TIONodeData* Camera;

    Fixture()
    {
        Canvas.resize(1000, 700);
        Temp = Unit.AddTag("Temp", 0, 0, 1);
        Press = Unit.AddTag("Press", 1, 0, 2);
        Flow = Unit.AddTag("Flow", 2, 0, 1);
        Out = Unit.AddTag("Setpoint", 3, 1, 1);
        Bits = Unit.AddTag("Coils", 4, 1, 0);
        // This type turns the output into a word of bits: the grid draws it as lamps in a row of
        // double height instead of a number.
        Bits->IOPoint->VarType = 12;
        Pump = Unit.AddTag("Pump", 5, 2, 0, {{"OFF", 0}, {"ON", 1}});
        Camera = Other.AddTag("Camera", 0, 5, 0);
        Tree.StandardTags = {Temp, Press, Flow, Out, Bits, Pump};
        Tree.AdvancedTags = {Camera};
    }
    // The view is a child of Canvas and is also owned by the returned pointer, so it has to be
    // destroyed before the fixture; declaring it after the fixture in a test gives that order.
    std::unique_ptr<grid::TfrmGridView> Grid()
    {
        auto v = std::make_unique<grid::TfrmGridView>(&Canvas);
        v->SetIOTree(&Tree);
        v->ConnectStep();
        // 3600000 milliseconds are one hour, so the worker's pacing does not disturb a test that
        // calls ReadPass. Tests about the worker set a short interval instead.
        v->Interval = 3600000;  // the tests run the passes themselves
        return v;
    }
};

// Answers every confirmation box with Cancel and counts them.
struct TBoxAnswerer {
    // Counts the boxes answered so far; a test compares it to tell a question from a silent skip.
    int Shown = 0;
    std::string LastText;
    QTimer Timer;
    TBoxAnswerer()
    {
        // Ticks arrive just while an event loop runs, so a box opened by a test stays unanswered
        // until the test waits.
        Timer.setInterval(20);
        // The lambda captures this without a context object. That holds because the timer is a
        // member: it is destroyed with the struct, and the connection goes with it.
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<TfrmMsg*>(w); box && box->isVisible()) {
                    ++Shown;
                    // The label is found by its object name; a box without one is still cancelled,
                    // and LastText keeps its former text.
                    if (auto* l = box->findChild<QLabel*>("lbMsg"))
                        LastText = l->text().toStdString();
                    // Cancelling closes the box, so the next tick does not count it again.
                    box->btnCancelClick();
                }
        });
        Timer.start();
    }
};

// Reads one column from top to bottom, which lets a test compare the order of the rows and their
// contents in one step. Column 2 holds the tag name.
std::vector<std::string> RowTexts(const grid::TfrmGridView& v, int column)
{
    std::vector<std::string> out;
    for (int i = 0; i < v.RowCount(); ++i)
        out.push_back(v.CellText(v.Row(i), column));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- grid: live values

TEST(GridView, StatisticsAlarmAndStopOverRealMaps)
{
    Fixture f;
    auto v = f.Grid();
    v->AddTagRecords({f.Temp}, &f.Tree);
    // The map has to exist before DAQRun, which opens it.
    TMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(map.Ok);
    ASSERT_TRUE(v->DAQRun());
    grid::TLinkIOData2* r = v->Row(0);
    struct Step {
        // The samples of one step are all written before its pass, so a step with two entries
        // shows what a pass does with more than one new record.
        std::vector<std::pair<double, int>> samples;  // value, decimals
        const char* text;
        std::string value, max, min, avg;
        bool alarm;
    };
    // The average is not the mean of all samples: each pass halves the sum of the old average and
    // the new value. 10 stands alone, then (10+20)/2 = 15, (15+30)/2 = 22.5 and (22.5+25)/2 =
    // 23.75, shown as 23.8. Text samples leave the statistics alone. HHHH and LLLL raise the
    // alarm, BURN does not although its decimals are negative too, so the text decides and not the
    // decimals.
    const Step steps[] = {
        {{{10, 1}}, "", "10.0", "10.0", "10.0", "10.0", false},
        {{{20, 1}}, "", "20.0", "20.0", "10.0", "15.0", false},
        // Two samples within one pass: only the later counts.
        {{{100, 1}, {30, 1}}, "", "30.0", "30.0", "10.0", "22.5", false},
        {{{0, -1}}, "HHHH", "HHHH", "30.0", "10.0", "22.5", true},
        {{{0, -2}}, "LLLL", "LLLL", "30.0", "10.0", "22.5", true},
        {{{25, 1}}, "", "25.0", "30.0", "10.0", "23.8", false},
        {{{0, -2}}, "BURN", "BURN", "30.0", "10.0", "23.8", false},
    };
    // Runs on over all steps, so that each sample is stamped a second later than the one before.
    int n = 0;
    for (const Step& s : steps) {
        for (auto [value, decimals] : s.samples)
            map.Write(kBase + (++n) * kSecond, value, decimals, s.text);
        // Takes one pass on the test's own thread, so the cells can be read straight after it.
        v->ReadPass();
        SCOPED_TRACE(s.value);
        EXPECT_EQ(v->CellText(r, 4), s.value);
        EXPECT_EQ(v->CellText(r, 6), s.max);
        EXPECT_EQ(v->CellText(r, 7), s.min);
        EXPECT_EQ(v->CellText(r, 8), s.avg);
        EXPECT_EQ(r->Alarm, s.alarm);
    }
    // The stored average keeps its full precision; just the cell is rounded.
    EXPECT_DOUBLE_EQ(r->AvgValue, (22.5 + 25) * 0.5);
    EXPECT_FALSE(v->CellText(r, 3).empty());
    // The tag stops acquiring: Time and Value empty at the next pass.
    *f.Temp->IOPoint->EnableState = 0;
    // No new sample was written before this pass: the cleared cells come from the enable state
    // alone.
    v->ReadPass();
    EXPECT_EQ(v->CellText(r, 3), "");
    EXPECT_EQ(v->CellText(r, 4), "");
    v->DAQStop();
}

// The reader hands over bytes, not records, so a pass can end in the middle of one. The unfinished
// part has to be kept until the rest arrives; dropping it would shift the start of each record
// that follows.
TEST(GridView, PartialRecordWaitsForItsRestAndShortBlockChangesNothing)
{
    Fixture f;
    auto v = f.Grid();
    v->AddTagRecords({f.Temp}, &f.Tree);
    TMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(v->DAQRun());
    grid::TLinkIOData2* r = v->Row(0);
    map.Write(kBase, 5, 1);
    v->ReadPass();
    ASSERT_EQ(v->CellText(r, 4), "5.0");
    TDAQData d;
    d.Time = kBase + kSecond;
    d.Value = 7;
    d.Decimals = 1;
    d.Valid = 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&d);
    // A block shorter than a record: nothing changes.
    map.WriteRaw(bytes, 12);
    v->ReadPass();
    EXPECT_EQ(v->CellText(r, 4), "5.0");
    EXPECT_EQ(r->MaxValue, 5.0);
    // Its rest arrives with a whole record after it; the newest whole one counts.
    map.WriteRaw(bytes + 12, int(sizeof d) - 12);
    // Differs from d in the value alone, so the cell tells which of the two records was applied.
    TDAQData e = d;
    e.Value = 9;
    map.WriteRaw(&e, 20);
    // The first 7.0 record is complete now, while 20 bytes of the 9.0 record wait. The cell has to
    // show 7.0 and not a number put together from an unfinished record.
    v->ReadPass();
    EXPECT_EQ(v->CellText(r, 4), "7.0");
    map.WriteRaw(reinterpret_cast<const uint8_t*>(&e) + 20, int(sizeof e) - 20);
    v->ReadPass();
    EXPECT_EQ(v->CellText(r, 4), "9.0");
    // All three records entered the statistics once: 5, 7 and 9, with 5 still the lowest.
    EXPECT_EQ(r->MaxValue, 9.0);
    EXPECT_EQ(r->MinValue, 5.0);
    v->DAQStop();
}

// Here the worker does the passes: no ReadPass is called, so the value can reach the cell just
// through the pacing thread and the event loop that WaitFor runs.
TEST(GridView, WorkerPacesPassesWhileRunning)
{
    Fixture f;
    auto v = f.Grid();
    v->Interval = 20;
    v->AddTagRecords({f.Temp}, &f.Tree);
    TMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(v->DAQRun());
    map.Write(kBase, 42, 1);
    EXPECT_TRUE(vqxtest::WaitFor([&] { return v->CellText(v->Row(0), 4) == "42.0"; }));
    v->DAQStop();
    const int passes = v->Passes;
    // The condition is false throughout, so this runs the event loop for the full 100
    // milliseconds. A worker still alive at an interval of 20 would manage several passes in that
    // time.
    vqxtest::WaitFor([] { return false; }, 100);
    // One more pass is tolerated, because it may have been under way when the stop came.
    EXPECT_LE(v->Passes - passes, 1);
}

namespace {

// Builds one record as raw bytes, so that tests can cut it wherever they like. The length comes
// from the struct; the merge test below relies on 31 bytes.
std::vector<uint8_t> RecordBytes(double value, int decimals, TDateTime time)
{
    TDAQData d;
    d.Time = time;
    d.Value = value;
    d.Decimals = decimals;
    d.Valid = 1;
    const auto* b = reinterpret_cast<const uint8_t*>(&d);
    return {b, b + sizeof d};
}

// Writes a 7.0 record cut in two and 20 bytes of a 9.0 record after it, with pauses in which
// the worker pulls while the main thread takes no pass, so that the pulls wait and join. Answers
// the 9.0 record, whose rest the caller writes.
std::vector<uint8_t> WriteCutRecords(TMapWriter& map)
{
    const std::vector<uint8_t> r7 = RecordBytes(7, 1, kBase), r9 = RecordBytes(9, 1, kBase + kSecond);
    // The cut after 12 bytes leaves a block that is too short to be a record.
    map.WriteRaw(r7.data(), 12);
    // A plain sleep and not WaitFor: the main thread has to stay out of its event loop, so that
    // the worker's pulls pile up instead of being applied.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    map.WriteRaw(r7.data() + 12, int(r7.size()) - 12);
    // The rest of the first record and the start of the second go in one after the other, so a
    // later pull may hold the end of one record and the beginning of the next.
    map.WriteRaw(r9.data(), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return r9;
}

}  // namespace

// Checks the joining of two pulls without a thread or a map. Entries belong together by row, not
// by position: bytes of the same row are appended in the order they were read, and the newer state
// replaces the older.
TEST(GridView, PullsThatWaitForTheViewJoinWithoutLosingOrCuttingRecords)
{
    // The rows serve as identities here; they are matched by address and need no tag.
    grid::TLinkIOData2 a, b, gone;
    const std::vector<uint8_t> r7 = RecordBytes(7, 1, kBase), r9 = RecordBytes(9, 1, kBase + kSecond);
    // held: A has 12 bytes of the 7-record, B nothing, a row deleted since has a whole record.
    grid::TfrmGridView::TPull held = {{&a, 1, {r7.begin(), r7.begin() + 12}}, {&b, 1, {}}, {&gone, 1, r9}};
    // newer: the row is gone; A's rest and 20 bytes of the 9-record; B stopped acquiring.
    std::vector<uint8_t> restA(r7.begin() + 12, r7.end());
    // 19 bytes end the 7.0 record and 20 begin the 9.0 record. The order of the rows in the newer
    // pull is also reversed, so matching by position would give A's bytes to B.
    restA.insert(restA.end(), r9.begin(), r9.begin() + 20);
    grid::TfrmGridView::TPull newer = {{&b, 0, {}}, {&a, 1, restA}};
    grid::TfrmGridView::MergePull(held, newer);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].Row, &a);
    EXPECT_EQ(held[0].State, 1);
    // 12 held bytes, 19 that complete the record and 20 of the next one make 51, with no byte lost
    // or doubled where the parts meet.
    EXPECT_EQ(held[0].Bytes.size(), 31u + 20u);
    EXPECT_TRUE(std::equal(r7.begin(), r7.end(), held[0].Bytes.begin()));
    EXPECT_TRUE(std::equal(r9.begin(), r9.begin() + 20, held[0].Bytes.begin() + 31));
    EXPECT_EQ(held[1].Row, &b);
    // The newer pull says that B no longer acquires; the state held from before has to give way.
    EXPECT_EQ(held[1].State, 0);
    // The newer pull does not know this row, yet its entry stays as it was; merging does not drop
    // rows.
    EXPECT_EQ(held[2].Bytes, r9);
    // A row that only the newer pull has is taken as it is.
    grid::TLinkIOData2 c;
    grid::TfrmGridView::TPull more = {{&c, 1, r7}};
    // An unknown row goes to the end, so the entries already held keep their places.
    grid::TfrmGridView::MergePull(held, more);
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held[3].Row, &c);
    EXPECT_EQ(held[3].Bytes, r7);
}

TEST(GridView, RecordsWrittenWhileTheViewIsBusyArriveWholeAndAStopDropsTheWaitingPass)
{
    Fixture f;
    auto v = f.Grid();
    // With one millisecond between pulls, the worker reads several times during each sleep of the
    // main thread, which forces pulls to wait and join.
    v->Interval = 1;
    v->AddTagRecords({f.Temp}, &f.Tree);
    TMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(v->DAQRun());
    grid::TLinkIOData2* r = v->Row(0);
    const std::vector<uint8_t> r9 = WriteCutRecords(map);
    // Waiting lets the event loop run, so the joined pulls are applied. 7.0 appears just if the
    // two halves of its record met in the right order.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return v->CellText(r, 4) == "7.0"; }));
    map.WriteRaw(r9.data() + 20, int(r9.size()) - 20);
    // A pass of the main thread's own finds what the worker pulled before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The worker has taken the last 11 bytes out of the map already, so a pass that looked just at
    // the map would find nothing and leave 7.0 on show.
    v->ReadPass();
    EXPECT_EQ(v->CellText(r, 4), "9.0");
    EXPECT_EQ(r->MaxValue, 9.0);
    // A record put together wrongly would most likely show up here as an absurd extreme, even if a
    // later pass corrected the cell.
    EXPECT_EQ(r->MinValue, 7.0);
    // A pass pulled before the stop and not yet applied is dropped; the reader is closed under
    // no worker (ASan sees a read of a freed buffer otherwise).
    map.Write(kBase + 2 * kSecond, 11, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    v->DAQStop();
    // Read after the stop; the event loop then gets 100 milliseconds in which a pass posted
    // earlier could still run. Neither the counter nor the cell may move, so 11.0 must not appear.
    const int passes = v->Passes;
    vqxtest::WaitFor([] { return false; }, 100);
    EXPECT_EQ(v->Passes, passes);
    EXPECT_EQ(v->CellText(r, 4), "9.0");
}

// A run with no rows succeeds, while a row whose map cannot be opened makes DAQRun answer false
// and leaves Running false.
TEST(GridView, EmptyTableRunsAndRefusesNothingButMapsMissingFail)
{
    Fixture f;
    auto v = f.Grid();
    EXPECT_TRUE(v->DAQRun());
    EXPECT_TRUE(v->Running);
    v->DAQStop();
    v->AddTagRecords({f.Temp}, &f.Tree);  // no map exists
    EXPECT_FALSE(v->DAQRun());
    EXPECT_FALSE(v->Running);
    EXPECT_FALSE(v->IO1->isEnabled());
}

// Rows and reader entries are linked, so an edit during a run has to keep each pair together.
// Every tag gets its own number after the edit, and a mix-up shows as another tag's value in a
// row.
TEST(GridView, DeleteAndMoveWhileRunningKeepEveryRowOnItsOwnTag)
{
    struct Case {
        const char* name;
        std::function<void(grid::TfrmGridView&)> edit;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {"delete middle", [](grid::TfrmGridView& v) {
             v.vst->clearSelection();
             v.Row(1)->Node->setSelected(true);
             // The key goes to the tree as an event, so the test covers the way from the Delete
             // key to the removal and not just DeleteRows.
             QKeyEvent k(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
             QApplication::sendEvent(v.vst, &k);
         }, {"Temp", "Flow"}},
        {"move last up", [](grid::TfrmGridView& v) {
             v.vst->clearSelection();
             v.Row(2)->Node->setSelected(true);
             // Moves the selected row up by one place: Flow passes Press.
             v.N3Click();
         }, {"Temp", "Flow", "Press"}},
        {"delete first, then move", [](grid::TfrmGridView& v) {
             v.vst->clearSelection();
             v.Row(0)->Node->setSelected(true);
             v.DeleteRows(v.SelectedRows());
             // After the deletion the rows are Press and Flow, so index 1 is now Flow; moving it
             // up gives Flow, Press.
             v.Row(1)->Node->setSelected(true);
             v.N3Click();
         }, {"Flow", "Press"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto v = f.Grid();
        v->AddTagRecords({f.Temp, f.Press, f.Flow}, &f.Tree);
        TMapWriter a(*f.Temp->IOPoint), b(*f.Press->IOPoint), d(*f.Flow->IOPoint);
        ASSERT_TRUE(v->DAQRun());
        c.edit(*v);
        ASSERT_EQ(RowTexts(*v, 2), c.tags);
        // The writes come after the edit, so the values shown were read by the rearranged rows.
        a.Write(kBase, 1, 1);
        b.Write(kBase, 2, 1);
        d.Write(kBase, 3, 1);
        v->ReadPass();
        for (int i = 0; i < v->RowCount(); ++i) {
            const std::string tag = v->CellText(v->Row(i), 2);
            // Press shows "2.00" although its sample was written with one decimal: the number of
            // decimals comes from the tag and not from the record.
            const std::string want = tag == "Temp" ? "1.0" : tag == "Press" ? "2.00" : "3.0";
            EXPECT_EQ(v->CellText(v->Row(i), 4), want) << tag;
        }
        v->DAQStop();
    }
}

// An input that is already in the table opens a question, an output that is already there is
// passed over without one, and a video tag gives no row. Since the question is answered later,
// AddTagRecords can return before its selection has been worked through.
TEST(GridView, DuplicateInputAsksOnceOutputIsSkippedSilentlyVideoAndGroups)
{
    Fixture f;
    auto v = f.Grid();
    v->AddTagRecords({f.Press, f.Out}, &f.Tree);
    // Made after the first drop and before the one that asks; without it nobody would answer the
    // box and the walk would not go on.
    TBoxAnswerer answer;
    v->AddTagRecords({f.Temp, f.Press, f.Flow}, &f.Tree);
    // The question opens and the walk waits for its answer before it goes on with Flow.
    EXPECT_EQ(v->RowCount(), 3);
    // Cancel refuses just the second Press; the walk then continues and adds Flow as the fourth
    // row.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return answer.Shown == 1 && v->RowCount() == 4; }));
    EXPECT_NE(answer.LastText.find("Press"), std::string::npos);
    EXPECT_EQ(RowTexts(*v, 2), (std::vector<std::string>{"Press", "Setpoint", "Temp", "Flow"}));
    v->AddTagRecords({f.Out, f.Camera}, &f.Tree);
    EXPECT_EQ(answer.Shown, 1);
    EXPECT_EQ(v->RowCount(), 4);
    // A group takes its own tags and nothing else of the selection.
    auto w = f.Grid();
    // Temp comes before the group and is added. The group holds the camera alone, which gives no
    // row, and the walk ends with the group, so Flow behind it is not taken.
    w->AddTagRecords({f.Temp, &f.Tree.Advanced, f.Flow}, &f.Tree);
    EXPECT_EQ(RowTexts(*w, 2), (std::vector<std::string>{"Temp"}));
}

// Saves a table with one coloured row and loads it into a new view, then loads an older element
// that lacks the newer keys.
TEST(GridView, SettingsRoundTripWithRowColoursAndMissingTags)
{
    Fixture f;
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("RUI");
    {
        auto v = f.Grid();
        v->AddTagRecords({f.Temp, f.Press, f.Flow}, &f.Tree);
        v->Row(1)->Node->setSelected(true);
        // Stands in for the colour dialog and answers at once, so RowColorClick finishes without a
        // window.
        v->RunColorDialog = [](auto chosen) { chosen(0x123456); };
        v->RowColorClick();
        v->Interval = 250;
        v->miUpdate->setChecked(false);
        v->WriteConfig(node);
    }
    // The last row was not coloured, and the element says so explicitly with a 0; the flag and not
    // the colour decides on loading.
    EXPECT_STREQ(node.child("DAQList").last_child().child("UserRowColor").text().get(), "0");
    // A project from before row colours, and a tag the DAQ list no longer holds.
    pugi::xml_document old;
    // The first entry has a colour but no flag, so the 255 must not be taken as the user's choice.
    // The second names an IO that does not exist and has to be skipped.
    old.load_string("<RUI><DAQList><DAQ><Vendor>Acme</Vendor><Name>PM100</Name><Address>1</Address><IO>2</IO>"
                    "<RowColor>255</RowColor></DAQ><DAQ><Vendor>Acme</Vendor><Name>PM100</Name><Address>1</Address>"
                    "<IO>77</IO></DAQ></DAQList></RUI>");
    auto v = f.Grid();
    v->ReadConfig(node);
    ASSERT_EQ(RowTexts(*v, 2), (std::vector<std::string>{"Temp", "Press", "Flow"}));
    EXPECT_TRUE(v->Row(1)->UserColor);
    EXPECT_EQ(v->Row(1)->RowColor, 0x123456u);
    EXPECT_FALSE(v->Row(0)->UserColor);
    EXPECT_EQ(v->Interval, 250);
    EXPECT_FALSE(v->miUpdate->isChecked());
    auto w = f.Grid();
    w->ReadConfig(old.child("RUI"));
    ASSERT_EQ(w->RowCount(), 1);
    EXPECT_FALSE(w->Row(0)->UserColor);
    EXPECT_EQ(w->Row(0)->RowColor, 0u);
    // The view started with the fixture's hour, so the 1000 shows that ReadConfig sets the default
    // for a missing interval instead of leaving the old value.
    EXPECT_EQ(w->Interval, 1000);
    EXPECT_EQ(w->vst->columnWidth(8), 70);
}

// Just one of the two rows is selected, yet both names have to be on the clipboard: the copy does
// not follow the selection.
TEST(GridView, CtrlCCopiesEveryRow)
{
    Fixture f;
    auto v = f.Grid();
    v->AddTagRecords({f.Temp, f.Press}, &f.Tree);
    v->Row(0)->Node->setSelected(true);
    QKeyEvent k(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(v->vst, &k);
    const QString text = QApplication::clipboard()->text();
    EXPECT_TRUE(text.contains("Temp") && text.contains("Press"));
}

// ---------------------------------------------------------------- grid: bit tags

TEST(GridBits, HitTestLampsAndTexts)
{
    // (x, y) in the Value cell -> bit; e >= 64 hits no lamp.
    const std::tuple<int, int, int> cases[] = {{5, 5, 7}, {62, 5, 0}, {5, 25, 15}, {62, 25, 8}, {67, 5, -1}, {1, 5, 7}};
    // The upper line of lamps carries bits 7 to 0 from left to right and the lower line bits 15 to
    // 8, so the highest bit of each byte is on its left. A position past the last lamp gives -1.
    for (auto [x, y, bit] : cases)
        EXPECT_EQ(grid::TfrmGridView::HitBit(x, y), bit) << x << "," << y;
}

namespace {

// Takes the place of the device's write function. It keeps each word and its completion callback,
// so a test decides when a write ends and whether it succeeded: 1 for written, 0 for not.
struct TWriteRecorder {
    std::vector<uint16_t> Words;
    std::vector<TIOWriteDone> Done;
    // A static function, because the event holds a plain function pointer together with the
    // object, which comes back as self.
    static int Write(void* self, TIOList*, int slave, TIOWriteDone done, const uint8_t* data, int length, int objType,
                     int address)
    {
        auto* r = static_cast<TWriteRecorder*>(self);
        EXPECT_EQ(slave, -1);
        EXPECT_EQ(length, 2);
        EXPECT_EQ(objType, -1);
        EXPECT_EQ(address, -1);
        // The word arrives as two raw bytes; memcpy reads them without asking anything of their
        // alignment.
        uint16_t w = 0;
        std::memcpy(&w, data, 2);
        r->Words.push_back(w);
        r->Done.push_back(done);
        return 1;
    }
};

// Turns a position inside the Value cell, column 4, into one in the tree's viewport. The row's
// rectangle needs a layout, so the tests that click show the canvas first.
void Click(grid::TfrmGridView& v, int row, int x, int y)
{
    const QRect r = v.vst->visualItemRect(v.Row(row)->Node);
    const QPoint p(v.vst->header()->sectionViewportPosition(4) + x, r.top() + y);
    v.vstMouseUp(p);
}

}  // namespace

// A click on a lamp writes the last known word with that bit flipped, but the row takes the new
// word just when the completion reports success. The steps build on each other through LastValue.
TEST(GridBits, LampClicksWriteTheFlippedWordAndCompletionApplies)
{
    Fixture f;
    auto v = f.Grid();
    f.Canvas.show();
    TWriteRecorder rec;
    f.Bits->IOPoint->WriteValue = TIOWriteEvent(&TWriteRecorder::Write, &rec);
    v->AddTagRecords({f.Bits, f.Temp}, &f.Tree);
    TMapWriter bits(*f.Bits->IOPoint), temp(*f.Temp->IOPoint);
    ASSERT_TRUE(v->DAQRun());
    // Two lines of lamps need the height of 40.
    EXPECT_EQ(v->vst->visualItemRect(v->Row(0)->Node).height(), 40);
    bits.Write(kBase, 0x0001, 0);
    temp.Write(kBase, 3, 1);
    v->ReadPass();
    Click(*v, 0, 5, 5);  // upper-left lamp: bit 7
    // 0x0001 with bit 7 flipped is 0x0081; the other bits of the word have to stay as they are.
    ASSERT_EQ(rec.Words, (std::vector<uint16_t>{0x0081}));
    rec.Done.back()(0);  // not written
    // The device did not take the word, so the row keeps the 1 and does not show 0x0081.
    EXPECT_EQ(v->Row(0)->LastValue, 1.0);
    bits.Write(kBase + kSecond, 0x0100, 0);
    v->ReadPass();
    Click(*v, 0, 62, 25);  // lower-right lamp: bit 8
    // The last sample was 0x0100, so flipping bit 8 clears the word. The flip starts from the
    // newest sample and not from the word that failed.
    ASSERT_EQ(rec.Words.back(), 0x0000);
    rec.Done.back()(1);
    EXPECT_EQ(v->Row(0)->LastValue, 0.0);
    // Right of the lamps: the editor is armed; the double click opens it with the value.
    Click(*v, 0, 70, 5);
    EXPECT_TRUE(v->PendingEditor);
    double shown = -1;
    // Replaces the editor window: notes the value it would open with and answers at once with a
    // number too large for 16 bits.
    v->RunBitEditor = [&](grid::TLinkIOData2* row, auto done) {
        shown = row->LastValue;
        done(70000);
    };
    v->vstDblClick();
    EXPECT_EQ(shown, 0.0);
    // The word written is the low 16 bits of the answer: 70000 - 65536 = 4464.
    EXPECT_EQ(rec.Words.back(), 4464);
    rec.Done.back()(1);
    EXPECT_EQ(v->Row(0)->LastValue, 4464.0);
    // Clicks on an analog row or while stopped write nothing.
    const size_t writes = rec.Words.size();
    Click(*v, 1, 5, 5);
    EXPECT_EQ(rec.Words.size(), writes);
    bits.Write(kBase + 2 * kSecond, 0xA5C3, 0);
    v->ReadPass();
    SaveShot(v.get(), "grid_running_bits.png");
    v->DAQStop();
    Click(*v, 0, 5, 5);
    EXPECT_EQ(rec.Words.size(), writes);
}

// A write can be answered long after the click. The completion therefore has to find out whether
// its row and its window still exist before it touches them, and traces what it drops.
TEST(GridBits, CompletionAfterTheRowOrWindowIsGoneIsDropped)
{
    Fixture f;
    TWriteRecorder rec;
    f.Bits->IOPoint->WriteValue = TIOWriteEvent(&TWriteRecorder::Write, &rec);
    // The recorder and the map are declared outside the inner scope because they have to outlive
    // the view; the last completion is called after the view is gone.
    TMapWriter bits(*f.Bits->IOPoint);
    TTraceCollector trace;
    ASSERT_TRUE(trace.Bound());
    {
        auto v = f.Grid();
        f.Canvas.show();
        v->AddTagRecords({f.Bits}, &f.Tree);
        ASSERT_TRUE(v->DAQRun());
        bits.Write(kBase, 1, 0);
        v->ReadPass();
        Click(*v, 0, 5, 5);
        ASSERT_EQ(rec.Done.size(), 1u);
        v->DeleteRows({v->Row(0)});  // Delete works while running
        // Clears the earlier trace lines, so that exactly one line is counted for the late
        // completion.
        trace.Lines();
        rec.Done.back()(1);          // must not touch the freed row
        EXPECT_EQ(trace.Naming("completed for a row that is gone, dropped"), 1);
        EXPECT_EQ(v->RowCount(), 0);
        v->AddTagRecords({f.Bits}, &f.Tree);
        // The run is started again with the newly added row in the table, so the second write
        // belongs to a live row in a running view.
        v->DAQStop();
        ASSERT_TRUE(v->DAQRun());
        bits.Write(kBase + kSecond, 1, 0);
        v->ReadPass();
        EXPECT_EQ(v->Row(0)->LastValue, 1.0);
        Click(*v, 0, 5, 5);
        ASSERT_EQ(rec.Done.size(), 2u);
        ASSERT_EQ(rec.Words.back(), 0x0081);
    }
    trace.Lines();
    // The view was destroyed at the end of the scope above with this write still open.
    rec.Done.back()(1);  // the window is gone
    EXPECT_EQ(trace.Naming("completed after its window closed, dropped"), 1);
}

// The decimal field, the hex field and the two byte fields show one word, and editing any of the
// ones tried here updates the others. Edit1 is the low byte and Edit2 the high byte.
TEST(GridBits, BitEditorFieldsFollowEachOther)
{
    grid::TfrmBitData d(nullptr);
    d.edtValue->setText("255");
    EXPECT_EQ(d.lbHex->text(), "00FF");
    EXPECT_EQ(d.edtHex->text(), "00FF");
    EXPECT_EQ(d.Edit1->text(), "FF");
    EXPECT_EQ(d.Edit2->text(), "00");
    d.show();
    SaveShot(&d, "grid_bit_editor.png");
    // High byte 0x12 with the low byte 0xFF still in place gives 0x12FF, which is 4863.
    d.Edit2->setText("12");
    EXPECT_EQ(d.edtValue->text(), "4863");
    d.edtHex->setText("ABCD");
    EXPECT_EQ(d.edtValue->text(), "43981");
    d.edtValue->setText("x1");
    EXPECT_EQ(d.Result(), -1);
}

// The bit editor's word as typed: blanks around it allowed; what is no whole number from 0 to
// 65535 writes nothing (-1), never its low 16 bits.
TEST(GridBitEditor, TypedWordsAreReadOneWay)
{
    const struct {
        const char* Text;
        int Result;
    } cases[] = {{" 5", 5},    {"5 ", 5},   {"2,5", -1},   {"1e3", -1},         {"", -1},
                 {"-0", 0},    {"65535", 65535}, {"65536", -1}, {"-1", -1}, {"99999999999", -1}};
    // One dialog serves all cases, so a result left over from the previous text would be noticed.
    grid::TfrmBitData d(nullptr);
    for (const auto& c : cases) {
        d.edtValue->setText(c.Text);
        EXPECT_EQ(d.Result(), c.Result) << "\"" << c.Text << "\"";
    }
}

// ---------------------------------------------------------------- grid: entry object

TEST(GridEntry, UpdateIntervalTextThatIsNoNumberMeans1000AndShortLanguageKeepsCaptions)
{
    Fixture f;
    grid::ClsInterface e;
    e.BuildPropertyList();
    ASSERT_EQ(e.Rows.Count, 6);
    // Set before Connect, so the new view has to take its interval from the row, and a text that
    // is no number becomes 1000 there too.
    e.Row(grid::ROW_UPDATE_INTERVAL)->SetValue("fast");
    ASSERT_TRUE(e.Connect(nullptr));
    EXPECT_EQ(e.View->Interval, 1000);
    e.Row(grid::ROW_UPDATE_INTERVAL)->SetValue("250");
    e.PropertyChange(e.Row(grid::ROW_UPDATE_INTERVAL), grid::ROW_UPDATE_INTERVAL, pctEdit, nullptr);
    EXPECT_EQ(e.View->Interval, 250);
    e.Row(grid::ROW_UPDATE_INTERVAL)->SetValue("x");
    e.PropertyChange(e.Row(grid::ROW_UPDATE_INTERVAL), grid::ROW_UPDATE_INTERVAL, pctEdit, nullptr);
    EXPECT_EQ(e.View->Interval, 1000);
    pugi::xml_document lang;
    // A language with just two of its texts: the caption and the first column title change, while
    // the texts that are not given keep their English wording.
    lang.load_string("<RUI><_1005><t0>Tabelle</t0><t1>Nr</t1></_1005></RUI>");
    TPinDevice d{};
    d.Cmd = PD_SET_LANGUAGE;
    // The message carries pugixml's raw node pointer, so lang has to stay alive until OnPinDevice
    // has returned.
    d.Data = lang.child("RUI").internal_object();
    e.OnPinDevice(&d);
    EXPECT_EQ(e.View->GetCaption(), "Tabelle");
    EXPECT_EQ(e.View->vst->headerItem()->text(0), "Nr");
    EXPECT_EQ(e.View->vst->headerItem()->text(4), "Value");
    EXPECT_EQ(e.View->IO1->text(), "Delete");
    EXPECT_STREQ(e.Row(5)->Name, "Update Interval");
    pugi::xml_document out;
    e.WriteConfig(out.append_child("RUI"));
    // The ID comes first in the saved element and carries the screen's number, 1015.
    EXPECT_STREQ(out.child("RUI").first_child().name(), "ID");
    EXPECT_STREQ(out.child("RUI").child("ID").text().get(), "1015");
    e.Disconnect();
}

// The row menu in the shipped languages: every entry, the default row colour included, in the
// chosen language.
TEST(GridLanguage, TheRowMenuSpeaksTheChosenLanguage)
{
    struct TCase {
        const char* File;
        const char* RowColor;
        const char* DefaultColor;
    };
    const TCase cases[] = {{"English.lang", "Row Color...", "Default Row Color"},
                           {"Korean.lang", "행 색상...", "기본 행 색상"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        pugi::xml_document lang;
        // Loads the shipped file itself, so a text that is missing there fails the test.
        ASSERT_TRUE(lang.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/" + c.File).c_str()));
        Fixture f;
        grid::ClsInterface e;
        e.BuildPropertyList();
        ASSERT_TRUE(e.Connect(nullptr));
        TPinDevice d{};
        d.Cmd = PD_SET_LANGUAGE;
        d.Data = lang.document_element().child("RUI").internal_object();
        e.OnPinDevice(&d);
        EXPECT_EQ(e.View->miRowColor->text(), QString::fromUtf8(c.RowColor));
        EXPECT_EQ(e.View->miDefaultColor->text(), QString::fromUtf8(c.DefaultColor));
        // In English no menu entry may contain a Hangul syllable, U+AC00 to U+D7A3. This catches
        // an entry that was left untranslated without listing each one here.
        if (std::string(c.File) == "English.lang") {
            for (QAction* a : e.View->PopupMenu->actions())
                for (QChar ch : a->text())
                    EXPECT_FALSE(ch.unicode() >= 0xAC00 && ch.unicode() <= 0xD7A3) << a->text().toStdString();
        }
        e.Disconnect();
    }
}

// ---------------------------------------------------------------- panel

namespace {

// The view is made by the entry object's Connect and then moved onto the canvas. Entry belongs to
// the derived struct, so it is destroyed before the canvas, the units and the tree of the base.
struct PanelFixture : Fixture {
    panel::ClsInterface Entry;
    panel::TfrmPanelView* View = nullptr;
    PanelFixture()
    {
        Entry.BuildPropertyList();
        Entry.Connect(nullptr);
        View = Entry.View;
        View->setParent(&Canvas);
        View->SetIOTree(&Tree);
    }
};

}  // namespace

// A status text starts the alarm timer, which swaps the background between the alarm colour and
// the bottom colour; the next number stops the timer and restores the bottom colour. The text and
// the number reach the movie's variables as well.
TEST(PanelView, StatusTextBlinksAlarmAndBottomColourANumberStopsIt)
{
    PanelFixture f;
    panel::TfrmPanelView* v = f.View;
    f.Tree.Selection = {f.Temp};
    v->DropFrom(&f.Tree, true);
    EXPECT_EQ(v->GetCaption(), "Temp");
    EXPECT_STREQ(f.Entry.Row(1)->Value, "Temp");
    TMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(f.Entry.DAQRun(drtView));
    map.Write(kBase, 0, -1, "HHHH");
    v->TimerDAQTimer_ModBus();
    EXPECT_EQ(v->sfPanel->GetVariable("txtValue"), "HHHH");
    EXPECT_EQ(v->lbValue->text(), "HHHH");
    EXPECT_TRUE(v->TimerAlarm->isActive());
    // Which colour comes next depends on the phase at this moment, so it is read first and both
    // ticks are checked against it.
    const bool phase = v->BlinkPhase;
    v->TimerAlarmTimer();
    EXPECT_EQ(v->sfPanel->BackgroundColor(), panel::MovieRgb(phase ? panel::kBottomGrey : panel::kAlarmPink));
    v->TimerAlarmTimer();
    EXPECT_EQ(v->sfPanel->BackgroundColor(), panel::MovieRgb(phase ? panel::kAlarmPink : panel::kBottomGrey));
    map.Write(kBase + kSecond, 12.34, 1);
    v->TimerDAQTimer_ModBus();
    // If the timer went on, the next tick could colour a panel that shows a normal number.
    EXPECT_FALSE(v->TimerAlarm->isActive());
    EXPECT_EQ(v->sfPanel->GetVariable("txtValue"), "12.3");
    EXPECT_EQ(v->sfPanel->GetVariable("txtUnit"), "V");
    // Stopping in the pink phase would leave the background pink, so the number's pass has to put
    // the bottom colour back.
    EXPECT_EQ(v->sfPanel->BackgroundColor(), 0x444444);
    v->resize(420, 200);
    SaveShot(v, "panel_vector_running.png");
    // A second tag replaces the first.
    f.Entry.DAQStop(drtView);
    f.Tree.Selection = {f.Press};
    v->DropFrom(&f.Tree, false);
    EXPECT_EQ(v->GetCaption(), "Press");
    // A panel holds a single tag: the list has one entry after the second drop too.
    EXPECT_EQ(v->vst->topLevelItemCount(), 1);
}

// The panel has a worker of its own, so the cut records and the dropped pass are tested here as in
// the grid, this time on the movie's text.
TEST(PanelView, RecordsWrittenWhileTheViewIsBusyArriveWholeAndAStopDropsTheWaitingPass)
{
    PanelFixture f;
    panel::TfrmPanelView* v = f.View;
    f.Tree.Selection = {f.Temp};
    v->DropFrom(&f.Tree, true);
    v->SetInterval(1);
    TMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(v->Connect());
    const std::vector<uint8_t> r9 = WriteCutRecords(map);
    EXPECT_TRUE(vqxtest::WaitFor([&] { return v->sfPanel->GetVariable("txtValue") == "7.0"; }));
    map.WriteRaw(r9.data() + 20, int(r9.size()) - 20);
    // A pass of the main thread's own finds what the worker pulled before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Has to apply what the worker already took from the map; otherwise 7.0 would stay on show.
    v->TimerDAQTimer_ModBus();
    EXPECT_EQ(v->sfPanel->GetVariable("txtValue"), "9.0");
    // A pass pulled before the stop and not yet applied is dropped.
    map.Write(kBase + 2 * kSecond, 11, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    v->Stop();
    vqxtest::WaitFor([] { return false; }, 100);
    EXPECT_EQ(v->sfPanel->GetVariable("txtValue"), "9.0");
}

// Goes through the property rows first and leaves mode, colours and font changed on purpose, so
// that the defaults checked after ReadConfig cannot be leftovers of a new view.
TEST(PanelView, ColoursModesAndSettingsDefaults)
{
    PanelFixture f;
    panel::TfrmPanelView* v = f.View;
    TPropValue* bottom = f.Entry.Row(panel::ROW_BOTTOM_COLOR);
    bottom->SetValue("255");
    EXPECT_EQ(f.Entry.PropertyChange(bottom, panel::ROW_BOTTOM_COLOR, pctEdit, nullptr), pcrRepaint);
    // 255 is pure red with red in the lowest byte; the movie wants red in the highest, so the same
    // colour is 0xFF0000 there.
    EXPECT_EQ(v->sfPanel->BackgroundColor(), 0xFF0000);
    bottom->ItemIndex = 1;  // "Edit..."
    EXPECT_EQ(f.Entry.PropertyChange(bottom, panel::ROW_BOTTOM_COLOR, pctSelect, nullptr), pcrColorDialog);
    // "Edit..." is a command and not a value, so the row must not keep it as its selection.
    EXPECT_EQ(bottom->ItemIndex, -1);
    TPropValue* alarm = f.Entry.Row(panel::ROW_ALARM_COLOR);
    alarm->ItemIndex = 0;
    f.Entry.PropertyChange(alarm, panel::ROW_ALARM_COLOR, pctSelect, nullptr);
    EXPECT_STREQ(alarm->Value, "clBlack");
    EXPECT_EQ(v->AlarmColor, 0u);
    TPropValue* mode = f.Entry.Row(panel::ROW_DISPLAY_MODE);
    mode->ItemIndex = 1;
    EXPECT_EQ(f.Entry.PropertyChange(mode, panel::ROW_DISPLAY_MODE, pctSelect, nullptr), pcrRepaint);
    EXPECT_EQ(v->nb1->currentIndex(), 1);
    EXPECT_TRUE(f.Entry.Row(panel::ROW_UNIT_FONT)->Enabled);
    // A dialog that does not call back stands for Cancel; the row has to keep its text.
    f.Entry.RunFontDialog = [](const QFont&, TColor, auto) {};  // cancelled
    const std::string before = f.Entry.Row(panel::ROW_UNIT_FONT)->Value;
    f.Entry.PropertyChange(f.Entry.Row(panel::ROW_UNIT_FONT), panel::ROW_UNIT_FONT, pctButton, nullptr);
    EXPECT_EQ(f.Entry.Row(panel::ROW_UNIT_FONT)->Value, before);
    // A font chosen later lands on the label, its colour and the row.
    std::function<void(const QFont&, TColor)> choose;
    // Keeps the callback instead of calling it, which lets the answer arrive after PropertyChange
    // has returned.
    f.Entry.RunFontDialog = [&](const QFont&, TColor, auto chosen) { choose = chosen; };
    f.Entry.PropertyChange(f.Entry.Row(panel::ROW_UNIT_FONT), panel::ROW_UNIT_FONT, pctButton, nullptr);
    ASSERT_TRUE(choose);
    QFont big = v->lbUnit->font();
    big.setPointSize(31);
    choose(big, 0x0000FF);
    EXPECT_EQ(v->lbUnit->font().pointSize(), 31);
    EXPECT_EQ(v->UnitColor, 0x0000FFu);
    // The row shows family, size and colour name; 0x0000FF is red in this byte order.
    EXPECT_EQ(std::string(f.Entry.Row(panel::ROW_UNIT_FONT)->Value), big.family().toStdString() + ",31,clRed");
    TPropValue* interval = f.Entry.Row(panel::ROW_INTERVAL);
    interval->SetValue("soon");
    f.Entry.PropertyChange(interval, panel::ROW_INTERVAL, pctEdit, nullptr);
    EXPECT_EQ(v->IntervalMs(), 1000);

    // Settings without "ViewMode": the Vector page with 26 and 48 point lime labels.
    pugi::xml_document doc;
    doc.load_string("<RUI><BtmColor>255</BtmColor><DAQList><DAQ><Vendor>Acme</Vendor><Name>PM100</Name>"
                    "<Address>1</Address><IO>0</IO><GridView>0</GridView></DAQ></DAQList></RUI>");
    // Before this call the panel is in mode 1 with a unit font of 31 points and a black alarm
    // colour. The element names none of these, so each has to return to its default.
    f.Entry.ReadConfig(doc.child("RUI"), prtRunScreen);
    EXPECT_EQ(v->Mode(), 0);
    EXPECT_EQ(v->lbUnit->font().pointSize(), 26);
    EXPECT_EQ(v->lbValue->font().pointSize(), 48);
    EXPECT_EQ(v->UnitColor, 0x00FF00u);
    EXPECT_EQ(v->ValueColor, 0x00FF00u);
    EXPECT_EQ(v->AlarmColor, panel::kAlarmPink);
    EXPECT_EQ(v->sfPanel->BackgroundColor(), 0xFF0000);
    EXPECT_EQ(std::string(f.Entry.Row(panel::ROW_BOTTOM_COLOR)->Value), ColorToString(255));
    EXPECT_FALSE(v->ListVisible());
    ASSERT_NE(v->Row(), nullptr);
    // The element's vendor, name, address and IO 0 lead back to the Temp tag.
    EXPECT_EQ(v->Row()->TagEntry, f.Temp);
    // The fonts belong to the labels of the other page, so the row is locked again on the Vector
    // page.
    EXPECT_FALSE(f.Entry.Row(panel::ROW_UNIT_FONT)->Enabled);
    pugi::xml_document out;
    f.Entry.WriteConfig(out.append_child("RUI"));
    EXPECT_STREQ(out.child("RUI").child("ID").text().get(), "1014");
    EXPECT_STREQ(out.child("RUI").child("BtmColor").text().get(), "255");
    EXPECT_STREQ(out.child("RUI").child("UnitFontSize").text().get(), "26");
}

// The interval can come from the property row or from the saved element, and both have to follow
// the same rule. A number below 1 becomes 1000 and is traced; a text that is no number becomes
// 1000 without a trace.
TEST(PanelView, AnUpdateIntervalBelowOneMillisecondTakes1000WithATrace)
{
    struct Case {
        const char* text;
        int expected;
        int traces;  // lines naming "Update Interval"
    };
    // 1 is the smallest value that is kept, and 0 is the first one that is replaced.
    const Case cases[] = {
        {"0", 1000, 1}, {"-5", 1000, 1}, {"1", 1, 0}, {"250", 250, 0}, {"soon", 1000, 0},
    };
    PanelFixture f;
    TTraceCollector trace;
    ASSERT_TRUE(trace.Bound());
    TPropValue* row = f.Entry.Row(panel::ROW_INTERVAL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The property row.
        f.View->SetInterval(777);
        // The interval was just set to 777, which no case expects, so a call that changed nothing
        // would be noticed; the old trace lines are cleared for the same reason.
        trace.Lines();
        row->SetValue(c.text);
        f.Entry.PropertyChange(row, panel::ROW_INTERVAL, pctEdit, nullptr);
        EXPECT_EQ(f.View->IntervalMs(), c.expected);
        EXPECT_EQ(trace.Naming("Update Interval"), c.traces);
        // The saved element.
        f.View->SetInterval(777);
        trace.Lines();
        pugi::xml_document doc;
        pugi::xml_node rui = doc.append_child("RUI");
        rui.append_child("Interval").text() = c.text;
        f.View->ReadConfig(rui);
        EXPECT_EQ(f.View->IntervalMs(), c.expected);
        EXPECT_EQ(trace.Naming("Update Interval"), c.traces);
    }
}

// On this page the labels carry the value and unit. Removing the tag has to clear the row, the
// value text and the caption, so that no reading is left without its source.
TEST(PanelView, NormalPageShowsTheValueAndTagRemovalEmptiesIt)
{
    PanelFixture f;
    panel::TfrmPanelView* v = f.View;
    f.Tree.Selection = {f.Flow};
    v->DropFrom(&f.Tree, false);
    v->SetMode(1);
    TMapWriter map(*f.Flow->IOPoint);
    ASSERT_TRUE(v->Connect());
    map.Write(kBase, 87.6, 1);
    v->TimerDAQTimer_ModBus();
    EXPECT_EQ(v->lbValue->text(), "87.6");
    EXPECT_EQ(v->lbUnit->text(), "V");
    v->resize(420, 220);
    SaveShot(v, "panel_normal_running.png");
    v->Stop();
    // Takes the tag itself and not a row, as when the tag disappears from the DAQ list.
    v->DeleteIO(f.Flow);
    EXPECT_EQ(v->Row(), nullptr);
    EXPECT_EQ(v->lbValue->text(), "");
    EXPECT_EQ(v->GetCaption(), "Panel");
}

// The device plug-ins keep value lists in types of their own and hand a reader beside them.
struct TDeviceItem {
    std::string Name;
    int32_t Data = 0;
};
// Lets a screen read a list whose type it does not know. The caller steps through the indexes, and
// false tells it that there is no entry at this one. The cast is right just for lists of
// TDeviceItem, so list and reader must be set as a pair.
bool ReadDeviceItem(const void* list, int index, TIOListItem& item)
{
    const auto* items = static_cast<const TTList<TDeviceItem>*>(list);
    // Both ends are checked, so a negative index is refused as well as one past the last entry.
    if (index < 0 || index >= items->Count)
        return false;
    item.Text = items->Items[index].Name;
    item.Value = items->Items[index].Data;
    return true;
}

TEST(GridView, ValueListOfTheDevicesOwnListTypeIsRead)
{
    // Declared before the fixture and so destroyed after it, because the tag keeps a bare pointer
    // to the list.
    TTList<TDeviceItem> list;
    list.Add({"OFF", 0});
    list.Add({"ON", 1});
    Fixture f;
    f.Pump->IOPoint->ListItems = &list;
    f.Pump->IOPoint->ReadListItem = &ReadDeviceItem;
    auto v = f.Grid();
    v->AddTagRecords({f.Pump}, &f.Tree);
    TMapWriter map(*f.Pump->IOPoint);
    ASSERT_TRUE(v->DAQRun());
    map.Write(kBase, 1, 0);
    v->ReadPass();
    EXPECT_EQ(v->CellText(v->Row(0), 4), "ON");
    // Names have no highest value, so the statistics cell shows a dash even though the sample is a
    // number.
    EXPECT_EQ(v->CellText(v->Row(0), 6), "-");
    v->DAQStop();
}

namespace {

// A map of bare 8-byte values (writer type 70).
class TDoubleMapWriter {
public:
    // Creates a map whose header announces bare values instead of records, and leaves its name in
    // the tag, where the screen looks for it.
    explicit TDoubleMapWriter(TIOList& io)
    {
        static int counter = 0;
        // The process id and a counter make the name unique, so test programs running side by
        // side, or two maps for one tag, do not meet in the same shared memory.
        const std::string name = "d" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + io.TagName;
        TDAQMapHeader header;
        // Clears the header first, so that fields not set below hold zero and not whatever was on
        // the stack.
        std::memset(&header, 0, sizeof header);
        vqx::CopyToField(header.MapName, name);
        header.TypeId = 70;
        header.RingSize = kDaqMapRingSize;
        // The map has to be created before the writer can open it by name; if the first step fails
        // the second is not tried and Ok is false.
        Ok = m_creator.MakeMapFile(header) && m_writer.SetOpenMemory(true, name);
        io.MapName = name;
    }
    ~TDoubleMapWriter()
    {
        // The writer lets go of the memory before the creator closes the map, the reverse of the
        // order in the constructor.
        m_writer.SetOpenMemory(false, {});
        m_creator.CloseMapFile();
    }
    void Write(double v) { m_writer.WriteData(sizeof v, &v); }
    bool Ok = false;

private:
    TSharedMem m_creator;
    TClsDaqMM m_writer;
};

}  // namespace

TEST(GridView, BareValueMapsFeedValueAndStatisticsOnly)
{
    Fixture f;
    auto v = f.Grid();
    v->AddTagRecords({f.Temp}, &f.Tree);
    TDoubleMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(map.Ok);
    ASSERT_TRUE(v->DAQRun());
    // The way of reading is chosen when the run starts, from the type in the map's header.
    EXPECT_EQ(v->Pass, grid::TfrmGridView::psDouble);
    map.Write(4);
    map.Write(8);
    // 4 and 8 fall into one pass, and just the 8 counts. The next pass brings 2, so the average is
    // (8+2)/2 = 5 and the lowest value is 2; had the 4 counted, the average would be 4.
    v->ReadPass();
    map.Write(2);
    v->ReadPass();
    grid::TLinkIOData2* r = v->Row(0);
    EXPECT_EQ(v->CellText(r, 4), "2.0");
    EXPECT_EQ(r->MaxValue, 8.0);
    EXPECT_EQ(r->MinValue, 2.0);
    EXPECT_DOUBLE_EQ(r->AvgValue, 5.0);
    // A bare value has no time stamp, so the time stays empty.
    EXPECT_EQ(r->TimeText, "");
    v->DAQStop();
}

TEST(PanelView, BareValueMapShowsTheValueAndTheMovieTakesOnlyLeftPresses)
{
    PanelFixture f;
    panel::TfrmPanelView* v = f.View;
    f.Canvas.show();
    f.Tree.Selection = {f.Temp};
    v->DropFrom(&f.Tree, true);
    TDoubleMapWriter map(*f.Temp->IOPoint);
    ASSERT_TRUE(v->Connect());
    map.Write(7.26);
    v->TimerDAQTimer_Double();
    EXPECT_EQ(v->sfPanel->GetVariable("txtValue"), "7.3");
    EXPECT_EQ(v->sfPanel->GetVariable("txtUnit"), "V");
    // Values from such a map go to the movie alone.
    EXPECT_EQ(v->lbValue->text(), "");  // the label keeps its text on this road
    v->Stop();
    // A left drag on the movie moves the window; a right press is swallowed.
    v->move(10, 10);
    const QPoint start = v->pos();
    const QPointF at(20, 20);
    // A right press first: the window must stay where it is, and no drag may begin from it.
    QMouseEvent right(QEvent::MouseButtonPress, at, v->sfPanel->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(v->sfPanel, &right);
    EXPECT_EQ(v->pos(), start);
    QMouseEvent press(QEvent::MouseButtonPress, at, v->sfPanel->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(v->sfPanel, &press);
    const QPointF to(70, 60);
    // Local and global position both move by 50 and 40. The window has to follow by exactly that
    // distance, whatever point it was gripped at.
    QMouseEvent move(QEvent::MouseMove, to, v->sfPanel->mapToGlobal(at) + QPointF(50, 40), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v->sfPanel, &move);
    EXPECT_EQ(v->pos(), start + QPoint(50, 40));
}

// Checks the painted pixels, since the colours are decided while painting. Pink needs an alarm,
// the right blink phase and a connected unit; without the connection the cell stays grey and the
// row's text turns from white to silver.
TEST(GridView, AlarmBlinksPinkOnlyWhileConnectedAndDisconnectedRowsGoSilver)
{
    struct Case {
        int unitState;
        bool phase;
        QColor valueBack;
        QColor tagText;
    };
    const QColor pink(255, 128, 255), grey(128, 128, 128), silver(192, 192, 192);
    const Case cases[] = {
        {1, true, pink, Qt::white},
        {1, false, grey, Qt::white},
        {0, true, grey, silver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitState * 10 + c.phase);
        Fixture f;
        f.Canvas.show();
        auto v = f.Grid();
        v->AddTagRecords({f.Temp}, &f.Tree);
        TMapWriter map(*f.Temp->IOPoint);
        ASSERT_TRUE(v->DAQRun());
        map.Write(kBase, 0, -1, "HHHH");
        v->ReadPass();
        ASSERT_TRUE(v->Row(0)->Alarm);
        // Changed after the pass, so the row still has its alarm flag and just the connection
        // differs between the cases.
        f.Unit.State = c.unitState;
        // Set by hand, so that the picture does not depend on when the blink timer last fired.
        v->BlinkPhase = c.phase;
        // A selected row would be painted in the highlight colour and hide the colours under test.
        v->vst->clearSelection();
        const QImage img = v->vst->viewport()->grab().toImage();
        const QRect row = v->vst->visualItemRect(v->Row(0)->Node);
        // A point close to the cell's upper left corner shows the background, clear of the digits.
        const int valueX = v->vst->header()->sectionViewportPosition(4) + 3;
        EXPECT_EQ(img.pixelColor(valueX, row.top() + 2), c.valueBack);
        // The brightest pixel of the tag name is its text colour (the rest is smoothing).
        int brightest = 0;
        const int tagX = v->vst->header()->sectionViewportPosition(2);
        for (int x = tagX; x < tagX + 60; ++x)
            for (int y = row.top(); y < row.bottom(); ++y)
                brightest = std::max(brightest, img.pixelColor(x, y).red());
        // White has 255 in the red channel and silver 192, so a tolerance of 12 allows for
        // smoothing and still tells the two apart.
        EXPECT_NEAR(brightest, c.tagText.red(), 12);
        v->DAQStop();
    }
}
