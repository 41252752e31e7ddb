// The screen window base: snapping, maximise toggle, bounds notice; the date-time composer.
#include "FormRUI.h"
#include "MakeDateTime.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

class TPlainScreen : public TFormRUI {
public:
    using TFormRUI::TFormRUI;
    std::string GetCaption() override { return windowTitle().toStdString(); }
    void SetCaption(const std::string& c) override { setWindowTitle(QString::fromStdString(c)); }
};

struct TWorkspace {
    QWidget Canvas;
    TWorkspace() { Canvas.resize(800, 600); }
};

}  // namespace

TEST(FormRUI, SnapsToNeighboursAndWorkspace)
{
    struct Case {
        const char* what;
        QPoint proposed;
        QSize size;
        QPoint expected;
    };
    // The neighbour spans x 300..500, y 200..400.
    const Case cases[] = {
        {"left edge 10 right of the neighbour's right edge, top inside", {510, 250}, {100, 100}, {500, 250}},
        {"top equal to the neighbour's top: no horizontal snap", {510, 200}, {100, 100}, {510, 200}},
        {"right edge near the neighbour's left edge", {195, 250}, {100, 100}, {200, 250}},
        {"left near right edge but top outside: right edge not tried", {505, 450}, {100, 100}, {505, 450}},
        {"top near the neighbour's bottom, left inside", {350, 408}, {50, 50}, {350, 400}},
        {"snapped to x = R does not snap vertically", {505, 395}, {50, 50}, {500, 395}},
        {"x -10 snaps to 0", {-10, 40}, {50, 50}, {0, 40}},
        {"x 10 snaps to 0", {10, 40}, {50, 50}, {0, 40}},
        {"x -11 stays", {-11, 40}, {50, 50}, {-11, 40}},
        {"x 11 stays", {11, 40}, {50, 50}, {11, 40}},
        {"right edge at 695 snaps to the line 100 inside", {495, 40}, {200, 50}, {500, 40}},
        {"right edge at 790 stays", {590, 40}, {200, 50}, {590, 40}},
        {"bottom edge near the bottom line", {40, 395}, {50, 100}, {40, 400}},
    };
    TWorkspace ws;
    TPlainScreen other(&ws.Canvas);
    other.setGeometry(300, 200, 200, 200);
    other.show();
    TPlainScreen moving(&ws.Canvas);
    moving.show();
    EXPECT_EQ(moving.ParentRect, QRect(0, 0, 800, 600));
    for (const Case& c : cases)
        EXPECT_EQ(moving.SnapPosition(c.proposed, c.size), c.expected) << c.what;
}

TEST(FormRUI, MaximiseTogglesAndNotifies)
{
    QWidget canvas;
    canvas.resize(1000, 600);
    TPlainScreen w(&canvas);
    canvas.show();
    EXPECT_EQ(w.property("WindowClass").toString(), "TFormRui");
    w.setGeometry(20, 30, 200, 100);
    int notices = 0;
    w.OnBoundsChange = TBoundsChangeEvent([](void* self, void*) { ++*static_cast<int*>(self); }, &notices);
    EXPECT_FALSE(w.SysCommand(0xF020));  // minimise: default handling
    EXPECT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    EXPECT_EQ(w.geometry(), QRect(0, 0, 995, 595));
    EXPECT_TRUE(w.Maximized);
    EXPECT_GT(notices, 0);
    EXPECT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE_CAPTION));
    EXPECT_EQ(w.geometry(), QRect(20, 30, 200, 100));
    EXPECT_FALSE(w.Maximized);
    // Without a closure moves notify nobody and still work.
    w.OnBoundsChange = TBoundsChangeEvent();
    w.move(5, 5);
    EXPECT_EQ(w.pos(), QPoint(5, 5));
}

