/*
 * Keeps the host's device nodes, each owning one link record, and works out what a row shows, what
 * a deletion takes with it and whether connecting has settled. Display calls read the live state
 * through pointers in the link, and StateOf corrects it by the containers above the node. Outside
 * the destructor, nodes leave through RemoveNode, which releases a subtree bottom up, informs
 * plug-ins and the property display, and frees a plug-in instance once no other node links it.
 * Several nodes can share one instance, so release decisions compare instance pointers across the
 * tree. HostIOList and FHostIOOwners describe the same records and must change together.
 */
#include "ClsDeviceTree.h"

#include "ClsPinzMgr.h"
#include "DeviceXMLData.h"
#include "Tracedaq.h"

#include <QMenu>

#include <algorithm>
#include <cstdlib>

namespace vqx::app {

namespace {

constexpr const char* kTraceFile = "FormMySystem";

// Texts the form shows until a language is applied.
const char* BuiltinText(int index)
{
    // Indexes 9 to 12 have no name in the enum, so they appear as plain numbers. An index without
    // a case gives an empty string, not an error.
    switch (index) {
    case mtCaption: return "내 시스템";
    case mtAdd: return "Add";
    case mtDelete: return "삭제";
    case mtStateOn: return "Online";
    case mtStateOff: return "Offline";
    case mtColName: return "Name";
    case mtColAddress: return "Address";
    case mtColStatus: return "Status";
    case 9: return "모든 속성 파라미터 읽어오기";
    case 10: return "모든 속성 파라미터 쓰기";
    case 11: return "속성 복사";
    case 12: return "속성 붙여넣기";
    case mtMaxLabel: return "Max : ";
    case mtStateConnecting: return "Connecting";
    case mtChange: return "변경";
    case mtShow: return "보기";
    case mtShowText: return "Text";
    case mtShowIcon16: return "Icon 16x16";
    case mtShowIcon32: return "Icon 32x32";
    case mtStateChecking: return "Checking";
    case mtDeleteAsk: return "Delete the selected items?";
    case mtDeleteOk: return "OK";
    case mtDeleteCancel: return "Cancel";
    default: return "";
    }
}

constexpr uint32_t kBlack = 0x000000, kGray = 0x808080, kGreen = 0x008000, kNavy = 0x000080, kBlue = 0x0000FF,
                   kRed = 0xFF0000;

// True when a port or master above the link's node reports itself closed.
bool LinkDownAbove(const TLinkData* link)
{
    // The walk starts at the parent, so the link's own state plays no part. Containers without a
    // State pointer are skipped, and a link not yet placed in the tree has no node and gives
    // false.
    const TDevNode* node = TDeviceTree::NodeOf(link);
    for (const TDevNode* p = node ? node->Parent : nullptr; p; p = p->Parent) {
        const TLinkData* up = p->Link;
        if (up && up->State && TDeviceTree::Kind(up) == nkContainer && LinkLoadInt(up->State) != 1)
            return true;
    }
    return false;
}

// The state a row shows. A plug-in learns of a lost port only when it next sends, so a node
// still reporting 1 below a closed port reads as offline rather than as a live link.
int StateOf(const TLinkData* link, bool* has)
{
    *has = link && link->State;
    // has separates "reports no state" from a real 0, since both return 0. Only 1 is corrected: a
    // device reporting 1 under a port at 0 reads 0, while one reporting 2 there still reads 2.
    const int state = *has ? LinkLoadInt(link->State) : 0;
    return state == 1 && LinkDownAbove(link) ? 0 : state;
}

// The node's address is the identity sent to plug-ins in pin messages, so it must stay the same
// for the node's whole life. Nodes are held by unique_ptr, which keeps the address fixed when a
// child list grows or shifts.
intptr_t Key(const TDevNode* node) { return reinterpret_cast<intptr_t>(node); }

}  // namespace

// ---------------------------------------------------------------- nodes

TDevNode::~TDevNode()
{
    // Members are destroyed after the destructor's body, so without this explicit clear the link
    // would go before the children. Here each child is gone while its parent's link still exists.
    Children.clear();
    delete Link;
}

int TDevNode::Level() const
{
    // A top-level node is level 0, its children level 1.
    int n = 0;
    for (const TDevNode* p = Parent; p; p = p->Parent)
        ++n;
    return n;
}

// ---------------------------------------------------------------- tree

TDeviceTree::TDeviceTree(TPinzMgr* manager) : Manager(manager) {}

TDeviceTree::~TDeviceTree()
{
    // The manager deletes the instances; the records go with their nodes.
    FRoots.clear();
}

TDevNode* TDeviceTree::AddNode(TDevNode* parent, TLinkData* link)
{
    // Any view built before this point now sees a different Version() and knows that its rows are
    // out of date.
    ++FVersion;
    auto node = std::make_unique<TDevNode>();
    node->Parent = parent;
    node->Link = link;
    // Taken before the move below empties the unique_ptr. It also becomes the link's way back to
    // its node, which NodeOf and LinkDownAbove depend on.
    TDevNode* raw = node.get();
    if (link)
        link->Node = raw;
    (parent ? parent->Children : FRoots).push_back(std::move(node));
    return raw;
}

bool TDeviceTree::Contains(const TDevNode* node) const
{
    // The search compares addresses and does not read through the argument, so DeleteNodes can ask
    // about a node that an earlier step already destroyed.
    if (!node)
        return false;
    for (TDevNode* n : AllNodes())
        if (n == node)
            return true;
    return false;
}

std::vector<TDevNode*> TDeviceTree::AllNodes() const
{
    // An explicit stack replaces recursion. Roots and children are pushed in reverse so that the
    // first is popped first: roots A (children B, C) and D give A, B, C, D. The result is a
    // snapshot of raw pointers, and removing a node leaves its entry dangling.
    std::vector<TDevNode*> out;
    std::vector<TDevNode*> stack;
    for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        TDevNode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
            stack.push_back(it->get());
    }
    return out;
}

