#pragma once
// The time tool's entry object: the host's run, log, language and close commands handed to the
// one window of the library.
#include "FormTime.h"
#include "PinzVqx.h"

#include <QPointer>

namespace timetool {

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface() = default;
    ~ClsInterface() override;

    // Kept here as well, so that a window made anew by a later Connect still tells the host.
    TCloseNotify CloseNotify;
    pugi::xml_node Language;

    bool Connect(void* arg) override;
    void Disconnect() override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void ReadConfig(TXmlNode, TPinReadType) override {}
    void WriteConfig(TXmlNode) override {}
    void SetParent(TPinzVqx*) override {}
    void OnPinDevice(TPinDevice* d) override;
    void OnSendParam(const TPinzSendParam* param) override;

    // The host's main window (SP_MAIN_FORM): it owns the tool's window, which then never hides
    // behind it.
    QPointer<QWidget> MainForm;

    // The library's window, or null.
    static TfrmTime* Window();
};

}  // namespace timetool
