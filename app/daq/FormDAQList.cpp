/*
 * Shows the tags picked for logging in a tree of two groups, with a count and filter by signal
 * kind beside it and a property grid for the current tag. A row owns its record but shares the I/O
 * point and link data with the record it was added from, so removal has to undo those links before
 * the row is deleted. Deletions pass through confirmation, a wait for any save in flight and a
 * question about kept samples before rows go. The log control reaches this window through
 * callbacks set in the constructor, and the running state gates deleting and dragging.
 */
#include "FormDAQList.h"

#include "ClsAddons.h"
#include "ClsNameRule.h"
#include "ClsRunUI.h"
#include "ClsValueList.h"
#include "DAQData.h"
#include "DeviceXMLData.h"
#include "FormIOList.h"
#include "ProjectInfo.h"
#include "Formmsg.h"
#include "LinkData.h"
#include "NodeItem.h"
#include "PickTree.h"
#include "PointLinks.h"
#include "ProgramFolder.h"
#include "_HPinDevice.h"

#include <QAction>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QDir>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vqx::daq {

namespace {
// The lowest byte is red and the third is blue: 0x800000 becomes QColor(0, 0, 128), a dark blue,
// and 0x0000FF is pure red.
QColor Bgr(unsigned v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }
QString U(const char* s) { return QString::fromUtf8(s); }
// The limit counts bytes, not characters. A Hangul syllable takes three bytes in UTF-8, so 85 of
// them fill the 255.
std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

// The position here is the column number used by TTagItem::Text, by the sort in operator<, by the
// widths in the constructor and by the pairs in SetLocalText. Moving an entry means changing those
// together.
const char* const kColumns[9] = {"번호", "디바이스", "주소", "소스", "태그이름", "종류", "R/W", "단위", "설명"};

// Gives an empty string when the tag has no link data or the link has no description, so callers
// need no null checks of their own.
std::string ProductName(const TIONodeData& r)
{
    return r.LinkData && r.LinkData->Description ? r.LinkData->Description->ProductName : std::string();
}
}  // namespace

// A row of the tag tree: a group or a tag.
class TfrmDAQList::TTagItem : public TNodeItem {
public:
    using TNodeItem::TNodeItem;
    // Record->IOPoint of a group row points here, which lets a caption be read and translated the
    // same way as a tag name. Tag rows leave it null, because their point is shared and not owned
    // by the row.
    std::unique_ptr<TIOList> GroupPoint;  // a group's caption record

    bool IsGroup() const { return Record->NodeKind == TIONodeData::Group; }

    // Builds the cell from the record at each call, so nothing is cached in the item. A group has
    // text in column 1 only; a tag without a point is blank throughout.
    std::string Text(int column) const
    {
        const TIONodeData& r = *Record;
        if (IsGroup())
            return column == 1 && r.IOPoint ? r.IOPoint->TagName : std::string();
        const TIOList* io = r.IOPoint;
        if (!io)
            return {};
        switch (column) {
        // The number is the row's present place within its group, counted from 1. It changes with
        // sorting and deletion, so it can't identify a tag; Order does that.
        case 0: return parent() ? std::to_string(parent()->indexOfChild(const_cast<TTagItem*>(this)) + 1) : "";
        case 1: return ProductName(r);
        case 2: return r.LinkData ? r.LinkData->Text : std::string();
        case 3: return io->SourceName;
        case 4: return io->TagName;
        case 5: return SignalKindText(*io);
        // Mode 1 shows W, 2 shows R and 3 shows R/W; another value leaves the cell blank.
        case 6: return io->AccessMode == 1 ? "W" : io->AccessMode == 2 ? "R" : io->AccessMode == 3 ? "R/W" : "";
        case 7: return io->UnitText;
        case 8: return io->Description;
        default: return {};
        }
    }

    // Text, font and colours are worked out whenever the view asks, so a changed record needs only
    // a repaint to show. Text or colours set on the item itself for these roles would have no
    // effect.
    QVariant data(int column, int role) const override
    {
        switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(Text(column));
        case Qt::FontRole:
            if (IsGroup()) {
                QFont f = treeWidget() ? treeWidget()->font() : QFont();
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::ForegroundRole: return Colour(column);
        case Qt::BackgroundRole:
            // Group rows and every second tag get the tint: child indexes 1, 3 and 5, which column
            // 0 numbers 2, 4 and 6. The index follows the sorted place, so the stripes stay
            // regular after a sort.
            if (IsGroup() || (parent() && parent()->indexOfChild(const_cast<TTagItem*>(this)) % 2 == 1))
                return Bgr(0xEAF3F4);
            return {};
        default: return QTreeWidgetItem::data(column, role);
        }
    }

    // Groups are dark blue and tags without a usable point are light grey. For the rest the link
    // state decides.
    QVariant Colour(int column) const
    {
        if (IsGroup())
            return Bgr(0x800000);
        const TIOList* io = Record->IOPoint;
        if (!io || !io->Available)
            return Bgr(0xE3E3E3);
        // A tag without link data or without a state counts as state 0 and so gets the normal
        // colours.
        const int state = Record->LinkData && Record->LinkData->State ? LinkLoadInt(Record->LinkData->State) : 0;
        // In states 0 and 1 the tag name is dark red and the other columns dark blue; any other
        // state turns the whole row grey.
        if (state == 0 || state == 1)
            return column == 4 ? Bgr(0x000080) : Bgr(0x800000);
        return Bgr(0x808080);
    }

    // Only tags are compared; groups and column 0 keep the order the rows came in, in either
    // direction. Equal values are not less, so the order is a strict weak one.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        auto* o = dynamic_cast<const TTagItem*>(&other);
        if (!o)
            return false;
        const QTreeWidget* t = treeWidget();
        const bool descending = t && t->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        const int column = t ? t->sortColumn() : 0;
        // Qt sorts downwards by asking the same question with the operands swapped, so the answer
        // is turned round to cancel that. With Orders 0 and 1 in descending order, Qt asks whether
        // row 1 is less than row 0; 1 > 0 says yes, and row 0 stays first.
        if (IsGroup() || o->IsGroup() || column <= 0 || !Record->IOPoint || !o->Record->IOPoint)
            return descending ? Order > o->Order : Order < o->Order;
        // Compared by the stored number, not by the text shown, so tags of one signal kind stay
        // together whatever their wording.
        if (column == 5)
            return Record->IOPoint->SignalKind < o->Record->IOPoint->SignalKind;
        // The number gives W, R, R/W for modes 1, 2 and 3, where the text would give R, R/W, W.
        if (column == 6)
            return Record->IOPoint->AccessMode < o->Record->IOPoint->AccessMode;
        return Text(column) < o->Text(column);
    }
};