// ---------------------------------------------------------------- kinds

bool TDeviceTree::IsWholeNumber(const std::string& text)
{
    // Nine digits at most keep the value within a 32-bit int (999999999). Signs and blanks fail,
    // so "-1" is no number, while "007" is one.
    if (text.empty() || text.size() > 9)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int TDeviceTree::NodeClass(const TLinkData* link)
{
    // -1 stands for no link or no instance and falls to the default case in the switches below, so
    // their other cases may read link without a null test. Once FreeInstance clears the pointer,
    // the node is of kind nkNone.
    return link && link->Instance ? link->Instance->Info.NodeClass : -1;
}

TNodeKind TDeviceTree::Kind(const TLinkData* link)
{
    switch (NodeClass(link)) {
    case ncContainer: return nkContainer;
    case ncDeviceWithUnits: return link->Text.empty() ? nkDevice : nkUnit;
    case ncLinkTextDevice:
        // The number test comes first, so a description does not stop "12" from being a unit.
        // Other text, such as "ABC", is a device when a description was found and an instance when
        // not.
        if (IsWholeNumber(link->Text))
            return nkUnit;
        return link->Description ? nkDevice : nkInstance;
    case ncSingleUnit: return nkUnit;
    default: return nkNone;
    }
}

bool TDeviceTree::IsUnitNode(const TLinkData* link) { return Kind(link) == nkUnit; }

bool TDeviceTree::CanAddUnit(const TLinkData* link)
{
    // The answer is yes on the device row, not on its units: units sit below it, so a row that is
    // itself a unit takes none.
    switch (NodeClass(link)) {
    case ncDeviceWithUnits: return link->Text.empty();
    case ncLinkTextDevice: return link->Description && !IsWholeNumber(link->Text);
    default: return false;
    }
}

bool TDeviceTree::CanChangeUnit(const TLinkData* link)
{
    // For a link-text device this overlaps with CanAddUnit: a described row with text that is no
    // number allows both adding and changing. A device with units allows changing just on its unit
    // rows.
    switch (NodeClass(link)) {
    case ncDeviceWithUnits: return !link->Text.empty();
    case ncLinkTextDevice: return IsWholeNumber(link->Text) || link->Description;
    default: return false;
    }
}

// ---------------------------------------------------------------- display

void TDeviceTree::RefreshTexts(TLinkData* link)
{
    // Caption and UnitName point at text that a worker may be writing, so they are read under the
    // instance's lock and shown from the copies. When the lock is taken, the row keeps the
    // previous copies until a later call succeeds.
    if (!link || (!link->Caption && !link->UnitName))
        return;
    if (link->Instance) {
        // Never wait here: a worker may hold the lock for a whole request.
        if (!link->Instance->Lock.TryEnter())
            return;
        if (link->Caption)
            link->CaptionCopy = *link->Caption;
        if (link->UnitName)
            link->UnitNameCopy = *link->UnitName;
        link->Instance->Lock.Leave();
    }
}

std::string TDeviceTree::Text(int index) const
{
    // A missing or empty table entry falls back to the built-in text, so a partly filled language
    // table still labels everything that has one.
    if (index >= 0 && index < Texts.Count && !Texts.Items[index].empty())
        return Texts.Items[index];
    return BuiltinText(index);
}

std::string TDeviceTree::StateText(const TLinkData* link, bool unitRule) const
{
    // unitRule picks the unit row's wording. Without a State pointer a unit shows nothing and a
    // container shows offline; for an unknown state a unit shows "X" and a container offline. With
    // state 1 and a counter of 3, a unit reads "Online(3)".
    bool has = false;
    const int state = StateOf(link, &has);
    if (!has)
        return unitRule ? std::string() : Text(mtStateOff);
    switch (state) {
    case 1: {
        std::string s = Text(mtStateOn);
        if (unitRule && link->Counter) {
            const int c = LinkLoadInt(link->Counter);
            if (c > 0)
                s += "(" + std::to_string(c) + ")";
        }
        return s;
    }
    case 0: return Text(mtStateOff);
    case 2: return Text(mtStateConnecting);
    case 3: return Text(mtStateChecking);
    default: return unitRule ? "X" : Text(mtStateOff);
    }
}

std::string TDeviceTree::CellText(const TDevNode* node, int column) const
{
    TLinkData* link = node ? node->Link : nullptr;
    if (!link)
        return {};
    RefreshTexts(link);
    const std::string caption = link->Caption ? link->CaptionCopy : std::string();
    // A container kind implies a live instance, so GetName needs no null test here.
    if (Kind(link) == nkContainer) {
        switch (column) {
        case 0: return link->Instance->GetName();
        case 1: return caption;
        default: return StateText(link, false);
        }
    }
    // Rows without text describe a product: its name, its vendor and the number of child nodes,
    // for example "(3) EA". Without a description there is nothing to show.
    if (link->Text.empty()) {
        if (!link->Description)
            return {};
        switch (column) {
        case 0: return link->Description->ProductName;
        case 1: return link->Description->Vendor;
        default: return "(" + std::to_string(node->Children.size()) + ") EA";
        }
    }
    switch (column) {
    case 0: {
        std::string s = link->Text;
        if (link->UnitName && !link->UnitNameCopy.empty())
            s += " - " + link->UnitNameCopy;
        return s;
    }
    case 1: return caption;
    default: return StateText(link, true);
    }
}

TCellStyle TDeviceTree::CellStyle(const TDevNode* node, int column) const
{
    const TLinkData* link = node ? node->Link : nullptr;
    const TNodeKind kind = Kind(link);
    // The name column ignores the state. It is bold for containers and link-text instances on the
    // top two levels, 0 and 1.
    if (column == 0)
        return {kBlack, (kind == nkContainer || kind == nkInstance) && node->Level() < 2};
    bool has = false;
    const int state = StateOf(link, &has);
    const bool on = has && state == 1;
    switch (kind) {
    case nkContainer: return on ? TCellStyle{kGreen, true} : TCellStyle{kGray, false};
    case nkDevice: return {kNavy, false};
    default: {
        // A null link has no state and leaves here, before Counter is read.
        if (!on)
            return {kGray, false};
        const bool counting = link->Counter && LinkLoadInt(link->Counter) >= 1;
        return {counting ? kRed : kBlue, false};
    }
    }
}

TProgressBar TDeviceTree::ProgressBar(const TLinkData* link)
{
    TProgressBar bar;
    if (!link || !link->Progress)
        return bar;
    bar.Shown = true;
    // Clamping also makes the exact comparison with 100.0 below work: a reported 120 becomes 100
    // and turns green. A link without a State pointer gets the blue bar whatever its percentage.
    bar.Percent = std::clamp(LinkLoadDouble(link->Progress), 0.0, 100.0);
    bool has = false;
    const int state = StateOf(link, &has);
    if (has && state != 1)
        bar.Colour = kGray;
    else if (has && state == 1 && bar.Percent == 100.0)
        bar.Colour = kGreen;
    else
        bar.Colour = kBlue;
    return bar;
}

int TDeviceTree::NodeHeight(const TDevNode* node, int showMode)
{
    if (showMode == 2 && node && node->Link) {
        const TNodeKind k = Kind(node->Link);
        if ((k == nkDevice && node->Link->Text.empty()) || NodeClass(node->Link) == ncSingleUnit)
            return 35;
    }
    return 20;
}

// ---------------------------------------------------------------- editing

const TDevNode* TDeviceTree::Sibling(const TDevNode* node, int step) const
{
    const auto& list = node->Parent ? node->Parent->Children : FRoots;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == node) {
            // A step of -1 from index 0 wraps to the largest size_t, which the bound check below
            // turns into null, so one test covers both ends of the list.
            const size_t j = i + size_t(step);
            return j < list.size() ? list[j].get() : nullptr;
        }
    return nullptr;
}

