// The line graph screen against sample maps written as the unit plug-in writes them.
#include "ClsInterface.h"
#include "FormViewer.h"
#include "PinzRxData.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QDir>
#include <QMimeData>
#include <QPointer>
#include <QTreeWidget>

#include <cmath>
#include <sstream>

using namespace screentest;
using rgraph::FromKey;
using rgraph::TfrmViewer;
using rgraph::ToKey;

namespace rgraph {
// The entry object tests hand this table to PinzCreate, which is why it is declared here by hand.
// Without extern a const at namespace scope would have internal linkage, and name and namespace
// have to match the definition for the link to succeed.
extern const TPinzLibraryInfo kLibrary;
}

namespace {

// TDateTime counts in days, so one second is 1/86400 of a unit. A step of 0.1 * kSecond therefore
// moves a time on by 100 ms.
constexpr double kSecond = 1.0 / 86400.0;

// A day ahead at 10:00:00.000, so every record is newer than the live window's end.
TDateTime Tomorrow10()
{
    // Adding 1 moves one whole day on. Taking the date apart and setting 10:00 again gives a time
    // between 10 and 34 hours ahead, whatever the hour of the run, and makes texts such as
    // "10:00:00:900" predictable.
    const TDateTimeParts p = DecodeDateTime(PinzNowAsDateTime() + 1);
    return MakeDateTime(p.Year, p.Month, p.Day, 10, 0, 0, 0);
}

// Members are destroyed in reverse order, so Canvas outlives the unit and the tree. The views are
// children of Canvas and hold the address of Tree, so a test has to declare its Fixture before the
// view. The view is then gone before either of them.
struct Fixture {
    QWidget Canvas;
    TFakeUnit Unit{"Acme", "PM100", "1"};
    TFakeDAQTree Tree;
    TIONodeData* Analog;
    TIONodeData* Text;
    TIONodeData* Digital;
    TIONodeData* Digital2;
    TIONodeData* Video;

    Fixture()
    {
        Canvas.resize(1000, 700);
        // The second argument numbers the tags 0 to 4, and a saved tag list refers to a tag by
        // this number: an IO of 2 in the ReadConfig test finds Digital. The third argument is the
        // kind of tag: 0 for numeric values, 2 for the two-state tags and 5 for the video tag.
        Analog = Unit.AddTag("Temp", 0, 0, 1);
        Text = Unit.AddTag("Status", 1, 0, 0);
        Digital = Unit.AddTag("Pump", 2, 2, 0, {{"OFF", 0}, {"ON", 1}});
        // These state texts have 6 and 4 characters while the pump's have at most 3. The test of
        // the right margin relies on that difference, so changing the texts changes which margin
        // it sees.
        Digital2 = Unit.AddTag("Valve", 3, 2, 0, {{"CLOSED", 0}, {"OPEN", 1}});
        Video = Unit.AddTag("Camera", 4, 5, 0);
        Tree.StandardTags = {Analog, Text, Digital, Digital2, Video};
    }
    std::unique_ptr<TfrmViewer> View()
    {
        // The view has a parent and an owning unique_ptr at once. That works because a QWidget
        // deleted first takes itself out of its parent's child list, so Canvas does not delete it
        // a second time.
        auto v = std::make_unique<TfrmViewer>(&Canvas);
        v->SetIOTree(&Tree);
        return v;
    }
};

// Copies the points in the container's own order, which QCustomPlot keeps sorted by key. Comparing
// two such lists checks count, order and exact values in one step. It does not work for gaps,
// since NaN is unequal even to itself; those points are looked at one by one.
std::vector<std::pair<double, double>> Points(const QCPGraph* g)
{
    std::vector<std::pair<double, double>> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out.push_back({it->key, it->value});
    return out;
}

void SaveShot(QWidget* w, const QString& name)
{
    // QStringLiteral takes literals alone, so VQX_BIN_DIR has to be a macro that expands to a
    // quoted string, which the compiler then joins with the rest of the path. mkpath also succeeds
    // when the folder is already there.
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

}  // namespace

TEST(LineGraph, RunStepDrawsExactlyTheRecordsWrittenWithGapsForTextSamples)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog, f.Text}, &f.Tree);
    ASSERT_EQ(v->RowCount(), 2);
    // The writers come before DAQRun because a run whose rows have no open map fails, as a test
    // further down shows. The two Ok flags are checked first, so a map that could not be made is
    // told apart from a fault in the graph.
    TMapWriter analog(*f.Analog->IOPoint), text(*f.Text->IOPoint);
    ASSERT_TRUE(analog.Ok && text.Ok);
    // 20 ms instead of the default 1000 keeps the wait for the samples short.
    v->UpdateInterval = 20;
    ASSERT_TRUE(v->DAQRun());
    const TDateTime base = Tomorrow10();
    std::vector<std::pair<double, double>> written;
    for (int i = 0; i < 10; ++i) {
        // Ten samples from 0.0 to 0.9 s with the values 0 to 13.5. The last one, 9 * 1.5, has to
        // come back as value text and maximum, the first as minimum, and 0.9 s as the time text.
        const TDateTime t = base + i * 0.1 * kSecond;
        analog.Write(t, i * 1.5);
        written.push_back({ToKey(t), i * 1.5});
    }
    analog.Write(base + 2 * kSecond, 99, 1, "", 0);  // invalid: never drawn
    text.Write(base, 1.0, 0);
    // A sample that carries a text has no number to draw. It still takes its place in the series
    // as a point with the value NaN, at which QCustomPlot interrupts the line, so the two texts
    // here part the first number from the last.
    text.Write(base + 0.5 * kSecond, 0, -1, "HHHH");
    text.Write(base + 0.7 * kSecond, 0, -2, "LLLL");
    text.Write(base + 0.9 * kSecond, 3.0, 0);
    rgraph::TLinkIOData2* a = v->Row(0);
    rgraph::TLinkIOData2* s = v->Row(1);
    // Both counts are needed because the rows are filled independently. The four of the second row
    // include the two NaN points, so a text sample that was dropped instead of stored would let
    // this wait run out.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return a->Series->dataCount() == 10 && s->Series->dataCount() == 4; }));
    EXPECT_EQ(Points(a->Series), written);
    const auto tp = Points(s->Series);
    EXPECT_EQ(tp[0], std::make_pair(ToKey(base), 1.0));
    EXPECT_TRUE(std::isnan(tp[1].second));
    EXPECT_TRUE(std::isnan(tp[2].second));
    EXPECT_EQ(tp[3], std::make_pair(ToKey(base + 0.9 * kSecond), 3.0));
    EXPECT_EQ(a->ValueText, "13.5");
    EXPECT_EQ(a->MaxValue, 13.5);
    EXPECT_EQ(a->MinValue, 0.0);
    EXPECT_EQ(a->TimeText, "10:00:00:900");
    EXPECT_FALSE(s->TextSample);  // the numeric sample after the text ended it
    // The live window ends at the newest sample.
    EXPECT_NEAR(v->EndTime, base + 0.9 * kSecond, 1e-9);
    // The span is measured from the newest sample with its milliseconds dropped: 59.1 s.
    EXPECT_NEAR(v->StartTime, base + (0.9 - 59.1) * kSecond, 1e-9);
    // Ten analog and four text records make 14. The invalid record is not counted. Had it been
    // taken, its value of 99 would also have become the maximum and its time of 2 s the end of the
    // window.
    EXPECT_EQ(v->RecordsDrawn, 14);
    v->DAQStop();
    EXPECT_FALSE(v->Running);
}

