#include "ClsInterface.h"

#include "Tracedaq.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <charconv>
#include <ctime>
#include <cstdlib>
#include <cstring>

namespace tcpip {

namespace {

constexpr const char* kSource = "ClsInterface";

// Days since 1899-12-30 with the time of day as fraction, as every port stamps received bytes.
double NowAsDateTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset from UTC changes rarely: it is looked up once a minute, not per batch.
    static std::atomic<long> s_minute{-1};
    static std::atomic<long> s_offset{0};
    const long minute = static_cast<long>(ts.tv_sec / 60);
    if (minute != s_minute.load(std::memory_order_relaxed)) {
        tm local{};
        const time_t t = ts.tv_sec;
        localtime_r(&t, &local);
        s_offset = local.tm_gmtoff;
        s_minute = minute;
    }
    const double seconds = static_cast<double>(ts.tv_sec + s_offset.load()) + ts.tv_nsec / 1e9;
    return 25569.0 + seconds / 86400.0;
}

// A row value counts as a number when it holds only digits, "." and "-" (an empty text counts).
bool LooksNumeric(const char* text)
{
    for (const char* p = text; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-'))
            return false;
    return true;
}

TPropChangeResult CheckRange(const TPropValue* row)
{
    if (!LooksNumeric(row->Value))
        return pcrReject;
    const double v = std::strtod(row->Value, nullptr);
    if (v < std::strtod(row->Min, nullptr) || v > std::strtod(row->Max, nullptr))
        return pcrOutOfRange;
    return pcrOk;
}

// A whole number read strictly: the whole text, nothing else.
bool ReadWhole(const char* text, long* out)
{
    const char* end = text + std::strlen(text);
    long v = 0;
    auto [p, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || p != end || p == text)
        return false;
    *out = v;
    return true;
}

int ReadDecimal(const char* text, int fallback)
{
    long v = 0;
    return ReadWhole(text, &v) ? static_cast<int>(v) : fallback;
}

// A picture of a port on a network for the icon and the information page.
QImage DrawPortPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = w / 16.0;
    p.setPen(QPen(QColor(40, 70, 120), s));
    p.setBrush(QColor(90, 150, 220));
    p.drawRect(QRectF(2 * s, 2 * s, 12 * s, 8 * s));
    p.drawLine(QPointF(8 * s, 10 * s), QPointF(8 * s, 13 * s));
    p.drawLine(QPointF(3 * s, 14 * s), QPointF(13 * s, 14 * s));
    p.setBrush(QColor(240, 240, 240));
    p.drawRect(QRectF(5 * s, 4 * s, 6 * s, 4 * s));
    return img;
}

}  // namespace

QImage* MakeTcpIcon() { return new QImage(DrawPortPicture(16, 16)); }

ClsInterface::ClsInterface() : Socket(std::make_unique<TClsTCP>())
{
    Socket->OnRead = TClsTCP::TReadEvent::Of<&ClsInterface::OnSocketRead>(this);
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
    auto add = [this](int kind, int category, const char* name, const char* value, bool enabled) {
        TPropValue* r = AddRow(kind, category, name, value);
        r->Enabled = enabled;
        r->ListIndex = Rows.Count - 1;
        return r;
    };
    add(pkCategory, 0, "General", "", true);
    add(pkEdit, 0, "Name", "TCP/IP", true);
    add(pkButton, 0, "About", "...", true);
    add(pkStatic, 0, "ID", "", false);
    add(pkCategory, 1, "Config", "", true);
    TPropValue* type = add(pkList, 1, "Socket Type", "", true);
    type->SetItems({"Server", "Client"});
    type->ItemIndex = kModeClient;
    add(pkEdit, 1, "Address", "127.0.0.1", true);
    TPropValue* port = add(pkEdit, 1, "Port", "502", true);
    port->SetMin("1");
    port->SetMax("100000");
    TPropValue* timeout = add(pkEdit, 1, "Connection Timeout", "3000", true);
    timeout->SetMin("0");
    timeout->SetMax("10000");
    TPropValue* ct = add(pkList, 1, "Client Type", "", true);
    ct->SetItems({"NonBlocking", "Blocking"});
    ct->ItemIndex = 0;
    // Only these addresses may connect to the server; the row matters in server mode.
    add(pkEdit, 1, "Allowed peers", "127.0.0.1", false);
    Caption = Row(kRowAddress)->Value;
}

void ClsInterface::SetDynamicID()
{
    if (TPropValue* r = Row(kRowId); r && Owner)
        r->SetValue(std::to_string(Owner->Info.DynamicID));
}

QWidget* ClsInterface::CreateInfoPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("Info");
    auto* layout = new QVBoxLayout(page);
    auto* header = new QLabel("  Hardware Information", page);
    header->setObjectName("lbHeader");
    header->setStyleSheet("background:#2a4a7a;color:white;font-weight:bold;padding:4px");
    auto* picture = new QLabel(page);
    picture->setObjectName("imgHardware");
    picture->setPixmap(QPixmap::fromImage(DrawPortPicture(160, 160)));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);
    layout->addWidget(picture, 1);
    return page;
}