// The tag tree: drags carry the selection under kDAQTagsMime, only while not running and only
// from a usable tag or a group with tags.
class TfrmDAQList::TTagTree : public TPickTree {
public:
    explicit TTagTree(TfrmDAQList* owner) : TPickTree(owner), FOwner(owner) {}

protected:
    QStringList mimeTypes() const override { return {QString::fromLatin1(kDAQTagsMime)}; }
    // The data is empty: the type alone marks the drag, and the rows have to be asked from the
    // list, as Selected() gives them. The caller takes over the new object, here QDrag.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>&) const override
    {
        auto* m = new QMimeData;
        m->setData(kDAQTagsMime, QByteArray());
        return m;
    }
    void startDrag(Qt::DropActions) override
    {
        if (FOwner->FRunning)
            return;
        const auto* item = dynamic_cast<const TTagItem*>(currentItem());
        if (!item)
            return;
        // Only the current item decides whether a drag starts. A group needs at least one tag, and
        // a tag needs a point that is available.
        if (item->IsGroup() ? item->childCount() == 0 : !(item->Record->IOPoint && item->Record->IOPoint->Available))
            return;
        // A copy only: a drop target that answers "move" must not take the rows out of the list.
        auto* drag = new QDrag(this);
        // QDrag owns the mime data from here on.
        drag->setMimeData(mimeData(selectedItems()));
        drag->exec(Qt::CopyAction);
    }

private:
    TfrmDAQList* FOwner;
};

