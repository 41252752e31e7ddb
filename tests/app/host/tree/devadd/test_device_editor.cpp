#include "ClsDeviceCatalog.h"
#include "ClsDeviceEditor.h"
#include "ClsDeviceTree.h"
#include "ClsPinzMgr.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vqx::app;
using vqx::host::TfrmComInterface;
using vqx::host::TfrmDevNodeList;

namespace {

// Description files of the tests: product name, chains, "MaxAddress", "PreDef", "OnlyDev".
struct Desc {
    const char* file;
    const char* product;
    std::vector<const char*> chains;
    int maxAddress;
    const char* preDef;
    int onlyDev;
};

const Desc kDescriptions[] = {
    {"serial.dev", "Serial Meter", {"0;2;8"}, 5, "", 0},
    {"tcp.dev", "TCP Meter", {"1;2;8"}, 5, "", 0},
    {"dual.dev", "Dual Meter", {"0;2;8", "1;2;8"}, 0, "", 0},
    {"broken.dev", "Broken", {"0;2;77"}, 5, "", 0},
    {"slots.dev", "Slot Logger", {"0;2;8"}, 4, "CH", 0},
    {"slot.dev", "Slot Meter", {"1;2;8"}, 0, "CH", 0},
};

void WriteDescription(const std::string& folder, const Desc& d)
{
    std::ofstream out(folder + d.file);
    out << "<DeviceDescription><Params><Device><Vendor>Tests</Vendor><ProductName>" << d.product
        << "</ProductName><MaxAddress>" << d.maxAddress << "</MaxAddress><PreDef>" << d.preDef
        << "</PreDef><OnlyDev>" << d.onlyDev << "</OnlyDev><Supported>";
    for (const char* c : d.chains)
        out << "<Chain>" << c << "</Chain>";
    out << "</Supported></Device></Params></DeviceDescription>";
}

std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp;
    rp.Code = 1;
    p->ReadParam(&rp);
    return rp.Data ? static_cast<const char*>(rp.Data) : "";
}

// A host with the fixture plug-ins, a catalogue of the descriptions above and the tree.
struct Host {
    TPinzMgr Mgr{std::string(VQX_FIXTURE_DIR) + "/"};
    TTList<TPinzLoadFiles> Plugins;
    TDeviceCatalog Catalog;
    TDeviceTree Tree{&Mgr};
    TDeviceEditor Editor{Tree};
    std::vector<std::string> Messages;

    explicit Host(const std::string& deviceFolder)
    {
        const std::pair<int, const char*> files[] = {{0, "FixturePort"}, {1, "FixtureTcp"}, {2, "FixtureMaster"},
                                                      {8, "FixtureUnitDevice"}, {200, "FixturePin"}};
        for (auto [type, name] : files)
            Plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
        Catalog.Scan(deviceFolder);
        Editor.PluginList = &Plugins;
        Editor.CatalogLinks = &Catalog.LinkList;
        Editor.DeviceFolder = deviceFolder;
        Editor.OnMessage = TDeviceEditor::TMessage::Of<&Host::Message>(this);
    }
    ~Host() { Tree.Clear(false); }
    void Message(const std::string& text) { Messages.push_back(text); }

    TLinkData* Entry(const char* product)
    {
        for (TLinkData* l : Catalog.LinkList)
            if (l->Description && l->Description->ProductName == product)
                return l;
        return nullptr;
    }
    int LiveInstances() const
    {
        int n = 0;
        for (TPinList* e : Mgr.Instances)
            n += e->Instance != nullptr;
        return n;
    }
    // "type/id/parent id" of every node, depth first, with its level as indent.
    std::string Shape() const
    {
        std::string out;
        for (TDevNode* n : Tree.AllNodes()) {
            TPinzVqx* p = n->Link ? n->Link->Instance : nullptr;
            out += std::string(size_t(n->Level()), ' ');
            if (!p)
                out += "?";
            else
                out += std::to_string(p->Info.Type) + "/" + std::to_string(p->Info.DynamicID) + "/" +
                       std::to_string(p->Parent ? p->Parent->Info.DynamicID : -1);
            if (n->Link && !n->Link->Text.empty())
                out += " " + n->Link->Text;
            out += "\n";
        }
        return out;
    }
};

