// The BSC plug-in as the host uses it: the TX-4 sample from the catalogue under a serial port,
// units from the add-unit dialog, the property panel with its grid and status panel, connect,
// the unit menu's read of all parameters and a row edit, against our simulator.
#include "ClsDeviceCatalog.h"
#include "ClsValueList.h"
#include "ClsPinzMgr.h"
#include "ChildProcess.h"
#include "CommTestSupport.h"
#include "FormMySystem.h"
#include "FormProperty.h"
#include "ProgramFolder.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"
#include "OwnMounts.h"
#include "RunKinds.h"
#include "Tracedaq.h"
#include "TreeRunHost.h"
#include "WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace vqx::app;
using commtest::Words;
using vqx::host::TfrmComInterface;
using vqx::host::TfrmDevNodeList;

namespace {

void Screenshot(QWidget& w, const char* name)
{
    QDir().mkpath(VQX_SCREENSHOT_DIR);
    EXPECT_TRUE(w.grab().save(QString(VQX_SCREENSHOT_DIR) + "/" + name));
}

TPropValue* RowNamed(TPinzVqx* p, const char* name, int* index)
{
    for (int i = 0; i < p->PropList->Count; ++i)
        if (std::string(p->PropList->Items[i]->Name) == name) {
            *index = i;
            return p->PropList->Items[i];
        }
    return nullptr;
}

// The host's device window on the catalogue, with the plug-ins of a serial BSC chain; the
// interface dialog takes its first choice.
void Wire(TfrmMySystem& form, TDeviceCatalog& catalog, TTList<TPinzLoadFiles>& plugins, const std::string& folder)
{
    plugins.Add({PT_SERIAL, "Vqxrs232.so", "Vqxrs232.so", tntDeviceTree, nullptr});
    plugins.Add({PT_BSC_DEVICE, "VqxbscDevice.so", "VqxbscDevice.so", tntDeviceTree, nullptr});
    plugins.Add({PT_DAQ_PIN, "Vqxdaqpin.so", "Vqxdaqpin.so", tntDeviceTree, nullptr});
    form.CatalogLinks = &catalog.LinkList;
    form.Editor->PluginList = &plugins;
    form.Editor->DeviceFolder = folder;
    form.Editor->RunInterfaceDialog = [](TfrmComInterface& d, auto done) {
        d.vst->setCurrentItem(d.vst->topLevelItem(0));
        done(true);
    };
}

// The host's message panel.
struct TPanel {
    std::vector<std::string> Lines;
    void Receive(const char* line) { Lines.push_back(line); }
};

// The unit dialog's answer: each address typed and entered in turn, then OK; told (when given)
// takes the first address's held message.
auto TypeAddresses(std::vector<std::string> addresses, std::string* told = nullptr)
{
    return [addresses, told](TfrmDevNodeList& d, auto done) {
        for (const std::string& t : addresses) {
            d.edtNum->setText(QString::fromStdString(t));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(d.edtNum, &enter);
            if (told && told->empty())
                *told = d.Model().HeldMessage(t);
        }
        done(true);
    };
}

// The simulator on one end of a pty pair, answering for the units listed ("1,2").
void StartSimulator(commtest::TPtyPair& pair, commtest::TChild& sim, const char* units)
{
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(sim.Start({VQX_BSC_SIM, pair.A(), "crc", units}));
    ASSERT_EQ(sim.ReadLine(60000), "ready");
}

// The catalogue's first device under a serial port on the pty pair's other end, with unit 1.
void AddUnitOneOnThePty(TfrmMySystem& form, TDeviceCatalog& catalog, const commtest::TPtyPair& pair, TDevNode*& device)
{
    form.Editor->RunUnitDialog = TypeAddresses({"1"});
    device = form.AddDevice(catalog.LinkList[0]);
    ASSERT_NE(device, nullptr);
    TPinzVqx* port = device->Link->Instance->Parent;
    ASSERT_NE(port, nullptr);
    port->PropList->Items[6]->SetItems({commtest::TPtyPair::Resolve(pair.B()) + "=pty"});
    port->PropList->Items[6]->ItemIndex = 0;
    form.Editor->AddUnits(device);
    ASSERT_EQ(device->Children.size(), 1u);
}

// A catalogue of the sample controller's description alone, copied into folder.
void CatalogOfTheSample(const std::string& folder, TDeviceCatalog& catalog)
{
    std::filesystem::copy_file(std::string(VQX_SOURCE_DIR) + "/samples/Device/TX4Controller.dev",
                               folder + "TX4Controller.dev");
    catalog.Scan(folder);
    ASSERT_EQ(catalog.LinkList.Count, 1);
}

// The sample controller from the catalogue under a serial port in the host's device window, with
// the property panel wired as the main window wires it: units 1 and 2 added, connected to the
// simulator (temperatures 2.0 and alarm delays 5).
struct TChainWithPanel {
    commtest::TPtyPair pair;
    commtest::TChild sim;
    QTemporaryDir dir;
    TDeviceCatalog catalog;
    TTList<TPinzLoadFiles> plugins;
    QWidget window;
    TfrmMySystem* form = nullptr;
    TfrmProp* prop = nullptr;
    TPanel panel;
    TWzTrace trace{TWzTrace::Receiver::Of<&TPanel::Receive>(&panel)};
    TDevNode* device = nullptr;
    TPinzVqx* bsc = nullptr;

