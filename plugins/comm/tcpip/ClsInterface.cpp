#include "ClsInterface.h"
#include "SettingRead.h"
#include "NumberText.h"

#include "PinzRxData.h"
#include "PropCheck.h"
#include "Tracedaq.h"

#include <QTcpSocket>

#include <cstdlib>

namespace tcpip {

namespace {

constexpr const char* kTraceFile = "ClsInterface";

}  // namespace

ClsInterface::ClsInterface() : Socket(std::make_unique<TClsTCP>())
{
    CommonCommands = pcPropertyGrid | pcLanguage | pcCaption | pcState | pcTimeCounter;
    Socket->OnRead = TClsTCP::TReadEvent::Of<&ClsInterface::OnSocketRead>(this);
    Socket->OnlyReader = TClsTCP::TOnlyReader::Of<&ClsInterface::IsOnlyReader>(this);
    Socket->OnLost = TClsTCP::TLostEvent::Of<&ClsInterface::OnSocketLost>(this);
    Socket->OnRefused = TClsTCP::TRefusedEvent::Of<&ClsInterface::OnPeerRefused>(this);
}

ClsInterface::~ClsInterface()
{
    ReadEvents.Clear();
    Socket.reset();
}

void ClsInterface::InitInformForm()
{
    ClearRows();
    BuildHeaderRows("TCP/IP");
    AddOwnRow(pkList, "Socket Type", "", {"Server", "Client"}, kModeClient);
    AddOwnRow(pkEdit, "Address", "127.0.0.1");
    TPropValue* port = AddOwnRow(pkEdit, "Port", "502");
    port->SetMin(std::to_string(kPortLo));
    port->SetMax(std::to_string(kPortHi));
    TPropValue* timeout = AddOwnRow(pkEdit, "Connection Timeout", std::to_string(kDefaultTimeout));
    timeout->SetMin(std::to_string(kTimeoutLo));
    timeout->SetMax(std::to_string(kTimeoutHi));
    AddOwnRow(pkList, "Client Type", "", {"NonBlocking", "Blocking"}, 0);
    // Only these addresses may connect to the server; the row matters in server mode.
    AddOwnRow(pkEdit, "Allowed peers", "127.0.0.1")->Enabled = false;
    Caption = Row(ROW_ADDRESS)->Value;
}

// ---------------------------------------------------------------- connection

int ClsInterface::ApplySettings()
{
    Socket->SetMode(static_cast<int>(Row(ROW_SOCKET_TYPE)->ItemIndex));
    Socket->Address = Row(ROW_ADDRESS)->Value;
    // The row's own limits: a project may hold what the row would refuse.
    int timeout = kDefaultTimeout;
    if (ReadIntIn(Row(ROW_TIMEOUT)->Value, kTimeoutLo, kTimeoutHi, timeout) != TIntRead::Ok) {
        TRACE_PLACE("ClsInterface::ApplySettings", kTraceFile);
        TraceMessage(2, "TCP/IP : connection time-out \"%s\" refused (0 to 10000 ms), %d ms used", Row(ROW_TIMEOUT)->Value,
                     kDefaultTimeout);
        timeout = kDefaultTimeout;
    }
    Socket->ClientType = static_cast<uint8_t>(Row(ROW_CLIENT_TYPE)->ItemIndex == 1 ? 1 : 0);
    Socket->AllowedPeers = Row(ROW_ALLOWED_PEERS)->Value;
    // OnRead stays as the constructor set it: the reader thread and a requester's pump call it
    // while another device's connect applies the rows again.
    Row(ROW_ADDRESS)->Enabled = false;
    Row(ROW_SOCKET_TYPE)->Enabled = false;
    Row(ROW_PORT)->Enabled = false;
    int port = 0;
    if (ReadIntIn(Row(ROW_PORT)->Value, kPortLo, kPortHi, port) != TIntRead::Ok)
        return -1;
    Socket->PortNumber = port;
    return timeout;
}

bool ClsInterface::Connect(void*)
{
    if (!Row(ROW_SOCKET_TYPE))
        return false;
    const int timeout = ApplySettings();
    if (timeout < 0) {
        TRACE_PLACE("ClsInterface::Connect", kTraceFile);
        TraceMessage(2, "TCP/IP : port \"%s\" is no TCP port (1..65535), not connected", Row(ROW_PORT)->Value);
        State = 0;
    } else if (m_ahead != akNone) {
        // The connect made ahead has answered, or the host stopped waiting for it: that answer
        // stands, with no second wait on the main thread.
        const bool open = m_ahead == akOpened && Socket->LinkUp();
        if (!open)
            Socket->Close();
        m_ahead = open ? akNone : akFailed;
        State = open ? 1 : 0;
    } else {
        State = Socket->Open(timeout) ? 1 : 0;
    }
    // The host says only that the connect failed: why is told here, once.
    if (State == 0 && Socket->TakeNoThread()) {
        const std::string where = Socket->Mode == kModeServer
                                      ? "TCP/IP server port " + std::to_string(Socket->PortNumber) + " : not listening"
                                      : "TCP/IP " + Socket->Address + ":" + std::to_string(Socket->PortNumber) +
                                            " : not connected";
        TellPanel(where + ", its thread could not start (no thread left to the program)", 4);
    }
    if (State == 0)
        Disconnect();
    RepaintTree();
    return State == 1;
}

int ClsInterface::OpenAhead(const TPortOpen& request)
{
    if (!Row(ROW_SOCKET_TYPE) || Socket->IsOpen())
        return 0;
    const int timeout = ApplySettings();
    // A server listens at once; a bad port or no time-out fails at once: Connect answers those.
    if (Socket->Mode == kModeServer || timeout <= 0) {
        CloseLine();
        return 0;
    }
    m_ahead = akPending;
    m_aheadDone = request.Done;
    State = 2;
    RepaintTree();
    Socket->DialAhead(timeout, TClsTCP::TDialEvent::Of<&ClsInterface::OnDialed>(this));
    return 1;
}

void ClsInterface::OnDialed(bool opened)
{
    m_ahead = opened ? akOpened : akFailed;
    State = opened ? 1 : 0;
    RepaintTree();
    const auto done = m_aheadDone;
    m_aheadDone = {};
    if (done)
        done(opened);
}

void ClsInterface::EndOpenAhead()
{
    const TAhead ahead = m_ahead;
    m_ahead = akNone;
    m_aheadDone = {};
    // Opened for a Connect that never came, or still under way: nothing is left open. No
    // Connect took the line, so the registrations are not the pass's to drop.
    if (ahead == akPending || ahead == akOpened)
        CloseLine();
}

void ClsInterface::CloseLine()
{
    Socket->Close();
    Row(ROW_SOCKET_TYPE)->Enabled = true;
    Row(ROW_PORT)->Enabled = true;
    State = 0;
    Row(ROW_ADDRESS)->Enabled = Row(ROW_SOCKET_TYPE)->ItemIndex == kModeClient;
    RepaintTree();
}

void ClsInterface::Disconnect()
{
    CloseLine();
    ReadEvents.Clear();
}

void ClsInterface::OnSocketLost()
{
    // The other side closed: show it, so that the next request fails at once and Connect
    // opens anew. Registrations stay until the host disconnects.
    State = 0;
    TRACE_PLACE("ClsInterface::OnSocketLost", kTraceFile);
    TraceMessage(2, "TCP/IP : connection to %s:%d closed by the other side", Socket->Address.c_str(),
                 Socket->PortNumber);
    RepaintTree();
}

void ClsInterface::OnPeerRefused(const char* address)
{
    if (StatusSender && *StatusSender) {
        const std::string text = std::string("TCP/IP : connection from ") + address +
                                 " refused; the address is not in \"Allowed peers\"";
        (*StatusSender)->Send(2, "TCP/IP", text.c_str());
    }
}

void ClsInterface::OnSocketRead(int, const unsigned char* data, int length)
{
    if (length <= 0)
        return;
    const int n = StampRxBytes(data, length, m_records);
    ReadEvents.Call(Owner, 0, n, m_records.data());
}

int ClsInterface::SendData(const void* data, int length) { return Socket->Send(data, length); }

int ClsInterface::ReadData(void* buffer, int length) { return Socket->Receive(buffer, length); }

bool ClsInterface::DAQRun(TDaqRunType) { return true; }

void ClsInterface::DAQStop(TDaqRunType) {}

// ---------------------------------------------------------------- commands

std::string ClsInterface::NodeCaption() { return Row(ROW_ADDRESS) ? Row(ROW_ADDRESS)->Value : ""; }

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    // Refused peers are reported to the operator through the host's status messages.
    if (d->Cmd == PD_SET_TRACE)
        StatusSender = static_cast<TWzTrace**>(d->Data);
    else if (d->Cmd == PD_GET_PORT_LINK)
        d->Data = Socket->Link();
    else if (d->Cmd == PD_OPEN_PORT && d->Data)
        d->Result = OpenAhead(*static_cast<const TPortOpen*>(d->Data));
    else if (d->Cmd == PD_OPEN_PORT)
        EndOpenAhead();
}

