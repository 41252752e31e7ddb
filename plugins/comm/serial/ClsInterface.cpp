/*
 * Drives one RS-232 line for a plug-in node: property rows hold the settings, Connect turns them
 * into a TLineSettings and opens a TSerialLine, and received bytes leave through ReadEvents. The
 * chosen port is remembered by name (MissingPort while it is absent) and by adapter identity
 * (ChosenAdapter), so another instrument's line is not opened in its place. Device events reach
 * OnWMChange, which refreshes the list, drops a line whose port has gone and selects the port
 * again when its own adapter returns. State is 0 for closed, 1 for open and -1 after a failed
 * open. Transfers take their own reference to the line, and SetPort alone replaces it.
 */
#include "ClsInterface.h"

#include "Formmsg.h"
#include "PinzRxData.h"
#include "PropCheck.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace rs232 {

QWidget* CreateSerialInfoPage(ClsInterface* entry, QWidget* parent);

namespace {

constexpr const char* kTraceFile = "ClsInterface";
// The chosen adapter's identity in the project; a project without it opens as before.
constexpr const char* kAdapterElement = "PortId";

// The position of an entry in these lists is its meaning: the code compares or passes on
// ItemIndex, not the text. Adding or reordering entries therefore changes what is sent to the
// line.
const TStrings kDetectItems = {"Auto Detect", "Fix Init List"};
const TStrings kBaudItems = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const TStrings kParityItems = {"none", "odd", "even", "mark", "space"};
// Index 0, 1, 2 stand for 1, 1.5 and 2 stop bits; Connect converts a typed value to the same
// codes.
const TStrings kStopItems = {"1", "1.5", "2"};
// The index is the bit count less 5, so "8" is index 3.
const TStrings kByteItems = {"5", "6", "7", "8"};
const TStrings kHwItems = {"None", "RTS/CTS"};
const TStrings kSwItems = {"None", "XON/XOFF"};
// Connect tests for index 2, "Handshake", to report that DTR is merely held on.
const TStrings kDtrItems = {"Disable", "Enable", "Handshake"};
const TStrings kRtsItems = {"Disable", "Enable", "Handshake", "Toggle"};

}  // namespace

// The watcher is created under m_watchOwner, a plain QObject, because deleting that owner is how
// the destructor gets rid of it.
ClsInterface::ClsInterface()
{
    CommonCommands = pcPropertyGrid | pcLanguage | pcCaption | pcState | pcTimeCounter;
    RecordSize = sizeof(TPinzRxData);
    State = 0;
    PortFinder = std::make_unique<TFindCOM>();
    m_watchOwner = new QObject;
    Watcher = new TWzDeviceChanged(m_watchOwner, 4);
    Watcher->OnDeviceArrived = TWzDeviceChanged::TDeviceEvent::Of<&ClsInterface::OnDeviceArrived>(this);
    Watcher->OnDeviceRemovedCompleted = TWzDeviceChanged::TDeviceEvent::Of<&ClsInterface::OnDeviceRemoved>(this);
}

// The watcher goes first, so that no device event can call OnWMChange while PortFinder and the
// line are being taken down. The line is closed before ReadEvents is cleared, since its receive
// callback holds this object's pointer.
ClsInterface::~ClsInterface()
{
    delete m_watchOwner;  // and the watcher with it
    Watcher = nullptr;
    PortFinder.reset();
    SetPort(nullptr);  // closes a line that is still open
    ReadEvents.Clear();
}

void ClsInterface::OnDeviceArrived(void*, const std::string&) { OnWMChange(DC_ARRIVED); }
void ClsInterface::OnDeviceRemoved(void*, const std::string&) { OnWMChange(DC_REMOVED); }

// Other methods reach these rows by their ROW_ index, so the order of the AddOwnRow calls has to
// agree with those constants.
void ClsInterface::InitInformForm()
{
    BuildHeaderRows("RS-232");
    AddOwnRow(pkList, "Port List Detect", "", kDetectItems, 0);
    TStringList ports;
    FillPortList(ports);
    AddOwnRow(pkList, "Port", "", ports, ports.empty() ? -1 : 0);
    // A pkCombo row also takes typed text, and the minimum and maximum bound it: index 3
    // preselects "9600", while a typed 12500 is accepted and 300000 is refused in
    // OwnPropertyChange.
    TPropValue* baud = AddOwnRow(pkCombo, "Baudrate", "9600", kBaudItems, 3);
    baud->SetMin("50");
    baud->SetMax("256000");
    AddOwnRow(pkList, "Parity", "", kParityItems, 0);
    TPropValue* stop = AddOwnRow(pkList, "StopBits", "", kStopItems, 2);
    stop->SetMin("1");
    stop->SetMax("2");
    TPropValue* size = AddOwnRow(pkCombo, "ByteSize", "", kByteItems, 3);
    size->SetMin("5");
    size->SetMax("8");
    AddOwnRow(pkList, "Hw", "", kHwItems, 0);
    AddOwnRow(pkList, "Sw", "", kSwItems, 0);
    AddOwnRow(pkList, "DTR", "", kDtrItems, 0);
    AddOwnRow(pkList, "RTS", "", kRtsItems, 0);
    // Without a port there is nothing to configure, so the rows start disabled; OnWMChange enables
    // them when a port appears.
    SetConfigEnabled(!ports.empty());
    Caption = SelectedPortName();
}

