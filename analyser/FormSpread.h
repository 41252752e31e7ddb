#pragma once
// A spreadsheet window of the analyser's workspace: every dragged channel adds a time column and
// a value column; row 0 is the caption row, row r shows record r - 1 of every channel.
#include "FormLists.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QFileDialog;
class QLabel;
class QToolButton;
class QPushButton;

namespace vqx::analyser {

class TfrmSpread;

// The sheet's cells, computed from the channels on demand.
class TSpreadModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TSpreadModel(TfrmSpread* owner) : QAbstractTableModel(nullptr), FOwner(owner) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    TfrmSpread* FOwner;
};

class TfrmSpread : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSpread(QWidget* parent = nullptr);
    ~TfrmSpread() override;

    void SetLocalText(const TAnalyserTexts& texts);
    void AddChannels(const std::vector<const TDAQData_Info*>& rows);
    void SetChData(const TChData_Info& channel);
    void SetRecorderData(const TZQ9DataList& channel);
    // The text of a cell (row 0 the caption row).
    std::string CellText(int row, int column) const;
    std::string HeaderText(int column) const;
    // The whole sheet with its header captions as the first row.
    TSheet Sheet() const;
    // Writes the sheet as ".txt", ".csv", ".html" or ".rtf" (by kind 0..3); false when the file
    // cannot be created or the sheet does not fit the memory left, with the operator's message
    // in why: a shortage of memory is told as one, never as a file error.
    bool Export(int kind, const QString& path, std::string* why = nullptr);
    // Empties the clipboard and puts the sheet there as tab-separated text; a sheet too large
    // for the memory left is refused with a message and the clipboard keeps what it held.
    void CopyToClipboard();
    // The kind of a copy to the clipboard, beside the export kinds 0..3.
    static constexpr int kSheetCopy = 4;
    // The message for a sheet whose copy or export (by kind) does not fit the memory left, with its
    // channels and figures; empty when it fits.
    std::string SheetRoomText(int kind) const;
    // The message for a copy or export that ran out of memory on the way.
    std::string NoMemoryText(int kind) const;
    // The sheet's channels by name, joined with ", ".
    std::string SheetChannelNames() const;
    // The "save as" entry of a kind: a sheet that does not fit is refused before the dialog.
    void SaveAs(int kind);
    void DeleteChannel(int column);
    void ClearAll();
    // The alarm hint of a click at x, y of the sheet's viewport; empty when there is none.
    QString HintAt(int x, int y) const;
    void RemoveHint();

    std::vector<const TDAQData_Info*> Channels;  // borrowed from the channel list
    int RowCount = 0;
    QString LastHint;  // the hint shown now, if any

    QLabel* Label1 = nullptr;
    QComboBox* cbxType = nullptr;
    QToolButton* btnSave = nullptr;
    QPushButton *btnClearAll = nullptr, *btnDelete = nullptr;
    QTableView* vst = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    std::function<void(QWidget* window)> OnClose;
    std::function<void(const QString& message)> ShowError;
    // Called before each row of the whole sheet is laid out for a copy or an export, with the
    // row's number (0 the captions): a test throws std::bad_alloc there to run out of memory at
    // a row of its choosing, in any build.
    std::function<void(int row)> BeforeSheetRow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    static std::string RefusalText(const TDAQData_Info& info, long long records, long long need, long long room);
    void Refresh();

    TSpreadModel* FModel = nullptr;
    QLabel* FHint = nullptr;  // the alarm hint window, while one is shown
};

}  // namespace vqx::analyser
