// GenericMeter.dev added from the catalogue with the real plug-ins: port, master, Modbus device
// and its DAQ pin in the tree, and a unit below the device.
#include "ClsDeviceCatalog.h"
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"
#include "LinkData.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"

#include <pugixml.hpp>

#include <QApplication>
#include <QDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vqx::app;
using vqx::host::TfrmComInterface;
using vqx::host::TfrmDevNodeList;

// Two end-to-end tests load the real plug-ins through a TfrmMySystem and compare the node tree it
// builds with what the plug-in instances hold. Both scan a device catalogue, list the plug-ins and
// hand both to the form before the first device goes in. One then adds a device through AddDevice,
// with the dialogs answered by callbacks; the other reads a project as XML. The catalogue and the
// plug-in list are passed by pointer and are declared before the form, so they outlive it.
TEST(GenericMeter, AddedFromTheCatalogueBuildsTheChain)
{
    TDeviceCatalog catalog;
    catalog.Scan(std::string(VQX_BIN_DIR) + "/Device/");
    TLinkData* meter = nullptr;
    for (TLinkData* l : catalog.LinkList)
        if (l->Description && l->Description->FileName() == "GenericMeter.dev")
            meter = l;
    ASSERT_TRUE(meter);
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
             {0, "Vqxrs232"}, {1, "Vqxtcpip"}, {2, "Vqxmodbusmaster"}, {8, "VqxmbDevice"}, {200, "Vqxdaqpin"}})
        plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});

    TfrmMySystem form(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
    std::vector<std::string> messages;
    // The lambda captures nothing, so the vector travels as the object pointer and comes back as
    // the first argument, where it is cast back.
    form.Editor->OnMessage = TDeviceEditor::TMessage(
        [](void* o, const std::string& m) { static_cast<std::vector<std::string>*>(o)->push_back(m); }, &messages);
    form.CatalogLinks = &catalog.LinkList;
    form.Editor->PluginList = &plugins;
    form.Editor->DeviceFolder = std::string(VQX_BIN_DIR) + "/Device/";
    // Answers the interface dialog at once, without showing it. It is accepted when its selection
    // is 0; another selection would cancel the add and fail the test at the null check on the
    // device.
    form.Editor->RunInterfaceDialog = [](TfrmComInterface& d, auto done) { done(d.Selection() == 0); };
    // Declines the unit dialog, so the unit is added explicitly further down, where its text and
    // state are checked.
    form.Editor->RunUnitDialog = [](TfrmDevNodeList&, auto done) { done(false); };
    form.resize(360, 240);
    form.show();

    TDevNode* device = form.AddDevice(meter);
    ASSERT_NE(device, nullptr);
    // The message after << is evaluated when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(form.Tree.Roots().size(), 1u);
    TDevNode* port = form.Tree.Roots()[0].get();
    ASSERT_EQ(port->Children.size(), 1u);
    TDevNode* master = port->Children[0].get();
    ASSERT_EQ(master->Children.size(), 1u);
    // One AddDevice call yields three nested nodes, and the pointer it returns is the innermost,
    // the device.
    EXPECT_EQ(master->Children[0].get(), device);
    EXPECT_EQ(port->Link->Instance->Info.Type, PT_SERIAL);
    EXPECT_EQ(master->Link->Instance->Info.Type, PT_MODBUS_MASTER);
    TPinzVqx* mb = device->Link->Instance;
    ASSERT_EQ(mb->Info.Type, PT_MODBUS_DEVICE);
    // The plug-in instances are linked to each other in the same order as the nodes of the tree.
    EXPECT_EQ(mb->Parent, master->Link->Instance);
    // The DAQ pin is a child of the device's plug-in instance; nothing in this test adds it by
    // hand.
    ASSERT_EQ(mb->Children.Count, 1);
    EXPECT_EQ(mb->Children[0]->Info.Type, PT_DAQ_PIN);

    // A unit below the device: the plug-in keeps it under the description the catalogue named.
    TDevNode* unit = form.Editor->AddNextUnit(device);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->Link->Text, "1");
    // State is a pointer, so it is asserted before the next line reads through it.
    ASSERT_TRUE(unit->Link->State);
    EXPECT_EQ(*unit->Link->State, 0);
    // The unit's IO points reached the host's IO list, each once.
    const int points = form.Tree.HostIOList.Count;
    // With an empty list the loop below would pass without checking anything.
    EXPECT_GT(points, 0);
    for (int i = 0; i < points; ++i) {
        const TIOList* io = form.Tree.HostIOList[i];
        EXPECT_EQ(io->Available, 1);
        EXPECT_FALSE(io->SourceName.empty());
        // The search must find each entry at its own index. If entry 5 were the same pointer as
        // entry 2, the search would give 2 and the check would fail.
        EXPECT_EQ(form.Tree.HostIOList.IndexOf(const_cast<TIOList*>(io)), i);
    }
    const TPinDevice selected =
        SendPinDevice(mb, PD_SELECT, reinterpret_cast<intptr_t>(unit));
    // Data carries the number 1 in a pointer-sized field; it is compared as a value and must not
    // be dereferenced.
    EXPECT_EQ(selected.Data, reinterpret_cast<void*>(intptr_t(1)));
    ASSERT_TRUE(mb->PropList);
    EXPECT_GT(mb->PropList->Count, 8);

    form.UpdateRows();
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    // Creates the missing folders of the path and also succeeds when they exist; save() would
    // return false without them.
    QDir().mkpath(shots);
    EXPECT_TRUE(form.grab().save(shots + "/mbdevice_generic_meter.png"));
}

