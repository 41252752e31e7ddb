// The main window's placement and look: docks, tabs and texts at several sizes.
#include "MainWindowTestSupport.h"

using namespace shelltest;

namespace {

// The main window with the sample descriptions, a port > master > device branch of the fixture
// plug-ins in its tree, at a given size.
class MainWindowLookTest : public MainWindowTest {
protected:
    // The samples have to lie in Device before a window starts, because the start reads the
    // catalogue from there and StartAt takes its meter description from that catalogue.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        QDir(folder.QPath()).mkpath("Device");
        // The copy results are not checked here; a sample that did not arrive shows later, when
        // Meter() or a catalogue search comes back empty.
        for (const char* f : {"GenericMeter.dev", "MultiChannelRecorder.dev", "TcpGateway.dev"})
            QFile::copy(QStringLiteral(VQX_SOURCE_DIR "/samples/Device/") + f, folder.QPath() + "Device/" + f);
    }
    // Tests that loop over sizes call this themselves at the end of a pass. The check of w makes
    // the fixture's own call afterwards do nothing.
    void TearDown() override
    {
        if (w) {
            // Should the closing ask for a choice, it is answered at once with 5, so no question
            // is left waiting for an operator.
            w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
            Close(*w);
        }
        w.reset();
    }
    // Opens the window, gives it its size and fills its tree. A window from an earlier pass has to
    // be closed by TearDown first, since the assignment to w would otherwise destroy it unclosed.
    void StartAt(const QSize& size)
    {
        w = Start();
        // The frame correction after the first show would resize the window under the test.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !w->FrameFitting(); }, 60000));
        w->resize(size);
        // The resize has to reach the layout before the docks are arranged for the new size.
        QCoreApplication::processEvents();
        w->ArrangeDocks();  // as the start-up does for the window's size
        QCoreApplication::processEvents();
        TPinzMgr& mgr = *w->MySystem->Manager;
        // Adds one node below parent, or at the root when parent is null. A type of 0 or more
        // creates a plug-in under the parent's dynamic ID, or -1 at the root. A negative type
        // creates none and shares the parent's plug-in, so it needs a parent.
        auto add = [&](TDevNode* parent, int type, const std::string& text) {
            auto* link = new TLinkData;
            link->Instance = type < 0 ? parent->Link->Instance
                                      : mgr.CreatePinzByType(&w->PluginFiles, type, nullptr, TXmlNode(),
                                                             std::max(mgr.GetNextID(), 0),
                                                             parent ? parent->Link->Instance->Info.DynamicID : -1);
            link->Description = type == 8 || type < 0 ? Meter() : nullptr;
            link->Text = text;
            // The link keeps pointers to the state and the caption, not values, so what they point
            // to must live as long as the tree uses it.
            link->State = static_cast<int*>(SendPinDevice(link->Instance, PD_GET_STATE).Data);
            link->Caption = static_cast<std::string*>(SendPinDevice(link->Instance, PD_GET_CAPTION).Data);
            return w->MySystem->Tree.AddNode(parent, link);
        };
        // The chain is type 0, then 2, then 8, and below it a node with text "1" that shares the
        // plug-in of type 8. The last two carry the meter's description.
        TDevNode* port = add(nullptr, 0, "");
        TDevNode* device = add(add(port, 2, ""), 8, "");
        add(device, -1, "1");
        w->MySystem->OnSetUnitPanel(0, device->Link);
        // The nodes went straight into the tree's data, so the view is rebuilt first; expandAll
        // reaches just the items that exist when it is called.
        w->MySystem->RebuildView();
        w->MySystem->findChild<QTreeWidget*>("vst")->expandAll();
        QCoreApplication::processEvents();
    }
    // Looks the meter up in the catalogue's own list and returns that description, not a copy. The
    // result is null when the catalogue does not hold the product.
    TDeviceXMLData* Meter() const
    {
        for (TLinkData* l : *w->Register->LinkList())
            if (l->Description->ProductName == "GM-100 Panel Meter")
                return l->Description;
        return nullptr;
    }
    // Finds a dock by object name and gives null for an unknown one, which Showing would then
    // dereference.
    QDockWidget* Dock(const char* name) const { return w->findChild<QDockWidget*>(name); }
    // Shown, not behind another tab and not squeezed to nothing.
    static bool Showing(QWidget* d) { return d->isVisible() && !d->visibleRegion().isEmpty() && d->width() > 0; }
    // Pending events run first, so that the picture has the latest layout and texts. A picture
    // that cannot be saved does not fail the test.
    void Shot(const QString& name)
    {
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
        w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
    }
    // Triggers the language's menu entry as an operator would. A language that is already checked
    // is left alone, so the call then changes nothing.
    void SwitchTo(const char* language)
    {
        for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
            if (a->text() == language && !a->isChecked())
                a->trigger();
    }

