#pragma once
// The gauge window: the live value of one tag as one gauge painted by us: a circular dial, a
// horizontal or vertical linear scale, a numeric display or LED digits, with green and red
// ranges where the kind has them. A one-row tag list below shows device, tag, time, value, unit
// and the extremes. The worker only reads the maps; rows and the gauge change on the main thread.
#include "ClsValueList.h"
#include "Clstimecheck.h"
#include "DAQData.h"
#include "Event.h"
#include "NewestScreen.h"
#include "IONodeData.h"
#include "PinzVqx.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QLineEdit;
class IProjectTree;
struct TIOList;

namespace vqx {
class TReadMapFile;
class TWorkerThread;
}

namespace rgraphgauge {

class TfrmGraphCfg;

inline constexpr int kColumnCount = 7;
inline constexpr int kDefaultColumnWidths[kColumnCount] = {50, 40, 100, 180, 70, 60, 70};
inline constexpr TColor kLabelYellow = 0x00FFFF;
inline constexpr TColor kLabelGray = 0x808080;

enum TGaugeKind { gkCircle = 0, gkHorizontal = 1, gkVertical = 2, gkNumeric = 3, gkLED = 4 };

extern const char* const kBuiltinTexts[];
extern const int kBuiltinTextCount;

struct TGaugeSetting {
    double ScaleMin = 0;
    double ScaleMax = 100;
    double LabelStep = 10;
    bool LabelVisible = true;
    TColor LabelColor = kLabelYellow;
    double GreenStart = 0;
    double GreenEnd = 70;
    double RedStart = 80;
    double RedEnd = 100;
    bool ShowData = false;
    bool GreenVisible = true;
    bool RedVisible = true;
};

// The gauge built for a row: its kind, scale and ranges as built, its pointer value, its
// title and the three texts of the numeric kinds (0 value, 1 unit, 2 tag name).
struct TGauge {
    int Kind = gkCircle;
    double Min = 0, Max = 100, Step = 10;
    double Value = 0;
    std::string Title;
    std::string Markers[3];
    bool Active = true;
};

// The record of one row (one tag).
struct TLinkIOData2 {
    TIONodeData* Link = nullptr;  // the DAQ list's record: the tag's identity, not owned
    QTreeWidgetItem* Node = nullptr;
    std::unique_ptr<TGauge> Series;  // the first row's gauge
    std::string TimeText;
    std::string ValueText;
    double MaxValue = -999999999.0;
    double MinValue = 999999999.0;
    std::string SampleText;
    int Decimals = 0;
    bool HasData = false;
    int ReaderIndex = 0;

    TIOList* IO() const { return Link ? Link->IOPoint : nullptr; }
};

// The chart: the gauge painted on every paint, the mouse and the drop of DAQ list tags.
class TGaugeChart : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<void(QPainter&)> Paint;
    std::function<void(QMouseEvent*)> MousePress;
    std::function<bool(QDropEvent*)> AcceptDrop;
    std::function<void(QDropEvent*)> Drop;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

class TfrmViewer : public screens::TNewestScreen<TLinkIOData2> {
    Q_OBJECT
public:
    explicit TfrmViewer(QWidget* owner);
    ~TfrmViewer() override;

    // ---- host side
    void DeleteIO(TIONodeData* rec);
    void SetLanguage(TXmlNode ruiNode);
    bool ResetRun();
    bool DAQRun();
    void DAQStop();
    void ReadConfig(TXmlNode node);
    void WriteConfig(TXmlNode node);

    // ---- tag and gauge
    bool ChartGaugeDragOver(const QDropEvent* e) const;
    bool vstDragOver(const QDropEvent* e) const { return !Running && ChartGaugeDragOver(e); }
    void AddDroppedTag(IDAQTree* source);
    void AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source);
    void BuildGauge(int kind);
    void CircleGauge1Click(int kind);
    void Delete1Click();
    void Clear1Click();
    void N7Click();
    void N8Click();
    void btnShowListClick();
    void btnSetCfgClick();
    void FillCfg(TfrmGraphCfg& cfg);
    // The dialog's values applied; false (nothing changed) when a number edit holds no number.
    bool ApplyCfg(const TfrmGraphCfg& cfg);
    TGauge* Gauge() const { return Rows.empty() ? nullptr : Rows.front()->Series.get(); }
    std::string CellText(const TLinkIOData2* row, int column) const;
    // The cell the alarm blink fills, -1 when none.
    int BlinkCell(const TLinkIOData2* row) const;

    // ---- run
    // Applies a pass on the main thread: 2 when a row took a sample, else 0.
    int ApplyPull(const screens::TNewestBatch& pulled);
    void TimerAlarmTimer();
    void RefreshChart();
    void PaintGauge(QPainter& p);

    // ---- settings
    TGaugeSetting Setting;
    int GaugeType = gkCircle;
    bool AlarmBlink = false;

    // ---- widgets
    TGaugeChart* ChartGauge = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* miGaugeType1 = nullptr;
    QAction* GaugeItems[5] = {};
    QAction *actDelete = nullptr, *actClear = nullptr, *actReset = nullptr;
    // The colour chooser of the dialog's swatch; tests replace it.
    // Opens and returns; chosen runs only when the operator picked a colour.
    std::function<void(TColor initial, std::function<void(TColor)> chosen)> ChooseColor;

    std::string Text(int k) const;

protected:
    bool MoveSelectedRow(bool up) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void BuildMenus();
    void UpdateRowItem(TLinkIOData2* row) override;
    TLinkIOData2* SetUpRow(TIONodeData* rec);
    void PaintDial(QPainter& p, const TGauge& g, const QRect& r);
    void PaintLinear(QPainter& p, const TGauge& g, const QRect& r, bool horizontal);
    void PaintNumeric(QPainter& p, const TGauge& g, const QRect& r, bool led);
};

}  // namespace rgraphgauge
