/*
 * Implements the plug-in object the host talks to, the default behaviour of the entry object
 * behind it, and the rules for where a type may sit in the tree. TPinzVqx forwards most host calls
 * to FEntry, which comes with the form built in InitInformForm and goes with it; without an entry,
 * calls get fixed fallback answers. PropList points at the entry's Rows, so both pointers are set
 * and cleared together. Settings, captions and language texts address those rows by index.
 * Received data travels through TReadEventList, and an entry records the events it registers
 * elsewhere so that its destructor can withdraw them.
 */
#include "PinzVqx.h"

#include "FieldText.h"
#include "HostTree.h"
#include "PropCheck.h"
#include "Forminfo.h"
#include "Tracedaq.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "WorkerThread.h"

// ---------------------------------------------------------------- placements

namespace {

enum class Rule {
    Port,         // t = 2 with any parent; t = 4 without parent
    ParentType,   // parent of one of the listed types
    ParentGroup0, // parent whose group is 0
    Everything,
    Screen,       // t = 3; t = 4 without parent
};

// parentTypes is read under Rule::ParentType alone; -1 fills a place that is not used.
struct Placement {
    int type;
    int group;
    int nodeClass;
    Rule rule;
    int parentTypes[2];
};

// One row per library; the recorder pages share their type ids and rules.
constexpr Placement kPlacements[] = {
    {PT_SERIAL, pgOrdinary, ncContainer, Rule::Port, {-1, -1}},
    {PT_TCPIP, pgOrdinary, ncContainer, Rule::Port, {-1, -1}},
    {PT_MODBUS_MASTER, pgOrdinary, ncContainer, Rule::ParentType, {PT_SERIAL, PT_TCPIP}},
    {PT_MODBUS_DEVICE, pgOrdinary, ncDeviceWithUnits, Rule::ParentType, {PT_MODBUS_MASTER, -1}},
    {PT_MODBUS_UNIT, pgOrdinary, ncDeviceWithUnits, Rule::ParentType, {PT_MODBUS_DEVICE, -1}},
    {PT_BSC_DEVICE, pgOrdinary, ncLinkTextDevice, Rule::ParentType, {PT_SERIAL, -1}},
    {PT_DAQ_PIN, pgRelay, ncContainer, Rule::ParentGroup0, {-1, -1}},
    {PT_RECORDER_ZT8, pgOrdinary, ncContainer, Rule::Everything, {-1, -1}},
    {PT_RECORDER_DATA, pgOrdinary, ncContainer, Rule::Everything, {-1, -1}},
    {PT_RECORDER_GRAPH, pgOrdinary, ncContainer, Rule::Everything, {-1, -1}},
    {PT_RECORDER_ZQ9, pgOrdinary, ncContainer, Rule::Everything, {-1, -1}},
    {PT_LINE_GRAPH, pgGraphScreen, ncContainer, Rule::Screen, {-1, -1}},
    {PT_PANEL, pgOrdinary, ncContainer, Rule::Everything, {-1, -1}},
    {PT_GRID, pgOrdinary, ncContainer, Rule::Everything, {-1, -1}},
    {PT_BAR_GRAPH, pgGraphScreen, ncContainer, Rule::Screen, {-1, -1}},
    {PT_GAUGE, pgGraphScreen, ncContainer, Rule::Screen, {-1, -1}},
    {PT_DISPLAY_UNIT, pgOrdinary, ncContainer, Rule::Everything, {-1, -1}},
    {PT_TIME_TOOL, pgOrdinary, ncSingleUnit, Rule::Everything, {-1, -1}},
    {PT_COLOR_GRAPH, pgGraphScreen, ncContainer, Rule::Screen, {-1, -1}},
};

// The first row with the type wins, so a second row for the same type would never be reached. A
// type without a row gives null.
const Placement* FindPlacement(int type)
{
    for (const auto& p : kPlacements)
        if (p.type == type)
            return &p;
    return nullptr;
}

// The library's own application object, swapped while its instances exist.
TApplication* g_libraryApplication = nullptr;

}  // namespace

// Answers -1 for a type without a row; the TPinzVqx constructor turns that into pgOrdinary.
int PinzGroupOf(int type)
{
    const Placement* p = FindPlacement(type);
    return p ? p->group : -1;
}

