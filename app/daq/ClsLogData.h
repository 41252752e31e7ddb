#pragma once
// The log data view: the CSV row blocks the units hand back for a CSV save, laid out as a grid
// of 14 header rows and two columns (time, value) per channel, and written as a CSV file. The
// window is never shown; the DAQ list keeps it hidden and works through it on the main thread.
#include "_HPinDevice.h"

#include <QDateTime>
#include <QWidget>

#include <string>

class QComboBox;
class QTableView;

namespace vqx::daq {

// The date-time value (days since 1899-12-30, fraction = time of day) of the calendar day and
// clock time a QDateTime shows in its own zone: the units stamp wall-clock values, not instants.
double WallClockValue(const QDateTime& time);

// The texts of the header rows 1 to 4.
struct TLogHeaderTexts {
    std::string ProjectName, Company, Worker, Description;
};

class TLogDataView {
public:
    static constexpr int kHeaderRows = 14;
    // Time patterns by type index; every file uses index 6.
    static const char* const kTimeFormats[7];

    TLogDataView() = default;
    ~TLogDataView() { ClearData(); }
    TLogDataView(const TLogDataView&) = delete;
    TLogDataView& operator=(const TLogDataView&) = delete;

    TTList<TLogDataList*> Blocks;  // owned; the units add to it during a CSV write request
    TLogHeaderTexts Header;        // set before each build
    QDateTime BuildTime;
    int TimeType = 6;

    // Lays out the grid from the blocks; the "Date" row shows this moment.
    void BuildView();
    int RowCount() const { return FRows; }
    int ColumnCount() const { return FColumns; }
    std::string CellText(int row, int column) const;
    // The grid as CSV text: "," between cells, CRLF after each row, cells with a separator, a
    // quote or a line break quoted.
    std::string CSVText() const;
    // Writes the CSV text to file, replacing it. False, with nothing written, when the folder is
    // missing, and when the file cannot be written whole.
    // Without replace, only where no file of that name exists at that moment.
    bool SaveCSV(const std::string& file, std::string* error = nullptr, bool replace = true) const;
    // Empties the grid and frees every block with its cells.
    void ClearData();

private:
    std::string TimeText(double value) const;
    int FRows = 0;
    int FColumns = 0;
};

class TfrmLogData : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLogData(QWidget* owner = nullptr);
    ~TfrmLogData() override;

    TLogDataView Data;

    void BuildView();
    bool SaveCSV(const std::string& file, std::string* error = nullptr, bool replace = true)
    {
        return Data.SaveCSV(file, error, replace);
    }
    void ClearData();

private:
    class TGridModel;
    QComboBox* cbxType;
    QTableView* vst;
    TGridModel* FModel;
};

}  // namespace vqx::daq
