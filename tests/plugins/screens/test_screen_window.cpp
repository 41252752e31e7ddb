// The window every runtime screen is, as the operator meets it, one typed suite over the six
// screens: a press in it makes it the active screen and selects its node, a maximised screen
// keeps the bounds it is restored to and comes back in front, and a window dragged out of the
// workspace comes back within reach.
#include "ChartExport.h"
#include "MenuInk.h"
#include "ProjectTree.h"
#include "RightClickMenu.h"
#include "ScreenSuiteTraits.h"
#include "TimeLabels.h"
#include "WaitFor.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSizeGrip>
#include <QTemporaryDir>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <string>

using namespace screentest;

namespace {

using screentest::ScreenSuite;
using screentest::Screens;
TYPED_TEST_SUITE(ScreenSuite, Screens);

// The host's project tree: remembers what it was asked to select.
struct TFakeProjectTree final : IProjectTree {
    void SelectNode(intptr_t node) override
    {
        Selected = node;
        ++Selections;
    }
    intptr_t SelectedNode() const override { return Selected; }
    void RepaintNode(intptr_t) override {}
    intptr_t Selected = 0;
    int Selections = 0;  // each one refills the property panel
};

// The host's end of a screen: its node, the select closure and the activation closure.
struct THost {
    static constexpr intptr_t kNode = 4711;
    TFakeProjectTree Tree;
    int Activations = 0;
    intptr_t SelectedByClosure = 0;

    template <typename V>
    void Wire(V& v)
    {
        v.RuiTree = &Tree;
        v.RuiNode = kNode;
        v.OnFormActive = TActiveEvent([](void* self, void*) { ++static_cast<THost*>(self)->Activations; }, this);
        v.OnSelect = TActiveEvent(
            [](void* self, void* node) { static_cast<THost*>(self)->SelectedByClosure = intptr_t(node); }, this);
    }
    void Forget()
    {
        Tree.Selected = 0;
        Tree.Selections = 0;
        SelectedByClosure = 0;
    }
};

// A left press and release at at, delivered as the window system delivers them.
void Click(QWidget* w, QPoint at = {5, 5})
{
    const QPointF local(at);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// A picture of w for the one who reads the test's output, named after what and the screen.
void SaveShot(QWidget* w, const char* what)
{
    const QString dir = QStringLiteral(VQX_BIN_DIR "/../screenshots/");
    QDir().mkpath(dir);
    w->grab().save(dir + what + "_" +
                   QString(::testing::UnitTest::GetInstance()->current_test_info()->type_param()).section(':', -1) + ".png");
}

// Another screen window of the workspace, as the host raises each screen it loads.
QWidget* Sibling(QWidget& canvas)
{
    auto* w = new QWidget(&canvas);
    w->setProperty("WindowClass", TFormRUI::kWindowClass);
    w->setGeometry(100, 100, 300, 200);
    w->show();
    w->raise();
    return w;
}

TYPED_TEST(ScreenSuite, APressInTheWindowMakesItTheActiveScreenAndSelectsItsNode)
{
    using S = TypeParam;
    this->F.Canvas.show();
    auto v = S::Make(this->F);
    v->setGeometry(20, 30, 400, 300);
    v->show();
    THost host;
    host.Wire(*v);
    QWidget* other = Sibling(this->F.Canvas);

    // The main window's activation is not the operator's choice of this screen.
    this->F.Canvas.activateWindow();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return this->F.Canvas.isActiveWindow(); }));
    QApplication::processEvents();
    EXPECT_EQ(host.Activations, 0);

    // Caption and frame: the screen comes to the front and its node is selected.
    struct Place {
        const char* name;
        QWidget* widget;
        QPoint at;
    };
    auto* title = v->CaptionBar()->template findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    const Place frames[] = {
        {"caption", v->CaptionBar(), {30, 5}}, {"caption title", title, {5, 5}}, {"frame", v.get(), {0, 150}}};
    int expected = 0;
    for (const Place& p : frames) {
        SCOPED_TRACE(p.name);
        host.Forget();
        other->raise();
        Click(p.widget, p.at);
        EXPECT_EQ(host.Activations, ++expected);
        EXPECT_EQ(host.Tree.Selected, THost::kNode);
        EXPECT_EQ(host.Tree.Selections, 1);
        EXPECT_EQ(host.SelectedByClosure, THost::kNode);
        EXPECT_EQ(this->F.Canvas.children().last(), v.get());
    }
    // The chart and the list: one activation a press.
    auto* list = v->template findChild<QTreeWidget*>("vst");
    ASSERT_NE(list, nullptr);
    Click(list->viewport());
    EXPECT_EQ(host.Activations, ++expected);
    if (S::kChart) {
        auto* chart = v->template findChild<QWidget*>(S::kChart);
        ASSERT_NE(chart, nullptr);
        Click(chart, {chart->width() / 2, chart->height() / 2});
        EXPECT_EQ(host.Activations, ++expected);
    }
    // A press in another window is not this screen's.
    Click(other);
    EXPECT_EQ(host.Activations, expected);
}