TEST(LineGraph, WindowSlidesAndCheckedSeriesAreTrimmedToItPlusFivePoints)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog, f.Text}, &f.Tree);
    v->SetRowChecked(v->Row(1), false);  // an unchecked row keeps every point
    TMapWriter analog(*f.Analog->IOPoint), other(*f.Text->IOPoint);
    // A span of 10 s, far shorter than the 30 s of data written below, so that the start of the
    // data has to slide out of the window.
    v->Hour = 0;
    v->Min = 0;
    v->Sec = 10;
    v->UpdateInterval = 20;
    ASSERT_TRUE(v->DAQRun());
    const TDateTime base = Tomorrow10();
    for (int i = 0; i < 30; ++i) {
        analog.Write(base + i * kSecond, i);
        other.Write(base + i * kSecond, i);
    }
    // Rows are pulled one after another, so one pass may carry a row's samples without the other's.
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        // The count of the checked row cannot tell when it is complete, because trimming lowers it
        // again. The wait therefore looks for the newest key, 29 s, at its end. isEmpty comes
        // first because constEnd() - 1 may not be read on an empty container.
        const auto& first = *v->Row(0)->Series->data();
        return v->Row(1)->Series->dataCount() == 30 && !first.isEmpty() &&
               (first.constEnd() - 1)->key == ToKey(base + 29 * kSecond);
    }));
    // Newest 29 s: the window is 19..29 s and five points before its start stay.
    std::vector<std::pair<double, double>> expected;
    // Fifteen points, 15 s to 29 s, remain of the thirty written, while the unchecked row still
    // holds all thirty at the same moment.
    for (int i = 15; i < 30; ++i)
        expected.push_back({ToKey(base + i * kSecond), double(i)});
    EXPECT_EQ(Points(v->Row(0)->Series), expected);
    EXPECT_NEAR(v->EndTime, base + 29 * kSecond, 1e-9);
    EXPECT_NEAR(v->StartTime, base + 19 * kSecond, 1e-9);
    EXPECT_NEAR(v->Chart1->xAxis->range().lower, ToKey(base + 19 * kSecond), 1e-3);
    // The axis reaches past the newest sample by a twentieth of the span: 5% of 10 s is 0.5 s, so
    // the window's end at 29 s gives an upper bound of 29.5 s. EndTime itself stays on the sample.
    EXPECT_NEAR(v->Chart1->xAxis->range().upper, ToKey(base + 29.5 * kSecond), 1e-3);
    v->DAQStop();
}

TEST(LineGraph, BatchThatBeginsInsideARecordIsReadFromItsFirstWholeRecord)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog}, &f.Tree);
    TMapWriter analog(*f.Analog->IOPoint);
    const TDateTime base = Tomorrow10();
    WriteLappedRing(analog, base);
    v->UpdateInterval = 20;
    // The whole records 34 to 99 lie 65 s apart from first to last. Under the default span of a
    // minute the older ones could be trimmed, and a short list would no longer tell whether the
    // reader had skipped a record.
    v->Hour = 1;
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->Series->dataCount() > 0; }));
    // The wait ends with the first points that appear. Running the posted calls lets work that is
    // already queued finish before the list is compared.
    vqxtest::RunPosted();
    // The lapped ring's 2047 bytes: the last byte of record 33, then records 34 to 99 whole.
    std::vector<std::pair<double, double>> expected;
    for (int i = 34; i < kLappedRecords; ++i)
        expected.push_back({ToKey(base + i * kSecond), double(i)});
    EXPECT_EQ(Points(v->Row(0)->Series), expected);
    v->DAQStop();
}

// Two cases that look alike but end differently. An empty list is a valid run that merely has
// nothing to read, so DAQRun succeeds and sets Running. A list in which no row has a map to open
// fails and leaves Running false.
TEST(LineGraph, NoRowsRunsWithoutWorkerAndNoOpenMapFails)
{
    Fixture f;
    auto v = f.View();
    EXPECT_TRUE(v->DAQRun());
    EXPECT_TRUE(v->Running);
    EXPECT_TRUE(v->actDelete->isEnabled());
    v->DAQStop();
    v->AddTagRecords({f.Analog}, &f.Tree);  // no map was made for it
    EXPECT_FALSE(v->DAQRun());
    EXPECT_FALSE(v->Running);
    EXPECT_TRUE(v->actDelete->isEnabled());
}