// Answers -1 for a type without a row, which the constructor turns into ncContainer.
int PinzNodeClassOf(int type)
{
    const Placement* p = FindPlacement(type);
    return p ? p->nodeClass : -1;
}

bool CheckSupportPinzType(int type, TPinzVqx* parent, TTreeNodeType t)
{
    // Stand-alone use is accepted before the table is searched, so a type without a row passes as
    // well.
    if (t == tntStandAlone)
        return true;
    const Placement* p = FindPlacement(type);
    if (!p)
        return false;
    switch (p->rule) {
    case Rule::Port:
        // In the device tree the parent is not looked at, but at top level one rules the port out:
        // PT_SERIAL with tntTopLevel passes with a null parent and fails with any other.
        return t == tntDeviceTree || (t == tntTopLevel && !parent);
    case Rule::ParentType:
        // The node type t plays no part here. PT_MODBUS_MASTER passes under a PT_SERIAL or
        // PT_TCPIP parent; without a parent it is refused.
        return parent && (parent->Info.Type == p->parentTypes[0] || parent->Info.Type == p->parentTypes[1]);
    case Rule::ParentGroup0:
        return parent && parent->Info.Group == pgOrdinary;
    case Rule::Everything:
        return true;
    case Rule::Screen:
        return t == tntRunScreen || (t == tntTopLevel && !parent);
    }
    return false;
}

// ---------------------------------------------------------------- read-event list

bool TReadEventList::Add(const DoNotifyUpdate& ev)
{
    // The search and the addition share one lock, so two threads adding the same event cannot both
    // succeed. The mutex is recursive because a closure run by Call may add or remove events on
    // the same thread.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_list.IndexOf(ev) >= 0)
        return false;
    return m_list.Add(ev) >= 0;
}

bool TReadEventList::Remove(const DoNotifyUpdate& ev)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_list.Delete(m_list.IndexOf(ev));
}

void TReadEventList::Clear()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_list.Clear();
}

int TReadEventList::Count() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_list.Count;
}

bool TReadEventList::Contains(const DoNotifyUpdate& ev) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_list.IndexOf(ev) >= 0;
}

bool TReadEventList::IsOnly(const DoNotifyUpdate& ev) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The count comes first so that Items[0] is read only when it exists.
    return m_list.Count == 1 && m_list.Items[0] == ev;
}

void TReadEventList::Call(void* sender, int channel, int length, const void* data)
{
    // Held for the whole round: a Remove from another thread waits until the closures have
    // returned, and once it is back its event is no longer running from this list.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const vqx::TReadEventScope inCall;
    // Index-based so that a closure removing itself (or another) during the call is safe.
    for (int i = 0; i < m_list.Count; ++i) {
        // A copy, because the closure may remove its own list entry while it runs.
        const DoNotifyUpdate ev = m_list.Items[i];
        ev(sender, channel, length, data);
        // With A, B, C in the list and A removing itself at i = 0, B moves to 0; i drops to -1 and
        // the loop raises it to 0 again, so B is still called. If B at i = 1 removes A instead, C
        // moves to 1 and is reached the same way. When the last entry removes itself, i < Count
        // fails and the loop ends.
        if (i < m_list.Count && !(m_list.Items[i] == ev))
            --i;  // the current entry went away; the next one moved into its place
    }
}

// ---------------------------------------------------------------- entry object defaults

ClsInterfaceBase::ClsInterfaceBase() : m_life(std::make_shared<int>(0)) {}

ClsInterfaceBase::~ClsInterfaceBase()
{
    // A registration left behind would call into this object after it is gone.
    std::vector<TRegistration> left;
    {
        // The list is swapped out under the lock and worked through outside it, since
        // SetDelReadEvent may wait for a target that is in the middle of a Call.
        std::lock_guard<std::mutex> g(m_registrationLock);
        left.swap(m_registrations);
    }
    // An expired token means the target's entry, and its event list with it, is gone. The target
    // pointer may then dangle and is not touched.
    for (const TRegistration& r : left)
        if (!r.TargetLife.expired())
            r.Target->SetDelReadEvent(Owner, r.Event);
    ClearRows();
}