// A right click on the screen's chart and on its list opens the screen's own menu, in a
// workspace that has a menu of its own for right clicks that reach it.
template <typename S>
struct TOwnMenus {
    const char* ChartMenu;   // object name and first entry of the chart's menu ("" for none)
    const char* ChartFirst;
    const char* ListMenu;
    const char* ListFirst;
};
template <typename S>
TOwnMenus<S> OwnMenus();
template <> TOwnMenus<LineGraph> OwnMenus() { return {"pm1", "Show TagName Panel", "ListMenu", "Delete"}; }
template <> TOwnMenus<BarGraph> OwnMenus() { return {"pm1", "ShowData", "ListMenu", "Delete"}; }
template <> TOwnMenus<ColorMap> OwnMenus() { return {"pm1", "Show Data", "ListMenu", "Delete"}; }
template <> TOwnMenus<Gauge> OwnMenus() { return {"PopupMenu1", "Gauge Type", "ListMenu", "\xEC\x84\xA0\xED\x83\x9D\xED\x95\x9C IO\xEC\x82\xAD\xEC\xA0\x9C"}; }
template <> TOwnMenus<Grid> OwnMenus() { return {"", "", "PopupMenu", "Delete"}; }

TYPED_TEST(ScreenSuite, ARightClickOpensTheScreensOwnMenu)
{
    using S = TypeParam;
    vqxtest::TOuterMenu workspace(&this->F.Canvas);
    if constexpr (std::is_same_v<S, Panel>) {
        // The movie takes the right button: no menu opens, the workspace's neither.
        this->F.Canvas.show();
        auto v = S::Make(this->F);
        v->setGeometry(10, 10, 400, 300);
        v->show();
        QApplication::processEvents();
        auto* movie = v->template findChild<QWidget*>(S::kChart);
        ASSERT_NE(movie, nullptr);
        const vqxtest::TOpenMenu open = vqxtest::RightClickMenu(movie, {movie->width() / 2, movie->height() / 2});
        EXPECT_EQ(open.Name.toStdString(), "");
        EXPECT_EQ(open.First.toStdString(), "");
    } else {
        this->F.Canvas.show();
        auto v = S::Make(this->F);
        S::Add(*v, this->F, {this->F.Temp});
        v->setGeometry(10, 10, 600, 400);
        v->show();
        QApplication::processEvents();
        const TOwnMenus<S> want = OwnMenus<S>();
        if (S::kChart) {
            auto* chart = v->template findChild<QWidget*>(S::kChart);
            ASSERT_NE(chart, nullptr);
            const vqxtest::TOpenMenu open = vqxtest::RightClickMenu(chart, {chart->width() / 2, chart->height() / 2});
            EXPECT_EQ(open.Name.toStdString(), want.ChartMenu) << "the chart";
            EXPECT_EQ(open.First.toStdString(), want.ChartFirst) << "the chart";
        }
        auto* list = v->template findChild<QTreeWidget*>("vst");
        ASSERT_NE(list, nullptr);
        const vqxtest::TOpenMenu open = vqxtest::RightClickMenu(list->viewport(), {5, 5});
        EXPECT_EQ(open.Name.toStdString(), want.ListMenu) << "the list";
        EXPECT_EQ(open.First.toStdString(), want.ListFirst) << "the list";
        // Outside the screen the workspace's own menu opens.
        const vqxtest::TOpenMenu outside = vqxtest::RightClickMenu(&this->F.Canvas, {900, 600});
        EXPECT_EQ(outside.First.toStdString(), vqxtest::TOuterMenu::kEntry);
    }
}

// The chart's PDF leaves other widgets' text as it was: a menu in the application's font has as
// many dark pixels after it as before.
TYPED_TEST(ScreenSuite, TheChartsPdfLeavesAMenusTextAsItWas)
{
    using S = TypeParam;
    if constexpr (S::kChart == nullptr) {
        GTEST_SKIP() << "no chart";
    } else {
        const int before = vqxtest::MenuInk();
        ASSERT_GT(before, 200) << "the menu's texts are drawn";
        auto v = S::Make(this->F);
        S::Add(*v, this->F, {this->F.Temp});
        v->setGeometry(0, 0, 600, 400);
        v->show();
        QApplication::processEvents();
        auto* chart = v->template findChild<QWidget*>(S::kChart);
        ASSERT_NE(chart, nullptr);
        QTemporaryDir dir;
        ASSERT_TRUE(graphcfg::SaveChartImage(chart, dir.filePath("chart.pdf"), graphcfg::ikPdf));
        EXPECT_EQ(vqxtest::MenuInk(), before);
    }
}

