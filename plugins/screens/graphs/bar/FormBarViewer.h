#pragma once
// The bar graph window: the newest value of every checked tag as a bar, vertical or horizontal,
// in list order, each in the tag's colour. The tag list below the chart shows device, tag, time,
// value, unit and the extremes seen while running. The worker only reads the maps; rows, bars
// and texts change on the main thread.
#include "ClsValueList.h"
#include "Clstimecheck.h"
#include "DAQData.h"
#include "Event.h"
#include "NewestScreen.h"
#include "IONodeData.h"
#include "PinzVqx.h"
#include "ScreenChart.h"

#include <qcustomplot.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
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

namespace rgraphbar {

class TfrmGraphCfg;

inline constexpr int kColumnCount = 9;
inline constexpr int kDefaultColumnWidths[kColumnCount] = {50, 20, 40, 100, 180, 70, 60, 70, 70};
// Colours of new tags, picked by position modulo 9.
inline constexpr TColor kBarColors[9] = {0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF00FF, 0x0000FF,
                                         0x4080FF, 0xC0C0C0, 0xFF8080, 0xFF0000};

extern const char* const kBuiltinTexts[];
extern const int kBuiltinTextCount;

// The record of one row (one tag).
struct TLinkIOData2 {
    TIONodeData* Link = nullptr;  // the DAQ list's record: the tag's identity, not owned
    QTreeWidgetItem* Node = nullptr;
    std::string TimeText;
    std::string ValueText;
    double MaxValue = -999999999.0;
    double MinValue = 999999999.0;
    double Value = 0;
    std::string SampleText;
    int Decimals = 0;
    bool TextSample = false;
    int ReaderIndex = 0;
    TColor Color = kBarColors[0];
    bool Shown = true;
    int BarIndex = -1;
    int LastState = 0;

    TIOList* IO() const { return Link ? Link->IOPoint : nullptr; }
};

// One bar: position on the category axis, length on the value axis.
struct TBar {
    double Position = 0;
    double Value = 0;
    TColor Color = kBarColors[0];
    std::string Label;
};

using TBarChart = graphcfg::TScreenChart;

class TfrmBarViewer : public screens::TNewestScreen<TLinkIOData2> {
    Q_OBJECT
public:
    explicit TfrmBarViewer(QWidget* owner);
    ~TfrmBarViewer() override;

    // ---- host side
    void DeleteIO(TIONodeData* rec);
    void SetLanguage(TXmlNode ruiNode);
    bool ResetRun();
    bool DAQRun();
    void DAQStop();
    void ReadConfig(TXmlNode node);
    void WriteConfig(TXmlNode node);

    // ---- tags and rows
    bool Chart1DragOver(const QDropEvent* e) const;
    bool vstDragOver(const QDropEvent* e) const { return !Running && Chart1DragOver(e); }
    void vstDragDrop();
    void AddTags(IDAQTree* source);
    void AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source);
    // Whether the bar graph shows a tag: any tag but a video one. The drop and the project's
    // reopening ask the same, so that what was shown comes back.
    static bool TakesTag(const TIONodeData* rec);
    // Adds the walk's tags from index from on. A tag already shown is asked about; the walk
    // stops there and goes on once the operator answered.
    void WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source);
    bool IsShown(const TIONodeData* rec) const;
    void AddBarRow(TIONodeData* rec, IDAQTree* source);
    void AskDuplicate(TIONodeData* rec, std::function<void(bool add)> done);
    // Step C: one bar per checked row, in list order.
    void LayoutBars();
    void Delete1Click();
    void Clear1Click();
    void N7Click();
    void N8Click();
    void vstHeaderClick(int column);
    void SetRowColor(TLinkIOData2* row, TColor c);
    void vstDblClick();
    void btnShowListClick();
    void ShowData1Click();
    void miShowTagNameClick();
    void miView3DClick();
    void btnSetCfgClick();
    void FillCfg(TfrmGraphCfg& cfg);
    // The dialog's values applied; false (nothing changed) when a bound holds no number.
    bool ApplyCfg(const TfrmGraphCfg& cfg);
    // Axes as BarStyle and the ranges say.
    void ApplyAxes();
    std::string CellText(const TLinkIOData2* row, int column) const;
    std::string MarkText(int bar) const;
    std::string TipText(int bar) const;
    // The bar under a point of the chart, -1 when none.
    int BarAt(QPointF pos) const;
    QRectF BarRect(int bar) const;

    // ---- run
    int ApplyPull(const screens::TNewestBatch& pulled);
    void TimerAlarmTimer();
    void RefreshChart();
    void Chart1AfterDraw(QPainter& p);
    // Where a mark box goes: inside the plot and clear of the marks placed before it when there
    // is room.
    QRectF PlaceMark(QRectF box, const QRect& plot, const std::vector<QRectF>& placed) const;

    // ---- settings
    double YMin = 0.0, YMax = 100.0;
    double XMin = -0.5, XMax = 10.0;
    bool ShowData = true;
    bool ShowTagName = true;
    bool View3D = true;
    int BarStyle = 1;  // 1 vertical, 0 horizontal
    bool AlarmBlink = false;
    int HoverBar = -1;
    std::vector<TBar> Series1;

    // ---- widgets
    TBarChart* Chart1 = nullptr;
    QMenu* pm1 = nullptr;
    QAction *ShowData1 = nullptr, *miShowTagName = nullptr, *miView3D = nullptr;
    QAction *actDelete = nullptr, *actClear = nullptr, *actReset = nullptr, *N7 = nullptr, *N8 = nullptr;
    QTimer* TimerUpdate = nullptr;
    // The colour chooser of vstDblClick; tests replace it.
    // Opens and returns; chosen runs only when the operator picked a colour.
    std::function<void(TColor initial, std::function<void(TColor)> chosen)> ChooseColor;

    std::string Text(int k) const;

protected:
    bool MoveSelectedRow(bool up) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void BuildMenus();
    void ApplyTexts();
    void UpdateRowItem(TLinkIOData2* row) override;
    TLinkIOData2* SetUpRow(TIONodeData* rec, TColor color);

};

}  // namespace rgraphbar
