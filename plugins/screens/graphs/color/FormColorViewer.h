#pragma once
// The colour-map window: live tags as coloured markers. Each tag has a position of its own; while
// the project runs its marker takes the colour its newest value has on the chosen scale. Two
// views: "Normal" (a circle per tag at X, Y) and "Polar Bar" (a bar per tag at angle X, radius
// Y). A legend of the scale stands in the chart's right margin, the tag list below the chart.
// The worker only reads the maps; rows, colours and texts change on the main thread.
#include "ClsColMap.h"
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
#include <mutex>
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

namespace rgraphcolor {

class TfrmGraphCfg;

inline constexpr int kColumnCount = 9;
inline constexpr int kDefaultColumnWidths[kColumnCount] = {50, 20, 40, 100, 180, 70, 60, 70, 70};
// The markers' size in pixels; a size outside the range takes the default.
inline constexpr int kMarkerSizeMin = 1;
inline constexpr int kMarkerSizeMax = 200;
inline constexpr int kMarkerSizeDefault = 10;
inline constexpr TColor kPointYellow = 0x00FFFF;  // (255, 255, 0)

extern const char* const kBuiltinTexts[];
extern const int kBuiltinTextCount;

// The record of one row (one tag).
struct TLinkIOData2 {
    TIONodeData* Source = nullptr;  // the DAQ list's record: the tag's identity, not owned
    QTreeWidgetItem* Node = nullptr;
    std::string TimeText;
    std::string ValueText;
    double MaxValue = 0;
    double MinValue = 0;
    double Value = 0;
    std::string SampleText;
    int SampleDecimals = 0;
    bool IsText = false;
    int ReaderIndex = 0;
    bool Shown = false;
    int PointIndex = -1;
    int LastState = 0;
    double PosX = 0;
    double PosY = 0;

    TIOList* IO() const { return Source ? Source->IOPoint : nullptr; }
};

// One point of a series: a marker (Normal) or a bar (Polar Bar).
struct TMarkPoint {
    double X = 0, Y = 0;
    TColor Color = kPointYellow;
    std::string Label;
};

struct TMarkSeries {
    std::vector<TMarkPoint> Points;
    bool Active = false;
    void Clear() { Points.clear(); }
    int Add(double x, double y, const std::string& label, TColor c)
    {
        Points.push_back({x, y, c, label});
        return int(Points.size()) - 1;
    }
};

// The colour index of a value on a tag's range: the value itself over the range's width.
// A zero-width range gives 0; an index beyond the integer range is clamped.
int ColorIndex(double value, double minValue, double maxValue);

using TColorChart = graphcfg::TScreenChart;

class TfrmColorViewer : public screens::TNewestScreen<TLinkIOData2> {
    Q_OBJECT
public:
    explicit TfrmColorViewer(QWidget* owner);
    ~TfrmColorViewer() override;

    // ---- host side
    void DeleteIO(TIONodeData* rec);
    void SetLanguage(TXmlNode ruiNode);
    bool DAQRun();
    void DAQStop();
    // What a connect does: the worker stopped and the map reader emptied (a run registers the
    // rows again).
    bool ResetRun();
    void ReadConfig(TXmlNode node);
    void WriteConfig(TXmlNode node);

    // ---- tags and rows
    bool Chart1DragOver(const QDropEvent* e) const;
    bool vstDragOver(const QDropEvent* e) const { return !Running && Chart1DragOver(e); }
    void vstDragDrop();
    void AddTags(IDAQTree* source);
    void AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source);
    // Adds the walk's tags from index from on. A tag already shown is asked about; the walk
    // stops there and goes on once the operator answered.
    void WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source);
    bool IsShown(const TIONodeData* rec) const;
    void AskDuplicate(TIONodeData* rec, std::function<void(bool add)> done);
    void RebuildSeries();
    void Delete1Click();
    void Clear1Click();
    void N7Click();
    void N8Click();
    void vstHeaderClick(int column);
    void btnShowListClick();
    void ShowData1Click();
    void miShowTagNameClick();
    void btnSetCfgClick();
    // The settings dialog filled from the screen, and its values applied (false: a field holds
    // no number and nothing changed).
    void FillCfg(TfrmGraphCfg& cfg);
    bool ApplyCfg(const TfrmGraphCfg& cfg);
    // The view, axes and series as ViewType, the ranges and MarkerSize say.
    void ApplyView();
    std::string CellText(const TLinkIOData2* row, int column) const;
    // The colour of the row's point in the current view's series; none for an unshown row.
    bool PointColor(const TLinkIOData2* row, TColor& c) const;
    TMarkSeries& ViewSeries() { return ViewType == 1 ? Series1 : Series2; }

    // ---- run
    // Applies a pass on the main thread: 0 nothing new, 1 new data of unshown rows only, 2 new
    // data of a shown row.
    int ApplyPull(const screens::TNewestBatch& pulled);
    void TimerAlarmTimer();
    void RefreshChart();
    void Chart1AfterDraw(QPainter& p);
    QPointF PointPixel(double x, double y) const;
    // The value labels the chart draws while ShowData is on.
    struct TDataLabel {
        QRect Rect;
        std::string Text;
        TColor Color;
    };
    std::vector<TDataLabel> DataLabels() const;

    // ---- settings
    double YMin = 0.0, YMax = 100.0;
    double XMin = 0.0, XMax = 100.0;
    bool ShowData = false;
    bool ShowTagName = false;
    int MarkerSize = 10;
    int ViewType = 0;
    int MapType = cmHOT;
    TClsColMap ColMap;
    bool Blink = false;
    TMarkSeries Series1, Series2;  // polar bars, points

    // ---- widgets
    TColorChart* Chart1 = nullptr;
    QMenu* pm1 = nullptr;
    QAction *ShowData1 = nullptr, *miShowTagName = nullptr;
    QAction *actDelete = nullptr, *actClear = nullptr, *actReset = nullptr, *N7 = nullptr, *N8 = nullptr;
    QTimer* TimerUpdate = nullptr;

    std::string Text(int k) const;

protected:
    bool MoveSelectedRow(bool up) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    void FormCreate();
    void BuildMenus();
    void ApplyTexts();
    void UpdateRowItem(TLinkIOData2* row) override;
    TLinkIOData2* SetUpRow(TIONodeData* rec);
    void ResetSeries(double px, double py);

    bool FDragging = false;
    QPoint FDragOffset;
};

}  // namespace rgraphcolor
