#pragma once
// Building the device tree: adding a device picked in the catalogue with the chain of plug-ins
// its description names, adding and renumbering units, and writing and reading the tree as the
// "System" element of a project.
#include "ClsDeviceTree.h"
#include "DevNodeListModel.h"
#include "DeviceXMLData.h"
#include "LinkData.h"
#include "SystemXml.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class IHostTree;
struct TPinzLoadFailure;
class TWzTrace;
namespace vqx::host {
class TfrmComInterface;
class TfrmDevNodeList;
}  // namespace vqx::host

namespace vqx::app {

struct TPinzLoadFiles;

class TDeviceEditor {
public:
    using TSetUnitPanel = TClosure<void(int kind, TLinkData* link)>;
    using TMessage = TClosure<void(const std::string& text)>;
    using TUnitIOEvent = TClosure<void(TLinkData* link, void* ioList)>;

    explicit TDeviceEditor(TDeviceTree& tree);

    // ---- adding devices
    // Adds the device of a catalogue entry; answers the node handled last, or null. Where the
    // interface window must ask, the add goes on when it is answered: then done gets the node
    // (or null) and the call itself answers null unless the answer came before it returned.
    TDevNode* AddDevice(TLinkData* entry, std::function<void(TDevNode*)> done = {});
    // Walks one chain of the description, reusing what exists below the chosen interface.
    TDevNode* AddChain(int chainIndex, TLinkData* entry, TLinkData* chosen);
    bool IsOnlyDevPresent(const TDeviceXMLData* description) const;
    // First link below (or at) from whose instance has the type, depth first.
    static TLinkData* FindLinkOfType(TLinkData* from, int type);

    // ---- units
    // The add action on a device node, by the description's "MaxAddress".
    void AddUnits(TDevNode* deviceNode);
    TDevNode* AddNextUnit(TDevNode* deviceNode);
    void AddUnitsFromList(TDevNode* deviceNode);
    // The change action on a unit node; true when a new address was sent before it returned
    // (the window answers later otherwise).
    bool ChangeUnit(TDevNode* unitNode);
    // False, with the panel line add and change tell, when the unit a device plug-in adds under
    // deviceNode by itself (its scan) names an address another device on the line holds.
    bool LineTakesUnit(TDevNode* deviceNode, const TLinkData& unit);
    // Units under their device node (and devices under their instance node) by the number
    // after "PreDef"; other siblings keep their places.
    static void SortChildren(TDevNode* node);

    // ---- project file
    void WriteXML(pugi::xml_node element, TDevNode* start = nullptr) const;
    // Answers the elements left out (for want of memory, or of a plug-in), each told in the panel.
    vqx::host::TLoadShortfall ReadXML(pugi::xml_node element);
    // Answers the node made for the element, or null when its plug-in could not be created. An
    // element that runs out of memory leaves no node and no instance of its own behind.
    TDevNode* LoadNode(pugi::xml_node element, TDevNode* parentNode, TLinkData* parentLink);
    // The plug-ins a package created, as one chain of nodes (DAQ pins left out); the first node.
    TDevNode* LoadXpr(const TTList<TPinzLoadFiles>& files);

    // The catalogue's description whose file path equals path, case ignored; or null.
    TDeviceXMLData* FindDescription(const std::string& path) const;

    // A device event of a plug-in: 0 starts the view run of the runtime screens.
    void OnDeviceEvent(int value);

    TDeviceTree& Tree;
    const TTList<TLinkData*>* CatalogLinks = nullptr;  // the catalogue's description links
    const TTList<TPinzLoadFiles>* PluginList = nullptr;
    // The libraries of the plug-in folder that the scan could not load, with why.
    const std::vector<TPinzLoadFailure>* PluginFailures = nullptr;
    QWidget* HostControl = nullptr;     // parent of the instances the tree creates
    QWidget* DialogParent = nullptr;
    void* IOTree = nullptr;             // the DAQ list tree
    IHostTree* HostTree = nullptr;      // what plug-ins get of the tree window (PD_GET_STATE)
    TPinTraceRecord TraceRecord;
    std::string DeviceFolder;           // where "File" names are looked up; trailing "/"
    std::vector<std::string> AddUnitTexts, InterfaceTexts;

