#pragma once
// The panel screen's entry object: its property rows (mode, interval, tag list, colours, fonts),
// its window and the host's commands.
#include "FormPanelView.h"
#include "ScreenEntry.h"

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

struct TEntryTraits : screens::TEntryDefaults {
    using TView = TfrmPanelView;
    static constexpr int kType = PT_PANEL;
    static constexpr const char* kName = "Panel";
    static constexpr const char* kSection = "_1004";
    // The panel's view holds what its rows show, before and after it is connected.
    static constexpr bool kSettingsMakeView = true;
    // Rows 0 to 12 take texts 4 to 16.
    static constexpr int CaptionText(int row) { return row <= 12 ? 4 + row : -1; }
    static int IntervalOfView(const TfrmPanelView& v) { return v.IntervalMs(); }
    static void SetViewInterval(TfrmPanelView& v, int ms) { v.SetInterval(ms); }
    static bool Run(TfrmPanelView& v) { return v.Connect(); }
    static void Stop(TfrmPanelView& v) { v.Stop(); }
};

class ClsInterface : public screens::TScreenEntry<TEntryTraits> {
public:
    // The font window; tests answer it. It opens and returns; chosen runs only on OK.
    std::function<void(const QFont& font, TColor color, std::function<void(const QFont&, TColor)> chosen)>
        RunFontDialog;
    // A font chosen after this interface went is dropped.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);

    void BuildPropertyList() override;
    void SetPropCaptions() override;
    // Hands the rows' interval and tag-list choice to the view; the colour and font rows take
    // the view's.
    void Attach(TfrmPanelView* v);

protected:
    TfrmPanelView* MakeView(QWidget* owner) override;
    bool StartView(TfrmPanelView& v) override;
    void FollowView(TfrmPanelView& v) override;
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    void EnableFontRows();
    TPropChangeResult ColorChange(TPropValue* row, int index, TPropChangeType kind);
};

}  // namespace panel
