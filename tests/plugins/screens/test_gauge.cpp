// The gauge screen: its one tag taken by drop, its run against sample maps written as the unit
// plug-in writes them, the five gauge kinds, its settings dialog and its project element.
#include "ClsReadMapFile.h"
#include "ScreenSettings.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"
#include "gauge/ClsInterface.h"
#include "gauge/FormGraphCfg.h"
#include "gauge/FormViewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace screentest;
using rgraphgauge::TfrmGraphCfg;
using rgraphgauge::TfrmViewer;

namespace rgraphgauge {
extern const TPinzLibraryInfo kLibrary;
}

namespace {

// Times are counted in days here, so one second is 1/86400 of a day; adding it to a start time
// stamps a sample as newer than the one before it.
constexpr double kSecond = 1.0 / 86400.0;

// Four tags of one unit. The number after the name is the IO index that project elements save:
// Flow is written as IO 1 and Pump is found again by IO 3. The last number is the count of
// decimals, which is why Temp shows 42.3. Pump carries a list that maps 0 and 1 to names, and
// Camera is the video tag a gauge refuses.
struct Fixture : TViewFixture<TfrmViewer> {
    Fixture() : TViewFixture(760) {}
    TIONodeData* Temp = Tag("Temp", 0, 0, 1);
    TIONodeData* Flow = Tag("Flow", 1, 0, 2);
    TIONodeData* Pump = Tag("Pump", 3, 2, 0, {{"OFF", 0}, {"ON", 1}});
    TIONodeData* Video = Tag("Camera", 4, 5, 0);
};

void SaveShot(QWidget* w, const QString& name)
{
    // QPixmap::save does not create directories, so the folder has to exist before the grab is
    // written.
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

// pugixml answers a missing child with a null node whose text reads as "". A missing element
// therefore looks the same as an empty one here and does not crash the test.
std::string Child(TXmlNode n, const char* name) { return n.child(name).text().get(); }

}  // namespace

// ---------------------------------------------------------------- tag

TEST(Gauge, DropReplacesTheTagAndAGroupGivesItsFirstTag)
{
    // Each drop below starts from the state the one before it left, so the order of the blocks
    // matters: first drop, replacement, group, video tag, then a drop during a run.
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow}, &f.Tree);  // the first selected only
    ASSERT_EQ(v->RowCount(), 1);
    EXPECT_EQ(v->Row(0)->Link, f.Temp);
    ASSERT_NE(v->Gauge(), nullptr);
    EXPECT_EQ(v->Reader->Count(), 1);
    v->AddTagRecords({f.Flow}, &f.Tree);
    ASSERT_EQ(v->RowCount(), 1);
    EXPECT_EQ(v->Row(0)->Link, f.Flow);
    EXPECT_EQ(v->Reader->Count(), 1);  // the old tag's reader entry is gone
    EXPECT_EQ(v->Row(0)->ReaderIndex, 0);
    // The group stands first in the selection, so its first tag, Temp, wins over the Flow tag that
    // was dropped beside it.
    v->AddTagRecords({&f.Tree.Standard, f.Flow}, &f.Tree);
    ASSERT_EQ(v->RowCount(), 1);
    EXPECT_EQ(v->Row(0)->Link, f.Temp);
    // A video tag leaves the list empty and no gauge.
    v->AddTagRecords({f.Video}, &f.Tree);
    EXPECT_EQ(v->RowCount(), 0);
    // A refused video tag still clears the former tag: the row, the gauge and the reader entry go
    // together, so code that uses Gauge() has to expect null while the list is empty.
    EXPECT_EQ(v->Gauge(), nullptr);
    EXPECT_EQ(v->Reader->Count(), 0);
    // While running a drop changes nothing.
    v->AddTagRecords({f.Temp}, &f.Tree);
    // The writer creates the map that DAQRun opens. With a tag in the list and no map the run
    // would fail, as a later test shows.
    TMapWriter temp(*f.Temp->IOPoint);
    ASSERT_TRUE(v->DAQRun());
    v->AddTagRecords({f.Flow}, &f.Tree);
    EXPECT_EQ(v->Row(0)->Link, f.Temp);
    v->DAQStop();
}