    TRuiAddedEvent OnRuiAdded;          // handed to device plug-ins, called by them
    TSetUnitPanel OnSetUnitPanel;
    TUnitIOEvent OnAddHostIO;           // appends a unit's IO records to the host IO list
    TDeviceTree::TUnitIOListEvent OnIOListView;  // the IO list panel, after the host IO list
    // A device restarted acquisition after a read of all parameters (true), or a unit refused
    // that restart (false; the device told why).
    TClosure<void(bool runs)> OnRunRestart;
    TClosure<int(const std::string& base64)> OnAddIcon;  // image index of an icon; unset: 0
    TClosure<void()> OnClearIcons;                       // back to the default icon alone
    TMessage OnMessage;                 // tells the operator why an add stopped
    TLinkNotifyEvent LinkOnAdd, LinkOnDelete, LinkOnChange;

    // The dialogs; tests replace them. Each opens its dialog and returns; done(true) for OK.
    // The editor deletes the dialog after the answer.
    std::function<void(host::TfrmComInterface&, std::function<void(bool ok)> done)> RunInterfaceDialog;
    std::function<void(host::TfrmDevNodeList&, std::function<void(bool ok)> done)> RunUnitDialog;
    // Tree changes made after an answer (units added or changed); the tree window refreshes.
    std::function<void()> OnAnswered;

private:
    TDevNode* AddFromInterface(TLinkData* entry, host::TfrmComInterface& dlg);
    TDevNode* FinishAdd(TDevNode* last);
    // An answer after the editor or the node went does nothing.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
    int NextId() const;
    TPinzVqx* Create(int type, int id, int parentId) const;
    TLinkData* NewLink(TPinzVqx* instance, TDeviceXMLData* description, TLinkData* parentLink, bool closures = true) const;
    TPinDevice Send(TLinkData* link, int cmd, void* data = nullptr, intptr_t arg2 = 0, const std::string& text = {});
    // False when the plug-in did not take the device (it tells the operator why).
    bool SendDeviceSetup(TLinkData* link);
    // Removes the nodes a failed add made; answers null.
    TDevNode* DropAdd(TDevNode* firstNew);
    void FetchDisplay(TLinkData* link);
    void SendLanguage(TLinkData* link);
    void SendTrace(TLinkData* link, TDevNode* unitNode = nullptr);
    void AddUnitIO(TLinkData* link, void* ioList);
    // A unit's TTList<TIOList> into the host IO list (records already there are skipped).
    void AddHostIOList(TLinkData* link, void* ioList);
    // The IO-list closure of device plug-ins: 1 drops the unit's records, 0 adds its list.
    void OnUnitIOEvent(TLinkData* link, int remove, void* ioList);
    void CreateRelay(TPinzVqx* device, int id);
    TDevNode* AddUnitNode(TDevNode* deviceNode, const std::string& address, int model, bool closures);
    // Fills the unit dialog with the device's models, its units and the description's rules.
    void SetUpUnitDialog(host::TfrmDevNodeList& dlg, TDevNode* deviceNode, TDeviceXMLData* d);
    // The address each unit of the device plug-in holds, by node key, named as its node is.
    std::map<intptr_t, std::string> HeldAddresses(TDevNode* deviceNode, const TDeviceXMLData* d);
    // The unit addresses the other devices on deviceNode's line hold, named as d names them.
    std::vector<vqx::host::THeldAddress> HeldOnTheLine(TDevNode* deviceNode, const TDeviceXMLData* d);
    static std::string DeviceNameOf(const TLinkData* link);
    void TellLoad(const std::string& line);
    // Takes out what an element that ran out of memory made: its nodes, then its instance.
    void UndoLoad(TPinzVqx* instance, const std::vector<TDevNode*>& added) noexcept;
    vqx::host::TNodeRefusals FRefusedNodes;  // of the load that runs
    static std::string UnitText(const TDeviceXMLData* description, const std::string& address);
    void AbortAdd(TDevNode* firstNew, int type);
    void LoadUnits(TLinkData* deviceLink, TDevNode* deviceNode, TDeviceXMLData* description);
    // The panel line of an address refused because another device's unit on the line holds it.
    void TellAddressHeld(int address, const std::string& product, const std::string& holder);
    TDeviceXMLData* FindDescriptionFile(const std::string& fileName) const;
    int AddIcon(const std::string& base64) { return OnAddIcon ? OnAddIcon(base64) : 0; }
};

}  // namespace vqx::app