    void Build()
    {
        ASSERT_NO_FATAL_FAILURE(StartSimulator(pair, sim, "1,2"));
        for (const char* unit : {"1", "2"}) {
            ASSERT_EQ(sim.Command(std::string("set ") + unit + " T1 2 0"), "ok");
            ASSERT_EQ(sim.Command(std::string("set ") + unit + " A1 5 0"), "ok");
        }
        const std::string folder = dir.path().toStdString() + "/";
        ASSERT_NO_FATAL_FAILURE(CatalogOfTheSample(folder, catalog));
        auto* lay = new QHBoxLayout(&window);
        form = new TfrmMySystem(&window, std::string(VQX_PLUGIN_DIR) + "/");
        prop = new TfrmProp(&window);
        lay->addWidget(form);
        lay->addWidget(prop);
        Wire(*form, catalog, plugins, folder);
        form->Editor->TraceRecord.Trace = &trace;
        form->Editor->RunUnitDialog = TypeAddresses({"1", "2"});
        form->OnShowProperty = TfrmMySystem::TShowPropertyEvent::Of<&TfrmProp::ShowProperty>(prop);
        form->OnSetUnitPanel = TfrmMySystem::TSetUnitPanelEvent::Of<&TfrmProp::SetUnitPanel>(prop);
        window.resize(760, 520);
        window.show();

        device = form->AddDevice(catalog.LinkList[0]);
        ASSERT_NE(device, nullptr);
        bsc = device->Link->Instance;
        ASSERT_EQ(bsc->Info.Type, PT_BSC_DEVICE);
        TPinzVqx* port = bsc->Parent;
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(port->Info.Type, PT_SERIAL);
        port->PropList->Items[6]->SetItems({commtest::TPtyPair::Resolve(pair.B()) + "=pty"});
        port->PropList->Items[6]->ItemIndex = 0;
        form->Editor->AddUnits(device);
        ASSERT_EQ(device->Children.size(), 2u);
        ASSERT_TRUE(form->Tree.SetConnect(true));
    }
    ~TChainWithPanel()
    {
        if (!form)
            return;
        form->Tree.SetConnect(false);
        form->Tree.Clear(false);
    }
};

}  // namespace

