// The colour-map screen: its scales, its run against sample maps written as the unit plug-in
// writes them, its tags, its window and its project element.
#include "ScreenSettings.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"
#include "color/ClsInterface.h"
#include "color/FormColorViewer.h"
#include "color/FormGraphCfg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QComboBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

using namespace screentest;
using rgraphcolor::TClsColMap;
using rgraphcolor::TfrmColorViewer;

namespace rgraphcolor {
// Declared by hand so that the tests can give it to PinzCreate and build the whole plug-in object;
// the other tests take a bare view from the fixture's View().
extern const TPinzLibraryInfo kLibrary;
}

namespace {

// TDateTime counts in days, so one second is 1/86400 of its unit; t0 + 2 * kSecond is a sample
// stamped two seconds after t0.
constexpr double kSecond = 1.0 / 86400.0;

// Packs red into the low byte, green into the next and blue into the third, so Rgb(255, 0, 0) is
// 0x0000FF. The parts are not masked: an argument above 255 would spill into its neighbour.
TColor Rgb(int r, int g, int b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }

// Gives a test its tag tree, its canvas and five tags of differing kinds. The member initialisers
// run after the base class is built, because Tag() needs the base's tree, and before the
// constructor body, which then finds the tags in place.
struct Fixture : TViewFixture<TfrmColorViewer> {
    TIONodeData* Temp = Tag("Temp", 0, 0, 1);
    TIONodeData* Flow = Tag("Flow", 1, 0, 1);
    TIONodeData* Level = Tag("Level", 2, 0, 1);
    TIONodeData* Pump = Tag("Pump", 3, 2, 0, {{"OFF", 0}, {"ON", 1}});
    TIONodeData* Video = Tag("Camera", 4, 5, 0);

