// The device tree as plug-ins see it: the real port and master libraries repaint it when they
// are renamed, connected and disconnected, and a device plug-in adds, opens and selects a unit
// node of its own through it.
#include "ClsDeviceCatalog.h"
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "Formcominterface.h"
#include "HeldPort.h"
#include "HostTree.h"
#include "Tracedaq.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <functional>
#include <thread>
#include <tuple>

using namespace vqx::app;
using vqx::host::TfrmComInterface;

namespace {

void EnsureApp()
{
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

bool WaitFor(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

QTreeWidgetItem* ItemOf(QTreeWidget* vst, const TDevNode* node)
{
    for (QTreeWidgetItemIterator it(vst); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).value<void*>() == node)
            return *it;
    return nullptr;
}

void Screenshot(QWidget& w, const char* name)
{
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(w.grab().save(shots + "/" + name));
}

// A catalogue of one description (vendor "Tests", up to 8 units) written into folder.
void ScanOneDevice(TDeviceCatalog& catalog, const std::string& folder, const char* product, const char* chain)
{
    std::ofstream(folder + "one.dev") << "<D><Params><Device><Vendor>Tests</Vendor><ProductName>" << product
                                      << "</ProductName><MaxAddress>8</MaxAddress><Supported><Chain>" << chain
                                      << "</Chain></Supported></Device></Params></D>";
    catalog.Scan(folder);
}

// Two descriptions, Meter A in a.dev and Meter B in b.dev (units 1 to 8 named CH1.., under a
// master on a port), the fixture plug-ins, and the panel's lines as a device tree form tells them.
struct TTwoMeters {
    TTwoMeters()
    {
        for (const auto& [file, product] : {std::pair{"a.dev", "Meter A"}, std::pair{"b.dev", "Meter B"}})
            std::ofstream(Folder + file) << "<D><Params><Device><Vendor>Tests</Vendor><ProductName>" << product
                                         << "</ProductName><MaxAddress>8</MaxAddress><PreDef>CH</PreDef><Supported>"
                                            "<Chain>0;2;8</Chain></Supported></Device></Params></D>";
        Catalog.Scan(Folder);
        for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
                 {0, "FixturePort"}, {2, "FixtureMaster"}, {8, "FixtureUnitDevice"}, {200, "FixturePin"}})
            Plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
    }
    // The form reads projects with these descriptions and plug-ins and tells the panel.
    void Attach(TfrmMySystem& form)
    {
        form.CatalogLinks = &Catalog.LinkList;
        form.Editor->PluginList = &Plugins;
        form.Editor->DeviceFolder = Folder;
        form.Editor->TraceRecord.Trace = &Trace;
    }
    // A device node of that id under master node 1, with one unit at address.
    std::string Device(int did, const char* file, const char* address) const
    {
        return "<Node ID=\"8\" PID=\"1\" DID=\"" + std::to_string(did) + "\"><Property><Device Path=\"" + Folder +
               file + "\"><Unit Address=\"" + address + "\"/></Device></Property></Node>";
    }

    QTemporaryDir Dir;
    const std::string Folder = Dir.path().toStdString() + "/";
    TDeviceCatalog Catalog;
    TTList<TPinzLoadFiles> Plugins;
    std::vector<std::string> Panel;
    TWzTrace Trace{TWzTrace::Receiver(
        [](void* lines, const char* line) { static_cast<std::vector<std::string>*>(lines)->push_back(line); },
        &Panel)};
};

TPropChangeResult Edit(TPinzVqx* p, int row, const char* value)
{
    p->PropList->Items[row]->SetValue(value);
    return p->PropertyChange(p->PropList->Items[row], row, pctEdit, nullptr);
}

}  // namespace