// A hand-edited project with two copies of the Modbus device plug-in under one master, each
// with a unit at address 1: each copy checks only its own units, the tree checks the line. The
// device loaded first keeps its unit; the other's is refused with the line add and change tell,
// its other units are kept. The same with the two devices the other way round.
TEST(GenericMeter, TwoPluginCopiesUnderOneMasterHoldAnAddressOnce)
{
    vqx::SetProgramFolder(std::string(VQX_BIN_DIR) + "/");
    TDeviceCatalog catalog;
    catalog.Scan(std::string(VQX_BIN_DIR) + "/Device/");
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
             {0, "Vqxrs232"}, {2, "Vqxmodbusmaster"}, {8, "VqxmbDevice"}, {200, "Vqxdaqpin"}})
        plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
    // Builds one device node. ID picks the plug-in type from the list above (8 is VqxmbDevice),
    // DID is the node's own number and PID the DID of its parent, here 1 for the master.
    const auto device = [](int did, const char* file, const char* units) {
        return "<Node ID=\"8\" PID=\"1\" DID=\"" + std::to_string(did) + "\"><Property><Device File=\"" + file +
               "\">" + units + "</Device></Property></Node>";
    };
    const std::string generic = "GenericMeter.dev", demo = "DemoMeter.dev";
    const struct {
        std::string First, Second;        // description files, in the order of the project
        const char* FirstUnits;           // the unit elements of each
        const char* SecondUnits;
        std::vector<std::string> Kept[2];  // unit node texts under each device
        const char* Line;
    } cases[] = {
        {generic, demo, "<Unit Address=\"1\"/><Unit Address=\"2\"/>", "<Unit Address=\"1\"/><Unit Address=\"3\"/>",
         {{"1", "2"}, {"3"}},
         "4||Unit address 1 refused (DM-200 Demo Meter): a unit of GM-100 Panel Meter on this line holds it|"},
        {demo, generic, "<Unit Address=\"1\"/><Unit Address=\"3\"/>", "<Unit Address=\"1\"/><Unit Address=\"2\"/>",
         {{"1", "3"}, {"2"}},
         "4||Unit address 1 refused (GM-100 Panel Meter): a unit of DM-200 Demo Meter on this line holds it|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.First + " first");
        std::vector<std::string> panel;
        // The receiver appends each trace line to panel. Both are declared before the form, so
        // they still exist while it is destroyed.
        TWzTrace trace{TWzTrace::Receiver(
            [](void* lines, const char* line) { static_cast<std::vector<std::string>*>(lines)->push_back(line); },
            &panel)};
        TfrmMySystem form(nullptr, std::string(VQX_PLUGIN_DIR) + "/");
        form.CatalogLinks = &catalog.LinkList;
        form.Editor->PluginList = &plugins;
        form.Editor->DeviceFolder = std::string(VQX_BIN_DIR) + "/Device/";
        // Set before ReadXML, because the refusal is traced while the project loads.
        form.Editor->TraceRecord.Trace = &trace;
        const std::string xml = "<System><Node ID=\"0\" PID=\"-1\" DID=\"0\"><Property/>"
                                "<Node ID=\"2\" PID=\"0\" DID=\"1\"><Property/>" +
                                device(2, c.First.c_str(), c.FirstUnits) + device(4, c.Second.c_str(), c.SecondUnits) +
                                "</Node></Node></System>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        form.ReadXML(doc.child("System"));

        ASSERT_EQ(form.Tree.Roots().size(), 1u);
        ASSERT_EQ(form.Tree.Roots()[0]->Children.size(), 1u);
        TDevNode* master = form.Tree.Roots()[0]->Children[0].get();
        ASSERT_EQ(master->Children.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            TDevNode* dev = master->Children[static_cast<size_t>(k)].get();
            ASSERT_TRUE(dev->Link && dev->Link->Instance);
            // Two views of the same units: nodes from the tree, held from the plug-in. Checking
            // both catches a unit refused in one place and kept in the other.
            std::vector<std::string> nodes, held;
            for (const auto& u : dev->Children)
                nodes.push_back(u->Link->Text);
            EXPECT_EQ(nodes, c.Kept[k]) << "the tree's unit nodes";
            TTList<TPinUnitInfo> units;
            // The plug-in fills the list passed as the last argument.
            SendPinDevice(dev->Link->Instance, PD_GET_UNIT_INFO, reinterpret_cast<intptr_t>(dev), 0, {}, &units);
            for (const TPinUnitInfo& u : units)
                held.push_back(u.Address);
            EXPECT_EQ(held, c.Kept[k]) << "the plug-in keeps the units the tree shows";
        }
        // Other lines may reach the panel during a load, so they are filtered out first. The
        // comparison then demands exactly one refusal with this exact text.
        std::vector<std::string> refusals;
        for (const std::string& l : panel)
            if (l.find("Unit address") != std::string::npos)
                refusals.push_back(l);
        EXPECT_EQ(refusals, std::vector<std::string>{c.Line});
        form.Tree.Clear(false);
    }
    // The program folder is shared by the whole process, so it is put back to empty for the tests
    // that follow.
    vqx::SetProgramFolder({});
}