bool TDeviceTree::SameInstanceSibling(const TDevNode* node) const
{
    // One neighbour decides: the next one, or the previous one when node is last. Siblings further
    // away are not looked at, unlike HeldElsewhere, which searches the whole tree.
    const TDevNode* other = Sibling(node, 1);
    if (!other)
        other = Sibling(node, -1);
    return other && other->Link && node->Link && other->Link->Instance == node->Link->Instance;
}

void TDeviceTree::DeleteNodes(const std::vector<TDevNode*>& nodes)
{
    for (TDevNode* node : nodes) {
        // An earlier step may have removed it with its ancestors' subtree.
        if (!Contains(node))
            continue;
        // Parent and the sharing test are read before RemoveNode, because the node no longer
        // exists afterwards. A unit of a device, or a node whose neighbour shares its instance,
        // goes without touching its ancestors. Otherwise the loop below climbs: deleting the last
        // device under a port removes the port too.
        TDevNode* parent = node->Parent;
        const bool alone = (IsUnitNode(node->Link) && NodeClass(node->Link) != ncSingleUnit) || SameInstanceSibling(node);
        RemoveNode(node);
        if (alone)
            continue;
        // Climb: an ancestor left without children serves nothing any more.
        for (TDevNode* up = parent; up && up->Children.empty();) {
            // Read before the removal destroys up.
            TDevNode* next = up->Parent;
            TRACE_PLACE("TfrmMySystem::btnDelClick", kTraceFile);
            TraceMessage(0, "Del 2 : %llx", static_cast<unsigned long long>(Key(up)));
            RemoveNode(up);
            up = next;
        }
        OnConnectEnabled(!Empty());
    }
    // Reported once for the whole selection, after all removals.
    OnModified();
}