TEST(HostTree, RealPortsAndMasterRepaintTheTreeWhenRenamedConnectedAndDisconnected)
{
    EnsureApp();
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = peer.nextPendingConnection())
            accepted.append(s);
    });

    TTList<TPinzLoadFiles> plugins;
    for (auto [type, file] : std::initializer_list<std::pair<int, const char*>>{
             {PT_SERIAL, "Vqxrs232.so"}, {PT_TCPIP, "Vqxtcpip.so"}, {PT_MODBUS_MASTER, "Vqxmodbusmaster.so"}})
        plugins.Add({type, file, file, tntDeviceTree, nullptr});
    TfrmMySystem form(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
    form.Editor->PluginList = &plugins;

    // serial port > master, and a TCP/IP client towards the loopback peer.
    pugi::xml_document doc;
    const std::string xml = "<System><Node ID=\"0\" PID=\"-1\" DID=\"0\"><Property/>"
                            "<Node ID=\"2\" PID=\"0\" DID=\"1\"><Property/></Node></Node>"
                            "<Node ID=\"1\" PID=\"-1\" DID=\"2\"><Property><SocketType>1</SocketType>"
                            "<Address>127.0.0.1</Address><Port>" +
                            std::to_string(peer.serverPort()) +
                            "</Port><TimeOut>2000</TimeOut></Property></Node></System>";
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    form.ReadXML(doc.child("System"));
    form.resize(360, 200);
    form.show();
    ASSERT_EQ(form.Tree.Roots().size(), 2u);
    TDevNode* serialNode = form.Tree.Roots()[0].get();
    ASSERT_EQ(serialNode->Children.size(), 1u);
    TDevNode* masterNode = serialNode->Children[0].get();
    TDevNode* tcpNode = form.Tree.Roots()[1].get();
    for (TDevNode* n : {serialNode, masterNode, tcpNode})
        ASSERT_TRUE(n->Link->Instance && n->Link->State) << "every port and the master answered PD_GET_STATE";
    TPinzVqx* serial = serialNode->Link->Instance;
    TPinzVqx* master = masterNode->Link->Instance;
    TPinzVqx* tcp = tcpNode->Link->Instance;
    auto* vst = form.findChild<QTreeWidget*>("vst");
    ASSERT_TRUE(vst);

    // A rename repaints at once, on the main thread, without waiting for the periodic repaint.
    Edit(serial, 1, "Line A");
    EXPECT_EQ(ItemOf(vst, serialNode)->text(0), "Line A");
    TPropValue* protocol = master->PropList->Items[5];
    ASSERT_GE(protocol->ItemCount(), 2);
    protocol->ItemIndex = 1;
    master->PropertyChange(protocol, 5, pctSelect, nullptr);
    EXPECT_EQ(ItemOf(vst, masterNode)->text(1).toStdString(), protocol->SelectedItem());

    // Connect, the peer's close, connect again and disconnect: each repaints the tree it was handed.
    const std::string online = form.Tree.Text(mtStateOn), offline = form.Tree.Text(mtStateOff);
    auto status = [&] { return ItemOf(vst, tcpNode)->text(2).toStdString(); };
    ASSERT_TRUE(tcp->Connect(nullptr));
    EXPECT_EQ(status(), online);
    ASSERT_TRUE(WaitFor([&] { return !accepted.isEmpty(); }));
    Screenshot(form, "hosttree_ports_connected.png");
    accepted.first()->abort();
    EXPECT_TRUE(WaitFor([&] { return LinkLoadInt(tcpNode->Link->State) == 0 && status() == offline; }));
    ASSERT_TRUE(tcp->Connect(nullptr));
    EXPECT_EQ(status(), online);
    tcp->Disconnect();
    EXPECT_EQ(status(), offline);

    // The serial port has no line on this machine: the connect fails and nothing is left painting.
    serial->Connect(nullptr);
    serial->Disconnect();
    WaitFor([] { return false; }, 50);
    Screenshot(form, "hosttree_ports.png");
}

