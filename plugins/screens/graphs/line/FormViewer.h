#pragma once
// The line graph window: a chart of live values over time, one line per tag, and below it the
// list of the tags with their newest time, value, unit, maximum and minimum. Tags come by drag
// and drop from the host's DAQ list; while the screen runs a worker reads their sample maps and
// hands the decoded records to the main thread, which alone changes rows and series.
#include "ClsValueList.h"
#include "Clstimecheck.h"
#include "DAQData.h"
#include "Event.h"
#include "ScreenWindow.h"
#include "MapPoller.h"
#include "UnitWatch.h"
#include "IONodeData.h"
#include "MakeDateTime.h"
#include "PinzVqx.h"
#include "ScreenChart.h"
#include "TimeTicker.h"

#include <qcustomplot.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QRubberBand;
class IProjectTree;
struct TIOList;

namespace vqx {
class TReadMapFile;
class TWorkerThread;
}
namespace graphcfg {
class TfrmGraphCfg;
}

namespace rgraph {

inline constexpr double kNoMax = -999999999.0;
inline constexpr double kNoMin = 999999999.0;
inline constexpr int kColumnCount = 9;
inline constexpr int kDefaultColumnWidths[kColumnCount] = {50, 20, 40, 100, 180, 70, 60, 70, 70};

// Texts of the screen's language section, by position; a short section keeps these.
extern const char* const kBuiltinTexts[];
extern const int kBuiltinTextCount;

// The time axis' ticker, fitted to the plot after every layout pass.
using graphcfg::TTimeTicker;

// Chart x values are seconds since 1970 of the date-time taken as UTC, so the time axis shows
// the local clock the records carry.
inline double ToKey(TDateTime t) { return (t - 25569.0) * 86400.0; }
inline TDateTime FromKey(double key) { return key / 86400.0 + 25569.0; }

// A time format of the settings ("hh:nn:ss") as the chart's ticker takes it ("hh:mm:ss").
QString ChartTimeFormat(const std::string& format);
// Black for a colour whose 24-bit number is above 0x7F7F7F, else white.
TColor ContrastColor(TColor c);
// A digital tag: drawn as stairs, its value text 0 or 1.
bool IsStairs(const TIOList* io);
// The point look of a chart point-style number.
QCPScatterStyle ScatterOf(int style, const QColor& colour, double size);
// Where the readout box goes: beside the pointer, turned to the other side at the plot's edges.
QPoint PlaceReadout(const QRect& plot, QPoint pointer, QSize box);

// A tag's flow label: a small box with the tag name (and value) riding on its line.
struct TFlowLabel {
    QCPItemText* Item = nullptr;
    int Left = 40;  // pixels from the chart's left edge
    bool Shown = false;
};

// The record of one row (one tag).
struct TLinkIOData2 {
    TIONodeData* Link = nullptr;  // not owned
    QTreeWidgetItem* Node = nullptr;
    QCPGraph* Series = nullptr;   // owned by the chart
    TFlowLabel FlowLabel;
    std::string TimeText;
    std::string ValueText;
    double MaxValue = kNoMax;
    double MinValue = kNoMin;
    std::string SampleText;
    int Decimals = 0;
    bool TextSample = false;
    bool LabelDragging = false;
    int ReaderIndex = 0;
    int LastState = 0;
    TColor Color = 0;

    TIOList* IO() const { return Link ? Link->IOPoint : nullptr; }
};

// What one worker pass took from one row's map.
struct TPulledRow {
    int ReaderIndex = 0;
    int State = 1;
    std::vector<TDAQData> Records;  // valid whole records, in map order
};

using TChart = graphcfg::TScreenChart;

class TfrmViewer : public screens::TScreenWindow {
    Q_OBJECT
public:
    explicit TfrmViewer(QWidget* owner);
    ~TfrmViewer() override;

    // ---- host side
    void SetIOTree(IDAQTree* tree) { IOTree = tree; }
    void DeleteIO(TIONodeData* rec);
    // Applies the texts of the section "_1002" of the screens' language node.
    void SetLanguage(TXmlNode ruiNode);
    bool DAQRun();
    void DAQStop();
    // What a connect does: the worker stopped (a run registers the rows with the reader again).
    bool ResetRun();
    void ReadConfig(TXmlNode node);
    void WriteConfig(TXmlNode node);