void ClsInterface::ReadParam(TPinzReadParam* param)
{
    if (param && param->Code == 4)
        param->Data = &Available;
}

void ClsInterface::OnLanguage()
{
    ApplyRowCaptions(ROW_GENERAL, ROW_CLIENT_TYPE, 0);
    ApplyRowEntries(ROW_SOCKET_TYPE, 10, 2);
    ApplyRowEntries(ROW_CLIENT_TYPE, 12, 2);
    ApplyRowCaptions(ROW_ALLOWED_PEERS, ROW_ALLOWED_PEERS, 14);
}

// ---------------------------------------------------------------- rows

void ClsInterface::SetServerRowsEnabled(bool server)
{
    Row(ROW_ADDRESS)->Enabled = !server;
    Row(ROW_CLIENT_TYPE)->Enabled = !server;
    Row(ROW_TIMEOUT)->Enabled = !server;
    Row(ROW_ALLOWED_PEERS)->Enabled = server;
}

TPropChangeResult ClsInterface::OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    const bool select = kind == pctSelect || kind == pctDblClick;
    switch (index) {
    case ROW_SOCKET_TYPE:
        if (!select)
            return pcrOk;
        Socket->SetMode(static_cast<int>(Row(ROW_SOCKET_TYPE)->ItemIndex));
        SetServerRowsEnabled(Row(ROW_SOCKET_TYPE)->ItemIndex == kModeServer);
        NotifyRowsChanged(row, index);
        return pcrChanged;
    case ROW_ADDRESS:
        Caption = Row(ROW_ADDRESS)->Value;
        RepaintTree();
        Socket->Address = Row(ROW_ADDRESS)->Value;
        NotifyRowsChanged(row, index);
        return pcrOk;
    case ROW_PORT:
    case ROW_TIMEOUT: {
        // The reader and the limits of the project file: what it would refuse is refused here,
        // and the grid shows the value in use again.
        if (kind != pctEdit)
            return pcrOk;
        const bool port = index == ROW_PORT;
        int value = 0;
        switch (ReadIntIn(Row(index)->Value, port ? kPortLo : kTimeoutLo, port ? kPortHi : kTimeoutHi, value)) {
        case TIntRead::NotANumber: return pcrReject;
        case TIntRead::OutOfRange: return pcrOutOfRange;
        case TIntRead::Ok: break;
        }
        Row(index)->SetValue(std::to_string(value));
        NotifyRowsChanged(row, index);
        return pcrOk;
    }
    case ROW_CLIENT_TYPE:
        if (!select)
            return pcrOk;
        Socket->ClientType = static_cast<uint8_t>(Row(ROW_CLIENT_TYPE)->ItemIndex == 1 ? 1 : 0);
        NotifyRowsChanged(row, index);
        return pcrOk;
    case ROW_ALLOWED_PEERS:
        if (!TClsTCP::ParsePeers(Row(ROW_ALLOWED_PEERS)->Value, nullptr))
            return pcrReject;
        Socket->AllowedPeers = Row(ROW_ALLOWED_PEERS)->Value;
        NotifyRowsChanged(row, index);
        return pcrOk;
    default: return pcrOk;
    }
}