    std::unique_ptr<TfrmMain> w;
};

}  // namespace

TEST(MainWindowPlacementTest, FrameLiesOnTheAvailableArea)
{
    struct Case {
        QRect Available;
        QMargins Frame;
        QRect Client;
    };
    // Margins run left, top, right, bottom. For the second case the client starts at 1, 29 and
    // measures 1600 - 1 - 1 = 1598 by 1000 - 29 - 1 = 970. In the last case 698 by 470 would be
    // left, so the minimum of 800 by 600 wins.
    const Case cases[] = {
        {{0, 0, 1600, 1000}, {0, 0, 0, 0}, {0, 0, 1600, 1000}},         // no frame yet
        {{0, 0, 1600, 1000}, {1, 29, 1, 1}, {1, 29, 1598, 970}},        // title bar above the client
        {{1600, 24, 1024, 744}, {4, 24, 4, 4}, {1604, 48, 1016, 716}},  // second monitor under a panel
        {{0, 0, 700, 500}, {1, 29, 1, 1}, {1, 29, 800, 600}},           // never below the minimum
    };
    for (const Case& c : cases) {
        const QRect client = FrameFitGeometry(c.Available, c.Frame, QSize(800, 600));
        EXPECT_EQ(client, c.Client);
        // An area 700 wide cannot hold a client of 800, so the last case is left out of the
        // containment check.
        if (c.Available.width() >= 800) {
            EXPECT_TRUE(c.Available.contains(client.marginsAdded(c.Frame)));
        }
    }
}

// The tabs of the docked panels show their whole captions, however narrow the column.
TEST_F(MainWindowLookTest, DockTabsShowTheirWholeCaptions)
{
    StartAt(QSize(1054, 748));
    // Collected so that the test cannot pass by finding no visible tab bar at all.
    QStringList seen;
    for (QTabBar* bar : w->findChildren<QTabBar*>()) {
        if (!bar->isVisible())
            continue;
        for (int i = 0; i < bar->count(); ++i) {
            seen << bar->tabText(i);
            // tabText gives the full caption even when the tab draws it shortened, so the cut
            // shows only by comparing the tab's width with the width of the text.
            EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
                << bar->tabText(i).toStdString() << " is cut";
        }
    }
    for (const char* caption : {"Project", "My System", "Runtime Screen Library"})
        EXPECT_TRUE(seen.contains(caption)) << caption << " in " << seen.join('|').toStdString();
}

