// A device plug-in with devices and units of its own, as the device tree meets them: it keeps
// what it is added, fills in the unit's link record, answers the load queries and writes and
// reads its devices and units in its project element.
#include "DeviceXMLData.h"
#include "HostTree.h"
#include "LinkData.h"
#include "PinzVqx.h"

#include <list>
#include <memory>
#include <string>

namespace fixture {

// The host receives pointers to these fields and reads them directly, so a unit must stay at its
// address for as long as a node or link refers to it. Node is 0 until the tree has made a node for
// the unit.
struct Unit {
    std::string Address;
    intptr_t Node = 0;
    std::string Caption;
    std::string Name;
    int State = 0;
    int Counter = 0;
    double Progress = 0;
};

struct Device {
    std::string Path;
    intptr_t Node = 0;
    // A list, because adding or removing other units leaves the remaining ones in place. A vector
    // could move them and leave the host's pointers dangling.
    std::list<Unit> Units;
};

// One instance can serve several device nodes, each a Device told apart by its node handle. The
// host drives it through SendParam, where one record carries both the request and the answer.
// ReadParam is the tests' way in, to read the log or start a scan.
class ClsInterface : public ClsInterfaceBase {
public:
    std::string Log;
    // Caption and State answer for every node that is not a known unit, so all devices of an
    // instance share them.
    std::string Caption = "device caption";
    int State = 0;
    std::list<Device> Devices;
    TTList<std::string> Models;

    ClsInterface()
    {
        Models.Add("M-100");
        Models.Add("M-200");
    }
    // Its units stop and go offline: the tree is told, as on every state change.
    ~ClsInterface() override
    {
        // The states are cleared before the repaint, since the tree reads them through the
        // pointers it was given. The members still exist while this body runs.
        for (Device& d : Devices)
            for (Unit& u : d.Units)
                u.State = 0;
        if (HostTree)
            HostTree->RepaintAll();
    }

    void Note(const std::string& s) { Log += (Log.empty() ? "" : ",") + s; }

    // Returns the first match, or null. Entries without a node yet hold 0, so a lookup with 0
    // would find one of those.
    Device* DeviceByNode(intptr_t node)
    {
        for (Device& d : Devices)
            if (d.Node == node)
                return &d;
        return nullptr;
    }
    Unit* UnitByNode(intptr_t node)
    {
        for (Device& d : Devices)
            for (Unit& u : d.Units)
                if (u.Node == node)
                    return &u;
        return nullptr;
    }