// ---------------------------------------------------------------- connection

bool ClsInterface::Connect(void*)
{
    TPropValue* type = Row(kRowSocketType);
    if (!type)
        return false;
    Socket->SetMode(static_cast<int>(type->ItemIndex));
    Socket->Address = Row(kRowAddress)->Value;
    const int timeout = static_cast<int>(std::strtol(Row(kRowTimeout)->Value, nullptr, 10));
    Socket->ClientType = static_cast<uint8_t>(Row(kRowClientType)->ItemIndex == 1 ? 1 : 0);
    Socket->AllowedPeers = Row(kRowAllowedPeers)->Value;
    Socket->OnRead = TClsTCP::TReadEvent::Of<&ClsInterface::OnSocketRead>(this);
    Row(kRowAddress)->Enabled = false;
    Row(kRowSocketType)->Enabled = false;
    Row(kRowPort)->Enabled = false;

    // The row accepts up to 100000; only 1..65535 names a TCP port.
    long port = 0;
    const bool portOk = ReadWhole(Row(kRowPort)->Value, &port) && port >= 1 && port <= 65535;
    if (!portOk) {
        TraceSetPlace(__LINE__, "ClsInterface::Connect", kSource);
        TraceMessage(2, "TCP/IP : port \"%s\" is no TCP port (1..65535), not connected", Row(kRowPort)->Value);
        State = 0;
    } else {
        Socket->PortNumber = static_cast<int>(port);
        State = Socket->Open(timeout) ? 1 : 0;
    }
    if (State == 0)
        Disconnect();
    RepaintTree();
    return State == 1;
}

void ClsInterface::Disconnect()
{
    Socket->Close();
    ReadEvents.Clear();
    Row(kRowSocketType)->Enabled = true;
    Row(kRowPort)->Enabled = true;
    State = 0;
    Row(kRowAddress)->Enabled = Row(kRowSocketType)->ItemIndex == kModeClient;
    RepaintTree();
}

void ClsInterface::OnSocketLost()
{
    // The other side closed: show it, so that the next request fails at once and Connect
    // opens anew. Registrations stay until the host disconnects.
    State = 0;
    TraceSetPlace(__LINE__, "ClsInterface::OnSocketLost", kSource);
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
    m_records.resize(static_cast<size_t>(length));
    const double now = NowAsDateTime();
    for (int i = 0; i < length; ++i)
        m_records[static_cast<size_t>(i)] = TPinzRxData{0, now, 0, data[i]};
    ReadEvents.Call(Owner, 0, length * static_cast<int>(sizeof(TPinzRxData)), m_records.data());
}

int ClsInterface::SendData(const void* data, int length) { return Socket->Send(data, length); }

int ClsInterface::ReadData(void* buffer, int length) { return Socket->Receive(buffer, length); }

bool ClsInterface::DAQRun(TDaqRunType) { return true; }

void ClsInterface::DAQStop(TDaqRunType) {}

// ---------------------------------------------------------------- commands

void ClsInterface::SendParam(const TPinzSendParam* param)
{
    TPinDevice* d = PinDeviceOf(param);
    if (!d)
        return;
    switch (d->Cmd) {
    case PD_SET_PROPERTY_GRID: HostGrid = reinterpret_cast<void*>(d->Arg1); break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        if (d->Data)
            LanguageNode = *static_cast<TXmlNode*>(d->Data);
        LoadLanguage();
        break;
    case PD_GET_CAPTION:
        Caption = Row(kRowAddress) ? Row(kRowAddress)->Value : "";
        d->Data = &Caption;
        break;
    case PD_GET_STATE:
        HostTree = static_cast<IHostTree*>(d->Data);
        d->Data = &State;
        break;
    case PD_GET_TIME_COUNTER: d->Data = &TrafficCounter; break;
    case PD_GET_PORT_LINK: d->Data = Socket->Link(); break;
    case PD_SET_TRACE:
        // Refused peers are reported to the operator through the host's status messages.
        StatusSender = static_cast<TWzTrace**>(d->Data);
        break;
    default: break;
    }
}

void ClsInterface::ReadParam(TPinzReadParam* param)
{
    if (param && param->Code == 4)
        param->Data = &Available;
}