// Runs the same three samples, two numbers and one text, through each kind in a fresh fixture.
// Pointer kinds keep the number in Value; marker kinds hold texts in Markers, so a text sample
// shows there but leaves a pointer where it was.
TEST(Gauge, EachKindFollowsNumbersAndTextSamples)
{
    struct Case {
        int kind;
        bool pointer;  // the kind has a pointer, else markers
    };
    // Kinds 0 to 2 have a pointer, 3 and 4 show markers. A new kind needs a row here and a
    // matching branch in the checks below.
    const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Fixture f;
        auto v = f.View();
        v->AddTagRecords({f.Temp}, &f.Tree);
        // The handler takes the kind as its argument and has to set it in two places: on the gauge
        // on show and in GaugeType, the value that is saved with the project.
        v->CircleGauge1Click(c.kind);
        ASSERT_EQ(v->Gauge()->Kind, c.kind);
        EXPECT_EQ(v->GaugeType, c.kind);
        TMapWriter temp(*f.Temp->IOPoint);
        v->UpdateInterval = 20;
        const TDateTime t0 = PinzNowAsDateTime();
        // The first sample is in the map before the run starts, so the view has to pick up what
        // was already written and not just what arrives later.
        temp.Write(t0, 12.5);
        ASSERT_TRUE(v->DAQRun());
        ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->ValueText == "12.5"; }));
        temp.Write(t0 + kSecond, 42.25);
        // 42.25 is exact in binary and lies halfway between 42.2 and 42.3. Rounding half to even
        // would give 42.2, so the expected text also fixes that halves round up.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->ValueText == "42.3"; }));
        // The row's text is the condition waited for; posted work is run afterwards so that the
        // gauge has caught up before it is read.
        vqxtest::RunPosted();
        if (c.pointer) {
            // The pointer gets the unrounded sample, 42.25, while the texts carry the tag's one
            // decimal.
            EXPECT_DOUBLE_EQ(v->Gauge()->Value, 42.25);
        } else {
            // The markers are, in order, the value, the unit and the tag name.
            EXPECT_EQ(v->Gauge()->Markers[0], "42.3");
            EXPECT_EQ(v->Gauge()->Markers[1], "V");
            EXPECT_EQ(v->Gauge()->Markers[2], "Temp");
        }
        if (c.kind == 0) {
            EXPECT_EQ(v->Gauge()->Title, "Temp : 42.3 V");
        }
        // The pull feeds the extremes.
        EXPECT_EQ(v->CellText(v->Row(0), 5), "42.3");
        // Column 5 holds the highest and column 6 the lowest value so far, from the samples 12.5
        // and 42.25.
        EXPECT_EQ(v->CellText(v->Row(0), 6), "12.5");
        // A text sample is written with the number 0 and a negative decimals count. If that 0 were
        // taken for a reading, the pointer would fall to 0 and the minimum would become 0.0.
        temp.Write(t0 + 2 * kSecond, 0, -1, "BURN");
        ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->SampleText == "BURN"; }));
        vqxtest::RunPosted();
        if (c.pointer) {
            EXPECT_DOUBLE_EQ(v->Gauge()->Value, 42.25);  // the pointer stays
        } else {
            EXPECT_EQ(v->Gauge()->Markers[0], "BURN");
        }
        EXPECT_EQ(v->CellText(v->Row(0), 3), "BURN");
        EXPECT_EQ(v->CellText(v->Row(0), 5), "42.3");  // a text leaves the extremes
        // The blink marks the cell that shows the text.
        f.Unit.State = 1;
        // The timer's handler is called directly, so the blink state is known without waiting for
        // a tick.
        v->TimerAlarmTimer();
        EXPECT_TRUE(v->AlarmBlink);
        EXPECT_EQ(v->BlinkCell(v->Row(0)), 3);
        v->DAQStop();
        EXPECT_FALSE(v->Running);
    }
}

