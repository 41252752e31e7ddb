/*
 * Shows incoming status lines in a four-column list that can be held, filtered, cleared and
 * exported. A line reaches ReceiveLine with a panel's serial number, is looked up among the live
 * panels and goes to AddMessage, which parses, stamps and appends it. Each message is held twice,
 * as a parsed record in FRows and as a row of the tree, and row i of one must stay row i of the
 * other, because the filters read the record and hide the row. Filtering only hides rows, so
 * export still sees them.
 */
#include "Formmessages.h"
#include "NumberText.h"

#include "Formmsg.h"
#include "OpenForAnswer.h"
#include "SaveWhole.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unordered_map>

namespace vqx::app {

namespace {

// Indexed by level number and shown in the rows' Level cells. The filter's captions come from the
// separate list below and can be translated without changing these.
const char* const kLevelNames[] = {"All", "debug", "info", "warn", "error"};
const char* const kFilterItems[] = {"all", "debug", "info", "warm", "error"};
const char* const kHeaders[] = {"Level", "Time", "Tag", "Text"};

// Panels alive now, by serial number; queued lines may arrive after a panel was freed, when a
// new panel may sit at the old one's address (main thread only).
std::unordered_map<uintptr_t, TfrmMessages*>& LivePanels()
{
    static std::unordered_map<uintptr_t, TfrmMessages*> panels;
    return panels;
}

// Serials start at 1 and a destroyed panel's number is not handed out again, which an address
// could not promise.
uintptr_t NextSerial()
{
    static uintptr_t last = 0;
    return ++last;
}

// The object argument carries a serial number in pointer form, not an address. It must only be
// converted back and looked up, never dereferenced; an unknown serial drops the line.
void ReceiveLine(void* object, const char* message)
{
    const auto it = LivePanels().find(reinterpret_cast<uintptr_t>(object));
    if (it != LivePanels().end())
        it->second->AddMessage(message);
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

const char* LevelName(int level)
{
    return level >= 0 && level <= 4 ? kLevelNames[level] : "";
}

// Each part counts only when its closing bar is found. "3|net|down|" gives level 3, tag "net" and
// text "down"; without the last bar the text is empty, and "hello" gives level 0 with both strings
// empty. Anything after the third bar is ignored, a null pointer reads as an empty line, and Time
// is left for AddMessage to set.
TLinkMsg ParseStatusMessage(const char* message)
{
    TLinkMsg m;
    const std::string s = message ? message : "";
    std::string parts[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t bar = s.find('|', pos);
        if (bar == std::string::npos)
            break;  // this part and the ones after it stay empty
        parts[i] = s.substr(pos, bar - pos);
        pos = bar + 1;
    }
    m.Level = TypedIntOr(parts[0], 0);
    m.Tag = parts[1];
    m.Text = parts[2];
    return m;
}

TfrmMessages::TfrmMessages(QWidget* parent) : QWidget(parent), FSerial(NextSerial())
{
    setObjectName("TfrmMessages");
    setWindowTitle(QString::fromUtf8("메시지"));
    // The map holds a plain pointer, so the destructor has to take this entry out again.
    LivePanels().emplace(FSerial, this);

    auto* page = new QWidget(this);
    page->setObjectName("LMDTabSheet2");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);

    auto* bar = new QHBoxLayout;
    btnHold = new QToolButton(page);
    btnHold->setObjectName("btnHold");
    btnHold->setCheckable(true);
    btnHold->setText("Hold");
    btnHold->setToolTip("Pause Receving New Message");
    btnClear = new QToolButton(page);
    btnClear->setObjectName("btnClear");
    btnClear->setText("Clear");
    btnClear->setToolTip("Clear All Messages");
    LMDSpeedButton2 = new QToolButton(page);
    LMDSpeedButton2->setObjectName("LMDSpeedButton2");
    LMDSpeedButton2->setText("Export");
    LMDSpeedButton2->setToolTip("Export To Text File...");
    cbxLevel = new QComboBox(page);
    cbxLevel->setObjectName("cbxLevel");
    levelModel = new QStandardItemModel(cbxLevel);
    for (const char* name : kFilterItems) {
        auto* item = new QStandardItem(QString::fromLatin1(name));
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        levelModel->appendRow(item);
    }
    cbxLevel->setModel(levelModel);
    // The closed box and its list are as wide as the longest item with its check box.
    cbxLevel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbxLevel->view()->setMinimumWidth(cbxLevel->view()->sizeHintForColumn(0));
    Edit1 = new QLineEdit(page);
    Edit1->setObjectName("Edit1");
    Edit1->setMinimumWidth(Edit1->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
    bar->addWidget(btnHold);
    bar->addWidget(btnClear);
    bar->addWidget(LMDSpeedButton2);
    bar->addWidget(cbxLevel);
    bar->addWidget(Edit1, 1);

    vst = new QTreeWidget(page);
    vst->setObjectName("vst");
    vst->setColumnCount(4);
    vst->setHeaderLabels({kHeaders[0], kHeaders[1], kHeaders[2], kHeaders[3]});
    vst->setRootIsDecorated(false);
    vst->setUniformRowHeights(true);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->header()->setSectionsMovable(true);
    // Level, time and tag fit their contents; the text takes the free width, so a narrow dock
    // still shows the start of every text. The widths are measured per new text, not over all
    // rows (which would cost a pass over the list for every message).
    vst->header()->setStretchLastSection(true);
    vst->header()->setMinimumSectionSize(30);
    vst->header()->setSectionResizeMode(3, QHeaderView::Stretch);
    vst->setTextElideMode(Qt::ElideRight);
    FitFixedColumns();
    vst->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    vst->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    ClearAll1 = PopupMenu1->addAction("Clear All");
    ClearAll1->setObjectName("ClearAll1");

    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->addLayout(bar);
    lay->addWidget(vst, 1);

    // itemChanged fires for a new caption as well as for a tick. FApplying mutes it while the
    // panel itself changes several items in a row.
    connect(levelModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem* it) {
        if (!FApplying)
            cbxLevelChange(it->row());
    });
    connect(Edit1, &QLineEdit::textChanged, this, &TfrmMessages::Edit1Change);
    connect(btnClear, &QToolButton::clicked, this, &TfrmMessages::btnClearClick);
    connect(ClearAll1, &QAction::triggered, this, &TfrmMessages::ClearAll1Click);
    connect(LMDSpeedButton2, &QToolButton::clicked, this, &TfrmMessages::LMDSpeedButton2Click);
    // A scroll area reports this position in viewport coordinates, so it is mapped from the
    // viewport and not from the list widget, whose header would shift the menu.
    connect(vst, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(vst->viewport()->mapToGlobal(p)); });