void TDeviceTree::Detach(TDevNode* node)
{
    auto& list = node->Parent ? node->Parent->Children : FRoots;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == node; });
    if (it != list.end())
        list.erase(it);  // destroys the node and its link
}

void TDeviceTree::RemoveNode(TDevNode* node)
{
    // Plug-ins freed on the way may repaint the tree (or let the event loop run while their
    // threads stop): views check Removing() and Version() before they read a node.
    ++FVersion;
    // A depth count instead of a flag: if a removal starts inside another, Removing() stays true
    // until the outer one has ended.
    ++FRemoving;
    // The node stays in the tree while its resources are released, because the sibling and sharing
    // tests look it up there. Detach then destroys it with its link.
    FreeSubtree(node);
    Detach(node);
    --FRemoving;
}

void TDeviceTree::FreeSubtree(TDevNode* node)
{
    // Children first, each detached once released, so that later siblings see who is left.
    while (!node->Children.empty()) {
        // The reference to the child is taken anew on each pass, since erasing the front shifts
        // the rest. Of two children sharing an instance, the first finds the second still holding
        // it; the second no longer sees the first.
        TDevNode* child = node->Children.front().get();
        FreeSubtree(child);
        node->Children.erase(node->Children.begin());
    }
    FreeNode(node);
}

