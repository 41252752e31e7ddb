// The bar graph screen: its tags and bars, its run against sample maps written as the unit
// plug-in writes them, its settings dialog and its project element.
#include "ClsReadMapFile.h"
#include "ScreenSettings.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"
#include "ChildProcess.h"
#include "bar/ClsInterface.h"
#include "bar/FormBarViewer.h"
#include "bar/FormGraphCfg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>

#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace screentest;
using rgraphbar::TfrmBarViewer;
using rgraphbar::TfrmGraphCfg;

namespace rgraphbar {
// Drives the bar graph screen through its public members: tags go in as rows, checked rows become
// bars in Series1, and a run fills both from sample maps that the test writes itself. The run
// cases share one order: add the tags, make a TMapWriter for each map, set a short UpdateInterval,
// call DAQRun, wait for the row texts, and stop. The settings cases save one view to an XML node
// and read that node into a second view. The last cases cover the plug-in entry object,
// screenshots and a run whose reader thread cannot start.
extern const TPinzLibraryInfo kLibrary;
}

namespace {

// TDateTime counts in days, so one second is 1/86400; t0 + 2 * kSecond is two seconds after t0.
constexpr double kSecond = 1.0 / 86400.0;

// Three analogue tags with one decimal, and the digital Pump, whose list turns 0 into OFF and 1
// into ON. The base is built before these members, so the unit and the tree already exist when Tag
// adds to them.
struct Fixture : TViewFixture<TfrmBarViewer> {
    Fixture() : TViewFixture(760) {}
    TIONodeData* Temp = Tag("Temp", 0, 0, 1);
    TIONodeData* Flow = Tag("Flow", 1, 0, 1);
    TIONodeData* Level = Tag("Level", 2, 0, 1);
    TIONodeData* Pump = Tag("Pump", 3, 2, 0, {{"OFF", 0}, {"ON", 1}});
};

// The folder is made first because QPixmap::save does not create one. The name's suffix picks the
// image format.
void SaveShot(QWidget* w, const QString& name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

std::string Child(TXmlNode n, const char* name) { return n.child(name).text().get(); }

// A bar's label is its row's index, not its place in the series, so comparing the whole list shows
// which rows have bars and in what order.
std::vector<std::string> Labels(const TfrmBarViewer& v)
{
    std::vector<std::string> out;
    for (const rgraphbar::TBar& b : v.Series1)
        out.push_back(b.Label);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- bars

TEST(BarGraph, UncheckedTagGetsNoBarAndNoGap)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
    ASSERT_EQ(v->RowCount(), 3);
    EXPECT_EQ(v->Row(0)->Color, rgraphbar::kBarColors[0]);
    EXPECT_EQ(v->Row(2)->Color, rgraphbar::kBarColors[2]);
    v->Row(1)->Node->setCheckState(0, Qt::Unchecked);  // vstChecked lays the bars out
    // With row 1 unchecked, row 2 keeps its label "2" but moves up to bar 1 at position 1.0. A row
    // without a bar has BarIndex -1, so BarIndex must be checked before it is used to index
    // Series1.
    EXPECT_EQ(Labels(*v), (std::vector<std::string>{"0", "2"}));
    EXPECT_EQ(v->Row(0)->BarIndex, 0);
    EXPECT_EQ(v->Row(1)->BarIndex, -1);
    EXPECT_EQ(v->Row(2)->BarIndex, 1);
    EXPECT_EQ(v->Series1[1].Position, 1.0);
    v->Row(1)->Node->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Labels(*v), (std::vector<std::string>{"0", "1", "2"}));
    // A header click unchecks every row, a second checks them again.
    v->vstHeaderClick(0);
    EXPECT_TRUE(v->Series1.empty());
    v->vstHeaderClick(0);
    EXPECT_EQ(v->Series1.size(), 3u);
    // A group drop adds its tags; the colour change keeps the others.
    v->SetRowColor(v->Row(1), 0x4080FF);
    EXPECT_EQ(v->Series1[1].Color, 0x4080FFu);
    EXPECT_EQ(v->Series1[0].Color, rgraphbar::kBarColors[0]);
}

TEST(BarGraph, RunMovesEachBarAndATextSampleSetsTheBarButKeepsTheExtremes)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow, f.Pump}, &f.Tree);
    // Each writer creates its map and stores the map's name in the tag's IO point, which holds
    // "-1" until then. They therefore have to exist before DAQRun.
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), pump(*f.Pump->IOPoint);
    // The default is 1000; the small value brings the samples in soon enough for the waits.
    v->UpdateInterval = 20;
    const TDateTime t0 = PinzNowAsDateTime();
    temp.Write(t0, 10);
    temp.Write(t0 + kSecond, 30);
    flow.Write(t0, 55.5);
    pump.Write(t0, 1, 0);
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->ValueText == "30.0" && !v->Row(2)->ValueText.empty(); }));
    vqxtest::RunPosted();
    EXPECT_EQ(v->Series1[0].Value, 30.0);
    EXPECT_EQ(v->Series1[1].Value, 55.5);
    EXPECT_EQ(v->CellText(v->Row(0), 7), "30.0");
    // Cells 7 and 8 both read 30.0 although 10 was written before it: the older of the two samples
    // waiting at the start leaves no trace in them.
    EXPECT_EQ(v->CellText(v->Row(0), 8), "30.0");
    EXPECT_EQ(v->CellText(v->Row(2), 5), "ON");
    // The digital tag shows its list text as the value and a dash in cell 7.
    EXPECT_EQ(v->CellText(v->Row(2), 7), "-");
    EXPECT_EQ(v->MarkText(0), "Temp : 30.0 V");
    // Decimals of -1 mark a text sample. Its number, 77, still moves the bar, while cell 5 shows
    // BURN, and ValueText and cell 7 stay at 30.0.
    temp.Write(t0 + 2 * kSecond, 77, -1, "BURN");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->TextSample; }));
    vqxtest::RunPosted();
    EXPECT_EQ(v->Series1[0].Value, 77.0);  // the record's value, as the bar takes it
    EXPECT_EQ(v->Row(0)->ValueText, "30.0");
    EXPECT_EQ(v->CellText(v->Row(0), 7), "30.0");
    EXPECT_EQ(v->CellText(v->Row(0), 5), "BURN");
    v->DAQStop();
    EXPECT_EQ(v->CellText(v->Row(0), 5), "--");
}