    // Both questions are replaceable functions that hand their answer to a callback, so the click
    // handlers must not expect a result when the call returns.
    ConfirmClear = [this](const QString& text, const QString& ok, const QString& cancel,
                          std::function<void(bool)> done) {
        OpenMsgConfirm(text.toStdString(), ok.toStdString(), cancel.toStdString(), 1, 0, this, std::move(done));
    };
    AskSaveFile = [this](std::function<void(const QString&)> done) {
        auto* d = new QFileDialog(this, "Save Text File", QString(), "Text File(*.txt)");
        d->setObjectName("SaveDialog1");
        d->setAcceptMode(QFileDialog::AcceptSave);
        OpenForAnswer(d, this, [d, done = std::move(done)](int rc) {
            const QStringList files = d->selectedFiles();
            done(rc == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
        });
    };

    // Every level is shown once the panel has settled.
    QTimer::singleShot(10, this, &TfrmMessages::TimerInitTimer);
}

TfrmMessages::~TfrmMessages()
{
    // From here on, lines still queued for this serial find no panel in ReceiveLine.
    LivePanels().erase(FSerial);
}

TWzTrace::Receiver TfrmMessages::Receiver()
{
    return TWzTrace::Receiver(&ReceiveLine, reinterpret_cast<void*>(FSerial));
}

// Ticking item 0 raises itemChanged, and cbxLevelChange then ticks the other items and refilters.
// Until this runs no item is ticked, so messages that arrive earlier are stored hidden and appear
// now.
void TfrmMessages::TimerInitTimer()
{
    SetLevelChecked(0, true);
}

bool TfrmMessages::LevelChecked(int item) const
{
    QStandardItem* it = levelModel->item(item);
    return it && it->checkState() == Qt::Checked;
}

void TfrmMessages::SetLevelChecked(int item, bool checked)
{
    if (QStandardItem* it = levelModel->item(item))
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);  // itemChanged runs the filter
}

// With item 0 ticked every level passes, even one outside the named range such as 7. Without it
// only levels 1 to 4 can pass, each by its own tick, so level 0 messages are hidden.
bool TfrmMessages::LevelShown(int level) const
{
    return LevelChecked(0) || (level >= 1 && level <= 4 && LevelChecked(level));
}

// Level 4 is red, level 3 magenta and any other level black. Only the Level and Tag cells get the
// tinted background.
void TfrmMessages::PaintRow(QTreeWidgetItem* item, int level)
{
    const QColor fg = level == 4 ? QColor(Qt::red) : level == 3 ? QColor(Qt::magenta) : QColor(Qt::black);
    const QColor bg(225, 240, 255);
    for (int c = 0; c < 4; ++c)
        item->setForeground(c, fg);
    item->setBackground(0, bg);
    item->setBackground(2, bg);
    item->setTextAlignment(2, Qt::AlignCenter);
}

void TfrmMessages::AddMessage(const char* message)
{
    // Only Hold drops lines; the page's tab state is no reason to lose a message.
    if (btnHold->isChecked())
        return;
    TLinkMsg m = ParseStatusMessage(message);
    m.Time = QDateTime::currentDateTime();

    // The list keeps the newest MaxLines messages.
    while (int(FRows.size()) >= MaxLines) {
        // takeTopLevelItem hands over ownership, hence the delete. The oldest record goes in the
        // same step to keep the indexes aligned; with 5000 rows present, one leaves before the new
        // one enters.
        delete vst->takeTopLevelItem(0);
        FRows.erase(FRows.begin());
    }
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromLatin1(LevelName(m.Level)));
    item->setText(1, m.Time.toString("MM-dd HH:mm:ss:zzz"));
    item->setText(2, Q(m.Tag));
    item->setText(3, Q(m.Text));
    item->setToolTip(3, Q(m.Text));  // a long text is cut at the panel's edge
    PaintRow(item, m.Level);
    FitColumn(2, item->text(2));
    vst->addTopLevelItem(item);
    // Hiding has no effect on an item that is not yet in a tree, so this must follow
    // addTopLevelItem.
    item->setHidden(!LevelShown(m.Level));
    // The record is moved last because the lines above still read it.
    FRows.push_back(std::move(m));
    vst->scrollToBottom();
}

