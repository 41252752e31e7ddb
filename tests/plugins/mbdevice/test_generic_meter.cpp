// GenericMeter.dev added from the catalogue with the real plug-ins: port, master, Modbus device
// and its DAQ pin in the tree, and a unit below the device.
#include "ClsDeviceCatalog.h"
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"

#include <QApplication>
#include <QDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vqx::app;
using vqx::host::TfrmComInterface;
using vqx::host::TfrmDevNodeList;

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
    form.Editor->OnMessage = TDeviceEditor::TMessage(
        [](void* o, const std::string& m) { static_cast<std::vector<std::string>*>(o)->push_back(m); }, &messages);
    form.CatalogLinks = &catalog.LinkList;
    form.Editor->PluginList = &plugins;
    form.Editor->DeviceFolder = std::string(VQX_BIN_DIR) + "/Device/";
    form.Editor->RunInterfaceDialog = [](TfrmComInterface& d, auto done) { done(d.Selection() == 0); };
    form.Editor->RunUnitDialog = [](TfrmDevNodeList&, auto done) { done(false); };
    form.resize(360, 240);
    form.show();

    TDevNode* device = form.AddDevice(meter);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(form.Tree.Roots().size(), 1u);
    TDevNode* port = form.Tree.Roots()[0].get();
    ASSERT_EQ(port->Children.size(), 1u);
    TDevNode* master = port->Children[0].get();
    ASSERT_EQ(master->Children.size(), 1u);
    EXPECT_EQ(master->Children[0].get(), device);
    EXPECT_EQ(port->Link->Instance->Info.Type, PT_SERIAL);
    EXPECT_EQ(master->Link->Instance->Info.Type, PT_MODBUS_MASTER);
    TPinzVqx* mb = device->Link->Instance;
    ASSERT_EQ(mb->Info.Type, PT_MODBUS_DEVICE);
    EXPECT_EQ(mb->Parent, master->Link->Instance);
    ASSERT_EQ(mb->Children.Count, 1);
    EXPECT_EQ(mb->Children[0]->Info.Type, PT_DAQ_PIN);

    // A unit below the device: the plug-in keeps it under the description the catalogue named.
    TDevNode* unit = form.Editor->AddNextUnit(device);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->Link->Text, "1");
    ASSERT_TRUE(unit->Link->State);
    EXPECT_EQ(*unit->Link->State, 0);
    // The unit's IO points reached the host's IO list, each once.
    const int points = form.Tree.HostIOList.Count;
    EXPECT_GT(points, 0);
    for (int i = 0; i < points; ++i) {
        const TIOList* io = form.Tree.HostIOList[i];
        EXPECT_EQ(io->Available, 1);
        EXPECT_FALSE(io->SourceName.empty());
        EXPECT_EQ(form.Tree.HostIOList.IndexOf(const_cast<TIOList*>(io)), i);
    }
    const TPinDevice selected =
        SendPinDevice(mb, PD_SELECT, reinterpret_cast<intptr_t>(unit));
    EXPECT_EQ(selected.Data, reinterpret_cast<void*>(intptr_t(1)));
    ASSERT_TRUE(mb->PropList);
    EXPECT_GT(mb->PropList->Count, 8);

    form.UpdateRows();
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(form.grab().save(shots + "/mbdevice_generic_meter.png"));
}
