// The main window's dock tabs at a small and a large window, in both languages.
#include "AppTestSupport.h"
#include "ClsValueList.h"
#include "FormMain.h"
#include "FormProject.h"
#include "FormProperty.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFontMetrics>
#include <QMenu>
#include <QSignalSpy>
#include <QTabBar>
#include <QTreeWidget>
#include <QMouseEvent>

#include <functional>
#include <vector>

using namespace vqx::app;

namespace {

// The longest a loaded machine may take to lay out the window and its panels again; every wait
// ends as soon as the state it waits for holds.
constexpr int kLayoutMs = 60000;

class ShellLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { folder.AddLanguages(); }
    void TearDown() override
    {
        if (w)
            apptest::CloseWithoutSaving(*w);
        w.reset();
    }
    void StartAt(const QSize& size)
    {
        w = std::make_unique<TfrmMain>(QStringList{});
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
        w->show();
        ASSERT_TRUE(done.wait(60000));
        // The frame correction after the first show would resize the window under the test.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !w->FrameFitting(); }, kLayoutMs));
        w->resize(size);
        QCoreApplication::processEvents();
        w->ArrangeDocks();  // as the start-up does for the window's size
        QCoreApplication::processEvents();
    }
    void SwitchTo(const char* language)
    {
        for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
            if (a->text() == QString::fromUtf8(language) && !a->isChecked())
                a->trigger();
    }
    void Shot(const QString& name)
    {
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
        w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
    }

    // A tab's length along its text: across for tabs above, down for tabs at a side.
    static int Length(const QTabBar* bar, int i)
    {
        const bool side = bar->shape() == QTabBar::RoundedWest || bar->shape() == QTabBar::RoundedEast ||
                          bar->shape() == QTabBar::TriangularWest || bar->shape() == QTabBar::TriangularEast;
        return side ? bar->tabRect(i).height() : bar->tabRect(i).width();
    }
    static int Advance(const QTabBar* bar, int i) { return bar->fontMetrics().horizontalAdvance(bar->tabText(i)); }

    // The tabs of shown bars that are cut or lie outside their bar, with the bar's width; none when
    // every tab lies inside its bar, as long along its text as the text.
    QStringList CutTabs() const
    {
        QCoreApplication::processEvents();
        QStringList cut;
        for (QTabBar* bar : w->findChildren<QTabBar*>())
            if (bar->isVisible())
                for (int i = 0; i < bar->count(); ++i)
                    if (!bar->rect().contains(bar->tabRect(i)) || Length(bar, i) < Advance(bar, i))
                        cut << QStringLiteral("%1 in %2").arg(bar->tabText(i)).arg(bar->width());
        return cut;
    }
    QStringList ShownTabs() const
    {
        QStringList seen;
        for (QTabBar* bar : w->findChildren<QTabBar*>())
            for (int i = 0; bar->isVisible() && i < bar->count(); ++i)
                seen << bar->tabText(i);
        return seen;
    }
    // The tab bar of the left column, with the project panel's tab.
    QTabBar* LeftBar() const
    {
        for (QTabBar* bar : w->findChildren<QTabBar*>())
            if (bar->isVisible() && bar->count() == 3 &&
                bar->tabText(0) == w->findChild<QDockWidget*>("pnlToolProject")->windowTitle())
                return bar;
        return nullptr;
    }

    apptest::TProgramFolder folder;
    std::unique_ptr<TfrmMain> w;
};

}  // namespace

// Every tab of a docked panel lies whole inside its bar: nothing is cut, nothing scrolls away.
TEST_F(ShellLayoutTest, DockTabsLieWholeInTheirBarsAtSmallAndLargeWindowsInBothLanguages)
{
    struct TCase {
        const char* Language;
        const char* Left[3];
    };
    const TCase cases[] = {
        {"English", {"Project", "My System", "Runtime Screen Library"}},
        {"Korean", {"프로젝트", "내 시스템", "런타임 화면 라이브러리"}},
    };
    for (const QSize size : {QSize(900, 600), QSize(1600, 1000)}) {
        StartAt(size);
        for (const TCase& c : cases) {
            SCOPED_TRACE(
                QStringLiteral("%1 at %2x%3").arg(c.Language).arg(size.width()).arg(size.height()).toStdString());
            SwitchTo(c.Language);
            // The dock sites lay out their tabs after the texts change; wait for them, bounded.
            vqxtest::WaitFor([&] { return CutTabs().isEmpty(); }, kLayoutMs);
            EXPECT_EQ(CutTabs().join('|').toStdString(), "");
            const QStringList seen = ShownTabs();
            for (const char* caption : c.Left)
                EXPECT_TRUE(seen.contains(QString::fromUtf8(caption)))
                    << caption << " in " << seen.join('|').toStdString();
            Shot(QStringLiteral("dock_tabs_%1_%2x%3.png").arg(c.Language).arg(size.width()).arg(size.height()));
        }
        TearDown();
    }
}