int TfrmMessages::CellWidth(const QString& text) const
{
    // Text, the cell's margins and room for the header's sort and section edges.
    return vst->fontMetrics().horizontalAdvance(text) + 16;
}

// This only ever widens. In a viewport 600 pixels wide the limit is 200, so a tag needing 250 gets
// 200; at 120 pixels a third would be 40, and the floor of 60 applies.
void TfrmMessages::FitColumn(int column, const QString& text)
{
    // A tag grows its column up to a third of the list; longer tags are cut.
    const int need = std::min(CellWidth(text), std::max(60, vst->viewport()->width() / 3));
    if (need > vst->header()->sectionSize(column))
        vst->header()->resizeSection(column, need);
}

// Unlike FitColumn this can also narrow a column. It measures every stored tag, so it runs at
// construction and on a language change, not per message.
void TfrmMessages::FitFixedColumns()
{
    QTreeWidgetItem* h = vst->headerItem();
    int level = CellWidth(h->text(0));
    for (int i = 0; i <= 4; ++i)
        level = std::max(level, CellWidth(QString::fromLatin1(LevelName(i))));
    vst->header()->resizeSection(0, level);
    // The zeros stand in for a time in the format that AddMessage writes, so the column fits
    // before any row exists.
    vst->header()->resizeSection(1, std::max(CellWidth(h->text(1)), CellWidth("00-00 00:00:00:000")));
    int tag = CellWidth(h->text(2));
    for (const TLinkMsg& m : FRows)
        tag = std::max(tag, CellWidth(Q(m.Tag)));
    vst->header()->resizeSection(2, std::min(tag, std::max(60, vst->viewport()->width() / 3)));
}

// Relies on FRows and the tree having the same order and length; sorting the tree alone would pair
// rows with the wrong levels.
void TfrmMessages::ApplyLevelFilter()
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        vst->topLevelItem(i)->setHidden(!LevelShown(FRows[size_t(i)].Level));
}

// Item 0 passes its state on to the other items. FApplying keeps those changes from calling back
// into this method, so the rows are filtered once at the end and not once more per item. Changing
// another item leaves item 0 as it is.
void TfrmMessages::cbxLevelChange(int item)
{
    if (item == 0) {
        FApplying = true;
        const Qt::CheckState st = levelModel->item(0)->checkState();
        for (int i = 1; i < levelModel->rowCount(); ++i)
            levelModel->item(i)->setCheckState(st);
        FApplying = false;
    }
    ApplyLevelFilter();
}

