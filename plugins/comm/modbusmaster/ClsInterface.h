#pragma once
// Entry object of the Modbus master: its rows and settings, the receive queue fed by the port,
// and the hand-over of each request to the protocol engine on the requester's thread.
#include "Mbm/ClsMbm.h"
#include "PinzVqx.h"

#include <mutex>
#include <string>

namespace mbm {

// Positions of the master's rows; requesters read "Retry" by its position.
enum : int {
    ROW_GENERAL = 0,
    ROW_NAME = 1,
    ROW_ABOUT = 2,
    ROW_ID = 3,
    ROW_CONFIG = 4,
    ROW_PROTOCOL = 5,
    ROW_TIMEOUT = 6,
    ROW_RETRY = 7,
};

// "Protocol" row entries.
enum : int { PROTOCOL_RTU = 0, PROTOCOL_ASCII = 1, PROTOCOL_TCP = 2 };

class ClsInterface : public ClsInterfaceBase {
public:
    using TOwnFail = TClosure<void(unsigned char code)>;

    ClsInterface();
    ~ClsInterface() override;

    bool Connect(void* arg) override;
    void Disconnect() override;
    void SendParam(const TPinzSendParam* param) override;
    int SendData(const void* block, int length) override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetCopyPinz(TPinzVqx* other) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;
    void SetDynamicID() override;
    void InitInformForm() override;
    // The information pages with the communication test and the check-sum calculator.
    QWidget* CreateInfoPage(QWidget* parent) override;

    // The test page's failure closure, called before the read events after a failed exchange.
    void SetOwnFail(TOwnFail ev);
    TOwnFail OwnFail() const;

    // The closure registered on the port: pushes the received bytes into the queue.
    void OnCommRead(void* sender, int channel, int length, const void* data);
    void OnMbmResult(int unused);
    void OnMbmFail(unsigned char code);

    ClsModbusM* Engine = nullptr;
    TSharedMemory* Queue = nullptr;
    int RecordSize = 11;
    int State = 0;
    std::string Caption = "RTU";
    TXmlNode LangNode;
    TTList<std::string> LangTexts;
    TWinControl* HostGrid = nullptr;
    TWinControl* UnitPanel = nullptr;

private:
    void SetPropCaptions();
    // Hands the "Timeout" text to the engine; a value that a 16-bit count cannot hold is refused.
    bool ApplyTimeout(const std::string& text, const char* place);

    mutable std::mutex m_failLock;
    TOwnFail m_ownFail;
};

}  // namespace mbm