std::vector<std::string> UnitTexts(TDevNode* device)
{
    std::vector<std::string> out;
    for (auto& c : device->Children)
        out.push_back(c->Link->Text);
    return out;
}

// Interface dialog answers: a new interface by chain, or an existing one by row.
std::function<void(TfrmComInterface&, std::function<void(bool)>)> PickNew(int row)
{
    return [row](TfrmComInterface& d, std::function<void(bool)> done) {
        d.vst->setCurrentItem(d.vst->topLevelItem(row));
        done(true);
    };
}
std::function<void(TfrmComInterface&, std::function<void(bool)>)> PickExisting(int row)
{
    return [row](TfrmComInterface& d, std::function<void(bool)> done) {
        d.vst2->setCurrentItem(d.vst2->topLevelItem(row));
        done(d.btnOk->isEnabled());
    };
}

// Add-unit dialog answer: type each address and press Enter, then OK.
std::function<void(TfrmDevNodeList&, std::function<void(bool)>)> Type(std::vector<const char*> addresses)
{
    return [addresses](TfrmDevNodeList& d, std::function<void(bool)> done) {
        for (const char* a : addresses) {
            d.edtNum->setText(a);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(d.edtNum, &enter);
        }
        done(true);
    };
}

}  // namespace

class DeviceEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString() + "/";
        for (const Desc& d : kDescriptions)
            WriteDescription(folder, d);
        host = std::make_unique<Host>(folder);
    }
    QTemporaryDir dir;
    std::string folder;
    std::unique_ptr<Host> host;
};

TEST_F(DeviceEditorTest, SerialChainThenASecondDeviceOnTheSameInterface)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    TDevNode* first = h.Editor.AddDevice(h.Entry("Serial Meter"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(h.Shape(), "0/0/-1\n 2/1/0\n  8/2/1\n");
    TPinzVqx* device = first->Link->Instance;
    TPinzVqx* pin = TPinzMgr::GetChildDAQPin(device);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->Info.DynamicID, 3);
    EXPECT_EQ(first->Link->Description, h.Entry("Serial Meter")->Description);
    ASSERT_NE(first->Link->Caption, nullptr);
    EXPECT_EQ(*first->Link->Caption, "device caption");

    h.Editor.RunInterfaceDialog = PickExisting(0);
    TDevNode* second = h.Editor.AddDevice(h.Entry("Dual Meter"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(h.Shape(), "0/0/-1\n 2/1/0\n  8/2/1\n  8/2/1\n");
    EXPECT_EQ(second->Link->Instance, device);
    EXPECT_EQ(h.LiveInstances(), 4);  // no new port, master, device or pin
    EXPECT_EQ(CallLog(device), "add-device,add-device");

    // the port carries "Dual Meter" now: it is listed but cannot be chosen again
    h.Editor.RunInterfaceDialog = PickExisting(0);
    EXPECT_EQ(h.Editor.AddDevice(h.Entry("Dual Meter")), nullptr);
    EXPECT_EQ(h.LiveInstances(), 4);
}

TEST_F(DeviceEditorTest, ChosenTcpInterfaceIsUsedWhenTheFirstChainIsSerial)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    ASSERT_NE(h.Editor.AddDevice(h.Entry("TCP Meter")), nullptr);
    EXPECT_EQ(h.Shape(), "1/0/-1\n 2/1/0\n  8/2/1\n");

    h.Editor.RunInterfaceDialog = PickExisting(0);
    TDevNode* dual = h.Editor.AddDevice(h.Entry("Dual Meter"));
    ASSERT_NE(dual, nullptr);
    EXPECT_EQ(h.Shape(), "1/0/-1\n 2/1/0\n  8/2/1\n  8/2/1\n");
    EXPECT_EQ(h.Tree.Roots().size(), 1u);
}

TEST_F(DeviceEditorTest, ChainElementThatCannotBeCreatedLeavesNothingHalfBuilt)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    EXPECT_EQ(h.Editor.AddDevice(h.Entry("Broken")), nullptr);
    EXPECT_TRUE(h.Tree.Empty());
    EXPECT_EQ(h.LiveInstances(), 0);
    ASSERT_EQ(h.Messages.size(), 1u);
    EXPECT_NE(h.Messages[0].find("77"), std::string::npos);

    // the same under an existing interface: port and master stay as they were
    ASSERT_NE(h.Editor.AddDevice(h.Entry("Serial Meter")), nullptr);
    const std::string before = h.Shape();
    h.Editor.RunInterfaceDialog = PickExisting(0);
    EXPECT_EQ(h.Editor.AddDevice(h.Entry("Broken")), nullptr);
    EXPECT_EQ(h.Shape(), before);
    EXPECT_EQ(h.LiveInstances(), 4);
    for (TDevNode* n : h.Tree.AllNodes())
        EXPECT_NE(n->Link->Instance, nullptr);
}

