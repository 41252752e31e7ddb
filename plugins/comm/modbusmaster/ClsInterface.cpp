#include "ClsInterface.h"

#include "FormInfo.h"

#include "Library.h"
#include "MbRequest.h"
#include "PropCheck.h"
#include "Tracedaq.h"

#include <QWidget>

#include <algorithm>
#include <cstring>

namespace mbm {

namespace {

constexpr const char* kFile = "ClsInterface";
// The rows take texts up to this index of the language section.
constexpr int kLanguageTexts = 28;

int PortSendThunk(void* port, const void* data, int length)
{
    return static_cast<TPinzVqx*>(port)->SendData(data, length);
}

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

const TPinzLibraryInfo kLibrary = {
    .Type = PT_MODBUS_MASTER,
    .Name = "ModBus Master",
    .Version = "1.0.0.1",
    .Description = "ModBus Master Plugin Library",
    .TypeName = "ModBus Master Plugin Library",
    .Date = "2008.03.17",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .NoIcon = true,
};

ClsInterface::ClsInterface()
{
    Queue = new TSharedMemory("MBM");
    Queue->Open(ClsModbusM::kRxBufferSize, true);
    Engine = new ClsModbusM;
    Engine->QueueView->ShareRing(*Queue);
    Engine->QueueView->Open(ClsModbusM::kRxBufferSize, false);
    Engine->OnResult = ClsModbusM::TResultEvent::Of<&ClsInterface::OnMbmResult>(this);
    Engine->OnFail = ClsModbusM::TFailEvent::Of<&ClsInterface::OnMbmFail>(this);
}

ClsInterface::~ClsInterface()
{
    // A master freed while its port stays open must not be called with the port's next bytes.
    if (auto* port = static_cast<TPinzVqx*>(Engine ? Engine->PortInstance : nullptr))
        port->SetDelReadEvent(Owner, DoNotifyUpdate::Of<&ClsInterface::OnCommRead>(this));
    delete Engine;
    Engine = nullptr;
    delete Queue;
    Queue = nullptr;
    ReadEvents.Clear();
    // Rows go from the last to the first.
    for (int i = Rows.Count - 1; i >= 0; --i)
        delete Rows.Items[i];
    Rows.Clear();
}

void ClsInterface::InitInformForm()
{
    auto add = [this](int kind, int category, const char* name, const char* value) {
        TPropValue* r = AddRow(kind, category, name, value);
        r->ListIndex = Rows.Count - 1;
        r->Enabled = true;
        return r;
    };
    add(pkCategory, 0, "General", "")->Expanded = true;
    add(pkEdit, 0, "Name", "ModBus Master");
    add(pkButton, 0, "About", "...");
    TPropValue* id = add(pkStatic, 0, "ID", "");
    id->Enabled = false;
    id->ItemIndex = -1;
    add(pkCategory, 1, "Config", "")->Expanded = true;
    TPropValue* protocol = add(pkList, 1, "Protocol", "");
    protocol->SetItems({"RTU", "ASCII", "ModBus TCP"});
    protocol->ItemIndex = PROTOCOL_RTU;
    TPropValue* timeout = add(pkEdit, 1, "Timeout", "1000");
    timeout->ItemIndex = -1;
    timeout->SetUnit("msec");
    timeout->SetMin("0");
    timeout->SetMax("10000");
    TPropValue* retry = add(pkEdit, 1, "Retry", "3");
    retry->ItemIndex = -1;
    retry->SetMin("-1");
    retry->SetMax("100");
    Caption = "RTU";
}

QWidget* ClsInterface::CreateInfoPage(QWidget* parent)
{
    TMbmTestLink link;
    link.Connect = [this] { return Connect(nullptr); };
    link.Disconnect = [this] { Disconnect(); };
    link.Send = [this](const TTestRequest& r) {
        TMbRequest request{r.Slave, r.Function, r.Address, r.Quantity, r.Reserved,
                           static_cast<uint8_t>(r.Data.size()), r.Data.empty() ? nullptr : r.Data.data()};
        TPinzSendParam block;
        block.Data = &request;
        SendData(&block, sizeof block);
    };
    link.AddReadEvent = [this](DoNotifyUpdate ev) { ReadEvents.Add(ev); };
    link.SetOwnFail = [this](TOwnFail ev) { SetOwnFail(ev); };
    link.TxText = [this] { return Engine->TxText; };
    link.RxText = [this] { return Engine->RxText; };
    link.ErrorText = [this] { return Engine->ErrorText; };
    link.LangTexts = [this] {
        std::vector<std::string> texts;
        for (int i = 0; i < LangTexts.Count; ++i)
            texts.push_back(LangTexts.Items[i]);
        return texts;
    };
    link.Identity = Owner ? Owner->GetPinInfo() : nullptr;
    return new TfrmInfo(std::move(link), parent);
}

void ClsInterface::SetDynamicID()
{
    if (TPropValue* r = Row(ROW_ID); r && Owner)
        r->SetValue(std::to_string(Owner->Info.DynamicID));
}

bool ClsInterface::ApplyTimeout(const std::string& text, const char* place)
{
    const double v = PropDecimalPrefix(text.c_str());
    if (!PropIsNumberText(text) || v < 0 || v > 65535) {
        TRACE_PLACE(place, kFile);
        TraceMessage(2, "ModBus Master : time-out \"%s\" refused, it must lie within 0 to 65535 ms", text.c_str());
        return false;
    }
    Engine->Timeout = static_cast<unsigned short>(v);
    return true;
}

bool ClsInterface::Connect(void*)
{
    TPinzVqx* port = Owner ? Owner->Parent : nullptr;
    if (!port || !port->Connect(nullptr))
        return false;
    const TPropValue* protocol = Row(ROW_PROTOCOL);
    const intptr_t mode = protocol ? protocol->ItemIndex : static_cast<intptr_t>(PROTOCOL_RTU);
    if (mode == PROTOCOL_TCP)
        Engine->SetTCPMode(true);
    else
        Engine->SetSerialMode(mode == PROTOCOL_ASCII ? 2 : 1);
    if (const TPropValue* t = Row(ROW_TIMEOUT))
        ApplyTimeout(t->Value, "ClsInterface::Connect");
    Engine->PortSend = ClsModbusM::TPortSend(&PortSendThunk, port);
    Engine->PortInstance = port;
    port->SetAddReadEvent(Owner, DoNotifyUpdate::Of<&ClsInterface::OnCommRead>(this));
    Engine->Online = true;
    if (TPropValue* p = Row(ROW_PROTOCOL))
        p->ReadOnly = true;
    State = 1;
    return true;
}

void ClsInterface::Disconnect()
{
    State = 0;
    if (TPropValue* p = Row(ROW_PROTOCOL))
        p->ReadOnly = false;
    Engine->Online = false;
    TRACE_PLACE("ClsInterface::Disconnect", kFile);
    TraceMessage(0, "disconnect modbus master");
    if (TPinzVqx* port = Owner ? Owner->Parent : nullptr)
        port->Disconnect();
    ReadEvents.Clear();
    SetOwnFail({});
    if (TPropValue* r = Row(ROW_RETRY))
        r->ReadOnly = false;
}

int ClsInterface::SendData(const void* block, int)
{
    const auto* param = static_cast<const TPinzSendParam*>(block);
    const auto* request = param ? static_cast<const TMbRequest*>(param->Data) : nullptr;
    if (!request)
        return 0;
    Engine->Request(request->Slave, request->Function, request->Address, request->Quantity, request->Data,
                    request->Data ? request->Length : 0);
    return 0;
}

void ClsInterface::OnCommRead(void*, int, int length, const void* data)
{
    if (length <= 0 || !data)
        return;
    const int n = length / RecordSize;
    const auto* records = static_cast<const unsigned char*>(data);
    unsigned char bytes[256];
    const bool owned = Queue->RequestOwnership();
    for (int done = 0; owned && done < n;) {
        const int chunk = std::min(n - done, static_cast<int>(sizeof bytes));
        for (int i = 0; i < chunk; ++i)
            bytes[i] = records[static_cast<size_t>(done + i) * static_cast<size_t>(RecordSize) +
                               offsetof(TPinzRxData, Value)];
        Queue->Push(bytes, chunk);
        done += chunk;
    }
    if (owned)
        Queue->ReleaseOwnership();
}

void ClsInterface::OnMbmResult(int)
{
    unsigned char buffer[1024];
    const int n = static_cast<int>(std::min<size_t>(Engine->Reply.size(), 255));
    std::memcpy(buffer, Engine->Reply.data(), static_cast<size_t>(n));
    ReadEvents.Call(Owner, 0, n, buffer);
}

void ClsInterface::OnMbmFail(unsigned char code)
{
    if (const TOwnFail own = OwnFail())
        own(code);
    unsigned char byte = code;
    ReadEvents.Call(Owner, 0, -1, &byte);
}

void ClsInterface::SetOwnFail(TOwnFail ev)
{
    std::lock_guard<std::mutex> g(m_failLock);
    m_ownFail = ev;
}

ClsInterface::TOwnFail ClsInterface::OwnFail() const
{
    std::lock_guard<std::mutex> g(m_failLock);
    return m_ownFail;
}

void ClsInterface::SendParam(const TPinzSendParam* param)
{
    TPinDevice* d = PinDeviceOf(param);
    if (!d)
        return;
    switch (d->Cmd) {
    case PD_SET_UNIT_PANEL: UnitPanel = reinterpret_cast<TWinControl*>(d->Arg1); break;
    case PD_SET_PROPERTY_GRID:
        if (d->Arg1)
            HostGrid = reinterpret_cast<TWinControl*>(d->Arg1);
        break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        if (d->Data)
            LangNode = *static_cast<TXmlNode*>(d->Data);
        SetPropCaptions();
        break;
    case PD_GET_CAPTION: {
        const TPropValue* p = Row(ROW_PROTOCOL);
        Caption = p ? p->SelectedItem() : std::string();
        d->Data = &Caption;
        break;
    }
    case PD_GET_STATE:
        HostTree = static_cast<IHostTree*>(d->Data);
        d->Data = &State;
        break;
    default: break;
    }
}

void ClsInterface::SetPropCaptions()
{
    LangTexts.Clear();
    const std::string section = "_" + std::to_string(Owner ? Owner->Info.Type : PT_MODBUS_MASTER);
    for (TXmlNode t : LangNode.child(section.c_str()).children())
        if (t.type() == pugi::node_element)
            LangTexts.Add(t.text().get());
    if (LangTexts.Count < kLanguageTexts) {
        // Rows whose text is missing keep their present caption.
        TRACE_PLACE("ClsInterface::SetPropCaptions", kFile);
        TraceMessage(2, "ModBus Master : language section %s holds %d of %d texts", section.c_str(),
                     LangTexts.Count, kLanguageTexts);
    }
    for (int i = 0; i <= ROW_TIMEOUT; ++i)
        if (TPropValue* r = Row(i); r && i < LangTexts.Count)
            r->SetName(LangTexts.Items[i]);
    if (TPropValue* r = Row(ROW_RETRY); r && LangTexts.Count > 27)
        r->SetName(LangTexts.Items[27]);
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType)
{
    if (!node.first_child() || !node.find_child([](TXmlNode n) { return n.type() == pugi::node_element; }))
        return;
    TPropValue* protocol = Row(ROW_PROTOCOL);
    TPropValue* timeout = Row(ROW_TIMEOUT);
    TPropValue* retry = Row(ROW_RETRY);
    if (!protocol || !timeout || !retry)
        return;

    const std::string modeText = node.child("Mode").text().get();
    long long mode = PropStrictInt(modeText, 0);
    if (mode < 0 || mode >= protocol->ItemCount()) {
        TRACE_PLACE("ClsInterface::ReadConfig", kFile);
        TraceMessage(2, "ModBus Master : stored Mode \"%s\" is not a protocol, RTU taken", modeText.c_str());
        mode = PROTOCOL_RTU;
    }
    protocol->ItemIndex = static_cast<intptr_t>(mode);
    Caption = protocol->SelectedItem();

    const std::string timeoutText = node.child("Timeout").text().get();
    const double t = PropDecimalPrefix(timeoutText.c_str());
    if (PropIsNumberText(timeoutText) && (t < 0 || t > 65535)) {
        TRACE_PLACE("ClsInterface::ReadConfig", kFile);
        TraceMessage(2, "ModBus Master : stored time-out \"%s\" refused, %s kept", timeoutText.c_str(),
                     timeout->Value);
    } else {
        timeout->SetValue(timeoutText);
    }

    TXmlNode r = node.child("Retry");
    std::string retryText = r ? r.text().get() : "3";
    if (PropStrictInt(retryText, -2) == -2)
        retryText = "3";
    retry->SetValue(retryText);
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    while (node.first_child())
        node.remove_child(node.first_child());
    const TPropValue* protocol = Row(ROW_PROTOCOL);
    node.append_child("Mode").text().set(std::to_string(protocol ? protocol->ItemIndex : 0).c_str());
    node.append_child("Timeout").text().set(Row(ROW_TIMEOUT) ? Row(ROW_TIMEOUT)->Value : "");
    node.append_child("Retry").text().set(Row(ROW_RETRY) ? Row(ROW_RETRY)->Value : "");
}

void ClsInterface::SetCopyPinz(TPinzVqx* other)
{
    if (!other || !other->PropList || other->PropList->Count <= ROW_TIMEOUT)
        return;
    TPropValue* theirTimeout = other->PropList->Items[ROW_TIMEOUT];
    TPropValue* theirProtocol = other->PropList->Items[ROW_PROTOCOL];
    if (const TPropValue* t = Row(ROW_TIMEOUT))
        theirTimeout->SetValue(t->Value);
    if (const TPropValue* p = Row(ROW_PROTOCOL))
        theirProtocol->ItemIndex = p->ItemIndex;
}

bool ClsInterface::DAQRun(TDaqRunType)
{
    if (TPropValue* r = Row(ROW_RETRY))
        r->ReadOnly = true;
    return true;
}

void ClsInterface::DAQStop(TDaqRunType)
{
    if (TPropValue* r = Row(ROW_RETRY))
        r->ReadOnly = false;
}

TPropChangeResult ClsInterface::PropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    TPropValue* r = Row(index);
    switch (index) {
    case ROW_ABOUT:
        return (kind == pctButton || kind == pctDblClick) ? pcrShowInform : pcrOk;
    case ROW_PROTOCOL:
        if ((kind == pctSelect || kind == pctDblClick) && r) {
            if (r->ItemIndex >= 0)
                Caption = r->SelectedItem();
            RepaintTree();
            NotifyRowsChanged(row, index);
        }
        return pcrOk;
    case ROW_TIMEOUT:
    case ROW_RETRY: {
        if (kind != pctEdit || !r)
            return pcrOk;
        const TPropChangeResult check = PropCheckRange(*r);
        if (check != pcrOk)
            return check;
        if (index == ROW_TIMEOUT)
            ApplyTimeout(r->Value, "ClsInterface::PropertyChange");
        NotifyRowsChanged(row, index);
        return pcrOk;
    }
    default: return pcrOk;
    }
}

}  // namespace mbm