QWidget* ClsInterface::CreateInfoPage(QWidget* parent) { return CreateSerialInfoPage(this, parent); }

// A null result from the finder leaves the list empty, which callers take as no port present.
void ClsInterface::FillPortList(TStringList& list)
{
    list.clear();
    if (const TStringList* found = PortFinder->ListPorts(true, false))
        list = *found;
    SortPorts(list);
}

// Yields the bare port name, not the whole list entry. With no selection it falls back to
// MissingPort, which keeps an absent port's name in the caption and in the saved project.
std::string ClsInterface::SelectedPortName() const
{
    const TPropValue* r = Row(ROW_PORT);
    const std::string selected = r ? PortNameOf(r->SelectedItem()) : std::string();
    // A port that is absent for now stays the project's port, by name.
    return selected.empty() ? MissingPort : selected;
}

// Starts at ROW_PORT, so the detection row above it stays usable and a rescan can still be asked
// for when no port is listed.
void ClsInterface::SetConfigEnabled(bool enabled)
{
    ConfigEnabled = enabled;
    for (int i = ROW_PORT; i < ROW_COUNT; ++i)
        if (TPropValue* r = Row(i))
            r->Enabled = enabled;
}

// Locks the rows while the line is open. Disconnect unlocks them again.
void ClsInterface::SetSettingsReadOnly(bool readOnly)
{
    for (int i = ROW_CONFIG; i < Rows.Count; ++i)
        Rows.Items[i]->ReadOnly = readOnly;
}