TEST(BarGraph, ReaderALapBehindSetsTheBarToTheTrueNewestSample)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow}, &f.Tree);
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint);
    const TDateTime t0 = PinzNowAsDateTime();
    // The loop writes i as the value, so the last of the 100 records holds 99. Any other reading
    // would mean that the reader stopped at an older record or took one from the wrong offset.
    WriteLappedRing(temp, t0);
    flow.Write(t0, 5);
    v->UpdateInterval = 20;
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(0)->ValueText.empty() && !v->Row(1)->ValueText.empty(); }));
    vqxtest::RunPosted();
    EXPECT_EQ(v->Row(0)->ValueText, "99.0");
    EXPECT_EQ(v->Series1[0].Value, 99.0);
    EXPECT_EQ(v->Series1[1].Value, 5.0) << "the lapped map leaves its neighbour's bar alone";
    v->DAQStop();
}

TEST(BarGraph, DeletingTheFirstOfThreeKeepsTheOthersSamples)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), level(*f.Level->IOPoint);
    // Delete1Click works on the selected rows, so the selection has to come first.
    v->Row(0)->Node->setSelected(true);
    v->Delete1Click();
    ASSERT_EQ(v->RowCount(), 2);
    // Deleting row 0 renumbers the reader with the rows: Flow goes from 1 to 0 and Level from 2 to
    // 1.
    EXPECT_EQ(v->Row(0)->ReaderIndex, 0);
    EXPECT_EQ(v->Row(1)->ReaderIndex, 1);
    EXPECT_EQ(v->Reader->Count(), 2);
    v->UpdateInterval = 20;
    const TDateTime t0 = PinzNowAsDateTime();
    // Temp's map is still written although its row is gone. If an old index survived, a row would
    // show its neighbour's value, so each map gets a different number.
    temp.Write(t0, 1);
    flow.Write(t0, 2);
    level.Write(t0, 3);
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(0)->ValueText.empty() && !v->Row(1)->ValueText.empty(); }));
    EXPECT_EQ(v->Row(0)->ValueText, "2.0");
    EXPECT_EQ(v->Row(1)->ValueText, "3.0");
    v->DAQStop();
    // Moved rows still show their own samples on the next run.
    v->Row(1)->Node->setSelected(true);
    // N7Click moves the selected row up, which puts Level above Flow. The next run must then show
    // 30.0 in row 0 and 20.0 in row 1; samples that stayed with the old places would come out
    // swapped.
    v->N7Click();
    EXPECT_EQ(v->Row(0)->Link, f.Level);
    flow.Write(t0 + kSecond, 20);
    level.Write(t0 + kSecond, 30);
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->ValueText == "30.0" && v->Row(1)->ValueText == "20.0"; }));
    v->DAQStop();
}