// In a scrolled workspace the maximised window fills what the box shows, not the whole canvas
// that a far screen may have widened, and follows the box as it changes size.
TEST(FormRUI, MaximisedInAScrollBoxFillsWhatTheBoxShows)
{
    QScrollArea box;
    box.setFrameShape(QFrame::NoFrame);
    box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    canvas->resize(2000, 1500);
    box.setWidget(canvas);
    box.resize(800, 500);
    box.show();
    TPlainScreen w(canvas);
    w.setGeometry(40, 50, 300, 200);
    w.show();
    ASSERT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    EXPECT_EQ(w.geometry(), QRect(0, 0, 795, 495));
    box.resize(600, 400);
    EXPECT_EQ(w.geometry(), QRect(0, 0, 595, 395));
    ASSERT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    EXPECT_EQ(w.geometry(), QRect(40, 50, 300, 200));
    box.resize(700, 450);
    EXPECT_EQ(w.geometry(), QRect(40, 50, 300, 200));
}

TEST(MakeDateTime, ComposesAndSplits)
{
    struct Case {
        int y, mo, d, h, mi, s, ms;
        double expected;
    };
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1899, 12, 31, 12, 0, 0, 0, 1.5},
        {1900, 1, 1, 6, 0, 0, 0, 2.25},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},
        {2000, 2, 29, 0, 0, 0, 0, 36585.0},
        {2024, 3, 1, 10, 0, 30, 250, 45352.0 + (10 * 3600 + 30.25) / 86400.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(MakeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.expected, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
        const TDateTimeParts p = DecodeDateTime(c.expected);
        EXPECT_EQ(std::vector<int>({p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond}),
                  std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
    }
    TDateTime t = 7;
    EXPECT_FALSE(TryMakeDateTime(2023, 2, 29, 0, 0, 0, 0, t));
    EXPECT_FALSE(TryMakeDateTime(2023, 1, 1, 24, 0, 0, 0, t));
    EXPECT_FALSE(TryMakeDateTime(2023, 1, 1, 0, 0, 0, 1000, t));
    EXPECT_EQ(t, 7);
}

// Only the operator (a drag, the size grip, the maximise toggle) or an arrangement of the host
// ends the maximised state. Other bounds fill the workspace again; following the workspace tells
// nobody, as nothing the element keeps changes.
TEST(FormRUI, OnlyTheOperatorOrAnArrangementEndsTheMaximisedState)
{
    QWidget canvas;
    canvas.resize(1000, 600);
    TPlainScreen w(&canvas);
    canvas.show();
    w.setGeometry(20, 30, 200, 100);
    int notices = 0;
    w.OnBoundsChange = TBoundsChangeEvent([](void* self, void*) { ++*static_cast<int*>(self); }, &notices);
    ASSERT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    notices = 0;
    canvas.resize(800, 500);
    EXPECT_EQ(w.geometry(), QRect(0, 0, 795, 495));
    EXPECT_TRUE(w.Maximized);
    EXPECT_EQ(w.AlignValue(), 2);
    EXPECT_EQ(notices, 0);

    // Bounds nobody arranged (a move of the host's, a least size that grew): still maximised.
    w.setGeometry(10, 10, 300, 200);
    EXPECT_TRUE(w.Maximized);
    EXPECT_EQ(w.geometry(), QRect(0, 0, 795, 495));
    w.setMinimumSize(0, 700);
    EXPECT_TRUE(w.Maximized);
    EXPECT_EQ(w.geometry(), QRect(0, 0, 795, 700));
    EXPECT_EQ(w.AlignValue(), 2);
    EXPECT_EQ(w.NormalBounds(), QRect(20, 30, 200, 100));
    // A larger workspace is filled again, as far as the least size lets.
    canvas.resize(900, 800);
    EXPECT_EQ(w.geometry(), QRect(0, 0, 895, 795));
    w.setMinimumSize(0, 0);

    // The operator's drag ends it.
    notices = 0;
    w.MoveProposed({150, 120});
    EXPECT_FALSE(w.Maximized);
    EXPECT_EQ(w.AlignValue(), 0);
    EXPECT_EQ(w.geometry(), QRect(150, 120, 895, 795));
    EXPECT_GT(notices, 0);
    canvas.resize(700, 400);
    EXPECT_EQ(w.geometry(), QRect(150, 120, 895, 795));

    // The host's arrangement that happens to give the filled bounds ends it all the same.
    canvas.resize(900, 600);
    ASSERT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    EXPECT_TRUE(w.EndMaximized());
    EXPECT_FALSE(w.EndMaximized());
    EXPECT_EQ(w.geometry(), QRect(0, 0, 895, 595));
    canvas.resize(700, 400);
    EXPECT_EQ(w.geometry(), QRect(0, 0, 895, 595));

    // A window read minimised and then arranged is a normal window: its element says so.
    w.ApplyAlign(1);
    EXPECT_EQ(w.AlignValue(), 1);
    EXPECT_TRUE(w.EndMaximized());
    EXPECT_EQ(w.AlignValue(), 0);
}

// A window whose least size grows past its size moves what it would now cover: a window below it
// goes below its new bottom, one beside it right of its new right edge, and what those pushed
// would cover moves on in turn. Windows it did not reach stay.
TEST(FormRUI, AGrowingLeastSizeMovesNothingOverItsNeighbours)
{
    QWidget canvas;
    canvas.resize(1000, 800);
    TPlainScreen grows(&canvas), below(&canvas), under(&canvas), beside(&canvas), apart(&canvas);
    grows.setGeometry(0, 0, 300, 200);
    below.setGeometry(0, 200, 300, 200);
    under.setGeometry(0, 400, 300, 200);
    beside.setGeometry(300, 0, 300, 200);
    apart.setGeometry(700, 500, 200, 200);
    canvas.show();
    for (QWidget* w : {&grows, &below, &under, &beside, &apart})
        w->show();
    grows.setMinimumSize(350, 270);
    EXPECT_EQ(grows.geometry(), QRect(0, 0, 350, 270));
    EXPECT_EQ(below.geometry(), QRect(0, 270, 300, 200));
    EXPECT_EQ(under.geometry(), QRect(0, 470, 300, 200));
    EXPECT_EQ(beside.geometry(), QRect(350, 0, 300, 200));
    EXPECT_EQ(apart.geometry(), QRect(700, 500, 200, 200));
    // Its least size shrinking moves nothing back.
    grows.setMinimumSize(0, 0);
    EXPECT_EQ(below.geometry(), QRect(0, 270, 300, 200));
}

// A window without the maximise command: no button, the command goes to default handling, a
// stored maximised state reads as normal; a stored minimised one is kept to be written back.
TEST(FormRUI, AWindowWithoutMaximiseReadsAStoredStateItCanShow)
{
    QWidget canvas;
    canvas.resize(1000, 600);
    TPlainScreen w(&canvas);
    canvas.show();
    w.setGeometry(20, 30, 200, 100);
    w.SetMaximizable(false);
    EXPECT_TRUE(w.findChild<QWidget*>("btnMaximize")->isHidden());
    EXPECT_FALSE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    struct Case {
        int read;
        int written;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}}) {
        w.ApplyAlign(c.read);
        EXPECT_FALSE(w.Maximized) << c.read;
        EXPECT_EQ(w.geometry(), QRect(20, 30, 200, 100)) << c.read;
        EXPECT_EQ(w.AlignValue(), c.written) << c.read;
    }
    // With the command, a stored minimised window maximised by the operator is no longer minimised.
    w.SetMaximizable(true);
    w.ApplyAlign(1);
    ASSERT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    ASSERT_TRUE(w.SysCommand(TFormRUI::SC_MAXIMIZE));
    EXPECT_EQ(w.AlignValue(), 0);
}