TEST(HostTree, ADevicePluginAddsOpensAndSelectsAUnitNodeOfItsOwn)
{
    EnsureApp();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    TDeviceCatalog catalog;
    ScanOneDevice(catalog, folder, "Meter", "0;2;8");
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
             {0, "FixturePort"}, {2, "FixtureMaster"}, {8, "FixtureUnitDevice"}, {200, "FixturePin"}})
        plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
    TfrmMySystem form(nullptr, std::string(VQX_FIXTURE_DIR) + "/");
    form.CatalogLinks = &catalog.LinkList;
    form.Editor->PluginList = &plugins;
    form.Editor->DeviceFolder = folder;
    form.Editor->RunInterfaceDialog = [](TfrmComInterface&, auto done) { done(true); };
    std::vector<TLinkData*> shown;
    form.OnShowProperty = TfrmMySystem::TShowPropertyEvent(
        [](void* o, void*, TLinkData* l) { static_cast<std::vector<TLinkData*>*>(o)->push_back(l); }, &shown);
    form.resize(320, 200);
    form.show();

    TDevNode* device = form.AddDevice(catalog.LinkList[0]);
    ASSERT_NE(device, nullptr);
    auto* vst = form.findChild<QTreeWidget*>("vst");
    ASSERT_TRUE(vst);
    IHostTree& host = form;
    EXPECT_EQ(host.NodeLink(reinterpret_cast<intptr_t>(device)), device->Link);

    // The port and the master above are open: below a closed one every unit reads offline.
    for (TDevNode* p = device->Parent; p; p = p->Parent)
        *p->Link->State = 1;
    shown.clear();
    TPinzReadParam scan{0, 0, 2, const_cast<char*>("7")};
    device->Link->Instance->ReadParam(&scan);
    const auto key = reinterpret_cast<intptr_t>(scan.Data);
    ASSERT_NE(key, 0);
    ASSERT_EQ(device->Children.size(), 1u);
    TDevNode* unit = device->Children[0].get();
    EXPECT_EQ(reinterpret_cast<intptr_t>(unit), key);
    QTreeWidgetItem* item = ItemOf(vst, unit);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(0), "7 - scanned");
    EXPECT_EQ(item->text(2).toStdString(), form.Tree.Text(mtStateOn)) << "the plug-in's repaint of its node";
    EXPECT_TRUE(item->parent()->isExpanded());
    ASSERT_EQ(vst->selectedItems().size(), 1);
    EXPECT_EQ(vst->selectedItems()[0], item);
    EXPECT_EQ(host.SelectedNode(), key);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), unit->Link) << "selecting and the selection-change notice show the unit's rows";
    Screenshot(form, "hosttree_unit_added.png");

    // A repaint asked from a worker thread reaches the tree through the main thread.
    *unit->Link->State = 0;
    std::thread worker([&] { host.RepaintAll(); });
    worker.join();
    EXPECT_EQ(item->text(2).toStdString(), form.Tree.Text(mtStateOn)) << "not painted on the worker";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(item->text(2).toStdString(), form.Tree.Text(mtStateOff));

    // Keys the tree does not know (any more) are refused or ignored.
    const intptr_t bogus = key + 1;
    EXPECT_EQ(host.NodeLink(bogus), nullptr);
    EXPECT_EQ(host.AddChildNode(bogus, new TLinkData), 0) << "the record is freed, not leaked";
    host.RepaintNode(bogus);
    host.Expand(bogus);
    host.Select(bogus);
    EXPECT_EQ(host.SelectedNode(), key);
    shown.clear();
    host.SelectionChanged(reinterpret_cast<intptr_t>(device));
    EXPECT_TRUE(shown.empty()) << "a node that is not selected is not shown again";

    host.ClearSelection();
    EXPECT_EQ(host.SelectedNode(), 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), nullptr);
}