TEST(BarGraph, CheckingColouringAndMovingWhileRunningStayClean)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), level(*f.Level->IOPoint);
    v->UpdateInterval = 2;
    ASSERT_TRUE(v->DAQRun());
    // Atomic because the test thread sets it while the writer thread polls it.
    std::atomic<bool> stop{false};
    // The thread holds references to the three map writers and to stop, so it must be joined
    // before they go out of scope. An ASSERT between here and the join would return early, and
    // destroying a joinable std::thread ends the process.
    std::thread writer([&] {
        const TDateTime t0 = PinzNowAsDateTime();
        for (int i = 0; !stop; ++i) {
            temp.Write(t0 + i * kSecond, i % 100);
            flow.Write(t0 + i * kSecond, (i * 3) % 100);
            // Every fifth sample is a text sample (decimals -1), so the reader keeps switching
            // between both kinds while the rows change.
            level.Write(t0 + i * kSecond, (i * 7) % 100, i % 5 == 0 ? -1 : 1, "TXT");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Each pass picks a row by i % 3 and the action by i % 2. As 3 is odd, a given place
    // alternates: row 0 is unchecked at i = 0, checked at i = 3 and unchecked again at i = 6.
    // Colours go to the next row, and the selected row is moved by N7Click on odd passes and
    // N8Click on even ones.
    for (int i = 0; i < 60; ++i) {
        v->Row(i % 3)->Node->setCheckState(0, i % 2 ? Qt::Checked : Qt::Unchecked);
        v->SetRowColor(v->Row((i + 1) % 3), rgraphbar::kBarColors[i % 9]);
        v->vst->clearSelection();
        v->Row(i % 3)->Node->setSelected(true);
        i % 2 ? v->N7Click() : v->N8Click();
        vqxtest::RunPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The writer ends before the screen stops, so the maps are no longer written during DAQStop.
    stop = true;
    writer.join();
    v->DAQStop();
    EXPECT_EQ(v->RowCount(), 3);
}

// ---------------------------------------------------------------- settings

TEST(BarGraph, DefaultsAreWrittenAndColoursRoundTrip)
{
    Fixture f;
    pugi::xml_document doc;
    // The node is only a handle into doc, so doc has to outlive both views that use it.
    TXmlNode node = doc.append_child("UI");
    {
        auto v = f.View();
        v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
        v->SetRowColor(v->Row(1), 0x4080FF);
        v->Row(2)->Node->setCheckState(0, Qt::Unchecked);
        v->WriteConfig(node);
    }
    EXPECT_EQ(Child(node, "XMin"), "-0.50");
    EXPECT_EQ(Child(node, "XMax"), "10.00");
    EXPECT_EQ(Child(node, "YMin"), "0.00");
    EXPECT_EQ(Child(node, "YMax"), "100.00");
    for (const char* k : {"BarStyle", "View3D", "ShowData", "ShowTagName"})
        EXPECT_EQ(Child(node, k), "1") << k;
    EXPECT_EQ(Child(node, "Interval"), "1000");
    TXmlNode first = node.child("DAQList").first_child();
    // A colour with a name is saved by that name, another as $ and eight hex digits: 0x4080FF
    // becomes $004080FF.
    EXPECT_EQ(Child(first, "Color"), "clYellow");
    EXPECT_EQ(Child(first.next_sibling(), "Color"), "$004080FF");
    EXPECT_EQ(Child(first.next_sibling().next_sibling(), "Visible"), "0");
    // An unchecked tag comes back unchecked, without a bar and without a gap.
    TXmlNode list = node.child("DAQList");
    // Puts the unchecked Level first, so the rows load as Level, Temp, Flow with bar indexes -1,
    // 0, 1. Temp is now row 1 but keeps kBarColors[0], which shows that the colour comes from the
    // file and not from the row's place.
    list.prepend_move(list.last_child());
    auto v = f.View();
    v->ReadConfig(node);
    ASSERT_EQ(v->RowCount(), 3);
    EXPECT_FALSE(v->Row(0)->Shown);
    EXPECT_EQ(v->Row(0)->BarIndex, -1);
    EXPECT_EQ(v->Row(1)->Color, rgraphbar::kBarColors[0]);
    EXPECT_EQ(v->Row(2)->Color, 0x4080FFu);
    EXPECT_EQ(v->Row(1)->BarIndex, 0);
    EXPECT_EQ(v->Row(2)->BarIndex, 1);
}

TEST(BarGraph, HorizontalReopensHorizontalAndBadBoundsTakeCreationValues)
{
    Fixture f;
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    {
        auto v = f.View();
        v->AddTagRecords({f.Temp, f.Pump}, &f.Tree);
        // Style 0 is horizontal; the default, 1, is vertical.
        v->BarStyle = 0;
        v->XMin = -1;
        v->XMax = 5;
        v->YMax = 250;
        // Switches ShowData off from its default of 1. After loading, the tag name menu item is
        // disabled along with it.
        v->ShowData1Click();
        v->WriteConfig(node);
    }
    EXPECT_EQ(Child(node, "BarStyle"), "0");
    node.child("YMin").text() = "low";
    // A decimal comma is accepted: "5,00" reads as 5 and not as the creation value 10. "low" is no
    // number, so YMin falls back to 0.
    node.child("XMax").text() = "5,00";
    auto v = f.View();
    v->ReadConfig(node);
    EXPECT_EQ(v->BarStyle, 0);
    EXPECT_EQ(v->XMin, -1);
    EXPECT_EQ(v->XMax, 5);
    EXPECT_EQ(v->YMin, 0);  // its creation value
    EXPECT_EQ(v->YMax, 250);
    EXPECT_FALSE(v->ShowData);
    EXPECT_FALSE(v->miShowTagName->isEnabled());
    // The category axis is the left one: XMin..XMax.
    EXPECT_EQ(v->Chart1->yAxis->range().lower, -1);
    EXPECT_EQ(v->Chart1->yAxis->range().upper, 5);
    // When horizontal, the values run along the bottom axis, so YMax bounds xAxis.
    EXPECT_EQ(v->Chart1->xAxis->range().upper, 250);
    // The digital tag the drop took comes back with the project.
    ASSERT_EQ(v->RowCount(), 2);
    EXPECT_EQ(v->Row(0)->Link, f.Temp);
    EXPECT_EQ(v->Row(1)->Link, f.Pump);
}

TEST(BarGraph, MissingOrEmptyBoundsTakeCreationValuesAreTracedAndTheTagsStillLoad)
{
    struct Case {
        const char* key;
        const char* text;  // null: the key is missing
    };
    // Covers a key that is absent, one that is empty and one that holds no number.
    const Case cases[] = {{"XMin", nullptr}, {"XMin", ""},      {"XMax", ""},
                          {"YMin", nullptr}, {"YMax", nullptr}, {"YMax", "x"}};
    TTraceCollector trace;
    ASSERT_TRUE(trace.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.text ? c.text : "(missing)"));
        Fixture f;
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("UI");
        {
            auto v = f.View();
            v->AddTagRecords({f.Temp, f.Flow}, &f.Tree);
            // All four saved bounds differ from their creation values (-0.5, 10, 0 and 100), so a
            // fallback can be told from a loaded value, and the other three bounds show that they
            // were still read.
            v->XMin = -1;
            v->XMax = 5;
            v->YMin = -20;
            v->YMax = 250;
            v->WriteConfig(node);
        }
        ReplaceChild(node, c.key, c.text);
        // Discards the lines traced up to here, so that Naming below counts only those from making
        // the second view and reading the node.
        trace.Lines();
        auto v = f.View();
        v->ReadConfig(node);
        const std::string key = c.key;
        EXPECT_EQ(v->XMin, key == "XMin" ? -0.5 : -1);
        EXPECT_EQ(v->XMax, key == "XMax" ? 10 : 5);
        EXPECT_EQ(v->YMin, key == "YMin" ? 0 : -20);
        EXPECT_EQ(v->YMax, key == "YMax" ? 100 : 250);
        EXPECT_EQ(trace.Naming(key), 1) << "trace lines naming the key";
        EXPECT_EQ(v->RowCount(), 2);
    }
}

TEST(BarGraph, DialogKeepsTheBarsOnAStyleChangeAndRefusesBadBounds)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow}, &f.Tree);
    // Set by hand, without a run, to show that the style change below keeps the bar values.
    v->Series1[1].Value = 42;
    TfrmGraphCfg cfg(v.get());
    v->FillCfg(cfg);
    EXPECT_EQ(cfg.lbXMin->text(), "-0.50");
    cfg.SetBarStyleIndex(0);
    cfg.lbXMax->setText("abc");
    // One bad bound refuses the whole dialog: the style was valid, yet it stays 1 as well. The
    // bounds must therefore be checked before anything is taken over.
    EXPECT_FALSE(v->ApplyCfg(cfg));
    EXPECT_EQ(v->BarStyle, 1);
    EXPECT_EQ(v->XMax, 10);
    cfg.show();
    // "abc" is still in the field, so accept must leave the dialog open.
    cfg.accept();
    EXPECT_TRUE(cfg.isVisible());
    cfg.lbXMax->setText("4");
    ASSERT_TRUE(v->ApplyCfg(cfg));
    EXPECT_EQ(v->BarStyle, 0);
    EXPECT_EQ(v->XMax, 4);
    ASSERT_EQ(v->Series1.size(), 2u);
    EXPECT_EQ(v->Series1[1].Value, 42);
    EXPECT_EQ(v->Series1[1].Position, 1);
    // The style is now horizontal, so the new XMax shows on the left axis.
    EXPECT_EQ(v->Chart1->yAxis->range().upper, 4);
}