// The order matters. vst has to exist before BuildKindTree, whose Recount also walks the tag rows;
// the groups have to exist before anything calls AddTag; and the log callbacks are set before the
// add-on gets a pointer to this list.
TfrmDAQList::TfrmDAQList(QWidget* owner) : QWidget(owner)
{
    setObjectName("TfrmDAQList");
    setWindowTitle(U("DAQ 리스트"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    vst2 = new QTreeWidget(this);
    vst2->setObjectName("vst2");
    vst2->setColumnCount(2);
    vst2->setHeaderLabels({U("타입"), U("갯수")});
    vst2->setColumnWidth(0, 110);
    vst2->setColumnWidth(1, 50);
    vst2->setMaximumWidth(180);
    vst2->setMinimumWidth(130);
    outer->addWidget(vst2);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(10);
    Panel1->setCursor(Qt::PointingHandCursor);
    auto* stripLay = new QVBoxLayout(Panel1);
    stripLay->setContentsMargins(0, 0, 0, 0);
    Panel1Glyph = new QLabel(QString::fromUtf8("◀"), Panel1);
    Panel1Glyph->setObjectName("Panel1Glyph");
    stripLay->addWidget(Panel1Glyph);
    Panel1->installEventFilter(this);
    Panel1Glyph->installEventFilter(this);
    outer->addWidget(Panel1);

    auto* right = new QWidget(this);
    auto* rightLay = new QVBoxLayout(right);
    rightLay->setContentsMargins(0, 0, 0, 0);
    rightLay->setSpacing(0);
    pnlMenu = new QWidget(right);
    pnlMenu->setObjectName("pnlMenu");
    auto* menuLay = new QHBoxLayout(pnlMenu);
    menuLay->setContentsMargins(2, 2, 2, 2);
    auto button = [&](const char* name, const char* caption) {
        auto* b = new QPushButton(U(caption), pnlMenu);
        b->setObjectName(name);
        menuLay->addWidget(b);
        return b;
    };
    btnDel = button("btnDel", "선택 삭제");
    btnAllDel = button("btnAllDel", "모두 삭제");
    btnAllSel = button("btnAllSel", "모두 선택");
    btnAddTag = button("btnAddTag", "사용자 태그 추가");
    menuLay->addStretch();
    rightLay->addWidget(pnlMenu);

    vst = new TTagTree(this);
    vst->setObjectName("vst");
    vst->setProperty("Tag", kTreeTag);
    vst->setColumnCount(9);
    QStringList headers;
    for (const char* c : kColumns)
        headers << U(c);
    vst->setHeaderLabels(headers);
    const int widths[9] = {70, 110, 50, 110, 120, 50, 40, 50, 160};
    for (int c = 0; c < 9; ++c)
        vst->setColumnWidth(c, widths[c]);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->setDragEnabled(true);
    vst->setDragDropMode(QAbstractItemView::DragOnly);
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    vst->setSortingEnabled(true);
    // Column 0 compares by Order, so the list starts in the order in which the rows were added.
    vst->sortByColumn(0, Qt::AscendingOrder);
    rightLay->addWidget(vst);
    vst->installEventFilter(this);  // the form sees the tree's keys first
    outer->addWidget(right, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Delete1 = PopupMenu1->addAction("Delete", this, &TfrmDAQList::Delete1Click);
    Delete1->setObjectName("Delete1");
    Clear1 = PopupMenu1->addAction("Delete", this, &TfrmDAQList::Clear1Click);
    Clear1->setObjectName("Clear1");
    PopupMenu1->addSeparator();
    miAllSelect = PopupMenu1->addAction("Delete", this, &TfrmDAQList::miAllSelectClick);
    miAllSelect->setObjectName("miAllSelect");

    connect(btnDel, &QPushButton::clicked, this, &TfrmDAQList::Delete1Click);
    connect(btnAllDel, &QPushButton::clicked, this, &TfrmDAQList::Clear1Click);
    connect(btnAllSel, &QPushButton::clicked, this, &TfrmDAQList::miAllSelectClick);
    connect(btnAddTag, &QPushButton::clicked, this, &TfrmDAQList::btnAddTagClick);
    connect(vst, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!vst->hasFocus())
            vst->setFocus();
        PopupMenu1->popup(vst->viewport()->mapToGlobal(pos));
    });
    // Only a row the operator picks takes the grid: the focus arriving or a tag going is no pick.
    connect(vst, &TPickTree::currentItemPicked, this, [this](QTreeWidgetItem* item) { ShowTagProperty(item); });
    // A click on the row that is already current changes no current item, so the click itself has
    // to bring the tag back when the grid shows something else.
    connect(vst, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { ShowTagProperty(item); });
    connect(vst2, &QTreeWidget::itemSelectionChanged, this, &TfrmDAQList::vst2Change);

    BuildPropRows();
    BuildKindTree();
    // It has no parent widget to free it, so the destructor deletes it, after the log thread has
    // been joined.
    FLogData = new TfrmLogData(nullptr);

    // These two rows get Orders 0 and 1 and stay for the life of the window: RemoveTagRow ignores
    // groups. AddTag and SetLocalText count on both being there.
    for (int g = 0; g < 2; ++g) {
        auto rec = std::make_unique<TIONodeData>();
        rec->NodeKind = TIONodeData::Group;
        auto* item = new TTagItem(std::move(rec));
        item->GroupPoint = std::make_unique<TIOList>();
        item->GroupPoint->TagName = g == 0 ? "Standard Tags" : "Advanced Tags";
        // The record only borrows the caption; the item owns it through GroupPoint.
        item->Record->IOPoint = item->GroupPoint.get();
        item->Order = g;
        vst->addTopLevelItem(item);
    }

    // The log control asks this window for what it needs, on the main thread.
    Log.Sender = this;
    Log.LogData = FLogData;
    Log.ProgramFolder = vqx::ProgramFolder();
    Log.DocumentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    Log.CollectTargets = [this] { return CollectTargets(); };
    // Returns a copy of the project's settings, so the log doesn't hold on to a project that may
    // close. With no project open the fields keep their defaults.
    Log.GetProject = [this] {
        TLogProject p;
        if (auto* info = static_cast<vqx::app::TProjectInfo*>(CurrentProjectInfo())) {
            p.Name = info->Name;
            p.Company = info->Company;
            p.Worker = info->Worker;
            p.Description = info->Description;
            // A relative folder (a project carried between machines) lies in the program folder.
            p.DataFolder = info->DataFolder;
            // The folder is joined without a separator, so ProgramFolder() has to end in one. An
            // empty folder is passed on empty and not turned into the program folder.
            if (!p.DataFolder.empty() && QDir::isRelativePath(QString::fromStdString(p.DataFolder)))
                p.DataFolder = vqx::ProgramFolder() + p.DataFolder;
            p.NameRule = info->NameRule;
            p.FileType = info->FileType;
        }
        return p;
    };
    Log.SetDataFolder = [this](const std::string& folder) {
        if (auto* info = static_cast<vqx::app::TProjectInfo*>(CurrentProjectInfo()))
            info->DataFolder = folder;
    };
    Log.Text = [this](int i, const char* fallback) { return Txt(i, fallback); };
    AskConfirm = [this](const std::string& text, const std::string& ok, const std::string& cancel,
                        std::function<void(bool)> done) { OpenMsgConfirm(text, ok, cancel, 1, 0, this, std::move(done)); };
    // The log's messages are lines (what failed, the path and the system's reason, what happens
    // to the samples): shown as they are, each on its own line.
    ShowError = [this](const std::string& text) { OpenMsgNotify(MsgPlainText(text), Txt(30, "OK"), this); };
    Log.AskConfirm = [this](const std::string& t, const std::string& ok, const std::string& cancel,
                            std::function<void(bool)> done) {
        // AskConfirm is read when the question comes up, so a handler put in its place later is
        // used too. With none set the answer is no.
        if (AskConfirm)
            AskConfirm(t, ok, cancel, std::move(done));
        else
            done(false);
    };
    Log.ShowError = [this](const std::string& t) {
        if (ShowError)
            ShowError(t);
    };
    // Each failure box lives with a context of its own, which a save of the kept samples ends:
    // an older box does not stay to offer samples already written.
    AskRetry = [this](const std::string& text, const std::string& retry, const std::string& close,
                      std::function<void(bool)> done) {
        // The box is tied to this object, not to the window, so deleting the object ends that one
        // box.
        auto* refusal = new QObject(this);
        FRefusals.emplace_back(refusal);
        OpenMsgConfirm(MsgPlainText(text), retry, close, 1, 0, refusal,
                       [refusal = QPointer<QObject>(refusal), done = std::move(done)](bool again) {
                           // Deleted later because the box that belongs to it is still running
                           // this callback. The pointer is null if the object has gone already.
                           if (refusal)
                               refusal->deleteLater();
                           done(again);
                       });
    };
    Log.KeptSaved = [this] {
        // Boxes already answered have left null pointers behind, and deleting null does nothing.
        for (const QPointer<QObject>& r : FRefusals)
            delete r.data();
        FRefusals.clear();
    };
    Log.AskRetry = [this](const std::string& t, const std::string& retry, const std::string& close,
                          std::function<void(bool)> done) {
        // With no AskRetry set the text is only shown as an error, and done is not called.
        if (AskRetry)
            AskRetry(t, retry, close, std::move(done));
        else if (ShowError)
            ShowError(t);
    };

    // The advanced-tag add-on, when it is installed beside the program.
    FAddon = std::make_unique<vqx::app::TPinUtil>(vqx::ProgramFolder() + "Vqx_AdvancedTag.so");
    // The button for user tags shows only when the add-on has loaded.
    const bool addon = FAddon->Load();
    btnAddTag->setVisible(addon);
    // The cast to IDAQTree* has to come before the cast to an integer. With several base classes
    // that part can lie at another address than the window, and the receiver gets only the bare
    // number.
    if (addon && FAddon->Lib.Instance)
        SendPinDevice(FAddon->Lib.Instance, PD_INIT, reinterpret_cast<intptr_t>(static_cast<IDAQTree*>(this)));
    UpdateCommands();
}

// Tears down in order of use: the log thread stops first, then the grid, the log view and the
// add-on let go, then the points drop their links, and the property rows go last. The tag rows
// live until Qt deletes the tree after this body.
TfrmDAQList::~TfrmDAQList()
{
    Log.JoinLogThread();  // the units may still be filling the log data view's blocks
    // The grid may still show our rows: it lets go of them first (it may be gone already).
    if (FGrid && FGrid->GetSourceList() == &FRows) {
        // The handler holds a pointer to this window and must not outlive it in the grid.
        FGrid->OnChangeProp = {};
        FGrid->Clear();
    }
    delete FLogData;
    FAddon.reset();
    // The units outlive the list (they are freed after it at close) and follow DaqNode when
    // they free their sample maps: every point lets go of the rows before the rows go.
    for (TIONodeData* g : Groups())
        for (TIONodeData* t : Tags(g))
            DropPointLinks(t);
    // FRows holds bare pointers made in BuildPropRows, and this is where they are freed, once the
    // grid no longer shows them.
    for (int i = FRows.Count - 1; i >= 0; --i)
        delete FRows.Items[i];
    FRows.Clear();
}

// done gets true when the caller may go on and false when it must stop. It may run before this
// call returns, or much later.
void TfrmDAQList::AskKeptSamples(std::function<void(bool)> done)
{
    AskKeptSamplesAbout(Txt(37, "The samples of the last Log Stop are not in a file yet. Write them now?"),
                        std::move(done));
}

void TfrmDAQList::AskKeptSamplesBeforeDelete(std::function<void(bool)> done)
{
    AskKeptSamplesAbout(Txt(44, "The items to delete take the samples of the last Log Stop, which are not in a file "
                                "yet. Write them now?"),
                        std::move(done));
}

// Settles the kept samples in three steps: wait for a save in flight, go straight on if nothing is
// kept, otherwise ask. The wait starts the method over, so both conditions are checked afresh.
void TfrmDAQList::AskKeptSamplesAbout(const std::string& text, std::function<void(bool)> done)
{
    if (!Log.Idle()) {
        // A save in flight calls the devices and reads the rows that the caller is about to free:
        // the caller goes on once the log is written, and the question sees what it left.
        if (Log.Tell)
            Log.Tell(2, Txt(45, "The log is being saved: this goes on once it is written."));
        // The window may close during the wait. In that case done is dropped without being called.
        Log.WhenIdle([self = QPointer<TfrmDAQList>(this), text, done = std::move(done)]() mutable {
            if (self)
                self->AskKeptSamplesAbout(text, std::move(done));
        });
        return;
    }
    if (!Log.KeptSamples()) {
        done(true);
        return;
    }
    OpenMsgChoice(MsgPlainText(text), Txt(38, "Write"), Txt(31, "Cancel"), 3, 0, Txt(39, "Discard"), this,
                  [this, done = std::move(done)](int answer) {
                      if (answer == TfrmMsg::mrOk) {
                          // Write passes done on, so the outcome of the write decides whether the
                          // caller goes on.
                          Log.WriteKept(done);
                      } else if (answer == TfrmMsg::mrIgnore) {
                          Log.DiscardKept();
                          done(true);
                      } else {
                          // Any other answer, such as Cancel, keeps the samples and stops the
                          // caller.
                          done(false);
                      }
                  });
}

// A negative index, one past the end of the loaded texts or an empty text gives the fallback.
// Before SetLocalText is called, Txt(30, "OK") gives "OK" if FTexts is empty.
std::string TfrmDAQList::Txt(int index, const char* fallback) const
{
    return index >= 0 && index < FTexts.Count && !FTexts.Items[index].empty() ? FTexts.Items[index] : fallback;
}

// The position of a row is its meaning: ShowTagProperty fills rows 1 to 7 by number,
// OnTagPropChange stores rows 4 to 7, and SetLocalText names row i from text 18 + i.
void TfrmDAQList::BuildPropRows()
{
    struct TRowSpec {
        int Kind;
        const char* Name;
    };
    const TRowSpec specs[8] = {{pkCategory, "일반사항"}, {pkStatic, "디바이스"}, {pkStatic, "어드레스"}, {pkStatic, "소스"},
                           {pkEdit, "태그 이름"},    {pkList, "소숫점"},     {pkEdit, "단위"},      {pkEdit, "설명"}};
    for (int i = 0; i < 8; ++i) {
        auto* r = new TPropValue(specs[i].Kind, 0, specs[i].Name);
        r->Enabled = true;
        r->ListIndex = i;
        if (i == 5) {
            // The list index equals the number of decimals, so index 2 is "0.00" and can be stored
            // as it stands.
            r->SetItems({"0", "0.0", "0.00", "0.000"});
            r->ItemIndex = 0;
        }
        FRows.Add(r);
    }
}

// Rows 0 and 1 of FAlign are top-level items and rows 2 to 6 are children of row 1. Recount relies
// on this shape when it looks up child(i - 2).
void TfrmDAQList::BuildKindTree()
{
    FAlign = {{"모두", 0, 0}, {"신호종류", 1, 0}, {"AI", 2, 0}, {"AO", 3, 0}, {"DI", 4, 0}, {"DO", 5, 0}, {"VIDEO", 6, 0}};
    auto* all = new QTreeWidgetItem(vst2);
    auto* kinds = new QTreeWidgetItem(vst2);
    std::vector<QTreeWidgetItem*> items = {all, kinds};
    for (int k = 2; k < 7; ++k)
        items.push_back(new QTreeWidgetItem(kinds));
    // The item keeps its FAlign row, which vst2Change reads back to find the kind.
    for (size_t i = 0; i < items.size(); ++i)
        items[i]->setData(0, Qt::UserRole, int(i));
    kinds->setExpanded(true);
    FCountedRows = {items[0], items[2], items[3], items[4], items[5], items[6]};
    Recount();
}

QWidget* TfrmDAQList::View() const { return vst; }
QTreeWidget* TfrmDAQList::TagTree() const { return vst; }

QTreeWidgetItem* TfrmDAQList::Group(int i) const { return vst->topLevelItem(i); }

// Index 0 is the standard group and index 1 the advanced one, however the tree is sorted. AddTag
// and SetLocalText address them by these numbers.
std::vector<TIONodeData*> TfrmDAQList::Groups() const
{
    std::vector<TIONodeData*> out;
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        out.push_back(TNodeItem::RecordOf(vst->topLevelItem(i)));
    // Sorting keeps the groups in their order, but the tree order is what the screens see.
    std::sort(out.begin(), out.end(), [](TIONodeData* a, TIONodeData* b) {
        return static_cast<TNodeItem*>(a->TreeNode)->Order < static_cast<TNodeItem*>(b->TreeNode)->Order;
    });
    return out;
}

// Gives the tags in their present row order, hidden ones included, or nothing for a record that is
// no group of this tree. The records belong to the rows and are gone once RemoveTagRow has run.
std::vector<TIONodeData*> TfrmDAQList::Tags(const TIONodeData* group) const
{
    std::vector<TIONodeData*> out;
    for (int i = 0; i < vst->topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = vst->topLevelItem(i);
        if (TNodeItem::RecordOf(g) != group)
            continue;
        for (int c = 0; c < g->childCount(); ++c)
            out.push_back(TNodeItem::RecordOf(g->child(c)));
    }
    return out;
}

// Lists a selected group just before its own selected tags. A selected group adds only itself, so
// a caller that wants its tags has to ask Tags().
std::vector<TIONodeData*> TfrmDAQList::Selected() const
{
    std::vector<TIONodeData*> out;
    for (TIONodeData* g : Groups()) {
        auto* item = TNodeItem::ItemOf(g->TreeNode);
        if (item->isSelected())
            out.push_back(g);
        for (int c = 0; c < item->childCount(); ++c)
            if (item->child(c)->isSelected())
                out.push_back(TNodeItem::RecordOf(item->child(c)));
    }
    return out;
}

std::vector<TLogTarget> TfrmDAQList::CollectTargets() const
{
    // One request per instance and pass, even when its tags are not next to each other.
    std::vector<TLogTarget> out;
    for (TIONodeData* g : Groups())
        for (TIONodeData* t : Tags(g)) {
            TPinzVqx* inst = t->LinkData ? t->LinkData->Instance : nullptr;
            if (!inst)
                continue;
            // The first tag of an instance supplies the node. Tags of instances A, B, A give two
            // targets, with A carrying the node of its first tag.
            if (std::none_of(out.begin(), out.end(), [&](const TLogTarget& x) { return x.Instance == inst; }))
                out.push_back({inst, t->TreeNode});
        }
    return out;
}

// Copies the record but shares its point and link data. A point may be in the list once: a second
// call with the same IOPoint returns without a change. A record without a point is refused.
void TfrmDAQList::AddTag(TIONodeData* r)
{
    if (!r || !r->IOPoint)
        return;
    for (TIONodeData* g : Groups())
        for (TIONodeData* t : Tags(g))
            if (t->IOPoint == r->IOPoint)
                return;
    if (OnModified)
        OnModified(this);
    auto rec = std::make_unique<TIONodeData>();
    rec->NodeKind = r->NodeKind;
    rec->TreeNode = r->TreeNode;
    rec->LinkData = r->LinkData;
    rec->IOPoint = r->IOPoint;
    auto* item = new TTagItem(std::move(rec));
    // The counter only goes up, so the number stays unique after deletions and the delete commands
    // can use it to find a row again.
    item->Order = ++FOrder;
    // New tags go under the standard group.
    QTreeWidgetItem* standard = TNodeItem::ItemOf(Groups()[0]->TreeNode);
    standard->addChild(item);
    // A name that the point already has is kept, so only a nameless point gets the default.
    if (r->IOPoint->TagName.empty())
        r->IOPoint->TagName = DefaultTagName(*r);
    // The point leads back to its row here. DropPointLinks has to run before the row is freed, or
    // the point would lead to freed memory.
    r->IOPoint->DaqNode = item->Record.get();
    Recount();
    standard->setExpanded(true);
}

// Takes out one tag and undoes what ties its point to the list; group rows are left alone.
// Counting and the change events are left to the callers, so a delete of many rows does them once.
void TfrmDAQList::RemoveTagRow(QTreeWidgetItem* item)
{
    TIONodeData* r = TNodeItem::RecordOf(item);
    if (!r || r->NodeKind == TIONodeData::Group)
        return;
    if (r->IOPoint) {
        // The point belongs to its device and outlives the row, so its name goes back to the
        // default and it is marked as not in the list.
        r->IOPoint->TagName = DefaultTagName(*r);
        r->IOPoint->InDaqList = 0;
    }
    // The screens drop the tag while its record is still valid.
    if (RunUI)
        RunUI->SetDelIOItem(r);
    DropPointLinks(r);
    // The tag on show goes with its rows and its title.
    if (FGrid && vst->currentItem() == item && FGrid->GetSourceList() == &FRows) {
        FGrid->OnChangeProp = {};
        FGrid->Clear();
        if (FHeader)
            FHeader->clear();
    }
    // Deleting the item takes it out of its group and frees its record, so neither item nor r may
    // be used after this line.
    vst->Refill([item] { delete item; });
}

// Compares record addresses, so it finds only records that belong to this list, such as those from
// Tags(). A device's own record for the same point gives null.
QTreeWidgetItem* TfrmDAQList::FindTagItem(const TIONodeData* r) const
{
    for (TIONodeData* g : Groups()) {
        auto* group = TNodeItem::ItemOf(g->TreeNode);
        for (int c = 0; c < group->childCount(); ++c)
            if (TNodeItem::RecordOf(group->child(c)) == r)
                return group->child(c);
    }
    return nullptr;
}

// Removes the row that shares its point with r, without asking. AddTag made a new record, so the
// point is what the device's record and the row have in common.
void TfrmDAQList::DeleteTag(TIONodeData* r)
{
    if (!r)
        return;
    bool removed = false;
    for (TIONodeData* g : Groups()) {
        auto* group = TNodeItem::ItemOf(g->TreeNode);
        for (int c = 0; c < group->childCount(); ++c)
            if (TNodeItem::RecordOf(group->child(c))->IOPoint == r->IOPoint) {
                RemoveTagRow(group->child(c));
                removed = true;
                // The row is freed and those after it have moved up. AddTag admits a point once,
                // so there is no second match to look for.
                break;
            }
    }
    Recount();
    // A unit that goes with a closing project had no tags left: the new project stays unmodified.
    if (removed && OnModified)
        OnModified(this);
}

// Runs remove only after a yes to the deletion and a go-ahead on the kept samples. Time passes at
// each question, so the running state is checked after both. AskConfirm has to be set; the callers
// test it.
void TfrmDAQList::AskDeleteThen(std::function<void()> remove)
{
    AskConfirm(Txt(29, "Delete the selected tags?"), Txt(30, "OK"), Txt(31, "Cancel"),
               [this, remove = std::move(remove)](bool yes) mutable {
                   if (!yes || FRunning)
                       return;
                   // A unit whose tags all go gets no write request: kept samples are asked about
                   // first.
                   AskKeptSamplesBeforeDelete([self = QPointer<TfrmDAQList>(this), remove = std::move(remove)](bool goOn) {
                       // A run may have started while a question was open: its tags stay.
                       if (self && goOn && !self->FRunning)
                           remove();
                   });
               });
}

// The menu, the button and the "." key all end here. ShowTagProperty can disable Delete1 while the
// button stays enabled, so the state is tested again. Rows are remembered by Order because an item
// pointer could be freed while a question is open.
void TfrmDAQList::Delete1Click()
{
    if (FRunning || !Delete1->isEnabled())
        return;
    if (!AskConfirm)
        return;
    // The tags selected when the operator is asked go, not what is selected once a save in
    // flight lets the delete go on. Selected group rows stay; only their selected tags go.
    // A row's Order is its own for good: a row added since never takes a deleted row's.
    std::vector<int> asked;
    for (QTreeWidgetItem* item : vst->selectedItems())
        if (auto* tag = dynamic_cast<TTagItem*>(item); tag && !tag->IsGroup())
            asked.push_back(tag->Order);
    AskDeleteThen([this, asked] { RemoveTagsAskedAbout(asked); });
}

std::vector<int> TfrmDAQList::TagOrders()
{
    std::vector<int> orders;
    for (TIONodeData* g : Groups()) {
        QTreeWidgetItem* group = TNodeItem::ItemOf(g->TreeNode);
        for (int c = 0; c < group->childCount(); ++c)
            if (auto* tag = dynamic_cast<TTagItem*>(group->child(c)))
                orders.push_back(tag->Order);
    }
    return orders;
}

// An Order whose row has gone in the meantime matches nothing and is passed over. The events fire
// once for the whole batch.
void TfrmDAQList::RemoveTagsAskedAbout(const std::vector<int>& asked)
{
    // The rows are collected before the first is deleted, because a deletion moves the later ones
    // up. Deleting child 0 inside the loop would make the old child 1 the new child 0, and the
    // loop would step over it.
    std::vector<QTreeWidgetItem*> going;
    for (TIONodeData* g : Groups()) {
        QTreeWidgetItem* group = TNodeItem::ItemOf(g->TreeNode);
        for (int c = 0; c < group->childCount(); ++c)
            if (auto* tag = dynamic_cast<TTagItem*>(group->child(c));
                tag && std::find(asked.begin(), asked.end(), tag->Order) != asked.end())
                going.push_back(tag);
    }
    for (QTreeWidgetItem* item : going)
        RemoveTagRow(item);
    Recount();
    if (OnTagsChanged)
        OnTagsChanged();
    if (OnModified)
        OnModified(this);
}

// Takes the full Clear only if no tag was added since the question. Asked about 1 and 2 with 1, 2
// and 3 now present, it finds 3 to be new and removes just 1 and 2.
void TfrmDAQList::Clear1Click()
{
    if (FRunning || !Clear1->isEnabled())
        return;
    if (!AskConfirm)
        return;
    // The tags there when the operator is asked go; a tag added while a save in flight held the
    // delete stays.
    AskDeleteThen([this, asked = TagOrders()] {
        for (int order : TagOrders())
            if (std::find(asked.begin(), asked.end(), order) == asked.end()) {
                RemoveTagsAskedAbout(asked);
                return;
            }
        Clear();
        // Unlike a project that closes, the operator changed the project.
        if (OnModified)
            OnModified(this);
    });
}

// Empties both groups without asking and without marking the project as modified, which
// Clear1Click does itself.
void TfrmDAQList::Clear()
{
    // The rows and the devices of a request go now: no later pass of it may call them.
    Log.DropTargets();
    for (TIONodeData* g : Groups()) {
        auto* group = TNodeItem::ItemOf(g->TreeNode);
        // The loop ends because child 0 is a tag row, which RemoveTagRow deletes. A group record
        // placed under a group would be refused there and keep the loop going.
        while (group->childCount() > 0)
            RemoveTagRow(group->child(0));
    }
    Recount();
    if (OnTagsChanged)
        OnTagsChanged();
}

void TfrmDAQList::miAllSelectClick() { vst->selectAll(); }

void TfrmDAQList::btnAddTagClick()
{
    if (FAddon && FAddon->Lib.Instance)
        SendPinDevice(FAddon->Lib.Instance, PD_ADD_TAGS, reinterpret_cast<intptr_t>(static_cast<IDAQTree*>(this)));
}

// A tag fits at most one of the kinds 2 to 6. SignalKind 0 with VarType 12 counts as kind 4, DI,
// and not as kind 2, AI. SignalKind 4 fits none of them and appears only under kinds 0 and 1,
// which take everything.
bool TfrmDAQList::KindMatches(int kind, const TIOList& io)
{
    const bool bit = io.VarType == 12;
    switch (kind) {
    case 0:
    case 1: return true;
    case 2: return io.SignalKind == 0 && !bit;
    case 3: return io.SignalKind == 1 && !bit;
    case 4: return io.SignalKind == 2 || (io.SignalKind == 0 && bit);
    case 5: return io.SignalKind == 3 || (io.SignalKind == 1 && bit);
    case 6: return io.SignalKind == 5;
    default: return false;
    }
}

// Slot 0 is the total and kind k goes to slot k - 1, so DI, kind 4, lands in slot 3. The slots may
// add up to less than the total, since a tag can fit no single kind.
std::vector<int> TfrmDAQList::Counts() const
{
    std::vector<int> n(6, 0);
    for (TIONodeData* g : Groups())
        for (TIONodeData* t : Tags(g)) {
            if (!t->IOPoint)
                continue;
            ++n[0];
            for (int k = 2; k <= 6; ++k)
                if (KindMatches(k, *t->IOPoint))
                    ++n[size_t(k - 1)];
        }
    return n;
}

// Writes the counts and captions from FAlign into the kind tree. It also sets the filter back to
// the first row, so a kind chosen by the operator does not survive an added or removed tag.
void TfrmDAQList::Recount()
{
    const std::vector<int> n = Counts();
    // Slot i of Counts() belongs to this FAlign row. Row 1 is a heading without a count and is
    // left out.
    const int counted[6] = {0, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
        FAlign[size_t(counted[i])].Count = n[size_t(i)];
    // Without the block, selecting the first row below would run vst2Change. The rows are shown
    // again by hand at the end instead.
    QSignalBlocker block(vst2);
    for (int i = 0; i < 7; ++i) {
        QTreeWidgetItem* item = i == 0 ? vst2->topLevelItem(0)
                                : i == 1 ? vst2->topLevelItem(1)
                                         : vst2->topLevelItem(1)->child(i - 2);
        const TDAQAlignData& a = FAlign[size_t(i)];
        item->setText(0, QString::fromStdString(a.Text));
        item->setText(1, a.Kind == 1 ? QString() : QString::number(a.Count));
        item->setForeground(0, a.Count != 0 ? QColor(Qt::black) : Bgr(0x808080));
        item->setForeground(1, a.Count != 0 ? Bgr(0x0000FF) : Bgr(0x808080));
        QFont f = vst2->font();
        f.setBold(true);
        item->setFont(1, f);
    }
    vst2->setCurrentItem(vst2->topLevelItem(0));
    vst2->topLevelItem(0)->setSelected(true);
    // Every tag row visible again after a recount.
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        for (int c = 0; c < vst->topLevelItem(i)->childCount(); ++c)
            vst->topLevelItem(i)->child(c)->setHidden(false);
    vst->viewport()->update();
}

// Hides the tags that do not fit the chosen kind; nothing is removed, and the counts stay. With no
// current row the filter falls back to kind 0, which shows each tag that has a point.
void TfrmDAQList::vst2Change()
{
    QTreeWidgetItem* cur = vst2->currentItem();
    const int row = cur ? cur->data(0, Qt::UserRole).toInt() : 0;
    const int kind = row >= 0 && row < 7 ? FAlign[size_t(row)].Kind : 0;
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        for (int c = 0; c < vst->topLevelItem(i)->childCount(); ++c) {
            QTreeWidgetItem* item = vst->topLevelItem(i)->child(c);
            const TIONodeData* r = TNodeItem::RecordOf(item);
            item->setHidden(!(r && r->IOPoint && KindMatches(kind, *r->IOPoint)));
        }
}

void TfrmDAQList::Panel1Click()
{
    vst2->setVisible(!vst2->isVisible());
    Panel1Glyph->setText(QString::fromUtf8(vst2->isVisible() ? "◀" : "▶"));
}

// The label fills the strip and gets the mouse events itself, so both are watched.
bool TfrmDAQList::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == Panel1 || watched == Panel1Glyph) && event->type() == QEvent::MouseButtonRelease) {
        Panel1Click();
        return true;
    }
    // Comparing the text accepts the full stop of the keypad as well. Returning true keeps the key
    // from the tree's own search by typing. While Delete1 is disabled the key goes on to the tree.
    if (watched == vst && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->text() == "." && Delete1->isEnabled()) {
        Delete1Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Handles the same key when the focus is elsewhere in the window and that widget has not used it.
void TfrmDAQList::keyPressEvent(QKeyEvent* e)
{
    if (e->text() == "." && Delete1->isEnabled()) {
        Delete1Click();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The list borrows both widgets. Until a grid is set, picking a tag shows no properties.
void TfrmDAQList::SetPropertyGrid(TClsValueList* grid, QLineEdit* header)
{
    FGrid = grid;
    FHeader = header;
}

// Fills the shared rows in FRows from the tag and hands them to the grid. The same eight rows
// serve whichever tag is shown, so edits are stored in the current tag by OnTagPropChange.
void TfrmDAQList::ShowTagProperty(QTreeWidgetItem* item)
{
    if (!FConnected)
        Delete1->setEnabled(item != nullptr && !FRunning);
    const TIONodeData* r = TNodeItem::RecordOf(item);
    if (!r || !FGrid)
        return;
    if (r->NodeKind == TIONodeData::Group) {
        if (FHeader)
            FHeader->setText(QString::fromStdString(r->IOPoint ? r->IOPoint->TagName : std::string()));
        FGrid->SetLock(false);
        // The handlers go before the grid is emptied, so no edit is sent to a tag while a group is
        // current.
        FGrid->OnChangeProp = {};
        FGrid->OnEnterIndex = {};
        FGrid->Clear();
        return;
    }
    const TIOList* io = r->IOPoint;
    if (!io)
        return;
    const std::string product = ProductName(*r);
    const std::string address = r->LinkData ? r->LinkData->Text : std::string();
    FRows.Items[1]->SetValue(Cut255(product));
    FRows.Items[2]->SetValue(Cut255(address));
    FRows.Items[3]->SetValue(Cut255(io->SourceName));
    FRows.Items[4]->SetValue(Cut255(io->TagName));
    switch (io->SignalKind) {
    case 2:
    case 3:
    case 5:
    case 4:  // strings have neither decimals nor a unit of their own
        FRows.Items[5]->Enabled = false;
        FRows.Items[6]->Enabled = false;
        FRows.Items[5]->SetValue("");
        FRows.Items[6]->SetValue("");
        break;
    default:
        // Decimals can be edited only when the point does not set them by itself.
        FRows.Items[5]->Enabled = io->AutoDecimal == 0;
        FRows.Items[6]->Enabled = true;
        FRows.Items[6]->SetValue(Cut255(io->UnitText));
        break;
    }
    FRows.Items[7]->SetValue(Cut255(io->Description));
    // Kept within the four choices of the list: a stored 5 selects index 3, "0.000", and a
    // negative value selects index 0. The point itself is not changed.
    FRows.Items[5]->ItemIndex = std::clamp(io->Decimals, 0, 3);
    if (FHeader)
        FHeader->setText(QString::fromStdString("   " + product + " >> " + address + " >> " + io->SourceName));
    FGrid->OnChangeProp = TPropChangeEvent::Of<&TfrmDAQList::OnTagPropChange>(this);
    FGrid->OnEnterIndex = {};
    FGrid->SetItem(&FRows, true);
    // A lock a busy device plug-in left was about its own rows: the tag's rows take edits.
    FGrid->SetLock(false);
}

// The index is the row's place in FRows. The edit goes to the tree's current item, so the grid has
// to show that same tag; RemoveTagRow empties the grid when the current tag goes.
TPropChangeResult TfrmDAQList::OnTagPropChange(TPropValue* row, int index, TPropChangeType, void*)
{
    QTreeWidgetItem* item = vst->currentItem();
    TIONodeData* r = TNodeItem::RecordOf(item);
    if (!r || r->NodeKind == TIONodeData::Group || !r->IOPoint || !row)
        return pcrChanged;
    TIOList* io = r->IOPoint;
    bool changed = true;
    switch (index) {
    case 4: io->TagName = row->Value; break;
    // The chosen index is itself the number of decimals.
    case 5: io->Decimals = int(row->ItemIndex); break;
    case 6: io->UnitText = row->Value; break;
    case 7: io->Description = row->Value; break;
    default: changed = false; break;
    }
    if (changed) {
        RefreshRow(item);
        // The tag texts are saved with the project by the device plug-ins.
        if (OnModified)
            OnModified(this);
    }
    return pcrChanged;
}

// Cells are read from the record at each paint, so a repaint is enough to show the new value.
void TfrmDAQList::RefreshRow(QTreeWidgetItem*) { vst->viewport()->update(); }

void TfrmDAQList::UpdateCommands()
{
    const bool on = !FRunning;
    Delete1->setEnabled(on);
    Clear1->setEnabled(on);
    btnDel->setEnabled(on);
    btnAllDel->setEnabled(on);
    vst->setDragEnabled(on);
}

// A change of connection also ends the running state, in either direction. SetDAQRun(true)
// therefore has to come after this call, or deleting and dragging would be enabled again during
// the run.
void TfrmDAQList::SetConnect(bool connected)
{
    FConnected = connected;
    FRunning = false;
    UpdateCommands();
    vst->viewport()->update();
    if (IOList)
        IOList->SetConnect(connected);
}

// Blocks deleting and dragging during a run and passes the state on to the I/O list, if there is
// one.
void TfrmDAQList::SetDAQRun(bool running)
{
    FRunning = running;
    UpdateCommands();
    if (IOList)
        IOList->SetDAQRun(running);
}

int TfrmDAQList::StartLogSave(int mode, const std::string& tagName, TLogDone done)
{
    return Log.StartLogSave(mode, tagName, done);
}

bool TfrmDAQList::IsAskFileName() const
{
    const auto* info = static_cast<const vqx::app::TProjectInfo*>(CurrentProjectInfo());
    // The namespace is needed: the bare name would find this method, not the free function. With
    // no project there is no name rule, so the answer is to ask.
    return !info || vqx::daq::IsAskFileName(info->NameRule);
}

// Puts the loaded texts in place by fixed index. A text that is absent or empty leaves the current
// wording as it is.
void TfrmDAQList::SetLocalText(const TTList<std::string>& t)
{
    FTexts = t;
    auto text = [&](int i) { return QString::fromStdString(t.Items[i]); };
    auto has = [&](int i) { return i < t.Count && !t.Items[i].empty(); };
    if (has(0))
        setWindowTitle(text(0));
    if (has(1))
        vst2->headerItem()->setText(0, text(1));
    if (has(2))
        vst2->headerItem()->setText(1, text(2));
    if (has(3))
        FAlign[0].Text = t.Items[3];
    if (has(4))
        FAlign[1].Text = t.Items[4];
    // Pairs of a column and its text index. Column 6, R/W, has no entry and keeps its heading.
    const std::pair<int, int> headers[] = {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 9}, {5, 10}, {7, 13}, {8, 15}};
    for (auto [c, i] : headers)
        if (has(i))
            vst->headerItem()->setText(c, text(i));
    // A column is at least as wide as its heading in the language shown.
    for (QTreeWidget* tree : {static_cast<QTreeWidget*>(vst), vst2})
        for (int c = 0; c < tree->columnCount(); ++c)
            tree->setColumnWidth(c, std::max(tree->columnWidth(c), tree->header()->sectionSizeHint(c)));
    const std::vector<TIONodeData*> groups = Groups();
    if (has(32))
        groups[0]->IOPoint->TagName = t.Items[32];
    if (has(33))
        groups[1]->IOPoint->TagName = t.Items[33];
    if (has(16)) {
        Delete1->setText(text(16));
        btnDel->setText(text(16));
    }
    if (has(17)) {
        Clear1->setText(text(17));
        btnAllDel->setText(text(17));
    }
    if (has(28)) {
        miAllSelect->setText(text(28));
        btnAllSel->setText(text(28));
    }
    for (int i = 0; i < 8; ++i)
        if (has(18 + i))
            vqx::CopyToField(FRows.Items[i]->Name, t.Items[18 + i]);
    // The kind captions were changed only in FAlign, and Recount is what writes them into the
    // tree.
    Recount();
    if (FGrid && FGrid->GetSourceList() == &FRows)
        FGrid->update();
}

}  // namespace vqx::daq