    Fixture() : TViewFixture(760)
    {
        // With a range of 0..100 a sample value reads as a percentage, so the expected colours can
        // be worked out by hand: 50 gives index 127 and 100 gives index 255.
        for (TIONodeData* r : Tree.StandardTags) {
            r->IOPoint->MinValue = 0;
            r->IOPoint->MaxValue = 100;
        }
    }
};

// Returns the colour the view reports for a row. The start value has its top byte set, which no
// colour built by Rgb() from parts in 0..255 has, so a call that leaves c untouched cannot pass
// for a real colour, black included.
TColor PointColor(TfrmColorViewer& v, int row)
{
    TColor c = 0xFFFFFFFF;
    v.PointColor(v.Row(row), c);
    return c;
}

// Creates the folder first, because QPixmap::save does not create missing directories. The result
// of the save is dropped: a picture that cannot be written does not fail the test. VQX_BIN_DIR
// must be a string literal, as it is joined to the path at compile time.
void SaveShot(QWidget* w, const QString& name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

}  // namespace

// ---------------------------------------------------------------- scales

TEST(ColorMap, ScalesAnswerTheirEdgeValues)
{
    struct Case {
        int map, index;
        TColor expected;
    };
    // The indexes sit on both sides of the points where a scale changes its slope. On the HOT
    // scale red climbs by 3 a step up to index 85, then green from 86, then blue from 171: 171
    // gives (171 - 170) * 3 = 3. Past the end blue wraps in its byte: 382 gives 212 * 3 = 636, and
    // 636 - 512 = 124. The last entry is a map number without a scale, which answers black.
    const Case cases[] = {
        {rgraphcolor::cmHSV, 0, Rgb(255, 15, 0)},     {rgraphcolor::cmHSV, 40, Rgb(255, 255, 0)},
        {rgraphcolor::cmHSV, 41, Rgb(252, 255, 0)},   {rgraphcolor::cmHSV, 83, Rgb(0, 255, 0)},
        {rgraphcolor::cmHSV, 126, Rgb(0, 255, 255)},  {rgraphcolor::cmHSV, 169, Rgb(0, 0, 255)},
        {rgraphcolor::cmHSV, 212, Rgb(255, 0, 255)},  {rgraphcolor::cmHSV, 255, Rgb(255, 0, 0)},
        {rgraphcolor::cmJET, 0, Rgb(143, 0, 0)},      {rgraphcolor::cmJET, 31, Rgb(251, 0, 0)},
        {rgraphcolor::cmJET, 32, Rgb(255, 0, 0)},     {rgraphcolor::cmJET, 82, Rgb(255, 198, 0)},
        {rgraphcolor::cmJET, 95, Rgb(255, 250, 0)},   {rgraphcolor::cmJET, 146, Rgb(56, 255, 198)},
        {rgraphcolor::cmJET, 159, Rgb(4, 255, 250)},  {rgraphcolor::cmJET, 223, Rgb(0, 4, 255)},
        {rgraphcolor::cmJET, 255, Rgb(0, 0, 146)},    {rgraphcolor::cmHOT, 0, 0},
        {rgraphcolor::cmHOT, 85, Rgb(255, 0, 0)},     {rgraphcolor::cmHOT, 86, Rgb(255, 3, 0)},
        {rgraphcolor::cmHOT, 170, Rgb(255, 255, 0)},  {rgraphcolor::cmHOT, 171, Rgb(255, 255, 3)},
        {rgraphcolor::cmHOT, 255, Rgb(255, 255, 255)}, {rgraphcolor::cmCOOL, 0, Rgb(255, 0, 255)},
        {rgraphcolor::cmCOOL, 255, Rgb(0, 255, 255)}, {rgraphcolor::cmGray, 77, Rgb(77, 77, 77)},
        // Outside 0..255: black, or each scale's own continuation in the low 8 bits.
        {rgraphcolor::cmJET, 256, 0},                 {rgraphcolor::cmCOOL, 256, 0},
        {rgraphcolor::cmHSV, -1, 0},                  {rgraphcolor::cmHOT, -1, 0},
        {rgraphcolor::cmHOT, -25, 0},                 {rgraphcolor::cmHOT, 382, Rgb(255, 255, 124)},
        {rgraphcolor::cmHSV, 256, Rgb(255, 0, 250)},  {rgraphcolor::cmJET, -1, Rgb(139, 0, 0)},
        {rgraphcolor::cmCOOL, -1, Rgb(0, 255, 255)},  {rgraphcolor::cmGray, 300, Rgb(44, 44, 44)},
        {7, 100, 0},
    };
    const TClsColMap map;
    // The names are reached by position, so a reordered list would label the scales wrongly.
    EXPECT_EQ(map.Names[4], "GrayLegend");
    for (const Case& c : cases)
        EXPECT_EQ(map.Color(c.map, c.index), c.expected) << "map " << c.map << " index " << c.index;
}

TEST(ColorMap, LegendPaintsOneLinePerPixelFromIndex255Down)
{
    const TClsColMap map;
    // Paints a legend of the given number of lines from x = 2 up to, but not including, x = 10,
    // starting at y = 1. The blue fill shows which pixels were left alone.
    auto paint = [&map](int count) {
        QImage img(12, 6, QImage::Format_RGB32);
        img.fill(Qt::blue);
        QPainter p(&img);
        map.DrawLegend(count, 2, rgraphcolor::cmHOT, p, 1, 10);
        // The painter has to be finished before the image it paints on is handed out.
        p.end();
        return img;
    };
    // A legend of no lines must leave the picture as it was, so every pixel is compared.
    const QImage none = paint(0);
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x)
            ASSERT_EQ(none.pixelColor(x, y), QColor(Qt::blue));
    const QImage one = paint(1);
    EXPECT_EQ(one.pixelColor(2, 1), QColor(Qt::white));  // index 255
    EXPECT_EQ(one.pixelColor(9, 1), QColor(Qt::white));
    EXPECT_EQ(one.pixelColor(10, 1), QColor(Qt::blue));  // the end point is not painted
    EXPECT_EQ(one.pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(one.pixelColor(2, 2), QColor(Qt::blue));
    // Four lines share 256 steps, so the index falls by 64 a line: 255, 191, 127, 63. The last
    // line therefore stops short of index 0.
    EXPECT_EQ(std::vector<int>({TClsColMap::LegendIndex(0, 4), TClsColMap::LegendIndex(1, 4), TClsColMap::LegendIndex(3, 4)}),
              std::vector<int>({255, 191, 63}));
}

TEST(ColorMap, ColourIndexOfAValueOnItsRange)
{
    using rgraphcolor::ColorIndex;
    // The value is scaled by 255 over the range's width and cut towards zero: 50 gives 127.5 and
    // so 127, and -10 gives -25.5 and so -25. Results outside 0..255 are passed on as they are;
    // the scales decide what to do with them.
    EXPECT_EQ(ColorIndex(50, 0, 100), 127);
    EXPECT_EQ(ColorIndex(100, 0, 100), 255);
    EXPECT_EQ(ColorIndex(-10, 0, 100), -25);
    EXPECT_EQ(ColorIndex(150, 0, 100), 382);
    // Subtracting the minimum first would give 30 / 100 * 255 = 76 here, so this case pins the
    // rule that the minimum counts for the width alone.
    EXPECT_EQ(ColorIndex(50, 20, 120), 127);  // the value itself over the width
    EXPECT_EQ(ColorIndex(50, 7, 7), 0);       // a zero-width range
    // Converting a double that does not fit into an int is undefined in C++, so huge values have
    // to end at the limits of int.
    EXPECT_EQ(ColorIndex(1e300, 0, 1), INT_MAX);
    EXPECT_EQ(ColorIndex(-1e300, 0, 1), INT_MIN);
}

TEST(ColorMap, FixedTextRoundsLikeATenDigitRendering)
{
    struct Case {
        double v;
        int digits;
        const char* expected;
    };
    // The awkward cases are decimal halves that a double cannot hold exactly, a small negative
    // that must lose its sign when it rounds to zero, and 0.5 without decimals, which goes up to 1
    // where rounding half to even would give 0.
    const Case cases[] = {{12.345, 2, "12.35"}, {0.004, 2, "0.00"}, {-12.345, 2, "-12.35"}, {-0.001, 2, "0.00"},
                          {99.995, 2, "100.00"}, {100, 2, "100.00"}, {0.5, 0, "1"},        {3.14159, 1, "3.1"},
                          {0, 2, "0.00"},       {123456.789, 2, "123456.79"}};
    for (const Case& c : cases)
        EXPECT_EQ(screens::FixedText(c.v, c.digits), c.expected) << c.v;
    double v = 0;
    // A comma is accepted as the decimal sign. A text that is no number returns false and leaves
    // the output as it was, so a caller's earlier value survives.
    EXPECT_TRUE(screens::ParseReal("12,35", v));
    EXPECT_EQ(v, 12.35);
    EXPECT_FALSE(screens::ParseReal("abc", v));
    EXPECT_EQ(v, 12.35);
}

// ---------------------------------------------------------------- run

TEST(ColorMap, RunColoursEachMarkerByItsNewestSample)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
    ASSERT_EQ(v->RowCount(), 3);
    // The second row gets a range that does not start at 0, so the run also covers a width of 100
    // with a minimum of 20.
    v->Row(1)->MinValue = 20;
    v->Row(1)->MaxValue = 120;
    // The writers come before DAQRun because a run needs the tags' maps to be there; with no map
    // to open it returns false.
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), level(*f.Level->IOPoint);
    ASSERT_TRUE(temp.Ok && flow.Ok && level.Ok);
    v->UpdateInterval = 20;
    const TDateTime t0 = PinzNowAsDateTime();
    // A batch colours by its newest record only.
    temp.Write(t0, 150);
    temp.Write(t0 + kSecond, 50);
    flow.Write(t0, 50);
    level.Write(t0, -10);
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(2)->TimeText.empty() && !v->Row(0)->ValueText.empty(); }));
    vqxtest::RunPosted();
    // 50 on 0..100 is index 127, and on the HOT scale that is full red with green at (127 - 85) *
    // 3 = 126.
    EXPECT_EQ(PointColor(*v, 0), Rgb(255, 126, 0));
    EXPECT_EQ(v->Row(0)->ValueText, "50.0");
    EXPECT_EQ(PointColor(*v, 1), Rgb(255, 126, 0));  // 20..120: index 127 as well
    // -10 on 0..100 is index -25, which the HOT scale answers with black.
    EXPECT_EQ(PointColor(*v, 2), 0u);
    // The two series belong to the two view types, and both carry the marker colour whichever of
    // them is on show.
    EXPECT_EQ(v->Series1.Points[1].Color, v->Series2.Points[1].Color);

    temp.Write(t0 + 2 * kSecond, 150);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->ValueText == "150.0"; }));
    // 150 on 0..100 is index 382, past the end of the scale, where blue has wrapped to 124.
    EXPECT_EQ(PointColor(*v, 0), Rgb(255, 255, 124));

    // Decimals -2 keeps the value text; the sample text and time move on.
    temp.Write(t0 + 3 * kSecond, 10, -2, "OVER");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(0)->SampleText == "OVER"; }));
    EXPECT_EQ(v->Row(0)->ValueText, "150.0");
    // The 10 that came with the record is dropped too: value and text stay a matching pair.
    EXPECT_EQ(v->Row(0)->Value, 150.0);
    EXPECT_EQ(v->CellText(v->Row(0), 5), "OVER");
    // An invalid newest record changes nothing, though valid ones came before it.
    const std::string time = v->Row(0)->TimeText;
    const TColor before = PointColor(*v, 0);
    temp.Write(t0 + 4 * kSecond, 90);
    temp.Write(t0 + 5 * kSecond, 70, 1, "", 0);
    // An ignored record leaves no sign to wait for, so another tag gets a valid sample after it.
    // Once that tag turns white, the checks below can look for what did not change.
    level.Write(t0 + 5 * kSecond, 100);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return PointColor(*v, 2) == Rgb(255, 255, 255); }));
    vqxtest::RunPosted();
    EXPECT_EQ(v->Row(0)->TimeText, time);
    EXPECT_EQ(PointColor(*v, 0), before);
    // A text sample blinks its data cell.
    flow.Write(t0 + 6 * kSecond, 0, -1, "ALARM");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->Row(1)->IsText; }));
    // The alarm handler is called directly, so the test does not depend on when its timer fires.
    v->TimerAlarmTimer();
    EXPECT_TRUE(v->Blink);
    v->DAQStop();
    EXPECT_FALSE(v->Running);
    // Stopping has to clear the blink state as well, or the cell could stay in its alarm look with
    // no data coming in. The sample column goes back to dashes.
    EXPECT_FALSE(v->Blink);
    EXPECT_EQ(v->CellText(v->Row(0), 5), "--");
}