TEST(BarGraph, EntryObjectIdentityAndLanguage)
{
    Fixture f;
    std::unique_ptr<TPinzVqx> p(PinzCreate<TPinzVqx>(rgraphbar::kLibrary, nullptr, nullptr, tntRunScreen, false, &f.Canvas));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Info.Type, 1017);
    ClsInterfaceBase* e = p->Entry();
    ASSERT_EQ(e->Rows.Count, 6);
    EXPECT_STREQ(e->Row(1)->Value, "Bar Graph");
    EXPECT_STREQ(e->Row(3)->Value, "");
    // Row 3 is empty until an ID is set, and then shows 1017, the same number as Info.Type, not
    // the 107 passed in.
    p->SetDynamicID(107);
    EXPECT_STREQ(e->Row(3)->Value, "1017");
    void* window = nullptr;
    ASSERT_TRUE(p->Connect(&window));
    // The void pointer must first be cast back to TFormRUI, the type it is taken to have been made
    // from, and only then down to the viewer. A direct cast to the viewer would skip any base
    // class offset.
    auto* v = static_cast<TfrmBarViewer*>(static_cast<TFormRUI*>(window));
    pugi::xml_document lang;
    ASSERT_TRUE(lang.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));
    TXmlNode rui = lang.find_node([](pugi::xml_node n) { return std::string(n.name()) == "RUI"; });
    // Passes a raw pugixml node pointer, so lang must stay alive during the call. The new texts
    // reach both the entry rows and the view's menu.
    SendPinDevice(p.get(), PD_SET_LANGUAGE, 0, 0, {}, rui.internal_object());
    EXPECT_EQ(v->LangTexts.Count, rgraphbar::kBuiltinTextCount);
    EXPECT_STREQ(e->Row(5)->Name, "Update Interval");
    EXPECT_EQ(v->miView3D->text(), "View 3D");
    pugi::xml_document doc;
    TXmlNode ui = doc.append_child("UI");
    p->WriteConfig(ui);
    EXPECT_EQ(Child(ui, "ID"), "1017");
}