// Answers for a plug-in that overrides nothing: Connect refuses, transfers move 0 bytes, and
// DAQRun agrees so that a plug-in without a part in the run does not answer failure.
bool ClsInterfaceBase::Connect(void*) { return false; }
void ClsInterfaceBase::Disconnect() {}
void ClsInterfaceBase::ReadParam(TPinzReadParam*) {}
int ClsInterfaceBase::SendData(const void*, int) { return 0; }
int ClsInterfaceBase::ReadData(void*, int) { return 0; }
// The sender is ignored: the closure alone identifies a registration, so the same closure from two
// senders is held once.
void ClsInterfaceBase::SetAddReadEvent(TPinzVqx*, DoNotifyUpdate ev) { ReadEvents.Add(ev); }
void ClsInterfaceBase::SetDelReadEvent(TPinzVqx*, DoNotifyUpdate ev) { ReadEvents.Remove(ev); }
bool ClsInterfaceBase::DAQRun(TDaqRunType) { return true; }
void ClsInterfaceBase::DAQStop(TDaqRunType) {}
void ClsInterfaceBase::SetCopyPinz(TPinzVqx*) {}
void ClsInterfaceBase::InitInformForm() {}
void ClsInterfaceBase::SetParent(TPinzVqx*) {}
QWidget* ClsInterfaceBase::CreateInfoPage(QWidget*) { return nullptr; }
void ClsInterfaceBase::OnPinDevice(TPinDevice*) {}
void ClsInterfaceBase::OnSendParam(const TPinzSendParam*) {}
void ClsInterfaceBase::OnLanguage() {}

std::string ClsInterfaceBase::InfoCaption() const { return Owner ? Owner->Info.Name : std::string(); }

void ClsInterfaceBase::InformTexts(TInformTexts&) const {}

const char* ClsInterfaceBase::TraceName() const { return Owner ? Owner->Info.Name : "plug-in"; }

void ClsInterfaceBase::SetDynamicID()
{
    // Row answers null until the rows are built, so an ID given earlier changes nothing here and
    // stays in Owner->Info.
    if (TPropValue* r = Row(ROW_ID); r && Owner)
        r->SetValue(std::to_string(Owner->Info.DynamicID));
}

TPropChangeResult ClsInterfaceBase::PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data)
{
    // The About row is settled here and does not reach OwnPropertyChange. A button press or double
    // click answers pcrShowInform, which TPinzVqx::PropertyChange turns into opening the form.
    if (index == ROW_ABOUT)
        return kind == pctButton || kind == pctDblClick ? pcrShowInform : pcrOk;
    return OwnPropertyChange(row, index, kind, data);
}

TPropChangeResult ClsInterfaceBase::OwnPropertyChange(TPropValue*, int, TPropChangeType, void*) { return pcrOk; }

// Expects an empty list, because the order of the calls fixes the indexes: General 0, Name 1,
// About 2, ID 3, Config 4. A plug-in's own rows then start at 5. Moving a row breaks code that
// reads by index, such as GetName with row 1.
void ClsInterfaceBase::BuildHeaderRows(std::string_view name)
{
    auto add = [this](int kind, int category, std::string_view caption, std::string_view value) {
        TPropValue* r = AddRow(kind, category, caption, value);
        // ListIndex is the row's own position, taken after AddRow has appended it: the first row
        // gets 0.
        r->ListIndex = Rows.Count - 1;
        r->Enabled = true;
        r->ItemIndex = -1;
        return r;
    };
    add(pkCategory, 0, "General", "")->Expanded = true;
    add(pkEdit, 0, "Name", name);
    add(pkButton, 0, "About", "...");
    add(pkStatic, 0, "ID", "")->Enabled = false;
    add(pkCategory, 1, "Config", "")->Expanded = true;
}

TPropValue* ClsInterfaceBase::AddOwnRow(int kind, std::string_view name, std::string_view value,
                                        const TStrings& items, int selection)
{
    // Category 1 puts the row under the Config heading that BuildHeaderRows adds last.
    TPropValue* r = AddRow(kind, 1, name, value);
    r->ListIndex = Rows.Count - 1;
    r->Enabled = true;
    if (!items.empty())
        r->SetItems(items);
    r->ItemIndex = selection;
    return r;
}

// ---------------------------------------------------------------- common sub-commands

