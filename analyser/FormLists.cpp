/*
 * Loads measurement files into memory and shows them in two trees: a numbered file list, and a
 * tree of files and their channels to drag from. The data-file and recorder readers move an entry
 * into Files only after a successful read; a later Rebuild adds tree rows for the entries whose
 * Listed flag is still 0. Tree items carry raw pointers to records owned by Rows, and recorder
 * rows in turn point into the loaded file's Records. Hence the order for emptying: tree items,
 * then Rows, then Files.
 */
#include "FormLists.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace vqx::analyser {

namespace {
// Column 0 keeps the address of the row's TDAQData_Info under this role. AddRow stores it as
// void*, so SelectedRecords has to read it back as void* before casting.
constexpr int kRowRecordRole = Qt::UserRole + 1;
const char* const kChannelRowsMime = "application/x-vqx-analyser-channels";

// A column never starts narrower than its caption, in whichever language the caption came.
void WidenToCaptions(QTreeWidget* tree)
{
    // Widths only grow: a column of 40 whose caption needs 55 becomes 55, while one of 230 stays
    // as it is.
    for (int i = 0; i < tree->columnCount(); ++i)
        tree->setColumnWidth(i, std::max(tree->columnWidth(i), tree->header()->sectionSizeHint(i)));
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}
}  // namespace