TEST(LineGraph, DropTakesGroupsSkipsVideoAndRefusesForeignTrees)
{
    Fixture f;
    auto v = f.View();
    // The group stands first and Analog is selected as well. The group gives four rows, its five
    // tags less the video one; a fifth row would show that the walk went on to the selected tag.
    f.Tree.Selection = {&f.Tree.Standard, f.Analog};
    v->AddTags(&f.Tree);
    // The group's tags without the video one; the rest of the selection is not visited.
    ASSERT_EQ(v->RowCount(), 4);
    EXPECT_EQ(v->Row(0)->Link, f.Analog);
    EXPECT_EQ(v->Row(3)->Link, f.Digital2);
    EXPECT_EQ(v->Row(0)->Color, 0xFFFF00u);  // the first tag draws in aqua
    // Colours are stored as 0xBBGGRR, so 0xFFFF00 of the first row is blue plus green. The second
    // row's value reads the same in either byte order.
    EXPECT_EQ(v->Row(1)->Color, 0xFF00FFu);
    TFakeDAQTree other;
    // A tag of 0 in place of the DAQ list's 100 marks a tree that AddTags must refuse, so the row
    // count stays at four.
    other.Tag = 0;
    other.Selection = {f.Video};
    v->AddTags(&other);
    EXPECT_EQ(v->RowCount(), 4);
    // Code 83: every row of the removed tag goes.
    v->DeleteIO(f.Analog);
    ASSERT_EQ(v->RowCount(), 3);
    EXPECT_EQ(v->Row(0)->Link, f.Text);
    // Removing the first of four rows moves the others up, and their reader indexes follow: the
    // last row had index 3 and now has 2. An index left as it was would point past the three
    // remaining rows.
    EXPECT_EQ(v->Row(2)->ReaderIndex, 2);
}

TEST(LineGraph, DropsAreTakenOnlyFromTheDAQListTree)
{
    Fixture f;
    auto v = f.View();
    f.Tree.Selection = {f.Analog, f.Text};
    // A drop without a drag in progress never reaches a widget: the handlers are called as the
    // chart's and the list's drag events call them.
    auto drop = [&v](bool onList, const char* mime) {
        // The payload is empty because the type name alone is tested. The tags themselves come
        // from the tree's Selection, not from the dropped data.
        QMimeData data;
        data.setData(mime, QByteArray());
        QDropEvent e(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The chart and the list each have their own drag-over handler but share one drop handler.
        // A drop is carried out when drag-over accepts, as in a real drag, so the row count that
        // comes back shows whether the event was taken.
        if (onList ? v->vstDragOver(&e) : v->Chart1DragOver(&e))
            v->vstDragDrop();
        return v->RowCount();
    };
    struct Case {
        const char* what;
        const char* mime;
        int treeTag;
        bool running;
        int rows;
    };
    // Each of the first three cases breaks one condition and keeps the other two, so a refusal can
    // be traced to that condition. The last one meets all three and has to add both selected tags.
    const Case cases[] = {
        {"another mime type", "text/plain", 100, false, 0},
        {"a tree without the DAQ list's tag", kDAQTagsMime, 0, false, 0},
        {"while running", kDAQTagsMime, 100, true, 0},
        {"the DAQ list's tags", kDAQTagsMime, 100, false, 2},
    };
    for (const Case& c : cases) {
        f.Tree.Tag = c.treeTag;
        v->Running = c.running;
        EXPECT_EQ(drop(false, c.mime), c.rows) << "chart: " << c.what;
        // Running is set by hand without a real run and is lowered again before the list is
        // cleared. Clearing lets the second drop start from no rows; otherwise the accepted case
        // would count four instead of two.
        v->Running = false;
        v->Clear1Click();
        v->Running = c.running;
        EXPECT_EQ(drop(true, c.mime), c.rows) << "list: " << c.what;
        v->Running = false;
        v->Clear1Click();
    }
}

TEST(LineGraph, DigitalTagsGetTheirOwnBandBelowTheAnalogAxis)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog, f.Digital, f.Digital2}, &f.Tree);
    EXPECT_EQ(v->Chart1->axisRectCount(), 3);
    // The digital share of 30 percent is divided among the bands, 15 for each of two, and the main
    // plot takes the other 70. With one band left after the unchecking below, that band gets the
    // whole 30.
    EXPECT_EQ(v->Chart1->plotLayout()->rowStretchFactors(), (QList<double>{70, 15, 15}));
    auto* band = v->Chart1->axisRect(1);
    // Half a unit of room below 0 and above 1 keeps both state lines away from the band's edges.
    EXPECT_EQ(band->axis(QCPAxis::atLeft)->range(), QCPRange(-0.5, 1.5));
    // The dynamic cast gives null when the axis has another kind of ticker, hence the ASSERT
    // before its ticks are read. The keys 0 and 1 are the state values, so the axis shows OFF and
    // ON in place of numbers.
    auto ticker = band->axis(QCPAxis::atLeft)->ticker().dynamicCast<QCPAxisTickerText>();
    ASSERT_TRUE(ticker);
    EXPECT_EQ(ticker->ticks().value(0), "OFF");
    EXPECT_EQ(ticker->ticks().value(1), "ON");
    // With lsStepLeft a value holds until the next sample. Straight lines would show a switch as a
    // slope through values that the tag never had.
    EXPECT_EQ(v->Row(1)->Series->lineStyle(), QCPGraph::lsStepLeft);
    // Unchecking a digital row hides its line and removes its band.
    v->Row(1)->Node->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(v->Row(1)->Series->visible());
    EXPECT_EQ(v->Chart1->axisRectCount(), 2);
    EXPECT_EQ(v->Chart1->plotLayout()->rowStretchFactors(), (QList<double>{70, 30}));
}