    void SendParam(const TPinzSendParam* p) override
    {
        if (p->Code != SP_PIN_DEVICE || !p->Data)
            return;
        auto* d = static_cast<TPinDevice*>(p->Data);
        switch (d->Cmd) {
        case PD_ADD_DEVICE: {
            auto* desc = reinterpret_cast<TDeviceXMLData*>(d->Arg2);
            // Logged before the check, so a refused request shows in the log as well.
            Note("add-device");
            if (!desc) {
                d->Result = PD_RESULT_FAILED;
                break;
            }
            Devices.push_back({desc->Path, d->Arg1, {}});
            break;
        }
        case PD_ADD_UNIT: {
            auto* desc = reinterpret_cast<TDeviceXMLData*>(d->Arg2);
            auto* link = static_cast<TLinkData*>(d->Data);
            Note(link ? "add-unit " + d->Text : "add-unit-without-link " + d->Text);
            Device* dev = nullptr;
            // The description's path decides which device gets the unit. The loop runs to the end,
            // so of two devices with the same path the later one is taken. Without a description
            // none matches and the request fails.
            for (Device& x : Devices)
                if (desc && x.Path == desc->Path)
                    dev = &x;
            if (!dev || !link) {
                d->Result = PD_RESULT_FAILED;
                break;
            }
            // The number after the description's prefix, as the device plug-ins keep it.
            const std::string address =
                desc && !desc->PreDef.empty() && d->Text.starts_with(desc->PreDef) ? d->Text.substr(desc->PreDef.size())
                                                                                    : d->Text;
            // With the prefix "CH", the text "CH3" gives address "3" but caption "unit CH3". The
            // address is what gets saved and compared, the caption what is shown.
            dev->Units.push_back({address, d->Arg1, "unit " + d->Text, "model " + std::to_string(link->ModelIndex)});
            Unit& u = dev->Units.back();
            // The link receives pointers into the stored unit, so later changes to it show without
            // another message.
            link->Caption = &u.Caption;
            link->UnitName = &u.Name;
            link->State = &u.State;
            // This field brought the link in and also carries the answer out, so it has to be
            // reset.
            d->Data = nullptr;  // no IO points
            break;
        }
        case PD_GET_CAPTION:
            if (Unit* u = UnitByNode(d->Arg1))
                d->Data = &u->Caption;
            else
                d->Data = &Caption;
            break;
        case PD_GET_STATE:
            // The tree has to be taken before Data is overwritten with the state pointer below.
            // Until this message arrives HostTree is unset and scans do nothing.
            if (d->Data)
                HostTree = static_cast<IHostTree*>(d->Data);
            if (Unit* u = UnitByNode(d->Arg1))
                d->Data = &u->State;
            else
                d->Data = &State;
            break;
        case PD_GET_UNIT_HANDLE:
            if (Unit* u = UnitByNode(d->Arg1))
                d->Data = &u->Counter;
            break;
        case PD_GET_DEVICE_NAMES:
            // The names go out in the order of Devices, and PD_SET_DEVICE_LINKS relies on the same
            // order to hand the nodes back.
            for (Device& x : Devices)
                static_cast<TTList<std::string>*>(d->Data)->Add(x.Path);
            break;
        case PD_SET_DEVICE_LINKS: {
            auto* pairs = static_cast<TTList<TPinDevInfo>*>(d->Data);
            int i = 0;
            // Pairs are matched by position, not by name. With two devices and one pair, only the
            // first gets a node and the second keeps its old value.
            for (Device& x : Devices)
                if (i < pairs->Count)
                    x.Node = (*pairs)[i++].Node;
            break;
        }
        case PD_GET_UNIT_INFO: {
            auto* list = static_cast<TTList<TPinUnitInfo>*>(d->Data);
            Device* dev = DeviceByNode(d->Arg1);
            if (!dev)
                break;
            list->Clear();
            for (Unit& u : dev->Units) {
                TPinUnitInfo info;
                info.Address = u.Address;
                // Lets the receiver store the node it creates straight into the unit. UnitByNode
                // finds a loaded unit only after that.
                info.NodeRef = &u.Node;
                info.StateRef = &u.State;
                info.UnitPluginState = &u.Counter;
                info.ModelNameRef = &u.Caption;
                info.UnitNameRef = &u.Name;
                info.ProgressRef = &u.Progress;
                list->Add(info);
            }
            break;
        }
        case PD_GET_MODEL_NAMES:
            if (DeviceByNode(d->Arg1))
                d->Data = &Models;
            break;
        case PD_CHANGE_UNIT:
            if (Unit* u = UnitByNode(d->Arg1)) {
                // Logged while the old address is still there, which gives "change 1>5" for a move
                // from 1 to 5.
                Note("change " + u->Address + ">" + d->Text);
                // Address 4 is refused: the unit keeps its address and the answer says so.
                if (d->Text != "4")
                    u->Address = d->Text;
                else
                    d->Result = PD_RESULT_FAILED;
            }
            break;
        case PD_DELETE:
            Note("delete");
            for (auto it = Devices.begin(); it != Devices.end(); ++it) {
                if (it->Node == d->Arg1) {
                    Devices.erase(it);
                    // The erased iterator must not be advanced, so the loop is left at once. The
                    // device's units go with it.
                    return;
                }
                it->Units.remove_if([&](const Unit& u) { return u.Node == d->Arg1; });
            }
            break;
        default: break;
        }
    }