QColor ColorOf(unsigned value)
{
    // Red is in the lowest byte. The file-row background 13233128 is 0xC9EBE8, which gives red
    // 232, green 235 and blue 201.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// --- file list ----------------------------------------------------------------------------

TfrmDataFiles::TfrmDataFiles(QWidget* parent) : QWidget(parent)
{
    setObjectName("frmDataFiles");
    setWindowTitle(QString::fromUtf8("파일 리스트"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    btnDelete = new QPushButton(QString::fromUtf8("삭제"), this);
    btnDelete->setObjectName("btnDelete");
    btnDelete->setEnabled(false);
    btnDelete->hide();
    layout->addWidget(btnDelete);
    vst = new TQuietTree(this);
    vst->setObjectName("vst");
    vst->setRootIsDecorated(false);
    vst->setHeaderLabels({QString::fromUtf8("번호"), QString::fromUtf8("파일")});
    vst->setColumnWidth(0, 40);
    vst->setColumnWidth(1, 230);
    layout->addWidget(vst);
    // Default reporter; the owner may replace it. open() returns at once, so loading goes on
    // behind the message and two bad files in one batch put up two boxes. Each box deletes itself
    // when closed.
    ShowError = [this](const QString& message) {
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
}

TfrmDataFiles::~TfrmDataFiles()
{
    ClearChData();
}

bool TfrmDataFiles::AddFile(TOpenKind kind, const QString& path)
{
    bool ok = false;
    // A kind without a case here leaves ok false, so the caller gets no row and no message.
    switch (kind) {
    case okCsv: ok = ReadCSVFile(path); break;
    case okDataFile: ok = ReadDDFFile(path); break;
    case okRecorder: ok = ReadRecorderFile(path); break;
    default: break;
    }
    if (ok)
        AddRow(path);
    return ok;
}

void TfrmDataFiles::AddRow(const QString& path)
{
    auto* item = new QTreeWidgetItem(vst);
    // The item joined the tree in its constructor, so the count already includes it and the first
    // file gets number 1.
    item->setText(0, QString::number(vst->topLevelItemCount()));
    item->setText(1, Q(FileNameOf(path.toStdString())));
}

bool TfrmDataFiles::ReadDDFFile(const QString& path)
{
    TDAQData_List entry;
    entry.Kind = fkDataFile;
    std::string error;
    // The qualified name is needed because this method hides the free reader of the same name.
    // Reading goes into a local entry, so a failure leaves Files untouched.
    if (!vqx::analyser::ReadDDFFile(path.toStdString(), entry.Data, error)) {
        if (ShowError)
            ShowError(Q(error));
        return false;
    }
    Files.push_back(std::move(entry));
    return true;
}

bool TfrmDataFiles::ReadCSVFile(const QString&)
{
    return true;
}

bool TfrmDataFiles::ReadRecorderFile(const QString& path)
{
    TDAQData_List entry;
    entry.Kind = fkRecorder;
    std::string error;
    if (!vqx::analyser::ReadRecorderFile(path.toStdString(), entry.Recorder, error)) {
        if (ShowError)
            ShowError(Q(error));
        return false;
    }
    Files.push_back(std::move(entry));
    return true;
}

void TfrmDataFiles::ClearChData()
{
    // Frees the contents of data files, last loaded first, but keeps their entries in Files.
    // Recorder entries are passed over; their records stay until Files itself is cleared.
    for (auto it = Files.rbegin(); it != Files.rend(); ++it)
        if (it->Kind == fkDataFile && it->Data) {
            it->Data->Channels.clear();
            it->Data->RecordLists.clear();
        }
}

void TfrmDataFiles::ClearFiles()
{
    ClearChData();
    // The channel list and the workspace windows are emptied first, so nothing borrows these.
    Files.clear();
    // Row numbers come from the tree's count, so the next file loaded starts at 1 again.
    vst->clear();
}

void TfrmDataFiles::SetLocalText(const TAnalyserTexts& texts)
{
    setWindowTitle(texts.Text(0, "파일 리스트"));
    vst->setHeaderLabels({texts.Text(1, "번호"), texts.Text(2, "파일")});
    WidenToCaptions(vst);
}

// --- channel list -------------------------------------------------------------------------

std::vector<const TDAQData_Info*> TChannelTree::SelectedRecords() const
{
    // The pointers are borrowed from Rows and end with the next ClearList. An item without a
    // stored record reads as null and is left out.
    std::vector<const TDAQData_Info*> out;
    for (QTreeWidgetItem* item : selectedItems())
        if (auto* info = static_cast<const TDAQData_Info*>(item->data(0, kRowRecordRole).value<void*>()))
            out.push_back(info);
    return out;
}

QStringList TChannelTree::mimeTypes() const
{
    return {kChannelRowsMime};
}

QMimeData* TChannelTree::mimeData(const QList<QTreeWidgetItem*>&) const
{
    auto* mime = new QMimeData;
    // The array is empty, but setting it registers the format, which is what marks the drag as
    // channel rows. The drag that asked for the object takes ownership of it.
    mime->setData(kChannelRowsMime, QByteArray());
    return mime;
}

// Accepting the event without scrolling also stops it from travelling on to the parent widgets.
void TQuietTree::wheelEvent(QWheelEvent* e)
{
    // Without the keyboard the wheel belongs to the graph windows, not to this list.
    if (hasFocus())
        QTreeWidget::wheelEvent(e);
    else
        e->accept();
}

void BringToFront(QWidget* window)
{
    // Inside the workspace the frame is what overlaps other windows; raising only the window would
    // change its place within its own frame.
    if (auto* frame = window->parentWidget())
        frame->raise();
    window->raise();
}

TfrmDAQList::TfrmDAQList(QWidget* parent) : QWidget(parent)
{
    setObjectName("frmDAQList");
    setWindowTitle(QString::fromUtf8("DAQ 리스트"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    vst = new TChannelTree(this);
    vst->setObjectName("vst");
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->setDragEnabled(true);
    // Rows can be dragged out, but nothing can be dropped into the tree or moved within it.
    vst->setDragDropMode(QAbstractItemView::DragOnly);
    vst->setFont(QFont("Verdana"));
    QPalette pal = vst->palette();
    pal.setColor(QPalette::Text, QColor(0, 0, 128));
    vst->setPalette(pal);
    vst->setHeaderLabels({QString::fromUtf8("번호"), QString::fromUtf8("파일"), QString::fromUtf8("디바이스"),
                          QString::fromUtf8("주소"), QString::fromUtf8("소스"), QString::fromUtf8("태그이름"),
                          QString::fromUtf8("종류"), QString::fromUtf8("변수타입"), QString::fromUtf8("단위"),
                          QString::fromUtf8("설명")});
    // One width per caption above, in the same order. A new column also changes the loop bound
    // here, the background loop in AddRow and the captions in SetLocalText.
    const int widths[] = {100, 150, 100, 70, 110, 130, 60, 70, 60, 200};
    for (int i = 0; i < 10; ++i)
        vst->setColumnWidth(i, widths[i]);
    layout->addWidget(vst);
}

TfrmDAQList::~TfrmDAQList()
{
    ClearList();
}

// Fills one row from its record, then moves the record into Rows. Numbers count within the parent,
// so channels restart at 1 under each file.
QTreeWidgetItem* TfrmDAQList::AddRow(QTreeWidgetItem* parent, std::unique_ptr<TDAQData_Info> info)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(vst);
    const int position = parent ? parent->childCount() : vst->topLevelItemCount();
    item->setText(0, QString::number(position));
    // The pointer stays valid after the move below: only ownership passes to Rows, and the record
    // keeps its address even when the vector grows.
    item->setData(0, kRowRecordRole, QVariant::fromValue<void*>(info.get()));
    const std::string file = FileNameOf(info->Path);
    // Role 0 is the file itself. A recorder's file row reads its header here, so Rebuild must copy
    // Header before calling AddRow.
    if (info->Role() == 0) {
        item->setText(1, Q(file));
        if (info->Kind == fkRecorder)
            item->setText(2, Q(RecorderDeviceText(info->Recorder->Header)));
        for (int c = 0; c < 10; ++c)
            item->setBackground(c, ColorOf(13233128));
        if (info->Kind == fkDataFile) {
            item->setForeground(0, Qt::red);
            item->setForeground(1, Qt::red);
        }
    } else if (info->Kind == fkDataFile) {
        const TDataFileChannel& b = info->Data->Block;
        item->setText(1, Q(file));
        item->setText(2, Q(FieldUtf8(b.DeviceModel)));
        item->setText(3, QString::number(b.UnitAddress));
        item->setText(4, Q(FieldUtf8(b.Source)));
        item->setText(5, Q(FieldUtf8(b.TagName)));
        item->setText(6, Q(ChannelKindText(b)));
        item->setText(7, QString::fromUtf8(VarTypeText(b.VarType)));
        item->setText(8, Q(FieldUtf8(b.Unit)));
        item->setText(9, Q(FieldUtf8(b.Description)));
    } else {
        // Recorder channels fill only columns 5, 6 and 8, worked out from the header and the
        // channel index.
        const TZQ9DataList& r = *info->Recorder;
        item->setText(5, Q(RecorderChannelName(r.Header, r.Channel)));
        item->setText(6, QString::fromUtf8(InputTypeText(RecorderInputType(r.Header, r.Channel))));
        item->setText(8, Q(ChannelListUnitText(RecorderUnitCode(r.Header, r.Channel))));
    }
    Rows.push_back(std::move(info));
    return item;
}

void TfrmDAQList::Rebuild(TLoadedFiles& files)
{
    // Painting is held back until the rows are in, so a file with many channels does not redraw
    // the tree row by row.
    vst->setUpdatesEnabled(false);
    for (TDAQData_List& entry : files) {
        // Listed makes repeated calls harmless: after loading A, rebuilding, loading B and
        // rebuilding, only B's rows are added. ClearList does not reset the flag, so an entry kept
        // in Files would not be listed a second time.
        if (entry.Kind == fkDataFile && entry.Data && entry.Data->Listed == 0) {
            TChData_List& file = *entry.Data;
            auto fileRow = std::make_unique<TDAQData_Info>();
            fileRow->Kind = fkDataFile;
            fileRow->Data = std::make_unique<TChData_Info>();
            fileRow->Data->Role = 0;
            fileRow->Data->Path = file.Path;
            fileRow->Path = file.Path;
            QTreeWidgetItem* top = AddRow(nullptr, std::move(fileRow));
            file.Listed = 1;
            for (const auto& ch : file.Channels) {
                auto row = std::make_unique<TDAQData_Info>();
                row->Kind = fkDataFile;
                // A copy, so that setting its Role does not change the channel held by the file.
                row->Data = std::make_unique<TChData_Info>(*ch);
                row->Data->Role = 1;
                row->Path = file.Path;
                AddRow(top, std::move(row));
            }
            top->setExpanded(true);
        } else if (entry.Kind == fkRecorder && entry.Recorder && entry.Recorder->Listed == 0) {
            TZQ9DataFile& file = *entry.Recorder;
            auto fileRow = std::make_unique<TDAQData_Info>();
            fileRow->Kind = fkRecorder;
            fileRow->Recorder = std::make_unique<TZQ9DataList>();
            fileRow->Recorder->Role = 0;
            fileRow->Recorder->Header = file.Header;
            fileRow->Recorder->Path = file.Path;
            fileRow->Path = file.Path;
            QTreeWidgetItem* top = AddRow(nullptr, std::move(fileRow));
            file.Listed = 1;
            int column = 0;
            for (int c = 0; c < kRecorderChannels; ++c) {
                if (!RecorderChannelUsed(file.Header, c))
                    continue;
                auto row = std::make_unique<TDAQData_Info>();
                row->Kind = fkRecorder;
                row->Recorder = std::make_unique<TZQ9DataList>();
                row->Recorder->Channel = c;
                // Channel keeps the index for header lookups, while Column counts used channels
                // only: with 0, 2 and 5 in use, the columns are 0, 1 and 2.
                row->Recorder->Column = column++;
                row->Recorder->Role = 1;
                row->Recorder->Header = file.Header;
                // Borrowed from the loaded file, so this row must be gone before its entry leaves
                // Files.
                row->Recorder->Records = &file.Records;
                row->Recorder->Path = file.Path;
                row->Path = file.Path;
                AddRow(top, std::move(row));
            }
            top->setExpanded(true);
        }
    }
    vst->setUpdatesEnabled(true);
}

void TfrmDAQList::ClearList()
{
    vst->setUpdatesEnabled(false);
    // Items go before Rows, since they hold raw pointers to the records; the other way round they
    // would briefly point at freed memory.
    vst->clear();
    Rows.clear();
    vst->setUpdatesEnabled(true);
}

void TfrmDAQList::SetLocalText(const TAnalyserTexts& texts)
{
    setWindowTitle(texts.Text(0, "DAQ 리스트"));
    static const char* const captions[9] = {"번호", "파일", "디바이스", "주소", "소스", "태그이름", "종류", "변수타입", "단위"};
    QStringList labels;
    // Column i takes text i + 1, so these use entries 1 to 9. The last column takes entry 11, not
    // 10.
    for (int i = 0; i < 9; ++i)
        labels << texts.Text(i + 1, captions[i]);
    labels << texts.Text(11, "설명");
    vst->setHeaderLabels(labels);
    // Has to follow the new labels, because it measures the header as it now stands.
    WidenToCaptions(vst);
}

}  // namespace vqx::analyser