// A window made narrow and wide again by the operator keeps the left tabs whole all the way, and
// wide enough they lie across the column's top again.
TEST_F(ShellLayoutTest, LeftTabsStayWholeAsTheWindowNarrowsAndWidens)
{
    StartAt(QSize(1600, 1000));
    SwitchTo("English");
    for (const QSize size : {QSize(1000, 700), QSize(900, 600), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        w->resize(size);
        EXPECT_TRUE(vqxtest::WaitFor([&] { return CutTabs().isEmpty(); }, kLayoutMs)) << CutTabs().join('|').toStdString();
    }
    ASSERT_TRUE(LeftBar());
    EXPECT_EQ(LeftBar()->shape(), QTabBar::RoundedNorth);
}

namespace {

// The property panel's rows whose names are cut by the name column (or by the grid's right edge),
// with the divider's place; empty when every name is whole.
QStringList CutNames(TfrmMain& w)
{
    QCoreApplication::processEvents();
    QStringList cut;
    TClsValueList* grid = w.Prop->ValueList();
    for (int i = 0; i < grid->GetCount(); ++i) {
        const TPropValue* r = grid->GetItem(i);
        if (r->Kind == pkCategory)
            continue;
        QFont f = grid->font();
        f.setPointSize(8);
        f.setBold(r->Bold);
        // The name is drawn from the margin plus 5 up to the divider.
        const int end = grid->MarginWidth() + 5 + QFontMetrics(f).horizontalAdvance(QString::fromUtf8(r->Name));
        if (end > grid->GetDividerPos() || end > grid->width())
            cut << QStringLiteral("%1 to %2 by %3").arg(r->Name).arg(end).arg(grid->GetDividerPos());
    }
    return cut;
}

}  // namespace

// A layout applied from the menu (Layout > Basic from the layout file) or from a project holds
// the widths it was stored with; the left tabs are fitted to those again.
TEST_F(ShellLayoutTest, AppliedLayoutsLeaveTheLeftTabsWhole)
{
    StartAt(QSize(1600, 1000));
    SwitchTo("English");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return CutTabs().isEmpty(); }, kLayoutMs)) << CutTabs().join('|').toStdString();
    // A layout stored with a left column too narrow for its three tabs across.
    QDockWidget* project = w->findChild<QDockWidget*>("pnlToolProject");
    auto* site = qobject_cast<QMainWindow*>(project->parentWidget());
    ASSERT_NE(site, nullptr);
    site->resizeDocks({project}, {150}, Qt::Horizontal);
    QCoreApplication::processEvents();
    const QByteArray narrow = w->DockLayoutBytes();
    ASSERT_TRUE(w->SaveDockLayout(w->DockLayoutPath));

    struct Case {
        const char* Name;
        std::function<void()> Apply;
    } cases[] = {
        {"Layout > Basic", [&] { w->findChild<QAction*>("Action12")->trigger(); }},
        {"the project's layout",
         [&] {
             w->Project->LayoutStream = narrow;
             w->ApplyLayout(2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        w->ArrangeDocks();  // whole again before each
        ASSERT_TRUE(vqxtest::WaitFor([&] { return CutTabs().isEmpty(); }, kLayoutMs));
        c.Apply();
        EXPECT_TRUE(vqxtest::WaitFor([&] { return CutTabs().isEmpty(); }, kLayoutMs)) << CutTabs().join('|').toStdString();
        ASSERT_TRUE(LeftBar());
        EXPECT_EQ(LeftBar()->shape(), QTabBar::RoundedNorth);
    }
}

// A window shrunk to 900x600 and widened again gives the right column back the width the shrink
// took, and the property names stand whole in the name column at the small window and again at
// the large one, with the name column as wide as before. The window gets there straight, through
// a smaller window first, or in the steps a dragged window edge gives it.
TEST_F(ShellLayoutTest, ShrinkThenWidenGivesTheRightColumnItsWidthAndTheNamesTheirRoom)
{
    const struct {
        const char* Name;
        std::vector<QSize> Shrink, Widen;
    } paths[] = {
        {"straight", {QSize(900, 600)}, {QSize(1400, 900)}},
        {"through a smaller window", {QSize(800, 520), QSize(900, 600)}, {QSize(1400, 900)}},
        {"in steps",
         {QSize(1250, 820), QSize(1100, 740), QSize(1000, 660), QSize(900, 600)},
         {QSize(1000, 660), QSize(1200, 800), QSize(1400, 900)}},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.Name);
        StartAt(QSize(1400, 900));
        SwitchTo("English");
        QDockWidget* right = w->findChild<QDockWidget*>("pnlToolSupportDev");
        ASSERT_TRUE(vqxtest::WaitFor([&] { return CutTabs().isEmpty() && CutNames(*w).isEmpty(); }, kLayoutMs))
            << CutNames(*w).join('|').toStdString();
        // The project's rows on show: picked in the project's tree as the operator does.
        auto* tree = w->Project->findChild<QTreeWidget*>("vst");
        ASSERT_TRUE(tree && tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0);
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        tree->setCurrentItem(tree->topLevelItem(0));
        ASSERT_GT(w->Prop->ValueList()->GetCount(), 5) << "the project's rows are on show";
        const int before = right->width();
        const int divider = w->Prop->ValueList()->GetDividerPos();

        for (const QSize& size : path.Shrink) {
            w->resize(size);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(vqxtest::WaitFor([&] { return right->width() < before; }, kLayoutMs)) << "the shrink left the column alone";
        EXPECT_TRUE(vqxtest::WaitFor([&] { return CutNames(*w).isEmpty(); }, kLayoutMs))
            << "at 900x600: " << CutNames(*w).join('|').toStdString();
        for (const QSize& size : path.Widen) {
            w->resize(size);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(vqxtest::WaitFor([&] { return right->width() == before; }, kLayoutMs))
            << right->width() << " after, " << before << " before";
        EXPECT_TRUE(vqxtest::WaitFor([&] { return CutNames(*w).isEmpty(); }, kLayoutMs))
            << CutNames(*w).join('|').toStdString();
        EXPECT_TRUE(CutTabs().isEmpty()) << CutTabs().join('|').toStdString();
        EXPECT_TRUE(vqxtest::WaitFor([&] { return w->Prop->ValueList()->GetDividerPos() == divider; }, kLayoutMs))
            << "the name column came back " << w->Prop->ValueList()->GetDividerPos() << " wide, " << divider << " before";
        TearDown();
    }
}

// A right column the operator dragged narrower keeps that width when the window is shrunk and
// widened again: only what the resizes took is given back, not what the drag took.
TEST_F(ShellLayoutTest, ARightColumnDraggedNarrowerKeepsItsWidthThroughAShrinkAndWiden)
{
    StartAt(QSize(1400, 900));
    SwitchTo("English");
    QDockWidget* right = w->findChild<QDockWidget*>("pnlToolSupportDev");
    auto* site = qobject_cast<QMainWindow*>(right->parentWidget());
    ASSERT_NE(site, nullptr);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return CutTabs().isEmpty(); }, kLayoutMs));
    const int before = right->width();
    // A drag of the separator: the site moves it, and the drag ends with the button coming up.
    site->resizeDocks({right}, {before - 60}, Qt::Horizontal);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return right->width() == before - 60; }, kLayoutMs))
        << "the column is " << right->width() << " wide, " << before << " before";
    const QPointF at(right->geometry().left() - 2, right->geometry().center().y());
    QMouseEvent release(QEvent::MouseButtonRelease, at, site->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(site, &release);
    const int dragged = right->width();

    w->resize(900, 600);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return right->width() < dragged; }, kLayoutMs)) << "the shrink left the column alone";
    QCoreApplication::processEvents();
    w->resize(1400, 900);
    EXPECT_TRUE(vqxtest::WaitFor([&] { return right->width() == dragged; }, kLayoutMs))
        << right->width() << " after, " << dragged << " dragged";
    // Bounded: a column that grew back past the dragged width would show here.
    vqxtest::WaitFor([&] { return right->width() != dragged; }, 500);
    EXPECT_EQ(right->width(), dragged);
}