TEST_F(DeviceEditorTest, UnitsFromTheDialogAreSortedAndCarryTheirLink)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    TDevNode* device = h.Editor.AddDevice(h.Entry("Serial Meter"));
    ASSERT_NE(device, nullptr);
    h.Editor.RunUnitDialog = Type({"1", "3", "2"});
    h.Editor.AddUnits(device);
    EXPECT_EQ(UnitTexts(device), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(CallLog(device->Link->Instance), "add-device,add-unit 1,add-unit 2,add-unit 3");
    TLinkData* unit = device->Children[0]->Link;
    ASSERT_NE(unit->Caption, nullptr);
    EXPECT_EQ(*unit->Caption, "unit 1");
    EXPECT_EQ(TDeviceTree::Kind(unit), nkUnit);

    // the dialog starts with the units the device has; only new ones are added
    h.Editor.RunUnitDialog = [](TfrmDevNodeList& d, auto done) {
        d.btnAllUse->click();
        done(true);
    };
    h.Editor.AddUnits(device);
    EXPECT_EQ(UnitTexts(device), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

    // Cancel adds nothing
    h.Editor.RunUnitDialog = [](TfrmDevNodeList& d, auto done) {
        d.btnAllClear->click();
        done(false);
    };
    h.Editor.AddUnits(device);
    EXPECT_EQ(UnitTexts(device).size(), 5u);
}

TEST_F(DeviceEditorTest, AnswersThatComeLaterAddToWhatIsStillThere)
{
    Host& h = *host;
    // The interface window answers after AddDevice returned: the node comes to done.
    std::function<void(bool)> pending;
    h.Editor.RunInterfaceDialog = [&](TfrmComInterface& d, auto done) {
        d.vst->setCurrentItem(d.vst->topLevelItem(0));
        pending = done;
    };
    TDevNode* added = nullptr;
    int answers = 0;
    EXPECT_EQ(h.Editor.AddDevice(h.Entry("Serial Meter"), [&](TDevNode* n) { added = n, ++answers; }), nullptr);
    EXPECT_TRUE(h.Tree.Empty());
    ASSERT_TRUE(pending);
    pending(true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(answers, 1);
    TDevNode* device = added;

    // The unit window answered after its device went adds nothing anywhere.
    std::function<void(bool)> later;
    h.Editor.RunUnitDialog = [&](TfrmDevNodeList& d, auto done) {
        d.btnAllUse->click();
        later = done;
    };
    h.Editor.AddUnits(device);
    EXPECT_TRUE(device->Children.empty());
    ASSERT_TRUE(later);
    h.Tree.RemoveNode(device->Parent ? device->Parent : device);
    const size_t left = h.Tree.AllNodes().size();
    later(true);
    EXPECT_EQ(h.Tree.AllNodes().size(), left);

    // And after the editor itself went, the answer is dropped.
    h.Editor.RunInterfaceDialog = [&](TfrmComInterface& d, auto done) {
        d.vst->setCurrentItem(d.vst->topLevelItem(0));
        pending = done;
    };
    answers = 0;
    h.Editor.AddDevice(h.Entry("Serial Meter"), [&](TDevNode*) { ++answers; });
    host.reset();
    pending(true);
    EXPECT_EQ(answers, 0);
}

TEST_F(DeviceEditorTest, OneUnitAtATimeNeverRepeatsAnAddress)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    // Three units one at a time, the second deleted, and one more; a description with an
    // address prefix numbers its units after it, as a loaded project names them.
    struct Case {
        const char* entry;
        std::vector<std::string> three, afterDelete;
    };
    const Case cases[] = {
        {"Dual Meter", {"1", "2", "3"}, {"1", "3", "4"}},
        {"Slot Meter", {"CH1", "CH2", "CH3"}, {"CH1", "CH3", "CH4"}},
    };
    for (const Case& c : cases) {
        TDevNode* device = h.Editor.AddDevice(h.Entry(c.entry));
        ASSERT_NE(device, nullptr) << c.entry;
        for (int i = 0; i < 3; ++i)
            h.Editor.AddUnits(device);
        EXPECT_EQ(UnitTexts(device), c.three) << c.entry;
        h.Tree.DeleteNodes({device->Children[1].get()});
        h.Editor.AddUnits(device);
        EXPECT_EQ(UnitTexts(device), c.afterDelete) << c.entry;
        // the device plug-in got the link record every time
        EXPECT_EQ(CallLog(device->Link->Instance).find("without-link"), std::string::npos) << c.entry;
    }
}

// The addresses the add window counts as taken, as it opens on the device.
std::vector<std::string> TakenInAddWindow(Host& h, TDevNode* device)
{
    std::vector<std::string> taken;
    h.Editor.RunUnitDialog = [&](TfrmDevNodeList& d, auto done) {
        for (const auto& u : d.Model().Existing())
            taken.push_back(u.Text);
        done(false);
    };
    h.Editor.AddUnits(device);
    return taken;
}

// Unit 1 changed to 5 is sent and shown; to 4 the plug-in refuses (the unit keeps its address):
// the node still shows 1, and the next add window counts what the units hold as taken. A node
// whose text went astray from its unit (here set by hand) is counted by what the unit holds.
TEST_F(DeviceEditorTest, ChangeUnitShowsTheNewAddressOnlyWhenTheUnitTookIt)
{
    struct TCase {
        int Row;  // in the change window's list of addresses 1..5
        bool Taken;
        std::vector<std::string> Texts;
        const char* Log;
    };
    const TCase cases[] = {{4, true, {"2", "5"}, "change 1>5"}, {3, false, {"1", "2"}, "change 1>4"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Log);
        host.reset();
        host = std::make_unique<Host>(folder);
        Host& h = *host;
        h.Editor.RunInterfaceDialog = PickNew(0);
        TDevNode* device = h.Editor.AddDevice(h.Entry("Serial Meter"));
        h.Editor.RunUnitDialog = Type({"1", "2"});
        h.Editor.AddUnits(device);
        h.Editor.RunUnitDialog = [&](TfrmDevNodeList& d, auto done) {
            d.vst1->setCurrentItem(d.vst1->topLevelItem(c.Row));
            done(d.btnOk->isEnabled());
        };
        EXPECT_EQ(h.Editor.ChangeUnit(device->Children[0].get()), c.Taken);
        EXPECT_EQ(UnitTexts(device), c.Texts);
        EXPECT_NE(CallLog(device->Link->Instance).find(c.Log), std::string::npos);
        EXPECT_EQ(TakenInAddWindow(h, device), c.Texts);
        device->Children[0]->Link->Text = "3";
        EXPECT_EQ(TakenInAddWindow(h, device), c.Texts);
    }
}

TEST_F(DeviceEditorTest, ProjectWrittenAndLoadedIntoAFreshHostGivesTheSameTree)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    TDevNode* device = h.Editor.AddDevice(h.Entry("Serial Meter"));
    h.Editor.RunUnitDialog = Type({"4", "2"});
    h.Editor.AddUnits(device);
    h.Editor.RunInterfaceDialog = PickExisting(0);
    h.Editor.AddDevice(h.Entry("Dual Meter"));
    TPinzVqx* port = h.Tree.Roots()[0]->Link->Instance;
    TPropValue* setting = (*port->PropList)[2];
    setting->SetValue("7");
    port->PropertyChange(setting, 2, pctEdit, nullptr);

    pugi::xml_document doc;
    h.Editor.WriteXML(doc.append_child("System"));
    std::ostringstream written;
    doc.save(written);

    Host fresh(folder);
    pugi::xml_document read;
    ASSERT_TRUE(read.load_string(written.str().c_str()));
    fresh.Editor.ReadXML(read.child("System"));

    EXPECT_EQ(fresh.Shape(), h.Shape());
    EXPECT_EQ(fresh.Shape(), "0/0/-1\n 2/1/0\n  8/2/1\n   8/2/1 2\n   8/2/1 4\n  8/2/1\n");
    TDevNode* loaded = fresh.Tree.Roots()[0]->Children[0]->Children[0].get();
    EXPECT_EQ(loaded->Link->Description, fresh.Entry("Serial Meter")->Description);
    EXPECT_EQ(fresh.Tree.Roots()[0]->Children[0]->Children[1]->Link->Description, fresh.Entry("Dual Meter")->Description);
    ASSERT_NE(loaded->Children[0]->Link->Caption, nullptr);
    EXPECT_EQ(*loaded->Children[0]->Link->Caption, "unit 2");
    TPinzVqx* pin = TPinzMgr::GetChildDAQPin(loaded->Link->Instance);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->Info.DynamicID, 3);

    pugi::xml_document again;
    fresh.Editor.WriteXML(again.append_child("System"));
    std::ostringstream rewritten;
    again.save(rewritten);
    EXPECT_EQ(rewritten.str(), written.str());  // ids, parents and settings came back

    // a new instance after loading takes the largest id in use plus one
    fresh.Editor.RunInterfaceDialog = PickNew(0);
    fresh.Editor.AddDevice(fresh.Entry("TCP Meter"));
    EXPECT_EQ(fresh.Tree.Roots()[1]->Link->Instance->Info.DynamicID, 4);
}