// A digital tag shows the name from its list, not the number. The second sample, 7, has no entry
// in the list: ValueText still holds "7", but the marker and the value cell go empty. Extremes
// make no sense for states, so both columns show a dash.
TEST(Gauge, DigitalTagShowsItsItemNameAndDashesAsExtremes)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Pump}, &f.Tree);
    v->CircleGauge1Click(3);
    TMapWriter pump(*f.Pump->IOPoint);
    v->UpdateInterval = 20;
    const TDateTime t0 = PinzNowAsDateTime();
    pump.Write(t0, 1, 0);
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(0)->ValueText.empty(); }));
    vqxtest::RunPosted();
    EXPECT_EQ(v->Gauge()->Markers[0], "ON");
    EXPECT_EQ(v->CellText(v->Row(0), 3), "ON");
    EXPECT_EQ(v->CellText(v->Row(0), 5), "-");
    EXPECT_EQ(v->CellText(v->Row(0), 6), "-");
    pump.Write(t0 + kSecond, 7, 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->ValueText == "7"; }));
    vqxtest::RunPosted();
    EXPECT_EQ(v->Gauge()->Markers[0], "");
    EXPECT_EQ(v->CellText(v->Row(0), 3), "");
    v->DAQStop();
}

// The ring has been filled past its own length before the run starts, so the reader begins a lap
// behind the writer. It has to come out at the newest sample, 99.0, and not at an older one that
// lies at its own position.
TEST(Gauge, ReaderALapBehindShowsTheTrueNewestSample)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp}, &f.Tree);
    TMapWriter temp(*f.Temp->IOPoint);
    WriteLappedRing(temp, PinzNowAsDateTime());
    v->UpdateInterval = 20;
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(0)->ValueText.empty(); }));
    EXPECT_EQ(v->Row(0)->ValueText, "99.0");
    v->DAQStop();
}

// An empty list counts as a successful run, so Running turns true with nothing to read. A list
// with a tag whose map cannot be opened is a failure and must leave Running false.
TEST(Gauge, EmptyListRunsWithoutWorkerAndNoOpenMapFails)
{
    Fixture f;
    auto v = f.View();
    EXPECT_TRUE(v->DAQRun());
    EXPECT_TRUE(v->Running);
    v->DAQStop();
    EXPECT_FALSE(v->Running);
    v->AddTagRecords({f.Temp}, &f.Tree);  // no map was made for it
    EXPECT_FALSE(v->DAQRun());
    EXPECT_FALSE(v->Running);
}

// ---------------------------------------------------------------- settings