TYPED_TEST(ScreenSuite, AReopenedMaximisedScreenRestoresTheBoundsItHadAndComesBackInFront)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, ColorMap>)
        GTEST_SKIP() << "no maximise: see AStoredAlignIsReadAsTheScreenCanShowIt";
    this->F.Canvas.show();
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    {
        auto v = S::Make(this->F);
        v->setGeometry(20, 30, 400, 300);
        v->show();
        ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
        EXPECT_EQ(v->geometry(), QRect(0, 0, 995, 695));
        v->WriteConfig(node);
    }
    // The element keeps the bounds to restore.
    EXPECT_EQ(Child(node, "Align"), "2");
    EXPECT_EQ(Child(node, "Left"), "20");
    EXPECT_EQ(Child(node, "Top"), "30");
    EXPECT_EQ(Child(node, "Width"), "400");
    EXPECT_EQ(Child(node, "Height"), "300");

    // Reopened as the host does it: shown, read, then the screens after it shown and raised.
    auto v = S::Make(this->F);
    v->show();
    v->ReadConfig(node);
    EXPECT_TRUE(v->Maximized);
    EXPECT_EQ(v->geometry(), QRect(0, 0, 995, 695));
    Sibling(this->F.Canvas);
    Sibling(this->F.Canvas);
    EXPECT_TRUE(vqxtest::WaitFor([&] { return this->F.Canvas.children().last() == v.get(); }));

    // It follows the workspace while it changes size.
    this->F.Canvas.resize(800, 500);
    EXPECT_EQ(v->geometry(), QRect(0, 0, 795, 495));

    // Saved again while maximised, it still keeps the bounds to restore.
    pugi::xml_document again;
    TXmlNode node2 = again.append_child("UI");
    v->WriteConfig(node2);
    EXPECT_EQ(Child(node2, "Left"), "20");
    EXPECT_EQ(Child(node2, "Width"), "400");

    ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
    EXPECT_FALSE(v->Maximized);
    EXPECT_EQ(v->geometry(), QRect(20, 30, 400, 300));
    // Restored, it no longer follows the workspace.
    this->F.Canvas.resize(900, 600);
    EXPECT_EQ(v->geometry(), QRect(20, 30, 400, 300));
}

TYPED_TEST(ScreenSuite, AWindowDraggedOutOfTheWorkspaceComesBackWithinReach)
{
    using S = TypeParam;
    this->F.Canvas.show();
    auto v = S::Make(this->F);
    v->setGeometry(20, 30, 400, 300);
    v->show();
    // The host's rule: the top at 0 at least, one pixel of a window wholly left of the workspace
    // left inside it.
    v->OnBoundsChange = TBoundsChangeEvent(
        [](void*, void* sender) {
            auto* w = static_cast<QWidget*>(sender);
            QPoint at = w->pos();
            if (at.y() < 0)
                at.setY(0);
            if (at.x() <= -w->width())
                at.setX(1 - w->width());
            if (at != w->pos())
                w->move(at);
        },
        nullptr);
    v->move(-870, -100);
    EXPECT_EQ(v->pos(), QPoint(-399, 0));
}

TYPED_TEST(ScreenSuite, ATiledScreenKeepsItsChartReadable)
{
    using S = TypeParam;
    if constexpr (S::kChart == nullptr || std::is_same_v<S, Panel>) {
        GTEST_SKIP() << "no chart with axes";
    } else {
        this->F.Canvas.show();
        auto v = S::Make(this->F);
        v->show();
        // Six screens tiled in a 700 pixel workspace get about 116 pixels each.
        v->setGeometry(0, 0, 150, 116);
        QApplication::processEvents();
        auto* chart = v->template findChild<QWidget*>(S::kChart);
        ASSERT_NE(chart, nullptr);
        EXPECT_GE(chart->height(), 130);
        EXPECT_GE(chart->width(), 200);
        SaveShot(v.get(), "tiled");
        if constexpr (std::is_same_v<S, LineGraph>) {
            // The time labels stand side by side.
            v->Chart1->replot(QCustomPlot::rpImmediateRefresh);
            const QCPAxis* x = v->Chart1->xAxis;
            const QVector<double> ticks = x->tickVector();
            const QVector<QString> labels = x->tickVectorLabels();
            const QFontMetrics fm(x->tickLabelFont());
            for (int i = 1; i < int(ticks.size()); ++i) {
                const double gap = x->coordToPixel(ticks[i]) - x->coordToPixel(ticks[i - 1]);
                EXPECT_GT(gap, (fm.horizontalAdvance(labels[i]) + fm.horizontalAdvance(labels[i - 1])) / 2.0)
                    << labels[i - 1].toStdString() << " " << labels[i].toStdString();
            }
        }
        // A window of the size a new element reads keeps it.
        v->setGeometry(0, 0, 300, 300);
        EXPECT_EQ(v->size(), QSize(300, 300));
    }
}

// Every heading reads whole, in English and in Korean.
TYPED_TEST(ScreenSuite, ListHeadingsReadWholeInTheLanguageShown)
{
    using S = TypeParam;
    this->F.Canvas.show();
    auto v = S::Make(this->F);
    v->show();
    auto* list = v->template findChild<QTreeWidget*>("vst");
    ASSERT_NE(list, nullptr);
    for (const char* file : {"English.lang", "Korean.lang"}) {
        SCOPED_TRACE(file);
        pugi::xml_document lang;
        ASSERT_TRUE(lang.load_file((std::string(VQX_SOURCE_DIR "/samples/lang/") + file).c_str()));
        TXmlNode rui = lang.find_node([](pugi::xml_node n) { return std::string(n.name()) == "RUI"; });
        ASSERT_TRUE(rui);
        v->SetLanguage(rui);
        QApplication::processEvents();
        const QFontMetrics fm(list->header()->font());
        for (int c = 0; c < list->columnCount(); ++c) {
            const QString text = list->headerItem()->text(c);
            EXPECT_GE(list->columnWidth(c), fm.horizontalAdvance(text)) << c << " " << text.toStdString();
        }
    }
    SaveShot(v.get(), "headings_korean");
}