// ---------------------------------------------------------------- settings

void ClsInterface::SetCopyPinz(TPinzVqx* other)
{
    if (!other || other->Info.Type != PT_TCPIP || !other->PropList || other->PropList->Count < ROW_COUNT)
        return;
    TPropValue** dst = other->PropList->Items;
    dst[ROW_ADDRESS]->SetValue(Row(ROW_ADDRESS)->Value);
    dst[ROW_PORT]->SetValue(Row(ROW_PORT)->Value);
    dst[ROW_TIMEOUT]->SetValue(Row(ROW_TIMEOUT)->Value);
    dst[ROW_CLIENT_TYPE]->ItemIndex = Row(ROW_CLIENT_TYPE)->ItemIndex;
    dst[ROW_ALLOWED_PEERS]->SetValue(Row(ROW_ALLOWED_PEERS)->Value);
}

std::vector<TPinzSetting> ClsInterface::Settings() const
{
    return {
        {"SocketType", ROW_SOCKET_TYPE, skSelection, 0},
        {"Address", ROW_ADDRESS, skValue},
        {"Port", ROW_PORT, skValue},
        // A project without the element keeps the default, as the master's Timeout does.
        {"TimeOut", ROW_TIMEOUT, skValue, 0, true},
        {"ClientType", ROW_CLIENT_TYPE, skSelection, 0},
        // Projects written before the row existed keep the default.
        {"AllowedPeers", ROW_ALLOWED_PEERS, skValue, 0, true},
    };
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType kind)
{
    ClsInterfaceBase::ReadConfig(node, kind);
    Row(ROW_ALLOWED_PEERS)->Enabled = Row(ROW_SOCKET_TYPE)->ItemIndex == kModeServer;
    Caption = Row(ROW_ADDRESS)->Value;
    // Stored values are read as typed ones are; what is not used as written is told. A port that
    // is none is kept, so that no other instrument is dialled: the port stays unconnected.
    const std::string owner = std::string("TCP/IP ") + Row(ROW_ADDRESS)->Value;
    int value = 0;
    std::string why =
        ReadSettingIn("TimeOut", Row(ROW_TIMEOUT)->Value, kTimeoutLo, kTimeoutHi, kDefaultTimeout, owner, value);
    Row(ROW_TIMEOUT)->SetValue(std::to_string(value));
    if (!why.empty())
        TellPanel(why);
    if (ReadIntIn(Row(ROW_PORT)->Value, kPortLo, kPortHi, value) == TIntRead::Ok)
        Row(ROW_PORT)->SetValue(std::to_string(value));
    else
        TellPanel(std::string("Port \"") + Row(ROW_PORT)->Value + "\" refused (" + owner +
                  "): not connected; Port takes " + std::to_string(kPortLo) + " to " + std::to_string(kPortHi));
}

void ClsInterface::TellPanel(const std::string& text, int level)
{
    TRACE_PLACE("ClsInterface::TellPanel", kTraceFile);
    TraceMessage(2, "%s", text.c_str());
    if (StatusSender && *StatusSender)
        (*StatusSender)->Send(level, "", text.c_str());
}

}  // namespace tcpip