// A row must pass the level filter first and then contain the key in its tag or text; level name
// and time are not searched. The match is case-sensitive and finds parts of words: "net" matches
// "ethernet" but not "NET". An empty key leaves just the level filter.
void TfrmMessages::Edit1Change(const QString& text)
{
    const std::string key = text.toStdString();
    for (int i = 0; i < vst->topLevelItemCount(); ++i) {
        const TLinkMsg& m = FRows[size_t(i)];
        bool show = LevelShown(m.Level);
        if (show && !key.empty())
            show = m.Tag.find(key) != std::string::npos || m.Text.find(key) != std::string::npos;
        vst->topLevelItem(i)->setHidden(!show);
    }
}

// Both stores are emptied together, since a leftover record would shift every later index.
void TfrmMessages::ClearMessages()
{
    vst->clear();
    FRows.clear();
}

// Nothing is cleared until the callback brings yes. An index beyond the loaded table falls back to
// the built-in wording.
void TfrmMessages::btnClearClick()
{
    auto text = [this](int i, const char* builtIn) {
        return Q(i < FTexts.Count ? FTexts.Items[i] : std::string(builtIn));
    };
    if (ConfirmClear)
        ConfirmClear(text(13, "Clear all messages?"), text(14, "OK"), text(15, "Cancel"), [this](bool yes) {
            if (yes)
                ClearMessages();
        });
}

// The context menu clears at once, without the question the button asks.
void TfrmMessages::ClearAll1Click()
{
    ClearMessages();
}

void TfrmMessages::LMDSpeedButton2Click()
{
    if (AskSaveFile)
        AskSaveFile([this](const QString& path) {
            // The text is built when the file name arrives, so rows added while the dialog was
            // open are included.
            if (!path.isEmpty())
                SaveChosenFile(path, ExportText(), this);
        });
}

// Reads the cells as displayed, so a row looks like "warn", "03-05 14:02:11:250", "net", "down". A
// level without a name leaves its first cell empty.
std::string TfrmMessages::ExportText() const
{
    std::string text;
    for (int i = 0; i < vst->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = vst->topLevelItem(i);
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << it->text(c);
        text += cells.join('\t').toStdString();
        text += "\r\n";
    }
    return text;
}

bool TfrmMessages::SaveToFile(const QString& path) const
{
    return vqx::SaveWholeFile(path.toStdString(), ExportText());
}

// The numbers are positions in the message table: 0 is the title, 1 to 4 the headers, 7 to 11 the
// filter items and 13 to 15 the clear question. A new caption needs a position of its own.
void TfrmMessages::SetLocalText(const TClsLocals& locals)
{
    // Kept in the panel because btnClearClick looks up its question long after this call has
    // returned.
    FTexts = locals.Table(ltMessage);
    auto text = [&locals](int i, const char* builtIn) { return Q(locals.Text(ltMessage, i, builtIn)); };
    setWindowTitle(text(0, "메시지"));
    vst->setHeaderLabels({text(1, kHeaders[0]), text(2, kHeaders[1]), text(3, kHeaders[2]), text(4, kHeaders[3])});
    vst->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    // The translated headers may need other widths, so the columns are measured after the labels
    // are set.
    FitFixedColumns();
    btnHold->setText(text(5, "Hold"));
    LMDSpeedButton2->setText(text(6, "Export"));
    // The level filter's items follow the language; rows keep their level names.
    FApplying = true;
    // FApplying matters here: a new caption on item 0 would otherwise run cbxLevelChange and copy
    // its tick over the operator's choice for the other levels.
    for (int i = 0; i < levelModel->rowCount(); ++i)
        levelModel->item(i)->setText(text(7 + i, kFilterItems[i]));
    FApplying = false;
    cbxLevel->view()->setMinimumWidth(cbxLevel->view()->sizeHintForColumn(0));
    ClearAll1->setText(text(12, "Clear All"));
    btnClear->setText(text(16, "Clear"));
    btnHold->setToolTip(text(17, "Pause Receving New Message"));
    btnClear->setToolTip(text(18, "Clear All Messages"));
    LMDSpeedButton2->setToolTip(text(19, "Export To Text File..."));
}

int TfrmMessages::RowCount() const
{
    return vst->topLevelItemCount();
}

// A row number outside the list yields no item and counts as not visible.
bool TfrmMessages::RowVisible(int row) const
{
    const QTreeWidgetItem* it = vst->topLevelItem(row);
    return it && !it->isHidden();
}

// The tree keeps ownership. The pointer is null outside the list and dangles once the row is
// trimmed by AddMessage or cleared, so it should not be stored.
QTreeWidgetItem* TfrmMessages::Row(int row) const
{
    return vst->topLevelItem(row);
}

}  // namespace vqx::app
