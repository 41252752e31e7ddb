/*
 * Shows logged channels side by side in a table, a time column and a value column for each, and
 * sends that table to a file or the clipboard. The window keeps two things: Channels, pointers to
 * channel data it does not own, and RowCount, which covers the tallest channel plus one caption
 * row. Cell texts are not stored: CellText formats them when the view paints or when Sheet()
 * gathers a copy. Channels dropped from the tree enter through AddChannels, which checks memory
 * before the rows are laid out. Whoever changes Channels or RowCount has to call Refresh
 * afterwards, because the model reads both directly. Copying and saving estimate their memory
 * first and also catch an allocation that fails later.
 */
#include "FormSpread.h"

#include "SaveWhole.h"
#include "Tracedaq.h"
#include "OpenForAnswer.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <new>

namespace vqx::analyser {

namespace {
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Eight blanks follow a text of at most 15 characters, so short captions get room.
std::string Padded(const std::string& s)
{
    // The length is counted in QString characters, not UTF-8 bytes: ten Korean syllables take 30
    // bytes but count as 10, so they still get the blanks.
    return Q(s).size() <= 15 ? s + "        " : s;
}

// The position in this list is the number handed to SpreadTimeFormat, and entry i is translated by
// text 5 + i. Reordering the entries would pair captions with the wrong formats.
const char* const kTypeItems[6] = {"일시분(dd.hh.nn)", "시분(hh.nn)", "시분초(hh.nn.ss)", "분초(nn.ss)",
                                   "분초밀리(nn.ss.zzz)", "시분초밀리(hh:nn:ss.zzz)"};

constexpr int kAlarmRole = Qt::UserRole + 2;  // bits 0..3 the alarms, bit 4 the "Alarm" caption

// Paints what a plain cell cannot show: the caption row's gradient and the alarm marks.
class TSpreadDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Row 0 holds the captions, and even columns are the time columns. These cells are painted
        // completely here and skip the base class, so they show no selection either.
        if (index.row() == 0 && index.column() % 2 == 0) {
            QLinearGradient g(option.rect.topLeft(), option.rect.bottomLeft());
            g.setColorAt(0, Qt::white);
            g.setColorAt(1, ColorOf(32768));
            p->fillRect(option.rect, g);
            p->setPen(Qt::white);
            p->drawText(option.rect.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        index.data(Qt::DisplayRole).toString());
            return;
        }
        QStyledItemDelegate::paint(p, option, index);
        const QVariant alarms = index.data(kAlarmRole);
        // Cells without alarm data (time columns, data file channels, rows past a recorder's end)
        // give an invalid variant and keep their plain look.
        if (!alarms.isValid())
            return;
        const int bits = alarms.toInt();
        p->save();
        QFont f = option.font;
        f.setPointSize(9);
        // Bit 4 comes from the caption row alone and excludes the numbers, so a cell shows either
        // the word or the four digits.
        if (bits & 0x10) {
            f.setBold(true);
            p->setFont(f);
            p->setPen(Qt::red);
            p->drawText(option.rect.left() + 50, option.rect.top() + 4 + QFontMetrics(f).ascent(), "Alarm");
        } else if (bits & 0xF) {
            for (int n = 0; n < 4; ++n) {
                const bool set = bits & (1 << n);
                f.setBold(set);
                p->setFont(f);
                p->setPen(set ? QColor(Qt::red) : QColor(192, 192, 192));
                p->drawText(option.rect.left() + 50 + 7 * n, option.rect.top() + 4 + QFontMetrics(f).ascent(),
                            QString::number(n + 1));
            }
        }
        p->restore();
    }
};
}  // namespace

int TSpreadModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children, hence 0.
    return parent.isValid() ? 0 : FOwner->RowCount;
}

int TSpreadModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FOwner->Channels.size()) * 2;
}

