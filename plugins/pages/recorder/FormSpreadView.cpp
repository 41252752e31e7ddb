#include "FormSpreadView.h"

#include "Clslocalarea.h"
#include "Formmsg.h"
#include "MemoryRoom.h"
#include "RecordViewerModel.h"
#include "Tracedaq.h"
#include "SaveWhole.h"
#include "ZT8RecordList.h"
#include "OpenForAnswer.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <new>

namespace recorder {

namespace {

const char* const kTraceFile = "FormSpreadView";

const char* const kDesignCaptions[kSpreadColumns] = {"No", "Time", "Ch1 Name", "PV", "Unit", "Stauts", "AL1",
                                                     "AL2", "Ch2 Name", "PV", "Unit", "Status", "AL1", "AL2"};
const int kWidths[kSpreadColumns] = {60, 120, 80, 70, 60, 70, 60, 60, 80, 70, 60, 70, 60, 60};
const Qt::Alignment kAlign[kSpreadColumns] = {
    Qt::AlignLeft,  Qt::AlignLeft,   Qt::AlignLeft,   Qt::AlignHCenter, Qt::AlignHCenter,
    Qt::AlignRight, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignLeft,   Qt::AlignHCenter,
    Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter};

const QColor kGrey(0x80, 0x80, 0x80);
const QColor kOddRow(0x55, 0x55, 0x55);

}  // namespace

// The grid's rows: own copies of the records, texts and colours made when a cell is painted.
class TSpreadModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    ~TSpreadModel() override { ClearRecordList(Rows); }

    // False when the copy ran out of memory on the way: the grid is left empty then.
    bool Load(const TZT8RecList* list)
    {
        beginResetModel();
        ClearRecordList(Rows);
        bool whole = true;
        try {
            if (list)
                CopyRecordList(Rows, *list);
        } catch (const std::bad_alloc&) {
            ClearRecordList(Rows);
            whole = false;
        }
        endResetModel();
        return whole;
    }
    void SetCaption(int column, const QString& text)
    {
        Captions[size_t(column)] = text;
        emit headerDataChanged(Qt::Horizontal, column, column);
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Rows.Count; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kSpreadColumns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= Rows.Count)
            return {};
        const TZT8RecMem& r = Rows.Items[index.row()];
        switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(SpreadCellText(r, index.row(), index.column()));
        case Qt::ForegroundRole: return SpreadCellRed(r, index.column()) ? QColor(Qt::red) : QColor(Qt::white);
        case Qt::BackgroundRole: return index.row() % 2 ? kOddRow : kGrey;
        case Qt::TextAlignmentRole: return QVariant::fromValue(kAlign[index.column()] | Qt::AlignVCenter);
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= kSpreadColumns)
            return {};
        if (role == Qt::DisplayRole)
            return Captions[size_t(section)];
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(kAlign[section] | Qt::AlignVCenter);
        return {};
    }

    TZT8RecList Rows;
    QString Captions[kSpreadColumns] = {};
};

TfrmSpreadView::TfrmSpreadView(QWidget* owner) : TRecordViewerWindow(owner)
{
    QVBoxLayout* layout = BuildFrame("frmSpreadView", "ZT8 Record Backup Data", 628, 386);
    btnSetCfg = BarButton("btnSetCfg", "Save CSV File", 105);
    LMDSpeedButton1 = BarButton("LMDSpeedButton1", "Print");
    LMDSpeedButton1->hide();
    EndBar();

    m_model = new TSpreadModel(this);
    for (int c = 0; c < kSpreadColumns; ++c)
        m_model->Captions[c] = kDesignCaptions[c];
    vst = new QTableView(this);
    vst->setObjectName("vst");
    vst->setModel(m_model);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vst->setShowGrid(true);
    vst->setWordWrap(false);
    vst->verticalHeader()->hide();
    vst->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    vst->verticalHeader()->setDefaultSectionSize(20);
    vst->horizontalHeader()->setFixedHeight(20);
    vst->horizontalHeader()->setSectionsMovable(true);
    vst->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    vst->horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < kSpreadColumns; ++c)
        vst->setColumnWidth(c, kWidths[c]);
    vst->setStyleSheet("QTableView{background:#808080;color:white;gridline-color:#a0a0a0;"
                       "selection-background-color:#000080;}"
                       "QHeaderView::section{color:navy;font-weight:bold;background:#d4d0c8;"
                       "border:1px solid #808080;padding:0 2px;}");
    layout->addWidget(vst, 1);

    TimeOfDay = [] { return QTime::currentTime().toString("HH:mm:ss").toStdString(); };
    ChooseSaveFile = [this](TFileChosen done) {
        auto* dialog = new QFileDialog(this);
        dialog->setObjectName("SaveDialog1");
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter("CSV File(*.csv)");
        dialog->setDefaultSuffix("csv");
        // The dialog is the window's child: it and its answer go with the window.
        OpenForAnswer(dialog, this, [done, dialog](int rc) {
            if (rc == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                done(dialog->selectedFiles().first());
        });
    };
    connect(btnSetCfg, &QPushButton::clicked, this, &TfrmSpreadView::btnSetCfgClick);
}

