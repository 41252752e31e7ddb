#pragma once
// The display-unit page's entry object: the page's property rows, the host's and the Modbus
// device's commands, and the run and settings calls handed to the page window.
#include "FormQPXSet.h"
#include "PinzVqx.h"

#include <QPointer>

namespace qpx {

enum TQPXRow : int {
    QROW_GENERAL = 0,
    QROW_NAME = 1,
    QROW_ABOUT = 2,
    QROW_CONFIG = 3,
    QROW_DIGIT = 4,
    QROW_INTERVAL = 5,
    QROW_BOTTOM_COLOR = 6,
    QROW_INACTIVE_COLOR = 7,
    QROW_ACTIVE_COLOR = 8,
};

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();
    ~ClsInterface() override;

    QPointer<TfrmQPXSet> View;
    TTagedRUIPin* Tag = nullptr;

    bool Connect(void* arg) override;
    void Disconnect() override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    void InitInformForm() override;
    void SetDynamicID() override {}
    void OnPinDevice(TPinDevice* d) override;
    void OnSendParam(const TPinzSendParam* param) override;
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

    void BuildPropertyList();
    TfrmQPXSet* EnsureView();
};

}  // namespace qpx