void ClsInterface::LoadLanguage()
{
    Texts.clear();
    for (TXmlNode t : LanguageNode.child("_1").children())
        if (t.type() == pugi::node_element)
            Texts.emplace_back(t.text().get());
    const int n = static_cast<int>(Texts.size());
    if (n < 14) {
        TraceSetPlace(__LINE__, "ClsInterface::LoadLanguage", kSource);
        TraceMessage(2, "TCP/IP : language section _1 holds %d of 14 texts", n);
    }
    for (int i = 0; i <= kRowClientType && i < n; ++i)
        Row(i)->SetName(Texts[static_cast<size_t>(i)]);
    if (n > 11)
        Row(kRowSocketType)->SetItems({Texts[10], Texts[11]});
    if (n > 13)
        Row(kRowClientType)->SetItems({Texts[12], Texts[13]});
    if (n > 14)
        Row(kRowAllowedPeers)->SetName(Texts[14]);
}

// ---------------------------------------------------------------- rows

void ClsInterface::SetServerRowsEnabled(bool server)
{
    Row(kRowAddress)->Enabled = !server;
    Row(kRowClientType)->Enabled = !server;
    Row(kRowTimeout)->Enabled = !server;
    Row(kRowAllowedPeers)->Enabled = server;
}

TPropChangeResult ClsInterface::PropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    const bool select = kind == pctSelect || kind == pctDblClick;
    switch (index) {
    case kRowAbout:
        return kind == pctButton || kind == pctDblClick ? pcrShowInform : pcrOk;
    case kRowSocketType:
        if (!select)
            return pcrOk;
        Socket->SetMode(static_cast<int>(Row(kRowSocketType)->ItemIndex));
        SetServerRowsEnabled(Row(kRowSocketType)->ItemIndex == kModeServer);
        NotifyRowsChanged(row, index);
        return pcrChanged;
    case kRowAddress:
        Caption = Row(kRowAddress)->Value;
        RepaintTree();
        Socket->Address = Row(kRowAddress)->Value;
        NotifyRowsChanged(row, index);
        return pcrOk;
    case kRowPort:
    case kRowTimeout: {
        const TPropChangeResult r = CheckRange(Row(index));
        if (r == pcrOk)
            NotifyRowsChanged(row, index);
        return r;
    }
    case kRowClientType:
        if (!select)
            return pcrOk;
        Socket->ClientType = static_cast<uint8_t>(Row(kRowClientType)->ItemIndex == 1 ? 1 : 0);
        NotifyRowsChanged(row, index);
        return pcrOk;
    case kRowAllowedPeers:
        if (!TClsTCP::ParsePeers(Row(kRowAllowedPeers)->Value, nullptr))
            return pcrReject;
        Socket->AllowedPeers = Row(kRowAllowedPeers)->Value;
        NotifyRowsChanged(row, index);
        return pcrOk;
    default: return pcrOk;
    }
}

// ---------------------------------------------------------------- settings

void ClsInterface::SetCopyPinz(TPinzVqx* other)
{
    if (!other || other->Info.Type != PT_TCPIP || !other->PropList || other->PropList->Count < kRowCount)
        return;
    TPropValue** dst = other->PropList->Items;
    dst[kRowAddress]->SetValue(Row(kRowAddress)->Value);
    dst[kRowPort]->SetValue(Row(kRowPort)->Value);
    dst[kRowTimeout]->SetValue(Row(kRowTimeout)->Value);
    dst[kRowClientType]->ItemIndex = Row(kRowClientType)->ItemIndex;
    dst[kRowAllowedPeers]->SetValue(Row(kRowAllowedPeers)->Value);
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType)
{
    if (!node)
        return;
    if (!node.find_child([](TXmlNode n) { return n.type() == pugi::node_element; })) {
        WriteConfig(node);
        return;
    }
    Row(kRowSocketType)->ItemIndex = ReadDecimal(node.child("SocketType").text().get(), 0);
    for (auto [name, row] : {std::pair{"Address", kRowAddress}, {"Port", kRowPort}, {"TimeOut", kRowTimeout}}) {
        Row(row)->SetValue(node.child(name).text().get());
        Row(row)->ItemIndex = -1;
    }
    Row(kRowClientType)->ItemIndex = ReadDecimal(node.child("ClientType").text().get(), 0);
    // Projects written before the row existed keep the default.
    if (TXmlNode peers = node.child("AllowedPeers"))
        Row(kRowAllowedPeers)->SetValue(peers.text().get());
    Row(kRowAllowedPeers)->Enabled = Row(kRowSocketType)->ItemIndex == kModeServer;
    Caption = Row(kRowAddress)->Value;
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    const std::pair<const char*, std::string> settings[] = {
        {"SocketType", std::to_string(Row(kRowSocketType)->ItemIndex)},
        {"Address", Row(kRowAddress)->Value},
        {"Port", Row(kRowPort)->Value},
        {"TimeOut", Row(kRowTimeout)->Value},
        {"ClientType", std::to_string(Row(kRowClientType)->ItemIndex)},
        {"AllowedPeers", Row(kRowAllowedPeers)->Value},
    };
    for (const auto& [name, text] : settings) {
        TXmlNode e = node.child(name);
        if (!e)
            e = node.append_child(name);
        e.text().set(text.c_str());
    }
}

}  // namespace tcpip