    void ReadParam(TPinzReadParam* p) override
    {
        // The pointer leads into Log itself and holds only until the next Note, so callers copy
        // the text. Code 2 uses Data both ways: the address text goes in, the node handle comes
        // back.
        if (p->Code == 1)
            p->Data = const_cast<char*>(Log.c_str());
        else if (p->Code == 2)
            p->Data = reinterpret_cast<void*>(ScanUnit(static_cast<const char*>(p->Data)));
    }

    // A unit found by the device's own address scan: the plug-in makes its node through the
    // host's tree, opens its device and selects it, as the scan dialog does.
    intptr_t ScanUnit(const std::string& address)
    {
        if (!HostTree || Devices.empty())
            return 0;
        Device& dev = Devices.front();
        TLinkData* deviceLink = HostTree->NodeLink(dev.Node);
        if (!deviceLink)
            return 0;
        // The unit is stored before its node exists, because the link needs the addresses of its
        // fields.
        dev.Units.push_back({address, 0, "unit " + address, "scanned"});
        Unit& u = dev.Units.back();
        auto* link = new TLinkData;
        link->Instance = Owner;
        link->Description = deviceLink->Description;
        link->Text = address;
        link->Caption = &u.Caption;
        link->UnitName = &u.Name;
        link->State = &u.State;
        link->ParentLink = deviceLink->ParentLink;
        // The handlers come from the device's own link, so deleting or changing a scanned unit
        // takes the same path as for the device node.
        link->OnDelete = deviceLink->OnDelete;
        link->OnChange = deviceLink->OnChange;
        u.Node = HostTree->AddChildNode(dev.Node, link);
        if (!u.Node) {
            // Without a node the unit could not be reached by handle, so it is taken out again.
            dev.Units.pop_back();
            return 0;
        }
        HostTree->Expand(dev.Node);
        HostTree->ClearSelection();
        HostTree->Select(u.Node);
        // Set before the repaint, which reads it through the link.
        u.State = 1;
        HostTree->RepaintNode(u.Node);
        HostTree->SelectionChanged(u.Node);
        return u.Node;
    }

    // Only paths and addresses are saved. Node handles belong to one run, and captions are rebuilt
    // on reading.
    void WriteConfig(TXmlNode node) override
    {
        for (const Device& d : Devices) {
            pugi::xml_node dev = node.append_child("Device");
            dev.append_attribute("Path") = d.Path.c_str();
            for (const Unit& u : d.Units)
                dev.append_child("Unit").append_attribute("Address") = u.Address.c_str();
        }
    }
    void ReadConfig(TXmlNode node, TPinReadType) override
    {
        for (pugi::xml_node dev : node.children("Device")) {
            // Appends to what is there. Nodes stay 0 until the host sends the device links and
            // fills in the units.
            Devices.push_back({dev.attribute("Path").value(), 0, {}});
            for (pugi::xml_node u : dev.children("Unit")) {
                const std::string a = u.attribute("Address").value();
                Devices.back().Units.push_back({a, 0, "unit " + a, "loaded"});
            }
        }
    }
};

// A new object per call keeps the log and devices of one plug-in instance apart from those of
// another.
ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// Designated initializers must follow the order in which the struct declares its fields.
const TPinzLibraryInfo kLibrary = {
    .Type = PT_MODBUS_DEVICE,
    .Name = "FixtureUnitDevice",
    .Version = "1.0.0.1",
    .Description = "Device plug-in with units for tests",
    .TypeName = "FixtureUnitDevice type",
    .Date = "2026.12.12",
    .CreateEntry = &CreateEntry,
};

}  // namespace fixture

PINZ_DEFINE_FACTORIES(TPinzVqx, fixture::kLibrary)