// Checks run from cheap to costly: a selected port, the adapter behind it, the settings, then the
// open itself. Failures with something to tell go through OpenFailed, which drops the line and
// sets State to -1. Having neither a selection nor a missing port just returns false. A second
// call on an open line returns true and changes nothing.
bool ClsInterface::Connect(void*)
{
    if (State == 1)
        return true;
    // State is a plain int that transfers on other threads also read, hence the atomic_ref for the
    // shared accesses.
    std::atomic_ref<int>(State).store(0);
    // A fresh line object is made for each attempt; SetPort closes whatever an earlier attempt
    // left behind. The callback captures this, so the line must be closed before this object dies.
    SetPort(std::make_shared<TSerialLine>([this](const unsigned char* d, int n) { OnRxBuf(d, n); }));
    const TPropValue* portRow = Row(ROW_PORT);
    if (!MissingPort.empty() || !portRow || portRow->ItemIndex < 0 || portRow->ItemIndex >= portRow->ItemCount()) {
        // The project's port is absent: another line is never opened in its place.
        if (!MissingPort.empty())
            return OpenFailed(MissingPort, MissingReason());
        return false;
    }
    // The adapter under the name is checked at the moment of opening too: a swap between two
    // device events must not open another instrument's line.
    // Connect may run off the main thread: this reads the machine afresh and changes no state.
    if (const std::string name = PortNameOf(portRow->SelectedItem()); !name.empty()) {
        // The identities come as one snapshot, used for both the adapter check and the twin
        // search, so the two cannot disagree. If the name is not in it, present stays a default
        // identity.
        const auto all = PortFinder->ProbeIdentities();
        TPortIdentity present;
        for (const auto& [p, id] : all)
            if (p == name)
                present = id;
        if (!ChosenAdapter.SameAdapter(present))
            return OpenFailed(name, "another adapter (" + present.Text() + ") holds " + name +
                                        "; the chosen adapter (" + ChosenAdapter.Text() + ") is not present");
        // Two adapters the chosen identity fits alike: either may be the chosen one.
        if (const auto twin = TwinOf(name, all); !twin.first.empty())
            return OpenFailed(name, TwinReason(name, present, twin));
    }

    TLineSettings s;
    s.Port = PortNameOf(portRow->SelectedItem());
    const TPropValue* baud = Row(ROW_BAUD);
    // A negative index means the rate was typed, so the text counts. "9600" from the list and a
    // typed "12500" both end as whole numbers; text that cannot be read becomes -1 and is refused
    // below.
    const std::string baudText = baud->ItemIndex >= 0 ? baud->SelectedItem() : std::string(baud->Value);
    s.Baud = static_cast<int>(PropStrictInt(baudText, -1));
    const TPropValue* parity = Row(ROW_PARITY);
    s.Parity = parity->ItemIndex >= 0 ? static_cast<int>(parity->ItemIndex) : 0;
    const TPropValue* stop = Row(ROW_STOPBITS);
    // A typed value is mapped to the list's codes: "1" gives 0, "1.5" gives 1, and any other text
    // gives 2.
    if (stop->ItemIndex >= 0)
        s.StopBits = static_cast<int>(stop->ItemIndex);
    else
        s.StopBits = std::string(stop->Value) == "1" ? 0 : std::string(stop->Value) == "1.5" ? 1 : 2;
    const TPropValue* size = Row(ROW_BYTESIZE);
    // Both ways lead to bits less 5: entry "7" is index 2, and a typed 7 gives 7 - 5 = 2.
    // Unreadable text falls back to 8, that is 3; a typed 9 gives 4 and is refused below.
    s.DataBits = size->ItemIndex >= 0 ? static_cast<int>(size->ItemIndex)
                                      : static_cast<int>(PropStrictInt(size->Value, 8)) - 5;
    s.HwFlow = Row(ROW_HW)->ItemIndex == 1;
    s.SwFlow = Row(ROW_SW)->ItemIndex == 1;
    s.Dtr = Row(ROW_DTR)->ItemIndex >= 0 ? static_cast<int>(Row(ROW_DTR)->ItemIndex) : 0;
    s.Rts = Row(ROW_RTS)->ItemIndex >= 0 ? static_cast<int>(Row(ROW_RTS)->ItemIndex) : 0;
    Caption = s.Port;

    if (s.Baud <= 0)
        return OpenFailed(s.Port, "baud rate \"" + baudText + "\" is not a whole number");
    if (s.DataBits < 0 || s.DataBits > 3)
        return OpenFailed(s.Port, "byte size \"" + std::string(size->Value) + "\" is not 5 to 8");
    std::string error;
    // The result is kept so that the trace shows the settings and the handle for failed attempts
    // too.
    const bool open = Port->Open(s, &error);
    TRACE_PLACE("ClsInterface::Connect", kTraceFile);
    TraceMessage(0, "RS-232 : open %s, %d, %d, %d, %d, %X, %d", s.Port.c_str(), s.Baud, s.Parity, s.StopBits,
                 s.DataBits, static_cast<unsigned>(Port->Handle()), open ? 1 : 0);
    // StatusSender points at the host's own pointer, so both levels are tested before use. This
    // must come before OpenFailed, which lets go of the line that NoThread is asked of.
    if (!open) {
        // The host says only that the connect failed: why is told here.
        if (Port->NoThread() && StatusSender && *StatusSender) {
            const std::string text =
                "RS-232 " + s.Port + " : not opened, its thread could not start (no thread left to the program)";
            (*StatusSender)->Send(4, "", text.c_str());
        }
        return OpenFailed(s.Port, error);
    }
    if (s.Dtr == 2) {
        TRACE_PLACE("ClsInterface::Connect", kTraceFile);
        TraceMessage(2, "RS-232 : DTR handshake has no form on this system, DTR is held on");
    }
    // Set last: until State is 1, SendData and ReadData answer -1 even though the line object
    // already exists.
    std::atomic_ref<int>(State).store(1);
    SetSettingsReadOnly(true);
    return true;
}

// Returns false in every case so that Connect can end with it. The full reason goes to the trace;
// the operator's box shows the port, and the reason just for adapter mix-ups. The settings stay
// editable, since Connect locks them after success alone.
bool ClsInterface::OpenFailed(const std::string& port, const std::string& reason)
{
    SetPort(nullptr);
    std::atomic_ref<int>(State).store(-1);
    TRACE_PLACE("ClsInterface::Connect", kTraceFile);
    TraceMessage(2, "RS-232 connect fail");
    TRACE_PLACE("ClsInterface::Connect", kTraceFile);
    TraceMessage(2, "RS-232 : %s", reason.c_str());
    // The prefixes tested here are the opening words of the reasons built in Connect, TwinReason
    // and MissingReason. Rewording one of those without this test would silently drop it from the
    // box. The port and the reason are escaped because the message is HTML.
    const std::string html = "<p>RS232 : <b><font size=\"4\" color=\"#00B050\">" +
                             QString::fromStdString(port).toHtmlEscaped().toStdString() +
                             "</font></b></p><p>&nbsp;</p>" + Text(29, "The serial port could not be opened.") +
                             // Not a missing port but another instrument's: the operator must know which.
                             (reason.rfind("another adapter", 0) == 0 || reason.rfind("two adapters", 0) == 0 ||
                                      reason.rfind("the chosen adapter", 0) == 0
                                  ? "<p>" + QString::fromStdString(reason).toHtmlEscaped().toStdString() + "</p>"
                                  : std::string());
    const std::string button = Text(45, "OK");
    // Connect may run on a worker thread, while the box belongs to the main one. The posted call
    // copies both strings, as it can run after this method has returned.
    if (vqx::IsMainThread())
        OpenMsgNotify(html, button);
    else
        vqx::PostToMainThread([html, button] { OpenMsgNotify(html, button); });
    return false;
}