// At the smallest window the project's property names stand whole in both languages, started
// there or shrunk to it.
TEST_F(ShellLayoutTest, ProjectPropertyNamesAreWholeAtTheSmallestWindowInBothLanguages)
{
    const struct {
        const char* Language;
        QSize Start;
    } cases[] = {
        {"English", QSize(900, 600)},
        {"Korean", QSize(900, 600)},
        {"Korean", QSize(1400, 900)},
    };
    for (const auto& c : cases) {
        const char* language = c.Language;
        SCOPED_TRACE(QStringLiteral("%1 from %2x%3").arg(language).arg(c.Start.width()).arg(c.Start.height()).toStdString());
        StartAt(c.Start);
        SwitchTo(language);
        auto* tree = w->Project->findChild<QTreeWidget*>("vst");
        ASSERT_TRUE(tree && tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0);
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        tree->setCurrentItem(tree->topLevelItem(0));
        ASSERT_GT(w->Prop->ValueList()->GetCount(), 5) << "the project's rows are on show";
        w->resize(900, 600);
        EXPECT_TRUE(vqxtest::WaitFor([&] { return CutNames(*w).isEmpty(); }, kLayoutMs))
            << CutNames(*w).join('|').toStdString();
        Shot(QStringLiteral("project_rows_%1_900x600_from_%2.png").arg(language).arg(c.Start.width()));
        TearDown();
    }
}
