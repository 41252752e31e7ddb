#pragma once
// A graph window of the analyser's workspace: dragged channels as line series over one time
// axis, a fixed-length time window moved by a scroll bar, zoom and pan with the mouse, span and
// vertical range on the wheel, digital channels in bands of their own below the analog area.
#include "FormLists.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCustomPlot;
class QCPAxisRect;
class QCPGraph;
class QFileDialog;
class QLineEdit;
class QMenu;
class QScrollBar;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::analyser {

// A date-time as the chart's key (seconds since 1970, UTC).
double ChartKey(TDateTime t);
TDateTime FromChartKey(double key);

// What the settings dialog edits, as texts where the dialog holds texts.
struct TGraphCfgValues {
    QString YMax, YMin;
    QString Hours, Minutes, Seconds;
    QString DigitalShare;
    int TimeType = 1;
    QString TimeFormat;
    bool PointShow = true;
    int LineWidth = 2;
    int PointSize = 2;
};

class TfrmGraph : public QWidget {
    Q_OBJECT
public:
    explicit TfrmGraph(QWidget* parent = nullptr);
    ~TfrmGraph() override;

    struct TRow {
        TFileKind Kind = fkDataFile;
        std::unique_ptr<TChData_Info> Data;    // own copy of a data-file channel
        const TZQ9DataList* Recorder = nullptr;  // the channel list's row
        std::string Path;
        unsigned Colour = 0;
        QCPGraph* Series = nullptr;
        bool Digital = false;
        QTreeWidgetItem* Item = nullptr;
    };

    void SetLocalText(const TAnalyserTexts& texts);
    void AddChannels(const std::vector<const TDAQData_Info*>& rows);
    void RebuildAxes();
    void RefreshRange();
    void ShowWindowAt(int position);
    void WheelStep(int delta);
    void ClearChannels();
    void DeleteSelected();
    // The values the settings dialog starts with, and applying the values it ends with.
    TGraphCfgValues SettingsValues() const;
    void ApplySettings(const TGraphCfgValues& v);
    void SetRowColour(TRow& row, const QColor& c);
    // Saves the chart: filter 1 a bitmap (".bmp"), any other a PDF (".pdf"), the vector format here.
    bool SaveImage(const QString& path, int filterIndex);
    void CopyBitmap();
    void CopyVector();
    std::string ListTextOf(const QCPGraph* series, int value) const;

    // The settings window: opened with the current values and the window's texts; done gets the
    // new values on OK. Its time-type list writes the formats of GraphTimeFormat.
    std::function<void(const TGraphCfgValues& values, const TAnalyserTexts& texts,
                       std::function<void(const TGraphCfgValues&)> done)>
        ShowSettingsDialog;
    std::function<void(QWidget* window)> OnClose;
    std::function<void(const QString& message)> ShowError;

    // Settings.
    TSpan Span;
    double YMin = -50, YMax = 50;
    TDateTime DataStart = 0, DataEnd = 0;
    int TimeType = 1;
    bool PointShow = true;
    int PointSize = 2;
    int DigitalShare = 30;
    int LineWidth = 2;
    int ModifierState = 0;
    bool WheelOff = false;
    std::string TimeFormat = "hh.nn.ss";

    std::vector<std::unique_ptr<TRow>> Rows;
    std::vector<QCPAxisRect*> Bands;  // one per digital series, in series order

    QCustomPlot* Chart1 = nullptr;
    QScrollBar* sbData = nullptr;
    QTreeWidget* vst = nullptr;
    QSplitter* Splitter1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QToolButton *btnImage = nullptr, *btnSettings = nullptr, *btnList = nullptr, *btnCursor = nullptr,
                *btnClearAll = nullptr, *btnDelete = nullptr;
    QAction *actSaveFile = nullptr, *actCopyBitmap = nullptr, *actCopyMeta = nullptr, *actDelete = nullptr,
            *actZoomMode = nullptr, *actCursorMode = nullptr;
    QFileDialog* SaveDialog1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void FillSeries(TRow& row);
    void DataRange();
    void ApplyTimeFormat();
    void SyncBandRanges();
    void ScrollHook();
    void UndoZoom();
    void StoreModifiers(Qt::KeyboardModifiers m);
    void SettingsClick();
    void SaveFileClick();
    void ListToggle(bool shown);
    void RenumberRows();

    TAnalyserTexts FTexts;
    QPoint FPressAt;
    bool FPanning = false;
    QPoint FPanFrom;
};

}  // namespace vqx::analyser