TEST(ColorMap, ReaderALapBehindColoursByTheTrueNewestSample)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp}, &f.Tree);
    TMapWriter temp(*f.Temp->IOPoint);
    // The ring is overfilled before the run starts, so the reader begins with its oldest records
    // already overwritten.
    WriteLappedRing(temp, PinzNowAsDateTime());
    v->UpdateInterval = 20;
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(0)->ValueText.empty(); }));
    EXPECT_EQ(v->Row(0)->ValueText, "99.0");
    // The newest value, 99 on 0..100, gives 252.45, which is cut to index 252.
    EXPECT_EQ(PointColor(*v, 0), TClsColMap::ColorHOT(252));
    v->DAQStop();
}

TEST(ColorMap, EmptyListRunsWithoutWorkerAndNoOpenMapFails)
{
    Fixture f;
    auto v = f.View();
    // Having no tags is not an error: the screen counts as running, and a second DAQRun during the
    // run succeeds as well.
    EXPECT_TRUE(v->DAQRun());
    EXPECT_TRUE(v->Running);
    EXPECT_TRUE(v->DAQRun());
    v->DAQStop();
    v->AddTagRecords({f.Temp}, &f.Tree);  // no map was made for it
    EXPECT_FALSE(v->DAQRun());
    EXPECT_FALSE(v->Running);
    // A failed start must leave the screen in its stopped state, with deleting still allowed.
    EXPECT_TRUE(v->actDelete->isEnabled());
}

