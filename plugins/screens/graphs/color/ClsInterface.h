#pragma once
// The colour-map screen's entry object: its property rows, its window inside the host's
// workspace, and the host's commands, project settings and run calls turned into calls on it.
#include "FormColorViewer.h"
#include "PinzVqx.h"

#include <QPointer>

namespace rgraphcolor {

inline constexpr int ROW_UPDATE_INTERVAL = 5;

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface() = default;
    ~ClsInterface() override;

    QPointer<TfrmColorViewer> View;
    TXmlNode LangNode;

    bool Connect(void* arg) override;
    void Disconnect() override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    void InitInformForm() override;
    void OnPinDevice(TPinDevice* d) override;
    void OnSendParam(const TPinzSendParam* param) override;

    void BuildPropertyList();
    void SetPropCaptions();
    TfrmColorViewer* EnsureView(QWidget* owner);

protected:
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    void DoActive(void* sender);
};

}  // namespace rgraphcolor