// A device plug-in that answers the load road's PD_GET_DEVICE_NAMES with the bare file names of
// its project element (as the project element keeps them) gets the same tree as one that
// answers the catalogue's full paths: each device node has its catalogue entry, so its texts
// and icon, and its units.
TEST_F(DeviceEditorTest, ABareDescriptionNameFromTheLoadRoadNamesTheCatalogueEntry)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    TDevNode* device = h.Editor.AddDevice(h.Entry("Serial Meter"));
    h.Editor.RunUnitDialog = Type({"3"});
    h.Editor.AddUnits(device);
    h.Editor.RunInterfaceDialog = PickExisting(0);
    h.Editor.AddDevice(h.Entry("Dual Meter"));
    pugi::xml_document doc;
    h.Editor.WriteXML(doc.append_child("System"));
    std::ostringstream written;
    doc.save(written);
    std::string bare = written.str();
    ASSERT_NE(bare.find(folder + "serial.dev"), std::string::npos);
    for (size_t at; (at = bare.find(folder)) != std::string::npos;)
        bare.erase(at, folder.size());

    Host full(folder), named(folder);
    pugi::xml_document a, b;
    ASSERT_TRUE(a.load_string(written.str().c_str()));
    ASSERT_TRUE(b.load_string(bare.c_str()));
    full.Editor.ReadXML(a.child("System"));
    named.Editor.ReadXML(b.child("System"));
    EXPECT_EQ(named.Shape(), full.Shape());
    const std::vector<TDevNode*> fullNodes = full.Tree.AllNodes(), namedNodes = named.Tree.AllNodes();
    ASSERT_EQ(namedNodes.size(), fullNodes.size());
    TDevNode* serial = named.Tree.Roots()[0]->Children[0]->Children[0].get();
    EXPECT_EQ(serial->Link->Description, named.Entry("Serial Meter")->Description);
    EXPECT_EQ(named.Tree.Roots()[0]->Children[0]->Children[1]->Link->Description,
              named.Entry("Dual Meter")->Description);
    for (size_t i = 0; i < namedNodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(namedNodes[i]->Link->ImageIndex, fullNodes[i]->Link->ImageIndex);
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(named.Tree.CellText(namedNodes[i], column), full.Tree.CellText(fullNodes[i], column));
    }
    ASSERT_EQ(UnitTexts(serial), std::vector<std::string>{"3"});
}