TEST(BarGraph, ScreenshotsOfBothOrientations)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
    v->resize(681, 430);
    v->show();
    f.Canvas.show();  // the list repaints only while it is visible
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), level(*f.Level->IOPoint);
    v->UpdateInterval = 20;
    const TDateTime t0 = PinzNowAsDateTime();
    temp.Write(t0, 35);
    flow.Write(t0, 72.5);
    level.Write(t0, 18);
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(2)->ValueText.empty() && !v->Row(1)->ValueText.empty(); }));
    vqxtest::RunPosted();
    // Draws the chart with the values just received before the grab. The images are only saved,
    // not compared with anything.
    v->RefreshChart();
    SaveShot(v.get(), "bar_vertical.png");
    TfrmGraphCfg cfg(v.get());
    v->FillCfg(cfg);
    cfg.SetBarStyleIndex(0);
    ASSERT_TRUE(v->ApplyCfg(cfg));
    SaveShot(v.get(), "bar_horizontal.png");
    v->DAQStop();
    cfg.show();
    SaveShot(&cfg, "bar_settings.png");
}

// A screen whose reader thread cannot start (no address space left for its stack) refuses its
// run, and is not shown running; once there is room again, it runs. Run in a fresh process: one
// that ran other cases keeps their ended threads' stacks for reuse.
TEST(BarGraph, AReaderThreadThatCannotStartRefusesTheRun)
{
    // gtest's DISABLED_ prefix makes an ordinary run skip the named case, so it is started from
    // here.
    VQX_EXPECT_THREAD_CASE_PASSES("BarGraph.DISABLED_AReaderThreadThatCannotStartRefusesTheRunInAFreshProcess");
}

