#pragma once
// The grid screen's entry object: its property rows, its window and the host's commands.
#include "FormGridView.h"
#include "PinzVqx.h"

#include <QPointer>

namespace grid {

inline constexpr int ROW_UPDATE_INTERVAL = 5;

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();
    ~ClsInterface() override;

    QPointer<TfrmGridView> View;
    TXmlNode LangNode;
    TTList<std::string> Texts;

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
    TfrmGridView* EnsureView(QWidget* owner);

protected:
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    void DoActive(void* sender);
};

// "Update Interval" as the view takes it: a text that is no number means 1000.
int IntervalOf(const char* text);

}  // namespace grid