void ClsInterfaceBase::SendParam(const TPinzSendParam* param)
{
    // A param without a device record goes to OnSendParam and ends there; a null param is dropped.
    TPinDevice* d = PinDeviceOf(param);
    if (!d) {
        if (param)
            OnSendParam(param);
        return;
    }
    // CommonCommands holds one flag for each shared command. With its flag off a case does
    // nothing, yet the record still reaches OnPinDevice, where the plug-in can answer it itself.
    switch (d->Cmd) {
    case PD_SET_PROPERTY_GRID:
        // A null grid is ignored: the grid in use stays.
        if ((CommonCommands & pcPropertyGrid) && d->Arg1)
            HostGrid = reinterpret_cast<TWinControl*>(d->Arg1);
        break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        if (CommonCommands & pcLanguage) {
            // Without a node the language node already held is loaded again.
            if (d->Data)
                LanguageNode = *static_cast<TXmlNode*>(d->Data);
            LoadLanguage();
        }
        break;
    case PD_GET_CAPTION:
        if (CommonCommands & pcCaption) {
            // Kept in a member because d->Data still points at it after this call returns; the
            // next caption request overwrites the text.
            Caption = NodeCaption();
            d->Data = &Caption;
        }
        break;
    case PD_GET_STATE:
        if (CommonCommands & pcState) {
            // Data carries the host's tree in and the address of State out, so the tree must be
            // taken before Data is overwritten.
            HostTree = static_cast<IHostTree*>(d->Data);
            d->Data = &State;
        }
        break;
    case PD_GET_TIME_COUNTER:
        if (CommonCommands & pcTimeCounter)
            d->Data = TimeCounter();
        break;
    default: break;
    }
    // Comes after the shared part, so a plug-in finds Data already filled in and may replace it.
    OnPinDevice(d);
}

// Tells whether SendParam's shared part is switched on for cmd. The cases mirror that switch, so a
// new shared command needs one in both places.
bool ClsInterfaceBase::CommonAnswered(int cmd) const
{
    switch (cmd) {
    case PD_SET_PROPERTY_GRID: return (CommonCommands & pcPropertyGrid) != 0;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE: return (CommonCommands & pcLanguage) != 0;
    case PD_GET_CAPTION: return (CommonCommands & pcCaption) != 0;
    case PD_GET_STATE: return (CommonCommands & pcState) != 0;
    case PD_GET_TIME_COUNTER: return (CommonCommands & pcTimeCounter) != 0;
    default: return false;
    }
}

// ---------------------------------------------------------------- language

void ClsInterfaceBase::LoadLanguage()
{
    // Other code finds a text by its position, so the list is rebuilt from the start instead of
    // being added to.
    Texts.Clear();
    // Type 12 reads the element "_12": an XML name may not begin with a digit. A missing section
    // gives a null node, whose loop runs zero times and leaves Texts empty.
    const std::string section = "_" + std::to_string(Owner ? Owner->Info.Type : 0);
    // Comments between the elements are skipped and do not shift positions, while an empty element
    // still takes one with an empty text.
    for (TXmlNode t : LanguageNode.child(section.c_str()).children())
        if (t.type() == pugi::node_element)
            Texts.Add(t.text().get());
    if (Texts.Count < LanguageTextCount()) {
        // What is missing keeps its built-in text.
        TRACE_PLACE("ClsInterfaceBase::LoadLanguage", "PinzVqx");
        TraceMessage(2, "%s : language section %s holds %d of %d texts", TraceName(), section.c_str(), Texts.Count,
                     LanguageTextCount());
    }
    OnLanguage();
    // While InitInformForm is still building the form, Info.InformForm is not set yet, and that
    // method calls ApplyTexts itself at the end.
    if (Owner && Owner->HasInformForm())
        Owner->Info.InformForm->ApplyTexts();
}

std::string ClsInterfaceBase::Text(int k, const char* fallback) const
{
    // An empty loaded text is returned as it is; the fallback serves only an index outside the
    // list and must then not be null.
    return k >= 0 && k < Texts.Count ? Texts.Items[k] : std::string(fallback);
}

void ClsInterfaceBase::ApplyRowCaptions(int first, int last, int firstText)
{
    // With first 5, last 7 and firstText 10, rows 5, 6 and 7 take texts 10, 11 and 12. If just 12
    // texts are loaded, the last index is 11 and row 7 keeps its caption.
    for (int i = first; i <= last; ++i)
        if (TPropValue* r = Row(i); r && firstText + i - first < Texts.Count)
            r->SetName(Texts.Items[firstText + i - first]);
}