// At the window's least width, in either language, the tool strip's buttons lie side by side
// within the window, each showing its whole caption (or its whole icon).
TYPED_TEST(ScreenSuite, TheToolStripFitsTheLeastWidthInEitherLanguage)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, Grid> || std::is_same_v<S, Panel>) {
        GTEST_SKIP() << "no tool strip";
    }
    this->F.Canvas.resize(1000, 700);
    this->F.Canvas.show();
    auto v = S::Make(this->F);
    v->show();
    for (const char* file : {"English.lang", "Korean.lang"}) {
        SCOPED_TRACE(file);
        pugi::xml_document lang;
        ASSERT_TRUE(lang.load_file((std::string(VQX_SOURCE_DIR "/samples/lang/") + file).c_str()));
        TXmlNode rui = lang.find_node([](pugi::xml_node n) { return std::string(n.name()) == "RUI"; });
        ASSERT_TRUE(rui);
        v->SetLanguage(rui);
        v->setGeometry(0, 0, 1, 400);
        QApplication::processEvents();
        EXPECT_EQ(v->width(), v->minimumWidth());
        const QRect client(v->ClientArea()->mapTo(v.get(), QPoint(0, 0)), v->ClientArea()->size());
        std::vector<std::pair<QRect, QString>> buttons;
        for (QToolButton* b : v->ClientArea()->template findChildren<QToolButton*>()) {
            if (!b->isVisibleTo(v.get()) || b->parentWidget()->inherits("QAbstractItemView") ||
                b->parentWidget()->inherits("QHeaderView"))
                continue;
            const QRect r(b->mapTo(v.get(), QPoint(0, 0)), b->size());
            const bool iconOnly = !b->icon().isNull() && b->toolButtonStyle() == Qt::ToolButtonIconOnly;
            const QString text = iconOnly ? QString() : b->text();
            buttons.emplace_back(r, text);
            EXPECT_TRUE(client.contains(r)) << text.toStdString();
            // The caption is whole: the button is as wide as the text it shows needs.
            if (!text.isEmpty()) {
                EXPECT_GE(r.width(), QFontMetrics(b->font()).horizontalAdvance(text)) << text.toStdString();
            }
        }
        // The first button at least is on the strip, and what is not is in the strip's menu.
        EXPECT_GE(buttons.size(), 2u);
        for (size_t i = 0; i < buttons.size(); ++i)
            for (size_t j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE(buttons[i].first.intersects(buttons[j].first))
                    << buttons[i].second.toStdString() << " / " << buttons[j].second.toStdString();
        // Every button the strip cannot hold is an entry of its menu, by the same caption.
        auto* more = v->template findChild<QToolButton*>("btnStripMore");
        ASSERT_NE(more, nullptr);
        QStringList hidden;
        for (QToolButton* b : v->ClientArea()->template findChildren<QToolButton*>())
            if (b != more && b->parentWidget() == more->parentWidget() && b->isHidden())
                hidden << b->text();
        EXPECT_EQ(more->isVisibleTo(v.get()), !hidden.isEmpty());
        emit more->menu()->aboutToShow();
        QStringList entries;
        for (QAction* a : more->menu()->actions())
            entries << a->text();
        EXPECT_EQ(entries, hidden);
        SaveShot(v.get(), (std::string("strip_least_") + file).c_str());
    }
}

}  // namespace

