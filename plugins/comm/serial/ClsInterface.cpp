#include "ClsInterface.h"

#include "Formmsg.h"
#include "PropCheck.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QWidget>

#include <atomic>
#include <chrono>
#include <ctime>
#include <vector>

namespace rs232 {

QWidget* CreateSerialInfoPage(ClsInterface* entry, QWidget* parent);

namespace {

constexpr const char* kFile = "ClsInterface";

const TStrings kDetectItems = {"Auto Detect", "Fix Init List"};
const TStrings kBaudItems = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const TStrings kParityItems = {"none", "odd", "even", "mark", "space"};
const TStrings kStopItems = {"1", "1.5", "2"};
const TStrings kByteItems = {"5", "6", "7", "8"};
const TStrings kHwItems = {"None", "RTS/CTS"};
const TStrings kSwItems = {"None", "XON/XOFF"};
const TStrings kDtrItems = {"Disable", "Enable", "Handshake"};
const TStrings kRtsItems = {"Disable", "Enable", "Handshake", "Toggle"};

// Settings elements of the project file: element, row, default selection.
struct TSetting {
    const char* Element;
    int Row;
    int Default;
};
const TSetting kSelections[] = {
    {"Parity", ROW_PARITY, 0}, {"StopBits", ROW_STOPBITS, 0}, {"ByteSize", ROW_BYTESIZE, 3},
    {"Hw", ROW_HW, 0},         {"Sw", ROW_SW, 0},             {"DTR", ROW_DTR, 0},
    {"RTS", ROW_RTS, 0},
};

// Now as a date-time: days since 1899-12-30 in local time.
double NowAsDateTime()
{
    const auto now = std::chrono::system_clock::now();
    const double secs = std::chrono::duration<double>(now.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    localtime_r(&t, &local);
    return (secs + static_cast<double>(local.tm_gmtoff)) / 86400.0 + 25569.0;
}

}  // namespace

ClsInterface::ClsInterface()
{
    RecordSize = sizeof(TPinzRxData);
    State = 0;
    PortFinder = std::make_unique<TFindCOM>();
    m_watchOwner = new QObject;
    Watcher = new TWzDeviceChanged(m_watchOwner, 4);
    Watcher->OnDeviceArrived = TWzDeviceChanged::TDeviceEvent::Of<&ClsInterface::OnDeviceArrived>(this);
    Watcher->OnDeviceRemovedCompleted = TWzDeviceChanged::TDeviceEvent::Of<&ClsInterface::OnDeviceRemoved>(this);
}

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

void ClsInterface::InitInformForm()
{
    auto add = [this](int kind, int category, const char* name, const char* value, const TStrings& items,
                      int selection) {
        TPropValue* r = AddRow(kind, category, name, value);
        r->ListIndex = Rows.Count - 1;
        r->Enabled = true;
        if (!items.empty())
            r->SetItems(items);
        r->ItemIndex = selection;
        return r;
    };
    add(pkCategory, 0, "General", "", {}, -1)->Expanded = true;
    add(pkEdit, 0, "Name", "RS-232", {}, -1);
    add(pkButton, 0, "About", "...", {}, -1);
    add(pkStatic, 0, "ID", "", {}, -1)->Enabled = false;
    add(pkCategory, 1, "Config", "", {}, -1)->Expanded = true;
    add(pkList, 1, "Port List Detect", "", kDetectItems, 0);
    TStringList ports;
    FillPortList(ports);
    add(pkList, 1, "Port", "", ports, ports.empty() ? -1 : 0);
    TPropValue* baud = add(pkCombo, 1, "Baudrate", "9600", kBaudItems, 3);
    baud->SetMin("50");
    baud->SetMax("256000");
    add(pkList, 1, "Parity", "", kParityItems, 0);
    TPropValue* stop = add(pkList, 1, "StopBits", "", kStopItems, 2);
    stop->SetMin("1");
    stop->SetMax("2");
    TPropValue* size = add(pkCombo, 1, "ByteSize", "", kByteItems, 3);
    size->SetMin("5");
    size->SetMax("8");
    add(pkList, 1, "Hw", "", kHwItems, 0);
    add(pkList, 1, "Sw", "", kSwItems, 0);
    add(pkList, 1, "DTR", "", kDtrItems, 0);
    add(pkList, 1, "RTS", "", kRtsItems, 0);
    SetConfigEnabled(!ports.empty());
    Caption = SelectedPortName();
}

QWidget* ClsInterface::CreateInfoPage(QWidget* parent) { return CreateSerialInfoPage(this, parent); }

void ClsInterface::SetDynamicID()
{
    if (TPropValue* r = Row(ROW_ID); r && Owner)
        r->SetValue(std::to_string(Owner->Info.DynamicID));
}

void ClsInterface::FillPortList(TStringList& list)
{
    list.clear();
    if (const TStringList* found = PortFinder->ListPorts(true, false))
        list = *found;
    SortPorts(list);
}

std::string ClsInterface::SelectedPortName() const
{
    const TPropValue* r = Row(ROW_PORT);
    return r ? PortNameOf(r->SelectedItem()) : std::string();
}

void ClsInterface::SetConfigEnabled(bool enabled)
{
    ConfigEnabled = enabled;
    for (int i = ROW_PORT; i < ROW_COUNT; ++i)
        if (TPropValue* r = Row(i))
            r->Enabled = enabled;
}

void ClsInterface::SetSettingsReadOnly(bool readOnly)
{
    for (int i = ROW_CONFIG; i < Rows.Count; ++i)
        Rows.Items[i]->ReadOnly = readOnly;
}

std::string ClsInterface::Text(int k, const char* fallback) const
{
    return k < Texts.Count ? Texts.Items[k] : std::string(fallback);
}

bool ClsInterface::Connect(void*)
{
    if (State == 1)
        return true;
    std::atomic_ref<int>(State).store(0);
    SetPort(std::make_shared<TSerialLine>([this](const unsigned char* d, int n) { OnRxBuf(d, n); }));
    const TPropValue* portRow = Row(ROW_PORT);
    if (!portRow || portRow->ItemIndex < 0 || portRow->ItemIndex >= portRow->ItemCount())
        return false;

    TLineSettings s;
    s.Port = PortNameOf(portRow->SelectedItem());
    const TPropValue* baud = Row(ROW_BAUD);
    const std::string baudText = baud->ItemIndex >= 0 ? baud->SelectedItem() : std::string(baud->Value);
    s.Baud = static_cast<int>(PropStrictInt(baudText, -1));
    const TPropValue* parity = Row(ROW_PARITY);
    s.Parity = parity->ItemIndex >= 0 ? static_cast<int>(parity->ItemIndex) : 0;
    const TPropValue* stop = Row(ROW_STOPBITS);
    if (stop->ItemIndex >= 0)
        s.StopBits = static_cast<int>(stop->ItemIndex);
    else
        s.StopBits = std::string(stop->Value) == "1" ? 0 : std::string(stop->Value) == "1.5" ? 1 : 2;
    const TPropValue* size = Row(ROW_BYTESIZE);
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
    const bool open = Port->Open(s, &error);
    TRACE_PLACE("ClsInterface::Connect", kFile);
    TraceMessage(0, "RS-232 : open %s, %d, %d, %d, %d, %X, %d", s.Port.c_str(), s.Baud, s.Parity, s.StopBits,
                 s.DataBits, static_cast<unsigned>(Port->Handle()), open ? 1 : 0);
    if (!open)
        return OpenFailed(s.Port, error);
    if (s.Dtr == 2) {
        TRACE_PLACE("ClsInterface::Connect", kFile);
        TraceMessage(2, "RS-232 : DTR handshake has no form on this system, DTR is held on");
    }
    std::atomic_ref<int>(State).store(1);
    SetSettingsReadOnly(true);
    return true;
}

bool ClsInterface::OpenFailed(const std::string& port, const std::string& reason)
{
    SetPort(nullptr);
    std::atomic_ref<int>(State).store(-1);
    TRACE_PLACE("ClsInterface::Connect", kFile);
    TraceMessage(2, "RS-232 connect fail");
    TRACE_PLACE("ClsInterface::Connect", kFile);
    TraceMessage(2, "RS-232 : %s", reason.c_str());
    const std::string html = "<p>RS232 : <b><font size=\"4\" color=\"#00B050\">" +
                             QString::fromStdString(port).toHtmlEscaped().toStdString() +
                             "</font></b></p><p>&nbsp;</p>" + Text(29, "The serial port could not be opened.");
    const std::string button = Text(45, "OK");
    if (vqx::IsMainThread())
        ShowMsgNotify(html, button);
    else
        vqx::PostToMainThread([html, button] { ShowMsgNotify(html, button); });
    return false;
}

void ClsInterface::Disconnect()
{
    SetSettingsReadOnly(false);
    if (State == 0) {
        SetPort(nullptr);
        return;
    }
    std::atomic_ref<int>(State).store(0);
    ReadEvents.Clear();
    SetPort(nullptr);
    TRACE_PLACE("ClsInterface::Disconnect", kFile);
    TraceMessage(0, "RS-232 : Disconnect");
}

void ClsInterface::OnRxBuf(const unsigned char* data, int n)
{
    std::vector<TPinzRxData> records(static_cast<size_t>(n));
    const double time = NowAsDateTime();
    for (int i = 0; i < n; ++i)
        records[static_cast<size_t>(i)] = TPinzRxData{0, time, 0, data[i]};
    ReadEvents.Call(Owner, 0, RecordSize * n, records.data());
}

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

void ClsInterface::SetPort(std::shared_ptr<TSerialLine> line)
{
    std::shared_ptr<TSerialLine> old;
    {
        std::lock_guard<std::mutex> g(m_portLock);
        old = std::move(Port);
        Port = std::move(line);
    }
    if (old)
        old->Close();
}

std::shared_ptr<TSerialLine> ClsInterface::Line() const
{
    std::lock_guard<std::mutex> g(m_portLock);
    return Port;
}

void ClsInterface::SendParam(const TPinzSendParam* param)
{
    TPinDevice* d = PinDeviceOf(param);
    if (!d)
        return;
    switch (d->Cmd) {
    case PD_SET_PROPERTY_GRID:
        if (d->Arg1)
            HostGrid = reinterpret_cast<TWinControl*>(d->Arg1);
        break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        if (d->Data)
            LanguageNode = *static_cast<TXmlNode*>(d->Data);
        LoadLanguage();
        break;
    case PD_GET_CAPTION:
        Caption = SelectedPortName();
        d->Data = &Caption;
        break;
    case PD_GET_STATE:
        HostTree = static_cast<IHostTree*>(d->Data);
        d->Data = &State;
        break;
    case PD_GET_TIME_COUNTER: d->Data = &TrafficCounter; break;
    default: break;
    }
}

void ClsInterface::ReadParam(TPinzReadParam* param)
{
    if (!param)
        return;
    if (param->Code == 4) {
        param->Data = &ConfigEnabled;
    } else if (param->Code == 0 && param->Data) {
        int32_t zero = 0;
        std::memcpy(static_cast<char*>(param->Data) + 100, &zero, sizeof zero);
    }
}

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

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType)
{
    if (!node.find_child([](TXmlNode n) { return n.type() == pugi::node_element; })) {
        WriteConfig(node);
        return;
    }
    // The stored port name must match an entry's port name exactly: /dev/ttyUSB1 is not /dev/ttyUSB10.
    TPropValue* port = Row(ROW_PORT);
    const std::string stored = node.child("Port").text().get();
    port->ItemIndex = port->ItemCount() > 0 ? 0 : -1;
    for (int i = 0; i < port->ItemCount(); ++i)
        if (PortNameOf((*port->Items)[static_cast<size_t>(i)]) == stored) {
            port->ItemIndex = i;
            break;
        }
    Caption = SelectedPortName();

    TPropValue* baud = Row(ROW_BAUD);
    baud->SetValue(node.child("Baudrate").text().get());
    baud->ItemIndex = -1;

    Row(ROW_PORT_DETECT)->ItemIndex = PropStrictInt(node.child("PortList").text().get(), 0) == 1 ? 1 : 0;

    for (const TSetting& s : kSelections) {
        TPropValue* r = Row(s.Row);
        const std::string text = node.child(s.Element).text().get();
        long long sel = PropStrictInt(text, s.Default);
        if (sel < 0 || sel >= r->ItemCount()) {
            TRACE_PLACE("ClsInterface::ReadConfig", kFile);
            TraceMessage(2, "RS-232 : stored %s \"%s\" is not an entry of the list, %d taken", s.Element,
                         text.c_str(), s.Default);
            sel = s.Default;
        }
        r->ItemIndex = static_cast<intptr_t>(sel);
    }
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    TRACE_PLACE("ClsInterface::WriteConfig", kFile);
    TraceMessage(0, "232 baudrate : %s, %d", Row(ROW_BAUD)->Value, static_cast<int>(Row(ROW_BAUD)->ItemIndex));
    node.append_child("Port").text().set(SelectedPortName().c_str());
    node.append_child("Baudrate").text().set(Row(ROW_BAUD)->Value);
    node.append_child("PortList").text().set(std::to_string(Row(ROW_PORT_DETECT)->ItemIndex).c_str());
    for (const TSetting& s : kSelections)
        node.append_child(s.Element).text().set(std::to_string(Row(s.Row)->ItemIndex).c_str());
}

TPropChangeResult ClsInterface::PropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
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
    case ROW_ABOUT: return (kind == pctButton || kind == pctDblClick) ? pcrShowInform : pcrOk;
    case ROW_PORT_DETECT:
        if (select) {
            if (r->ItemIndex == 0)
                OnWMChange(DC_RESCAN);
            NotifyRowsChanged(row, index);
        }
        return pcrOk;
    case ROW_PORT:
        if (kind == pctEdit || select) {
            Caption = SelectedPortName();
            RepaintTree();
            NotifyRowsChanged(row, index);
        }
        return pcrOk;
    default: break;
    }
    if ((index == ROW_BAUD || index == ROW_STOPBITS || index == ROW_BYTESIZE) && r->ItemIndex < 0)
        return PropCheckRange(*r);
    if (!select)
        return pcrOk;
    switch (index) {
    case ROW_BAUD: {
        r->SetValue(r->SelectedItem());
        const int b = static_cast<int>(PropStrictInt(r->Value, 9600));
        if (Port)
            Port->SetBaud(b, &error);
        TRACE_PLACE("ClsInterface::PropertyChange", kFile);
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
    case ROW_HW:
    case ROW_SW: break;
    default: return pcrOk;
    }
    if (!error.empty()) {
        TRACE_PLACE("ClsInterface::PropertyChange", kFile);
        TraceMessage(2, "RS-232 : %s", error.c_str());
    }
    NotifyRowsChanged(row, index);
    return pcrOk;
}