TEST(HostTree, ADevicePluginRepaintingWhileItsNodesAreRemovedReadsNoFreedNode)
{
    EnsureApp();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    TDeviceCatalog catalog;
    ScanOneDevice(catalog, folder, "Meter", "0;2;8");
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
             {0, "FixturePort"}, {2, "FixtureMaster"}, {8, "FixtureUnitDevice"}, {200, "FixturePin"}})
        plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
    TfrmMySystem form(nullptr, std::string(VQX_FIXTURE_DIR) + "/");
    form.CatalogLinks = &catalog.LinkList;
    form.Editor->PluginList = &plugins;
    form.Editor->DeviceFolder = folder;
    form.Editor->RunInterfaceDialog = [](TfrmComInterface&, auto done) { done(true); };
    form.show();
    TDevNode* device = form.AddDevice(catalog.LinkList[0]);
    ASSERT_NE(device, nullptr);
    for (const char* a : {"1", "2"}) {
        TPinzReadParam scan{0, 0, 2, const_cast<char*>(a)};
        device->Link->Instance->ReadParam(&scan);
        ASSERT_NE(scan.Data, nullptr);
    }
    auto* vst = form.findChild<QTreeWidget*>("vst");
    ASSERT_EQ(vst->topLevelItemCount(), 1);

    // Removed through the model alone (as a failed add undoes itself): the units' nodes are freed
    // before the device plug-in, whose destructor repaints while the view still lists them.
    form.Tree.RemoveNode(form.Tree.Roots()[0].get());
    EXPECT_TRUE(form.Tree.Empty());
    form.UpdateRows();
    EXPECT_EQ(vst->topLevelItemCount(), 0) << "the view follows the model once the removal is through";
}

// A TCP/IP port in server mode refuses a peer outside "Allowed peers"; the line reaches the
// message panel whether the port came from the catalogue or from a project file.
TEST(HostTree, ARefusedPeerReachesTheMessagePanelOnEveryRoad)
{
    EnsureApp();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    TDeviceCatalog catalog;
    ScanOneDevice(catalog, folder, "GW-1 TCP Gateway", "1;2;8");
    ASSERT_EQ(catalog.LinkList.Count, 1);
    // The plug-in folder holds the fixtures beside the real ports: plug-ins load only from there.
    QTemporaryDir pluginDir;
    const std::string pluginFolder = pluginDir.path().toStdString() + "/";
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, file, from] : std::initializer_list<std::tuple<int, const char*, const char*>>{
             {PT_TCPIP, "Vqxtcpip.so", VQX_PLUGIN_DIR},
             {PT_MODBUS_MASTER, "Vqxmodbusmaster.so", VQX_PLUGIN_DIR},
             {8, "FixtureUnitDevice.so", VQX_FIXTURE_DIR},
             {200, "FixturePin.so", VQX_FIXTURE_DIR}}) {
        std::filesystem::create_symlink(std::string(from) + "/" + file, pluginFolder + file);
        plugins.Add({type, file, file, tntDeviceTree, nullptr});
    }

    for (const bool fromCatalogue : {true, false}) {
        SCOPED_TRACE(fromCatalogue ? "added from the catalogue" : "loaded from a project");
        std::vector<std::string> panel;
        struct Sink {
            std::vector<std::string>* lines;
            void Receive(const char* m) { lines->push_back(m); }
        } sink{&panel};
        TWzTrace trace(TWzTrace::Receiver::Of<&Sink::Receive>(&sink));
        TfrmMySystem form(nullptr, pluginFolder);
        form.CatalogLinks = &catalog.LinkList;
        form.Editor->PluginList = &plugins;
        form.Editor->DeviceFolder = folder;
        form.Editor->TraceRecord.Trace = &trace;
        form.Editor->RunInterfaceDialog = [](TfrmComInterface& d, auto done) {
            d.vst->setCurrentItem(d.vst->topLevelItem(0));
            done(true);
        };
        vqxtest::THeldPort held;  // the port's own server takes it at Connect
        const int p = held.Port;
        const std::string settings = "<Property><SocketType>0</SocketType><Port>" + std::to_string(p) +
                                     "</Port><AllowedPeers>127.0.0.1</AllowedPeers></Property>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(settings.c_str()));
        if (fromCatalogue) {
            ASSERT_NE(form.AddDevice(catalog.LinkList[0]), nullptr);
            ASSERT_FALSE(form.Tree.Roots().empty());
            form.Tree.Roots()[0]->Link->Instance->ReadConfig(doc.child("Property"), prtDeviceTree);
        } else {
            pugi::xml_document project;
            pugi::xml_node node = project.append_child("System").append_child("Node");
            node.append_attribute("ID") = PT_TCPIP;
            node.append_attribute("PID") = -1;
            node.append_attribute("DID") = 0;
            node.append_copy(doc.child("Property"));
            form.ReadXML(project.child("System"));
        }
        ASSERT_FALSE(form.Tree.Roots().empty());
        TPinzVqx* tcp = form.Tree.Roots()[0]->Link->Instance;
        ASSERT_EQ(tcp->Info.Type, PT_TCPIP);
        held.Release();
        ASSERT_TRUE(tcp->Connect(nullptr));

        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(p));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        EXPECT_TRUE(WaitFor([&] { return !panel.empty(); }));
        ASSERT_EQ(panel.size(), 1u);
        EXPECT_NE(panel[0].find("connection from 127.0.0.2 refused"), std::string::npos) << panel[0];
        close(fd);
        tcp->Disconnect();
        form.Tree.Clear(false);
    }
}