// Tile, a drag or a resize by the operator: the window stands where it was put, no longer
// follows the workspace, and its element keeps what the operator sees.
TYPED_TEST(ScreenSuite, AnArrangementEndsTheMaximisedStateAndTheScreenKeepsItsBounds)
{
    using S = TypeParam;
    struct Arrangement {
        const char* what;
        std::function<void(TFormRUI&)> make;
        QRect bounds;
        const char* left;
        const char* top;
        const char* width;
        const char* height;
    };
    // The operator's size grip: held while the window takes its new size.
    const auto grip = [](TFormRUI& w, QSize size) {
        auto* g = w.findChild<QSizeGrip*>();
        const QPointF at(4, 4);
        QMouseEvent press(QEvent::MouseButtonPress, at, g->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(g, &press);
        w.resize(size);
        QMouseEvent release(QEvent::MouseButtonRelease, at, g->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(g, &release);
    };
    // The canvas is 1000 by 700: Tile Horizontally of four screens gives rows of 347.
    const Arrangement arrangements[] = {
        {"tile",
         [](TFormRUI& w) {
             w.EndMaximized();
             w.setGeometry(497, 347, 497, 347);
         },
         {497, 347, 497, 347}, "497", "347", "497", "347"},
        {"drag", [](TFormRUI& w) { w.MoveProposed({200, 150}); }, {200, 150, 995, 695}, "200", "150", "995", "695"},
        {"resize", [&grip](TFormRUI& w) { grip(w, {600, 400}); }, {0, 0, 600, 400}, "0", "0", "600", "400"},
    };
    this->F.Canvas.show();
    auto v = S::Make(this->F);
    v->show();
    for (const Arrangement& a : arrangements) {
        SCOPED_TRACE(a.what);
        this->F.Canvas.resize(1000, 700);
        v->setGeometry(20, 30, 400, 300);
        if (v->Maximizable()) {
            ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
            ASSERT_EQ(v->geometry(), QRect(0, 0, 995, 695));
        } else {
            // The colour map has no maximise: the arrangement meets a normal window.
            EXPECT_FALSE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
            v->setGeometry(0, 0, 995, 695);
        }
        a.make(*v);
        EXPECT_FALSE(v->Maximized);
        EXPECT_EQ(v->geometry(), a.bounds);
        // The main window or a dock changes the workspace's size.
        this->F.Canvas.resize(1400, 900);
        this->F.Canvas.resize(800, 500);
        EXPECT_EQ(v->geometry(), a.bounds);
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("UI");
        v->WriteConfig(node);
        EXPECT_EQ(Child(node, "Align"), "0");
        EXPECT_EQ(Child(node, "Left"), a.left);
        EXPECT_EQ(Child(node, "Top"), a.top);
        EXPECT_EQ(Child(node, "Width"), a.width);
        EXPECT_EQ(Child(node, "Height"), a.height);
        // The maximise command takes the arranged bounds as the ones to restore.
        if (v->Maximizable()) {
            ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
            EXPECT_EQ(v->geometry(), QRect(0, 0, 795, 495));
            ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
            EXPECT_EQ(v->geometry(), a.bounds);
        }
    }
}

// A maximised screen that follows its workspace (the main window resized, a dock moved, the
// project just opened) changes nothing the project keeps: neither the host nor the project is
// told. The operator's own maximise is a change.
TYPED_TEST(ScreenSuite, FollowingTheWorkspaceIsNoChangeOfTheProject)
{
    using S = TypeParam;
    if constexpr (std::is_same_v<S, ColorMap>) {
        GTEST_SKIP() << "no maximise";
    } else {
        this->F.Canvas.show();
        auto v = S::Make(this->F);
        v->setGeometry(20, 30, 400, 300);
        v->show();
        int changes = 0, bounds = 0;
        screentest::CountNotices(*v, changes);
        v->OnBoundsChange = TBoundsChangeEvent([](void* self, void*) { ++*static_cast<int*>(self); }, &bounds);
        ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
        EXPECT_GT(bounds, 0) << "the operator's maximise";
        changes = bounds = 0;
        this->F.Canvas.resize(1400, 900);
        EXPECT_EQ(v->geometry(), QRect(0, 0, 1395, 895));
        this->F.Canvas.resize(800, 500);
        EXPECT_EQ(v->geometry(), QRect(0, 0, 795, 495));
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(bounds, 0);
        EXPECT_TRUE(v->Maximized);
        // Followed while hidden (a workspace tab behind another), it shows the same, and its
        // late move and resize are no change either.
        v->hide();
        this->F.Canvas.resize(900, 600);
        v->show();
        QApplication::processEvents();
        EXPECT_EQ(v->geometry(), QRect(0, 0, 895, 595));
        EXPECT_TRUE(v->Maximized);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(bounds, 0);
        // The operator's restore is a change again.
        ASSERT_TRUE(v->SysCommand(TFormRUI::SC_MAXIMIZE));
        EXPECT_EQ(v->geometry(), QRect(20, 30, 400, 300));
        EXPECT_GT(changes, 0);
        EXPECT_GT(bounds, 0);
    }
}

// The stored "Align": 0 normal, 1 minimised (kept as stored), 2 maximised; a screen without the
// maximise command reads a maximised one as normal and can be moved and sized as ever.
TYPED_TEST(ScreenSuite, AStoredAlignIsReadAsTheScreenCanShowIt)
{
    using S = TypeParam;
    constexpr bool kMaximises = !std::is_same_v<S, ColorMap>;
    struct Case {
        const char* align;
        bool maximised;
        QRect bounds;
        const char* written;
    };
    const Case cases[] = {
        {"0", false, {20, 30, 400, 300}, "0"},
        {"1", false, {20, 30, 400, 300}, "1"},
        {"2", kMaximises, kMaximises ? QRect(0, 0, 995, 695) : QRect(20, 30, 400, 300), kMaximises ? "2" : "0"},
    };
    this->F.Canvas.show();
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    {
        auto v = S::Make(this->F);
        v->setGeometry(20, 30, 400, 300);
        v->WriteConfig(node);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        ReplaceChild(node, "Align", c.align);
        auto v = S::Make(this->F);
        v->show();
        v->ReadConfig(node);
        EXPECT_EQ(v->Maximized, c.maximised);
        EXPECT_EQ(v->geometry(), c.bounds);
        pugi::xml_document again;
        TXmlNode written = again.append_child("UI");
        v->WriteConfig(written);
        EXPECT_EQ(Child(written, "Align"), c.written);
        EXPECT_EQ(Child(written, "Left"), "20");
        EXPECT_EQ(Child(written, "Width"), "400");
        // Whatever was read, the window can be brought back to bounds of the operator's.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(30, 5), v->CaptionBar()->mapToGlobal(QPointF(30, 5)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v->CaptionBar(), &dbl);
        if (c.maximised) {
            EXPECT_FALSE(v->Maximized);
            EXPECT_EQ(v->geometry(), QRect(20, 30, 400, 300));
        } else {
            EXPECT_EQ(v->Maximized, kMaximises);
        }
    }
}

// Tiled, the line graph with analogue and digital tags together keeps every plot readable: the
// analogue plot and each digital band hold their labels apart, whether at the size Tile gives
// or at the window's least size; what does not fit makes the window's least size grow.
TEST(LineGraphWindow, ATiledChartWithDigitalTagsKeepsEachPlotReadable)
{
    Fixture f;
    TIONodeData* pump = f.Tag("Pump", 3, 2, 0, {{"OFF", 0}, {"ON", 1}});
    TIONodeData* valve = f.Tag("Valve", 4, 2, 0, {{"CLOSED", 0}, {"OPEN", 1}});
    f.Canvas.show();
    auto v = LineGraph::Make(f);
    v->show();
    LineGraph::Add(*v, f, {f.Temp, pump, f.Flow, valve});
    v->SetLeftRange(-50, 200);  // the demo's range: labels 150 and 200 ran into each other
    QApplication::processEvents();
    ASSERT_EQ(v->Chart1->axisRectCount(), 3);

    // Tile Horizontally of six screens in the demo's workspace, then the window's least size.
    const QSize least = v->minimumSize();
    struct Size {
        const char* what;
        QSize size;
    };
    const Size sizes[] = {{"tiled", {457, 221}}, {"least", {least.width(), least.height()}}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.what);
        v->setGeometry(0, 0, s.size.width(), s.size.height());
        QApplication::processEvents();
        v->Chart1->replot(QCustomPlot::rpImmediateRefresh);
        const QRect chart = v->Chart1->rect();
        for (int i = 0; i < v->Chart1->axisRectCount(); ++i) {
            SCOPED_TRACE(i);
            QCPAxisRect* rect = v->Chart1->axisRect(i);
            QCPAxis* left = rect->axis(QCPAxis::atLeft);
            const int line = QFontMetrics(left->tickLabelFont()).height();
            // The plot and its axes lie within the chart.
            EXPECT_TRUE(chart.contains(rect->outerRect())) << rect->outerRect().height();
            // Two value labels at least, one line apart: the analogue plot has four lines of
            // height, each band its two states half its height apart.
            EXPECT_GE(rect->height(), i == 0 ? 4 * line : 2 * line + 4);
            const QVector<double> ticks = left->tickVector();
            ASSERT_GE(ticks.size(), 2);
            for (int t = 1; t < int(ticks.size()); ++t)
                EXPECT_GE(std::abs(left->coordToPixel(ticks[t]) - left->coordToPixel(ticks[t - 1])), line)
                    << left->tickVectorLabels()[t - 1].toStdString() << " " << left->tickVectorLabels()[t].toStdString();
        }
        // The time labels of the last band stand side by side.
        QCPAxis* time = v->Chart1->axisRect(2)->axis(QCPAxis::atBottom);
        const QFontMetrics fm(time->tickLabelFont());
        const QVector<QString> labels = time->tickVectorLabels();
        for (int t = 1; t < int(labels.size()); ++t)
            EXPECT_GT(time->coordToPixel(time->tickVector()[t]) - time->coordToPixel(time->tickVector()[t - 1]),
                      (fm.horizontalAdvance(labels[t]) + fm.horizontalAdvance(labels[t - 1])) / 2.0);
        SaveShot(v.get(), s.what);
    }
    // Without the digital tags the least size comes back down.
    v->DeleteRows({v->Row(1), v->Row(3)}, true);
    QApplication::processEvents();
    EXPECT_EQ(v->Chart1->axisRectCount(), 1);
    EXPECT_LT(v->minimumSize().height(), least.height());
}

// A maximised line graph in a low workspace given four digital tags: its least height grows
// above what the workspace shows, and it stays maximised at the top left, as high as its least
// height (the workspace scrolls to it); its element keeps Align 2 and the bounds to restore.
TEST(LineGraphWindow, AMaximisedGraphGivenDigitalTagsInALowWorkspaceStaysMaximised)
{
    Fixture f;
    std::vector<TIONodeData*> tags;
    for (int k = 0; k < 4; ++k)
        tags.push_back(f.Tag("Valve" + std::to_string(k), 3 + k, 2, 0, {{"CLOSED", 0}, {"OPEN", 1}}));
    QScrollArea box;
    auto* canvas = new QWidget;
    canvas->resize(900, 330);
    box.setWidget(canvas);
    box.resize(900, 330);
    box.show();
    rgraph::TfrmViewer v(canvas);
    v.SetIOTree(&f.Tree);
    v.setGeometry(20, 30, 400, 300);
    v.show();
    QApplication::processEvents();
    ASSERT_TRUE(v.SysCommand(TFormRUI::SC_MAXIMIZE));
    ASSERT_LT(v.minimumHeight(), box.viewport()->height());
    v.AddTagRecords(tags, &f.Tree);
    QApplication::processEvents();
    ASSERT_EQ(v.Chart1->axisRectCount(), 5);
    EXPECT_GT(v.minimumHeight(), box.viewport()->height());
    EXPECT_TRUE(v.Maximized);
    EXPECT_EQ(v.geometry(), QRect(0, 0, box.viewport()->width() - 5, v.minimumHeight()));
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("UI");
    v.WriteConfig(node);
    EXPECT_EQ(Child(node, "Align"), "2");
    EXPECT_EQ(Child(node, "Left"), "20");
    EXPECT_EQ(Child(node, "Top"), "30");
    EXPECT_EQ(Child(node, "Width"), "400");
    EXPECT_EQ(Child(node, "Height"), "300");
}

// Tiled in a column, a line graph given digital tags grows to its new least height; the screen
// below moves down with it instead of being covered, and the one beside it stays.
TEST(LineGraphWindow, AGraphGivenDigitalTagsMovesTheScreenBelowItAway)
{
    Fixture f;
    std::vector<TIONodeData*> tags;
    for (int k = 0; k < 4; ++k)
        tags.push_back(f.Tag("Valve" + std::to_string(k), 3 + k, 2, 0, {{"CLOSED", 0}, {"OPEN", 1}}));
    f.Canvas.resize(1000, 700);
    f.Canvas.show();
    auto v = LineGraph::Make(f);
    auto below = Grid::Make(f);
    auto beside = Grid::Make(f);
    v->setGeometry(0, 0, 462, 250);
    below->setGeometry(0, 250, 462, 250);
    beside->setGeometry(462, 500, 462, 200);
    for (QWidget* w : {static_cast<QWidget*>(v.get()), static_cast<QWidget*>(below.get()),
                       static_cast<QWidget*>(beside.get())})
        w->show();
    QApplication::processEvents();
    ASSERT_EQ(v->height(), 250);
    v->AddTagRecords(tags, &f.Tree);
    QApplication::processEvents();
    ASSERT_GT(v->height(), 250);
    EXPECT_EQ(below->geometry(), QRect(0, v->height(), 462, 250));
    EXPECT_FALSE(below->geometry().intersects(v->geometry()));
    EXPECT_EQ(beside->geometry(), QRect(462, 500, 462, 200));
}

// The line graph at any width it can take, with a digital tag whose state texts are short or
// long, its live window starting at any moment: the time labels of every axis that draws them
// stand apart, at least one stands on the plot, and every plot keeps a width and a height. Where
// the asked width cannot hold that, the window's least width grows.
TEST(LineGraphWindow, TimeLabelsStandApartAndEveryPlotKeepsItsSizeAtEveryWidth)
{
    struct States {
        const char* off;
        const char* on;
    };
    // 3, 10, 12 and 20 characters.
    const States states[] = {
        {"OFF", "RUN"}, {"Normal", "High alarm"}, {"Closed", "Open halfway"}, {"Stopped", "Pump running at full"}};
    struct Case {
        States st;
        const char* format;
    };
    std::vector<Case> cases;
    for (const States& st : states)
        for (const char* format : {"hh:nn:ss", "dd hh:nn:ss.zzz"})
            cases.push_back({st, format});
    // Moments the one-minute window starts at, as the local clock reads them. A window that starts
    // within the first second of a minute ends on the next minute mark: its only whole minute.
    struct Moment {
        int year, month, day, hour, minute, second, ms;
    };
    const Moment moments[] = {
        {2026, 12, 14, 18, 5, 0, 0},      {2026, 12, 14, 18, 5, 0, 1},     {2026, 12, 14, 18, 5, 0, 500},
        {2026, 12, 14, 18, 5, 0, 999},    {2026, 12, 14, 18, 5, 1, 0},     {2026, 12, 14, 18, 5, 29, 999},
        {2026, 12, 14, 18, 5, 30, 0},     {2026, 12, 14, 18, 5, 59, 999},  {2026, 12, 14, 18, 59, 0, 250},
        {2026, 12, 14, 18, 59, 59, 999},  {2026, 2, 28, 23, 59, 0, 137},   {2026, 12, 31, 23, 59, 0, 999},
        {2026, 12, 31, 23, 59, 59, 999},
    };
    for (const Case& c : cases) {
        const States& st = c.st;
        const char* format = c.format;
        SCOPED_TRACE(st.on);
        SCOPED_TRACE(format);
        Fixture f;
        TIONodeData* pump = f.Tag("Pump", 3, 2, 0, {{st.off, 0}, {st.on, 1}});
        f.Canvas.resize(1000, 700);
        f.Canvas.show();
        auto v = LineGraph::Make(f);
        v->show();
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("UI");
        node.append_child("Format").text().set(format);
        v->ReadConfig(node);
        LineGraph::Add(*v, f, {f.Temp, pump});
        QApplication::processEvents();
        ASSERT_EQ(v->Chart1->axisRectCount(), 2);
        for (const Moment& m : moments)
            for (const bool running : {false, true}) {
                const QDateTime at(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute, m.second, m.ms), Qt::UTC);
                SCOPED_TRACE(at.toString("yyyy-MM-dd hh:mm:ss.zzz").toStdString() + (running ? " running" : ""));
                // The window as the view opens it, or as a run draws it with its 5 percent ahead.
                v->StartTime = rgraph::FromKey(at.toMSecsSinceEpoch() / 1000.0);
                v->EndTime = rgraph::TfrmViewer::AddTime(0, 1, 0, v->StartTime);
                if (running)
                    v->UpdateTimeAxis();
                else
                    v->SetTimeRange(rgraph::ToKey(v->StartTime), rgraph::ToKey(v->EndTime));
                for (const int width : {204, 319, 457, 600}) {
                    SCOPED_TRACE(width);
                    v->setGeometry(0, 0, width, 600);
                    QApplication::processEvents();
                    v->Chart1->replot(QCustomPlot::rpImmediateRefresh);
                    EXPECT_EQ(v->width(), std::max(width, v->minimumWidth()));
                    for (int i = 0; i < v->Chart1->axisRectCount(); ++i) {
                        SCOPED_TRACE(i);
                        QCPAxisRect* rect = v->Chart1->axisRect(i);
                        EXPECT_GT(rect->width(), 0);
                        EXPECT_GT(rect->height(), 0);
                        QCPAxis* time = rect->axis(QCPAxis::atBottom);
                        if (!time->tickLabels())
                            continue;
                        ExpectTimeLabelsStandApart(time, rect->left(), rect->right());
                    }
                }
            }
        SaveShot(v.get(), (std::string("states_") + std::to_string(std::string(st.on).size())).c_str());
    }
}