TEST_F(MainWindowLookTest, WorkspaceIsTheMainAreaAndNoDragLosesAPanel)
{
    for (const QSize size : {QSize(1600, 1000), QSize(1024, 768)}) {
        SCOPED_TRACE(size.width());
        StartAt(size);
        QDockWidget* ws = Dock("pnlDAQSpace");
        const char* const tools[] = {"pnlToolMySystem", "pnlToolSupportDev", "pnToolProp", "pnlToolMessage"};
        for (const char* t : tools) {
            SCOPED_TRACE(t);
            // An assertion, because the measures below mean nothing for a panel that is hidden or
            // behind another tab.
            ASSERT_TRUE(Showing(Dock(t)));
            if (Dock(t) != Dock("pnlToolMessage")) {  // the lists lie under the workspace
                EXPECT_GT(ws->width(), Dock(t)->width());
            }
            EXPECT_GE(Dock(t)->width(), 170);
            EXPECT_GE(Dock(t)->height(), 110);
        }
        // Integer arithmetic: more than 640 of 1600 pixels, and more than 409 of 1024.
        EXPECT_GT(ws->width(), size.width() * 2 / 5);
        EXPECT_GT(ws->height(), Dock("pnlToolMessage")->height());
        // The message panel in place, with a line longer than it is wide.
        w->Trace->Send(3, "Unit 12", "no reply");
        w->Status(4, "Unit 12 did not answer: request 0x0003 at 40001 timed out after 1000 ms; the master retries 3 "
                     "times before the unit is marked offline and its tags read invalid, which the DAQ list shows");
        QCoreApplication::processEvents();
        auto* list = w->Messages->findChild<QTreeWidget*>("vst");
        // Column 3 holds the message text. It has to begin in the left half of the list, so that a
        // long line still has room to be read.
        EXPECT_LT(list->header()->sectionViewportPosition(3), list->viewport()->width() / 2);
        Shot(QStringLiteral("main_window_%1x%2.png").arg(size.width()).arg(size.height()));

        // Dragging the side and bottom separators as far as they go leaves every panel in view.
        auto* site = w->findChild<QMainWindow*>("LMDDockSite1");
        // Each call asks for the whole width or height of the window, far more than there is. The
        // layout has to stop at the other panels' minimum sizes, which leaves the workspace its
        // 320 by 150.
        site->resizeDocks({Dock("pnlToolMySystem")}, {size.width()}, Qt::Horizontal);
        site->resizeDocks({Dock("pnlToolSupportDev")}, {size.width()}, Qt::Horizontal);
        site->resizeDocks({Dock("pnlToolMessage")}, {size.height()}, Qt::Vertical);
        QCoreApplication::processEvents();
        EXPECT_GE(ws->width(), 320);
        EXPECT_GE(ws->height(), 150);
        // The opposite drag: a size of 0 has to end at the panels' own minimum, the same 170 by
        // 110 that held before the dragging.
        site->resizeDocks({Dock("pnlToolMessage"), Dock("pnlToolMySystem")}, {0, 0}, Qt::Horizontal);
        site->resizeDocks({Dock("pnlToolMessage")}, {0}, Qt::Vertical);
        QCoreApplication::processEvents();
        for (const char* t : tools) {
            SCOPED_TRACE(t);
            EXPECT_TRUE(Showing(Dock(t)));
            EXPECT_GE(Dock(t)->width(), 170);
            EXPECT_GE(Dock(t)->height(), 110);
        }

        // A closed panel or one behind another tab comes back by its View command.
        Dock("pnlToolMessage")->close();
        Dock("pnlToolIOList")->raise();
        QCoreApplication::processEvents();
        // One trigger has to both reopen the closed panel and bring it to the front, at a usable
        // height.
        w->findChild<QAction*>("actMessage")->trigger();
        QCoreApplication::processEvents();
        EXPECT_TRUE(Showing(Dock("pnlToolMessage")));
        EXPECT_GE(Dock("pnlToolMessage")->height(), 110);
        // Closes this window so that the next size starts from a fresh one, without the dragged
        // separators.
        TearDown();
    }
}

TEST_F(MainWindowLookTest, CataloguePickBringsThePropertyPanelToTheFront)
{
    StartAt(QSize(1600, 1000));
    // Even when the operator has put the property panel behind the catalogue's tab.
    auto* site = w->findChild<QMainWindow*>("LMDDockSite1");
    site->tabifyDockWidget(Dock("pnlToolSupportDev"), Dock("pnToolProp"));
    Dock("pnlToolSupportDev")->raise();
    QCoreApplication::processEvents();
    // If the property panel were in view already, the last check would pass without the pick
    // having done anything.
    ASSERT_FALSE(Showing(Dock("pnToolProp")));
    auto* vst = w->Register->findChild<QTreeWidget*>("vst");
    // The search is recursive because the devices lie below their vendor's item, which the next
    // step picks through parent().
    const auto found = vst->findItems("GM-100 Panel Meter", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty());
    vst->setCurrentItem(found.first()->parent());
    QCoreApplication::processEvents();
    EXPECT_FALSE(Showing(Dock("pnToolProp"))) << "a vendor has nothing to show";
    vst->setCurrentItem(found.first());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Showing(Dock("pnToolProp")));
    // The three leading spaces belong to the text and are compared too; the vendor comes first,
    // then the product.
    EXPECT_EQ(w->Prop->DeviceEdit()->text(), "   Veltrisan Samples >> GM-100 Panel Meter");
}