void ClsInterface::Disconnect()
{
    // Done before the State test because a port lost in OnWMChange sets State to 0 but leaves the
    // rows locked; this call is what frees them.
    SetSettingsReadOnly(false);
    if (State == 0) {
        SetPort(nullptr);
        return;
    }
    // State drops before the line closes, so new transfers are refused first. Receivers are
    // cleared next and have to be registered again for a later connection. A State of -1 also
    // takes this path and returns to 0.
    std::atomic_ref<int>(State).store(0);
    ReadEvents.Clear();
    SetPort(nullptr);
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "RS-232 : Disconnect");
}

// The records live in a local vector, so a receiver has to copy what it wants to keep beyond the
// call. Input that yields no record raises no event.
void ClsInterface::OnRxBuf(const unsigned char* data, int n)
{
    std::vector<TPinzRxData> records;
    const int length = StampRxBytes(data, n, records);
    if (length > 0)
        ReadEvents.Call(Owner, 0, length, records.data());
}

// The local shared_ptr keeps the line object alive through the write, even if SetPort replaces
// Port meanwhile on another thread. -1 means not open; otherwise the line's own result is
// returned.
int ClsInterface::SendData(const void* data, int length)
{
    const std::shared_ptr<TSerialLine> line = Line();
    if (std::atomic_ref<int>(State).load() != 1 || !line)
        return -1;
    return line->Write(data, length);
}

int ClsInterface::ReadData(void* buffer, int length)
{
    const std::shared_ptr<TSerialLine> line = Line();
    if (std::atomic_ref<int>(State).load() != 1 || !line)
        return -1;
    return line->Read(buffer, length);
}

// The one place where Port is replaced; null just drops the line. The swap happens under
// m_portLock but Close runs outside it, so a thread calling Line() is not held up by a slow close
// and a callback may call it without deadlock.
void ClsInterface::SetPort(std::shared_ptr<TSerialLine> line)
{
    std::shared_ptr<TSerialLine> old;
    {
        std::lock_guard<std::mutex> g(m_portLock);
        old = std::move(Port);
        Port = std::move(line);
    }
    if (!old)
        return;
    // Read before Close, which ends the connection. Lost events are raised just for a line that
    // was really connected, so a failed open stays silent, while an ordinary Disconnect does raise
    // them.
    const bool wasOpen = old->Connected();
    old->Close();
    if (wasOpen) {
        // The lock is held during the calls, so a lost event must not call SetLostEvent:
        // m_lostLock is not recursive.
        std::lock_guard<std::mutex> g(m_lostLock);
        for (const auto& ev : m_lostEvents)
            ev();
    }
}

// The cast to TPortLink comes before the pointer is stored in Data, so that the receiver gets the
// address of that base and can cast straight back to it. With PD_SET_TRACE the host's pointer to
// its trace pointer is kept, not the trace itself.
void ClsInterface::OnPinDevice(TPinDevice* d)
{
    if (d->Cmd == PD_GET_PORT_LINK)
        d->Data = static_cast<TPortLink*>(this);
    else if (d->Cmd == PD_SET_TRACE)
        StatusSender = static_cast<TWzTrace**>(d->Data);
}

// State alone is not enough: the line can have stopped by itself while State still says 1.
bool ClsInterface::LinkUp()
{
    const std::shared_ptr<TSerialLine> line = Line();
    return std::atomic_ref<int>(State).load() == 1 && line && line->Connected();
}

// Adding an event twice keeps one entry, and removing an unknown one does nothing. Because SetPort
// raises events under the same lock, an event removed from another thread is no longer running
// once this returns.
void ClsInterface::SetLostEvent(TPortLink::TLostEvent ev, bool add)
{
    std::lock_guard<std::mutex> g(m_lostLock);
    const auto at = std::find(m_lostEvents.begin(), m_lostEvents.end(), ev);
    if (add && at == m_lostEvents.end())
        m_lostEvents.push_back(ev);
    else if (!add && at != m_lostEvents.end())
        m_lostEvents.erase(at);
}

bool ClsInterface::Claim(bool on)
{
    const std::shared_ptr<TSerialLine> line = Line();
    return line && line->Claim(on);
}

// Like Claim, this looks at the line alone and not at State; without a line it answers -1.
int ClsInterface::Pump(int timeoutMs)
{
    const std::shared_ptr<TSerialLine> line = Line();
    return line ? line->Pump(timeoutMs) : -1;
}

// Hands out a counted reference taken under the lock. Code that may run beside SetPort should use
// this rather than Port directly.
std::shared_ptr<TSerialLine> ClsInterface::Line() const
{
    std::lock_guard<std::mutex> g(m_portLock);
    return Port;
}