// Rectangles in failure messages as x, y, width x height.
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
}
static void PrintTo(const QPoint& p, std::ostream* os) { *os << p.x() << ", " << p.y(); }

namespace {

// The bounds each window takes: a maximised one those it is restored to.
std::vector<QRect> Taken(const std::vector<TPlainScreen*>& windows)
{
    std::vector<QRect> taken;
    for (TPlainScreen* w : windows)
        taken.push_back(w->NormalBounds());
    return taken;
}

// Pairs of windows whose bounds intersect, named by their places in the list.
std::vector<std::pair<int, int>> Overlaps(const std::vector<QRect>& taken)
{
    std::vector<std::pair<int, int>> overlaps;
    for (size_t i = 0; i < taken.size(); ++i)
        for (size_t j = i + 1; j < taken.size(); ++j)
            if (taken[i].intersects(taken[j]))
                overlaps.emplace_back(int(i), int(j));
    return overlaps;
}

}  // namespace

// A project saved with four windows side by side and one maximised, whose least sizes grew since:
// the windows are placed at their saved bounds and their least sizes grow while their workspace
// is hidden (a project opening, a workspace tab not shown). Once shown, before any paint,
// each has its least size and no two windows take the same place, the maximised one's restore
// bounds included; the maximised one still fills the workspace. The same holds for a growth
// while the window shows, and for one while its workspace tab is hidden after it showed.
TEST(FormRUI, LeastSizesThatGrewWhileHiddenMoveNeighboursOnceShown)
{
    struct TCase {
        const char* Name;
        bool ShownFirst;  // shown, hidden, then grown (a workspace tab hidden after it showed)
        bool GrowHidden;  // grown while hidden, else while shown
    };
    const TCase cases[] = {{"a project opened hidden", false, true},
                           {"a workspace tab hidden after it showed", true, true},
                           {"grown while shown", true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QWidget canvas;
        canvas.resize(1200, 900);
        TPlainScreen a(&canvas), b(&canvas), below(&canvas), max(&canvas), right(&canvas);
        const std::vector<TPlainScreen*> windows{&a, &b, &below, &max, &right};
        // a | b side by side, below under a, the maximised window's restore bounds under b,
        // right beside b.
        a.PlaceAt(QRect(0, 0, 300, 200));
        b.PlaceAt(QRect(300, 0, 300, 200));
        below.PlaceAt(QRect(0, 200, 300, 200));
        max.PlaceAt(QRect(300, 200, 300, 200));
        right.PlaceAt(QRect(600, 0, 200, 200));
        max.ApplyAlign(2);
        ASSERT_TRUE(max.Maximized);
        // Shown into their workspace while it is still hidden, as a project's load does.
        for (TPlainScreen* w : windows)
            w->show();
        ASSERT_TRUE(Overlaps(Taken(windows)).empty());
        if (c.ShownFirst) {
            canvas.show();
            canvas.hide();
        }
        const auto grow = [&] {
            a.setMinimumSize(320, 260);  // covers below's top and b's left
            b.setMinimumSize(340, 200);  // covers right's left
        };
        if (c.GrowHidden)
            grow();
        // Checked as show returns, before the event loop could paint anything.
        canvas.show();
        if (!c.GrowHidden)
            grow();
        EXPECT_EQ(a.size(), QSize(320, 260));
        EXPECT_EQ(b.size(), QSize(340, 200));
        const std::vector<QRect> taken = Taken(windows);
        EXPECT_TRUE(Overlaps(taken).empty()) << Overlaps(taken).size() << " pairs overlap";
        // Worked out: a grows to 320 x 260; below (under it) goes to y 260, the restore bounds
        // under b, which a now reaches, to y 260 too; b (beside a) goes to x 320 and pushes
        // right to 620; b grows to 340 wide, ending at 660, and right goes on to x 660.
        EXPECT_EQ(taken[0], QRect(0, 0, 320, 260));
        EXPECT_EQ(taken[1], QRect(320, 0, 340, 200));
        EXPECT_EQ(taken[2], QRect(0, 260, 300, 200));
        EXPECT_EQ(taken[3], QRect(300, 260, 300, 200));
        EXPECT_EQ(taken[4], QRect(660, 0, 200, 200));
        EXPECT_TRUE(max.Maximized);
        EXPECT_EQ(max.geometry(), QRect(0, 0, 1195, 895));
    }
}

// A project read screen by screen: the first window grows to its least size while its canvas
// shows, before the others are placed at their saved bounds over what it now covers. The pass
// once all are placed moves them clear, as the growth would have had they existed.
TEST(FormRUI, OnePassOnceAllArePlacedClearsWhatAGrowthBeforeThemCovers)
{
    QWidget canvas;
    canvas.resize(1000, 800);
    canvas.show();
    TPlainScreen first(&canvas);
    first.PlaceAt(QRect(0, 0, 100, 100));
    first.show();
    first.setMinimumSize(250, 150);
    ASSERT_EQ(first.size(), QSize(250, 150));
    TPlainScreen beside(&canvas), below(&canvas), apart(&canvas);
    beside.PlaceAt(QRect(100, 0, 200, 100));
    below.PlaceAt(QRect(0, 100, 100, 100));
    apart.PlaceAt(QRect(600, 400, 100, 100));
    for (TPlainScreen* w : {&beside, &below, &apart})
        w->show();
    ASSERT_TRUE(first.geometry().intersects(beside.geometry()));
    TFormRUI::KeepClearOnceAllPlaced(&canvas);
    // Worked out: beside lay right of the 100 x 100 first window and goes right of its 250;
    // below lay under it and goes under its 150; apart is not reached.
    EXPECT_EQ(first.geometry(), QRect(0, 0, 250, 150));
    EXPECT_EQ(beside.geometry(), QRect(250, 0, 200, 100));
    EXPECT_EQ(below.geometry(), QRect(0, 150, 100, 100));
    EXPECT_EQ(apart.geometry(), QRect(600, 400, 100, 100));
    // A second pass (another workspace read later) moves nothing again.
    TFormRUI::KeepClearOnceAllPlaced(&canvas);
    EXPECT_EQ(beside.geometry(), QRect(250, 0, 200, 100));
}

// Projects whose windows lay clear of each other as saved, several of which grow to their least
// sizes as they are read: once all are placed, no two windows cross, each one having given way
// downwards (below a window it lay under) or to the right (beside one), as far as it had to.
// Grown while the workspace is hidden and settled once all are placed, or grown as each is
// placed in a shown workspace, before the later ones exist: the same places.
TEST(FormRUI, WindowsThatGrowAsAProjectIsReadEndClearOfEachOther)
{
    struct TWindow {
        QRect Saved;
        QSize Least;  // empty: does not grow
    };
    struct TCase {
        const char* Name;
        std::vector<TWindow> Windows;
        std::vector<QRect> Expected;
    };
    const TCase cases[] = {
        // The two above push each other and the one below: 200 to 350, then 350 + 350.
        {"two stacked windows grow over a third below them",
         {{{0, 0, 400, 200}, {400, 350}}, {{0, 200, 400, 200}, {400, 350}}, {{0, 400, 400, 200}, {}}},
         {{0, 0, 400, 350}, {0, 350, 400, 350}, {0, 700, 400, 200}}},
        // The first goes to 300 wide: the second to x 300, ending at 600, and the third to 600.
        {"two side by side grow over a third beside them",
         {{{0, 0, 200, 200}, {300, 200}}, {{200, 0, 200, 200}, {300, 200}}, {{400, 0, 200, 200}, {}}},
         {{0, 0, 300, 200}, {300, 0, 300, 200}, {600, 0, 200, 200}}},
        // Top left and bottom right grow to 250 x 150: top right goes right of 250, bottom left
        // and bottom right below 150; bottom right, beside bottom left, then lies clear of it.
        {"two corners of a grid of four grow",
         {{{0, 0, 200, 100}, {250, 150}},
          {{200, 0, 200, 100}, {}},
          {{0, 100, 200, 100}, {}},
          {{200, 100, 200, 100}, {250, 150}}},
         {{0, 0, 250, 150}, {250, 0, 200, 100}, {0, 150, 200, 100}, {200, 150, 250, 150}}},
    };
    for (const TCase& c : cases)
        for (const bool shownWhileRead : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (shownWhileRead ? ", read into a shown workspace" : ", read hidden"));
            QWidget canvas;
            canvas.resize(1200, 1000);
            if (shownWhileRead)
                canvas.show();
            std::vector<std::unique_ptr<TPlainScreen>> windows;
            std::vector<TPlainScreen*> all;
            for (const TWindow& w : c.Windows) {
                windows.push_back(std::make_unique<TPlainScreen>(&canvas));
                TPlainScreen* f = windows.back().get();
                all.push_back(f);
                f->PlaceAt(w.Saved);
                f->show();
                if (!w.Least.isEmpty())
                    f->setMinimumSize(w.Least);
            }
            TFormRUI::KeepClearOnceAllPlaced(&canvas);
            canvas.show();
            const std::vector<QRect> taken = Taken(all);
            EXPECT_TRUE(Overlaps(taken).empty()) << Overlaps(taken).size() << " pairs overlap";
            EXPECT_EQ(taken, c.Expected);
        }
}