TEST(Gauge, DialogAppliesScaleOnlyForDialAndLinearAndOnlyWithNumbers)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp}, &f.Tree);
    int notes = 0;
    // The callback gets &notes as its self pointer and counts the change notices. Just a
    // successful ApplyCfg should send one, and the total is checked after the three dialogs.
    v->OnPropChangeResult = TPropChangeEvent(
        [](void* self, TPropValue*, int, TPropChangeType, void*) {
            ++*static_cast<int*>(self);
            return pcrOk;
        },
        &notes);
    {
        // "Numeric Gauge" keeps the scale though the edits changed.
        TfrmGraphCfg cfg(v.get());
        v->FillCfg(cfg);
        cfg.cbxGaugeType->setCurrentIndex(3);
        cfg.lbMax->setText("500");
        ASSERT_TRUE(v->ApplyCfg(cfg));
        // The limit stays at 100 although the edit says 500, because kind 3 has no scale to apply
        // it to; the kind itself does change.
        EXPECT_EQ(v->Setting.ScaleMax, 100);
        EXPECT_EQ(v->Gauge()->Kind, 3);
    }
    {
        // Every edit empty gives the dialog's defaults.
        TfrmGraphCfg cfg(v.get());
        v->FillCfg(cfg);
        cfg.cbxGaugeType->setCurrentIndex(0);
        // An empty edit counts as valid and stands for that field's default, unlike a text such as
        // "ten", which is refused further down.
        for (QLineEdit* e : {cfg.lbMin, cfg.lbMax, cfg.lbLabel, cfg.lbGS, cfg.lbGE, cfg.lbRS, cfg.lbRE})
            e->setText("");
        ASSERT_TRUE(v->ApplyCfg(cfg));
        EXPECT_EQ(v->Setting.ScaleMin, 0);
        EXPECT_EQ(v->Setting.ScaleMax, 100);
        EXPECT_EQ(v->Setting.LabelStep, 10);
        EXPECT_EQ(v->Setting.GreenStart, 0);
        EXPECT_EQ(v->Setting.GreenEnd, 70);
        EXPECT_EQ(v->Setting.RedStart, 80);
        EXPECT_EQ(v->Setting.RedEnd, 100);
        EXPECT_EQ(v->Gauge()->Kind, 0);
    }
    {
        // A bad number keeps the dialog open and applies nothing.
        TfrmGraphCfg cfg(v.get());
        v->FillCfg(cfg);
        // One good edit beside one bad edit shows that applying is all or nothing: -20 alone would
        // be valid, yet ScaleMin has to stay at 0.
        cfg.lbMin->setText("-20");
        cfg.lbRE->setText("ten");
        EXPECT_FALSE(cfg.FieldsValid());
        const int before = notes;
        EXPECT_FALSE(v->ApplyCfg(cfg));
        EXPECT_EQ(v->Setting.ScaleMin, 0);
        EXPECT_EQ(notes, before);
        // The window is shown first so that accept() has something to close. With a bad number it
        // has to stay visible and its result must not become Accepted.
        cfg.show();
        cfg.accept();
        EXPECT_TRUE(cfg.isVisible());
        EXPECT_EQ(cfg.result(), QDialog::Rejected);
        // A comma is read as the decimal sign, so "120,5" becomes 120.5; now accept() closes the
        // window and the -20 typed earlier is applied too.
        cfg.lbRE->setText("120,5");
        cfg.accept();
        EXPECT_FALSE(cfg.isVisible());
        ASSERT_TRUE(v->ApplyCfg(cfg));
        EXPECT_EQ(v->Setting.ScaleMin, -20);
        EXPECT_EQ(v->Setting.RedEnd, 120.5);
    }
    // Three notices: the numeric kind, the defaults and the corrected numbers. The refused attempt
    // added none.
    EXPECT_EQ(notes, 3);
    // Without a tag the kind is not kept, the other settings are.
    v->Clear1Click();
    // With the list cleared there is no gauge to give a kind to, so the chosen index 2 falls back
    // to 0, while the new limit of 50 is stored for the next tag.
    TfrmGraphCfg cfg(v.get());
    v->FillCfg(cfg);
    cfg.cbxGaugeType->setCurrentIndex(2);
    cfg.lbMax->setText("50");
    ASSERT_TRUE(v->ApplyCfg(cfg));
    EXPECT_EQ(v->GaugeType, 0);
    EXPECT_EQ(v->Setting.ScaleMax, 50);
}