void ClsInterface::ReadParam(TPinzReadParam* param)
{
    if (!param)
        return;
    if (param->Code == 4) {
        // The caller gets the address of the member, not a copy: it follows later changes and is
        // valid only while this object lives.
        param->Data = &ConfigEnabled;
    } else if (param->Code == 0 && param->Data) {
        // Clears the four bytes at offset 100, so the caller's block must hold at least 104 bytes.
        // memcpy avoids assuming that the address is aligned.
        int32_t zero = 0;
        std::memcpy(static_cast<char*>(param->Data) + 100, &zero, sizeof zero);
    }
}

// Copies from this node to the other one. The port is left alone, as two nodes cannot sensibly
// share a line; the baud rate carries its text as well as its index because it may have been
// typed.
void ClsInterface::SetCopyPinz(TPinzVqx* other)
{
    if (!other || other->Info.Type != PT_SERIAL || !other->PropList || other->PropList->Count < ROW_COUNT)
        return;
    TPropValue** theirs = other->PropList->Items;
    theirs[ROW_BAUD]->ItemIndex = Row(ROW_BAUD)->ItemIndex;
    theirs[ROW_BAUD]->SetValue(Row(ROW_BAUD)->Value);
    for (int i = ROW_PARITY; i < ROW_COUNT; ++i)
        theirs[i]->ItemIndex = Row(i)->ItemIndex;
}

// "Port" and the adapter element share ROW_PORT and are told apart by element name. The adapter
// has to be read after the port, because reading the port clears ChosenAdapter.
std::vector<TPinzSetting> ClsInterface::Settings() const
{
    return {
        {"Port", ROW_PORT, skCustom},
        {"Baudrate", ROW_BAUD, skValue},
        {"PortList", ROW_PORT_DETECT, skSelection, 0},
        {"Parity", ROW_PARITY, skSelection, 0},
        {"StopBits", ROW_STOPBITS, skSelection, 0},
        {"ByteSize", ROW_BYTESIZE, skSelection, 3},
        {"Hw", ROW_HW, skSelection, 0},
        {"Sw", ROW_SW, skSelection, 0},
        {"DTR", ROW_DTR, skSelection, 0},
        {"RTS", ROW_RTS, skSelection, 0},
        {kAdapterElement, ROW_PORT, skCustom, 0, true},
    };
}

// An absent port is saved under its remembered name, so saving a project while the adapter is
// unplugged does not lose the choice.
std::string ClsInterface::WriteSetting(const TPinzSetting& s) const
{
    if (s.Row != ROW_PORT)
        return ClsInterfaceBase::WriteSetting(s);
    if (std::strcmp(s.Element, kAdapterElement) == 0)
        return ChosenAdapter.Text();
    return SelectedPortName();
}

// More than a test: it records a foreign adapter in OtherAdapter for MissingReason, and on a match
// it may complete ChosenAdapter. Call it just for a port that is present.
bool ClsInterface::IsChosenAdapter(const std::string& port)
{
    const TPortIdentity present = PortFinder->IdentityOf(port);
    if (!ChosenAdapter.SameAdapter(present)) {
        // Traced when the foreign adapter differs from the last one seen, since repeated device
        // events would otherwise fill the trace with the same line.
        if (OtherAdapter.Text() != present.Text()) {
            TRACE_PLACE("ClsInterface::IsChosenAdapter", kTraceFile);
            TraceMessage(2, "RS-232 : another adapter (%s) holds %s; the chosen adapter (%s) stays missing",
                         present.Text().c_str(), port.c_str(), ChosenAdapter.Text().c_str());
        }
        OtherAdapter = present;
        return false;
    }
    // Completed only from an adapter no other present one could be taken for.
    if (TwinOf(port, PortFinder->Identities).first.empty())
        ChosenAdapter.Learn(present);
    OtherAdapter = {};
    return true;
}

// Finds the first other port whose identity also fits the chosen one. If the choice is at
// /dev/ttyUSB0 and /dev/ttyUSB1 fits too, the latter is returned. An empty name means no twin, or
// that no identity is known to compare.
std::pair<std::string, TPortIdentity> ClsInterface::TwinOf(
    const std::string& port, const std::vector<std::pair<std::string, TPortIdentity>>& present) const
{
    if (!ChosenAdapter.Known())
        return {};
    for (const auto& [p, id] : present)
        if (p != port && ChosenAdapter.Matches(id))
            return {p, id};
    return {};
}

std::string ClsInterface::TwinReason(const std::string& port, const TPortIdentity& at,
                                     const std::pair<std::string, TPortIdentity>& twin) const
{
    return "two adapters fit the chosen one (" + ChosenAdapter.Text() + "): " + port + " (" + at.Text() + ") and " +
           twin.first + " (" + twin.second.Text() + "); choose the port again";
}