// Run by the case above: in a forked child whose address space may grow by 4 MB only, the maps
// of the run fit and the reader's 8 MB stack does not.
TEST(BarGraph, DISABLED_AReaderThreadThatCannotStartRefusesTheRunInAFreshProcess)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow}, &f.Tree);
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint);
    // The maps are made and checked before the limit applies, so a refused run cannot be put down
    // to them.
    ASSERT_TRUE(temp.Ok && flow.Ok);
    temp.Write(PinzNowAsDateTime(), 10);
    // The lambda reports by exit code: 0 is a pass, 2 means the run started in spite of the limit,
    // 3 that Running stayed set after the refusal, 91 that the limit could not be put back, and 4
    // that the second run was refused too.
    const int status = vqxtest::RunWithSoftAddressGrowth(
        4LL << 20,
        [&](const rlimit& old) {
            if (v->DAQRun())
                return 2;
            if (v->Running)
                return 3;
            // Restores the old limit inside the child, and then the same view is run again: a
            // refused start must leave nothing behind that blocks the next one.
            if (setrlimit(RLIMIT_AS, &old) != 0)
                return 91;
            if (!v->DAQRun())
                return 4;
            v->DAQStop();
            return 0;
        },
        60);
    VQX_EXPECT_CHILD_PASSED(status);
}