// ---------------------------------------------------------------- tags

TEST(ColorMap, GroupDropAddsEveryTagButVideoCheckedAtTheOrigin)
{
    Fixture f;
    auto v = f.View();
    // Temp is selected twice over, once by itself and once through its group. Four rows instead of
    // five show that it is added a single time.
    f.Tree.Selection = {&f.Tree.Standard, f.Temp};
    v->AddTags(&f.Tree);
    ASSERT_EQ(v->RowCount(), 4);
    // Point 0 of a series is a placeholder, so the checked rows take the points from 1 up.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(v->RowChecked(v->Row(i)));
        EXPECT_EQ(v->Row(i)->PointIndex, i + 1);
        EXPECT_EQ(std::make_pair(v->Row(i)->PosX, v->Row(i)->PosY), std::make_pair(0.0, 0.0));
        EXPECT_EQ(v->Row(i)->MaxValue, 100.0);
    }
    EXPECT_EQ(v->Series2.Points.size(), 5u);  // the placeholder and four
    // A foreign tree is refused.
    TFakeDAQTree other;
    other.Tag = 0;
    other.Selection = {f.Temp};
    v->AddTags(&other);
    EXPECT_EQ(v->RowCount(), 4);

    // Unchecking renumbers the points from 1; the header toggles all.
    v->Row(1)->Node->setCheckState(0, Qt::Unchecked);
    // An unchecked row has no point, marked by the index -1, and PointColor returns false for it.
    EXPECT_EQ(v->Row(1)->PointIndex, -1);
    EXPECT_FALSE(v->Row(1)->Shown);
    EXPECT_EQ(std::vector<int>({v->Row(0)->PointIndex, v->Row(2)->PointIndex, v->Row(3)->PointIndex}),
              std::vector<int>({1, 2, 3}));
    TColor swatch = 0;
    EXPECT_FALSE(v->PointColor(v->Row(1), swatch));
    // With some rows unchecked, the first click clears them all and leaves the placeholder alone;
    // the second click checks them all again.
    v->vstHeaderClick(0);
    EXPECT_EQ(v->Series2.Points.size(), 1u);
    v->vstHeaderClick(0);
    EXPECT_EQ(v->Series2.Points.size(), 5u);
    // The first column shows the row's position counted from 0, not its point, which is 3 for this
    // row.
    EXPECT_EQ(v->CellText(v->Row(2), 0), "2");
}

TEST(ColorMap, RemovedTagLeavesTheOthersTheirPointsAlsoWhileRunning)
{
    // The same removal is tried after a stop and in the middle of a run, each time on a fresh
    // fixture, since the test destroys part of the tag's data.
    for (bool running : {false, true}) {
        Fixture f;
        auto v = f.View();
        v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
        v->Row(0)->PosX = 10;
        v->Row(2)->PosX = 30;
        v->Row(2)->PosY = 40;
        // Positions written straight into the rows do not reach the chart until the series are
        // built again.
        v->RebuildSeries();
        TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), level(*f.Level->IOPoint);
        const TDateTime t0 = PinzNowAsDateTime();
        temp.Write(t0, 50);
        flow.Write(t0, 100);
        level.Write(t0, 100);
        v->UpdateInterval = 5;
        ASSERT_TRUE(v->DAQRun());
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(2)->ValueText.empty(); }));
        vqxtest::RunPosted();
        if (!running)
            v->DAQStop();
        // The DAQ list frees the tag after code 83: its state word with it.
        v->DeleteIO(f.Flow);
        // The order matters: DeleteIO makes the view let go of the tag first, and then its state
        // word is freed. In the running case the worker is still going and must not touch that
        // memory any more.
        f.Flow->IOPoint->EnableState = nullptr;
        f.Unit.Enables[1].reset();
        ASSERT_EQ(v->RowCount(), 2);
        EXPECT_EQ(v->Row(0)->PointIndex, 1);
        EXPECT_EQ(v->Row(1)->PointIndex, 2);
        // Level was point 3 and is now point 2, and its position and last colour have to move with
        // it.
        EXPECT_EQ(v->Series2.Points[2].X, 30.0);
        EXPECT_EQ(v->Series2.Points[2].Y, 40.0);
        EXPECT_EQ(v->Series2.Points[1].X, 10.0);
        EXPECT_EQ(PointColor(*v, 0), Rgb(255, 126, 0)) << running;
        EXPECT_EQ(PointColor(*v, 1), Rgb(255, 255, 255)) << running;
        if (running) {
            // A sample written after the removal must still find Level in its new row: 0 gives
            // index 0, which is black.
            level.Write(t0 + kSecond, 0);
            ASSERT_TRUE(vqxtest::WaitFor([&] { return PointColor(*v, 1) == 0u; }));
            v->DAQStop();
            // A new run reads every remaining tag from its own map.
            level.Write(t0 + 2 * kSecond, 100);
            ASSERT_TRUE(v->DAQRun());
            ASSERT_TRUE(vqxtest::WaitFor([&] { return PointColor(*v, 1) == Rgb(255, 255, 255); }));
            // The new run numbers its readers afresh over the two tags left, so Level has the
            // second one, index 1.
            EXPECT_EQ(v->Row(1)->ReaderIndex, 1);
            v->DAQStop();
        }
    }
}