void ClsInterface::OnWMChange(int kind)
{
    TPropValue* port = Row(ROW_PORT);
    if (!port)
        return;
    const std::string before = port->SelectedItem();
    if (State == 1 && kind == DC_REMOVED) {
        TStringList fresh;
        FillPortList(fresh);
        bool present = false;
        for (const std::string& e : fresh)
            present = present || e == before;
        if (port->ItemCount() > 0 && !present) {
            std::atomic_ref<int>(State).store(0);
            RepaintTree();
            SetPort(nullptr);
            if (Owner)
                for (int i = 0; i < Owner->Children.Count; ++i)
                    SetDisconnectAllChild(Owner->Children.Items[i]);
            TRACE_PLACE("ClsInterface::OnWMChange", kFile);
            TraceMessage(2, "사용되고 있는 232포트 제거");
        }
    }
    if (Row(ROW_PORT_DETECT)->ItemIndex == 1 && port->ItemCount() > 0)
        return;
    TStringList fresh;
    FillPortList(fresh);
    port->SetItems(fresh);
    if (!fresh.empty()) {
        port->ItemIndex = 0;
        for (size_t i = 0; i < fresh.size(); ++i)
            if (fresh[i] == before) {
                port->ItemIndex = static_cast<intptr_t>(i);
                break;
            }
        Caption = port->SelectedItem();
        if (State != 1)
            port->Enabled = true;
    } else {
        port->ItemIndex = -1;
        port->Enabled = false;
    }
    TRACE_PLACE("ClsInterface::OnWMChange", kFile);
    TraceMessage(4, "232포트 이벤트 : %d, %s, %d", kind, before.c_str(), port->Enabled ? 1 : 0);
    SetConfigEnabled(port->Enabled);
    if (HostGrid)
        HostGrid->update();
    if (OnPropChange)
        OnPropChange(nullptr, -1, pctListChanged, nullptr);
}

