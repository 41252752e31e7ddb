// The main window started offscreen with the sample descriptions and fixture plug-ins: the
// catalogue, the device tree and the property panel reach each other as the start-up wires them.
#include "AppTestSupport.h"
#include "ClsPinzMgr.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProperty.h"
#include "FormRegister.h"
#include "Formcominterface.h"
#include "Formmessages.h"
#include "ClsValueList.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vqx::app;
using vqx::host::TfrmComInterface;

namespace {

// Each test runs a real TfrmMain over a program folder that SetUp fills, and takes the property
// panel, device tree and catalogue only after StartupFinished. Where a test needs nodes, BuildTree
// adds them by hand and takes their description from the loaded catalogue, so it depends on a
// finished start-up. The tests then select items, trigger actions or call the panels directly, and
// check what arrives elsewhere: the panel's title and rows, the plug-in's call log, or the message
// list.
enum { RP_CALL_LOG = 1 };

// Asks the plug-in through ReadParam, which must leave a text pointer in Data, and copies the
// text. The log grows as a comma-separated list, so a caller can note its size, act, and read just
// the new tail with substr.
std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, RP_CALL_LOG, nullptr};
    p->ReadParam(&rp);
    return static_cast<const char*>(rp.Data);
}

// Searches column 0 at all depths. With several equal texts the first one found wins; with none
// the result is null.
QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text)
{
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

class MainWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Plug-ins, languages and descriptions are put in place before the window is constructed,
        // because start-up works from this folder.
        for (const char* f : {"FixturePort.so", "FixtureMaster.so", "FixtureDevice.so", "FixturePin.so"})
            folder.AddFixture(f);
        folder.AddLanguages();
        QDir(folder.QPath()).mkpath("Device");
        for (const char* f : {"GenericMeter.dev", "MultiChannelRecorder.dev", "TcpGateway.dev"})
            QFile::copy(QStringLiteral(VQX_SOURCE_DIR "/samples/Device/") + f, folder.QPath() + "Device/" + f);

        w = std::make_unique<TfrmMain>();
        // Set before show(), so that notices raised during start-up are collected too.
        w->ShowNotify = [this](const QString& text, const QString&) { notices << text; };
        QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
        w->show();
        // wait() runs the event loop and counts only an emission that comes after it is called,
        // for at most 60 seconds.
        ASSERT_TRUE(done.wait(60000));
        prop = qobject_cast<TfrmProp*>(w->Prop);
        tree = qobject_cast<TfrmMySystem*>(w->MySystem);
        reg = qobject_cast<TfrmRegister*>(w->Register);
        ASSERT_TRUE(prop && tree && reg);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early, so the window may not exist yet.
        if (w)
            apptest::CloseWithoutSaving(*w);
        w.reset();
    }

    // port > master > device (a catalogue description) > unit "1", as the adding code leaves them.
    void BuildTree()
    {
        TPinzMgr& mgr = *tree->Manager;
        // A negative type makes a node that shares its parent's plug-in instance, so it needs a
        // parent. Other types create an instance whose ID is clamped to 0 or more and which is
        // tied to the parent's DynamicID, or to -1 at the root.
        auto add = [&](TDevNode* parent, int type, TDeviceXMLData* d, const std::string& text) {
            auto* link = new TLinkData;
            link->Instance = type < 0 ? parent->Link->Instance
                                      : mgr.CreatePinzByType(&w->PluginFiles, type, nullptr, TXmlNode(),
                                                             std::max(mgr.GetNextID(), 0),
                                                             parent ? parent->Link->Instance->Info.DynamicID : -1);
            link->Description = d;
            link->Text = text;
            // State and Caption are kept as pointers into the plug-in's answers, so the rows read
            // the values current at that moment.
            link->State = static_cast<int*>(SendPinDevice(link->Instance, PD_GET_STATE).Data);
            link->Caption = static_cast<std::string*>(SendPinDevice(link->Instance, PD_GET_CAPTION).Data);
            return tree->Tree.AddNode(parent, link);
        };
        TDeviceXMLData* meter = nullptr;
        for (TLinkData* l : *reg->LinkList())
            if (l->Description->ProductName == "GM-100 Panel Meter")
                meter = l->Description;
        ASSERT_NE(meter, nullptr);
        port = add(nullptr, 0, nullptr, "");
        master = add(port, 2, nullptr, "");
        device = add(master, 8, meter, "");
        // Shares the device's instance, so whatever is sent once per node reaches that plug-in
        // twice.
        unit = add(device, -1, meter, "1");
        // This call is what puts Cmd3 and Cmd4 in the device's log.
        tree->OnSetUnitPanel(0, device->Link);
        tree->RebuildView();
    }

    apptest::TProgramFolder folder;
    QStringList notices;
    std::unique_ptr<TfrmMain> w;
    TfrmProp* prop = nullptr;
    TfrmMySystem* tree = nullptr;
    TfrmRegister* reg = nullptr;
    TDevNode *port = nullptr, *master = nullptr, *device = nullptr, *unit = nullptr;
};

}  // namespace