TEST(ColorMap, DuplicateTagIsAskedForOnceAndAddedOnlyWhenConfirmed)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp}, &f.Tree);
    // Answers the confirmation box with the next button of the list, noting its text.
    std::vector<const char*> answers{"btnCancel", "btnOk"};
    std::vector<QString> asked;
    QTimer answer;
    // The question does not block AddTagRecords, so a timer looks for the open box and presses the
    // button. The answer is taken off the list before the click, so that anything the click sets
    // off finds the next answer in front.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || answers.empty())
            return;
        QString text;
        for (QLabel* l : w->findChildren<QLabel*>())
            text += l->text();
        asked.push_back(text);
        if (auto* b = w->findChild<QPushButton*>(answers.front())) {
            answers.erase(answers.begin());
            b->click();
        }
    });
    answer.start(10);
    // Flow is no duplicate, yet it waits behind the question about Temp, which keeps the tags in
    // the order they were given.
    v->AddTagRecords({f.Temp, f.Flow}, &f.Tree);  // declined: the walk goes on with Flow
    EXPECT_EQ(v->RowCount(), 1);                  // nothing before the answer
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->RowCount() == 2; }));
    EXPECT_EQ(v->Row(1)->Source, f.Flow);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains("Temp") && asked[0].contains("is already on the graph")) << asked[0].toStdString();
    v->AddTagRecords({f.Temp}, &f.Tree);  // confirmed: a second row of the same tag
    ASSERT_TRUE(vqxtest::WaitFor([&] { return v->RowCount() == 3; }));
    EXPECT_EQ(v->Row(2)->Source, f.Temp);
    EXPECT_EQ(v->Row(2)->PointIndex, 3);
    EXPECT_EQ(asked.size(), 2u);
}

// ---------------------------------------------------------------- window

// Its moves and resizes mark the project and reach the host, which keeps the window within
// reach of the workspace as it does the other screens'.
TEST(ColorMap, WindowNeitherSnapsNorMaximisesAndMarksMovesModified)
{
    Fixture f;
    auto v = f.View();
    f.Canvas.show();
    int notices = 0, bounds = 0;
    screentest::CountNotices(*v, notices);
    // The event takes a plain function and a context pointer. A lambda without captures converts
    // to such a function, so the counter is handed over as the context.
    v->OnBoundsChange = TBoundsChangeEvent([](void* self, void*) { ++*static_cast<int*>(self); }, &bounds);
    v->move(5, 7);  // within the snap distance of the canvas' edges
    EXPECT_EQ(v->pos(), QPoint(5, 7));
    v->resize(500, 400);
    // One notice is due for the move and one for the resize; more are tolerated, as a single
    // change may be reported more than once.
    EXPECT_GE(notices, 2);
    EXPECT_GE(bounds, 2);
    auto* max = v->CaptionBar()->findChild<QWidget*>("btnMaximize");
    ASSERT_TRUE(max);
    // isHidden tells whether the button itself was hidden, while isVisible would also be false
    // merely because a parent is not on show.
    EXPECT_TRUE(max->isHidden());
    EXPECT_EQ(v->property("WindowClass").toString(), "TFormRui");
}

// ---------------------------------------------------------------- settings