TEST(BscHost, SampleControllerAddedConnectedReadAndWritten)
{
    TChainWithPanel chain;
    ASSERT_NO_FATAL_FAILURE(chain.Build());
    commtest::TChild& sim = chain.sim;
    TPanel& panel = chain.panel;
    QWidget& window = chain.window;
    TfrmMySystem* form = chain.form;
    TDevNode* device = chain.device;
    TPinzVqx* bsc = chain.bsc;
    TLinkData* unit1 = device->Children[0]->Link;
    ASSERT_NE(unit1->State, nullptr);
    ASSERT_NE(unit1->PopupMenu, nullptr);
    EXPECT_EQ(unit1->PopupMenu->objectName(), "BscUnitMenu");
    ASSERT_NE(device->Link->PopupMenu, nullptr);
    EXPECT_EQ(device->Link->PopupMenu->objectName(), "BscDeviceMenu");
    EXPECT_EQ(LinkLoadInt(unit1->State), 1);

    // The unit's rows in the property panel; its menu reads all parameters.
    auto* vst = form->findChild<QTreeWidget*>("vst");
    ASSERT_TRUE(vst);
    IHostTree& host = *form;
    host.Select(reinterpret_cast<intptr_t>(device->Children[0].get()));
    int index = -1;
    ASSERT_NE(RowNamed(bsc, "Unit Address", &index), nullptr);
    EXPECT_STREQ(bsc->PropList->Items[index]->Value, "1");
    QMenu* menu = unit1->PopupMenu;
    emit menu->aboutToShow();
    ASSERT_GE(menu->actions().size(), 10);
    QAction* readAll = menu->actions()[5];
    EXPECT_TRUE(readAll->isEnabled());
    EXPECT_FALSE(menu->actions()[0]->isEnabled()) << "a connected unit is not deleted";
    readAll->trigger();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return LinkLoadDouble(unit1->Progress) >= 100.0; }, 60000));
    // The last parameter's progress comes before the read's end shows the rows it read.
    vqxtest::WaitFor([&] {
        const TPropValue* shown = RowNamed(bsc, "Alarm delay", &index);
        return shown && shown->Enabled && std::string(shown->Value) == "5";
    });
    TPropValue* type = RowNamed(bsc, "Input type", &index);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->SelectedItem(), "Pt100");
    TPropValue* delay = RowNamed(bsc, "Alarm delay", &index);
    ASSERT_NE(delay, nullptr);
    EXPECT_STREQ(delay->Value, "5");
    EXPECT_TRUE(delay->Enabled);

    delay->SetValue("12");
    EXPECT_EQ(bsc->PropertyChange(delay, index, pctEdit, nullptr), pcrOk);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !Words(sim.Command("writes 1 A1")).empty(); }, 60000));
    EXPECT_EQ(Words(sim.Command("writes 1 A1")), (std::vector<std::string>{"12/0"}));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return std::string(delay->Value) == "12"; }, 60000));
    // A whole-number parameter typed with a fraction: refused and told, nothing sent.
    panel.Lines.clear();
    delay->SetValue("12.5");
    EXPECT_EQ(bsc->PropertyChange(delay, index, pctEdit, nullptr), pcrReject);
    EXPECT_EQ(panel.Lines,
              (std::vector<std::string>{"4||Unit 1, Alarm delay: \"12.5\" is not a whole number: nothing written|"}));
    vqxtest::WaitFor([] { return false; }, 200);
    EXPECT_EQ(Words(sim.Command("writes 1 A1")), (std::vector<std::string>{"12/0"}));
    delay->SetValue("12");
    vqxtest::WaitFor([] { return false; }, 200);
    Screenshot(window, "bsc_host_unit_read.png");

    form->Tree.SetConnect(false);
    EXPECT_EQ(LinkLoadInt(unit1->State), 0);
    form->Tree.Clear(false);
}