// A description whose units are named with a "PreDef" prefix: the plug-in keeps the number
// alone, the nodes and the add window name the units as the window offered them, also after the
// project is loaded again, so an address in use is never offered as free.
TEST_F(DeviceEditorTest, PrefixedUnitsKeepTheirNamesThroughAProjectAndStayTaken)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    TDevNode* device = h.Editor.AddDevice(h.Entry("Slot Logger"));
    ASSERT_NE(device, nullptr);
    h.Editor.RunUnitDialog = Type({"CH3", "CH1"});
    h.Editor.AddUnits(device);
    EXPECT_EQ(UnitTexts(device), (std::vector<std::string>{"CH1", "CH3"}));
    EXPECT_EQ(TakenInAddWindow(h, device), (std::vector<std::string>{"CH1", "CH3"}));

    pugi::xml_document doc;
    h.Editor.WriteXML(doc.append_child("System"));
    Host fresh(folder);
    fresh.Editor.ReadXML(doc.child("System"));
    TDevNode* loaded = fresh.Tree.Roots()[0]->Children[0]->Children[0].get();
    EXPECT_EQ(UnitTexts(loaded), (std::vector<std::string>{"CH1", "CH3"}));
    EXPECT_EQ(TakenInAddWindow(fresh, loaded), (std::vector<std::string>{"CH1", "CH3"}));
}