TEST(LineGraph, SettingsAndTagsSurviveSaveAndReopenThroughTheEntryObject)
{
    Fixture f;
    // Builds an instance in the order these tests use: create it, connect it so that its window
    // exists, then hand it the tree. Each call gives a separate instance on the same canvas and
    // tree, so the second shares nothing with the first but the saved element.
    auto make = [&f] {
        TPinzVqx* p = PinzCreate<TPinzVqx>(rgraph::kLibrary, nullptr, nullptr, tntRunScreen, false, &f.Canvas);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and does not compile in
        // a lambda that returns one.
        EXPECT_NE(p, nullptr);
        p->Connect(nullptr);
        // The last parameter takes an XML node pointer in other calls, so it carries no type of
        // its own. The cast makes sure that the address passed is that of the IDAQTree part, which
        // may differ from the address of the whole fake tree.
        SendPinDevice(p, PD_SET_IO_TREE, 0, 0, {}, static_cast<IDAQTree*>(&f.Tree));
        return std::unique_ptr<TPinzVqx>(p);
    };
    auto first = make();
    auto* entry = static_cast<rgraph::ClsInterface*>(first->Entry());
    TfrmViewer* v = entry->View;
    v->AddTagRecords({f.Analog, f.Digital}, &f.Tree);
    v->SetCaption("Boiler");
    v->setGeometry(12, 34, 500, 320);
    // The settings differ from what reading an element without them gives, for example 40 against
    // a digital share of 30, a line of 3 against 1 and points of 5 against 2. A setting that is
    // not written or not read back then fails below.
    v->LeftMin = -10.5;
    v->LeftMax = 99.25;
    v->Hour = 1;
    v->Min = 2;
    v->Sec = 3;
    v->Format_Idx = 3;
    v->DIAxis = 40;
    v->LineThick = 3;
    v->PointSize = 5;
    v->ShowData = true;
    v->ShowFlowTagName = true;
    v->Row(0)->Color = 0x0000FF;
    v->Row(0)->FlowLabel.Left = 77;
    v->Row(1)->Node->setCheckState(0, Qt::Unchecked);
    v->vst->setColumnWidth(3, 123);
    TPropValue interval;
    interval.SetValue("250");
    first->PropertyChange(&interval, rgraph::ROW_UPDATE_INTERVAL, pctEdit, nullptr);
    EXPECT_EQ(v->UpdateInterval, 250);

    pugi::xml_document doc;
    TXmlNode ui = doc.append_child("UI");
    first->WriteConfig(ui);
    EXPECT_STREQ(ui.first_child().name(), "ID");
    EXPECT_STREQ(ui.child("ID").text().get(), "1002");
    EXPECT_STREQ(ui.child("LeftMin").text().get(), "-10.50");
    // WriteConfig does not write TabIndex, so the test adds it to check that it is read. It has to
    // go again before the comparison at the end, or the two elements would differ by it.
    ui.append_attribute("TabIndex") = 2;

    auto second = make();
    second->ReadConfig(ui, prtRunScreen);
    TfrmViewer* w = static_cast<rgraph::ClsInterface*>(second->Entry())->View;
    EXPECT_EQ(w->GetCaption(), "Boiler");
    EXPECT_STREQ(second->GetName(), "Boiler");
    EXPECT_STREQ(second->Entry()->Row(rgraph::ROW_UPDATE_INTERVAL)->Value, "250");
    EXPECT_EQ(w->TabIndex, 2);
    EXPECT_EQ(w->geometry(), QRect(12, 34, 500, 320));
    EXPECT_EQ(std::vector<double>({w->LeftMin, w->LeftMax}), std::vector<double>({-10.5, 99.25}));
    EXPECT_EQ(std::vector<int>({w->Hour, w->Min, w->Sec, w->Format_Idx, w->DIAxis, w->LineThick, w->PointSize}),
              std::vector<int>({1, 2, 3, 3, 40, 3, 5}));
    EXPECT_TRUE(w->ShowData);
    EXPECT_TRUE(w->ShowFlowTagName);
    EXPECT_EQ(w->vst->columnWidth(3), 123);
    ASSERT_EQ(w->RowCount(), 2);
    EXPECT_EQ(w->Row(0)->Link, f.Analog);
    EXPECT_EQ(w->Row(1)->Link, f.Digital);
    EXPECT_EQ(w->Row(0)->Color, 0x0000FFu);
    EXPECT_EQ(w->Row(0)->FlowLabel.Left, 77);
    EXPECT_TRUE(w->Row(0)->Series->visible());
    EXPECT_FALSE(w->Row(1)->Series->visible());
    EXPECT_FALSE(w->RowChecked(w->Row(1)));

    // Written again, the element is the same.
    pugi::xml_document again;
    second->WriteConfig(again.append_child("UI"));
    ui.remove_attribute("TabIndex");
    // A TXmlNode is a handle, so removing a child through the loop's copy n changes the document
    // behind it. ListHeight is thereby left out of the comparison on both sides.
    for (TXmlNode n : {ui, again.child("UI")})
        n.remove_child("ListHeight");
    // Comparing the printed text covers the order of the elements and the exact spelling of each
    // number, not just the values that were checked one by one above.
    std::ostringstream a, b;
    ui.print(a);
    again.child("UI").print(b);
    EXPECT_EQ(a.str(), b.str());
}