// A unit picked while the other unit reads all its parameters (the device's Read All on its second
// unit, then the unit menu's on unit 1): the panel names the picked unit and shows its rows, takes
// no edit while the read runs, and once it has ended an edit of the grid goes to the picked unit.
TEST(BscHost, AUnitPickedWhileAnotherReadsAllTakesItsOwnEditsOnceTheReadEnds)
{
    TChainWithPanel chain;
    ASSERT_NO_FATAL_FAILURE(chain.Build());
    IHostTree& host = *chain.form;
    TClsValueList* grid = chain.prop->ValueList();
    auto* title = chain.prop->findChild<QLineEdit*>("edtDevice");
    ASSERT_NE(title, nullptr);
    const intptr_t nodes[] = {reinterpret_cast<intptr_t>(chain.device->Children[0].get()),
                              reinterpret_cast<intptr_t>(chain.device->Children[1].get())};
    auto value = [&](const char* name) {
        int index = -1;
        const TPropValue* r = RowNamed(chain.bsc, name, &index);
        return r ? std::string(r->Value) : std::string("<no row>");
    };
    const struct {
        const char* What;
        bool DeviceWide;  // else unit 1's Read All from its menu
        int Picked;       // 1 or 2
        const char* Typed;
        std::vector<std::string> Writes1, Writes2;  // the alarm delays each unit received so far
    } cases[] = {
        {"the device's Read All, unit 1 picked during unit 2's turn", true, 1, "7", {"7/0"}, {}},
        {"unit 1's Read All, unit 2 picked", false, 2, "8", {"7/0"}, {"8/0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.DeviceWide) {
            host.Select(reinterpret_cast<intptr_t>(chain.device));
            QMenu* menu = chain.device->Link->PopupMenu;
            emit menu->aboutToShow();
            ASSERT_TRUE(menu->actions()[4]->isEnabled());
            menu->actions()[4]->trigger();
            // The read shows each unit as it reads it.
            ASSERT_TRUE(vqxtest::WaitFor([&] { return host.SelectedNode() == nodes[1]; }, 60000));
        } else {
            host.Select(nodes[0]);
            QMenu* menu = chain.device->Children[0]->Link->PopupMenu;
            emit menu->aboutToShow();
            ASSERT_TRUE(menu->actions()[5]->isEnabled());
            menu->actions()[5]->trigger();
        }
        host.Select(nodes[c.Picked - 1]);
        const std::string named = "   TX-4 Temperature Controller >> " + std::to_string(c.Picked);
        EXPECT_EQ(title->text().toStdString(), named);
        EXPECT_EQ(value("Unit Address"), std::to_string(c.Picked));
        EXPECT_TRUE(grid->GetLock() && !grid->OnChangeProp) << "an edit now would look taken";
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !grid->GetLock() && bool(grid->OnChangeProp); }, 60000))
            << "the grid takes no edit after the read";
        EXPECT_EQ(title->text().toStdString(), named);
        EXPECT_EQ(value("Unit Address"), std::to_string(c.Picked));
        int index = -1;
        TPropValue* delay = RowNamed(chain.bsc, "Alarm delay", &index);
        ASSERT_NE(delay, nullptr);
        delay->SetValue(c.Typed);
        EXPECT_EQ(grid->OnChangeProp(delay, index, pctEdit, nullptr), pcrOk);
        const std::string picked = "writes " + std::to_string(c.Picked) + " A1";
        EXPECT_TRUE(vqxtest::WaitFor([&] { return !grid->GetLock() && !Words(chain.sim.Command(picked)).empty(); },
                                     60000));
        EXPECT_EQ(Words(chain.sim.Command("writes 1 A1")), c.Writes1);
        EXPECT_EQ(Words(chain.sim.Command("writes 2 A1")), c.Writes2);
    }
}