// A double click on the swatch opens a colour window that answers later; OK recolours the swatch,
// an answer after the settings window went does nothing.
TEST(Gauge, SwatchDoubleClickOpensTheColourWindow)
{
    Fixture f;
    auto v = f.View();
    // Held by pointer so that the settings window can be destroyed while its colour window is
    // still open.
    auto cfg = std::make_unique<TfrmGraphCfg>(v.get());
    v->FillCfg(*cfg);
    // Looks for the colour window below the viewer and counts just a visible one, since an
    // answered window may still exist for a while.
    const auto chooser = [&v]() -> QColorDialog* {
        for (QColorDialog* d : v->findChildren<QColorDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    };
    cfg->Panel1DblClick();
    QColorDialog* d = chooser();
    ASSERT_TRUE(d) << "the settings window's swatch needs the viewer's colour window";
    // Red 0x12, green 0x34 and blue 0x56 come back as 0x563412, because the swatch keeps red in
    // the lowest byte.
    d->setCurrentColor(QColor(0x12, 0x34, 0x56));
    d->accept();
    EXPECT_TRUE(vqxtest::WaitFor([&] { return cfg->SwatchColor == 0x563412u; })) << "kept as 0x00BBGGRR";

    cfg->Panel1DblClick();
    d = chooser();
    ASSERT_TRUE(d);
    // The settings window goes before the answer. The colour window has to survive this, so it
    // cannot be owned by the settings window, and its answer must not reach the deleted swatch.
    cfg.reset();
    d->setCurrentColor(Qt::red);
    d->accept();  // nothing left to recolour
    vqxtest::RunPosted();
}

// The first view lives in its own scope and is gone before the second one reads, so whatever the
// second view shows came through the XML element.
TEST(Gauge, ProjectElementRoundTrip)
{
    Fixture f;
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    {
        auto v = f.View();
        v->AddTagRecords({f.Flow}, &f.Tree);
        v->Setting.ScaleMin = -5.5;
        v->Setting.ScaleMax = 250;
        v->Setting.LabelStep = 25;
        v->Setting.LabelVisible = false;
        v->Setting.LabelColor = 0x4080FF;
        v->Setting.GreenEnd = 150;
        v->Setting.RedStart = 200;
        v->Setting.RedEnd = 250;
        v->Setting.RedVisible = false;
        v->CircleGauge1Click(4);
        v->UpdateInterval = 250;
        v->SetCaption("Boiler");
        v->WriteConfig(node);
    }
    EXPECT_EQ(Child(node, "GAUGETYPE"), "4");
    // Scale numbers are written with two decimals, flags as 0 or 1 and colours as "$" with eight
    // hex digits. The key spellings, LABELVISBLE included, are part of the project format and must
    // not be changed.
    EXPECT_EQ(Child(node, "MINV"), "-5.50");
    EXPECT_EQ(Child(node, "LABELVISBLE"), "0");
    EXPECT_EQ(Child(node, "LABELCOLOR"), "$004080FF");
    EXPECT_EQ(Child(node, "ShowData"), "0");
    EXPECT_EQ(Child(node.child("DAQList").child("DAQ"), "IO"), "1");
    auto v = f.View();
    v->ReadConfig(node);
    EXPECT_EQ(v->GetCaption(), "Boiler");
    EXPECT_EQ(v->UpdateInterval, 250);
    EXPECT_EQ(v->Setting.ScaleMin, -5.5);
    EXPECT_EQ(v->Setting.ScaleMax, 250);
    EXPECT_EQ(v->Setting.LabelStep, 25);
    EXPECT_FALSE(v->Setting.LabelVisible);
    EXPECT_EQ(v->Setting.LabelColor, 0x4080FFu);
    EXPECT_EQ(v->Setting.GreenEnd, 150);
    EXPECT_EQ(v->Setting.RedStart, 200);
    EXPECT_FALSE(v->Setting.RedVisible);
    // This flag was not touched before saving, so it tells whether the two visibility flags are
    // kept apart: red is off and green is still on.
    EXPECT_TRUE(v->Setting.GreenVisible);
    ASSERT_EQ(v->RowCount(), 1);
    EXPECT_EQ(v->Row(0)->Link, f.Flow);
    EXPECT_EQ(v->GaugeType, 4);
    EXPECT_EQ(v->Gauge()->Kind, 4);
}

// Each case saves a valid element, spoils one key and loads it again. Just the spoiled setting may
// fall back to its default; the others keep their saved values and the tag still comes back as a
// row.
TEST(Gauge, MissingOrBadKeysTakeTheirDefaultsAndTheTagStillLoads)
{
    struct Case {
        const char* key;
        const char* text;  // null: the key is missing
        bool traced;
    };
    // A numeric key gives a trace line whether it is missing, empty or unreadable. A colour
    // differs: empty falls back silently, an unknown name is traced. The kind 9 is a readable
    // number but outside 0 to 4.
    const Case cases[] = {{"GEND", nullptr, true},        {"GEND", "", true},          {"RSTART", "", true},
                          {"RSTART", nullptr, true},      {"REND", "abc", true},       {"REND", nullptr, true},
                          {"REND", " ", true},            {"MAXV", nullptr, true},     {"MAXV", "", true},
                          {"MINV", "x1", true},           {"MINV", nullptr, true},     {"LABELV", "", true},
                          {"LABELV", nullptr, true},      {"GSTART", nullptr, true},   {"GSTART", "", true},
                          {"LABELCOLOR", "", false},      {"LABELCOLOR", "clNoSuch", true},
                          {"GAUGETYPE", "9", true}};
    TTraceCollector trace;
    ASSERT_TRUE(trace.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.text ? c.text : "(missing)"));
        Fixture f;
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("UI");
        {
            auto v = f.View();
            v->AddTagRecords({f.Temp}, &f.Tree);
            // The saved numbers all differ from the defaults 0, 100, 10, 0, 70, 80 and 100, so a
            // fallback cannot be mistaken for a value that was read.
            v->Setting.ScaleMin = 5;
            v->Setting.ScaleMax = 55;
            v->Setting.LabelStep = 6;
            v->Setting.GreenStart = 7;
            v->Setting.GreenEnd = 11;
            v->Setting.RedStart = 12;
            v->Setting.RedEnd = 13;
            v->CircleGauge1Click(2);
            v->WriteConfig(node);
        }
        ReplaceChild(node, c.key, c.text);
        // Takes away the lines traced so far, so that the count at the end covers ReadConfig
        // alone.
        trace.Lines();
        auto v = f.View();
        v->ReadConfig(node);
        ASSERT_EQ(v->RowCount(), 1);
        const std::string key = c.key;
        EXPECT_EQ(v->Setting.GreenEnd, key == "GEND" ? 70 : 11);
        EXPECT_EQ(v->Setting.RedStart, key == "RSTART" ? 80 : 12);
        EXPECT_EQ(v->Setting.RedEnd, key == "REND" ? 100 : 13);
        EXPECT_EQ(v->Setting.ScaleMax, key == "MAXV" ? 100 : 55);
        EXPECT_EQ(v->Setting.ScaleMin, key == "MINV" ? 0 : 5);
        EXPECT_EQ(v->Setting.LabelStep, key == "LABELV" ? 10 : 6);
        EXPECT_EQ(v->Setting.GreenStart, key == "GSTART" ? 0 : 7);
        // A spoiled colour becomes gray, not the yellow that a new view starts with, so the
        // fallback here is not the same as the initial setting.
        EXPECT_EQ(v->Setting.LabelColor, key == "LABELCOLOR" ? rgraphgauge::kLabelGray : rgraphgauge::kLabelYellow);
        EXPECT_EQ(v->GaugeType, key == "GAUGETYPE" ? 0 : 2);
        EXPECT_EQ(trace.Naming(key), c.traced ? 1 : 0) << "trace lines naming the key";
    }
}