    // ---- tags and rows
    // A drag over the chart or the list is accepted from the DAQ list's tree only; the list
    // also refuses while the screen runs.
    bool Chart1DragOver(const QDropEvent* e) const;
    bool vstDragOver(const QDropEvent* e) const { return !Running && Chart1DragOver(e); }
    // A drop on either: the tree's selected tags are added.
    void vstDragDrop();
    // The records selected in the source tree; a group takes all its tags and ends the walk.
    void AddTags(IDAQTree* source);
    void AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source);
    // Adds the walk's tags from index from on. A tag already shown is asked about; the walk
    // stops there and goes on once the operator answered.
    void WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source);
    bool IsShown(const TIONodeData* rec) const;
    void AskDuplicate(TIONodeData* rec, std::function<void(bool add)> done);
    TLinkIOData2* SetUpRow(TIONodeData* rec);
    void ArrangeDigitalAxes();
    void RenumberRows();
    void DeleteRows(const std::vector<TLinkIOData2*>& rows, bool rebuild);
    void Delete1Click();
    void Clear1Click();
    void N3Click();
    int RowCount() const { return static_cast<int>(Rows.size()); }
    TLinkIOData2* Row(int i) const { return i >= 0 && i < RowCount() ? Rows[static_cast<size_t>(i)] : nullptr; }
    std::string GetListText(const TLinkIOData2* row, int value) const;
    TLinkIOData2* FindSeriesNode(const QCPGraph* series) const;
    std::string CellText(const TLinkIOData2* row, int column) const;
    void SetRowChecked(TLinkIOData2* row, bool checked);
    bool RowChecked(const TLinkIOData2* row) const;
    void MoveRow(int from, int to);

    // ---- run
    static TDateTime AddTime(int hours, int minutes, int seconds, TDateTime base);
    static TDateTime WindowSpan(int hours, int minutes, int seconds, TDateTime t);
    // One worker pass over the maps: the valid whole records of every row whose tag acquires.
    std::vector<TPulledRow> PullMaps();
    // Applies a pass on the main thread: 0 nothing new, 1 new samples, 2 new samples of a
    // checked row.
    int ApplyPull(std::vector<TPulledRow>& pulled);
    void UpdateTimeAxis();
    void RepaintList();
    void TimerAlarmTimer();
    // The guarded repaint of the chart.
    void RefreshChart();
    // Leaves out points that would overlap their neighbours at the present scale.
    void ThinOutPoints();
    void SetTimeRange(double lo, double hi);  // both horizontal axes, in keys
    void SetLeftRange(double lo, double hi);

    // ---- drawing and navigation
    void Chart1AfterDraw(QPainter& p);
    void PlaceFlowLabels();
    void ShowFlowLabels(bool show);
    void OnFlowLabelDragging(TLinkIOData2* row);
    void OnFlowLabelDragged(TLinkIOData2* row);
    void Chart1Zoom(double keyLo, double keyHi, double valLo, double valHi);
    void Chart1UndoZoom();
    void Chart1Scroll(double dKey, double dValue);
    void Zoom1Click(int mode);
    void WheelStep(int delta);
    void btnDrawRunClick();
    void btnShowListClick();
    // The settings dialog: filled from the settings, applied on OK.
    void btnSetCfgClick();
    void FillCfgDialog(graphcfg::TfrmGraphCfg& dlg);
    void ApplyCfgDialog(const graphcfg::TfrmGraphCfg& dlg);
    // Image export by the menu item's tag: 0 save to a file, 1 copy as a picture, 2 copy as PDF.
    // Check-all toggle of the list's check column; other columns rebuild the digital axes.
    void vstHeaderClick(int column);
    int HeaderImage = 13;  // 9 after unchecking all, 13 after checking all
    int ValuePixel(const TLinkIOData2* row, double v) const;

    // ---- settings (the project keeps them)
    std::atomic<bool> Running{false};
    vqx::TReadMapFile* ReadMap = nullptr;
    std::atomic<int> UpdateInterval{1000};
    double LeftMin = -50.0, LeftMax = 200.0;
    int Hour = 0, Min = 1, Sec = 0;
    int LineThick = 1;
    bool ShowPoint = true;
    int PointStyle = 0;
    int PointSize = 2;
    TDateTime StartTime = 0, EndTime = 0;
    int Format_Idx = 2;
    bool ShowData = false;
    int DIAxis = 30;
    bool ShowFlowTagName = false, ShowFlowTagValue = true;
    IDAQTree* IOTree = nullptr;
    int CursorX = 0, CursorY = 0;
    std::string CursorXText, CursorYText;
    int ShiftState = 0;
    TTList<std::string> LangTexts;
    bool Frozen = false;
    bool AlarmBlink = false;
    int ViewMode = 0;
    vqx::TEvent RunEvent, WakeEvent;
    TTimeCounter Stopwatch;
    bool ListFocus = false;
    bool RebuildOnFree = false;
    int FormTag = 0;
    std::string TimeFormat = "hh:nn:ss";
    bool ShowTagName = false;   // legend shown
    bool ShowTagCheck = true;   // legend toggles series

    std::vector<TLinkIOData2*> Rows;  // in list order

    // ---- widgets (tests find them by name too)
    QWidget* Panel3 = nullptr;
    QToolButton* btnDrawRun = nullptr;
    QToolButton* btnSaveImage = nullptr;
    QToolButton* btnSetCfg = nullptr;
    QToolButton* btnShowList = nullptr;
    QToolButton* LMDSpeedButton1 = nullptr;
    TChart* Chart1 = nullptr;
    QCPGraph* Series1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* pnlList = nullptr;
    QTreeWidget* vst = nullptr;
    QMenu* ListMenu = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QMenu* pm1 = nullptr;
    QAction *Zoom1 = nullptr, *DataView1 = nullptr, *N1 = nullptr;
    QAction *miSaveRun = nullptr, *miBitmap1 = nullptr, *miMetaFile1 = nullptr;
    QAction *ShowTagName1 = nullptr, *ShowTagVisible1 = nullptr, *ShowData1 = nullptr, *ShowPoint1 = nullptr,
            *ShowFlowTagName1 = nullptr, *ShowFlowValue1 = nullptr;
    QAction *actDelete = nullptr, *actClear = nullptr, *actReset = nullptr, *N7 = nullptr, *N8 = nullptr;
    QTimer* TimerAlarm = nullptr;
    QTimer* tmrFlowTag = nullptr;
    QTimer* TimerUpdate = nullptr;
    QLabel* ChartTool2 = nullptr;  // the readout box of data display mode

    // Statistics of the run, for the benchmark: records drawn and main-thread time per refresh.
    long long RecordsDrawn = 0;
    double LastApplyMs = 0, MaxApplyMs = 0, TotalApplyMs = 0;
    int Applies = 0;
    double MaxRefreshMs = 0;  // the longest chart repaint of the run
    int Repaints() const { return FRepaint ? FRepaint->Repaints() : 0; }
    // A batch waits for the main thread (the worker holds what it reads meanwhile).
    bool PassInFlight() const { return !FGate.Free(); }