// A description from the catalogue that the plug-in cannot take: the message panel names the
// file and the reason, and neither the device node nor the port made for it stays.
// Two devices on one serial line: the add and change dialogs of one show the other's unit
// addresses as held, refuse them with the line naming the holder, and add nothing for them.
TEST(BscHost, TheDialogsOfOneDeviceRefuseTheAddressesTheOtherHolds)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::filesystem::copy_file(std::string(VQX_SOURCE_DIR) + "/samples/Device/TX4Controller.dev",
                               folder + "TX4Controller.dev");
    {
        std::ifstream in(folder + "TX4Controller.dev");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = "TX-4 Temperature Controller";
        text.replace(text.find(name), name.size(), "TX-4 Second");
        std::ofstream(folder + "TX4Second.dev") << text;
    }
    TDeviceCatalog catalog;
    catalog.Scan(folder);
    ASSERT_EQ(catalog.LinkList.Count, 2);
    TLinkData* first = nullptr;
    TLinkData* second = nullptr;
    for (TLinkData* l : catalog.LinkList)
        (l->Description->ProductName == "TX-4 Second" ? second : first) = l;
    ASSERT_TRUE(first && second);
    TTList<TPinzLoadFiles> plugins;
    QWidget window;
    auto* form = new TfrmMySystem(&window, std::string(VQX_PLUGIN_DIR) + "/");
    Wire(*form, catalog, plugins, folder);
    TDevNode* a = form->AddDevice(first);
    ASSERT_NE(a, nullptr);
    form->Editor->RunInterfaceDialog = [](TfrmComInterface& d, auto done) {
        d.vst2->setCurrentItem(d.vst2->topLevelItem(0));  // the port the first device is on
        done(d.btnOk->isEnabled());
    };
    TDevNode* b = form->AddDevice(second);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->Parent, b->Parent) << "both on one port";
    auto texts = [](TDevNode* n) {
        std::vector<std::string> out;
        for (const auto& c : n->Children)
            out.push_back(c->Link->Text);
        return out;
    };
    form->Editor->RunUnitDialog = TypeAddresses({"1", "2"});
    form->Editor->AddUnits(a);
    ASSERT_EQ(texts(a), (std::vector<std::string>{"1", "2"}));

    std::string told;
    form->Editor->RunUnitDialog = TypeAddresses({"2", "3"}, &told);
    form->Editor->AddUnits(b);
    EXPECT_EQ(texts(b), (std::vector<std::string>{"3"}));
    EXPECT_EQ(told, "Unit address 2 refused (TX-4 Second): a unit of TX-4 Temperature Controller on this line holds it");

    // The change of b's unit: a's address is not taken, a free one is.
    for (const auto& [to, after] : {std::pair<const char*, const char*>{"1", "3"}, {"4", "4"}}) {
        SCOPED_TRACE(to);
        form->Editor->RunUnitDialog = TypeAddresses({to});
        form->Editor->ChangeUnit(b->Children[0].get());
        EXPECT_EQ(texts(b), (std::vector<std::string>{after}));
    }
    EXPECT_EQ(texts(a), (std::vector<std::string>{"1", "2"}));
}

TEST(BscHost, AMalformedDescriptionLeavesNoNodeAndTellsWhy)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::ifstream in(std::string(VQX_SOURCE_DIR) + "/samples/Device/TX4Controller.dev");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("<CMD>A1</CMD>");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 13, "<CMD>A1X</CMD>");
    const std::string path = folder + "Bad.dev";
    std::ofstream(path) << text;
    TDeviceCatalog catalog;
    catalog.Scan(folder);
    ASSERT_EQ(catalog.LinkList.Count, 1);
    TTList<TPinzLoadFiles> plugins;

    TPanel panel;
    TWzTrace trace{TWzTrace::Receiver::Of<&TPanel::Receive>(&panel)};
    TfrmMySystem form(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
    Wire(form, catalog, plugins, folder);
    form.Editor->TraceRecord.Trace = &trace;
    EXPECT_EQ(form.AddDevice(catalog.LinkList[0]), nullptr);
    EXPECT_TRUE(form.Tree.Empty());
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"4||Device description not loaded: " + path +
                                                      ": parameter 7 \"Alarm delay\": CMD \"A1X\" is not two "
                                                      "printable characters|"}));
    form.Tree.Clear(false);
}