// The list has no header command: a click on any column's title leaves rows, cells and the gauge
// as they were.
TEST(Gauge, ListHeaderClickChangesNothing)
{
    Fixture f;
    auto v = f.View();
    v->resize(600, 500);
    // The header needs a size and a layout before the positions of its sections mean anything, so
    // the view is shown before the clicks are aimed.
    v->show();
    v->AddTagRecords({f.Pump}, &f.Tree);
    v->CircleGauge1Click(3);
    ASSERT_EQ(v->RowCount(), 1);
    v->Row(0)->Node->setSelected(true);
    // Records both the text the view computes and the text held by the tree item for each column,
    // then the check mark and the selection, since a click could disturb one without the other.
    const auto snapshot = [&v] {
        std::vector<std::string> s;
        for (int c = 0; c < rgraphgauge::kColumnCount; ++c)
            s.push_back(v->CellText(v->Row(0), c) + "|" + v->Row(0)->Node->text(c).toStdString());
        s.push_back(std::to_string(v->Row(0)->Node->checkState(0)) + std::to_string(v->Row(0)->Node->isSelected()));
        return s;
    };
    const std::vector<std::string> before = snapshot();
    const QImage picture = v->ChartGauge->grab().toImage();
    QHeaderView* header = v->vst->header();
    for (int c = 0; c < rgraphgauge::kColumnCount; ++c) {
        // Aims at the middle of the section, away from its edges, where a press would start
        // resizing the column instead of clicking it.
        const QPoint at(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    vqxtest::RunPosted();
    ASSERT_EQ(v->RowCount(), 1);
    EXPECT_EQ(v->Row(0)->Link, f.Pump);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(v->GaugeType, 3);
    EXPECT_EQ(v->Gauge()->Kind, 3);
    EXPECT_EQ(v->ChartGauge->grab().toImage(), picture);
    EXPECT_FALSE(header->isSortIndicatorShown());
}

// Every saved tag still in the DAQ list comes back as a row, in the element's order, each read on
// its own; the gauge shows the first, of the saved kind.
TEST(Gauge, SeveralSavedTagsAllComeBackInOrder)
{
    Fixture f;
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    {
        auto v = f.View();
        v->AddTagRecords({f.Flow}, &f.Tree);
        v->WriteConfig(node);
    }
    node.child("GAUGETYPE").text() = 1;
    TXmlNode list = node.child("DAQList");
    TXmlNode second = list.append_copy(list.child("DAQ"));
    second.child("IO").text() = 0;
    list.prepend_copy(list.child("DAQ")).child("IO").text() = 77;  // no longer in the DAQ list
    // The first DAQ child is by now the copy with 77, so the list reads 77, 1, 0, 3. The unknown
    // 77 has to be skipped without leaving a gap in the rows or in the reader's indexes.
    list.append_copy(list.child("DAQ")).child("IO").text() = 3;
    auto v = f.View();
    v->ReadConfig(node);
    ASSERT_EQ(v->RowCount(), 3);
    EXPECT_EQ(v->Row(0)->Link, f.Flow);
    EXPECT_EQ(v->Row(1)->Link, f.Temp);
    EXPECT_EQ(v->Row(2)->Link, f.Pump);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v->Row(i)->ReaderIndex, i);
    EXPECT_EQ(v->Reader->Count(), 3);
    EXPECT_EQ(v->GaugeType, 1);
    ASSERT_NE(v->Gauge(), nullptr);
    EXPECT_EQ(v->Gauge()->Title, "Flow");

    // Saved again, the element lists the three in the same order.
    pugi::xml_document again;
    TXmlNode saved = again.append_child("UI");
    v->WriteConfig(saved);
    std::vector<std::string> ios;
    for (TXmlNode daq : saved.child("DAQList").children("DAQ"))
        ios.push_back(daq.child("IO").text().get());
    // Saving writes the rows, not the element that was loaded, so the entry with 77 has
    // disappeared.
    EXPECT_EQ(ios, (std::vector<std::string>{"1", "0", "3"}));
}

TEST(Gauge, NewViewDefaultsAndEntryObject)
{
    Fixture f;
    std::unique_ptr<TPinzVqx> p(PinzCreate<TPinzVqx>(rgraphgauge::kLibrary, nullptr, nullptr, tntRunScreen, false, &f.Canvas));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Info.Type, 1018);
    ClsInterfaceBase* e = p->Entry();
    ASSERT_EQ(e->Rows.Count, 6);
    EXPECT_STREQ(e->Row(1)->Value, "Gauge Graph");
    EXPECT_STREQ(e->Row(3)->Value, "");
    // The row then shows the screen's type number, 1018, and not the 107 passed in.
    p->SetDynamicID(107);
    EXPECT_STREQ(e->Row(3)->Value, "1018");
    void* window = nullptr;
    ASSERT_TRUE(p->Connect(&window));
    // A void pointer carries no type, and a cast from it does not adjust the address, so it is
    // turned back into TFormRUI first and then taken down to the viewer.
    auto* v = static_cast<TfrmViewer*>(static_cast<TFormRUI*>(window));
    EXPECT_EQ(v->Setting.ScaleMin, 0);
    EXPECT_EQ(v->Setting.ScaleMax, 100);
    EXPECT_EQ(v->Setting.LabelStep, 10);
    EXPECT_EQ(v->Setting.GreenEnd, 70);
    EXPECT_EQ(v->Setting.RedStart, 80);
    EXPECT_EQ(v->Setting.LabelColor, rgraphgauge::kLabelYellow);
    pugi::xml_document lang;
    ASSERT_TRUE(lang.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));
    TXmlNode rui = lang.find_node([](pugi::xml_node n) { return std::string(n.name()) == "RUI"; });
    ASSERT_TRUE(rui);
    // The language node is passed as pugixml's raw pointer, so the document must stay alive during
    // the call.
    SendPinDevice(p.get(), PD_SET_LANGUAGE, 0, 0, {}, rui.internal_object());
    EXPECT_STREQ(p->GetName(), "Gauge Graph");
    EXPECT_STREQ(e->Row(0)->Name, "General");
    EXPECT_STREQ(e->Row(5)->Name, "Update Interval");
    EXPECT_EQ(v->LangTexts.Count, rgraphgauge::kBuiltinTextCount);
    // Interval row: any text that is no integer gives 1000.
    e->Row(5)->SetValue("250");
    // SetValue changes just the row's text; PropertyChange is what carries it into the view.
    p->PropertyChange(e->Row(5), 5, pctEdit, nullptr);
    EXPECT_EQ(v->UpdateInterval, 250);
    e->Row(5)->SetValue("fast");
    p->PropertyChange(e->Row(5), 5, pctEdit, nullptr);
    EXPECT_EQ(v->UpdateInterval, 1000);
    pugi::xml_document doc;
    TXmlNode ui = doc.append_child("UI");
    p->WriteConfig(ui);
    EXPECT_EQ(Child(ui, "ID"), "1018");
    // QPointer turns null when its widget is destroyed, which proves that deleting the entry
    // object takes its window along.
    QPointer<QWidget> shown(static_cast<QWidget*>(window));
    p.reset();
    EXPECT_TRUE(shown.isNull());
}