TEST(LineGraph, ReadDefaultsBadLimitsAndMissingTags)
{
    Fixture f;
    {
        auto v = f.View();
        pugi::xml_document doc;
        TXmlNode ui = doc.append_child("UI");
        ui.append_child("LeftMin").text() = "0";
        ui.append_child("LeftMax").text() = "1";
        v->ReadConfig(ui);
        EXPECT_EQ(v->geometry(), QRect(0, 0, 300, 300));
        EXPECT_EQ(v->GetCaption(), "");
        EXPECT_EQ(std::vector<int>({v->Hour, v->Min, v->Sec, v->Format_Idx, v->LineThick, v->PointStyle,
                                    v->PointSize, v->DIAxis, v->UpdateInterval}),
                  std::vector<int>({0, 0, 0, 0, 1, 0, 2, 30, 1000}));
        EXPECT_TRUE(v->ShowPoint);
        EXPECT_FALSE(v->ShowTagName1->isChecked());
        EXPECT_TRUE(v->ShowTagVisible1->isChecked());
        EXPECT_FALSE(v->ShowFlowTagName);
        EXPECT_TRUE(v->ShowFlowTagValue);
        EXPECT_FALSE(v->btnShowList->isChecked());
        std::vector<int> widths;
        for (int c = 0; c < rgraph::kColumnCount; ++c)
            widths.push_back(v->vst->columnWidth(c));
        // The device column's default 40 is widened to its heading.
        EXPECT_EQ(widths, (std::vector<int>{50, 20, 50, 100, 180, 70, 60, 70, 70}));
        EXPECT_EQ(v->RowCount(), 0);
    }
    // The view's own limits are -50 and 200, and they stay where the text is no number: "abc"
    // leaves -50 and an empty maximum leaves 200. Exponents are read too, with either decimal
    // sign, so "2,5e2" is 250. Point sizes of 0 and -3 are raised to 1.
    struct Case {
        const char* leftMin;
        const char* leftMax;
        const char* pointSize;
        double expectMin, expectMax;
        int expectPointSize;
    };
    // A bad limit keeps the view's value; "," reads like "."; the tags after it are still read.
    const Case cases[] = {
        {"abc", "1,5", "0", -50.0, 1.5, 1},
        {"-2.25", "", "-3", -2.25, 200.0, 1},
        {"1e2", "2,5e2", "7", 100.0, 250.0, 7},
    };
    for (const Case& c : cases) {
        auto v = f.View();
        pugi::xml_document doc;
        TXmlNode ui = doc.append_child("UI");
        ui.append_child("LeftMin").text() = c.leftMin;
        ui.append_child("LeftMax").text() = c.leftMax;
        ui.append_child("PointSize").text() = c.pointSize;
        TXmlNode list = ui.append_child("DAQList");
        auto tag = [&list](const char* vendor, int io, const char* visible, const char* flowLeft) {
            TXmlNode d = list.append_child("DAQ");
            d.append_child("Vendor").text() = vendor;
            d.append_child("Name").text() = "PM100";
            d.append_child("Address").text() = "1";
            d.append_child("IO").text() = io;
            // With null the element is left out altogether, which is another case than a "0" in
            // it: a tag without Visible comes up shown.
            if (visible)
                d.append_child("Visible").text() = visible;
            d.append_child("FlowLeft").text() = flowLeft;
        };
        tag("Acme", 2, "0", "12");
        tag("Other", 0, nullptr, "50");  // no such device: dropped
        tag("Acme", 0, nullptr, "50");
        v->ReadConfig(ui);
        EXPECT_EQ(v->LeftMin, c.expectMin) << c.leftMin;
        EXPECT_EQ(v->LeftMax, c.expectMax) << c.leftMax;
        EXPECT_EQ(v->PointSize, c.expectPointSize) << c.pointSize;
        ASSERT_EQ(v->RowCount(), 2);
        EXPECT_EQ(v->Row(0)->Link, f.Digital);
        EXPECT_FALSE(v->Row(0)->Series->visible());
        // The saved 12 is raised to 40, the same lower bound that holds when a label is dragged.
        EXPECT_EQ(v->Row(0)->FlowLabel.Left, 40);
        EXPECT_EQ(v->Row(1)->Link, f.Analog);
        EXPECT_TRUE(v->Row(1)->Series->visible());
    }
}

TEST(LineGraph, LanguageSectionShorterThanTheTextsFallsBackToBuiltInTexts)
{
    Fixture f;
    auto v = f.View();
    pugi::xml_document doc;
    TXmlNode rui = doc.append_child("RUI");
    v->SetLanguage(rui);  // no section: nothing changes
    EXPECT_EQ(v->GetCaption(), "Line Graph");
    TXmlNode section = rui.append_child("_1002");
    // Texts are taken by position. The caption is text 0 and the heading of column 1 is text 2.
    // Column 5 and the menu items lie beyond the four given here, so each keeps its built-in text
    // while the earlier ones change.
    for (const char* t : {"Kurve", "", "Farbe", "Tag"})
        section.append_child("t").text() = t;
    v->SetLanguage(rui);
    EXPECT_EQ(v->GetCaption(), "Kurve");
    EXPECT_EQ(v->vst->headerItem()->text(1), "Farbe");
    EXPECT_EQ(v->vst->headerItem()->text(5), "Data");
    EXPECT_EQ(v->actDelete->text(), "Delete");
    EXPECT_EQ(v->ShowFlowValue1->text(), "Show Flow Value");
}