// A project whose BSC device names a description the catalogue does not hold (copied into the
// device folder while the program ran): its device node has no description. Every road that
// frees the tree (close, New and Open, a Delete of the device node or of the instance node) frees
// the plug-in instance once and leaves no node that reads it.
TEST(BscHost, ADeviceWhoseDescriptionIsNotInTheCatalogueIsFreedOnceOnEveryRoad)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::filesystem::copy_file(std::string(VQX_SOURCE_DIR) + "/samples/Device/TX4Controller.dev",
                               folder + "TX4Controller.dev");
    pugi::xml_document project;
    {
        TDeviceCatalog catalog;
        catalog.Scan(folder);
        ASSERT_EQ(catalog.LinkList.Count, 1);
        TTList<TPinzLoadFiles> plugins;
        TfrmMySystem form(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
        Wire(form, catalog, plugins, folder);
        form.Editor->RunUnitDialog = TypeAddresses({"1", "2"});
        TDevNode* device = form.AddDevice(catalog.LinkList[0]);
        ASSERT_NE(device, nullptr);
        form.Editor->AddUnits(device);
        ASSERT_EQ(device->Children.size(), 2u);
        form.WriteXML(project.append_child("System"));
        form.Tree.Clear(false);
    }

    // The plug-in reads the description from the program's device folder; the catalogue was
    // read before it came there.
    QTemporaryDir program;
    QDir(program.path()).mkpath("Device");
    std::filesystem::copy_file(folder + "TX4Controller.dev", program.path().toStdString() + "/Device/TX4Controller.dev");
    vqx::SetProgramFolder(program.path().toStdString() + "/");
    struct TBack {
        ~TBack() { vqx::SetProgramFolder(""); }
    } back;
    QTemporaryDir elsewhere;
    const std::string emptyFolder = elsewhere.path().toStdString() + "/";
    enum Road { Close, NewOrOpen, DeleteDevice, DeleteInstance };
    for (Road road : {Close, NewOrOpen, DeleteDevice, DeleteInstance}) {
        SCOPED_TRACE(road);
        TDeviceCatalog catalog;
        catalog.Scan(emptyFolder);
        ASSERT_EQ(catalog.LinkList.Count, 0);
        TTList<TPinzLoadFiles> plugins;
        auto form = std::make_unique<TfrmMySystem>(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
        Wire(*form, catalog, plugins, emptyFolder);
        form->ReadXML(project.child("System"));
        // port > BSC instance > device (no description) > units 1 and 2
        ASSERT_EQ(form->Tree.Roots().size(), 1u);
        TDevNode* port = form->Tree.Roots()[0].get();
        ASSERT_EQ(port->Children.size(), 1u);
        TDevNode* instance = port->Children[0].get();
        ASSERT_EQ(instance->Link->Instance->Info.Type, PT_BSC_DEVICE);
        ASSERT_EQ(instance->Children.size(), 1u);
        TDevNode* device = instance->Children[0].get();
        ASSERT_EQ(device->Link->Instance, instance->Link->Instance);
        ASSERT_EQ(device->Link->Description, nullptr);
        ASSERT_EQ(device->Children.size(), 2u);
        ASSERT_GE(form->Manager->Instances.Count, 2);

        switch (road) {
        case Close: form.reset(); continue;  // the window's end frees the tree
        case NewOrOpen: form->Clear(false); break;
        case DeleteDevice: form->DeleteNodes({device}); break;
        case DeleteInstance: form->DeleteNodes({instance}); break;
        }
        // The port left without devices goes with them.
        EXPECT_TRUE(form->Tree.Empty());
        EXPECT_EQ(form->Manager->Instances.Count, 0);
    }
}

// The host runs every DAQ pin with acquisition and then with the view kind. The sample
// controller on the simulator acquires, and a view kind it takes no part in is answered false
// without counting as a refusal: the host has no device to name.
TEST(BscHost, TheViewKindIsNotTheDevicesOwnAndNamesNoRefusal)
{
    commtest::TPtyPair pair;
    commtest::TChild sim;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(pair, sim, "1"));
    ASSERT_EQ(sim.Command("set 1 X1 253 1"), "ok");

    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    TDeviceCatalog catalog;
    ASSERT_NO_FATAL_FAILURE(CatalogOfTheSample(folder, catalog));
    TTList<TPinzLoadFiles> plugins;
    TfrmMySystem form(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
    Wire(form, catalog, plugins, folder);
    TDevNode* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(AddUnitOneOnThePty(form, catalog, pair, device));
    // PV, the unit's first IO item, is in the DAQ list.
    ASSERT_GE(form.Tree.HostIOList.Count, 1);
    form.Tree.HostIOList.Items[0]->InDaqList = 1;
    ASSERT_TRUE(form.Tree.SetConnect(true));

    std::vector<TPinzVqx*> refused;
    EXPECT_TRUE(form.SetDAQRun(true, drtAcquire, &refused));
    EXPECT_EQ(refused.size(), 0u);
    EXPECT_FALSE(form.SetDAQRun(true, drtView, &refused)) << "no pin of this tree runs in the view kind";
    EXPECT_EQ(refused.size(), 0u) << "and none refused it";
    // Acquisition goes on: PV is read from the instrument.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return Words(sim.Command("history 1 X1")).size() >= 2; }, 60000));

    form.SetDAQRun(false, drtView);
    form.SetDAQRun(false, drtAcquire);
    form.Tree.SetConnect(false);
    form.Tree.Clear(false);
}

// A Run asked while a unit reads all its parameters (the simulator's answers are taken only when
// the test lets the main thread run) waits for the read. With /dev/shm full the unit cannot make
// its sample map when the read ends: one line names the unit and why, nothing says "Start Run!",
// Run goes off and the project's run step stays, so no log of no samples follows. With room again
// the same Run during a read runs once the read ends.
TEST(BscHost, ARunAskedDuringAReadAllRunsOrIsRefusedWhenTheReadEnds)
{
    if (!vqxtest::OwnMountsAvailable())
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseWithOwnMounts("BscHost.DISABLED_RunsAfterAReadAllInAFreshProcess",
                                                          "VQX_BSC_READ_ALL_CHILD", 240));
}