std::string ClsInterface::MissingReason() const
{
    // The chosen adapter under another name: named where it is now, never opened in its stead
    // unnoticed. Only one present adapter may fit it.
    if (ChosenAdapter.Known()) {
        std::string at;
        int fits = 0;
        for (const auto& [p, id] : PortFinder->Identities)
            if (p != MissingPort && ChosenAdapter.Matches(id)) {
                at = p;
                ++fits;
            }
        // With two or more fits no single port can be named, so the search falls through to the
        // reasons below.
        if (fits == 1)
            return "the chosen adapter (" + ChosenAdapter.Text() + ") is now at " + at + ", not " + MissingPort +
                   ": choose that port";
    }
    if (OtherAdapter.Known())
        return "another adapter (" + OtherAdapter.Text() + ") holds " + MissingPort + "; the chosen adapter (" +
               ChosenAdapter.Text() + ") is not present";
    return MissingPort + " is not present on this computer";
}

// Compares port names rather than whole entries, whose device part can change. An empty name or no
// match gives -1, which can be stored directly as ItemIndex.
int ClsInterface::EntryOfPort(const std::string& name) const
{
    const TPropValue* port = Row(ROW_PORT);
    if (!port || name.empty())
        return -1;
    for (int i = 0; i < port->ItemCount(); ++i)
        if (PortNameOf((*port->Items)[static_cast<size_t>(i)]) == name)
            return i;
    return -1;
}

void ClsInterface::ReadSetting(const TPinzSetting& s, TXmlNode element)
{
    if (s.Row != ROW_PORT) {
        ClsInterfaceBase::ReadSetting(s, element);
        return;
    }
    TPropValue* port = Row(ROW_PORT);
    if (std::strcmp(s.Element, kAdapterElement) == 0) {
        // A project that names the adapter opens its port only on that adapter.
        const TPortIdentity stored = TPortIdentity::Parse(element.text().get());
        // With no stored identity or no selected port there is nothing to compare, so the data is
        // just passed to Learn. Otherwise the stored identity replaces the one seen in this run
        // and is checked: if another adapter sits at /dev/ttyUSB0, that name becomes MissingPort,
        // the selection is cleared and Connect refuses.
        if (!stored.Known() || port->ItemIndex < 0)
            ChosenAdapter.Learn(stored);
        else if (ChosenAdapter = stored; !IsChosenAdapter(PortNameOf(port->SelectedItem()))) {
            MissingPort = PortNameOf(port->SelectedItem());
            port->ItemIndex = -1;
            Caption = MissingPort;
        }
        return;
    }
    // Dropped first, so that an adapter from an earlier project cannot be held against the port
    // now being read.
    ChosenAdapter = {};
    OtherAdapter = {};
    // The stored port name must match an entry's port name exactly: /dev/ttyUSB1 is not /dev/ttyUSB10.
    // An absent port leaves the row without a selection until that port arrives.
    const std::string stored = PortNameOf(element.text().get());
    MissingPort.clear();
    // A project without a port name takes the first entry, or no selection if the list is empty.
    if (stored.empty()) {
        port->ItemIndex = port->ItemCount() > 0 ? 0 : -1;
        return;
    }
    port->ItemIndex = EntryOfPort(stored);
    if (port->ItemIndex >= 0)
        ChosenAdapter = PortFinder->IdentityOf(stored);  // seen in this run
    if (port->ItemIndex < 0) {
        MissingPort = stored;
        TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
        TraceMessage(2, "RS-232 : the project's port %s is not present, no port is selected", stored.c_str());
    }
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType kind)
{
    ClsInterfaceBase::ReadConfig(node, kind);
    // Set after the base class has read the elements, because the adapter element can still turn a
    // selected port into a missing one.
    Caption = SelectedPortName();
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    TRACE_PLACE("ClsInterface::WriteConfig", kTraceFile);
    TraceMessage(0, "232 baudrate : %s, %d", Row(ROW_BAUD)->Value, static_cast<int>(Row(ROW_BAUD)->ItemIndex));
    ClsInterfaceBase::WriteConfig(node);
}