TEST_F(MainWindowLookTest, EveryVisibleTextFollowsALanguageSwitch)
{
    struct Case {
        const char* Language;
        const char* Hint;
        const char* PropertyTab;
        const char* Mask;
        const char* UserGroup;
        const char* MessageHeader;
        const char* Hold;
        const char* TrayExport;
    };
    // Korean comes first because the window starts in English. Both passes are thus real switches,
    // one away from the start language and one back to it.
    const Case cases[] = {
        {"Korean", "디바이스 검색", "속성", "마스크", "사용자 그룹", "내용", "멈춤", "CSV로 저장하기"},
        {"English", "Search device", "Property", "Mask", "User Group", "Text", "Hold", "Save as CSV"},
    };
    for (const QSize size : {QSize(1600, 1000), QSize(1024, 768)}) {
        StartAt(size);
        // A description on show in the property panel.
        auto* catalogue = w->Register->findChild<QTreeWidget*>("vst");
        const auto meter = catalogue->findItems("GM-100 Panel Meter", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(meter.isEmpty());
        // The pick is made once, before the switches, so the property list has to change its
        // language while it stays on show.
        catalogue->setCurrentItem(meter.first());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Language);
            SwitchTo(c.Language);
            auto* search = w->Register->findChild<QLineEdit*>("edtSearch");
            EXPECT_TRUE(search->text().isEmpty()) << search->text().toStdString();
            EXPECT_EQ(search->placeholderText(), QString::fromUtf8(c.Hint));
            auto* tab = w->Prop->findChild<QTabWidget*>("pgTab");
            EXPECT_EQ(tab->tabText(0), QString::fromUtf8(c.PropertyTab));
            EXPECT_EQ(w->Prop->findChild<QPushButton*>("btnMask")->text(), QString::fromUtf8(c.Mask));
            EXPECT_EQ(w->Prop->findChild<QPushButton*>("btnUserGroup")->text(), QString::fromUtf8(c.UserGroup));
            EXPECT_EQ(w->Messages->findChild<QTreeWidget*>("vst")->headerItem()->text(3),
                      QString::fromUtf8(c.MessageHeader));
            EXPECT_EQ(w->Messages->findChild<QToolButton*>("btnHold")->text(), QString::fromUtf8(c.Hold));
            EXPECT_EQ(w->findChild<QAction*>("miLocalExportCSV1")->text(), QString::fromUtf8(c.TrayExport));
            // The count is asserted before row 7 is read, so a shorter list ends the test instead
            // of being read past its end.
            ASSERT_EQ(w->Prop->ValueList()->Count(), 11);
            // Language is a plain char pointer; the std::string makes this a comparison of the
            // text, not of addresses.
            EXPECT_EQ(QString::fromUtf8(w->Prop->ValueList()->GetItem(7)->Name),
                      QString::fromUtf8(c.Language == std::string("Korean") ? "제조사" : "Vendor"));

            // Typing searches from an empty box: the hint never becomes part of the key.
            search->setFocus();
            QTest::keyClicks(search, "gm");
            EXPECT_EQ(search->text(), "gm");
            auto* vst = w->Register->findChild<QTreeWidget*>("vst");
            const auto found = vst->findItems("GM-100 Panel Meter", Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty());
            // findItems returns hidden items as well, so being found is not enough. The lower-case
            // "gm" has to leave "GM-100 Panel Meter" in view.
            EXPECT_FALSE(found.first()->isHidden());
            Shot(QStringLiteral("catalogue_after_switch_to_%1_%2x%3.png")
                     .arg(c.Language)
                     .arg(size.width())
                     .arg(size.height()));
            // The next language's pass expects an empty box before it types.
            search->clear();
            EXPECT_TRUE(search->text().isEmpty());
        }
        TearDown();
    }
}