// The time axis of a plot too narrow for two labels: whatever moment its window starts at, it
// gets one tick, at the roundest time whose whole label lies on the plot (half a label's room,
// MinStep / 2, in from either end).
TEST(LineGraphTimeTicker, ANarrowPlotGetsOneLabelWhollyOnItAtAnyMoment)
{
    // Seconds since 1970 of the local clock read as UTC.
    const auto key = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch() / 1000.0;
    };
    struct Case {
        const char* what;
        double lower, upper;
        double minStep;
        const char* format;
        const char* label;
    };
    const Case cases[] = {
        // The window's only whole minute is its end: [18:05:16, 18:05:44.5] holds 18:05:30.
        {"first second of a minute", key(2026, 12, 14, 18, 5, 0, 500), key(2026, 12, 14, 18, 6, 0, 0), 31,
         "hh:mm:ss", "18:05:30"},
        // Whole minutes at both ends only.
        {"on a minute mark", key(2026, 12, 14, 18, 5, 0, 0), key(2026, 12, 14, 18, 6, 0, 0), 31, "hh:mm:ss",
         "18:05:30"},
        // Ending on midnight of New Year: [23:59:26.999, 23:59:34] holds 23:59:30.
        {"before the new year", key(2026, 12, 31, 23, 59, 0, 999), key(2027, 1, 1, 0, 0, 0, 0), 52,
         "dd hh:mm:ss.zzz", "31 23:59:30.000"},
        // A plot narrower than its label: the middle, 18:05:30.25.
        {"narrower than a label", key(2026, 12, 14, 18, 5, 0, 500), key(2026, 12, 14, 18, 6, 0, 0), 80,
         "hh:mm:ss.zzz", "18:05:30.250"},
        // A running window of 63 seconds: [18:05:25.5, 18:05:38.5] holds 18:05:30.
        {"running window", key(2026, 12, 14, 18, 5, 0, 500), key(2026, 12, 14, 18, 6, 3, 500), 50, "hh:mm:ss",
         "18:05:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rgraph::TTimeTicker ticker;
        ticker.setDateTimeSpec(Qt::UTC);
        ticker.setDateTimeFormat(c.format);
        ticker.setTickCount(1);
        ticker.MinStep = c.minStep;
        QVector<double> ticks;
        QVector<QString> labels;
        ticker.generate(QCPRange(c.lower, c.upper), QLocale::c(), 'g', 6, ticks, nullptr, &labels);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0].toStdString(), c.label);
        // Its whole label on the plot; the plot's middle where no label fits whole.
        const double half = std::min(c.minStep, c.upper - c.lower) / 2;
        EXPECT_GE(ticks[0], c.lower + half - 0.001);
        EXPECT_LE(ticks[0], c.upper - half + 0.001);
    }
}