bool TDeviceTree::HeldElsewhere(const TDevNode* node) const
{
    const TPinzVqx* instance = node->Link ? node->Link->Instance : nullptr;
    if (!instance)
        return false;
    for (const TDevNode* n : AllNodes())
        if (n != node && n->Link && n->Link->Instance == instance)
            return true;
    return false;
}

void TDeviceTree::FreeInstance(TDevNode* node)
{
    // A local copy is needed because the loop below clears the link's own pointer. After
    // DeletePinz the value is merely compared, not followed.
    TPinzVqx* instance = node->Link->Instance;
    if (Manager)
        Manager->DeletePinz(instance);
    // No node may read a freed instance, whether or not the manager still listed it.
    for (TDevNode* n : AllNodes())
        if (n->Link && n->Link->Instance == instance)
            n->Link->Instance = nullptr;
    node->Link->Instance = nullptr;
}

void TDeviceTree::FreeNode(TDevNode* node)
{
    TLinkData* link = node->Link;
    if (!link)
        return;
    // The panel goes before the instance. If this frees the instance, the test below ends the
    // release; if another node still holds it, the normal steps follow.
    if (link->Panel) {
        OnFreeObject(link->Panel);
        link->Panel = nullptr;
        // The property display may show this node's rows: it lets go before the instance is freed.
        OnClearProperty();
        if (link->Instance && !HeldElsewhere(node))
            FreeInstance(node);
    }
    if (!link->Instance)
        return;
    // A unit inside a device does not free the instance, even as its last unit: the plug-in is
    // told to drop the unit, and the device node, released after its children, deals with the
    // instance.
    if (IsUnitNode(link) && NodeClass(link) != ncSingleUnit) {
        OnUnitIOList(link, 1, nullptr);
        // The plug-in frees the unit's IO records on PD_DELETE: drop our pointers first.
        RemoveHostIO(link);
        SendPinDevice(link->Instance, PD_DELETE, Key(node));
        OnClearProperty();
    } else if (SameInstanceSibling(node)) {
        // A neighbour still uses the instance, so the plug-in just drops this node.
        SendPinDevice(link->Instance, PD_DELETE, Key(node));
        OnClearProperty();
    } else {
        // The property display must let go first, since it may be showing rows that belong to the
        // instance about to be freed. A single unit also withdraws its host IO records before
        // that.
        OnClearProperty();
        if (NodeClass(link) == ncSingleUnit) {
            OnUnitIOList(link, 1, nullptr);
            RemoveHostIO(link);
        }
        // The last node that holds the instance frees it (children go before their parent):
        // which node that is follows from the tree, not from whether a description was found.
        if (!HeldElsewhere(node))
            FreeInstance(node);
    }
}

