#pragma once
// Entry object of the DAQ pin: relays connect, disconnect, run and stop to the device above it.
#include "PinzVqx.h"

namespace daqpin {

enum : int { ROW_GENERAL = 0, ROW_NAME = 1, ROW_ABOUT = 2, ROW_ID = 3, ROW_CONFIG = 4, ROW_BUFFER = 5 };

class ClsInterface : public ClsInterfaceBase {
public:
    bool Connect(void* arg) override;
    void Disconnect() override;
    void SendParam(const TPinzSendParam* param) override;
    int SendData(const void* data, int length) override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetCopyPinz(TPinzVqx* other) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;
    void SetDynamicID() override;
    void InitInformForm() override;

    bool Running = false;

private:
    TPinzVqx* Device() const { return Owner ? Owner->Parent : nullptr; }
    DoNotifyUpdate Relay() { return DoNotifyUpdate::Of<&ClsInterface::OnRelay>(this); }
    // Registered on the device while acquisition runs; the pin needs nothing of the data.
    void OnRelay(void*, int, int, const void*) {}
    void StopRelay(TDaqRunType kind);
    void DisconnectSteps();
};

}  // namespace daqpin