// The tag list lays out its columns as it shows and paints (the stretched last one follows the
// width): no change of the project's. The operator dragging a column border is one.
TYPED_TEST(ScreenSuite, OnlyTheOperatorsColumnDragMarksTheProject)
{
    using S = TypeParam;
    this->F.Canvas.show();
    auto v = S::Make(this->F);
    v->setGeometry(20, 30, 600, 400);
    v->show();
    auto* list = v->template findChild<QTreeWidget*>("vst");
    ASSERT_NE(list, nullptr);
    list->show();
    QApplication::processEvents();
    int changes = 0;
    screentest::CountNotices(*v, changes);
    QHeaderView* header = list->header();
    header->resizeSection(header->count() - 1, header->sectionSize(header->count() - 1) + 20);
    header->grab();
    QApplication::processEvents();
    EXPECT_EQ(changes, 0);

    const int before = header->sectionSize(0);
    const QPoint border(header->sectionViewportPosition(0) + before - 1, header->height() / 2);
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), header->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &e);
    };
    send(QEvent::MouseButtonPress, border, Qt::LeftButton);
    send(QEvent::MouseMove, border + QPoint(40, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, border + QPoint(40, 0), Qt::NoButton);
    EXPECT_EQ(header->sectionSize(0), before + 40);
    EXPECT_GE(changes, 1);
}

