// Workspaces as dock pages of a dock site.
#include "AppTestSupport.h"
#include "Clsworkspacemanager.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>

using namespace vqx::app;

// Checks the workspace manager against a real main window whose first dock holds a scroll box.
// SetUp builds that dock, shows the window and only then hands both to the manager, which counts
// the dock as workspace 0. Added workspaces follow as tabs with rising indexes, and the current
// index moves with adding, removing and FindShowing. The window must be shown because FindShowing
// goes by which docks are visible.
class WorkSpaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site.resize(800, 600);
        first = new QDockWidget("DAQ Space", &site);
        first->setObjectName("pnlDAQSpace");
        auto* fill = new TGradientPanel(first);
        box = new TScrollBox(fill);
        first->setWidget(fill);
        site.addDockWidget(Qt::TopDockWidgetArea, first);
        site.show();
        mgr = std::make_unique<TWorkSpaceManager>(&site, box);
    }
    QMainWindow site;
    QDockWidget* first = nullptr;
    TScrollBox* box = nullptr;
    // Declared after site so that it is destroyed first, while the window and its docks still
    // exist.
    std::unique_ptr<TWorkSpaceManager> mgr;
};

TEST_F(WorkSpaceTest, StartsWithTheFormsOwnWorkspace)
{
    EXPECT_EQ(mgr->GetCount(), 1);
    EXPECT_EQ(mgr->GetCurrent(), 0);
    EXPECT_EQ(mgr->GetBox(0), box);
    EXPECT_EQ(mgr->GetPanel(0), first);
    EXPECT_EQ(mgr->GetName(0), "DAQ Space");
}

TEST_F(WorkSpaceTest, AddedWorkspacesBecomeCurrentTabsAndBadIndexesAnswerNull)
{
    TScrollBox* b1 = mgr->AddWorkSpace(mgr->GetLastPanel(), "Line 1");
    TScrollBox* b2 = mgr->AddWorkSpace(mgr->GetLastPanel(), "Line 2");
    EXPECT_EQ(mgr->GetCount(), 3);
    EXPECT_EQ(mgr->GetCurrent(), 2);
    EXPECT_EQ(mgr->GetCurrentBox(), b2);
    EXPECT_EQ(mgr->GetName(1), "Line 1");
    EXPECT_TRUE(site.tabifiedDockWidgets(first).contains(mgr->GetPanel(1)));
    mgr->SetCurrentName("Packing");
    EXPECT_EQ(mgr->GetPanel(2)->windowTitle(), "Packing");
    // With three workspaces the valid indexes are 0 to 2, so 3 is the first one past the end.
    for (int bad : {-1, 3, 100}) {
        EXPECT_EQ(mgr->GetBox(bad), nullptr) << bad;
        EXPECT_EQ(mgr->GetName(bad), QString()) << bad;
    }
    mgr->SetName(7, "ignored");  // no effect, no fault
    EXPECT_EQ(mgr->IndexOfBox(b1), 1);
    // An unknown box or form answers 0, the first workspace, so a 0 alone does not prove that it
    // was found there.
    EXPECT_EQ(mgr->IndexOfBox(nullptr), 0);
    QWidget screen(b1->Canvas());
    EXPECT_EQ(mgr->IndexOfForm(&screen), 1);
    QWidget stray;
    EXPECT_EQ(mgr->IndexOfForm(&stray), 0);
}

TEST_F(WorkSpaceTest, RemovalFreesControlsKeepsTheFirstAndACurrentThatExists)
{
    mgr->AddWorkSpace(mgr->GetLastPanel(), "A");
    // QPointer turns null when its dock is deleted, which lets the test see that removal frees the
    // panel before the call returns.
    QPointer<QDockWidget> a = mgr->GetPanel(1);
    mgr->AddWorkSpace(mgr->GetLastPanel(), "B");
    QPointer<QDockWidget> b = mgr->GetPanel(2);
    mgr->AddWorkSpace(mgr->GetLastPanel(), "C");

    // C sits at index 3 and is current; once it is gone the current index has to drop to 2, the
    // last one left.
    mgr->RemoveCurrent();  // C
    EXPECT_EQ(mgr->GetCount(), 3);
    EXPECT_EQ(mgr->GetCurrent(), 2);
    EXPECT_NE(mgr->GetCurrentBox(), nullptr);

    mgr->RemoveAllButFirst();
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(mgr->GetCount(), 1);
    EXPECT_EQ(mgr->GetCurrent(), 0);

    mgr->RemoveCurrent();  // the first workspace stays
    EXPECT_EQ(mgr->GetCount(), 1);
    EXPECT_EQ(mgr->GetBox(0), box);
    EXPECT_EQ(mgr->GetPanel(0), first);
}

TEST_F(WorkSpaceTest, FindShowingTakesTheLowestVisibleWorkspace)
{
    mgr->AddWorkSpace(mgr->GetLastPanel(), "A");
    mgr->AddWorkSpace(mgr->GetLastPanel(), "B");
    ASSERT_TRUE(apptest::WaitFor([&] { return mgr->GetPanel(2)->isVisible(); }));
    EXPECT_EQ(mgr->FindShowing(), mgr->GetBox(2));
    EXPECT_EQ(mgr->GetCurrent(), 2);

    first->raise();
    ASSERT_TRUE(apptest::WaitFor([&] { return first->isVisible(); }));
    EXPECT_EQ(mgr->FindShowing(), box);

    // Two workspaces side by side are both showing: the lower index wins.
    mgr->GetPanel(1)->setFloating(true);
    mgr->GetPanel(1)->show();
    ASSERT_TRUE(apptest::WaitFor([&] { return mgr->GetPanel(1)->isVisible(); }));
    // Called for its side effect: FindShowing also makes the workspace it finds the current one.
    mgr->FindShowing();
    EXPECT_EQ(mgr->GetCurrent(), 0);
    first->hide();
    EXPECT_EQ(mgr->FindShowing(), mgr->GetBox(1));

    mgr->GetPanel(1)->hide();
    mgr->GetPanel(2)->hide();
    EXPECT_EQ(mgr->FindShowing(), nullptr);
    EXPECT_EQ(mgr->GetCurrent(), 1);  // unchanged when none shows
}