void TDeviceTree::Clear(bool packageLoaded)
{
    OnClearProperty();
    // The last root is looked up again on each pass, so the loop holds no iterator across
    // RemoveNode, which changes the list.
    if (!packageLoaded)
        while (!FRoots.empty())
            RemoveNode(FRoots.back().get());
    HostIOList.Clear();
    FHostIOOwners.clear();
    if (Manager)
        Manager->Clear();
}

void TDeviceTree::Refresh()
{
    for (TDevNode* n : AllNodes()) {
        // Just leaves with both a description and an instance are visited. Virtual device 1 is
        // handed the address of the tree's own host list, not a copy.
        if (!n->Children.empty() || !n->Link || !n->Link->Description || !n->Link->Instance)
            continue;
        TLinkData* link = n->Link;
        switch (link->Description->VirtualDevice) {
        case 1: SendPinDevice(link->Instance, PD_SET_HOST_LIST, Key(n), 0, {}, &HostIOList); break;
        case 2:
            // One panel per node: a later pass finds it made already.
            if (!link->Panel && OnCreateDockPanel) {
                link->Panel = OnCreateDockPanel(link->Description->ProductName, 0);
                link->Instance->Connect(link->Panel);
            }
            break;
        default: break;
        }
    }
}

void TDeviceTree::SetPinLanguage(const TXmlNode& node)
{
    // Stored first, so the address sent below refers to the tree's member and not to the caller's
    // node. An instance shared by several nodes gets one message per node, each with a different
    // key.
    PinLanguage = node;
    for (TDevNode* n : AllNodes())
        if (n->Link && n->Link->Instance)
            SendPinDevice(n->Link->Instance, PD_CHANGE_LANGUAGE, Key(n), 0, {}, &PinLanguage);
}

// ---------------------------------------------------------------- connect and run

bool TDeviceTree::SetConnect(bool connect)
{
    // On failure the manager is told to disconnect, undoing a partial connect, and Connected ends
    // false whatever was asked for. Without a manager the call fails.
    bool ok = Manager && Manager->SetConnect(connect);
    Connected = connect;
    if (!ok) {
        if (Manager)
            Manager->SetConnect(false);
        Connected = false;
    }
    return ok;
}

bool TDeviceTree::SetDAQRun(bool run, TDaqRunType kind, std::vector<TPinzVqx*>* refused)
{
    return Manager && Manager->SetDAQRun(run, kind, refused);
}

bool TDeviceTree::IsConnectDone(const TDevNode* start) const
{
    // Checks start and its later siblings, and reaches each one's whole subtree by recursing from
    // its first child. Done means settled, not successful: an offline node counts as done, and 2
    // or 3 anywhere in that range gives false. A start of null covers the whole tree.
    const auto& list = start && start->Parent ? start->Parent->Children : FRoots;
    size_t i = 0;
    if (start)
        while (i < list.size() && list[i].get() != start)
            ++i;
    for (; i < list.size(); ++i) {
        const TDevNode* n = list[i].get();
        if (!n->Children.empty() && !IsConnectDone(n->Children.front().get()))
            return false;
        bool has = false;
        const int state = StateOf(n->Link, &has);
        if (has && (state == 2 || state == 3))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- host IO list

void TDeviceTree::AddHostIO(TLinkData* unit, TIOList* record)
{
    // The plain list is what virtual devices receive; the pair remembers which unit a record came
    // from, so that RemoveHostIO can find it.
    HostIOList.Add(record);
    FHostIOOwners.emplace_back(unit, record);
}

void TDeviceTree::RemoveHostIO(TLinkData* unit)
{
    // A unit may own several records, so the scan runs to the end. The record is looked up by
    // pointer in HostIOList, and a unit without records leaves both lists unchanged.
    for (auto it = FHostIOOwners.begin(); it != FHostIOOwners.end();) {
        if (it->first == unit) {
            const int i = HostIOList.IndexOf(it->second);
            if (i >= 0)
                HostIOList.Delete(i);
            it = FHostIOOwners.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace vqx::app
