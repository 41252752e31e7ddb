#pragma once
// Entry object of the TCP/IP port: property rows, host links and the socket wrapper.
#include "ClsTCP.h"
#include "PinzVqx.h"

#include <memory>
#include <string>
#include <vector>

class TWzTrace;

namespace tcpip {

// Row positions of the property list.
enum : int {
    kRowGeneral = 0,
    kRowName = 1,
    kRowAbout = 2,
    kRowId = 3,
    kRowConfig = 4,
    kRowSocketType = 5,
    kRowAddress = 6,
    kRowPort = 7,
    kRowTimeout = 8,
    kRowClientType = 9,
    kRowAllowedPeers = 10,
    kRowCount = 11,
};

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();
    ~ClsInterface() override;

    bool Connect(void* arg) override;
    void Disconnect() override;
    void SendParam(const TPinzSendParam* param) override;
    void ReadParam(TPinzReadParam* param) override;
    int SendData(const void* data, int length) override;
    int ReadData(void* buffer, int length) override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetCopyPinz(TPinzVqx* other) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;
    void SetDynamicID() override;
    void InitInformForm() override;
    QWidget* CreateInfoPage(QWidget* parent) override;

    std::unique_ptr<TClsTCP> Socket;
    bool Available = true;
    void* HostGrid = nullptr;
    int State = 0;  // 0 closed, 1 open
    std::string Caption;
    TTimeCounter TrafficCounter;
    TXmlNode LanguageNode;
    std::vector<std::string> Texts;
    TWzTrace** StatusSender = nullptr;  // the host's status-message sender, when it gave one

private:
    void OnSocketRead(int connection, const unsigned char* data, int length);
    void OnSocketLost();
    void OnPeerRefused(const char* address);
    void LoadLanguage();
    void SetServerRowsEnabled(bool server);

    std::vector<TPinzRxData> m_records;
};

}  // namespace tcpip