TEST(Gauge, ScreenshotsOfTheFiveKinds)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp}, &f.Tree);
    v->resize(380, 420);
    v->show();
    f.Canvas.show();  // the list repaints only while it is visible
    TMapWriter temp(*f.Temp->IOPoint);
    v->UpdateInterval = 20;
    const TDateTime t0 = PinzNowAsDateTime();
    temp.Write(t0, 63.4);
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->ValueText == "63.4"; }));
    // The order follows the kind numbers 0 to 4, because the loop uses one index for both.
    const char* names[5] = {"gauge_circle.png", "gauge_horizontal.png", "gauge_vertical.png", "gauge_numeric.png",
                            "gauge_led.png"};
    for (int k = 0; k < 5; ++k) {
        v->CircleGauge1Click(k);
        temp.Write(t0 + (k + 1) * kSecond, 63.4);
        // Pointer kinds answer in Value and marker kinds in Markers[0], so either one tells that
        // the new gauge has received the sample.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Gauge()->Value == 63.4 || v->Gauge()->Markers[0] == "63.4"; }));
        vqxtest::RunPosted();
        SaveShot(v.get(), names[k]);
    }
    v->DAQStop();
    TfrmGraphCfg cfg(v.get());
    v->FillCfg(cfg);
    cfg.show();
    SaveShot(&cfg, "gauge_settings.png");
}