// Works in three stages: rows that do not touch the line's settings are finished first, then typed
// values are checked, then a selected entry is applied to the line if there is one. A result other
// than pcrOk makes the grid restore the old value.
TPropChangeResult ClsInterface::OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    TPropValue* r = Row(index);
    if (!r)
        return pcrOk;
    const bool select = kind == pctSelect || kind == pctDblClick;
    std::string error;
    switch (index) {
    case ROW_NAME:
        RepaintTree();
        NotifyRowsChanged(row, index);
        return pcrOk;
    case ROW_PORT_DETECT:
        if (select) {
            // Choosing automatic detection scans at once instead of waiting for the next device
            // event.
            if (r->ItemIndex == 0)
                OnWMChange(DC_RESCAN);
            NotifyRowsChanged(row, index);
        }
        return pcrOk;
    case ROW_PORT:
        if (kind == pctEdit || select) {
            if (r->ItemIndex >= 0) {
                // The operator's choice: the adapter now under that name.
                MissingPort.clear();
                OtherAdapter = {};
                ChosenAdapter = PortFinder->IdentityOf(PortNameOf(r->SelectedItem()));
            }
            Caption = SelectedPortName();
            RepaintTree();
            NotifyRowsChanged(row, index);
        }
        return pcrOk;
    default: break;
    }
    // A negative index marks typed text; list entries need no check. A baud rate of 300000 lies
    // above 256000 and is refused.
    if ((index == ROW_BAUD || index == ROW_STOPBITS || index == ROW_BYTESIZE) && r->ItemIndex < 0) {
        const TPropChangeResult check = PropCheckRange(*r);
        if (check != pcrOk) {
            // The grid puts the previous value back; say why.
            TRACE_PLACE("ClsInterface::PropertyChange", kTraceFile);
            TraceMessage(2, check == pcrReject ? "RS-232 : %s \"%s\" refused, it is not a number"
                                               : "RS-232 : %s \"%s\" refused, it must lie within %s to %s",
                         r->Name, r->Value, r->Min, r->Max);
        }
        return check;
    }
    // An accepted typed value goes no further here; Connect reads it from the row at the next
    // open.
    if (!select)
        return pcrOk;
    switch (index) {
    case ROW_BAUD: {
        // The text is brought in line with the chosen entry, because the trace in WriteConfig and
        // SetCopyPinz use Value.
        r->SetValue(r->SelectedItem());
        const int b = static_cast<int>(PropStrictInt(r->Value, 9600));
        if (Port)
            Port->SetBaud(b, &error);
        TRACE_PLACE("ClsInterface::PropertyChange", kTraceFile);
        TraceMessage(0, "232 baudrate : %d", b);
        break;
    }
    case ROW_STOPBITS:
        if (Port)
            Port->SetStopBits(static_cast<int>(r->ItemIndex), &error);
        break;
    case ROW_BYTESIZE:
        if (Port)
            Port->SetDataBits(static_cast<int>(r->ItemIndex), &error);
        break;
    case ROW_PARITY:
        if (Port)
            Port->SetParity(r->ItemIndex >= 0 ? static_cast<int>(r->ItemIndex) : 0, &error);
        break;
    case ROW_DTR:
        if (Port && r->ItemIndex >= 0)
            Port->SetDtr(static_cast<int>(r->ItemIndex), &error);
        break;
    case ROW_RTS:
        if (Port && r->ItemIndex >= 0)
            Port->SetRts(static_cast<int>(r->ItemIndex), &error);
        break;
    // Flow control has no call to a line here; Connect picks it up at the next open.
    case ROW_HW:
    case ROW_SW: break;
    default: return pcrOk;
    }
    // A setter's failure is traced but the row keeps its new value.
    if (!error.empty()) {
        TRACE_PLACE("ClsInterface::PropertyChange", kTraceFile);
        TraceMessage(2, "RS-232 : %s", error.c_str());
    }
    NotifyRowsChanged(row, index);
    return pcrOk;
}