// A language switch retitles the time axis on the drawn chart at once, idle or running, not at the
// next sample's replot.
TEST(LineGraph, LanguageSwitchRedrawsTheTimeAxisTitleAtOnce)
{
    Fixture f;
    auto v = f.View();
    v->show();
    pugi::xml_document doc;
    TXmlNode rui = doc.append_child("RUI");
    TXmlNode section = rui.append_child("_1002");
    // The fifth text is the word for time. The axis title joins it with the time format, which is
    // why the format in brackets stays the same in every language.
    for (const char* t : {"선 그래프", "", "색상", "태그", "시간"})
        section.append_child("t").text() = t;
    int replots = 0;
    QObject::connect(v->Chart1, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    // The first show draws the chart; after that an idle chart is drawn only when told.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return replots > 0; }));
    // The condition never holds, so this simply handles events for 300 ms. Late replots of the
    // first show are over by then, and the counter set to zero next counts what the language
    // switch causes.
    vqxtest::WaitFor([] { return false; }, 300);
    replots = 0;
    v->SetLanguage(rui);
    EXPECT_EQ(v->Chart1->xAxis->label(), QStringLiteral("시간 (hh:mm:ss)"));
    EXPECT_TRUE(vqxtest::WaitFor([&] { return replots > 0; })) << "the chart still shows the old title";
}

TEST(LineGraph, EntryObjectRowsAndLanguageCommands)
{
    Fixture f;
    std::unique_ptr<TPinzVqx> p(PinzCreate<TPinzVqx>(rgraph::kLibrary, nullptr, nullptr, tntRunScreen, false, &f.Canvas));
    ASSERT_TRUE(p);
    ClsInterfaceBase* e = p->Entry();
    ASSERT_EQ(e->Rows.Count, 6);
    EXPECT_STREQ(e->Row(5)->Name, "Update Interval");
    EXPECT_STREQ(e->Row(5)->Unit, "msec");
    // The ID row is empty until an id has been assigned. SetDynamicID fills it, but with the type
    // id 1002 and not with the 107 that was passed.
    EXPECT_STREQ(e->Row(3)->Value, "");
    // "ID" shows the plug-in's type id, whatever the instance's dynamic id.
    p->SetDynamicID(107);
    EXPECT_EQ(p->Info.DynamicID, 107);
    EXPECT_STREQ(e->Row(3)->Value, "1002");
    EXPECT_EQ(SendPinDevice(p.get(), PD_GET_POPUP_MENU).Data, nullptr);
    void* window = nullptr;
    ASSERT_TRUE(p->Connect(&window));
    EXPECT_EQ(static_cast<QWidget*>(window)->parentWidget(), &f.Canvas);
    pugi::xml_document doc;
    TXmlNode rui = doc.append_child("RUI");
    TXmlNode section = rui.append_child("_1002");
    // A section of 58 texts. Position 0 becomes the instance's name and position 51 the name of
    // row 1; the rest are fillers that nothing here looks at.
    for (int i = 0; i < 58; ++i)
        section.append_child("t").text() = i == 0 ? "Trend" : i == 51 ? "Caption" : "x";
    SendPinDevice(p.get(), PD_SET_LANGUAGE, 0, 0, {}, rui.internal_object());
    EXPECT_STREQ(p->GetName(), "Trend");
    EXPECT_STREQ(e->Row(1)->Name, "Caption");
    TPropValue* name = e->Row(1);
    // From here on the name is the user's own. The language change that follows may translate
    // other texts but has to leave "Mine" alone, whereas the language's "Trend" was taken while no
    // name had been typed.
    name->SetValue("Mine");
    p->PropertyChange(name, 1, pctEdit, nullptr);
    SendPinDevice(p.get(), PD_CHANGE_LANGUAGE, 0, 0, {}, rui.internal_object());
    EXPECT_STREQ(p->GetName(), "Mine");
    TPropValue* interval = e->Row(5);
    // A text that is no number leaves the interval at 1000 ms, yet the row keeps showing what was
    // typed.
    interval->SetValue("abc");
    p->PropertyChange(interval, 5, pctEdit, nullptr);
    EXPECT_EQ(static_cast<rgraph::ClsInterface*>(e)->View->UpdateInterval, 1000);
    EXPECT_STREQ(interval->Value, "abc");
    // Deleting the instance takes its window along.
    QPointer<QWidget> shown(static_cast<QWidget*>(window));
    p.reset();
    EXPECT_TRUE(shown.isNull());
}

TEST(LineGraph, ScreenshotOfARunningGraph)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog, f.Text, f.Digital}, &f.Tree);
    TMapWriter analog(*f.Analog->IOPoint), text(*f.Text->IOPoint), digital(*f.Digital->IOPoint);
    v->UpdateInterval = 20;
    // A span of 30 s holds all 60 samples, which lie half a second apart and cover 29.5 s.
    v->Min = 0;
    v->Sec = 30;
    v->LeftMin = -20;
    v->LeftMax = 120;
    v->SetLeftRange(v->LeftMin, v->LeftMax);
    v->ShowData1->trigger();
    v->ShowFlowTagName1->trigger();
    f.Canvas.show();
    v->show();
    vqxtest::RunPosted();
    ASSERT_TRUE(v->DAQRun());
    const TDateTime base = Tomorrow10();
    for (int i = 0; i < 60; ++i) {
        const TDateTime t = base + i * 0.5 * kSecond;
        analog.Write(t, 50 + 40 * std::sin(i / 6.0));
        // The samples 20 to 25, from 10 to 12.5 s, are texts and leave a gap in the second line.
        // The digital tag below changes state every ten samples, that is every 5 s.
        if (i >= 20 && i < 26)
            text.Write(t, 0, -1, "HHHH");
        else
            text.Write(t, 30 + i * 0.5, 0);
        digital.Write(t, (i / 10) % 2, 0);
    }
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(2)->Series->dataCount() >= 52; }));
    vqxtest::RunPosted();
    v->RefreshChart();
    SaveShot(v.get(), "line_graph_running.png");
    v->DAQStop();
}

TEST(LineGraph, DigitalValueTextIsTheIntegerPartModuloTwoWithItsSign)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Digital}, &f.Tree);
    TMapWriter digital(*f.Digital->IOPoint);
    v->UpdateInterval = 20;
    ASSERT_TRUE(v->DAQRun());
    const TDateTime base = Tomorrow10();
    // 3 has the remainder 1 when divided by two, which shows as ON. The -3 further down leaves -1,
    // because division in C++ truncates toward zero and the remainder keeps the sign of the
    // number.
    digital.Write(base, 3.0, 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->Series->dataCount() == 1; }));
    EXPECT_EQ(v->Row(0)->ValueText, "1");
    EXPECT_EQ(v->CellText(v->Row(0), 5), "ON");
    digital.Write(base + kSecond, -3.0, 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->Series->dataCount() == 2; }));
    EXPECT_EQ(v->Row(0)->ValueText, "-1");
    v->DAQStop();
    // After the run the data column shows dashes in place of the last value.
    EXPECT_EQ(v->CellText(v->Row(0), 5), "--");
}

TEST(LineGraph, ZoomFreezesUndoRestoresAndCtrlPanMovesOnlyTheValueRange)
{
    Fixture f;
    auto v = f.View();
    // Undoing the zoom takes the value axis from these two fields, hence the range of 0 to 100
    // expected after it.
    v->LeftMin = 0;
    v->LeftMax = 100;
    const double start = ToKey(v->StartTime), end = ToKey(v->EndTime);
    v->Chart1Zoom(start + 5, start + 10, 10, 20);
    EXPECT_TRUE(v->Frozen);
    v->Chart1UndoZoom();
    EXPECT_FALSE(v->Frozen);
    EXPECT_NEAR(v->Chart1->xAxis->range().lower, start, 1e-3);
    EXPECT_NEAR(v->Chart1->xAxis->range().upper, end + 0.05 * (end - start), 1e-3);
    EXPECT_EQ(v->Chart1->yAxis->range(), QCPRange(0, 100));
    v->ShiftState = 1;  // Ctrl held
    // A pan of 10 with Ctrl moves both limits, 0 and 100 to 10 and 110, and the graph goes on
    // following. Without Ctrl the pan below moves the time axis by 3 s, and that freezes the
    // window so that new samples do not pull it back.
    v->Chart1Scroll(0, 10);
    EXPECT_FALSE(v->Frozen);
    EXPECT_EQ(std::make_pair(v->LeftMin, v->LeftMax), std::make_pair(10.0, 110.0));
    v->ShiftState = 0;
    v->Chart1Scroll(3, 0);
    EXPECT_TRUE(v->Frozen);
    EXPECT_NEAR(v->Chart1->xAxis->range().lower, start + 3, 1e-3);
    v->btnDrawRunClick();  // follow again
    EXPECT_FALSE(v->Frozen);
    EXPECT_NEAR(v->Chart1->xAxis->range().lower, start, 1e-3);
}