TEST(ColorMap, PolarBarScreenComesBackFromItsProjectElement)
{
    Fixture f;
    // Builds a complete plug-in the way a host would: create, connect, then send the tag tree. The
    // tree has to arrive before a project element is read, since the saved tags are matched to the
    // tags in it.
    auto make = [&f] {
        TPinzVqx* p = PinzCreate<TPinzVqx>(rgraphcolor::kLibrary, nullptr, nullptr, tntRunScreen, false, &f.Canvas);
        EXPECT_NE(p, nullptr);
        p->Connect(nullptr);
        SendPinDevice(p, PD_SET_IO_TREE, 0, 0, {}, static_cast<IDAQTree*>(&f.Tree));
        return std::unique_ptr<TPinzVqx>(p);
    };
    auto first = make();
    TfrmColorViewer* v = static_cast<rgraphcolor::ClsInterface*>(first->Entry())->View;
    // The digital tag sits between the two others, so its loss on reading shows up as Flow moving
    // from row 2 to row 1.
    v->AddTagRecords({f.Temp, f.Pump, f.Flow}, &f.Tree);
    v->SetCaption("Tank map");
    v->setGeometry(12, 34, 500, 420);
    v->ViewType = 1;
    v->XMin = -5.5;
    v->XMax = 360;
    v->YMin = 1.25;
    v->YMax = 12.345;
    v->MapType = rgraphcolor::cmJET;
    v->MarkerSize = 14;
    // Numbers are saved with two decimals, so these come back changed: 12.345 as 12.35 and 0.004
    // as 0.
    v->Row(0)->PosX = 12.345;
    v->Row(0)->PosY = 0.004;
    v->Row(2)->Node->setCheckState(0, Qt::Unchecked);
    v->vst->setColumnWidth(3, 123);
    v->UpdateInterval = 250;

    pugi::xml_document doc;
    TXmlNode ui = doc.append_child("UI");
    first->WriteConfig(ui);
    EXPECT_STREQ(ui.first_child().name(), "ID");
    EXPECT_STREQ(ui.child("ID").text().get(), "1029");
    EXPECT_STREQ(ui.child("YMax").text().get(), "12.35");
    EXPECT_STREQ(ui.child("DAQList").first_child().child("OffsetX").text().get(), "12.35");
    // Added by hand, so that the reading side has a tab index to pick up.
    ui.append_attribute("TabIndex") = 3;

    auto second = make();
    second->ReadConfig(ui, prtRunScreen);
    TfrmColorViewer* w = static_cast<rgraphcolor::ClsInterface*>(second->Entry())->View;
    EXPECT_EQ(w->GetCaption(), "Tank map");
    EXPECT_STREQ(second->GetName(), "Tank map");
    EXPECT_STREQ(second->Entry()->Row(rgraphcolor::ROW_UPDATE_INTERVAL)->Value, "250");
    EXPECT_EQ(w->TabIndex, 3);
    EXPECT_EQ(w->geometry(), QRect(12, 34, 500, 420));
    EXPECT_EQ(w->ViewType, 1);
    EXPECT_TRUE(w->Series1.Active);
    EXPECT_FALSE(w->Series2.Active);
    EXPECT_EQ(std::vector<double>({w->XMin, w->XMax, w->YMin, w->YMax}), std::vector<double>({-5.5, 360, 1.25, 12.35}));
    // The Y limits go to the left axis and the X limits to the second X axis, so the ranges are
    // checked on the chart as well as in the fields.
    EXPECT_EQ(w->Chart1->yAxis->range(), QCPRange(1.25, 12.35));
    EXPECT_EQ(w->Chart1->xAxis2->range(), QCPRange(-5.5, 360));
    EXPECT_EQ(w->MapType, rgraphcolor::cmJET);
    EXPECT_EQ(w->MarkerSize, 14);
    EXPECT_EQ(w->vst->columnWidth(3), 123);
    // The digital tag is not restored; the unchecked one comes back unchecked.
    ASSERT_EQ(w->RowCount(), 2);
    EXPECT_EQ(w->Row(0)->Source, f.Temp);
    EXPECT_EQ(w->Row(0)->PosX, 12.35);
    EXPECT_EQ(w->Row(0)->PosY, 0.0);
    EXPECT_EQ(w->Row(1)->Source, f.Flow);
    EXPECT_FALSE(w->Row(1)->Shown);
    // The placeholder and Temp; the unchecked Flow has no point.
    EXPECT_EQ(w->Series1.Points.size(), 2u);
    EXPECT_EQ(w->Series1.Points[1].X, 12.35);
}

TEST(ColorMap, MissingKeysGiveTheirDefaultsAndBadRangesKeepTheirValues)
{
    Fixture f;
    auto v = f.View();
    pugi::xml_document doc;
    TXmlNode ui = doc.append_child("UI");
    // The two limits show both outcomes: "abc" leaves the minimum at its 0, while "55,5" is read
    // with its comma as 55.5.
    ui.append_child("XMin").text() = "abc";
    ui.append_child("XMax").text() = "55,5";
    TXmlNode daq = ui.append_child("DAQList").append_child("DAQ");
    daq.append_child("Vendor").text() = "Acme";
    daq.append_child("Name").text() = "PM100";
    daq.append_child("Address").text() = "1";
    // Vendor, name, address and IO number together pick the tag, and IO 1 is the number Flow was
    // made with.
    daq.append_child("IO").text() = "1";
    daq.append_child("OffsetX").text() = "x";
    v->ReadConfig(ui);
    // An element that lacks the label switches turns them on, unlike a new screen, so a missing
    // key is not the same as an untouched field.
    EXPECT_TRUE(v->ShowData);
    EXPECT_TRUE(v->ShowTagName);
    EXPECT_TRUE(v->miShowTagName->isEnabled());
    EXPECT_EQ(v->MapType, rgraphcolor::cmHOT);
    EXPECT_EQ(v->MarkerSize, 10);
    EXPECT_EQ(v->UpdateInterval, 1000);
    EXPECT_EQ(v->ViewType, 0);
    EXPECT_EQ(v->XMin, 0.0);
    EXPECT_EQ(v->XMax, 55.5);
    EXPECT_EQ(v->YMax, 100.0);
    // The defaults, with the device column's 40 widened to its heading.
    std::vector<int> widths;
    for (int c = 0; c < rgraphcolor::kColumnCount; ++c)
        widths.push_back(v->vst->columnWidth(c));
    EXPECT_EQ(widths, (std::vector<int>{50, 20, 50, 100, 180, 70, 60, 70, 70}));
    // The tag after the bad offset is still read.
    ASSERT_EQ(v->RowCount(), 1);
    EXPECT_EQ(v->Row(0)->Source, f.Flow);
    EXPECT_TRUE(v->Row(0)->Shown);
    // The unreadable offset falls back to 0 and does not cost the row.
    EXPECT_EQ(v->Row(0)->PosX, 0.0);
    // A new screen starts with both label switches off.
    auto fresh = f.View();
    EXPECT_FALSE(fresh->ShowData);
    EXPECT_FALSE(fresh->miShowTagName->isEnabled());
}