TfrmSpreadView::~TfrmSpreadView() = default;

const TZT8RecList& TfrmSpreadView::Rows() const { return m_model->Rows; }

QAbstractTableModel* TfrmSpreadView::Model() const { return m_model; }

// A row holds its own copy of the record (24 bytes and the allocator's share), its list slot and
// its header section, with slack for the list's growth. Measured with a first paint: 74 bytes
// a record resident.
constexpr long long kSpreadBytesPerRecord = 128;

void TfrmSpreadView::SetRecordList(const TZT8RecList* list)
{
    // The rows shown before go first: their memory counts for the new list.
    m_model->Load(nullptr);
    if (!list || !RoomForRecords(*list, kSpreadBytesPerRecord))
        return;
    if (!m_model->Load(list))
        TellNoRoom(*list, kSpreadBytesPerRecord);
}

void TfrmSpreadView::SetLanguage(pugi::xml_node node)
{
    const int charset = ListCharset(GetLocalLanguage());
    vst->setProperty("charset", charset);
    vst->horizontalHeader()->setProperty("charset", charset);
    LangTexts.clear();
    for (pugi::xml_node t : node.child("ZT8RecMemSpread").children())
        if (t.type() == pugi::node_element)
            LangTexts.emplace_back(t.text().get());
    // A short section keeps the design texts of what it does not reach.
    const auto text = [this](size_t k) { return QString::fromStdString(LangTexts[k]); };
    const size_t n = LangTexts.size();
    if (n > 0)
        setWindowTitle(text(0));
    if (n > 1)
        btnSetCfg->setText(text(1));
    if (n > 2)
        LMDSpeedButton1->setText(text(2));
    if (n > 3)
        m_model->SetCaption(1, text(3));
    if (n > 4)
        m_model->SetCaption(2, text(4));
    if (n > 5) {
        m_model->SetCaption(4, text(5));
        m_model->SetCaption(10, text(5));
    }
    if (n > 6) {
        m_model->SetCaption(5, text(6));
        m_model->SetCaption(11, text(6));
    }
    if (n > 7)
        m_model->SetCaption(8, text(7));
}

void TfrmSpreadView::btnSetCfgClick()
{
    if (!ChooseSaveFile)
        return;
    // The answer may come after the window was destroyed: then it is dropped.
    const QPointer<TfrmSpreadView> self(this);
    ChooseSaveFile([self](const QString& path) {
        if (!self || path.isEmpty())
            return;
        std::string why;
        if (self->SaveCsv(path, &why))
            return;
        TRACE_PLACE("TfrmSpreadView::btnSetCfgClick", kTraceFile);
        TraceMessage(2, "csv not written : %s", path.toUtf8().constData());
        if (self->ShowError)
            self->ShowError(why);
    });
}

// What a record needs at the peak of the CSV export: its line of about 82 bytes in a text that
// grows by doubling, the old and the new text held at once (three times its size at worst).
// Measured over 200000 to 600000 data records: 139 to 192 bytes a record as the doubling falls.
constexpr long long kCsvBytesPerRecord = 256;

bool TfrmSpreadView::SaveCsv(const QString& path, std::string* why) const
{
    const TZT8RecList& rows = m_model->Rows;
    const std::string file = path.toStdString();
    // Counted first: a text that does not fit would end the program on the way.
    if (!vqx::RoomFor(rows.Count, kCsvBytesPerRecord)) {
        if (why)
            *why = file + " is not written: the CSV text of " + ListChannelNames(rows) + " (" +
                   std::to_string(rows.Count) + " records) needs " + vqx::Megabytes(rows.Count * kCsvBytesPerRecord) +
                   " of memory, " + vqx::Megabytes(std::max(0LL, vqx::RecordRoom())) + " are free";
        return false;
    }
    std::string bytes;
    try {
        bytes = SpreadCsv(rows, TimeOfDay ? TimeOfDay() : std::string());
    } catch (const std::bad_alloc&) {
        // A shortage of memory, not of the disk: the file is not touched.
        if (why)
            *why = file + " is not written: not enough memory for the CSV text of " + ListChannelNames(rows) + " (" +
                   std::to_string(rows.Count) + " records; " + vqx::Megabytes(std::max(0LL, vqx::RecordRoom())) +
                   " are free)";
        return false;
    }
    // A disk that fills on the way fails the export; an earlier file stays as it was.
    std::string fileWhy;
    if (vqx::SaveWholeFile(file, bytes, &fileWhy))
        return true;
    TRACE_PLACE("TfrmSpreadView::SaveCsv", kTraceFile);
    TraceMessage(2, "csv not written : %s", fileWhy.c_str());
    // The system's reason (a full disk, no such folder) is the operator's to read, not only the trace's.
    if (why)
        *why = "The CSV file could not be written:\n" + file + (fileWhy.empty() ? "" : "\n" + fileWhy);
    return false;
}

void TfrmSpreadView::FormClose()
{
    TRACE_PLACE("TfrmSpreadView::FormClose", kTraceFile);
    TraceMessage(0, "close zt8 rec data viewer");
}

}  // namespace recorder
