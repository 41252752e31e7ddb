#pragma once
// Entry object of the TCP/IP port: property rows, host links and the socket wrapper.
#include "ClsTCP.h"
#include "Clstimecheck.h"
#include "PinzVqx.h"
#include "PortOpen.h"

#include <memory>
#include <string>
#include <vector>

class TWzTrace;
class QImage;

namespace tcpip {

// A picture of a port on a network, for the icon and the information page.
QImage DrawPortPicture(int w, int h);

// The port's own rows, after the header rows 0 to 4.
enum : int {
    ROW_SOCKET_TYPE = ROW_FIRST_OWN,
    ROW_ADDRESS = 6,
    ROW_PORT = 7,
    ROW_TIMEOUT = 8,
    ROW_CLIENT_TYPE = 9,
    ROW_ALLOWED_PEERS = 10,
    ROW_COUNT = 11,
};

// The "Port" and "Connection Timeout" (ms) rows' limits, for a typed value and a stored one alike.
inline constexpr int kPortLo = 1, kPortHi = 65535;
inline constexpr int kTimeoutLo = 0, kTimeoutHi = 10000, kDefaultTimeout = 3000;

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();
    ~ClsInterface() override;

    bool Connect(void* arg) override;
    void Disconnect() override;
    void ReadParam(TPinzReadParam* param) override;
    int SendData(const void* data, int length) override;
    int ReadData(void* buffer, int length) override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetCopyPinz(TPinzVqx* other) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void InitInformForm() override;
    QWidget* CreateInfoPage(QWidget* parent) override;

    std::string NodeCaption() override;
    TTimeCounter* TimeCounter() override { return &TrafficCounter; }
    void OnPinDevice(TPinDevice* d) override;
    int LanguageTextCount() const override { return 14; }
    void OnLanguage() override;
    std::vector<TPinzSetting> Settings() const override;

    // State: 0 closed, 1 open, 2 connecting ahead of the connect pass.
    std::unique_ptr<TClsTCP> Socket;
    bool Available = true;
    TTimeCounter TrafficCounter;
    TWzTrace** StatusSender = nullptr;  // the host's status-message sender, when it gave one
    // A stored setting that is not used as written, or a connect that failed for a reason the
    // host cannot see: the trace and the host's message panel.
    void TellPanel(const std::string& text, int level = 3);

protected:
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    void OnSocketRead(int connection, const unsigned char* data, int length);
    bool IsOnlyReader(const TPortLink::TReadClosure& ev) const { return ReadEvents.IsOnly(ev); }
    void OnSocketLost();
    void OnPeerRefused(const char* address);
    void SetServerRowsEnabled(bool server);
    // Takes the rows into the socket and locks them; the time-out, or -1 when the port row
    // names no TCP port.
    int ApplySettings();
    // Starts a client connect on the socket's own thread (PD_OPEN_PORT): 1 when Done will follow.
    int OpenAhead(const TPortOpen& request);
    // Closes the socket and unlocks the rows; the read-event registrations stay.
    void CloseLine();
    void OnDialed(bool opened);
    void EndOpenAhead();

    enum TAhead { akNone, akPending, akOpened, akFailed };
    TAhead m_ahead = akNone;
    TClosure<void(bool opened)> m_aheadDone;

    std::vector<TPinzRxData> m_records;
};

}  // namespace tcpip