// The settings dialog's marker size as typed: a whole number from 1 to 200, blanks around it
// allowed; anything else the default size 10.
TEST(ColorMap, TypedMarkerSizesAreReadOneWay)
{
    Fixture f;
    auto v = f.View();
    const struct {
        const char* Text;
        int Size;
    } cases[] = {{" 5", 5}, {"5 ", 5}, {"2,5", 10}, {"1e3", 10}, {"", 10}, {"-0", 10}, {"200", 200}, {"99999999999", 10}};
    // The cases cover blanks on either side, a fraction, an exponent, an empty text, zero with a
    // sign, the upper limit and a number too large for an int.
    for (const auto& c : cases) {
        rgraphcolor::TfrmGraphCfg cfg(v.get());
        v->FillCfg(cfg);
        // Set to 7 after the dialog was filled, so a result of 10 proves that the default was
        // written and not that the old size was kept.
        v->MarkerSize = 7;
        cfg.lbSize->setText(c.Text);
        ASSERT_TRUE(v->ApplyCfg(cfg)) << c.Text;
        EXPECT_EQ(v->MarkerSize, c.Size) << "\"" << c.Text << "\"";
    }
}

TEST(ColorMap, SettingsDialogAppliesOnlyWhenEveryFieldIsANumber)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Temp}, &f.Tree);
    rgraphcolor::TfrmGraphCfg cfg(v.get());
    v->FillCfg(cfg);
    EXPECT_EQ(cfg.lbXMax->text(), "100.00");
    EXPECT_EQ(cfg.ComboBox1->currentIndex(), rgraphcolor::cmHOT);
    EXPECT_EQ(cfg.vst->topLevelItemCount(), 1);
    cfg.lbXMax->setText("250");
    cfg.lbYMin->setText("oops");
    cfg.cbxType->setCurrentIndex(1);
    // XMax was valid, but one bad field refuses the whole dialog: the fields are checked before
    // the first of them is written, so the view is not left half changed.
    EXPECT_FALSE(v->ApplyCfg(cfg));
    EXPECT_EQ(v->XMax, 100.0);
    EXPECT_EQ(v->ViewType, 0);
    // OK (or Enter in an edit) keeps the dialog open on the bad field.
    cfg.show();
    cfg.accept();
    EXPECT_TRUE(cfg.isVisible());
    EXPECT_NE(cfg.result(), int(QDialog::Accepted));
    cfg.hide();
    cfg.lbYMin->setText("-5");
    // The marker size is the exception among the fields: a text that is no number gives the
    // default of 10 and does not hold the dialog back.
    cfg.lbSize->setText("big");
    cfg.ComboBox1->setCurrentIndex(rgraphcolor::cmCOOL);
    EXPECT_TRUE(v->ApplyCfg(cfg));
    EXPECT_EQ(v->XMax, 250.0);
    EXPECT_EQ(v->YMin, -5.0);
    // The type chosen before the refused attempt is still in the dialog and takes effect now,
    // which also switches the active series.
    EXPECT_EQ(v->ViewType, 1);
    EXPECT_EQ(v->MarkerSize, 10);
    EXPECT_EQ(v->MapType, rgraphcolor::cmCOOL);
    EXPECT_TRUE(v->Series1.Active);
    // The mark dialog writes a tag's range and position only when all four are numbers.
    rgraphcolor::TfrmMarkSet mark(&cfg, *v, v->Row(0), true);
    EXPECT_EQ(mark.Label1->text(), "Angle");
    mark.LabeledEdit1->setText("45");
    mark.LabeledEdit2->setText("7,5");
    // A lone minus sign is no number, so the valid 45 and 7,5 are held back too until this field
    // is mended.
    mark.lbXMin->setText("-");
    EXPECT_FALSE(mark.Apply());
    EXPECT_EQ(v->Row(0)->PosX, 0.0);
    mark.lbXMin->setText("10");
    EXPECT_TRUE(mark.Apply());
    EXPECT_EQ(std::vector<double>({v->Row(0)->PosX, v->Row(0)->PosY, v->Row(0)->MinValue, v->Row(0)->MaxValue}),
              std::vector<double>({45, 7.5, 10, 100}));
    cfg.Image1->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/colormap_settings_legend.png"));
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    SaveShot(&cfg, "colormap_settings.png");
}