TEST(LineGraph, WheelStepsTheSpanByTheTimeFormatAndTheValueAxisWithShift)
{
    // h, m and s are the span before the wheel step and eh, em and es the span after it. Formats 0
    // and 1 step by a minute, so 0:59:00 becomes 1:00:00, but 23:59:00 becomes 24:00:00 in format
    // 0 and 0:00:00 in format 1. A span of a single unit is not lowered any further.
    struct Case {
        const char* what;
        int formatIdx, shift, delta;
        int h, m, s;
        int eh, em, es;
    };
    const Case cases[] = {
        {"format 1: 0:59:00 up", 1, 0, 120, 0, 59, 0, 1, 0, 0},
        {"format 1: the hour wraps", 1, 0, 120, 23, 59, 0, 0, 0, 0},
        {"format 0: the hour does not wrap", 0, 0, 120, 23, 59, 0, 24, 0, 0},
        {"format 1: 0:01:00 down stays", 1, 0, -120, 0, 1, 0, 0, 1, 0},
        {"format 2: 0:00:01 down stays", 2, 0, -120, 0, 0, 1, 0, 0, 1},
        {"format 2: 0:01:01 down", 2, 0, -120, 0, 1, 1, 0, 0, 59},
        {"format 0: 1:01:00 down", 0, 0, -120, 1, 1, 0, 0, 59, 0},
        {"format 4: no change", 4, 0, 120, 0, 1, 0, 0, 1, 0},
        {"Alt: no change", 1, 2, 120, 0, 1, 0, 0, 1, 0},
    };
    Fixture f;
    for (const Case& c : cases) {
        auto v = f.View();
        v->Format_Idx = c.formatIdx;
        v->ShiftState = c.shift;
        v->Hour = c.h;
        v->Min = c.m;
        v->Sec = c.s;
        v->WheelStep(c.delta);
        EXPECT_EQ(std::vector<int>({v->Hour, v->Min, v->Sec}), std::vector<int>({c.eh, c.em, c.es})) << c.what;
    }
    auto v = f.View();
    v->ShiftState = 3;  // Shift: the value axis only
    v->LeftMin = 0;
    v->LeftMax = 1;
    // One step down would bring the maximum from 1 to 0, onto the minimum, and leave the axis
    // without height, so it is refused. One step up gives 2.
    v->WheelStep(-120);
    EXPECT_EQ(v->LeftMax, 1);
    v->WheelStep(120);
    EXPECT_EQ(v->LeftMax, 2);
    EXPECT_EQ(v->Chart1->yAxis->range(), QCPRange(0, 2));
}

TEST(LineGraph, DraggedFlowLabelStaysBetweenFortyAndThePlotWidth)
{
    Fixture f;
    auto v = f.View();
    v->resize(700, 400);
    v->AddTagRecords({f.Analog}, &f.Tree);
    f.Canvas.show();
    v->show();
    vqxtest::RunPosted();
    v->RefreshChart();
    // The plot has to be clearly wider than 40 pixels plus a label; otherwise the lower and the
    // upper bound of the label's position would meet and the two checks below could not be told
    // apart.
    ASSERT_GT(v->Chart1->axisRect(0)->width(), 300);
    rgraph::TLinkIOData2* r = v->Row(0);
    r->FlowLabel.Left = 12;
    v->OnFlowLabelDragging(r);
    EXPECT_EQ(r->FlowLabel.Left, 40);
    EXPECT_TRUE(r->LabelDragging);
    const int width = v->Chart1->axisRect(0)->width();
    // The width is taken from the drawn label, since it depends on font and text. The greatest
    // left position is the plot's width less this one, which puts the label's right edge on the
    // plot's edge.
    const int labelWidth = int(r->FlowLabel.Item->right->pixelPosition().x() - r->FlowLabel.Item->left->pixelPosition().x());
    r->FlowLabel.Left = width;
    v->OnFlowLabelDragging(r);
    EXPECT_EQ(r->FlowLabel.Left, width - labelWidth);
    v->OnFlowLabelDragged(r);
    EXPECT_FALSE(r->LabelDragging);
    EXPECT_FALSE(r->FlowLabel.Item->visible());  // no value yet: the label hides
}