// The trace sender (sub-command 49) reaches the ports and masters on every road that adds them:
// the catalogue's chain and loading a project (devices and units get theirs with their setup).
TEST_F(DeviceEditorTest, EveryRoadThatAddsANodeGivesItTheTraceSender)
{
    auto traces = [](TPinzVqx* p) {
        const std::string log = "," + CallLog(p) + ",";
        int n = 0;
        for (size_t at = log.find(",Cmd49,"); at != std::string::npos; at = log.find(",Cmd49,", at + 1))
            ++n;
        return n;
    };
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    TDevNode* device = h.Editor.AddDevice(h.Entry("Serial Meter"));
    ASSERT_NE(device, nullptr);
    TPinzVqx* port = h.Tree.Roots()[0]->Link->Instance;
    TPinzVqx* master = h.Tree.Roots()[0]->Children[0]->Link->Instance;
    EXPECT_EQ(traces(port), 1) << "catalogue chain, port";
    EXPECT_EQ(traces(master), 1) << "catalogue chain, master";

    h.Editor.RunUnitDialog = Type({"4", "2"});
    h.Editor.AddUnits(device);

    pugi::xml_document doc;
    h.Editor.WriteXML(doc.append_child("System"));
    Host fresh(folder);
    fresh.Editor.ReadXML(doc.child("System"));
    ASSERT_EQ(fresh.Shape(), "0/0/-1\n 2/1/0\n  8/2/1\n   8/2/1 2\n   8/2/1 4\n");
    for (TDevNode* n : {fresh.Tree.Roots()[0].get(), fresh.Tree.Roots()[0]->Children[0].get()})
        EXPECT_EQ(traces(n->Link->Instance), 1) << "project load, type " << n->Link->Instance->Info.Type;
}

