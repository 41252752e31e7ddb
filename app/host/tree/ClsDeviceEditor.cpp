/*
 * Adds devices and units to the device tree, changes unit addresses, and rebuilds the tree from a
 * project's XML. A node's link record ties it to a plug-in instance, which several nodes may
 * share; commands go to that instance with the node's address as key, and the pointers it answers
 * are kept in the link. A new link therefore gets its node before commands are sent for it. Dialog
 * answers may arrive during the opening call or later, so the callbacks first check that the
 * editor and the nodes they use still exist.
 */
#include "ClsDeviceEditor.h"

#include "ClsPinzMgr.h"
#include "DevAddRules.h"
#include "NumberText.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"
#include "ProgramFolder.h"
#include "SystemXml.h"
#include "Tracedaq.h"
#include "OpenForAnswer.h"
#include "UnitAddressHeld.h"

#include <algorithm>
#include <functional>
#include <strings.h>

namespace vqx::app {

using vqx::host::ChainForInterface;
using vqx::host::NeedsInterfaceDialog;
using vqx::host::SplitChains;
using vqx::host::TChain;
using vqx::host::TUnitAddRoad;

namespace {

const char* const kTraceFile = "FormMySystem";

// The node's address is its identity towards the plug-ins, and LoadNode casts it back to a node.
// Nodes are held by unique_ptr, so sorting the children moves the pointers and leaves these keys
// good.
intptr_t Key(const TDevNode* node) { return reinterpret_cast<intptr_t>(node); }

int NodeClassOf(const TPinzVqx* p) { return p ? p->Info.NodeClass : -1; }

// Every node of the subtree below node (node itself excluded), depth first.
void CollectBelow(TDevNode* node, std::vector<TDevNode*>& out)
{
    for (auto& c : node->Children) {
        out.push_back(c.get());
        CollectBelow(c.get(), out);
    }
}

// The tree as the "System" writer sees it.
class TTreeView : public vqx::host::TSystemTreeView {
public:
    // Keeps a reference, so a view must not outlive its tree; WriteXML makes one just for the
    // length of its call.
    explicit TTreeView(const TDeviceTree& tree) : FTree(tree) {}
    std::vector<void*> Children(void* node) const override
    {
        // A null node stands for the level above the roots.
        const auto& list = node ? static_cast<TDevNode*>(node)->Children : FTree.Roots();
        std::vector<void*> out;
        for (const auto& c : list)
            out.push_back(c.get());
        return out;
    }
    TPinzVqx* Instance(void* node) const override
    {
        TLinkData* link = static_cast<TDevNode*>(node)->Link;
        return link ? link->Instance : nullptr;
    }
    std::string DescriptionFile(void* node) const override
    {
        TLinkData* link = static_cast<TDevNode*>(node)->Link;
        // A path is given only for a description whose IsDevXML is 0; in the other cases the
        // answer is an empty text.
        return link && link->Description && link->Description->IsDevXML == 0 ? link->Description->Path : std::string();
    }

private:
    const TDeviceTree& FTree;
};

}  // namespace

namespace {
// A dialog's answer: during the call that opened it (a replaced dialog), or later.
struct TAsk {
    // True until the function that opened the dialog gets control back. While it is true the
    // opener deletes the dialog; afterwards the callback has to.
    bool Sync = true;
    // Set by the callback, so the opener can tell a finished dialog from one that is still open.
    bool Answered = false;
};
}  // namespace

TDeviceEditor::TDeviceEditor(TDeviceTree& tree) : Tree(tree), DeviceFolder(vqx::ProgramFolder() + "Device/")
{
    // The answers delete their windows themselves.
    RunInterfaceDialog = [](host::TfrmComInterface& dlg, std::function<void(bool)> done) {
        OpenKeptForAnswer(&dlg, nullptr, [done = std::move(done)](int rc) { done(rc == QDialog::Accepted); });
    };
    RunUnitDialog = [](host::TfrmDevNodeList& dlg, std::function<void(bool)> done) {
        OpenKeptForAnswer(&dlg, nullptr, [done = std::move(done)](int rc) { done(rc == QDialog::Accepted); });
    };
    OnAddHostIO = TUnitIOEvent::Of<&TDeviceEditor::AddHostIOList>(this);
    // A handler set on the tree earlier is kept; OnUnitIOEvent then does not hear of the IO lists
    // sent there.
    if (!Tree.OnUnitIOList)
        Tree.OnUnitIOList = TDeviceTree::TUnitIOListEvent::Of<&TDeviceEditor::OnUnitIOEvent>(this);
}

// Enters the points of a unit in the tree's HostIOList. Points are recognised by their address,
// not their content, so passing the same list twice adds nothing the second time, and the list's
// items have to stay where they are while they are entered.
void TDeviceEditor::AddHostIOList(TLinkData* link, void* ioList)
{
    auto* list = static_cast<TTList<TIOList>*>(ioList);
    if (!list)
        return;
    for (int i = 0; i < list->Count; ++i)
        if (Tree.HostIOList.IndexOf(&list->Items[i]) < 0)
            Tree.AddHostIO(link, &list->Items[i]);
}

void TDeviceEditor::OnUnitIOEvent(TLinkData* link, int remove, void* ioList)
{
    // Removal goes by the link alone and does not look at ioList. The view is told last, when
    // HostIOList already has its new content.
    if (remove)
        Tree.RemoveHostIO(link);
    else
        AddHostIOList(link, ioList);
    if (OnIOListView)
        OnIOListView(link, remove, ioList);
}

// ---------------------------------------------------------------- helpers

int TDeviceEditor::NextId() const
{
    const int id = Tree.Manager ? Tree.Manager->GetNextID() : -1;
    // A missing manager and a negative answer both become 0, so the result is never negative.
    return id < 0 ? 0 : id;
}

TPinzVqx* TDeviceEditor::Create(int type, int id, int parentId) const
{
    // Without a manager or a plug-in list nothing can be made; callers have to handle null here as
    // they do for a type that gives no instance.
    if (!Tree.Manager || !PluginList)
        return nullptr;
    return Tree.Manager->CreatePinzByType(PluginList, type, HostControl, TXmlNode(), id, parentId);
}

// Makes a link that has no node yet; the caller hands it to Tree.AddNode. With closures false the
// three handlers stay unset, as for units numbered by AddNextUnit and for nodes made by LoadXpr.
TLinkData* TDeviceEditor::NewLink(TPinzVqx* instance, TDeviceXMLData* description, TLinkData* parentLink,
                                  bool closures) const
{
    auto* link = new TLinkData;
    link->Instance = instance;
    link->Description = description;
    link->ParentLink = parentLink;
    if (closures) {
        link->OnAdd = LinkOnAdd;
        link->OnDelete = LinkOnDelete;
        link->OnChange = LinkOnChange;
    }
    return link;
}

TPinDevice TDeviceEditor::Send(TLinkData* link, int cmd, void* data, intptr_t arg2, const std::string& text)
{
    // Several nodes can share the instance, so the key in the first argument tells the plug-in
    // which of them is meant. The instance is used without a check and must not be null.
    return SendPinDevice(link->Instance, cmd, Key(TDeviceTree::NodeOf(link)), arg2, text, data);
}

// TraceRecord is one record shared by all sends. Its first word names the unit node just during
// this call and goes back to 0, so the record names no unit afterwards.
void TDeviceEditor::SendTrace(TLinkData* link, TDevNode* unitNode)
{
    TraceRecord.IOTree = IOTree;
    TraceRecord.Words[0] = Key(unitNode);
    Send(link, PD_SET_TRACE, &TraceRecord);
    TraceRecord.Words[0] = 0;
}

void TDeviceEditor::SendLanguage(TLinkData* link) { Send(link, PD_SET_LANGUAGE, &Tree.PinLanguage); }

// PD_SET_DEVICE_NOTIFY, PD_ADD_DEVICE, PD_GET_POPUP_MENU, PD_SET_IO_TREE, PD_SET_TRACE,
// PD_SET_IO_EVENT and PD_SET_DEVICE_EVENT: the order device plug-ins rely on.
bool TDeviceEditor::SendDeviceSetup(TLinkData* link)
{
    Send(link, PD_SET_DEVICE_NOTIFY, &OnRuiAdded);
    // The description travels as a number in the second argument, so the link must have it before
    // this function is called.
    const TPinDevice added = Send(link, PD_ADD_DEVICE, nullptr, reinterpret_cast<intptr_t>(link->Description));
    if (added.Result == PD_RESULT_FAILED) {
        TRACE_PLACE("TfrmMySystem::AddChain", kTraceFile);
        TraceMessage(2, "device not added : %s", link->Description ? link->Description->Path.c_str() : "");
    }
    link->PopupMenu = static_cast<QMenu*>(Send(link, PD_GET_POPUP_MENU).Data);
    Send(link, PD_SET_IO_TREE, IOTree);
    // Also after a failure: the plug-in tells the reason through the message panel.
    SendTrace(link);
    Send(link, PD_SET_IO_EVENT, &Tree.OnUnitIOList);
    // A device added now restarts after a read of all parameters as a loaded one does: the run
    // waiting for that read hears of it.
    TDeviceEvent deviceEvent = TDeviceEvent::Of<&TDeviceEditor::OnDeviceEvent>(this);
    Send(link, PD_SET_DEVICE_EVENT, &deviceEvent);
    // The failure is answered only after the remaining commands have gone out; AddChain then
    // removes the nodes it made.
    return added.Result != PD_RESULT_FAILED;
}

// Caption, state word and unit handle; a plug-in that does not answer leaves them null.
void TDeviceEditor::FetchDisplay(TLinkData* link)
{
    link->Caption = static_cast<std::string*>(Send(link, PD_GET_CAPTION).Data);
    // HostTree is sent along as data, so getting the same pointer back means that the plug-in set
    // no state. Without the comparison the tree pointer would be taken for the address of a state
    // word.
    const TPinDevice state = Send(link, PD_GET_STATE, HostTree);
    link->State = state.Data != HostTree ? static_cast<int*>(state.Data) : nullptr;
    link->Counter = static_cast<int*>(Send(link, PD_GET_UNIT_HANDLE).Data);
    // Comes last because the texts are refreshed from the pointers fetched above.
    TDeviceTree::RefreshTexts(link);
}

void TDeviceEditor::AddUnitIO(TLinkData* link, void* ioList)
{
    if (!ioList)
        return;
    // The list goes to both receivers. With the default handlers the first enters the points and
    // tells the view, and the second finds them entered by address and adds nothing.
    Tree.OnUnitIOList(link, 0, ioList);
    OnAddHostIO(link, ioList);
}

// Makes the DAQ pin as a child of the device's instance, by its DynamicID. A failure is only
// traced; the device keeps its node.
void TDeviceEditor::CreateRelay(TPinzVqx* device, int id)
{
    if (!Create(PT_DAQ_PIN, id, device->Info.DynamicID)) {
        TRACE_PLACE("TfrmMySystem::AddChain", kTraceFile);
        TraceMessage(2, "no DAQ pin for device %d", device->Info.DynamicID);
    }
}

TDeviceXMLData* TDeviceEditor::FindDescription(const std::string& path) const
{
    if (!CatalogLinks)
        return nullptr;
    for (TLinkData* l : *CatalogLinks)
        if (l && l->Description && strcasecmp(l->Description->Path.c_str(), path.c_str()) == 0)
            return l->Description;
    return nullptr;
}

TDeviceXMLData* TDeviceEditor::FindDescriptionFile(const std::string& fileName) const
{
    // A bare name such as "x.dev" becomes DeviceFolder + "x.dev", and that whole path has to match
    // a catalogue path apart from case.
    return fileName.empty() ? nullptr : FindDescription(DeviceFolder + fileName);
}

// ---------------------------------------------------------------- adding devices

bool TDeviceEditor::IsOnlyDevPresent(const TDeviceXMLData* description) const
{
    // The limit holds just for descriptions whose OnlyDev is 1. It is checked against the root
    // nodes by exact path.
    if (!description || description->OnlyDev != 1)
        return false;
    for (const auto& root : Tree.Roots())
        if (root->Link && root->Link->Description && root->Link->Description->Path == description->Path)
            return true;
    return false;
}

TLinkData* TDeviceEditor::FindLinkOfType(TLinkData* from, int type)
{
    if (!from || !from->Instance)
        return nullptr;
    // The starting link itself comes first, then the nodes below it depth first; the first one of
    // the type wins.
    if (from->Instance->Info.Type == type)
        return from;
    TDevNode* node = TDeviceTree::NodeOf(from);
    if (!node)
        return nullptr;
    std::vector<TDevNode*> below;
    CollectBelow(node, below);
    for (TDevNode* n : below)
        if (n->Link && n->Link->Instance && n->Link->Instance->Info.Type == type)
            return n->Link;
    return nullptr;
}

// Adds the device of a catalogue entry and reports the new node both as return value and through
// done. When the interface dialog is still open on return, the value is null and done gets the
// node later, so null alone does not mean that the add failed. If the editor is gone by the time
// of the answer, done is not called.
TDevNode* TDeviceEditor::AddDevice(TLinkData* entry, std::function<void(TDevNode*)> done)
{
    auto finish = [&done](TDevNode* node) {
        if (done)
            done(node);
        return node;
    };
    TDeviceXMLData* d = entry ? entry->Description : nullptr;
    // Checked before a dialog is opened, so the operator is not asked about a device that cannot
    // be added.
    if (!d || IsOnlyDevPresent(d))
        return finish(nullptr);
    TDevNode* last = nullptr;
    const std::vector<TChain> chains = SplitChains(d->Supported);
    if (NeedsInterfaceDialog(d->Supported)) {
        auto* dp = new host::TfrmComInterface(DialogParent);
        host::TfrmComInterface& dlg = *dp;
        dlg.SetLocalText(InterfaceTexts);
        dlg.SetNewList(d->ProductName, chains, [this](int type) {
            if (PluginList)
                for (const TPinzLoadFiles& f : *PluginList)
                    if (f.Type == type)
                        return f.Name;
            return std::string();
        });
        std::vector<vqx::host::TComCandidate> candidates;
        for (const auto& root : Tree.Roots()) {
            TLinkData* link = root->Link;
            if (!link || !link->Instance)
                continue;
            TDeviceTree::RefreshTexts(link);
            vqx::host::TComCandidate c;
            c.Type = link->Instance->Info.Type;
            c.Name = link->Instance->GetName();
            c.Caption = link->Caption ? link->CaptionCopy : std::string();
            std::vector<TDevNode*> below;
            CollectBelow(root.get(), below);
            // Tells the dialog that this interface already has a device of the same description,
            // compared by path, somewhere below it.
            c.HasDevice = std::any_of(below.begin(), below.end(), [&](TDevNode* n) {
                return n->Link && n->Link->Description && n->Link->Description->Path == d->Path;
            });
            c.Link = link;
            candidates.push_back(std::move(c));
        }
        dlg.SetUsedList(chains, candidates);
        // The answer may come before RunInterfaceDialog returns (a replaced dialog) or later.
        auto ask = std::make_shared<TAsk>();
        auto result = std::make_shared<TDevNode*>(nullptr);
        std::weak_ptr<int> alive = FAlive;
        RunInterfaceDialog(dlg, [this, alive, ask, result, dp, entry, done](bool ok) {
            ask->Answered = true;
            // A late answer arrives while the dialog may still be at work, so it is freed from the
            // event loop. That also keeps it alive for AddFromInterface below, which reads the
            // selection from it.
            if (!ask->Sync)
                dp->deleteLater();
            // FAlive has expired when the editor is gone; this test has to come before the first
            // use of its members.
            if (alive.expired())
                return;
            TDevNode* node = ok ? AddFromInterface(entry, *dp) : nullptr;
            // An early answer goes back through the return value. A late one has no caller
            // waiting, so OnAnswered tells of it.
            if (ask->Sync)
                *result = node;
            else if (OnAnswered)
                OnAnswered();
            if (done)
                done(node);
        });
        // From here on an answer counts as late. One that came before left the dialog alone, so it
        // is deleted here.
        ask->Sync = false;
        if (ask->Answered)
            delete dp;
        return *result;
    } else {
        // One plug-in (or none): its nodes take no commands.
        TDevNode* current = nullptr;
        TDevNode* firstNew = nullptr;
        TPinzVqx* previous = nullptr;
        for (int type : d->Supported) {
            if (type == -1)
                break;
            // Each instance names the one before it as parent by DynamicID, the first one -1, and
            // the nodes are nested in the same order.
            TPinzVqx* inst = Create(type, NextId(), previous ? previous->Info.DynamicID : -1);
            if (!inst) {
                // The nodes made before the failing type are taken out again, so the add leaves
                // either the whole line or nothing.
                AbortAdd(firstNew, type);
                return finish(nullptr);
            }
            TLinkData* link = NewLink(inst, d, nullptr);
            link->ImageIndex = AddIcon(d->Icon);
            if (current)
                current->Expanded = true;
            current = Tree.AddNode(current, link);
            if (!firstNew)
                firstNew = current;
            // Its only command: what it reports reaches the operator as from a loaded node.
            SendTrace(link);
            OnSetUnitPanel(0, link);
            previous = inst;
        }
        // The DAQ pin goes below the last instance. With no type in the list no pin is made, last
        // stays null, and FinishAdd answers null.
        if (previous)
            CreateRelay(previous, NextId());
        last = current;
    }
    return finish(FinishAdd(last));
}

TDevNode* TDeviceEditor::AddFromInterface(TLinkData* entry, host::TfrmComInterface& dlg)
{
    const int sel = dlg.Selection();
    if (sel < 0)
        return nullptr;
    TDevNode* last = nullptr;
    // Numbers from UsedTag on mean an interface that is already in the tree: UsedTag + 2 is the
    // third used link. Smaller numbers are the index of a chain to be built anew.
    if (sel >= vqx::host::TComInterfaceModel::UsedTag) {
        const std::vector<void*> links = dlg.UsedLinks();
        const size_t i = size_t(sel - vqx::host::TComInterfaceModel::UsedTag);
        if (i >= links.size())
            return nullptr;
        // AddChain picks the chain by the type of the chosen link, so the index passed here counts
        // just when that link has no instance.
        last = AddChain(int(i), entry, static_cast<TLinkData*>(links[i]));
    } else {
        last = AddChain(sel, entry, nullptr);
    }
    return FinishAdd(last);
}

TDevNode* TDeviceEditor::FinishAdd(TDevNode* last)
{
    // A null node means the add came to nothing, so the tree is not refreshed and the project is
    // not reported as modified here.
    if (!last)
        return nullptr;
    Tree.Refresh();
    Tree.OnConnectEnabled(!Tree.Empty());
    Tree.OnModified();
    return last;
}

void TDeviceEditor::AbortAdd(TDevNode* firstNew, int type)
{
    // Nothing half-built stays: the nodes made so far go with their instances.
    if (firstNew)
        Tree.RemoveNode(firstNew);
    TRACE_PLACE("TfrmMySystem::AddChain", kTraceFile);
    TraceMessage(2, "Can't create plug-in of type %d", type);
    OnMessage("Can't create plug-in of type " + std::to_string(type));
}

// Takes out what AddChain has made so far and answers null for it to return. It gives no message
// of its own because SendDeviceSetup has already traced the refusal.
TDevNode* TDeviceEditor::DropAdd(TDevNode* firstNew)
{
    // A device its plug-in could not take leaves no node that cannot work.
    if (firstNew)
        Tree.RemoveNode(firstNew);
    return nullptr;
}

// Walks one chain of plug-in types from the interface down to the device. An instance found at or
// below the chosen interface is used again, in a way that depends on its node class; otherwise a
// new instance gets a node below current. On the way current is the next parent node, parentId the
// DynamicID for the next instance, head the link that later links name as ParentLink, last the
// node to answer, and firstNew the node that a failure removes.
TDevNode* TDeviceEditor::AddChain(int chainIndex, TLinkData* entry, TLinkData* chosen)
{
    TDeviceXMLData* d = entry ? entry->Description : nullptr;
    if (!d)
        return nullptr;
    const std::vector<TChain> chains = SplitChains(d->Supported);
    // A chosen interface walks the chain that starts with its own type.
    const int ci = chosen && chosen->Instance ? ChainForInterface(chains, chosen->Instance->Info.Type) : chainIndex;
    if (ci < 0 || ci >= int(chains.size()))
        return nullptr;

    TDevNode* current = nullptr;
    TDevNode* firstNew = nullptr;
    TDevNode* last = nullptr;
    int parentId = -1;
    TLinkData* head = chosen;
    auto place = [&](TDevNode* parent, TLinkData* link) {
        if (parent)
            parent->Expanded = true;
        TDevNode* n = Tree.AddNode(parent, link);
        if (!firstNew)
            firstNew = n;
        return n;
    };

    for (int t : chains[size_t(ci)]) {
        TLinkData* found = chosen ? FindLinkOfType(chosen, t) : nullptr;
        const int cls = found ? NodeClassOf(found->Instance) : -1;
        // An existing container is just stepped into: no node, no commands. It does not become
        // firstNew, so a failure further down leaves it in place.
        if (found && cls == ncContainer) {
            current = TDeviceTree::NodeOf(found);
            parentId = found->Instance->Info.DynamicID;
            last = current;
            continue;
        }
        // The device becomes one more node on the same instance, below the container reached so
        // far. current does not move, so the new node stands beside the instance's earlier device
        // and not below it.
        if (found && cls == ncDeviceWithUnits) {
            TLinkData* link = NewLink(found->Instance, d, head);
            link->ImageIndex = AddIcon(d->Icon);
            last = place(current, link);
            if (!SendDeviceSetup(link))
                return DropAdd(firstNew);
            FetchDisplay(link);
            OnSetUnitPanel(0, link);
            SendLanguage(link);
            parentId = found->Instance->Info.DynamicID;
            continue;
        }
        // Here the instance has a node of its own that holds devices, so the new device goes below
        // that node, and the walk goes on from the device.
        if (found && cls == ncLinkTextDevice) {
            TLinkData* link = NewLink(found->Instance, d, found);
            link->ImageIndex = AddIcon(d->Icon);
            last = place(TDeviceTree::NodeOf(found), link);
            if (!SendDeviceSetup(link))
                return DropAdd(firstNew);
            SendLanguage(link);
            FetchDisplay(link);
            OnSetUnitPanel(0, link);
            head = link;
            current = last;
            continue;
        }

        // The instance comes first, so a plug-in that cannot be made leaves no node behind.
        TPinzVqx* inst = Create(t, NextId(), parentId);
        if (!inst) {
            AbortAdd(firstNew, t);
            return nullptr;
        }
        // Made without a description, since a port or master has none; the device cases below fill
        // it in.
        TLinkData* link = NewLink(inst, nullptr, head);
        TDevNode* node = place(current, link);
        TLinkData* next = link;
        switch (NodeClassOf(inst)) {
        case ncDeviceWithUnits:
        case ncSingleUnit:
            // Set before the setup, because PD_ADD_DEVICE carries the description.
            link->Description = d;
            if (!SendDeviceSetup(link))
                return DropAdd(firstNew);
            link->ImageIndex = AddIcon(d->Icon);
            // Device and unit are one node here, so the same link is also registered as the unit,
            // under the instance's name.
            if (NodeClassOf(inst) == ncSingleUnit) {
                link->Text = inst->GetName();
                const TPinDevice r = Send(link, PD_ADD_UNIT, link, reinterpret_cast<intptr_t>(d), link->Text);
                // The link itself was sent as data, so getting it back means that no IO list was
                // answered; it must not be read as one.
                AddUnitIO(link, r.Data != link ? r.Data : nullptr);
                FetchDisplay(link);
                link->Progress = static_cast<double*>(Send(link, PD_GET_PROGRESS).Data);
                OnSetUnitPanel(0, link);
            }
            break;
        // One instance gets two nodes: an outer one that shows its name and an inner one for the
        // device. The setup goes to the inner one, and the walk goes on from there through next
        // and node.
        case ncLinkTextDevice: {
            link->Text = inst->GetName();
            TLinkData* dev = NewLink(inst, d, link);
            dev->ImageIndex = AddIcon(d->Icon);
            node->Expanded = true;
            TDevNode* devNode = Tree.AddNode(node, dev);
            if (!SendDeviceSetup(dev))
                return DropAdd(firstNew);
            SendLanguage(dev);
            FetchDisplay(dev);
            OnSetUnitPanel(0, dev);
            next = dev;
            node = devNode;
            break;
        }
        default:
            // A port or master takes what loading gives it: its refusals reach the operator.
            Send(link, PD_SET_IO_TREE, IOTree);
            SendTrace(link);
            Send(link, PD_SET_DEVICE_NOTIFY, &OnRuiAdded);
            break;
        }
        // The link-text case has already done these for its device link, in its own order, and its
        // outer link takes none of them.
        if (NodeClassOf(inst) != ncLinkTextDevice) {
            SendLanguage(link);
            FetchDisplay(link);
            OnSetUnitPanel(0, link);
        }
        head = next;
        parentId = inst->Info.DynamicID;
        current = node;
        last = node;
    }
    // A head whose instance already has children gets no pin, so adding a further device to an
    // interface in use does not make a second one.
    if (head && head->Instance && head->Instance->Children.Count == 0)
        CreateRelay(head->Instance, NextId());
    return last;
}

// ---------------------------------------------------------------- units

void TDeviceEditor::AddUnits(TDevNode* deviceNode)
{
    if (!deviceNode || !deviceNode->Link || !deviceNode->Link->Description)
        return;
    // The description's MaxAddress decides whether the next free number is taken at once or the
    // operator picks addresses in a dialog.
    if (vqx::host::UnitAddRoad(deviceNode->Link->Description->MaxAddress) == TUnitAddRoad::NextUnit)
        AddNextUnit(deviceNode);
    else
        AddUnitsFromList(deviceNode);
    Tree.OnModified();
}

// Makes one unit below the device, in two forms. From the dialog (closures true) the link has its
// handlers, takes the device's ParentLink, and the trace names no unit. Numbered automatically
// (false) it has no handlers, its ParentLink is the device's own link, and the trace names the
// unit node. Null means that the plug-in refused the unit.
TDevNode* TDeviceEditor::AddUnitNode(TDevNode* deviceNode, const std::string& address, int model, bool closures)
{
    TLinkData* dev = deviceNode->Link;
    TDeviceXMLData* d = dev->Description;
    TLinkData* link = NewLink(dev->Instance, d, closures ? dev->ParentLink : dev, closures);
    link->Text = address;
    link->ModelIndex = model;
    // The node comes before the command because Send takes the key from it.
    TDevNode* node = Tree.AddNode(deviceNode, link);
    // The plug-in keeps the link record and fills in its pointers, so it always gets one.
    const TPinDevice r = Send(link, PD_ADD_UNIT, link, reinterpret_cast<intptr_t>(d), address);
    if (r.Result == PD_RESULT_FAILED) {
        TRACE_PLACE("TfrmMySystem::AddUnit", kTraceFile);
        TraceMessage(2, "unit %s not added", address.c_str());
        // The link is not used after this; the trace above takes the address from the parameter.
        Tree.RemoveNode(node);
        return nullptr;
    }
    // As in AddChain, the link coming back as data stands for no IO list.
    AddUnitIO(link, r.Data != link ? r.Data : nullptr);
    link->PopupMenu = static_cast<QMenu*>(Send(link, PD_GET_POPUP_MENU).Data);
    Send(link, PD_SET_IO_TREE, IOTree);
    SendTrace(link, closures ? nullptr : node);
    FetchDisplay(link);
    return node;
}

TDevNode* TDeviceEditor::AddNextUnit(TDevNode* deviceNode)
{
    // Numbered after the description's "PreDef" prefix, as a loaded project names its units.
    const TDeviceXMLData* d = deviceNode->Link->Description;
    // The prefix is cut off before the numbers are compared and put back on the result: with "U",
    // the nodes "U1" and "U2" give "1" and "2".
    const std::string prefix = d ? d->PreDef : std::string();
    std::vector<std::string> addresses;
    for (const auto& c : deviceNode->Children)
        if (c->Link)
            addresses.emplace_back(vqx::host::AfterPrefix(c->Link->Text, prefix));
    // Numbers held by other devices on the same line are passed as well, so that the new unit does
    // not take one of them.
    std::vector<std::string> held;
    for (const vqx::host::THeldAddress& h : HeldOnTheLine(deviceNode, d))
        held.push_back(std::to_string(h.Address));
    TDevNode* node = AddUnitNode(deviceNode, prefix + vqx::host::NextUnitAddress(addresses, held), -1, false);
    deviceNode->Expanded = true;
    SortChildren(deviceNode);
    Tree.Refresh();
    return node;
}

void TDeviceEditor::SetUpUnitDialog(host::TfrmDevNodeList& dlg, TDevNode* deviceNode, TDeviceXMLData* d)
{
    TLinkData* dev = deviceNode->Link;
    dlg.SetLocalText(AddUnitTexts);
    // A plug-in that answers no list leaves the dialog without models.
    if (auto* models = static_cast<TTList<std::string>*>(Send(dev, PD_GET_MODEL_NAMES).Data))
        dlg.SetModels(std::vector<std::string>(models->begin(), models->end()));
    // What the units hold, not what their nodes say: a node may show an address its unit never took.
    const std::map<intptr_t, std::string> held = HeldAddresses(deviceNode, d);
    std::vector<vqx::host::TDAQUseUnit> existing;
    for (const auto& c : deviceNode->Children)
        if (c->Link) {
            const auto at = held.find(Key(c.get()));
            // A unit that the plug-in does not report by this node falls back on the node's text,
            // so the dialog still knows of it.
            existing.push_back({at != held.end() ? at->second : c->Link->Text, c->Link->ModelIndex});
        }
    dlg.SetMaxLabel(Tree.Text(mtMaxLabel));
    dlg.SetDevice({d->ProductName, d->PreDef, d->MaxAddress, d->ManualModelCheck}, existing);
    dlg.SetHeldElsewhere(HeldOnTheLine(deviceNode, d));
}

std::vector<vqx::host::THeldAddress> TDeviceEditor::HeldOnTheLine(TDevNode* deviceNode, const TDeviceXMLData* d)
{
    // Every master and device under one port shares its line: a unit of any device under any of
    // them holds its address for all, whatever plug-in instance it belongs to.
    std::vector<vqx::host::THeldAddress> held;
    // A device at the root has no port above it and so shares its line with nobody.
    if (!deviceNode->Parent)
        return held;
    TDevNode* port = deviceNode->Parent;
    // Climbs to the root node, so masters between the port and the device do not hide their
    // neighbours.
    while (port->Parent)
        port = port->Parent;
    // A std::function, because the lambda calls itself for nested containers.
    const std::function<void(TDevNode*)> walk = [&](TDevNode* node) {
        for (const auto& s : node->Children) {
            if (!s->Link || !s->Link->Instance)
                continue;
            // Ports, masters and a plug-in's instance node hold devices; a device answers for its units.
            const TNodeKind kind = TDeviceTree::Kind(s->Link);
            if (kind == nkContainer || kind == nkInstance) {
                walk(s.get());
                continue;
            }
            // The device's own units are left out: the dialog gets them as existing units, and
            // AddNextUnit reads them from the child nodes.
            if (s.get() == deviceNode)
                continue;
            TTList<TPinUnitInfo> units;
            Send(s->Link, PD_GET_UNIT_INFO, &units);
            const std::string holder =
                s->Link->Description ? s->Link->Description->ProductName : s->Link->Instance->GetName();
            for (const TPinUnitInfo& u : units) {
                int address = 0;
                // An address that does not read as a number is passed over. The text is written
                // with the prefix of the asking device, not of the holder: address 7 for a device
                // with "U" is kept as "U7", whatever the neighbour calls it.
                if (ReadIntText(u.Address, address))
                    held.push_back({UnitText(d, std::to_string(address)), address, holder});
            }
        }
    };
    walk(port);
    return held;
}

std::map<intptr_t, std::string> TDeviceEditor::HeldAddresses(TDevNode* deviceNode, const TDeviceXMLData* d)
{
    std::map<intptr_t, std::string> held;
    if (!d)
        return held;
    TTList<TPinUnitInfo> units;
    Send(deviceNode->Link, PD_GET_UNIT_INFO, &units);
    // The key is the node value that the plug-in keeps for the unit. A unit without one, or with
    // 0, belongs to no node yet and is left out.
    for (const TPinUnitInfo& u : units)
        if (u.NodeRef && *u.NodeRef)
            held[*u.NodeRef] = UnitText(d, u.Address);
    return held;
}

// Asks for the addresses in a dialog and adds the chosen units, with the same early or late answer
// as in AddDevice.
void TDeviceEditor::AddUnitsFromList(TDevNode* deviceNode)
{
    TLinkData* dev = deviceNode->Link;
    TDeviceXMLData* d = dev->Description;
    auto* dlg = new host::TfrmDevNodeList(DialogParent);
    SetUpUnitDialog(*dlg, deviceNode, d);
    auto ask = std::make_shared<TAsk>();
    std::weak_ptr<int> alive = FAlive;
    RunUnitDialog(*dlg, [this, alive, ask, dlg, deviceNode](bool ok) {
        ask->Answered = true;
        // A late answer leaves the freeing to the event loop, so the dialog's model can still be
        // read below.
        if (!ask->Sync)
            dlg->deleteLater();
        // The device may have gone while the window was open.
        if (alive.expired() || !Tree.Contains(deviceNode))
            return;
        if (ok) {
            // A unit that the plug-in refuses gives null and is passed over; the others are still
            // added.
            for (const auto& e : dlg->Model().NewUnits())
                if (TDevNode* node = AddUnitNode(deviceNode, e.Text, e.ModelIndex, true))
                    node->Link->Progress = static_cast<double*>(Send(node->Link, PD_GET_PROGRESS).Data);
            deviceNode->Expanded = true;
            SortChildren(deviceNode);
        }
        Tree.Refresh();
        // After an early answer AddUnits calls OnModified itself as soon as this function returns,
        // so just a late one has to do it here.
        if (!ask->Sync) {
            Tree.OnModified();
            if (OnAnswered)
                OnAnswered();
        }
    });
    ask->Sync = false;
    if (ask->Answered)
        delete dlg;
}

// Gives a unit another address through the dialog. True means that the unit took it before this
// function returned; while the dialog is still open the answer is false, and OnAnswered tells when
// a late answer has been dealt with.
bool TDeviceEditor::ChangeUnit(TDevNode* unitNode)
{
    if (!unitNode || !unitNode->Parent || !unitNode->Link || !unitNode->Parent->Link)
        return false;
    TDevNode* deviceNode = unitNode->Parent;
    TLinkData* dev = deviceNode->Link;
    // The unit's own description is preferred; the device's stands in when the unit has none.
    TDeviceXMLData* d = unitNode->Link->Description ? unitNode->Link->Description : dev->Description;
    if (!d)
        return false;
    auto* dlg = new host::TfrmDevNodeList(DialogParent);
    SetUpUnitDialog(*dlg, deviceNode, d);
    dlg->SetChangeMode(unitNode->Link->Text);
    auto ask = std::make_shared<TAsk>();
    auto sent = std::make_shared<bool>(false);
    std::weak_ptr<int> alive = FAlive;
    RunUnitDialog(*dlg, [this, alive, ask, sent, dlg, unitNode, deviceNode, d](bool ok) {
        ask->Answered = true;
        // Same order as in the other dialogs: the selected text is still read from the dialog
        // after this.
        if (!ask->Sync)
            dlg->deleteLater();
        // The unit may have gone while the window was open.
        if (alive.expired() || !Tree.Contains(unitNode) || unitNode->Parent != deviceNode)
            return;
        // Cancel and an empty selection both give an empty text, and then nothing is sent to the
        // plug-in.
        const std::string text = ok ? dlg->SelectedText() : std::string();
        if (!text.empty()) {
            // Sent with the unit node as key, so the shared instance knows which of its units is
            // to change.
            const TPinDevice r = SendPinDevice(deviceNode->Link->Instance, PD_CHANGE_UNIT, Key(unitNode),
                                               reinterpret_cast<intptr_t>(d), text);
            // The node shows the new address only when the unit took it; a plug-in that refuses
            // tells the operator why itself.
            if (r.Result == PD_RESULT_DONE) {
                unitNode->Link->Text = text;
                // The new address may belong elsewhere in the order, so the device's children are
                // sorted again.
                SortChildren(deviceNode);
                *sent = true;
            } else {
                TRACE_PLACE("TfrmMySystem::btnChangeClick", kTraceFile);
                TraceMessage(2, "unit %s kept its address, %s refused", unitNode->Link->Text.c_str(), text.c_str());
            }
        }
        Tree.OnModified();
        if (!ask->Sync && OnAnswered)
            OnAnswered();
    });
    ask->Sync = false;
    if (ask->Answered)
        delete dlg;
    return *sent;
}

void TDeviceEditor::SortChildren(TDevNode* node)
{
    if (!node || !node->Link)
        return;
    // Only the children that share their parent's instance take part; the others keep their places.
    std::vector<size_t> places;
    std::vector<std::unique_ptr<TDevNode>> moving;
    // The places are noted while the nodes are taken out: with own units at 0 and 2 and a foreign
    // node at 1, places is {0, 2}, and the sorted units go back to 0 and 2 around it.
    for (size_t i = 0; i < node->Children.size(); ++i) {
        TLinkData* l = node->Children[i]->Link;
        if (l && l->Instance && l->Instance == node->Link->Instance) {
            places.push_back(i);
            moving.push_back(std::move(node->Children[i]));
        }
    }
    auto prefixOf = [](const TDevNode* n) {
        return n->Link->Description ? n->Link->Description->PreDef : std::string();
    };
    // Stable, so units whose texts compare equal keep their order.
    std::stable_sort(moving.begin(), moving.end(), [&](const auto& a, const auto& b) {
        return vqx::host::TUnitTextLess(prefixOf(a.get()))(a->Link->Text, b->Link->Text);
    });
    // Until this loop has run the emptied places hold null, so nothing may walk the children in
    // between.
    for (size_t k = 0; k < places.size(); ++k)
        node->Children[places[k]] = std::move(moving[k]);
}

// ---------------------------------------------------------------- project file

void TDeviceEditor::WriteXML(pugi::xml_node element, TDevNode* start) const
{
    vqx::host::WriteSystemXml(element, TTreeView(Tree), start);
}

// Loads the device tree of a project and answers what could not be opened. LoadNode, at whatever
// depth, notes its failures in FRefusedNodes, which is emptied before and after, so one load does
// not report the losses of another.
vqx::host::TLoadShortfall TDeviceEditor::ReadXML(pugi::xml_node element)
{
    OnClearIcons();
    FRefusedNodes = {};
    vqx::host::ForEachSystemNode(element, [this](pugi::xml_node n) { LoadNode(n, nullptr, nullptr); },
                                 &FRefusedNodes);
    Tree.Refresh();
    // Numbering goes on from the ids just loaded, so that devices added later do not take one of
    // them.
    if (Tree.Manager)
        Tree.Manager->NextID = NextId();
    // The notes are told once the whole tree is read.
    for (const std::string& line : FRefusedNodes.Lines)
        TellLoad(line);
    if (FRefusedNodes.Unnamed > 0)
        TellLoad("Device tree nodes could not be opened: out of memory");
    // Count covers both kinds of loss, so they are split: with Count 5 and NotInstalled 2 the
    // answer holds 3 and 2. The reason is filled in only when a plug-in was missing and load
    // failures are known.
    vqx::host::TLoadShortfall refused{FRefusedNodes.Count() - FRefusedNodes.NotInstalled,
                                      FRefusedNodes.NotInstalled,
                                      FRefusedNodes.NotInstalled > 0 && PluginFailures && !PluginFailures->empty()
                                          ? NoReaderReason(PluginFailures)
                                          : std::string()};
    FRefusedNodes = {};
    return refused;
}

// Puts instances that exist already into the tree, each below the one before, and answers the
// topmost. Entries without an instance or of type 200 are passed over without breaking the line.
// Apart from the display queries no commands are sent.
TDevNode* TDeviceEditor::LoadXpr(const TTList<TPinzLoadFiles>& files)
{
    TDevNode* first = nullptr;
    TDevNode* parent = nullptr;
    for (int i = 0; i < files.Count; ++i) {
        TPinzVqx* inst = files.Items[i].Instance;
        if (!inst || inst->GetPinInfo()->Type == 200)
            continue;
        if (parent)
            parent->Expanded = true;
        // No handlers are attached to these links.
        TLinkData* link = NewLink(inst, nullptr, nullptr, false);
        parent = Tree.AddNode(parent, link);
        FetchDisplay(link);
        if (!first)
            first = parent;
    }
    return first;
}

// Rebuilds one project element and what lies below it. The instance is made under its saved id,
// gets its node and its IO tree, trace and notify commands, and reads its settings. After that the
// node class decides: a container loads its nested elements by calling this method again, a single
// unit fills its own link, and the other devices are asked for their descriptions and units. Null
// means that there was no plug-in; when memory runs out, what was made here is undone and the
// exception passed on.
TDevNode* TDeviceEditor::LoadNode(pugi::xml_node element, TDevNode* parentNode, TLinkData* parentLink)
{
    const vqx::host::TSystemNodeIds ids = vqx::host::ReadSystemNodeIds(element);
    // Looked up before Create, since afterwards the new instance has the same id and the lookup
    // would find something in either case.
    TPinzVqx* before = Tree.Manager ? Tree.Manager->GetPinzByID(ids.DynamicId) : nullptr;
    TPinzVqx* inst = Create(ids.Type, ids.DynamicId, ids.ParentId);
    if (!inst) {
        // Without its plug-in the element and its nested ones cannot be rebuilt; the rest loads,
        // and the panel names what the project lacks (a Save would write it without them).
        TRACE_PLACE("TfrmMySystem::LoadNode", kTraceFile);
        TraceMessage(2, "no plug-in of type %d, node %d skipped", ids.Type, ids.DynamicId);
        ++FRefusedNodes.NotInstalled;
        // Building the sentence needs memory itself; when that fails the loss is merely counted,
        // and ReadXML gives one general line for it.
        try {
            const std::string file = vqx::host::SystemNodeFile(element);
            FRefusedNodes.Lines.push_back("Device tree node " + std::to_string(ids.DynamicId) + " (type " +
                                          std::to_string(ids.Type) + (file.empty() ? "" : ", " + file) + ")" +
                                          (element.child("Node") ? " and the nodes below it" : "") +
                                          " could not be opened: " + NoReaderReason(PluginFailures));
        } catch (const std::bad_alloc&) {
            ++FRefusedNodes.Unnamed;
        }
        return nullptr;
    }
    // What this element makes goes whole when memory runs out on the way.
    std::vector<TDevNode*> added;
    try {
        if (before) {
            // Two nodes of one id: whatever is looked up by it finds the first, never this one.
            const char* name = inst->GetName();
            const char* holder = before->GetName();
            TellLoad("Node " + std::to_string(ids.DynamicId) + " (" + (name ? name : "") + ") has the same id as " +
                     (holder ? holder : "another node") + ": what is looked up by that id reaches only one of them");
        }
        TLinkData* link = NewLink(inst, nullptr, parentLink);
        if (parentNode)
            parentNode->Expanded = true;
        TDevNode* node = Tree.AddNode(parentNode, link);
        added.push_back(node);

        // These come before ReadConfig, so the plug-in can already report through the trace while
        // it reads its settings.
        Send(link, PD_SET_IO_TREE, IOTree);
        SendTrace(link);
        Send(link, PD_SET_DEVICE_NOTIFY, &OnRuiAdded);
        inst->ReadConfig(element.child("Property"), prtDeviceTree);

        const int cls = NodeClassOf(inst);
        if (cls == ncContainer) {
            FetchDisplay(link);
            SendLanguage(link);
            // The nested elements get this node and link as parents. A container returns here and
            // so gets no device events and no DAQ pin.
            vqx::host::ForEachSystemNode(element, [&](pugi::xml_node child) { LoadNode(child, node, link); },
                                         &FRefusedNodes);
            return node;
        }

        const std::string file = vqx::host::SystemNodeFile(element);
        if (cls == ncSingleUnit) {
            link->Text = inst->GetName();
            // Set before LoadUnits, which takes the icon from the description. The unit uses this
            // same link and gets no node of its own.
            link->Description = FindDescriptionFile(file);
            LoadUnits(link, node, link->Description);
            link->Progress = static_cast<double*>(Send(link, PD_GET_PROGRESS).Data);
        } else if (cls == ncDeviceWithUnits || cls == ncLinkTextDevice) {
            if (cls == ncLinkTextDevice)
                link->Text = inst->GetName();
            TTList<std::string> paths;
            // The plug-in has just read its settings and now names its description files; each
            // name gives one device node.
            Send(link, PD_GET_DEVICE_NAMES, &paths);
            TTList<TPinDevInfo> pairs;
            for (int i = 0; i < paths.Count; ++i) {
                // A bare file name, as the project element keeps it, names a file of the catalogue's
                // device folder.
                TDeviceXMLData* d = FindDescription(paths[i]);
                if (!d && paths[i].find_first_of("/\\") == std::string::npos)
                    d = FindDescriptionFile(paths[i]);
                // A device with units shows its first description on the instance's own node, and
                // further ones become nodes beside it. With three names that is this node and two
                // siblings; a link-text device gets three nodes below this one instead.
                if (i == 0 && cls == ncDeviceWithUnits) {
                    link->Description = d;
                    link->ImageIndex = AddIcon(d ? d->Icon : std::string());
                    pairs.Add({d, Key(node)});
                    continue;
                }
                TLinkData* dev = NewLink(inst, d, link);
                dev->ImageIndex = AddIcon(d ? d->Icon : std::string());
                TDevNode* devNode = Tree.AddNode(cls == ncLinkTextDevice ? node : parentNode, dev);
                added.push_back(devNode);
                pairs.Add({d, Key(devNode)});
            }
            if (cls == ncLinkTextDevice)
                node->Expanded = true;
            // A plug-in that names no description falls back on the file noted in the element, and
            // the instance's own node serves as the device.
            if (paths.Count == 0) {
                link->Description = FindDescriptionFile(file);
                pairs.Add({link->Description, Key(node)});
            }
            // Tells the plug-in which node stands for which description, in the order of the names
            // it gave. This comes before LoadUnits, which asks for units by node.
            SendPinDevice(inst, PD_SET_DEVICE_LINKS, Key(node), 0, {}, &pairs);
            for (const TPinDevInfo& p : pairs) {
                // The key is the address made by Key, so it can be turned back into the node.
                auto* devNode = reinterpret_cast<TDevNode*>(p.Node);
                TLinkData* dev = devNode->Link;
                dev->PopupMenu = static_cast<QMenu*>(Send(dev, PD_GET_POPUP_MENU).Data);
                LoadUnits(dev, devNode, p.Device);
                devNode->Expanded = true;
            }
        }
        SendLanguage(link);
        // Caption and state are fetched here without the unit handle, so the Counter that
        // LoadUnits set for a single unit stays as it is.
        link->Caption = static_cast<std::string*>(Send(link, PD_GET_CAPTION).Data);
        const TPinDevice state = Send(link, PD_GET_STATE, HostTree);
        link->State = state.Data != HostTree ? static_cast<int*>(state.Data) : nullptr;
        TDeviceTree::RefreshTexts(link);
        TDeviceEvent deviceEvent = TDeviceEvent::Of<&TDeviceEditor::OnDeviceEvent>(this);
        Send(link, PD_SET_DEVICE_EVENT, &deviceEvent);
        Send(link, PD_SET_IO_EVENT, &Tree.OnUnitIOList);
        OnSetUnitPanel(0, link);
        // The device's DAQ pin takes the id after its own; one another node holds already would hand
        // that node's lookups to this pin, and this device's units would never be polled: told, and
        // no second pin of that id is made.
        if (TPinzVqx* other = Tree.Manager ? Tree.Manager->GetPinzByID(ids.DynamicId + 1) : nullptr) {
            const char* holder = other->GetName();
            TellLoad("Device " + DeviceNameOf(link) + " (node " + std::to_string(ids.DynamicId) +
                     ") is not polled: its DAQ pin id " + std::to_string(ids.DynamicId + 1) + " is held by " +
                     (holder ? holder : "another node"));
            return node;
        }
        // A device saved as node 120 gets pin 121.
        CreateRelay(inst, ids.DynamicId + 1);
        return node;
    } catch (const std::bad_alloc&) {
        // The exception goes on after the cleanup, so the caller learns that this element was not
        // loaded.
        UndoLoad(inst, added);
        throw;
    }
}

void TDeviceEditor::UndoLoad(TPinzVqx* instance, const std::vector<TDevNode*>& added) noexcept
{
    // Runs while another exception is being handled and is noexcept, so a second one must not get
    // out. Removing a node takes those below it along, hence the Contains test before each
    // removal.
    try {
        // The devices that share the instance first: the last node that holds it frees it.
        for (auto it = added.rbegin(); it != added.rend(); ++it)
            if (Tree.Contains(*it))
                Tree.RemoveNode(*it);
        // Still listed when no node took it; DeletePinz passes over one already freed.
        if (Tree.Manager)
            Tree.Manager->DeletePinz(instance);
        Tree.Refresh();
    } catch (...) {
        // Nothing more can be given back; the load goes on without it.
    }
}

void TDeviceEditor::TellLoad(const std::string& line)
{
    TRACE_PLACE("TfrmMySystem::LoadNode", kTraceFile);
    // The line goes through "%s" because it holds names from the project, and a percent sign in
    // one would be read as a format.
    TraceMessage(2, "%s", line.c_str());
    // The line reaches the message panel only when a trace receiver is set; the trace above is
    // written in either case.
    if (TraceRecord.Trace)
        TraceRecord.Trace->Send(4, "", line.c_str());
}

std::string TDeviceEditor::DeviceNameOf(const TLinkData* link)
{
    // The product name comes first, then the instance's name; a null name becomes an empty text,
    // since a string must not be built from null.
    if (link->Description)
        return link->Description->ProductName;
    const char* name = link->Instance ? link->Instance->GetName() : nullptr;
    return name ? name : std::string();
}

// A unit's node text as the add dialog names it: the description's "PreDef" prefix before the
// address the plug-in keeps, which is the number alone.
std::string TDeviceEditor::UnitText(const TDeviceXMLData* description, const std::string& address)
{
    const std::string prefix = description ? description->PreDef : std::string();
    // With the prefix "U", "5" becomes "U5" and "U5" stays. An empty prefix starts any text, so
    // the address comes back unchanged.
    return address.starts_with(prefix) ? address : prefix + address;
}

// The units a device plug-in read from its settings become nodes under the device node; a
// single-unit instance takes its one unit's pointers into its own link.
void TDeviceEditor::LoadUnits(TLinkData* deviceLink, TDevNode* deviceNode, TDeviceXMLData* description)
{
    TTList<TPinUnitInfo> units;
    Send(deviceLink, PD_GET_UNIT_INFO, &units);
    const bool single = NodeClassOf(deviceLink->Instance) == ncSingleUnit;
    // Each plug-in refuses an address read twice among its own units; only the tree sees every
    // device on the line. A unit whose address a device loaded before this one (of another copy
    // of the plug-in, or of another plug-in) holds is refused as add and change refuse it.
    const std::vector<vqx::host::THeldAddress> held =
        single ? std::vector<vqx::host::THeldAddress>{} : HeldOnTheLine(deviceNode, description);
    // held was gathered before this loop and leaves out the device itself, so units made here are
    // not taken for neighbours.
    for (TPinUnitInfo& u : units) {
        int address = 0;
        const vqx::host::THeldAddress* holder = nullptr;
        // An address that does not read as a number cannot be compared and is not refused.
        if (!single && ReadIntText(u.Address, address))
            for (const vqx::host::THeldAddress& h : held)
                if (h.Address == address) {
                    holder = &h;
                    break;
                }
        TLinkData* link = deviceLink;
        // A single unit has its node already, so only its icon and the pointers below are filled
        // in.
        if (single) {
            link->ImageIndex = AddIcon(description ? description->Icon : std::string());
        } else {
            link = NewLink(deviceLink->Instance, description, deviceLink->ParentLink);
            link->Text = UnitText(description, u.Address);
            Tree.AddNode(deviceNode, link);
        }
        // These point to the plug-in's own values, so the link shows later changes without being
        // filled again.
        link->Caption = u.ModelNameRef;
        link->UnitName = u.UnitNameRef;
        link->Counter = static_cast<int*>(u.UnitPluginState);
        link->Progress = u.ProgressRef;
        link->PopupMenu = static_cast<QMenu*>(u.Menu);
        link->State = u.StateRef;
        if (u.SetLinkData)
            u.SetLinkData(link);
        if (!single) {
            // Also done for a unit that is about to be refused: the plug-in must know the node to
            // let the unit go along with it.
            if (u.NodeRef)
                *u.NodeRef = Key(TDeviceTree::NodeOf(link));
            if (u.TreeRef)
                *u.TreeRef = HostTree;
        }
        if (holder && u.NodeRef) {
            TellAddressHeld(address, description ? description->ProductName : deviceLink->Instance->GetName(),
                            holder->Holder);
            // The plug-in lets the unit go with its node (PD_DELETE), before any of its points
            // reached the IO list.
            Tree.RemoveNode(TDeviceTree::NodeOf(link));
            continue;
        }
        // Reached only by units that stay, so the points of a refused one do not enter the IO
        // list.
        TDeviceTree::RefreshTexts(link);
        AddUnitIO(link, u.IOList);
    }
}

void TDeviceEditor::TellAddressHeld(int address, const std::string& product, const std::string& holder)
{
    const std::string line = UnitAddressHeldMessage(address, product, holder);
    TRACE_PLACE("TfrmMySystem::UnitAddress", kTraceFile);
    TraceMessage(2, "%s", line.c_str());
    if (TraceRecord.Trace)
        TraceRecord.Trace->Send(4, "", line.c_str());
}

// Answers whether a unit may join the device's line. Where the question does not apply, as for a
// unit of another instance or without a readable number, the answer is true.
bool TDeviceEditor::LineTakesUnit(TDevNode* deviceNode, const TLinkData& unit)
{
    // Only a unit of the device's own plug-in, named by its address, is a unit on the line.
    if (!deviceNode || !deviceNode->Link || !deviceNode->Link->Description ||
        unit.Instance != deviceNode->Link->Instance)
        return true;
    const TDeviceXMLData* d = deviceNode->Link->Description;
    int address = 0;
    // The prefix is cut off first: "U12" with the prefix "U" reads as 12.
    if (!ReadIntText(std::string(vqx::host::AfterPrefix(unit.Text, d->PreDef)), address))
        return true;
    // The device's own units are not in this list, so true says nothing about an address used
    // twice within the device.
    for (const vqx::host::THeldAddress& h : HeldOnTheLine(deviceNode, d))
        if (h.Address == address) {
            TellAddressHeld(address, d->ProductName, h.Holder);
            return false;
        }
    return true;
}

void TDeviceEditor::OnDeviceEvent(int value)
{
    // Both values go to one handler, true for restarted and false for refused; other values are
    // passed over.
    if (value == DE_RUN_RESTARTED || value == DE_RUN_REFUSED)
        OnRunRestart(value == DE_RUN_RESTARTED);
}

}  // namespace vqx::app