// First decides whether the chosen port was lost or taken over, then rebuilds the list and the
// selection. The order matters: the old selection must be read before SetItems replaces the
// entries, and MissingPort must be settled before a new entry is picked.
void ClsInterface::OnWMChange(int kind)
{
    TPropValue* port = Row(ROW_PORT);
    if (!port)
        return;
    const std::string before = port->SelectedItem();
    // An entry's device name changes when udev adds the adapter's by-id link: ports are told
    // apart by their port name only.
    const std::string beforeName = port->ItemIndex >= 0 ? PortNameOf(before) : std::string();
    // One look at the machine per event: the list and every adapter's identity come from it.
    TStringList fresh;
    FillPortList(fresh);
    const auto listed = [&fresh](const std::string& name) {
        return std::any_of(fresh.begin(), fresh.end(), [&name](const std::string& e) { return PortNameOf(e) == name; });
    };
    if (kind == DC_REMOVED && !beforeName.empty()) {
        // The lost port stays the chosen one, open or only chosen: Connect tells the operator
        // instead of opening another instrument's line, and the port is taken again when it returns.
        if (port->ItemCount() > 0 && !listed(beforeName)) {
            MissingPort = beforeName;
            if (State == 1) {
                // State goes to 0 before the line closes, so transfers are refused while SetPort
                // and the child nodes wind down.
                std::atomic_ref<int>(State).store(0);
                RepaintTree();
                SetPort(nullptr);
                if (Owner)
                    for (int i = 0; i < Owner->Children.Count; ++i)
                        SetDisconnectAllChild(Owner->Children.Items[i]);
                TRACE_PLACE("ClsInterface::OnWMChange", kTraceFile);
                TraceMessage(2, "사용되고 있는 232포트 제거");
            } else {
                RepaintTree();  // the node names the missing port
            }
        }
    }
    // The chosen port still listed but under another adapter (a swap that gave one event, or a
    // removal not seen): it is missing, as if it had been pulled.
    if (MissingPort.empty() && !beforeName.empty() && listed(beforeName) && !IsChosenAdapter(beforeName)) {
        MissingPort = beforeName;
        if (State == 1) {
            std::atomic_ref<int>(State).store(0);
            SetPort(nullptr);
            if (Owner)
                for (int i = 0; i < Owner->Children.Count; ++i)
                    SetDisconnectAllChild(Owner->Children.Items[i]);
        }
        RepaintTree();
    }
    // Index 1 is "Fix Init List". An empty list is still filled by the code below, so a first port
    // can be picked up in this mode too.
    if (Row(ROW_PORT_DETECT)->ItemIndex == 1 && port->ItemCount() > 0) {
        // The list stays as it is; a missing port that is back (its own adapter) is the selected entry again.
        if (!MissingPort.empty() && port->ItemIndex >= 0 && PortNameOf(port->SelectedItem()) == MissingPort &&
            listed(MissingPort) && IsChosenAdapter(MissingPort))
            MissingPort.clear();
        return;
    }
    port->SetItems(fresh);
    if (!fresh.empty()) {
        if (!MissingPort.empty()) {
            // Waiting for the project's port: it alone is selected when it arrives on its adapter.
            port->ItemIndex = EntryOfPort(MissingPort);
            if (port->ItemIndex >= 0 && !IsChosenAdapter(MissingPort))
                port->ItemIndex = -1;
            if (port->ItemIndex >= 0)
                MissingPort.clear();
        } else {
            // The old port is found again by name, as its position may have shifted. If it is not
            // there, as when the list was empty before, entry 0 is taken and its adapter becomes
            // the chosen one.
            const int at = EntryOfPort(beforeName);
            port->ItemIndex = at >= 0 ? at : 0;
            if (at < 0)
                ChosenAdapter = PortFinder->IdentityOf(PortNameOf(port->SelectedItem()));
        }
        Caption = port->ItemIndex >= 0 ? port->SelectedItem() : MissingPort;
        if (State != 1)
            port->Enabled = true;
    } else {
        port->ItemIndex = -1;
        port->Enabled = false;
        Caption = MissingPort;
    }
    TRACE_PLACE("ClsInterface::OnWMChange", kTraceFile);
    TraceMessage(4, "232포트 이벤트 : %d, %s, %d", kind, before.c_str(), port->Enabled ? 1 : 0);
    SetConfigEnabled(port->Enabled);
    if (HostGrid)
        HostGrid->update();
    // A null row with index -1 reports a change of the list as a whole rather than of one row.
    if (OnPropChange)
        OnPropChange(nullptr, -1, pctListChanged, nullptr);
}

// Stops and disconnects what lies below node, a parent before its own children; node itself is not
// touched. Acquisition stops before the disconnect, so a child is not still acquiring when its
// connection goes.
void ClsInterface::SetDisconnectAllChild(TPinzVqx* node)
{
    if (!node)
        return;
    for (int i = 0; i < node->Children.Count; ++i) {
        TPinzVqx* c = node->Children.Items[i];
        TRACE_PLACE("ClsInterface::SetDisconnectAllChild", kTraceFile);
        TraceMessage(2, "Set Disconnected All : %d, %s", i, c->Info.Description);
        c->DAQStop(drtAcquire);
        c->Disconnect();
        if (c->Children.Count > 0)
            SetDisconnectAllChild(c);
    }
}

// The two numbers are the first text id and the count of entries: parity takes 17 to 21, DTR 22 to
// 24, RTS 25 to 28. Hw and Sw share text 44 for "None" alone, as their second entries are
// technical names. A new list entry needs both numbers adjusted.
void ClsInterface::OnLanguage()
{
    ApplyRowCaptions(ROW_GENERAL, ROW_COUNT - 1, 0);
    ApplyRowEntries(ROW_PORT_DETECT, 15, 2);
    ApplyRowEntries(ROW_PARITY, 17, 5);
    ApplyRowEntries(ROW_DTR, 22, 3);
    ApplyRowEntries(ROW_RTS, 25, 4);
    ApplyRowEntries(ROW_HW, 44, 1);
    ApplyRowEntries(ROW_SW, 44, 1);
}

void ClsInterface::InformTexts(TInformTexts& texts) const
{
    texts.Caption = Text(30, "");
    texts.Tabs[0] = Text(35, "");
    texts.Tabs[1] = Text(36, "");
    // The four labels take the consecutive texts 37 to 40, so their ids must stay together.
    for (int i = 0; i < 4; ++i)
        texts.AboutLabels[i] = Text(37 + i, "");
    texts.AboutEdits[0] = Text(41, "");
    texts.AboutEdits[1] = Text(42, "");
    texts.AboutEdits[4] = Text(43, "");
}

}  // namespace rs232