TEST_F(MainWiringTest, PropertyDockHoldsThePanelAndCataloguePicksShowTheirHeader)
{
    auto* dock = w->findChild<QDockWidget*>("pnToolProp");
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->widget(), prop);
    EXPECT_EQ(prop->windowTitle(), "Property") << "the \"Property\" section reached the panel";
    EXPECT_EQ(tree->findChild<QTreeWidget*>("vst")->headerItem()->text(1), "Address");

    auto* vst = reg->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* meter = FindItem(vst, "GM-100 Panel Meter");
    ASSERT_NE(meter, nullptr);
    vst->setCurrentItem(meter);
    // The title is three spaces, the vendor, " >> " and the product.
    EXPECT_EQ(prop->DeviceEdit()->text(), "   Veltrisan Samples >> GM-100 Panel Meter");
    ASSERT_EQ(prop->ValueList()->Count(), 11);
    EXPECT_STREQ(prop->ValueList()->GetItem(2)->Name, "Create Date");
    vst->setCurrentItem(meter->parent());
    EXPECT_EQ(prop->ValueList()->Count(), 0) << "a vendor shows nothing";
    EXPECT_TRUE(notices.isEmpty()) << notices.join("; ").toStdString();
}

TEST_F(MainWiringTest, TreeSelectionReachesThePanelAndLanguageChangesReachThePlugins)
{
    BuildTree();
    TPinzVqx* dev = device->Link->Instance;
    EXPECT_NE(CallLog(dev).find("Cmd3,Cmd4"), std::string::npos) << "the panel lent its controls";

    auto* vst = tree->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unitItem = FindItem(vst, "1");
    ASSERT_NE(unitItem, nullptr);
    const size_t before = CallLog(dev).size();
    vst->setCurrentItem(unitItem);
    // The tail starts with a comma because the log already held entries.
    EXPECT_EQ(CallLog(dev).substr(before), ",Cmd5,Cmd46");
    // In the tree the title pairs the description's product with the node's own text; the port
    // below has no description and shows just its name.
    EXPECT_EQ(prop->DeviceEdit()->text(), "   GM-100 Panel Meter >> 1");
    // Compares addresses: the grid works on the plug-in's own list, not on a copy.
    EXPECT_EQ(prop->ValueList()->GetSourceList(), dev->PropList);
    EXPECT_TRUE(prop->findChild<QWidget*>("pnlUnitMask")->isVisible());
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/main_window_property.png"));

    vst->setCurrentItem(FindItem(vst, "FixturePort"));
    EXPECT_EQ(prop->DeviceEdit()->text(), "   FixturePort");
    EXPECT_EQ(prop->ValueList()->GetSourceList(), port->Link->Instance->PropList);
    EXPECT_GT(prop->ValueList()->Count(), 0);

    // A language change sends the "DevicePin" section to every node's plug-in.
    QAction* korean = nullptr;
    for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
        if (a->text() == "Korean")
            korean = a;
    ASSERT_NE(korean, nullptr);
    const size_t beforeLang = CallLog(dev).size();
    korean->trigger();
    EXPECT_EQ(CallLog(dev).substr(beforeLang), ",Cmd16,Cmd16") << "once for the device node, once for the unit";
    EXPECT_NE(CallLog(port->Link->Instance).find("Cmd16"), std::string::npos);
    EXPECT_EQ(prop->windowTitle(), QString::fromUtf8("속성"));
}