// Two copies of a device plug-in under one master, as a hand-edited project holds them: a unit
// one copy finds by itself (its scan) at an address a unit of the other holds gets no node and
// the panel the line add and change tell; a free address gets its node.
TEST(HostTree, AUnitAPluginFindsByItselfMeetsTheLinesAddresses)
{
    EnsureApp();
    TTwoMeters meters;
    std::vector<std::string>& panel = meters.Panel;
    TfrmMySystem form(nullptr, std::string(VQX_FIXTURE_DIR) + "/");
    meters.Attach(form);
    const std::string xml = "<System><Node ID=\"0\" PID=\"-1\" DID=\"0\"><Property/><Node ID=\"2\" PID=\"0\" DID=\"1\">"
                            "<Property/>" + meters.Device(2, "a.dev", "1") + meters.Device(4, "b.dev", "2") +
                            "</Node></Node></System>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    form.ReadXML(doc.child("System"));
    ASSERT_EQ(form.Tree.Roots().size(), 1u);
    TDevNode* master = form.Tree.Roots()[0]->Children[0].get();
    ASSERT_EQ(master->Children.size(), 2u);
    TDevNode* b = master->Children[1].get();
    ASSERT_EQ(b->Children.size(), 1u);
    EXPECT_EQ(b->Children[0]->Link->Text, "CH2");
    EXPECT_TRUE(panel.empty());

    const auto scan = [&](const char* address) {
        TPinzReadParam p{0, 0, 2, const_cast<char*>(address)};
        b->Link->Instance->ReadParam(&p);
        return reinterpret_cast<intptr_t>(p.Data);
    };
    EXPECT_EQ(scan("1"), 0) << "held by Meter A's unit";
    EXPECT_EQ(panel, std::vector<std::string>{"4||Unit address 1 refused (Meter B): a unit of Meter A on this line holds it|"});
    ASSERT_EQ(b->Children.size(), 1u) << "no node for it";
    panel.clear();
    EXPECT_NE(scan("5"), 0);
    EXPECT_TRUE(panel.empty());
    ASSERT_EQ(b->Children.size(), 2u);
    EXPECT_EQ(b->Children[1]->Link->Text, "5");
    form.Tree.Clear(false);
}