QVariant TSpreadModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const int r = index.row(), col = index.column();
    switch (role) {
    case Qt::DisplayRole: return Q(FOwner->CellText(r, col));
    case Qt::BackgroundRole:
        // Tints the time columns below the caption row; the caption cells get their gradient from
        // the delegate.
        if (r >= 1 && col % 2 == 0)
            return QBrush(ColorOf(16773345));
        return {};
    case kAlarmRole: {
        const size_t ch = size_t(col / 2);
        // Alarms exist for recorder channels only and belong to the value column, the odd one of
        // each pair.
        if (col % 2 == 0 || ch >= FOwner->Channels.size() || FOwner->Channels[ch]->Kind != fkRecorder)
            return {};
        if (r == 0)
            return 0x10;
        // Row r shows record r - 1 because row 0 is the caption. Channels differ in length, so a
        // row inside the sheet can still lie past the end of this one.
        const TZQ9DataList& rec = *FOwner->Channels[ch]->Recorder;
        if (r - 1 >= rec.Count())
            return {};
        int bits = 0;
        // Alarm a lands in bit a, the layout the delegate reads: alarms 0 and 2 together give 1 +
        // 4 = 5.
        for (int a = 0; a < 4; ++a)
            bits |= RecorderAlarm((*rec.Records)[size_t(r - 1)], rec.Channel, a) << a;
        return bits;
    }
    default: return {};
    }
}

QVariant TSpreadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return Q(FOwner->HeaderText(section));
    return QAbstractTableModel::headerData(section, orientation, role);
}

