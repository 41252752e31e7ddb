/*
 * Turns the units' row blocks into a grid of text cells and writes that grid out as CSV. BuildView
 * fixes the grid's size and moment from the blocks; CellText then works out a cell whenever it is
 * read, and both CSVText and the hidden window's table model read through it. Blocks must
 * therefore be filled before BuildView and stay alive until ClearData. The window wraps each
 * change of its own to the data in a model reset, so the table never works with old dimensions.
 */
#include "ClsLogData.h"

#include "MakeDateTime.h"
#include "SaveWhole.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace vqx::daq {

namespace {
// RFC 4180: a cell that holds the separator, a quote or a line break is quoted, quotes doubled.
std::string CsvCell(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    // The text a"b comes out as "a""b", its outer quotes included.
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}
}  // namespace

double WallClockValue(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    TDateTime v = 0;
    // An invalid time gives 0, which as a date-time value reads as midnight of 1899-12-30, not as
    // an error.
    if (!TryMakeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), v))
        return 0;
    return v;
}

// The index is the combo box's entry index, so both lists must keep the same order. In Qt patterns
// a lower-case mm is minutes, which the captions write as nn.
const char* const TLogDataView::kTimeFormats[7] = {
    "dd.HH.mm", "HH.mm", "HH.mm.ss", "mm.ss", "mm.ss.zzz", "HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss.zzz"};

void TLogDataView::BuildView()
{
    // Taken once per build, so the "Date" cell reads the same however often it is asked for.
    BuildTime = QDateTime::currentDateTime();
    int m = 0;
    for (TLogDataList* b : Blocks)
        m = std::max(m, b->Cells.Count);
    // Blocks of 10, 4 and 7 samples give 6 columns and 14 + 10 = 24 rows; CellText leaves the ends
    // of the shorter ones empty.
    FColumns = 2 * Blocks.Count;
    FRows = kHeaderRows + m;
}

std::string TLogDataView::TimeText(double value) const
{
    // An index outside the table, such as the -1 of a combo box without a selection, falls back to
    // the full date and time.
    const int type = TimeType >= 0 && TimeType < 7 ? TimeType : 6;
    // Formatted from the calendar parts alone, as UTC: no zone or daylight-saving rule applies.
    const TDateTimeParts p = DecodeDateTime(value);
    const QDateTime wall(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.Millisecond),
                         Qt::UTC);
    return wall.toString(QLatin1String(kTimeFormats[type])).toStdString();
}

std::string TLogDataView::CellText(int row, int column) const
{
    // Also guards the block lookup below: before a build and after ClearData both sizes are 0, so
    // no block is touched.
    if (row < 0 || row >= FRows || column < 0 || column >= FColumns)
        return {};
    const bool even = column % 2 == 0;
    // The log's own texts stand once, in the first two columns, whatever the number of channels.
    if (row <= 4) {
        static const char* const kNames[5] = {"Date", "Title", "Company", "Worker", "Description"};
        if (column == 0)
            return kNames[row];
        if (column != 1)
            return {};
        switch (row) {
        case 0: return TimeText(WallClockValue(BuildTime));
        case 1: return Header.ProjectName;
        case 2: return Header.Company;
        case 3: return Header.Worker;
        default: return Header.Description;
        }
    }
    // Columns 2k and 2k + 1 belong to block k: column 5 is the value column of block 2.
    const TLogDataList* b = Blocks.Items[column / 2];
    switch (row) {
    case 5:
    case 12: return {};
    case 6: return even ? "Device" : b->DeviceModel;
    case 7: return even ? "Address" : std::to_string(b->UnitAddress);
    case 8: return even ? "Ch Name" : b->Source;
    case 9: return even ? "Tag Name" : b->TagName;
    case 10: return even ? "Unit" : b->Unit;
    case 11: return even ? "Description" : b->Description;
    case 13: return even ? "Time" : "Data";
    default: break;
    }
    const int i = row - kHeaderRows;
    // A missing or invalid sample blanks both its cells but keeps its row, so later samples don't
    // move up.
    if (i >= b->Cells.Count || !b->Cells.Items[i].Valid)
        return {};
    const TLogData& cell = b->Cells.Items[i];
    return even ? TimeText(cell.Time) : cell.Value;
}