// A page opened from its row takes the first place, top to bottom then left to right, in the
// part of the workspace the operator sees, where it covers no screen. When every place in view
// is taken it goes to the first free place beyond, and the workspace scrolls to show it.
TEST(FormRUI, ANewPageOpensInViewWhereItCoversNoScreen)
{
    QScrollArea box;
    box.setFrameShape(QFrame::NoFrame);
    box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* canvas = new QWidget;
    canvas->resize(1400, 1200);
    box.setWidget(canvas);
    box.resize(700, 500);
    box.move(0, 0);
    box.show();
    QWidget* view = box.viewport();
    const QSize seen = view->size();
    ASSERT_LT(seen.width(), 700);
    ASSERT_GT(seen.width(), 600);
    TPlainScreen a(canvas), b(canvas);
    a.PlaceAt(QRect(0, 0, 300, 200));
    b.PlaceAt(QRect(300, 0, 300, 250));
    a.show();
    b.show();
    const auto inView = [&](const QWidget& w) {
        return QRect(QPoint(0, 0), seen).contains(QRect(w.mapTo(view, QPoint(0, 0)), w.size()));
    };

    // Right of b (x 600) it would reach past what is seen: the first place in view is under a.
    TPlainScreen page(canvas);
    page.resize(200, 100);
    page.show();
    page.PlaceClearOfOthers();
    EXPECT_EQ(page.pos(), QPoint(0, 200));
    EXPECT_TRUE(inView(page));

    // Scrolled down by 300: the seen part's corner is free.
    box.verticalScrollBar()->setValue(300);
    TPlainScreen scrolled(canvas);
    scrolled.resize(200, 100);
    scrolled.show();
    scrolled.PlaceClearOfOthers();
    EXPECT_EQ(scrolled.pos(), QPoint(0, 300));
    EXPECT_TRUE(inView(scrolled));

    // A screen fills what is seen: the first free place is right of it, and the view follows.
    box.verticalScrollBar()->setValue(0);
    TPlainScreen fills(canvas);
    fills.PlaceAt(QRect(QPoint(0, 0), seen));
    fills.show();
    fills.raise();
    TPlainScreen hidden(canvas);
    hidden.resize(200, 100);
    hidden.show();
    hidden.PlaceClearOfOthers();
    EXPECT_EQ(hidden.pos(), QPoint(seen.width(), 0));
    EXPECT_TRUE(inView(hidden));
    for (const TPlainScreen* other : {&a, &b, &page, &scrolled, &fills})
        EXPECT_FALSE(hidden.geometry().intersects(other->geometry()));
}