// The scale's numbers of the dial and the two linear kinds show whole at every size: painted
// unclipped or within their clips, measured with the font they are painted in. At 1250 pixels
// the dial's numbers are far taller than 20 pixels; the linear kinds' wider than 66.
TEST(Gauge, ScaleNumbersShowWholeAtEverySize)
{
    struct TCase {
        const char* Name;
        int Kind;
        QSize Size;
        double Min, Max, Step;
    };
    const TCase cases[] = {
        {"a dial of 1250 pixels", 0, {1250, 1450}, 0, 100, 10},
        {"a dial of 300 pixels", 0, {300, 380}, 0, 100, 10},
        {"a horizontal scale of wide numbers", 1, {1250, 400}, -12000000, 12000000, 6000000},
        {"a vertical scale of wide numbers", 2, {400, 900}, -12000000, 12000000, 6000000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture f;
        auto v = f.View();
        v->AddTagRecords({f.Temp}, &f.Tree);
        v->Setting.ScaleMin = c.Min;
        v->Setting.ScaleMax = c.Max;
        v->Setting.LabelStep = c.Step;
        v->CircleGauge1Click(c.Kind);
        v->resize(c.Size);
        v->show();
        f.Canvas.resize(c.Size + QSize(100, 100));
        f.Canvas.show();
        vqxtest::RunPosted();
        // A paint device that records the texts drawn on it, with their fonts and clips, in place
        // of pixels.
        TTextRecorder shown(v->ChartGauge->size());
        {
            // The painter lives in its own scope so that painting has ended before the recorder is
            // asked.
            QPainter p(&shown);
            v->ChartGauge->Paint(p);
        }
        const QString last = QString::number(c.Max, 'f', 0);
        const TTextRecorder::TText* top = shown.Find(last);
        ASSERT_NE(top, nullptr) << "the scale's last number is painted";
        const QFontMetricsF fm(top->Font);
        // These checks guard the test itself: they make sure the numbers really are larger than 20
        // pixels high or 66 wide, since smaller ones would fit and prove nothing.
        if (c.Kind == 0 && c.Size.width() > 1000) {
            ASSERT_GT(fm.height(), 20);
        }
        if (c.Kind != 0) {
            ASSERT_GT(fm.horizontalAdvance(QString::number(c.Min, 'f', 0)), 66);
        }
        // The message after << is evaluated just when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(shown.Cut().empty()) << shown.Cut().front();
    }
}
