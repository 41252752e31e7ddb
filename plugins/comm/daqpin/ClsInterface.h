#pragma once
// Entry object of the DAQ pin: relays connect, disconnect, run and stop to the device above it.
#include "PinzVqx.h"

namespace daqpin {

// The pin's own row, after the header rows 0 to 4.
enum : int { ROW_BUFFER = ROW_FIRST_OWN };

class ClsInterface : public ClsInterfaceBase {
public:
    bool Connect(void* arg) override;
    void Disconnect() override;
    int SendData(const void* data, int length) override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetCopyPinz(TPinzVqx* other) override;
    void InitInformForm() override;
    std::string InfoCaption() const override { return "DAQ Interface"; }
    std::string InfoHeading() const override { return " DAQ Pin"; }
    QWidget* CreateInfoPage(QWidget* parent) override;
    void OnSendParam(const TPinzSendParam* param) override;
    // The run kinds asked of the pin are its device's.
    void OnPinDevice(TPinDevice* d) override;
    std::vector<TPinzSetting> Settings() const override { return {{"BufferSize", ROW_BUFFER, skValue}}; }

    bool Running = false;

protected:
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    TPinzVqx* Device() const { return Owner ? Owner->Parent : nullptr; }
    DoNotifyUpdate Relay() { return DoNotifyUpdate::Of<&ClsInterface::OnRelay>(this); }
    // Registered on the device while acquisition runs; the pin needs nothing of the data.
    void OnRelay(void*, int, int, const void*) {}
    void StopRelay(TDaqRunType kind);
    void DisconnectSteps();
};

}  // namespace daqpin