TEST(ColorMap, EntryObjectIdentityRowsAndLanguage)
{
    Fixture f;
    std::unique_ptr<TPinzVqx> p(PinzCreate<TPinzVqx>(rgraphcolor::kLibrary, nullptr, nullptr, tntRunScreen, false, &f.Canvas));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Info.Type, 1029);
    ClsInterfaceBase* e = p->Entry();
    ASSERT_EQ(e->Rows.Count, 6);
    EXPECT_STREQ(e->Row(1)->Value, "Color Map Graph");
    EXPECT_STREQ(e->Row(3)->Value, "");
    p->SetDynamicID(107);
    // The row is empty until a dynamic ID is set. It then shows 1029, the same number as the
    // plug-in's type, and not the 107 that was passed.
    EXPECT_STREQ(e->Row(3)->Value, "1029");
    void* window = nullptr;
    ASSERT_TRUE(p->Connect(&window));
    pugi::xml_document doc;
    TXmlNode rui = doc.append_child("RUI");
    // The section is named after the plug-in's type number, with an underscore in front because an
    // XML name cannot begin with a digit.
    TXmlNode section = rui.append_child("_1029");
    // A short section: the texts it lacks stay the built-in ones.
    for (int i = 0; i < 12; ++i)
        section.append_child("t").text() = i == 0 ? "Heat map" : i == 10 ? "Tags" : "x";
    SendPinDevice(p.get(), PD_SET_LANGUAGE, 0, 0, {}, rui.internal_object());
    EXPECT_STREQ(p->GetName(), "Heat map");
    auto* v = static_cast<TfrmColorViewer*>(static_cast<TFormRUI*>(window));
    EXPECT_EQ(v->btnShowList->text(), "Tags");
    EXPECT_EQ(v->ShowData1->text(), "Show Data");
    EXPECT_STREQ(e->Row(5)->Name, "Update Interval");
    // A QPointer turns null when its widget is destroyed, so it can show that deleting the plug-in
    // takes the window with it.
    QPointer<QWidget> shown(static_cast<QWidget*>(window));
    p.reset();
    EXPECT_TRUE(shown.isNull());
}

TEST(ColorMap, ScreenshotsOfBothViews)
{
    Fixture f;
    auto v = f.View();
    f.Canvas.show();
    v->setGeometry(10, 10, 640, 560);
    v->show();
    v->AddTagRecords({f.Temp, f.Flow, f.Level}, &f.Tree);
    const double pos[3][2] = {{20, 30}, {50, 70}, {80, 40}};
    for (int i = 0; i < 3; ++i) {
        v->Row(i)->PosX = pos[i][0];
        v->Row(i)->PosY = pos[i][1];
    }
    v->RebuildSeries();
    TMapWriter temp(*f.Temp->IOPoint), flow(*f.Flow->IOPoint), level(*f.Level->IOPoint);
    const TDateTime t0 = PinzNowAsDateTime();
    temp.Write(t0, 20);
    flow.Write(t0, 55);
    level.Write(t0, 95);
    v->UpdateInterval = 20;
    // Both label switches are off in a new view, so one click on each turns them on.
    v->ShowData1Click();
    v->miShowTagNameClick();
    ASSERT_TRUE(v->DAQRun());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !v->Row(2)->ValueText.empty(); }));
    vqxtest::RunPosted();
    v->RefreshChart();
    SaveShot(v.get(), "colormap_normal.png");
    auto labels = v->DataLabels();
    ASSERT_EQ(labels.size(), 3u);
    // A label is made of the tag name, the value text and the unit, and takes the colour of its
    // marker.
    EXPECT_EQ(labels[1].Text, "Flow : 55.0 V");
    EXPECT_EQ(labels[1].Color, PointColor(*v, 1));
    // Unchecking the first row takes every label away (no row's position plus 1 is its point).
    v->Row(0)->Node->setCheckState(0, Qt::Unchecked);
    // After the renumbering row 1 holds point 1 and row 2 holds point 2, where a label would need
    // points 2 and 3.
    EXPECT_TRUE(v->DataLabels().empty());
    v->Row(0)->Node->setCheckState(0, Qt::Checked);
    v->ViewType = 1;
    v->XMin = 0;
    v->XMax = 360;
    // Spreads the markers over the circle at 30, 150 and 270 degrees; the Y positions set earlier
    // stay as the distances from the centre.
    for (int i = 0; i < 3; ++i)
        v->Row(i)->PosX = 120.0 * i + 30;
    // The fields above were set directly, so the axes, then the points and then the picture have
    // to be brought up to date before the shot.
    v->ApplyView();
    v->RebuildSeries();
    v->RefreshChart();
    SaveShot(v.get(), "colormap_polar.png");
    v->DAQStop();
}