void ClsInterfaceBase::ApplyRowEntries(int row, int firstText, int count, int firstEntry)
{
    TPropValue* r = Row(row);
    if (!r || !r->Items)
        return;
    // With firstText 20, count 3 and firstEntry 1, entries 1 to 3 take texts 20 to 22 and entry 0
    // stays. The loop stops at whichever list ends first. Entries are replaced in place, so the
    // row's ItemIndex keeps its meaning.
    for (int k = 0; k < count && firstText + k < Texts.Count && firstEntry + k < r->ItemCount(); ++k)
        (*r->Items)[static_cast<size_t>(firstEntry + k)] = Texts.Items[firstText + k];
}

// ---------------------------------------------------------------- settings

std::string ClsInterfaceBase::WriteSetting(const TPinzSetting& s) const
{
    const TPropValue* r = Row(s.Row);
    if (!r)
        return {};
    switch (s.Kind) {
    // A selection is stored as its position, so reordering a row's entries changes what saved
    // settings mean.
    case skSelection: return std::to_string(r->ItemIndex);
    case skValue: return r->Value;
    case skCustom: break;
    }
    return {};
}

void ClsInterfaceBase::ReadSetting(const TPinzSetting& s, TXmlNode element)
{
    TPropValue* r = Row(s.Row);
    if (!r)
        return;
    // A missing element arrives as a null node and reads as an empty text, which empties an
    // skValue row.
    const std::string text = element.text().get();
    switch (s.Kind) {
    case skSelection: {
        long long sel = PropStrictInt(text, s.Default);
        // A list of 4 entries accepts 0 to 3; a stored 4 is traced and replaced. The number stays
        // a long long until this check is done, so a huge one is not cut down into the range.
        if (sel < 0 || sel >= r->ItemCount()) {
            TRACE_PLACE("ClsInterfaceBase::ReadSetting", "PinzVqx");
            TraceMessage(2, "%s : stored %s \"%s\" is not an entry of the list, %d taken", TraceName(), s.Element,
                         text.c_str(), s.Default);
            // The default is taken without a check of its own, so the settings table must name one
            // that fits the row's list.
            sel = s.Default;
        }
        r->ItemIndex = static_cast<intptr_t>(sel);
        break;
    }
    case skValue:
        r->SetValue(text);
        // A free text is no choice from a list, so the selection is cleared.
        r->ItemIndex = -1;
        break;
    case skCustom: break;
    }
}

void ClsInterfaceBase::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    // The element holds this instance's settings only, so writing twice never doubles them.
    while (node.first_child())
        node.remove_child(node.first_child());
    // Elements follow the order of Settings(), and one is written even when its text is empty, so
    // a later read can tell an emptied setting from a missing one.
    for (const TPinzSetting& s : Settings())
        node.append_child(s.Element).text().set(WriteSetting(s).c_str());
}

void ClsInterfaceBase::ReadConfig(TXmlNode node, TPinReadType)
{
    if (!node)
        return;
    // A node holding just comments or plain text counts as empty too. The rows then keep their
    // present values, which are written into the node if the plug-in asks for that.
    if (!node.find_child([](TXmlNode n) { return n.type() == pugi::node_element; })) {
        if (EmptyElementWritesDefaults)
            WriteConfig(node);
        return;
    }
    for (const TPinzSetting& s : Settings()) {
        TXmlNode e = node.child(s.Element);
        // With KeepWhenMissing the row keeps its present value; otherwise ReadSetting gets the
        // null node and reads an empty text.
        if (!e && s.KeepWhenMissing)
            continue;
        ReadSetting(s, e);
    }
}

// ---------------------------------------------------------------- registrations

void ClsInterfaceBase::AddReadEventOn(TPinzVqx* target, DoNotifyUpdate ev)
{
    if (!target)
        return;
    // Called before m_registrationLock is taken: the target may be in the middle of a Call, and a
    // closure in that Call may itself need this lock.
    target->SetAddReadEvent(Owner, ev);
    ClsInterfaceBase* entry = target->Entry();
    std::lock_guard<std::mutex> g(m_registrationLock);
    // A pair is recorded once however often it is added, as the target's list refuses a duplicate
    // too; one DelReadEventOn therefore undoes them all.
    for (const TRegistration& r : m_registrations)
        if (r.Target == target && r.Event == ev)
            return;
    // The weak token later shows whether the target's entry still exists without touching the
    // target. A target without an entry gets an empty token, which counts as expired.
    m_registrations.push_back({target, ev, entry ? entry->LifeToken() : std::weak_ptr<void>()});
}