std::string TLogDataView::CSVText() const
{
    // Empty cells still get their commas, so every row has the same number of fields. A build
    // without blocks has no columns and gives 14 bare line ends.
    std::string out;
    for (int r = 0; r < FRows; ++r) {
        for (int c = 0; c < FColumns; ++c) {
            if (c)
                out += ',';
            out += CsvCell(CellText(r, c));
        }
        out += "\r\n";
    }
    return out;
}

bool TLogDataView::SaveCSV(const std::string& file, std::string* error, bool replace) const
{
    const QString path = QString::fromStdString(file);
    // A bare name is refused because its folder would resolve to ".", and the file would land in
    // the working directory.
    if (!path.contains('/') || !QFileInfo(QFileInfo(path).path()).isDir()) {
        if (error)
            *error = "no such folder";
        return false;
    }
    // The target is replaced only when every byte reached the disk.
    return vqx::PutWholeFile(file, CSVText(), replace, error);
}

void TLogDataView::ClearData()
{
    // The sizes go to 0 first, so no cell is looked up in a block being freed; going from the
    // back, a removal leaves the remaining indexes as they are.
    FRows = 0;
    FColumns = 0;
    for (int i = Blocks.Count - 1; i >= 0; --i) {
        delete Blocks.Items[i];
        Blocks.Delete(i);
    }
}

// ---------------------------------------------------------------- window

class TfrmLogData::TGridModel : public QAbstractTableModel {
public:
    explicit TGridModel(TLogDataView& data, QObject* parent) : QAbstractTableModel(parent), FData(data) {}
    // A table has no child rows, so a valid parent has to report 0; columnCount does the same.
    int rowCount(const QModelIndex& p) const override { return p.isValid() ? 0 : FData.RowCount(); }
    int columnCount(const QModelIndex& p) const override { return p.isValid() ? 0 : FData.ColumnCount(); }
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return QString::fromStdString(FData.CellText(i.row(), i.column()));
    }
    // The change must run between the two calls: the view drops its indexes and reads the new row
    // and column counts afterwards.
    void Reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

private:
    TLogDataView& FData;
};

TfrmLogData::TfrmLogData(QWidget* owner) : QWidget(owner)
{
    setObjectName("TfrmLogData");
    cbxType = new QComboBox(this);
    cbxType->setObjectName("cbxType");
    const char* const entries[7] = {"일시분(dd.hh.nn)",       "시분(hh.nn)",
                                    "시분초(hh.nn.ss)",       "분초(nn.ss)",
                                    "분초밀리(nn.ss.zzz)",    "시분초밀리(hh:nn:ss.zzz)",
                                    "년월일시분초밀리(yyyy-mm-dd hh:nn:ss.zzz)"};
    for (const char* e : entries)
        cbxType->addItem(QString::fromUtf8(e));
    // Set before the connect below: the handler uses FModel, which is created only further down.
    cbxType->setCurrentIndex(6);
    connect(cbxType, &QComboBox::currentIndexChanged, this,
            [this](int i) { FModel->Reset([&] { Data.TimeType = i; }); });
    vst = new QTableView(this);
    vst->setObjectName("vst");
    vst->horizontalHeader()->setDefaultSectionSize(100);
    FModel = new TGridModel(Data, this);
    vst->setModel(FModel);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(cbxType);
    lay->addWidget(vst);
    hide();
}

TfrmLogData::~TfrmLogData() = default;

// Blocks added straight to Data show up only here, when the sizes are counted again.
void TfrmLogData::BuildView()
{
    FModel->Reset([this] { Data.BuildView(); });
}

void TfrmLogData::ClearData()
{
    FModel->Reset([this] { Data.ClearData(); });
}

}  // namespace vqx::daq