TEST(BscHost, DISABLED_RunsAfterAReadAllInAFreshProcess)
{
    if (!qEnvironmentVariableIsSet("VQX_BSC_READ_ALL_CHILD"))
        GTEST_SKIP() << "runs only as the child of BscHost.ARunAskedDuringAReadAllRunsOrIsRefusedWhenTheReadEnds";
    commtest::TPtyPair pair;
    commtest::TChild sim;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(pair, sim, "1"));
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    TDeviceCatalog catalog;
    ASSERT_NO_FATAL_FAILURE(CatalogOfTheSample(folder, catalog));
    TTList<TPinzLoadFiles> plugins;
    TPanel panel;
    TWzTrace trace{TWzTrace::Receiver::Of<&TPanel::Receive>(&panel)};
    TfrmMySystem form(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
    Wire(form, catalog, plugins, folder);
    form.Editor->TraceRecord.Trace = &trace;
    TDevNode* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(AddUnitOneOnThePty(form, catalog, pair, device));
    // PV, the unit's first IO item, is in the DAQ list.
    ASSERT_GE(form.Tree.HostIOList.Count, 1);
    TIOList& pv = *form.Tree.HostIOList.Items[0];
    pv.InDaqList = 1;
    ASSERT_TRUE(form.Tree.SetConnect(true));
    TLinkData& unit = *device->Children[0]->Link;
    // Read All from the unit's menu, once the unit's check has passed.
    const auto startReadAll = [&] {
        SendPinDevice(unit.Instance, PD_SELECT, reinterpret_cast<intptr_t>(unit.Node));
        QMenu* menu = unit.PopupMenu;
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(vqxtest::WaitFor([&] {
            emit menu->aboutToShow();
            return menu->actions().size() > 5 && menu->actions()[5]->isEnabled();
        }, 60000)) << "Read All is offered: state " << (unit.State ? *unit.State : -9) << ", "
                   << ::testing::PrintToString(panel.Lines);
        menu->actions()[5]->trigger();
        ASSERT_EQ(SendPinDevice(unit.Instance, PD_GET_RUN_HELD).Result, PD_RESULT_BUSY) << "the read runs";
    };

    vqxtest::TTreeRunHost host(form);
    vqx::app::TRunControl run(host);
    host.Cmd[int(vqx::app::IRunHost::TCommand::Connect)].Checked = true;
    run.ConnectPhase = 2;
    form.Editor->OnRunRestart = TClosure<void(bool)>::Of<&vqx::app::TRunControl::OnRunRestart>(&run);
    const std::string reason = "cannot run, the run is refused: the sample map of " + pv.TagName +
                               " cannot be made: " + std::strerror(ENOSPC) + "|";
    const auto refusals = [&] {
        int n = 0;
        for (const std::string& line : panel.Lines)
            n += line.starts_with("3||Unit 1 ") && line.ends_with(reason);
        return n;
    };

    // /dev/shm full: the Run during the read is refused when the read ends.
    ASSERT_EQ(vqxtest::MountSmallShm(false), "");
    run.RunModeStep = 1;  // the project's run step is pending: its log step follows only a run
    ASSERT_NO_FATAL_FAILURE(startReadAll());
    run.RunCommand(false);
    EXPECT_TRUE(run.RunWaiting());
    EXPECT_EQ(host.Lines, std::vector<std::string>{"status2:T83"});
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !run.RunWaiting(); }, 60000))
        << "the read ends: " << SendPinDevice(unit.Instance, PD_GET_RUN_HELD).Result << ", "
        << ::testing::PrintToString(panel.Lines) << ::testing::PrintToString(host.Lines);
    vqxtest::RunPosted();
    EXPECT_EQ(refusals(), 1) << ::testing::PrintToString(panel.Lines);
    EXPECT_EQ(host.Lines, std::vector<std::string>{"status2:T83"}) << "no Start Run!, no screen, no log step";
    EXPECT_FALSE(host.Cmd[int(vqx::app::IRunHost::TCommand::Run)].Checked);
    EXPECT_FALSE(host.Cmd[int(vqx::app::IRunHost::TCommand::Log)].Enabled);
    EXPECT_EQ(run.RunModeStep, 1);
    EXPECT_EQ(pv.MapWriter, nullptr);

    // Room again: the same Run during a read runs once the read ends, and the log step follows.
    ASSERT_EQ(::umount("/dev/shm"), 0) << std::strerror(errno);
    panel.Lines.clear();
    host.Lines.clear();
    ASSERT_NO_FATAL_FAILURE(startReadAll());
    run.RunCommand(false);
    EXPECT_TRUE(run.RunWaiting());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !run.RunWaiting(); })) << "the read ends";
    EXPECT_EQ(host.Lines,
              (std::vector<std::string>{"status2:T83", "screens:Run1", "timer:RunMode", "status2:Start Run!"}));
    EXPECT_TRUE(host.Cmd[int(vqx::app::IRunHost::TCommand::Run)].Checked);
    EXPECT_EQ(run.RunModeStep, 2);
    EXPECT_EQ(refusals(), 0);
    EXPECT_NE(pv.MapWriter, nullptr);
    run.RunCommand(false);
    form.Tree.SetConnect(false);
    form.Tree.Clear(false);
}
