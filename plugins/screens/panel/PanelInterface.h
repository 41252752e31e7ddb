#pragma once
// The panel screen's entry object: its property rows (mode, interval, tag list, colours, fonts),
// its window and the host's commands.
#include "FormPanelView.h"
#include "PinzVqx.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace panel {

enum : int {
    ROW_DISPLAY_MODE = 5,
    ROW_INTERVAL = 6,
    ROW_SOURCE_VIEW = 7,
    ROW_BOTTOM_COLOR = 8,
    ROW_ALARM_COLOR = 9,
    ROW_FONT_CATEGORY = 10,
    ROW_UNIT_FONT = 11,
    ROW_VALUE_FONT = 12,
};

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();
    ~ClsInterface() override;

    QPointer<TfrmPanelView> View;
    TXmlNode LangNode;
    TTList<std::string> Texts;
    bool Running = false;
    // The font window; tests answer it. It opens and returns; chosen runs only on OK.
    std::function<void(const QFont& font, TColor color, std::function<void(const QFont&, TColor)> chosen)>
        RunFontDialog;
    // A font chosen after this interface went is dropped.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);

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
    TfrmPanelView* EnsureView(QWidget* owner);
    void FollowView();
    // Hands the rows' interval and tag-list choice to the view; the colour and font rows take
    // the view's.
    void Attach(TfrmPanelView* v);

protected:
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    void DoActive(void* sender);
    void EnableFontRows();
    TPropChangeResult ColorChange(TPropValue* row, int index, TPropChangeType kind);
};

}  // namespace panel