void ClsInterfaceBase::DelReadEventOn(TPinzVqx* target, DoNotifyUpdate ev)
{
    if (!target)
        return;
    // Stays true for a pair that was not recorded here, so its removal is still passed on to the
    // target.
    bool live = true;
    {
        // The target is called outside the lock: its list waits for a call in progress, and
        // that call may be the one removing itself here.
        std::lock_guard<std::mutex> g(m_registrationLock);
        for (size_t i = 0; i < m_registrations.size(); ++i)
            if (m_registrations[i].Target == target && m_registrations[i].Event == ev) {
                live = !m_registrations[i].TargetLife.expired();
                m_registrations.erase(m_registrations.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    if (live)
        target->SetDelReadEvent(Owner, ev);
}

void ClsInterfaceBase::RepaintTree()
{
    // The tree posts the repaint itself when called from a worker.
    if (HostTree)
        HostTree->RepaintAll();
}

void ClsInterfaceBase::NotifyRowsChanged(TPropValue* row, int index)
{
    if (OnPropChange)
        OnPropChange(row, index, pctListChanged, nullptr);
}

void ClsInterfaceBase::ClearRows()
{
    // With OwnsRows off the pointers are dropped but the rows are left for their other holder to
    // delete.
    if (OwnsRows)
        for (TPropValue* r : Rows)
            delete r;
    Rows.Clear();
}

TPropValue* ClsInterfaceBase::Row(int index) const
{
    // A null answer covers a bad index, so callers test the row and not the range.
    return index >= 0 && index < Rows.Count ? Rows.Items[index] : nullptr;
}

TPropValue* ClsInterfaceBase::AddRow(int kind, int category, std::string_view name, std::string_view value)
{
    auto* row = new TPropValue(kind, category, name, value);
    // A row the list did not take would have no owner, so it is deleted and the caller gets null.
    if (Rows.Add(row) < 0) {
        delete row;
        return nullptr;
    }
    return row;
}

// ---------------------------------------------------------------- plug-in object

TPinzVqx::TPinzVqx(const TPinzLibraryInfo& library, TApplication* application, TPinzVqx* parent, void* hostControl)
    : FLibrary(&library)
{
    Parent = parent;
    // Remembers the application object in force until now, or Qt's own when none is set, for the
    // destructor to put back.
    Info.SavedApplication = g_libraryApplication ? g_libraryApplication : QCoreApplication::instance();
    g_libraryApplication = application;
    Info.Type = library.Type;
    Info.Reserved = 0;
    Connected = false;
    Info.Group = PinzGroupOf(library.Type) < 0 ? pgOrdinary : PinzGroupOf(library.Type);
    Info.NodeClass = PinzNodeClassOf(library.Type) < 0 ? ncContainer : PinzNodeClassOf(library.Type);
    Icon = nullptr;
    vqx::CopyToField(Info.Name, library.Name);
    vqx::CopyToField(Info.Version, library.Version);
    vqx::CopyToField(Info.Description, library.Description);
    vqx::CopyToField(Info.TypeName, library.TypeName);
    vqx::CopyToField(Info.Date, library.Date);
    Info.HostControl = static_cast<TWinControl*>(hostControl);
    // InitInformForm builds a form only while this marker is in place. PropList stays null until
    // then because the rows belong to the entry.
    Info.InformForm = NoInformForm;
    Info.DynamicID = 0;
    Info.Private = 0;
    PropList = nullptr;
}

TPinzVqx::~TPinzVqx()
{
    if (HasInformForm()) {
        TfrmInfo* form = Info.InformForm;
        // The form is unhooked first, so nothing finds a form in destruction through Info. It is
        // deleted here, while this object still exists, because the entry's destructor hands Owner
        // to the targets it unregisters from.
        Info.InformForm = NoInformForm;
        form->DetachPinz();
        delete form;  // destroys the entry object and with it the property rows
    }
    FEntry = nullptr;
    PropList = nullptr;
    Info.InformForm = NoInformForm;
    if (Info.SavedApplication)
        g_libraryApplication = Info.SavedApplication;
    delete Icon;
}

// For a form that goes while this object lives on. FEntry and PropList pointed into it, so all
// three are reset together; later calls get the fallback answers, and InitInformForm can build a
// new form.
void TPinzVqx::InformFormDestroyed()
{
    Info.InformForm = NoInformForm;
    FEntry = nullptr;
    PropList = nullptr;
}

const char* TPinzVqx::GetName()
{
    // The name comes from row 1 once rows exist, before that from NameWithoutRows if the library
    // has one, and else from Info.Name. The row's pointer is handed out uncopied, so it should not
    // be kept across a change of the row.
    if (FLibrary->NameFromRow1) {
        if (PropList && PropList->Count > 1)
            return PropList->Items[1]->Value;
        if (FLibrary->NameWithoutRows)
            return FLibrary->NameWithoutRows;
    }
    return Info.Name;
}

TBitmap* TPinzVqx::GetIcon()
{
    // NoIcon wins over MakeIcon, and MakeIcon over the form's bitmap.
    if (FLibrary->NoIcon)
        return nullptr;
    if (FLibrary->MakeIcon) {
        // Made at the first request and kept; the destructor deletes it. The form's bitmap below
        // is not stored in Icon, so it is not deleted there.
        if (!Icon)
            Icon = FLibrary->MakeIcon();
        return Icon;
    }
    return HasInformForm() ? Info.InformForm->IconBitmap() : nullptr;
}

void TPinzVqx::SetDynamicID(int id)
{
    // Stored first, because the entry reads the number back from Owner->Info.
    Info.DynamicID = id;
    if (FEntry)
        FEntry->SetDynamicID();
}

void TPinzVqx::SetParent(TPinzVqx* parent)
{
    // Kept even without an entry; InitInformForm hands it on when it creates one.
    Parent = parent;
    if (FEntry)
        FEntry->SetParent(parent);
}

void TPinzVqx::InitInformForm(TWinControl* parent)
{
    if (Info.InformForm == NoInformForm) {
        auto* form = new TfrmInfo(nullptr, this, FLibrary->CreateEntry);
        try {
            form->SetIdentity(Info);
            FEntry = form->Entry();
            if (FEntry) {
                PropList = &FEntry->Rows;
                // Owner comes before InitInformForm, since entry methods read Owner->Info for
                // names and the type. The parent follows when the entry has been set up.
                FEntry->Owner = this;
                FEntry->InitInformForm();
                FEntry->SetParent(Parent);
            }
            form->ApplyTexts();
        } catch (...) {
            // Out of memory half way: the form goes with its entry object, and nothing points at them.
            delete form;
            FEntry = nullptr;
            PropList = nullptr;
            throw;
        }
        // Set only when the form is complete. After an exception the marker is still in place, so
        // a later call can try again.
        Info.InformForm = form;
    }
    if (!HasInformForm())
        return;
    // Reached for an existing form as well, so a repeated call just changes where it is embedded.
    // A null parent leaves HostControl as it was.
    Info.InformForm->EmbedIn(parent);
    if (parent)
        Info.HostControl = parent;
}

void TPinzVqx::ShowInformForm(bool show)
{
    if (!HasInformForm())
        return;
    // A form with a parent widget is simply shown in its place; one without has no host area and
    // opens as a modal window.
    TfrmInfo* form = Info.InformForm;
    if (!show)
        form->hide();
    else if (form->parentWidget())
        form->show();
    else
        form->ShowModal();
}

void TPinzVqx::SetPropChangeResult(TPropChangeEvent ev)
{
    // Without an entry the handler is dropped, not kept for later, so it has to be set after
    // InitInformForm.
    if (FEntry)
        FEntry->OnPropChange = ev;
}

void TPinzVqx::SetActive(TActiveEvent ev)
{
    // The same order applies: an event set before the entry exists is lost.
    if (FEntry)
        FEntry->OnActive = ev;
}

int TPinzVqx::SetAddChildPinz(TPinzVqx* child) { return Children.Add(child); }

bool TPinzVqx::SetDelChildPinz(TPinzVqx* child)
{
    if (!child)
        return false;
    // Compares types, not pointers: of two children of one type the first in the list goes,
    // whichever was passed in. RemoveChild takes out the exact object.
    for (int i = 0; i < Children.Count; ++i)
        if (Children.Items[i] && Children.Items[i]->Info.Type == child->Info.Type)
            return Children.Delete(i);
    return false;
}

bool TPinzVqx::RemoveChild(TPinzVqx* child) { return Children.Delete(Children.IndexOf(child)); }

void TPinzVqx::SetCopyPinz(TPinzVqx* other)
{
    if (FEntry)
        FEntry->SetCopyPinz(other);
}

void TPinzVqx::ReadConfig(TXmlNode node, TPinReadType kind)
{
    // Settings read before InitInformForm are lost, as there are no rows to take them.
    if (FEntry)
        FEntry->ReadConfig(node, kind);
}

void TPinzVqx::WriteConfig(TXmlNode node)
{
    if (FEntry)
        FEntry->WriteConfig(node);
}

void TPinzVqx::LocalLanguage(TXmlNode) {}

TPropChangeResult TPinzVqx::PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data)
{
    if (!FEntry)
        return pcrReject;
    const TPropChangeResult r = FEntry->PropertyChange(row, index, kind, data);
    // pcrShowInform stays inside this method: the form is opened and the host gets pcrOk.
    if (r != pcrShowInform)
        return r;
    InitInformForm(nullptr);
    ShowInformForm(true);
    return pcrOk;
}

bool TPinzVqx::CheckSupportPinz(TPinzVqx* parent, TTreeNodeType nodeType)
{
    const bool ok = CheckSupportPinzType(Info.Type, parent, nodeType);
    // More than a question: success stores the parent and refusal clears it. The entry is not
    // told; SetParent does that.
    Parent = ok ? parent : nullptr;
    return ok;
}

int TPinzVqx::GetMaxChild(TPinzVqx*) { return FLibrary->MaxChild; }

bool TPinzVqx::Connect(void* arg)
{
    // Holds the latest Connect's answer, so a failed second attempt clears an earlier true.
    Connected = FEntry ? FEntry->Connect(arg) : false;
    return Connected;
}

void TPinzVqx::Disconnect()
{
    if (FEntry)
        FEntry->Disconnect();
    // Cleared after the entry has finished, so Connected still reads true while it is closing.
    Connected = false;
}

void TPinzVqx::SendParam(const TPinzSendParam* param)
{
    if (FEntry && param)
        FEntry->SendParam(param);
}

void TPinzVqx::ReadParam(TPinzReadParam* param)
{
    if (FEntry && param)
        FEntry->ReadParam(param);
}

// The -1 for a missing entry differs from the 0 that an entry without its own SendData answers.
int TPinzVqx::SendData(const void* data, int length) { return FEntry ? FEntry->SendData(data, length) : -1; }

int TPinzVqx::ReadData(void* buffer, int length) { return FEntry ? FEntry->ReadData(buffer, length) : 0; }

void TPinzVqx::SetAddReadEvent(TPinzVqx* sender, DoNotifyUpdate ev)
{
    // An event added before the entry exists is dropped, as the list is part of the entry.
    if (FEntry)
        FEntry->SetAddReadEvent(sender, ev);
}

void TPinzVqx::SetDelReadEvent(TPinzVqx* sender, DoNotifyUpdate ev)
{
    if (FEntry)
        FEntry->SetDelReadEvent(sender, ev);
}

// Refuses without an entry, whereas an entry that does not override DAQRun agrees.
bool TPinzVqx::DAQRun(TDaqRunType kind) { return FEntry ? FEntry->DAQRun(kind) : false; }

void TPinzVqx::DAQStop(TDaqRunType kind)
{
    if (FEntry)
        FEntry->DAQStop(kind);
}

// ---------------------------------------------------------------- command helpers

TPinDevice SendPinDevice(TPinzVqx* target, int cmd, intptr_t arg1, intptr_t arg2, const std::string& text, void* data)
{
    TPinDevice rec(cmd, arg1, arg2, text, 0, data);
    if (target) {
        // Both p and rec are locals, so the target must not keep pointers to them after SendParam.
        TPinzSendParam p;
        p.Code = SP_PIN_DEVICE;
        p.Data = &rec;
        target->SendParam(&p);
    }
    // Returned because targets answer by writing into the record: after PD_GET_CAPTION its Data
    // points at the target's Caption. With a null target Data is still what the caller passed, so
    // it alone does not prove an answer.
    return rec;
}

void SendPinzCode(TPinzVqx* target, int code, void* data)
{
    // Nothing comes back from here, so a null target goes unnoticed by the caller; an answer has
    // to travel through data.
    if (!target)
        return;
    TPinzSendParam p;
    p.Code = code;
    p.Data = data;
    target->SendParam(&p);
}