void ClsInterface::SetDisconnectAllChild(TPinzVqx* node)
{
    if (!node)
        return;
    for (int i = 0; i < node->Children.Count; ++i) {
        TPinzVqx* c = node->Children.Items[i];
        TRACE_PLACE("ClsInterface::SetDisconnectAllChild", kFile);
        TraceMessage(2, "Set Disconnected All : %d, %s", i, c->Info.Description);
        c->DAQStop(drtAcquire);
        c->Disconnect();
        if (c->Children.Count > 0)
            SetDisconnectAllChild(c);
    }
}

void ClsInterface::LoadLanguage()
{
    Texts.Clear();
    for (TXmlNode t : LanguageNode.child("_0").children())
        if (t.type() == pugi::node_element)
            Texts.Add(t.text().get());
    if (Texts.Count < kLanguageTexts) {
        // What is missing keeps its built-in text.
        TRACE_PLACE("ClsInterface::LoadLanguage", kFile);
        TraceMessage(2, "RS-232 : language section _0 holds %d of %d texts", Texts.Count, kLanguageTexts);
    }
    for (int i = 0; i < ROW_COUNT && i < Rows.Count; ++i)
        if (i < Texts.Count)
            Rows.Items[i]->SetName(Texts.Items[i]);
    auto entries = [this](int row, int first, int count) {
        TPropValue* r = Row(row);
        if (!r || !r->Items)
            return;
        for (int k = 0; k < count && first + k < Texts.Count && k < r->ItemCount(); ++k)
            (*r->Items)[static_cast<size_t>(k)] = Texts.Items[first + k];
    };
    entries(ROW_PORT_DETECT, 15, 2);
    entries(ROW_PARITY, 17, 5);
    entries(ROW_DTR, 22, 3);
    entries(ROW_RTS, 25, 4);
    entries(ROW_HW, 44, 1);
    entries(ROW_SW, 44, 1);
}

}  // namespace rs232