// A project whose port holds two masters, each with a device holding unit 1: the line is the
// port's, so the unit loaded second is refused with the line's panel line and gets no node. Under
// two ports, each line keeps its own unit 1.
TEST(HostTree, AnAddressIsTheLinesAcrossEveryMasterUnderItsPortAtLoad)
{
    EnsureApp();
    TTwoMeters meters;
    const std::string& folder = meters.Folder;
    std::vector<std::string>& panel = meters.Panel;
    const auto master = [&](int did, int pid, int deviceDid, const char* file) {
        return "<Node ID=\"2\" PID=\"" + std::to_string(pid) + "\" DID=\"" + std::to_string(did) +
               "\"><Property/><Node ID=\"8\" PID=\"" + std::to_string(did) + "\" DID=\"" + std::to_string(deviceDid) +
               "\"><Property><Device Path=\"" + folder + file + "\"><Unit Address=\"1\"/></Device></Property></Node></Node>";
    };
    const auto port = [](int did, const std::string& inside) {
        return "<Node ID=\"0\" PID=\"-1\" DID=\"" + std::to_string(did) + "\"><Property/>" + inside + "</Node>";
    };
    const struct {
        const char* Name;
        std::string Xml;
        size_t SecondUnits;
        std::vector<std::string> Panel;
    } cases[] = {
        {"one port, two masters", "<System>" + port(0, master(1, 0, 2, "a.dev") + master(5, 0, 6, "b.dev")) + "</System>", 0,
         {"4||Unit address 1 refused (Meter B): a unit of Meter A on this line holds it|"}},
        {"two ports", "<System>" + port(0, master(1, 0, 2, "a.dev")) + port(10, master(11, 10, 12, "b.dev")) + "</System>",
         1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        panel.clear();
        TfrmMySystem form(nullptr, std::string(VQX_FIXTURE_DIR) + "/");
        meters.Attach(form);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.Xml.c_str()));
        form.ReadXML(doc.child("System"));
        std::vector<TDevNode*> devices;
        for (const auto& r : form.Tree.Roots())
            for (const auto& m : r->Children)
                for (const auto& d : m->Children)
                    devices.push_back(d.get());
        ASSERT_EQ(devices.size(), 2u);
        ASSERT_EQ(devices[0]->Children.size(), 1u);
        EXPECT_EQ(devices[0]->Children[0]->Link->Text, "CH1");
        EXPECT_EQ(devices[1]->Children.size(), c.SecondUnits);
        EXPECT_EQ(panel, c.Panel);
        form.Tree.Clear(false);
    }

    // A device whose DAQ pin would take the id another node holds (its own id + 1) is told at
    // load: Meter B at node 3 under another port, Meter A at node 4.
    panel.clear();
    TfrmMySystem form(nullptr, std::string(VQX_FIXTURE_DIR) + "/");
    meters.Attach(form);
    const std::string xml = "<System>" + port(0, master(1, 0, 4, "a.dev")) + port(10, master(6, 10, 3, "b.dev")) + "</System>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    form.ReadXML(doc.child("System"));
    ASSERT_EQ(panel.size(), 1u);
    EXPECT_EQ(panel[0].rfind("4||Device Meter B (node 3) is not polled: its DAQ pin id 4 is held by ", 0), 0u) << panel[0];
    form.Tree.Clear(false);

    // A second device under one master at the id after the first: that id is the first device's
    // DAQ pin, told at load.
    panel.clear();
    TfrmMySystem again(nullptr, std::string(VQX_FIXTURE_DIR) + "/");
    meters.Attach(again);
    const std::string two = "<System>" +
                            port(0, "<Node ID=\"2\" PID=\"0\" DID=\"1\"><Property/>" + meters.Device(2, "a.dev", "1") +
                                        meters.Device(3, "b.dev", "2") + "</Node>") +
                            "</System>";
    pugi::xml_document twoDoc;
    ASSERT_TRUE(twoDoc.load_string(two.c_str()));
    again.ReadXML(twoDoc.child("System"));
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(panel[0].rfind("4||Node 3 (", 0), 0u) << panel[0];
    EXPECT_NE(panel[0].find(") has the same id as "), std::string::npos) << panel[0];
    again.Tree.Clear(false);
}
