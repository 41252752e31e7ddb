#pragma once
// The display-unit page's entry object: the page's property rows, the host's and the Modbus
// device's commands, and the run and settings calls handed to the page window.
#include "FormQPXSet.h"
#include "PinzVqx.h"

#include <QPointer>

namespace qpx {

enum TQPXRow : int {
    QROW_NAME = ROW_NAME,
    QROW_ABOUT = ROW_ABOUT,
    QROW_DIGIT = ROW_FIRST_OWN,
    QROW_INTERVAL,
    QROW_BOTTOM_COLOR,
    QROW_INACTIVE_COLOR,
    QROW_ACTIVE_COLOR,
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
    void OnPinDevice(TPinDevice* d) override;
    void OnSendParam(const TPinzSendParam* param) override;
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

    void BuildPropertyList();
    TfrmQPXSet* EnsureView();
};

}  // namespace qpx