TEST_F(DeviceEditorTest, NodeOfAnUnknownPluginIsSkippedAndTheRestLoads)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<System>
        <Node ID="55" PID="-1" DID="0"><Property/><Node ID="2" PID="0" DID="1"><Property/></Node></Node>
        <Other/>
        <Node ID="0" PID="-1" DID="2"><Property/><Node ID="2" PID="2" DID="3"><Property/></Node></Node>
    </System>)"));
    host->Editor.ReadXML(doc.child("System"));
    EXPECT_EQ(host->Shape(), "0/2/-1\n 2/3/2\n");
    for (TDevNode* n : host->Tree.AllNodes())
        EXPECT_NE(n->Link->Instance, nullptr);
}

// A project loaded where the catalogue holds none of its descriptions: the device nodes have none,
// and each road that frees them (New or Open, a Delete of either device or of the master, the
// host's end) frees the one device instance once, after every node that shares it.
TEST_F(DeviceEditorTest, DevicesWithoutADescriptionInTheCatalogueAreFreedOnceOnEveryRoad)
{
    Host& h = *host;
    h.Editor.RunInterfaceDialog = PickNew(0);
    TDevNode* device = h.Editor.AddDevice(h.Entry("Serial Meter"));
    ASSERT_NE(device, nullptr);
    h.Editor.RunUnitDialog = Type({"4", "2"});
    h.Editor.AddUnits(device);
    h.Editor.RunInterfaceDialog = PickExisting(0);
    ASSERT_NE(h.Editor.AddDevice(h.Entry("Dual Meter")), nullptr);
    pugi::xml_document doc;
    h.Editor.WriteXML(doc.append_child("System"));

    QTemporaryDir elsewhere;
    const std::string emptyFolder = elsewhere.path().toStdString() + "/";
    enum Road { NewOrOpen, DeleteFirst, DeleteSecond, DeleteMaster, HostEnds };
    for (Road road : {NewOrOpen, DeleteFirst, DeleteSecond, DeleteMaster, HostEnds}) {
        SCOPED_TRACE(road);
        auto fresh = std::make_unique<Host>(emptyFolder);
        fresh->Editor.ReadXML(doc.child("System"));
        ASSERT_EQ(fresh->Shape(), "0/0/-1\n 2/1/0\n  8/2/1\n   8/2/1 2\n   8/2/1 4\n  8/2/1\n");
        TDevNode* master = fresh->Tree.Roots()[0]->Children[0].get();
        TDevNode* first = master->Children[0].get();
        TDevNode* second = master->Children[1].get();
        ASSERT_EQ(first->Link->Description, nullptr);
        ASSERT_EQ(second->Link->Description, nullptr);
        switch (road) {
        case NewOrOpen: fresh->Tree.Clear(false); break;
        case DeleteFirst:
        case DeleteSecond:
            // The other device node keeps the instance, its units and the master.
            fresh->Tree.DeleteNodes({road == DeleteFirst ? first : second});
            ASSERT_EQ(master->Children.size(), 1u);
            EXPECT_NE(master->Children[0]->Link->Instance, nullptr);
            EXPECT_EQ(fresh->LiveInstances(), 4) << "port, master, device, pin";
            fresh->Tree.DeleteNodes({master->Children[0].get()});
            break;
        case DeleteMaster: fresh->Tree.DeleteNodes({master}); break;
        case HostEnds: fresh.reset(); continue;
        }
        EXPECT_TRUE(fresh->Tree.Empty());
        EXPECT_EQ(fresh->LiveInstances(), 0);
    }
}