// With "Show Data" on the main plot's right margin makes room for the value flags: 50 pixels once
// a state text has 4 characters or more, else 35. The digital bands below keep the same margin,
// so one moment lies at one x pixel on every plot.
TEST(LineGraph, WithShowDataOneMomentLiesAtOneXOnThePlotAndEveryBand)
{
    struct TCase {
        const char* Name;
        bool LongStates;  // the valve's "CLOSED"/"OPEN" beside the pump's "OFF"/"ON"
        int RightMargin;
    };
    const TCase cases[] = {{"states of 3 characters at most", false, 35}, {"states of 4 and 6 characters", true, 50}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture f;
        auto v = f.View();
        std::vector<TIONodeData*> tags{f.Analog, f.Digital};
        if (c.LongStates)
            tags.push_back(f.Digital2);
        v->AddTagRecords(tags, &f.Tree);
        // All three maps are made in both cases. Without long states the valve has no row, so what
        // is written to its map is simply not read.
        TMapWriter analog(*f.Analog->IOPoint), pump(*f.Digital->IOPoint), valve(*f.Digital2->IOPoint);
        v->UpdateInterval = 20;
        v->ShowData1->trigger();
        f.Canvas.show();
        v->show();
        vqxtest::RunPosted();
        ASSERT_TRUE(v->DAQRun());
        const TDateTime base = Tomorrow10();
        for (int i = 0; i < 4; ++i) {
            const TDateTime t = base + i * kSecond;
            analog.Write(t, 10.0 * i);
            pump.Write(t, i % 2, 0);
            valve.Write(t, 0, 0);
        }
        ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(1)->Series->dataCount() >= 4; }));
        v->DAQStop();
        // The flags are drawn with a paint; the margin they ask for comes with the next one.
        for (int k = 0; k < 3; ++k) {
            v->Chart1->replot(QCustomPlot::rpImmediateRefresh);
            vqxtest::RunPosted();
        }
        const int bands = c.LongStates ? 2 : 1;
        ASSERT_EQ(v->Chart1->axisRectCount(), 1 + bands);
        // The value flags' box (right of the plot) holds the widest state text whole.
        QFont flagFont = v->Chart1->font();
        flagFont.setPointSize(8);
        // The flag's text starts 3 pixels right of the plot and ends 2 pixels before the chart's
        // edge; what lies between has to hold the widest state text in the 8 point font set above.
        const int box = v->Chart1->width() - (v->Chart1->axisRect(0)->rect().right() + 3) - 2;
        EXPECT_GE(box, QFontMetrics(flagFont).horizontalAdvance(c.LongStates ? "CLOSED" : "OFF"));
        // At least the margin of its states' length; a state text wider than that widens it.
        const int margin = v->Chart1->axisRect(0)->margins().right();
        if (c.LongStates)
            EXPECT_GE(margin, c.RightMargin);
        else
            EXPECT_EQ(margin, c.RightMargin);
        const QCPRange range = v->Chart1->xAxis->range();
        // Both ends and the middle are compared. Equal pixels at these points mean that the axes
        // agree in offset and in scale; a band with another margin would already differ at the
        // right end.
        for (const double at : {range.lower, range.center(), range.upper}) {
            const double main = v->Chart1->xAxis->coordToPixel(at);
            for (int b = 1; b <= bands; ++b) {
                SCOPED_TRACE(b);
                QCPAxisRect* band = v->Chart1->axisRect(b);
                EXPECT_EQ(band->margins().right(), margin);
                EXPECT_EQ(band->axis(QCPAxis::atBottom)->coordToPixel(at), main);
            }
        }
    }
}

// With "Show Data" a state text, a tag name or a value wider than its column's 60, 130 or 30
// pixels shows whole: painted unclipped or within its clip, measured with the font it is
// painted in, and the next column of the panel starts right of the widest text of the first.
TEST(LineGraph, ShowDataPanelShowsLongTextsWhole)
{
    Fixture f;
    // The numbers 5 and 6 continue the fixture's 0 to 4. The long name and state text are chosen
    // to exceed the panel's column widths, and the ASSERTs below check that they do in the font
    // really used.
    TIONodeData* door = f.Unit.AddTag("Door of the north loading bay", 5, 2, 0,
                                      {{"OPEN AND UNLOCKED FOR SERVICE", 0}, {"SHUT", 1}});
    TIONodeData* big = f.Unit.AddTag("Flow", 6, 0, 3);
    f.Tree.StandardTags.push_back(door);
    f.Tree.StandardTags.push_back(big);
    auto v = f.View();
    v->AddTagRecords({f.Analog, door, big, f.Digital2}, &f.Tree);
    TMapWriter analog(*f.Analog->IOPoint), doorMap(*door->IOPoint), flow(*big->IOPoint), valve(*f.Digital2->IOPoint);
    v->UpdateInterval = 20;
    v->ShowData1->trigger();
    // Wide enough that the value flags lie right of the panel's second column.
    f.Canvas.resize(1700, 700);
    v->resize(1600, 600);
    f.Canvas.show();
    v->show();
    vqxtest::RunPosted();
    ASSERT_TRUE(v->DAQRun());
    const TDateTime base = Tomorrow10();
    for (int i = 0; i < 3; ++i) {
        const TDateTime t = base + i * kSecond;
        analog.Write(t, 10.0 * i);
        doorMap.Write(t, 0, 0);
        flow.Write(t, 123456.789);
        valve.Write(t, 1, 0);
    }
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        return v->Row(1)->Series->dataCount() >= 3 && v->Row(2)->Series->dataCount() >= 3 &&
               v->Row(3)->Series->dataCount() >= 3;
    }));
    v->DAQStop();
    // The margin the flags ask for comes with the next paint.
    for (int k = 0; k < 3; ++k) {
        v->Chart1->replot(QCustomPlot::rpImmediateRefresh);
        vqxtest::RunPosted();
    }
    // A paint device that keeps each text with its position and font. Calling AfterDraw with a
    // painter on it gives the panel and the flags without the rest of the chart.
    TTextRecorder shown(v->Chart1->size());
    {
        QPainter p(&shown);
        v->Chart1->AfterDraw(p);
    }
    const QString state = "OPEN AND UNLOCKED FOR SERVICE";
    const TTextRecorder::TText* stateText = shown.Find(state);
    ASSERT_NE(stateText, nullptr);
    QFont panel = stateText->Font;
    ASSERT_GT(QFontMetrics(panel).horizontalAdvance(state), 60) << "the state text is wider than its 60 pixels";
    ASSERT_GT(QFontMetrics(panel).horizontalAdvance("Door of the north loading bay"), 130);
    // The message is evaluated on failure alone, when Cut() holds at least one text, so front() is
    // not called on an empty list.
    EXPECT_TRUE(shown.Cut().empty()) << shown.Cut().front();
    // The fourth tag starts the second column, right of the first column's texts.
    const TTextRecorder::TText* second = shown.Find("Valve");
    ASSERT_NE(second, nullptr);
    ASSERT_LT(second->At.x(), v->Chart1->axisRect(0)->rect().right()) << "the second column lies over the plot";
    double firstColumnEnd = 0;
    // Looks for the farthest right edge among the texts that begin left of the second column. The
    // panel's own names, values and states all count, each measured in its recorded font.
    for (const TTextRecorder::TText& t : shown.Texts)
        if (t.At.x() < second->At.x() && t.Text != "Valve")
            firstColumnEnd = std::max(firstColumnEnd, t.At.x() + QFontMetricsF(t.Font).horizontalAdvance(t.Text));
    EXPECT_GE(second->At.x(), firstColumnEnd);
    // The value flag shows the state text whole too.
    int flags = 0;
    // Adding a bool counts the matches. One alone would mean that the panel or the flag shows a
    // shortened text.
    for (const TTextRecorder::TText& t : shown.Texts)
        flags += t.Text == state;
    EXPECT_EQ(flags, 2) << "the panel and the flag";
}