TfrmSpread::TfrmSpread(QWidget* parent) : QWidget(parent)
{
    setObjectName("frmSpread");
    setWindowTitle(QString::fromUtf8("데이터 그리드"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName("pnlTop");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(2, 2, 2, 2);
    Label1 = new QLabel(QString::fromUtf8("시간타입"), bar);
    Label1->setObjectName("Label1");
    Label1->setAutoFillBackground(true);
    QPalette pal = Label1->palette();
    pal.setColor(QPalette::Window, ColorOf(15263976));
    Label1->setPalette(pal);
    barLayout->addWidget(Label1);
    cbxType = new QComboBox(bar);
    cbxType->setObjectName("cbxType");
    // The time types are replaced by the language's: the box follows their width.
    cbxType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const char* item : kTypeItems)
        cbxType->addItem(QString::fromUtf8(item));
    // Starts with the last entry, the one with hours down to milliseconds; SetLocalText returns to
    // the same entry.
    cbxType->setCurrentIndex(5);
    cbxType->setMinimumWidth(cbxType->sizeHint().width());
    barLayout->addWidget(cbxType);
    btnSave = new QToolButton(bar);
    btnSave->setObjectName("btnSave");
    btnSave->setText(QString::fromUtf8("다른이름으로 저장"));
    btnSave->setPopupMode(QToolButton::InstantPopup);
    auto* saveMenu = new QMenu(btnSave);
    const char* const kinds[4] = {"*.txt", "*.csv", "*.html", "*.rtf"};
    // k is captured by value, as the loop variable is gone when the menu fires. It is the kind
    // number for SaveAs and Export, so the four kinds must keep the same order here, in the
    // suffixes and filters, and in Export's switch.
    for (int k = 0; k < 4; ++k)
        connect(saveMenu->addAction(kinds[k]), &QAction::triggered, this, [this, k] { SaveAs(k); });
    btnSave->setMenu(saveMenu);
    barLayout->addWidget(btnSave);
    btnClearAll = new QPushButton(QString::fromUtf8("모두 삭제"), bar);
    btnClearAll->setObjectName("btnClearAll");
    barLayout->addWidget(btnClearAll);
    btnDelete = new QPushButton(QString::fromUtf8("채널 삭제"), bar);
    btnDelete->setObjectName("btnDelete");
    barLayout->addWidget(btnDelete);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    FModel = new TSpreadModel(this);
    // Makes the window the model's Qt parent, so the model is deleted with it.
    FModel->setParent(this);
    vst = new QTableView(this);
    vst->setObjectName("vst");
    vst->setModel(FModel);
    vst->setItemDelegate(new TSpreadDelegate(vst));
    vst->verticalHeader()->hide();
    vst->verticalHeader()->setDefaultSectionSize(22);
    vst->horizontalHeader()->setDefaultSectionSize(100);
    // HintAt takes the scroll bar's value as an offset in pixels, which holds only while the view
    // scrolls by pixel and not by item.
    vst->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(vst, 1);
    // Mouse presses in a table arrive at its viewport while keys arrive at the view itself, so
    // eventFilter has to watch both. The bar is watched so that a click there brings the window to
    // the front.
    vst->viewport()->installEventFilter(this);
    vst->installEventFilter(this);
    bar->installEventFilter(this);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);

    // A repaint is enough for a new time type: the cell texts are formatted afresh on painting,
    // and the number of rows and columns stays the same.
    connect(cbxType, &QComboBox::currentIndexChanged, this, [this] { vst->viewport()->update(); });
    connect(btnClearAll, &QPushButton::clicked, this, &TfrmSpread::ClearAll);
    connect(btnDelete, &QPushButton::clicked, this, [this] {
        // The channel to delete is that of the current cell, whichever of its two columns is
        // current. Without a current cell the button does nothing.
        const QModelIndex i = vst->currentIndex();
        if (i.isValid())
            DeleteChannel(i.column());
    });
    // The hint is a window at a fixed place on the screen, so after scrolling it would stand
    // beside the wrong row or column.
    connect(vst->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmSpread::RemoveHint);
    connect(vst->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TfrmSpread::RemoveHint);
    connect(vst->verticalScrollBar(), &QScrollBar::valueChanged, this, &TfrmSpread::RemoveHint);
    // Callers test ShowError before use, so it may be replaced or emptied. open() returns at once,
    // which lets a drop or a key press finish while the box is still showing; the box deletes
    // itself on closing.
    ShowError = [this](const QString& message) {
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
}

TfrmSpread::~TfrmSpread()
{
    RemoveHint();
    // The view is a child widget and is destroyed by the base class, after this window's own
    // members such as Channels are gone. Detaching the model first keeps the view from asking for
    // rows through them.
    vst->setModel(nullptr);
}

void TfrmSpread::SetLocalText(const TAnalyserTexts& texts)
{
    vst->setProperty("charset", CharsetOf(ConfiguredLanguage()));
    setWindowTitle(texts.Text(0, "데이터 그리드"));
    Label1->setText(texts.Text(1, "시간타입"));
    btnSave->setText(texts.Text(2, "다른이름으로 저장"));
    btnClearAll->setText(texts.Text(3, "모두 삭제"));
    btnDelete->setText(texts.Text(4, "채널 삭제"));
    // Clearing and refilling the box would otherwise report several index changes, each one asking
    // for a repaint with a half-filled list.
    const QSignalBlocker block(cbxType);
    cbxType->clear();
    for (int i = 0; i < 6; ++i)
        cbxType->addItem(texts.Text(5 + i, kTypeItems[i]));
    cbxType->setCurrentIndex(5);
    // A narrow window never squeezes the box below its longest entry.
    cbxType->setMinimumWidth(cbxType->sizeHint().width());
}

// A row of the sheet costs its header section (12 bytes) and as much again while the sections
// are laid out anew; the rest is slack for the view's own bookkeeping. Measured with a first
// paint: 8 bytes a row resident.
constexpr long long kSheetBytesPerRow = 32;

// Appends the given channels to the right of those already shown and reports all refusals in one
// message. A channel given twice gets two pairs of columns. The pointers are kept, so the channel
// data must live as long as it is listed.
void TfrmSpread::AddChannels(const std::vector<const TDAQData_Info*>& rows)
{
    // The state to return to if laying out the rows fails below.
    const size_t keptChannels = Channels.size();
    const int keptRows = RowCount;
    QStringList refused;
    for (const TDAQData_Info* info : rows) {
        if (!info || info->Role() == 0)
            continue;
        // Checked before the rows are laid out: a sheet that does not fit would end the program.
        const long long records = info->Kind == fkDataFile ? info->Data->Count() : info->Recorder->Count();
        // Only growth costs memory, since the channels share the rows. In an empty sheet 1000
        // records need 1001 rows, or 32,032 bytes; in a sheet that already has 5000 rows they need
        // no check at all.
        const long long newRows = std::max<long long>(RowCount, records + 1);
        const long long need = newRows * kSheetBytesPerRow;
        if (newRows > RowCount && !RoomFor(newRows, kSheetBytesPerRow)) {
            refused << Q(RefusalText(*info, records, need, std::max(0LL, RecordRoom())));
            // A refused channel does not stop the loop: a shorter one after it may still fit.
            continue;
        }
        Channels.push_back(info);
        if (info->Kind == fkDataFile)
            SetChData(*info->Data);
        else
            SetRecorderData(*info->Recorder);
    }
    try {
        Refresh();
    } catch (const std::bad_alloc&) {
        // The room went to something else meanwhile: the sheet goes back to what it showed.
        for (size_t i = keptChannels; i < Channels.size(); ++i) {
            // The texts are made before the resize, while the new entries are still in Channels.
            // Every channel added by this call is taken out again, not just the largest.
            const TDAQData_Info& info = *Channels[i];
            const long long records = info.Kind == fkDataFile ? info.Data->Count() : info.Recorder->Count();
            refused << Q(RefusalText(info, records, (records + 1) * kSheetBytesPerRow, std::max(0LL, RecordRoom())));
        }
        Channels.resize(keptChannels);
        RowCount = keptRows;
        Refresh();
    }
    // 100 wide, or as wide as the heading needs: a centred heading clipped on both sides loses
    // the file's date or the tag's number.
    for (int c = 0; c < FModel->columnCount(); ++c)
        vst->setColumnWidth(c, std::max(100, vst->horizontalHeader()->sectionSizeHint(c)));
    RemoveHint();
    if (!refused.isEmpty() && ShowError)
        ShowError(refused.join('\n'));
}

// Names the channel by its tag for a data file or by its recorder name otherwise, and puts the
// file's path first so that several refusals in one message can be told apart.
std::string TfrmSpread::RefusalText(const TDAQData_Info& info, long long records, long long need, long long room)
{
    const std::string name = info.Kind == fkDataFile ? FieldUtf8(info.Data->Block.TagName)
                                                     : RecorderChannelName(info.Recorder->Header, info.Recorder->Channel);
    return info.Path + ": channel " + name + " is not listed: its " + std::to_string(records) + " records need " +
           Megabytes(need) + " of memory, " + Megabytes(room) + " are free";
}

void TfrmSpread::SetChData(const TChData_Info& channel)
{
    // The extra row is the caption. RowCount follows the tallest channel: after channels of 10 and
    // 25 records it is 26, in whichever order they came.
    RowCount = std::max(RowCount, channel.Count() + 1);
    TRACE_PLACE("TfrmSpread::SetChData", "FormSpread");
    TraceMessage(0, "ChData %s : %d", FieldUtf8(channel.Block.TagName).c_str(), channel.Count() + 1);
}

void TfrmSpread::SetRecorderData(const TZQ9DataList& channel)
{
    RowCount = std::max(RowCount, channel.Count() + 1);
}

void TfrmSpread::Refresh()
{
    FModel->Reset();
}

std::string TfrmSpread::HeaderText(int column) const
{
    // Two columns belong to each channel: columns 4 and 5 both give channel 2. The test for a
    // negative column is needed as well as the size test, because -1 / 2 is 0 in C++ and would
    // pass for the first channel.
    const size_t ch = size_t(column / 2);
    if (column < 0 || ch >= Channels.size())
        return {};
    const TDAQData_Info& info = *Channels[ch];
    if (column % 2 == 0)
        return FileNameOf(info.Path);
    if (info.Kind == fkDataFile)
        return Padded(FieldUtf8(info.Data->Block.TagName));
    return Padded(RecorderChannelName(info.Recorder->Header, info.Recorder->Channel));
}

// The one source of cell texts for both the screen and the exports, so a saved sheet shows the
// same values and the time type chosen in the box at that moment.
std::string TfrmSpread::CellText(int row, int column) const
{
    const size_t ch = size_t(column / 2);
    if (column < 0 || row < 0 || ch >= Channels.size())
        return {};
    const bool timeColumn = column % 2 == 0;
    const TDAQData_Info& info = *Channels[ch];
    const std::string format = SpreadTimeFormat(cbxType->currentIndex());
    if (info.Kind == fkDataFile) {
        const TChData_Info& c = *info.Data;
        // The caption row: device model and unit address over the times, the unit over the values.
        if (row == 0)
            return timeColumn ? Padded(FieldUtf8(c.Block.DeviceModel) + "/" + std::to_string(c.Block.UnitAddress))
                              : FieldUtf8(c.Block.Unit);
        // Shorter channels leave the rest of their columns blank.
        if (row - 1 >= c.Count())
            return {};
        const TDAQData d = (*c.Records)[size_t(row - 1)];
        if (timeColumn)
            return FormatDateTimeText(format, d.Time);
        // An invalid record keeps its time but has a blank value.
        if (d.Valid == 0)
            return {};
        // These two values of Decimals mark a record whose content is its text, so the number is
        // not formatted.
        if (d.Decimals == -1 || d.Decimals == -2)
            return FieldUtf8(d.Text);
        switch (c.Block.SignalKind) {
        case 0:
        case 1: return FixedText(d.Value, d.Decimals);
        case 2:
        case 3:
            // With a list the value is an index into names. NaN, infinity and values of 2e9 or
            // more are left blank before the cast, as converting a double outside the range of int
            // is undefined.
            if (c.Block.ListCount > 0)
                return std::isfinite(d.Value) && std::fabs(d.Value) < 2e9 ? ListNameOf(c.Block, int(d.Value))
                                                                           : std::string();
            // Without a list the same signal kinds are shown as numbers with no decimals.
            return FixedText(d.Value, 0);
        default: return {};
        }
    }
    const TZQ9DataList& r = *info.Recorder;
    if (row == 0)
        return timeColumn ? std::string() : GraphUnitText(RecorderUnitCode(r.Header, r.Channel));
    if (row - 1 >= r.Count())
        return {};
    // A recorder's time is worked out from its header and the record's index, not read from the
    // record as in a data file.
    if (timeColumn)
        return FormatDateTimeText(format, RecorderRecordTime(r.Header, row - 1));
    return RecorderValueText(r, row - 1);
}

// Builds the whole sheet in memory: one line of headings, then RowCount lines, the first of which
// is the caption row. A channel of 1000 records gives 1002 lines. This can throw bad_alloc, which
// Export and CopyToClipboard catch.
TSheet TfrmSpread::Sheet() const
{
    TSheet sheet;
    const int columns = int(Channels.size()) * 2;
    // The hook is called ahead of each line with that line's index in the result: 0 for the
    // headings, r + 1 for row r.
    if (BeforeSheetRow)
        BeforeSheetRow(0);
    std::vector<std::string> header;
    for (int c = 0; c < columns; ++c)
        header.push_back(HeaderText(c));
    sheet.push_back(std::move(header));
    for (int r = 0; r < RowCount; ++r) {
        if (BeforeSheetRow)
            BeforeSheetRow(r + 1);
        std::vector<std::string> line;
        for (int c = 0; c < columns; ++c)
            line.push_back(CellText(r, c));
        sheet.push_back(std::move(line));
    }
    return sheet;
}

namespace {
// Indexed by kind, with the copy after the four file kinds; the messages build their wording from
// it.
const char* const kKindNames[5] = {"text", "CSV", "HTML", "RTF", "copy"};

// What a cell of the sheet needs at the peak of a copy or an export: the sheet's texts (about
// 40 bytes a cell) and the result growing by doubling, old and new held at once (three times
// its size at worst), with the clipboard's wide copy for a copy. Measured over 0.8 to 2.4
// million cells of recorder channels ("hh:nn:ss.zzz" times, "1.5" values), as the growth of
// the address space's peak a cell; kept with a tenth more for wider texts.
long long SheetBytesPerCell(int kind)
{
    switch (kind) {
    case 0: return 86;    // text: measured 78
    case 1: return 86;    // CSV: measured 78
    case 2: return 120;   // HTML: measured 108
    case 3: return 164;   // RTF: measured 149
    default: return 106;  // copy: measured 96
    }
}
}  // namespace

std::string TfrmSpread::SheetChannelNames() const
{
    std::string names;
    for (const TDAQData_Info* info : Channels) {
        if (!names.empty())
            names += ", ";
        names += info->Kind == fkDataFile ? FieldUtf8(info->Data->Block.TagName)
                                          : RecorderChannelName(info->Recorder->Header, info->Recorder->Channel);
    }
    return names;
}

// Returns an empty text when the sheet fits, otherwise the message for the user, so callers test
// for empty to go on.
std::string TfrmSpread::SheetRoomText(int kind) const
{
    kind = std::clamp(kind, 0, kSheetCopy);
    // The added line is the headings, and the long long operands keep the product from overflowing
    // an int. Two channels with a RowCount of 1001 give 1002 * 4 = 4008 cells, about 345 thousand
    // bytes as CSV. An empty sheet counts as one column.
    const long long cells = (RowCount + 1LL) * std::max<long long>(1, static_cast<long long>(Channels.size()) * 2);
    const long long each = SheetBytesPerCell(kind);
    if (RoomFor(cells, each))
        return {};
    const std::string what = kind == kSheetCopy ? "copy" : std::string("save as ") + kKindNames[kind];
    return "The sheet of " + SheetChannelNames() + " is too large to " + what + ": its " + std::to_string(RowCount) +
           " rows need " + Megabytes(cells * each) + " of memory, " + Megabytes(std::max(0LL, RecordRoom())) +
           " are free";
}

// For the case where the estimate said yes but an allocation failed all the same; it therefore
// gives the free memory and no figure for the need.
std::string TfrmSpread::NoMemoryText(int kind) const
{
    kind = std::clamp(kind, 0, kSheetCopy);
    const std::string as = kind == kSheetCopy ? std::string() : std::string(" as ") + kKindNames[kind];
    return std::string("Not enough memory to ") + (kind == kSheetCopy ? "copy" : "save") + " the sheet of " +
           SheetChannelNames() + as + ": its " + std::to_string(RowCount) + " rows do not fit the memory left (" +
           Megabytes(std::max(0LL, RecordRoom())) + " are free)";
}

// Forms the complete file content in memory before anything is written. Returns false on failure
// and explains it in why, which may be null.
bool TfrmSpread::Export(int kind, const QString& path, std::string* why)
{
    kind = std::clamp(kind, 0, 3);
    std::string said = SheetRoomText(kind);
    if (!said.empty()) {
        if (why)
            *why = said;
        return false;
    }
    std::string bytes;
    try {
        // The sheet lives only inside the try block, so its texts are released before the file is
        // written.
        const TSheet sheet = Sheet();
        switch (kind) {
        case 0: bytes = SheetToText(sheet, '\t'); break;
        case 1: bytes = SheetToCSV(sheet); break;
        case 2: bytes = SheetToHTML(sheet); break;
        default: bytes = SheetToRTF(sheet); break;
        }
    } catch (const std::bad_alloc&) {
        // A shortage of memory, not of the disk: the file is not touched.
        if (why)
            *why = NoMemoryText(kind);
        return false;
    }
    std::string fileWhy;
    if (vqx::SaveWholeFile(path.toStdString(), bytes, &fileWhy))
        return true;
    if (why)
        *why = "Cannot create file \"" + path.toStdString() + "\"." + (fileWhy.empty() ? "" : " " + fileWhy);
    return false;
}

void TfrmSpread::SaveAs(int kind)
{
    kind = std::clamp(kind, 0, 3);
    // Asked before the dialog opens, so nobody picks a name for a sheet that cannot be saved.
    // Export asks again, since the free memory can change while the dialog is open.
    const std::string tooLarge = SheetRoomText(kind);
    if (!tooLarge.empty()) {
        if (ShowError)
            ShowError(Q(tooLarge));
        return;
    }
    static const char* const suffixes[4] = {"txt", "csv", "html", "rtf"};
    static const char* const filters[4] = {"Text File(*.txt)", "CSV File(*.csv)", "HTML File(*.html)",
                                           "RTF File(*.rtf)"};
    SaveDialog1->setDefaultSuffix(suffixes[kind]);
    SaveDialog1->setNameFilter(filters[kind]);
    // The window is kept for its last folder.
    OpenKeptForAnswer(SaveDialog1, this, [this, kind](int rc) {
        if (rc != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty())
            return;
        const QString path = SaveDialog1->selectedFiles().first();
        std::string why;
        if (!Export(kind, path, &why) && ShowError)
            ShowError(Q(why));
    });
}

void TfrmSpread::CopyToClipboard()
{
    std::string tooLarge = SheetRoomText(kSheetCopy);
    if (tooLarge.empty()) {
        try {
            // The text is finished before the clipboard is cleared, so running out of memory while
            // building it leaves the old clipboard content in place.
            const QString text = Q(SheetToText(Sheet(), '\t'));
            QApplication::clipboard()->clear();
            QApplication::clipboard()->setText(text);
            return;
        } catch (const std::bad_alloc&) {
            tooLarge = NoMemoryText(kSheetCopy);
        }
    }
    if (ShowError)
        ShowError(Q(tooLarge));
}

void TfrmSpread::DeleteChannel(int column)
{
    const size_t ch = size_t(column / 2);
    if (column < 0 || ch >= Channels.size())
        return;
    // Removes the pointer only, taking both columns of the channel off the sheet; the records stay
    // with their owner.
    Channels.erase(Channels.begin() + std::ptrdiff_t(ch));
    if (Channels.empty())
        RowCount = 0;
    Refresh();
}

void TfrmSpread::ClearAll()
{
    Channels.clear();
    RowCount = 0;
    Refresh();
}

// Takes a position in the viewport and returns the alarm text for a recorder's value cell.
// Elsewhere the result is empty, which means no hint.
QString TfrmSpread::HintAt(int x, int y) const
{
    const int row = vst->rowAt(y);
    // rowAt gives -1 below the last row, and row 0 is the caption; neither has a record.
    if (row < 1)
        return {};
    std::vector<int> widths;
    for (int c = 0; c < FModel->columnCount(); ++c)
        widths.push_back(vst->columnWidth(c));
    // The widths count from the sheet's left edge, which scrolls out of view.
    const int column = ColumnAtX(widths, x, vst->horizontalScrollBar()->value());
    const size_t ch = size_t(column / 2);
    if (column < 0 || column % 2 == 0 || ch >= Channels.size() || Channels[ch]->Kind != fkRecorder)
        return {};
    return Q(AlarmHintText(*Channels[ch]->Recorder, row - 1));
}

void TfrmSpread::RemoveHint()
{
    // deleteLater puts the deletion off until control is back in the event loop, and clearing the
    // pointer makes a second call harmless.
    if (FHint) {
        FHint->hide();
        FHint->deleteLater();
        FHint = nullptr;
    }
    LastHint.clear();
}

// Sees the events of the table, its viewport and the top bar before they do. Returning true
// swallows an event; the others go on to their widget as usual.
bool TfrmSpread::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == vst->viewport()) {
            BringToFront(this);
            // Comes before the new hint is made, so at most one exists, and before LastHint is
            // set, because RemoveHint clears it.
            RemoveHint();
            const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
            const QString hint = HintAt(pos.x(), pos.y());
            if (!hint.isEmpty()) {
                const int column = vst->columnAt(pos.x());
                const int right = vst->columnViewportPosition(column) + vst->columnWidth(column);
                LastHint = hint;
                // A window of its own: a tool tip would go with the release of this very click.
                FHint = new QLabel(hint, vst, Qt::ToolTip);
                FHint->setObjectName("AlarmHint");
                FHint->setAutoFillBackground(true);
                QPalette hintPalette = FHint->palette();
                hintPalette.setColor(QPalette::Window, ColorOf(14745599));
                hintPalette.setColor(QPalette::WindowText, Qt::black);
                FHint->setPalette(hintPalette);
                FHint->setMargin(3);
                FHint->setWordWrap(true);
                FHint->setMaximumWidth(200);
                FHint->adjustSize();
                // Placed at the right edge of the clicked column, level with the click. The hint
                // is a top-level window, so the position has to be in screen coordinates.
                FHint->move(vst->viewport()->mapToGlobal(QPoint(right, pos.y())));
                FHint->show();
            }
        } else {
            BringToFront(this);
        }
        break;
    case QEvent::KeyPress: {
        RemoveHint();
        auto* k = static_cast<QKeyEvent*>(event);
        if (watched == vst && k->key() == Qt::Key_C && (k->modifiers() & Qt::ControlModifier)) {
            CopyToClipboard();
            // Swallowed so that the table's own copy, which takes just the current cell, does not
            // replace the whole sheet on the clipboard.
            return true;
        }
        break;
    }
    case QEvent::Wheel:
        RemoveHint();
        // Without the keyboard the wheel does not scroll the sheet.
        if (!vst->hasFocus())
            return true;
        break;
    case QEvent::Leave:
    case QEvent::Resize: RemoveHint(); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmSpread::mousePressEvent(QMouseEvent* e)
{
    BringToFront(this);
    QWidget::mousePressEvent(e);
}

void TfrmSpread::closeEvent(QCloseEvent* e)
{
    // The listener is told while the window is still intact. It must not delete the window
    // outright, because the lines below still use it.
    if (OnClose)
        OnClose(this);
    RemoveHint();
    QWidget::closeEvent(e);
}

void TfrmSpread::dragEnterEvent(QDragEnterEvent* e)
{
    // source() is null for drags from other programs, so files from the desktop are ignored here
    // and only the channel tree's drags are taken.
    if (qobject_cast<TChannelTree*>(e->source()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TfrmSpread::dropEvent(QDropEvent* e)
{
    auto* tree = qobject_cast<TChannelTree*>(e->source());
    if (!tree) {
        e->ignore();
        return;
    }
    // Channels that do not fit are reported by AddChannels itself; the drop counts as accepted
    // either way.
    AddChannels(tree->SelectedRecords());
    e->acceptProposedAction();
}

}  // namespace vqx::analyser