TEST_F(MainWiringTest, CatalogueIsNotRescannedWhileTreeNodesPointIntoIt)
{
    auto* vst = reg->findChild<QTreeWidget*>("vst");
    auto* menu = reg->findChild<QMenu*>("PopupMenu");
    auto* miReNew = reg->findChild<QAction*>("miReNew");
    ASSERT_TRUE(vst && menu && miReNew);
    auto rescanOffered = [&] {
        // Emitted by hand so that the menu's opening handlers run before the enabled state is
        // read, without a popup on screen.
        emit menu->aboutToShow();
        return miReNew->isEnabled();
    };
    BuildTree();
    TDeviceXMLData* meter = device->Link->Description;
    const int entries = reg->LinkList()->Count;

    EXPECT_FALSE(rescanOffered());
    // Both ways to a rescan are tried, the action and the direct call; the entry count and the
    // description's address must survive both.
    miReNew->trigger();
    EXPECT_FALSE(reg->ScanDevices());
    EXPECT_EQ(reg->LinkList()->Count, entries);
    EXPECT_EQ(device->Link->Description, meter);
    tree->UpdateRows();  // what the periodic repaint does: reads the node's description
    EXPECT_EQ(FindItem(tree->findChild<QTreeWidget*>("vst"), "GM-100 Panel Meter") != nullptr, true);

    // Once the tree lets go, a rescan runs, and the panel forgets the header it showed.
    vst->setCurrentItem(FindItem(vst, "GM-100 Panel Meter"));
    // The header has to be on show first, or the empty panel checked after the rescan would prove
    // nothing.
    ASSERT_EQ(prop->ValueList()->Count(), 11);
    // From here on device and the other node pointers must not be used, nor meter once the rescan
    // has run.
    tree->Clear();
    EXPECT_TRUE(rescanOffered());
    EXPECT_TRUE(reg->ScanDevices());
    EXPECT_EQ(prop->ValueList()->Count(), 0) << "no rows of a freed description";
    EXPECT_EQ(reg->LinkList()->Count, entries);

    // A project open keeps the rescan off, also across a disconnect.
    reg->SetAddEnabled(false);
    reg->SetConnect(true);
    reg->SetConnect(false);
    EXPECT_FALSE(rescanOffered());
    EXPECT_FALSE(reg->ScanDevices());
    reg->SetAddEnabled(true);
    EXPECT_TRUE(rescanOffered());
}

TEST_F(MainWiringTest, AnAddThatStopsTellsTheOperatorInTheMessagePanel)
{
    TLinkData* gateway = nullptr;
    // Matches by file name, whatever folder the path names.
    for (TLinkData* l : *reg->LinkList())
        if (QFileInfo(QString::fromStdString(l->Description->Path)).fileName() == "TcpGateway.dev")
            gateway = l;
    ASSERT_NE(gateway, nullptr);
    // The gateway's chain starts with a TCP/IP port, which this plug-in folder lacks.
    tree->Editor->RunInterfaceDialog = [](TfrmComInterface& d, auto done) {
        d.vst->setCurrentItem(d.vst->topLevelItem(0));
        done(true);
    };
    // Rows already present are skipped, so a start-up message can't satisfy the search.
    const int before = w->Messages->RowCount();
    reg->OnAddDevice(gateway);
    // The failed add must leave no partial chain of nodes behind.
    EXPECT_TRUE(tree->Tree.Empty());
    auto found = [&] {
        for (int r = before; r < w->Messages->RowCount(); ++r)
            for (int c = 0; c < w->Messages->Row(r)->columnCount(); ++c)
                if (w->Messages->Row(r)->text(c).contains("Can't create plug-in of type 1"))
                    return true;
        return false;
    };
    QElapsedTimer t;
    t.start();
    // The message may arrive through the event loop, so events are processed in slices of up to 10
    // ms until it shows or 60 seconds pass.
    while (!found() && t.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(found());
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/main_window_add_failed.png"));
}