protected:
    void ReleaseWorker() override;
    bool MoveSelectedRow(bool up) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void BuildMenus();
    void ApplyTexts();
    std::string Text(int k) const;
    void SelectRuiNode();
    void WorkerLoop(vqx::TWorkerThread& self);
    bool StopWorker();  // false while the worker has not ended
    void UpdateRowItem(TLinkIOData2* row);
    void ApplySeriesLook(TLinkIOData2* row);
    QCPAxisRect* MainRect() const;
    // The right margin of the main plot and of every digital band alike, so that one moment lies
    // at one x on all of them.
    void SetPlotsRightMargin(int right);
    void ChartMousePress(QMouseEvent* e);
    void ChartMouseMove(QMouseEvent* e);
    void ChartMouseRelease(QMouseEvent* e);
    void ChartTool1Change(int x, int y);
    void ApplyTimeFormat(const std::string& format);
    // As many time labels as the plot's width holds side by side, five at the most, measured
    // from the labels the axis draws; fewer are drawn where they would touch.
    void FitTimeTicks();
    // The widest time label the axis draws (or would draw for its range), with the gap two
    // neighbours keep.
    int TimeLabelRoom() const;
    // As many value labels as the analogue plot's height holds one above the other.
    void FitValueTicks();
    // Each plot keeps the height its labels need, and the chart, with the window, grows to
    // hold them all.
    void KeepPlotsReadable();
    void ShiftStateFrom(Qt::KeyboardModifiers m);

    bool FRefreshBusy = false;
    std::unique_ptr<vqx::TWorkerThread> FWorker;
    std::unique_ptr<screens::TUnitWatch> FUnitWatch;  // greys a lost unit's rows while running
    screens::TPassGate FGate;                  // one batch between the worker and the view
    std::unique_ptr<screens::TRepaintCap> FRepaint;  // chart repaints of a run, capped
    // What the worker reads: per reader entry the tag's state word, fixed for one run.
    struct TPullSource {
        int ReaderIndex;
        int32_t* State;
    };
    std::vector<TPullSource> FSources;
    std::vector<TLinkIOData2*> FRunRows;  // rows by reader entry, for one run
    std::atomic<int> FGeneration{0};
    screens::TPassLoop FLoop{this, RunEvent, WakeEvent, FGate, Running, UpdateInterval, FGeneration};
    std::shared_ptr<std::atomic<bool>> FAlive;
    std::vector<QCPAxisRect*> FBandRects;
    QCPMarginGroup* FMarginGroup = nullptr;
    TLinkIOData2* FDragLabel = nullptr;
    QPoint FDragStart;
    QPoint FDragLast;
    int FDragButton = 0;
    QRubberBand* FRubber = nullptr;
    bool FCursorActive = false;
};

}  // namespace rgraph
