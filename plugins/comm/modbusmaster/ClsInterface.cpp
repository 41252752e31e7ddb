/*
 * Connects a Modbus protocol engine to its owner's parent port and shows the settings as property
 * rows. Connect opens the port, sets the engine's mode, time-out and sender, and registers
 * OnCommRead, which takes the bytes out of the port's records and feeds the ring the engine reads.
 * SendData passes a request block to the engine; its outcome comes back through OnMbmResult or
 * OnMbmFail, which call the registered read events. Disconnect clears those listeners and the
 * failure closure, so both have to be set again after Connect.
 */
#include "ClsInterface.h"
#include "NumberText.h"

#include "FormInfo.h"

#include "MbRequest.h"
#include "PortOpen.h"
#include "PropCheck.h"
#include "SettingRead.h"
#include "Tracedaq.h"

#include <QWidget>

#include <algorithm>
#include <cstring>
#include <string>

namespace mbm {

namespace {

constexpr const char* kTraceFile = "ClsInterface";
// The rows take texts up to this index of the language section.
constexpr int kLanguageTexts = 28;

// The engine holds its port as an untyped pointer. The cast back is valid only because Connect
// stores a TPinzVqx* in PortInstance.
int PortSendThunk(void* port, const void* data, int length)
{
    return static_cast<TPinzVqx*>(port)->SendData(data, length);
}

}  // namespace

// The receive path is wired before a port is known: Queue opens the ring first, then the engine's
// QueueView is attached to that same ring with the same size. Bytes pushed by OnCommRead are
// therefore the ones the engine reads.
ClsInterface::ClsInterface()
{
    CommonCommands = pcPropertyGrid | pcLanguage | pcCaption | pcState;
    Caption = "RTU";
    EmptyElementWritesDefaults = false;
    Queue = new TSharedMemory("MBM");
    Queue->Open(ClsModbusM::kRxBufferSize, true);
    Engine = new ClsModbusM;
    Engine->QueueView->ShareRing(*Queue);
    Engine->QueueView->Open(ClsModbusM::kRxBufferSize, false);
    Engine->OnResult = ClsModbusM::TResultEvent::Of<&ClsInterface::OnMbmResult>(this);
    Engine->OnFail = ClsModbusM::TFailEvent::Of<&ClsInterface::OnMbmFail>(this);
    // Names the same method and object as the closure Connect registers on the port; change the
    // two together.
    Engine->OwnReader = DoNotifyUpdate::Of<&ClsInterface::OnCommRead>(this);
}

ClsInterface::~ClsInterface()
{
    // The registration on the port goes with the base: a master freed while its port stays open
    // is never called with the port's next bytes.
    delete Engine;
    Engine = nullptr;
    // The engine's view shares this queue's ring, so the queue is freed after the engine.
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
    // Rows are found by position, so the order of these calls must match the enum: header rows 0
    // to 4, then Protocol at 5, Timeout at 6 and Retry at 7. A row inserted between them would
    // shift the ones requesters read.
    BuildHeaderRows("ModBus Master");
    AddOwnRow(pkList, "Protocol", "", {"RTU", "ASCII", "ModBus TCP"}, PROTOCOL_RTU);
    TPropValue* timeout = AddOwnRow(pkEdit, "Timeout", std::to_string(kDefaultTimeout));
    timeout->SetUnit("msec");
    timeout->SetMin(std::to_string(kTimeoutLo));
    timeout->SetMax(std::to_string(kTimeoutHi));
    TPropValue* retry = AddOwnRow(pkEdit, "Retry", std::to_string(kDefaultRetry));
    retry->SetMin(std::to_string(kRetryLo));
    retry->SetMax(std::to_string(kRetryHi));
    Caption = "RTU";
}

// The page reaches the master only through these closures. They capture this object, so the page
// has to be gone before the object is.
QWidget* ClsInterface::CreateInfoPage(QWidget* parent)
{
    TMbmTestLink link;
    link.OpenPort = [this](TClosure<void(bool)> done) {
        TPinzVqx* port = Owner ? Owner->Parent : nullptr;
        TPortOpen request{done};
        // True only when the port took the request and will answer through the closure. With no
        // port, or with another result, the page goes straight to Connect.
        return port && SendPinDevice(port, PD_OPEN_PORT, 0, 0, {}, &request).Result == 1;
    };
    link.EndOpenPort = [this] {
        if (TPinzVqx* port = Owner ? Owner->Parent : nullptr)
            SendPinDevice(port, PD_OPEN_PORT);
    };
    link.Connect = [this] { return Connect(nullptr); };
    link.Disconnect = [this] { Disconnect(); };
    // Either connection counts: this master's own, or the parent port's when something else has
    // opened it.
    link.LineInUse = [this] { return Owner && (Owner->Connected || (Owner->Parent && Owner->Parent->Connected)); };
    link.Send = [this](const TTestRequest& r) {
        // The request points into r and both blocks live on this stack frame, so they are valid
        // only until SendData returns. Empty data becomes a null pointer, which SendData turns
        // into length 0.
        TMbRequest request{r.Slave, r.Function, r.Address, r.Quantity, r.Reserved,
                           static_cast<uint8_t>(r.Data.size()), r.Data.empty() ? nullptr : r.Data.data()};
        TPinzSendParam block;
        block.Data = &request;
        SendData(&block, sizeof block);
    };
    link.AddReadEvent = [this](DoNotifyUpdate ev) { AddReadEventOn(Owner, ev); };
    link.DelReadEvent = [this](DoNotifyUpdate ev) { DelReadEventOn(Owner, ev); };
    link.SetOwnFail = [this](TOwnFail ev) { SetOwnFail(ev); };
    link.TxText = [this] { return Engine->TxText(); };
    link.RxText = [this] { return Engine->RxText(); };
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

std::string ClsInterface::InfoCaption() const { return Text(7, "ModBus Master"); }

bool ClsInterface::ApplyTimeout(const std::string& text, const char* place)
{
    int v = 0;
    if (ReadIntIn(text, kTimeoutLo, kTimeoutHi, v) != TIntRead::Ok) {
        TRACE_PLACE(place, kTraceFile);
        TraceMessage(2, "ModBus Master : time-out \"%s\" refused, it must lie within %d to %d ms", text.c_str(),
                     kTimeoutLo, kTimeoutHi);
        return false;
    }
    // The upper limit of 10000 fits the 16-bit field, so the cast loses nothing. Refused text
    // returns before this line and leaves the engine's former time-out in force.
    Engine->Timeout = static_cast<unsigned short>(v);
    return true;
}

void ClsInterface::TellPanel(const std::string& text)
{
    TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
    TraceMessage(2, "%s", text.c_str());
    // StatusSender points to the host's own pointer, so both levels are tested: the host may have
    // given no slot, or the slot may be empty now.
    if (StatusSender && *StatusSender)
        (*StatusSender)->Send(3, "", text.c_str());
}

// The port is connected first, and a failure there returns before the engine, rows or State are
// touched, so a failed Connect needs no undoing.
bool ClsInterface::Connect(void*)
{
    TPinzVqx* port = Owner ? Owner->Parent : nullptr;
    if (!port || !port->Connect(nullptr))
        return false;
    const TPropValue* protocol = Row(ROW_PROTOCOL);
    // A missing row counts as RTU. So does an index of -1: it is neither TCP nor ASCII and ends in
    // serial mode 1.
    const intptr_t mode = protocol ? protocol->ItemIndex : static_cast<intptr_t>(PROTOCOL_RTU);
    if (mode == PROTOCOL_TCP)
        Engine->SetTCPMode(true);
    else
        Engine->SetSerialMode(mode == PROTOCOL_ASCII ? 2 : 1);
    // The result is not used: refused text is traced and the connect goes on with the time-out the
    // engine already has.
    if (const TPropValue* t = Row(ROW_TIMEOUT))
        ApplyTimeout(t->Value, "ClsInterface::Connect");
    // Another device's worker may be sending through the engine: its sender is the same as long
    // as the port is, and is not written over then.
    if (const ClsModbusM::TPortSend send(&PortSendThunk, port); Engine->PortSend != send)
        Engine->PortSend = send;
    Engine->PortInstance = port;
    AddReadEventOn(port, DoNotifyUpdate::Of<&ClsInterface::OnCommRead>(this));
    // Set only after mode, time-out, sender and reader are in place. The protocol row is then
    // locked, because the mode is taken from it here and not while connected.
    Engine->Online = true;
    if (TPropValue* p = Row(ROW_PROTOCOL))
        p->ReadOnly = true;
    State = 1;
    return true;
}

void ClsInterface::Disconnect()
{
    // Undoes Connect and also frees the Retry row, so a disconnect without a preceding DAQStop
    // does not leave that row locked.
    State = 0;
    if (TPropValue* p = Row(ROW_PROTOCOL))
        p->ReadOnly = false;
    Engine->Online = false;
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "disconnect modbus master");
    if (TPinzVqx* port = Owner ? Owner->Parent : nullptr)
        port->Disconnect();
    // Drops all the listeners, not just those of one requester.
    ReadEvents.Clear();
    SetOwnFail({});
    if (TPropValue* r = Row(ROW_RETRY))
        r->ReadOnly = false;
}

// The block must be a TPinzSendParam whose Data is a TMbRequest; the length argument is not looked
// at. The return value is 0 with or without a request, so callers learn the outcome from the read
// events.
int ClsInterface::SendData(const void* block, int)
{
    const auto* param = static_cast<const TPinzSendParam*>(block);
    const auto* request = param ? static_cast<const TMbRequest*>(param->Data) : nullptr;
    if (!request)
        return 0;
    // A null data pointer forces length 0 whatever the request says, so the engine is not given a
    // count without bytes.
    Engine->Request(request->Slave, request->Function, request->Address, request->Quantity, request->Data,
                    request->Data ? request->Length : 0);
    return 0;
}

void ClsInterface::OnCommRead(void*, int, int length, const void* data)
{
    if (length <= 0 || !data)
        return;
    // Each record carries one byte at the offset of Value. Only whole records count: with 11-byte
    // records, a length of 25 gives 2 and the last 3 bytes are left out.
    const int n = length / RecordSize;
    const auto* records = static_cast<const unsigned char*>(data);
    // When the engine takes the records itself they must not be queued too, or the same bytes
    // would arrive twice.
    if (Engine->TakePumped(records, n, RecordSize, offsetof(TPinzRxData, Value)))
        return;
    unsigned char bytes[256];
    const bool owned = Queue->RequestOwnership();
    for (int done = 0; owned && done < n;) {
        // Goes through the stack buffer in parts of at most 256 bytes: 600 records are pushed as
        // 256, 256 and 88. Ownership is held across all parts, so they stay together in the queue.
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
    // At most 255 reply bytes are passed on, well within the buffer. The listeners get a pointer
    // into this stack frame and must copy what they keep.
    const int n = static_cast<int>(std::min<size_t>(Engine->Reply.size(), 255));
    std::memcpy(buffer, Engine->Reply.data(), static_cast<size_t>(n));
    ReadEvents.Call(Owner, 0, n, buffer);
}

void ClsInterface::OnMbmFail(unsigned char code, bool fromDevice)
{
    // OwnFail returns a copy taken under the lock, and the call is made after the lock is
    // released. The closure may thus call SetOwnFail, or Disconnect which does so, without a
    // deadlock.
    if (const TOwnFail own = OwnFail())
        own(code, fromDevice);
    unsigned char byte = code;
    // The channel tells a device's exception code from the master's own failure of the same number.
    ReadEvents.Call(Owner, fromDevice ? MBF_DEVICE_EXCEPTION : 0, -1, &byte);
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

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    if (d->Cmd == PD_SET_TRACE)
        StatusSender = static_cast<TWzTrace**>(d->Data);
    else if (d->Cmd == PD_SET_UNIT_PANEL)
        UnitPanel = reinterpret_cast<TWinControl*>(d->Arg1);
}

std::string ClsInterface::NodeCaption()
{
    const TPropValue* p = Row(ROW_PROTOCOL);
    return p ? p->SelectedItem() : std::string();
}

int ClsInterface::LanguageTextCount() const { return kLanguageTexts; }

void ClsInterface::OnLanguage()
{
    // Retry's caption is text 27, the last of the 28, apart from the other rows' texts because the
    // information form uses 7 to 26.
    ApplyRowCaptions(ROW_GENERAL, ROW_TIMEOUT, 0);
    ApplyRowCaptions(ROW_RETRY, ROW_RETRY, 27);
}

std::vector<TPinzSetting> ClsInterface::Settings() const
{
    // The skCustom entries come back to WriteSetting and ReadSetting below; Mode is left to the
    // base class.
    return {{"Mode", ROW_PROTOCOL, skSelection, PROTOCOL_RTU},
            {"Timeout", ROW_TIMEOUT, skCustom},
            {"Retry", ROW_RETRY, skCustom}};
}

std::string ClsInterface::WriteSetting(const TPinzSetting& s) const
{
    const TPropValue* r = Row(s.Row);
    return s.Kind == skCustom ? std::string(r ? r->Value : "") : ClsInterfaceBase::WriteSetting(s);
}

void ClsInterface::ReadSetting(const TPinzSetting& s, TXmlNode element)
{
    TPropValue* r = Row(s.Row);
    if (!r)
        return;
    if (s.Row == ROW_TIMEOUT || s.Row == ROW_RETRY) {
        // Read as a typed value is, within the row's limits; a project without the element keeps
        // the default, one whose text is refused gets it too and the panel is told.
        const bool timeout = s.Row == ROW_TIMEOUT;
        const int def = timeout ? kDefaultTimeout : kDefaultRetry;
        int value = def;
        if (element) {
            const std::string why = ReadSettingIn(s.Element, element.text().get(), timeout ? kTimeoutLo : kRetryLo,
                                                  timeout ? kTimeoutHi : kRetryHi, def, "ModBus Master", value);
            if (!why.empty())
                TellPanel(why);
        }
        // Writes the number back, not the text read, so the row holds the plain form. Only the row
        // changes here; the engine gets the time-out at Connect or on an edit.
        r->SetValue(std::to_string(value));
    } else {
        ClsInterfaceBase::ReadSetting(s, element);
    }
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType kind)
{
    // The base reads the rows first, since the caption is taken from the protocol row. With
    // nothing selected the former caption stays.
    ClsInterfaceBase::ReadConfig(node, kind);
    if (const TPropValue* p = Row(ROW_PROTOCOL); p && p->ItemIndex >= 0)
        Caption = p->SelectedItem();
}

void ClsInterface::SetCopyPinz(TPinzVqx* other)
{
    // Copies from this master to the other one. The count must exceed 6 so that rows 5 and 6 both
    // exist there; Retry is not copied.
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
    // Locks Retry for the length of a run; DAQStop or Disconnect frees it.
    if (TPropValue* r = Row(ROW_RETRY))
        r->ReadOnly = true;
    return true;
}

void ClsInterface::DAQStop(TDaqRunType)
{
    if (TPropValue* r = Row(ROW_RETRY))
        r->ReadOnly = false;
}

TPropChangeResult ClsInterface::OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    TPropValue* r = Row(index);
    switch (index) {
    case ROW_PROTOCOL:
        // A choice changes the caption and the tree only. The engine's mode follows at the next
        // Connect.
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
        // The reader and the limits of the project file: what it would refuse is refused here,
        // and the grid shows the value in use again.
        const bool timeout = index == ROW_TIMEOUT;
        int value = 0;
        switch (ReadIntIn(r->Value, timeout ? kTimeoutLo : kRetryLo, timeout ? kTimeoutHi : kRetryHi, value)) {
        case TIntRead::NotANumber: return pcrReject;
        case TIntRead::OutOfRange: return pcrOutOfRange;
        case TIntRead::Ok: break;
        }
        // The row shows the number as read: "+5" becomes "5".
        r->SetValue(std::to_string(value));
        // A new time-out reaches the engine at once, also while connected. Retry stays in its row,
        // where requesters read it.
        if (timeout)
            ApplyTimeout(r->Value, "ClsInterface::PropertyChange");
        NotifyRowsChanged(row, index);
        return pcrOk;
    }
    default: return pcrOk;
    }
}

}  // namespace mbm
