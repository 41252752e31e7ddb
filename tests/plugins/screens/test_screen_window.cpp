// The window every runtime screen is, as the operator meets it, one typed suite over the six
// screens: a press in it makes it the active screen and selects its node, a maximised screen
// keeps the bounds it is restored to and comes back in front, and a window dragged out of the
// workspace comes back within reach.
#include "ProjectTree.h"
#include "ScreenSuiteTraits.h"
#include "WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeWidget>

#include <gtest/gtest.h>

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
    void SelectNode(intptr_t node) override { Selected = node; }
    intptr_t SelectedNode() const override { return Selected; }
    void RepaintNode(intptr_t) override {}
    intptr_t Selected = 0;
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
    const Place frames[] = {{"caption", v->CaptionBar(), {30, 5}}, {"frame", v.get(), {0, 150}}};
    int expected = 0;
    for (const Place& p : frames) {
        SCOPED_TRACE(p.name);
        host.Forget();
        other->raise();
        Click(p.widget, p.at);
        EXPECT_EQ(host.Activations, ++expected);
        EXPECT_EQ(host.Tree.Selected, THost::kNode);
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

TYPED_TEST(ScreenSuite, AReopenedMaximisedScreenRestoresTheBoundsItHadAndComesBackInFront)
{
    using S = TypeParam;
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

}  // namespace
