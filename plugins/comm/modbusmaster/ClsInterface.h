#pragma once
// Entry object of the Modbus master: its rows and settings, the receive queue fed by the port,
// and the hand-over of each request to the protocol engine on the requester's thread.
#include "Mbm/ClsMbm.h"
#include "PinzVqx.h"

#include <mutex>
#include <string>
#include <vector>

class TWzTrace;

namespace mbm {

// The master's own rows, after the header rows 0 to 4; requesters read "Retry" by its position.
enum : int {
    ROW_PROTOCOL = ROW_FIRST_OWN,
    ROW_TIMEOUT = 6,
    ROW_RETRY = 7,
};

// The "Timeout" (ms) and "Retry" rows' limits and defaults, for a typed value and a stored one alike.
inline constexpr int kTimeoutLo = 0, kTimeoutHi = 10000, kDefaultTimeout = 1000;
inline constexpr int kRetryLo = -1, kRetryHi = 100, kDefaultRetry = 3;

// "Protocol" row entries.
enum : int { PROTOCOL_RTU = 0, PROTOCOL_ASCII = 1, PROTOCOL_TCP = 2 };

class ClsInterface : public ClsInterfaceBase {
public:
    // fromDevice: the code is the exception code the device answered, not the master's own.
    using TOwnFail = TClosure<void(unsigned char code, bool fromDevice)>;

    ClsInterface();
    ~ClsInterface() override;

    bool Connect(void* arg) override;
    void Disconnect() override;
    int SendData(const void* block, int length) override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetCopyPinz(TPinzVqx* other) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void InitInformForm() override;
    // The information form's pages with the communication test and the check-sum calculator.
    QWidget* CreateInfoPage(QWidget* parent) override;
    bool InfoPageHasTabs() const override { return true; }
    std::string InfoCaption() const override;

    std::string NodeCaption() override;
    void OnPinDevice(TPinDevice* d) override;
    int LanguageTextCount() const override;
    void OnLanguage() override;
    std::vector<TPinzSetting> Settings() const override;
    std::string WriteSetting(const TPinzSetting& s) const override;
    void ReadSetting(const TPinzSetting& s, TXmlNode element) override;

    // The test page's failure closure, called before the read events after a failed exchange.
    void SetOwnFail(TOwnFail ev);
    TOwnFail OwnFail() const;

    // The closure registered on the port: pushes the received bytes into the queue, or hands
    // them to the engine when its wait pumps the port on this thread.
    void OnCommRead(void* sender, int channel, int length, const void* data);
    void OnMbmResult(int unused);
    void OnMbmFail(unsigned char code, bool fromDevice);

    ClsModbusM* Engine = nullptr;
    TSharedMemory* Queue = nullptr;
    int RecordSize = 11;
    TXmlNode& LangNode = LanguageNode;
    TTList<std::string>& LangTexts = Texts;
    TWinControl* UnitPanel = nullptr;

protected:
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    // Hands the "Timeout" text to the engine; a value that a 16-bit count cannot hold is refused.
    bool ApplyTimeout(const std::string& text, const char* place);
    // A stored setting that is not used as written: the trace and the host's message panel.
    void TellPanel(const std::string& text);
    TWzTrace** StatusSender = nullptr;  // the host's status-message sender, when it gave one

    mutable std::mutex m_failLock;
    TOwnFail m_ownFail;
};

}  // namespace mbm
