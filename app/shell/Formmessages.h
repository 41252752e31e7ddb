#pragma once
// Docked panel that lists status messages ("level|tag|text|") with the time they arrived.
#include "ClsLocals.h"
#include "Tracedaq.h"

#include <QDateTime>
#include <QWidget>

#include <cstdint>

class QTreeWidget;
class QTreeWidgetItem;
class QLineEdit;
class QComboBox;
class QToolButton;
class QMenu;
class QAction;
class QFileDialog;
class QStandardItemModel;

namespace vqx::app {

// One status message split into its three parts.
struct TLinkMsg {
    int Level = 0;
    QDateTime Time;
    std::string Tag;
    std::string Text;
};

// Splits "level|tag|text|": a level that is not a number reads 0; a part whose closing "|" is
// missing comes out empty.
TLinkMsg ParseStatusMessage(const char* message);
// "All", "debug", "info", "warn", "error"; empty outside 0 .. 4.
const char* LevelName(int level);

class TfrmMessages : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxLines = 5000;

    explicit TfrmMessages(QWidget* parent = nullptr);
    ~TfrmMessages() override;

    // The receiver for TWzTrace; safe to call after this panel is gone (the line is dropped).
    TWzTrace::Receiver Receiver();

    void AddMessage(const char* message);
    void SetLocalText(const TClsLocals& locals);
    void ClearMessages();
    // Every row, hidden ones too, cells separated by tabs, lines ended by CR LF.
    std::string ExportText() const;
    // Writes ExportText whole over the file; false, the old file kept, when it cannot be written.
    bool SaveToFile(const QString& path) const;

    int RowCount() const;
    bool RowVisible(int row) const;
    QTreeWidgetItem* Row(int row) const;
    // Ticks or clears an item of the level filter (0 "all", 1 .. 4 the levels) as the operator would.
    void SetLevelChecked(int item, bool checked);
    bool LevelChecked(int item) const;

    // Asks before clearing; tests replace it. Opens its window and returns; done(true) for OK.
    std::function<void(const QString& text, const QString& ok, const QString& cancel, std::function<void(bool)> done)>
        ConfirmClear;
    // Picks the file of the text export; tests replace it. done gets an empty name when cancelled.
    std::function<void(std::function<void(const QString&)> done)> AskSaveFile;

public slots:
    void cbxLevelChange(int item);
    void Edit1Change(const QString& text);
    void btnClearClick();
    void ClearAll1Click();
    void LMDSpeedButton2Click();
    void TimerInitTimer();

private:
    bool LevelShown(int level) const;
    void ApplyLevelFilter();
    void PaintRow(QTreeWidgetItem* item, int level);
    int CellWidth(const QString& text) const;
    // Widens a column to show the text, within bounds.
    void FitColumn(int column, const QString& text);
    // Level and time as wide as their longest texts, the tag as its longest tag.
    void FitFixedColumns();

    QTreeWidget* vst = nullptr;
    QLineEdit* Edit1 = nullptr;
    QComboBox* cbxLevel = nullptr;
    QStandardItemModel* levelModel = nullptr;
    QToolButton* btnHold = nullptr;
    QToolButton* btnClear = nullptr;
    QToolButton* LMDSpeedButton2 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* ClearAll1 = nullptr;
    std::vector<TLinkMsg> FRows;  // parallel to the list's rows
    TTList<std::string> FTexts;   // "Message" table
    bool FApplying = false;
    const uintptr_t FSerial;  // names this panel to lines still queued for it
};

}  // namespace vqx::app
