#pragma once
// The record graph viewer's window: both channels of the backed-up record memory as two line
// series over time, a small channel list, the settings dialog, image save, and the zoom and
// data-analysis mouse modes with the wheel stepping the time span and the value axis top.
#include "FormGraphCfg.h"
#include "MakeDateTime.h"
#include "RecordViewer.h"

#include <qcustomplot.h>

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QColorDialog;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace recorder {

// The chart with a hook that draws over the finished picture.
class TRecordChart : public QCustomPlot {
public:
    using QCustomPlot::QCustomPlot;
    std::function<void(QPainter&)> AfterDraw;

protected:
    void paintEvent(QPaintEvent* e) override;
    // Only the left button draws the zoom rectangle; the right one pans.
    void mousePressEvent(QMouseEvent* e) override;
};

class TfrmGraph : public TRecordViewerWindow {
    Q_OBJECT
public:
    explicit TfrmGraph(QWidget* owner = nullptr);
    ~TfrmGraph() override;

    void SetRecordList(const TZT8RecList* list) override;
    void SetLanguage(pugi::xml_node node) override;

    // ---- operator actions
    void btnSetCfgClick();
    void SaveImage1Click();
    // Saves the chart: filter 1 a bitmap (".bmp"), any other the vector form (".pdf").
    bool SaveImage(const QString& path, int filterIndex);
    void btnShowListClick(bool pressed);
    void Zoom1Click(QAction* item);
    void ChartTool1Change(int x, int y, double xValue, double yValue);
    void Chart1MouseWheel(int delta);
    void Chart1Scroll();
    void Chart1UndoZoom();
    void Chart1Click();
    void vstClick();
    void vstChecked();
    // Opens clrGraph for the series of the row, when the focused cell is in column 1.
    void vstDblClick(QTreeWidgetItem* item, int column);

    // ---- the two axes as last set (the chart widens an empty range only for drawing)
    TDateTime TimeAxisMin() const { return FTimeMin; }
    TDateTime TimeAxisMax() const { return FTimeMax; }
    double ValueAxisMin() const { return FValueMin; }
    double ValueAxisMax() const { return FValueMax; }
    void SetTimeAxis(TDateTime min, TDateTime max);
    void SetValueAxis(double min, double max);
    // The time axis's date-time format ("hh:nn:ss").
    const std::string& TimeFormat() const { return FTimeFormat; }
    // The time axis label of a date-time.
    QString TimeLabel(TDateTime t) const;
    // The rectangle the series are drawn in, in chart pixels.
    QRect PlotRect() const;

    // The settings dialog while it is open.
    graphcfg::TfrmGraphCfg* SettingsDialog() const { return FCfg; }
    QColorDialog* ColourDialog() const { return FColour; }

    // Asks for the image file and its filter (1 bitmap, 2 vector) and answers through done,
    // unless the window is gone by then. The default runs SaveDialog1 without blocking.
    using TImageChosen = std::function<void(const QString& path, int filterIndex)>;
    std::function<void(TImageChosen done)> ChooseImageFile;

    // ---- fields
    std::vector<std::string> LangTexts;
    int SpanHours = 0, SpanMinutes = 1, SpanSeconds = 0;
    int TimeType = 2;
    bool PointsVisible = true;
    int LineWidth = 1;
    int PointSize = 2;
    double YMin = 0, YMax = 0;
    TDateTime SavedTimeMin = 0, SavedTimeMax = 0;
    int MouseMode = 0;
    int ModifierState = 0;
    bool ListClicked = false;
    int CursorX = 0, CursorY = 0;
    QString CursorXText, CursorYText;
    bool ChartTool1Active = false;
    bool ChartTool2Active = false;

    // ---- components
    QPushButton* LMDSpeedButton2 = nullptr;
    QPushButton* btnSetCfg = nullptr;
    QPushButton* btnShowList = nullptr;
    QPushButton* LMDSpeedButton1 = nullptr;
    TRecordChart* Chart1 = nullptr;
    QCPGraph* Series1 = nullptr;
    QCPGraph* Series2 = nullptr;
    QCPItemStraightLine* CursorVertical = nullptr;  // ChartTool1's two lines
    QCPItemStraightLine* CursorHorizontal = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTreeWidget* vst = nullptr;
    QWidget* Panel1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* Zoom1 = nullptr;
    QAction* DataView1 = nullptr;
    QAction* N1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* SaveImage1 = nullptr;

    // The records of the list rows, own copies.
    const TZT8RecList& ListRows() const { return FListRows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormKeyDown(QKeyEvent* e);
    void ApplySeriesLook();
    void ApplyTimeAxis();
    void ApplyValueAxis();
    void ApplyTimeFormat();
    void TimeAxisFromChart();
    void Chart1AfterDraw(QPainter& p);
    void SettingsClosed(int result);
    void FillListRow(QTreeWidgetItem* item, int position);

    TZT8RecList FListRows;
    TDateTime FTimeMin = 0, FTimeMax = 0;
    double FValueMin = 0, FValueMax = 0;
    std::string FTimeFormat = "hh:nn:ss";
    // The loaded list's time range, restored by undoing a zoom before the saved range was set.
    TDateTime FLoadedMin = 0, FLoadedMax = 0;
    bool FSavedSet = false;
    bool FPanVerticalOnly = false;
    bool FPanning = false;
    QPoint FPanFrom;
    QPoint FPressAt;
    QPointer<graphcfg::TfrmGraphCfg> FCfg;
    QPointer<QColorDialog> FColour;
};

}  // namespace recorder
