/*
 * Shows the device model as a three-column tree widget and turns clicks, keys, menus and plug-in
 * calls into changes of that model. The model owns the nodes; view items carry raw node pointers,
 * so after a structural change the view is rebuilt from the model, with a version number telling
 * when it has fallen behind. SelectNode is the meeting point for selection: it feeds the property
 * panel and sets the buttons. FInChange mutes the widget's selection signal while code changes
 * items itself. Connecting runs in two steps, first waiting for ports to open under a time limit,
 * then connecting the tree, and editing is locked from the first step on.
 */
#include "FormMySystem.h"

#include "Base64Image.h"
#include "ClsPinzMgr.h"
#include "Drawbox.h"
#include "Formmsg.h"
#include "PortOpen.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QAction>
#include <QFrame>
#include <QPointer>
#include <QHBoxLayout>
#include <QHeaderView>

#include <algorithm>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::app {

namespace {

// Reads the bytes as UTF-8 up to the first zero byte, so text after an embedded zero is dropped.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }
// The colour is packed as 0xRRGGBB: 0x0050A0 gives red 0, green 80, blue 160. Bits above the
// lowest 24 are ignored.
QColor Rgb(uint32_t c) { return QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff); }

// The icon an item shows (generation, mode, image), so that it is set on a change only.
constexpr int kIconKeyRole = Qt::UserRole + 2;
// The longest connection time-out a port row accepts (10 s), and room for its answer to arrive.
constexpr int kPortOpenBoundMs = 12000;

// The box scales with the size: for 16 the rectangle starts at (1, 4) and is 13 by 8, for 32 it
// starts at (1, 8) and is 29 by 16.
QImage DefaultIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(QColor(50, 50, 50));
    p.setBrush(QColor(120, 150, 190));
    p.drawRect(1, size / 4, size - 3, size / 2);
    return img;
}

// Paints what a plain item cannot: the read progress under the address and the menu marker.
class TRowDelegate : public QStyledItemDelegate {
public:
    TRowDelegate(const TfrmMySystem* form, QObject* parent) : QStyledItemDelegate(parent), FForm(form) {}
    // The base class paints first, so the bar and the triangle land on top of the cell's
    // background and text. Both are read from the live link at paint time and are not stored in
    // the item.
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(p, opt, index);
        // Items hold raw node pointers, so nothing may be read through them unless the form says
        // its view matches the tree.
        if (!FForm->ViewCurrent())
            return;
        // The node pointer is stored in column 0 only, so the other columns have to go through
        // their sibling.
        auto* node = static_cast<TDevNode*>(index.siblingAtColumn(0).data(Qt::UserRole).value<void*>());
        if (!node || !node->Link)
            return;
        if (index.column() == 1) {
            const TProgressBar bar = TDeviceTree::ProgressBar(node->Link);
            if (bar.Shown) {
                const QRect r = opt.rect;
                // A strip three pixels high along the cell's lower edge. With a cell 80 wide and
                // 50 percent read, it is 40 pixels long.
                p->fillRect(QRect(r.left(), r.bottom() - 2, int(r.width() * bar.Percent / 100.0), 3), Rgb(bar.Colour));
            }
        } else if (index.column() == 0 && node->Link->PopupMenu) {
            // The marker is blue when at least one entry can be chosen. Separators and entries
            // whose text is "-" do not count, so a menu made of those or of disabled entries gets
            // a grey marker.
            bool live = false;
            for (QAction* a : node->Link->PopupMenu->actions())
                live = live || (a->isEnabled() && !a->isSeparator() && a->text() != QLatin1String("-"));
            const QRect r(opt.rect.right() - 16, opt.rect.top() + 1, 16, 16);
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            p->setBrush(live ? QColor(0, 110, 200) : QColor(160, 160, 160));
            const QPointF tri[3] = {QPointF(r.left() + 4, r.top() + 6), QPointF(r.right() - 3, r.top() + 6),
                                    QPointF(r.center().x() + 0.5, r.bottom() - 4)};
            p->drawPolygon(tri, 3);
            p->restore();
        }
    }
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(opt, index);
        // StyleItem stores the row height in column 0 according to the show mode. Taking it from
        // there gives the cells of a row the same height.
        s.setHeight(index.siblingAtColumn(0).data(Qt::UserRole + 1).toInt());
        return s;
    }

private:
    const TfrmMySystem* FForm;
};

}  // namespace

// Tree receives Manager's raw pointer while the members are initialised, so Manager must stay
// declared before Tree. That order also destroys Tree before the manager it points to.
TfrmMySystem::TfrmMySystem(QWidget* owner, const std::string& pluginFolder)
    : QWidget(owner), Manager(std::make_unique<TPinzMgr>(pluginFolder)), Tree(Manager.get())
{
    setObjectName(QStringLiteral("frmMySystem"));
    setWindowTitle(QStringLiteral("내 시스템"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    pnlMenu = new QFrame(this);
    pnlMenu->setObjectName(QStringLiteral("pnlMenu"));
    pnlMenu->setStyleSheet(QStringLiteral("#pnlMenu { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                          "stop:0 #ffffff, stop:1 #c8d4e4); }"));
    auto* bar = new QHBoxLayout(pnlMenu);
    bar->setContentsMargins(2, 2, 2, 2);
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QToolButton(pnlMenu);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setAutoRaise(true);
        // Buttons start disabled because nothing is selected yet; SelectNode enables them by what
        // the selected node allows. The show button does not depend on a node and is enabled right
        // after its creation.
        b->setEnabled(false);
        bar->addWidget(b);
        return b;
    };
    btnAdd = button("btnAdd", QStringLiteral("Add"));
    btnDel = button("btnDel", QStringLiteral("삭제"));
    btnChange = button("btnChange", QStringLiteral("변경"));
    btnShow = button("btnShow", QStringLiteral("보기"));
    btnShow->setEnabled(true);
    bar->addStretch(1);
    lay->addWidget(pnlMenu);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    miShowText = PopupMenu1->addAction(QStringLiteral("Text"));
    miShowIcon16 = PopupMenu1->addAction(QStringLiteral("Icon 16x16"));
    miShowIcon32 = PopupMenu1->addAction(QStringLiteral("Icon 32x32"));
    int tag = 0;
    // The position in this list becomes the show mode: 0 for text, 1 for 16-pixel icons, 2 for
    // 32-pixel icons. StyleItem and IconOf compare against these numbers, so the order must not
    // change.
    for (QAction* a : {miShowText, miShowIcon16, miShowIcon32}) {
        a->setCheckable(true);
        a->setData(tag++);
        connect(a, &QAction::triggered, this, &TfrmMySystem::miShowTextClick);
    }
    miShowText->setObjectName(QStringLiteral("miShowText"));
    miShowIcon16->setObjectName(QStringLiteral("miShowIcon16"));
    miShowIcon32->setObjectName(QStringLiteral("miShowIcon32"));
    btnShow->setMenu(PopupMenu1);
    btnShow->setPopupMode(QToolButton::InstantPopup);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TfrmMySystem::PopupMenu1Popup);

    PopupActionBar1 = new QMenu(this);
    PopupActionBar1->setObjectName(QStringLiteral("PopupActionBar1"));
    PopupActionBar1->addAction(QStringLiteral("속성 복사"));
    for (auto [name, text] : {std::pair{"actGetAllProperties", "모든 속성 파라미터 읽어오기"},
                              std::pair{"actSetAllProperties", "모든 속성 파라미터 쓰기"}, std::pair{"actCopyProp", "속성 복사"},
                              std::pair{"actPasteProp", "속성 붙여넣기"}}) {
        QAction* a = PopupActionBar1->addAction(QString::fromUtf8(text));
        // SetLocalText finds these actions by object name when it changes their captions, so a
        // name altered here must be altered there too.
        a->setObjectName(QLatin1String(name));
        a->setVisible(QLatin1String(name) != QLatin1String("actCopyProp") && QLatin1String(name) != QLatin1String("actPasteProp"));
    }

    vst = new QTreeWidget(this);
    vst->setObjectName(QStringLiteral("vst"));
    vst->setColumnCount(3);
    vst->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Status")});
    // The name column takes the free width (FitNameColumn); address and state keep theirs.
    vst->header()->setStretchLastSection(false);
    vst->header()->resizeSection(0, kNameColumnMin);
    vst->header()->resizeSection(1, 80);
    vst->header()->resizeSection(2, 80);
    // Two filters are needed because the events arrive at different objects: resizes at the
    // viewport, key presses at the tree itself.
    vst->viewport()->installEventFilter(this);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->setItemDelegate(new TRowDelegate(this, vst));
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    vst->installEventFilter(this);
    lay->addWidget(vst, 1);
    connect(vst, &QTreeWidget::itemSelectionChanged, this, &TfrmMySystem::vstChange);
    // A click on the selected node shows its rows again (the grid may show a catalogue entry).
    connect(vst, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item, int) {
        // A press that deselects the item, such as one with Ctrl held, must not show that item's
        // rows; the first node still selected is shown instead, or the panel is cleared if none is
        // left.
        if (!FInChange)
            SelectNode(item && item->isSelected() ? NodeOf(item) : CurrentNode());
    });
    connect(vst, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // The menu is taken from the first selected node, not from the position of the click. It
        // belongs to the node's link, and a node without one opens nothing.
        TDevNode* n = CurrentNode();
        QMenu* m = n && n->Link ? n->Link->PopupMenu : nullptr;
        if (m)
            m->popup(vst->viewport()->mapToGlobal(p));
    });
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        TDevNode* n = NodeOf(item);
        if (n && n->Link && n->Link->Panel && OnDockControl)
            OnDockControl(n->Link->Panel);
    });
    connect(btnDel, &QToolButton::clicked, this, &TfrmMySystem::btnDelClick);
    connect(btnAdd, &QToolButton::clicked, this, &TfrmMySystem::btnAddClick);
    connect(btnChange, &QToolButton::clicked, this, &TfrmMySystem::btnChangeClick);

    TimerDeleteDev = new QTimer(this);
    TimerDeleteDev->setObjectName(QStringLiteral("TimerDeleteDev"));
    TimerDeleteDev->setSingleShot(true);
    // OnDeleteRequest merely starts this timer, so the plug-in menu's call returns before
    // btnDelClick runs from the event loop. Requests less than 10 ms apart restart the timer and
    // lead to one question.
    TimerDeleteDev->setInterval(10);
    connect(TimerDeleteDev, &QTimer::timeout, this, &TfrmMySystem::btnDelClick);
    // Plug-in threads change states, counters and progress: repaint at a calm pace.
    TimerRepaint = new QTimer(this);
    TimerRepaint->setInterval(200);
    connect(TimerRepaint, &QTimer::timeout, this, &TfrmMySystem::UpdateRows);
    TimerRepaint->start();
    FPortOpenBound = new QTimer(this);
    FPortOpenBound->setSingleShot(true);
    FPortOpenBound->setInterval(kPortOpenBoundMs);
    connect(FPortOpenBound, &QTimer::timeout, this, &TfrmMySystem::FinishConnect);

    // When the tree asks for the properties to be cleared, this goes through SelectNode, so the
    // selection and the buttons are reset along with the panel.
    Tree.OnClearProperty = TDeviceTree::TNotify([](void* self) { static_cast<TfrmMySystem*>(self)->SelectNode(nullptr); }, this);
    ClearIcons();
    ApplyShowMode();

    Editor = std::make_unique<TDeviceEditor>(Tree);
    Editor->DialogParent = this;
    Editor->HostTree = this;
    Editor->OnAddIcon = TClosure<int(const std::string&)>(
        [](void* self, const std::string& text) { return static_cast<TfrmMySystem*>(self)->AddIcon(text); }, this);
    Editor->OnClearIcons = TClosure<void()>([](void* self) { static_cast<TfrmMySystem*>(self)->ClearIcons(); }, this);
    // The main window sets OnSetUnitPanel later: pass it on at call time.
    Editor->OnSetUnitPanel = TDeviceEditor::TSetUnitPanel(
        [](void* self, int kind, TLinkData* link) { static_cast<TfrmMySystem*>(self)->OnSetUnitPanel(kind, link); }, this);
    // A plug-in's own menu starts the tree's actions through these.
    Editor->LinkOnAdd = TLinkNotifyEvent([](void* self, void*) { static_cast<TfrmMySystem*>(self)->btnAddClick(); }, this);
    Editor->LinkOnDelete = DeleteRequestEvent();
    Editor->LinkOnChange = TLinkNotifyEvent([](void* self, void*) { static_cast<TfrmMySystem*>(self)->btnChangeClick(); }, this);
    // The property panel shows the selected node as it now is (a changed address, added units).
    Editor->OnAnswered = [this] {
        // The view is rebuilt first, because CurrentNode reads the selection from the items. The
        // rebuild is silent, so the panel needs the explicit SelectNode that follows.
        RebuildView();
        SelectNode(CurrentNode());
    };
}

// Does nothing and returns null while connected. Otherwise the editor calls the function below
// when it is done, passing the last device added or null.
TDevNode* TfrmMySystem::AddDevice(TLinkData* entry)
{
    if (Tree.Connected)
        return nullptr;
    Editor->CatalogLinks = CatalogLinks;
    // The editor lives with this window, so its answer never outlives it.
    return Editor->AddDevice(entry, [this](TDevNode* last) {
        // The new node has no item until the view is rebuilt, so ItemOf would find nothing before
        // this.
        RebuildView();
        if (last) {
            vst->clearSelection();
            if (QTreeWidgetItem* item = ItemOf(last)) {
                vst->setCurrentItem(item);
                vst->setFocus();
            }
        }
    });
}

void TfrmMySystem::btnAddClick()
{
    // The conditions are tested again here because a plug-in's menu reaches this method through
    // LinkOnAdd without passing the button and its enabled state.
    TDevNode* node = CurrentNode();
    if (Tree.Connected || !node || !TDeviceTree::CanAddUnit(node->Link))
        return;
    Editor->AddUnits(node);
    RebuildView();
}

void TfrmMySystem::btnChangeClick()
{
    TDevNode* node = CurrentNode();
    if (Tree.Connected || !node || !TDeviceTree::CanChangeUnit(node->Link))
        return;
    Editor->ChangeUnit(node);
    RebuildView();
    // RebuildView restores the selection with signals muted, so the panel would keep the rows from
    // before the change without this call.
    SelectNode(CurrentNode());
}

bool TfrmMySystem::UsesCatalog() const
{
    for (TDevNode* n : Tree.AllNodes())
        if (n->Link && n->Link->Description)
            return true;
    return false;
}

void TfrmMySystem::WriteXML(pugi::xml_node element, TDevNode* start) const { Editor->WriteXML(element, start); }

vqx::host::TLoadShortfall TfrmMySystem::ReadXML(pugi::xml_node element)
{
    // The catalogue links are handed to the editor before each use, here as in AddDevice, because
    // they are held by this form and may have been set since the last time.
    Editor->CatalogLinks = CatalogLinks;
    const vqx::host::TLoadShortfall refused = Editor->ReadXML(element);
    RebuildView();
    return refused;
}

TfrmMySystem::~TfrmMySystem()
{
    TRACE_PLACE("TfrmMySystem::FormDestroy", "FormMySystem");
    TraceMessage(0, "소멸1 : TfrmMySystem");
    // The callbacks go first, since emptying the view changes the selection and would otherwise
    // report to their receivers during destruction. The view is then emptied before the tree,
    // because its items point to the tree's nodes.
    OnShowProperty = {};
    Tree.OnClearProperty = {};
    vst->clear();
    Tree.Clear(false);
    TRACE_PLACE("TfrmMySystem::FormDestroy", "FormMySystem");
    TraceMessage(0, "소멸2 : TfrmMySystem");
}

TDevNode* TfrmMySystem::NodeOf(QTreeWidgetItem* item)
{
    return item ? static_cast<TDevNode*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Walks the items until one carries this pointer and returns null if none does. Pointers are
// compared, not followed, so asking about a node that has already gone reads no freed memory.
QTreeWidgetItem* TfrmMySystem::ItemOf(const TDevNode* node) const
{
    for (QTreeWidgetItemIterator it(vst); *it; ++it)
        if (NodeOf(*it) == node)
            return *it;
    return nullptr;
}

// This is the first of the selected items, not the widget's current item, which may be unselected.
// With several nodes selected, the panel therefore shows one of them.
TDevNode* TfrmMySystem::CurrentNode() const
{
    const auto sel = vst->selectedItems();
    return sel.isEmpty() ? nullptr : NodeOf(sel.first());
}

std::vector<TDevNode*> TfrmMySystem::SelectedNodes() const
{
    std::vector<TDevNode*> out;
    for (QTreeWidgetItem* i : vst->selectedItems())
        out.push_back(NodeOf(i));
    return out;
}

void TfrmMySystem::AddItems(QTreeWidgetItem* parentItem, TDevNode* node)
{
    auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(vst);
    // NodeOf and the row delegate read the pointer back from this role. The item does not own the
    // node, so it must be discarded or rebuilt once the node is deleted.
    item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(node));
    for (auto& c : node->Children)
        AddItems(item, c.get());
    item->setExpanded(true);
    StyleItem(item, node);
}

void TfrmMySystem::RebuildView()
{
    if (Tree.Removing()) {
        // Items may name freed nodes, and the nodes left may hold half-destroyed instances:
        // show nothing until the removal is through.
        FInChange = true;
        vst->clear();
        FInChange = false;
        return;
    }
    FInChange = true;
    // The selection is remembered as node pointers, since the items are about to be destroyed.
    // Afterwards they are only compared with the pointers in the new items, because a remembered
    // node may have left the tree.
    const std::vector<TDevNode*> keep = SelectedNodes();
    vst->clear();
    for (auto& r : Tree.Roots())
        AddItems(nullptr, r.get());
    // UpdateRows compares this number with the tree's to learn whether the items still match the
    // model.
    FViewVersion = Tree.Version();
    for (TDevNode* n : keep)
        if (QTreeWidgetItem* i = ItemOf(n))
            i->setSelected(true);
    FInChange = false;
}

void TfrmMySystem::StyleItem(QTreeWidgetItem* item, TDevNode* node)
{
    // ShowMode points to a setting held elsewhere; until one is supplied, the form's own fallback
    // counts.
    const int mode = ShowMode ? *ShowMode : FallbackShowMode;
    for (int c = 0; c < 3; ++c) {
        item->setText(c, Q(Tree.CellText(node, c)));
        const TCellStyle st = Tree.CellStyle(node, c);
        item->setForeground(c, Rgb(st.Colour));
        QFont f = item->font(c);
        f.setBold(st.Bold);
        item->setFont(c, f);
    }
    // An index of -1 means no icon, while 0 is the default picture. The key combines generation,
    // mode and index: generation 3, mode 2 and index 5 give 3 * 2^32 + 2 * 2^24 + 5 = 12918456325.
    // A new generation thus replaces the icon even when the index is the same.
    const int img = node->Link ? node->Link->ImageIndex : -1;
    const auto& list = mode == 2 ? ImageList32 : ImageList16;
    const bool shown = mode != 0 && img >= 0 && size_t(img) < list.size();
    // The icon is set when it changes only: the repaint runs five times a second, and every new
    // pixmap would leave its scaled copies and their keys in the pixmap cache.
    const qint64 iconKey = shown ? (FIconGeneration << 32) | (qint64(mode) << 24) | img : -1;
    // A fresh item has no stored key, so it is set once even when the key is -1 for no icon.
    const QVariant had = item->data(0, kIconKeyRole);
    if (!had.isValid() || had.toLongLong() != iconKey) {
        item->setIcon(0, shown ? IconOf(mode, size_t(img)) : QIcon());
        item->setData(0, kIconKeyRole, iconKey);
    }
    item->setData(0, Qt::UserRole + 1, TDeviceTree::NodeHeight(node, mode));
}

void TfrmMySystem::UpdateRows()
{
    if (Tree.Removing())
        return;
    // After a structural change items may point to deleted nodes, so they must be rebuilt and not
    // restyled.
    if (FViewVersion != Tree.Version()) {
        RebuildView();
        return;
    }
    for (QTreeWidgetItemIterator it(vst); *it; ++it)
        if (TDevNode* n = NodeOf(*it))
            StyleItem(*it, n);
    // Progress bars and menu markers are drawn from live data by the delegate. They need this
    // repaint even when no item's text or colour changed.
    vst->viewport()->update();
}

void TfrmMySystem::vstChange()
{
    if (FInChange)
        return;
    // Several nodes may be selected, but only siblings of one parent.
    auto sel = vst->selectedItems();
    QTreeWidgetItem* cur = vst->currentItem();
    // The current item decides which parent wins. With the current item under A and another
    // selected under B, the one under B is deselected. Root nodes have no parent item and so count
    // as siblings of one another.
    if (sel.size() > 1 && cur && cur->isSelected()) {
        FInChange = true;
        for (QTreeWidgetItem* i : sel)
            if (i->parent() != cur->parent())
                i->setSelected(false);
        FInChange = false;
    }
    SelectNode(CurrentNode());
}

// Reports the node to the property panel and sets the buttons to match. A null node, or one
// without a link, clears the panel and the selection.
void TfrmMySystem::SelectNode(TDevNode* node)
{
    // The previous value is restored at the end, not set to false, so a caller that has already
    // muted the signal stays muted. Muting matters here because clearSelection would otherwise
    // come back in through vstChange.
    const bool wasIn = FInChange;
    FInChange = true;
    if (node && node->Link) {
        OnShowProperty(this, node->Link);
        // Adding and changing work on a single node, so they are off when several are selected;
        // deleting accepts several.
        const bool one = vst->selectedItems().size() == 1;
        btnAdd->setEnabled(one && TDeviceTree::CanAddUnit(node->Link));
        btnChange->setEnabled(one && TDeviceTree::CanChangeUnit(node->Link));
        btnDel->setEnabled(true);
    } else {
        OnShowProperty(this, nullptr);
        vst->clearSelection();
        btnAdd->setEnabled(false);
        btnDel->setEnabled(false);
        btnChange->setEnabled(false);
    }
    // Comes last so that a connection overrides whatever the node would allow.
    if (Tree.Connected) {
        btnAdd->setEnabled(false);
        btnDel->setEnabled(false);
        btnChange->setEnabled(false);
    }
    FInChange = wasIn;
}

void TfrmMySystem::btnDelClick()
{
    // The selection is taken before asking, so the answer applies to the nodes the question was
    // about, even if the selection changes meanwhile.
    const std::vector<TDevNode*> nodes = SelectedNodes();
    if (nodes.empty() || Tree.Connected)
        return;
    const QString ask = Q(Tree.Text(mtDeleteAsk)), ok = Q(Tree.Text(mtDeleteOk)), cancel = Q(Tree.Text(mtDeleteCancel));
    // With OnAsk set, the answer comes back within this call. Otherwise the message window calls
    // the function below with the answer.
    if (OnAsk) {
        if (OnAsk(ask, ok, cancel))
            DeleteAfterKeptSamples(nodes);
        return;
    }
    OpenMsgConfirm(ask.toStdString(), ok.toStdString(), cancel.toStdString(), 1, 0, this, [this, nodes](bool go) {
        if (go)
            DeleteAfterKeptSamples(nodes);
    });
}

void TfrmMySystem::DeleteAfterKeptSamples(const std::vector<TDevNode*>& nodes)
{
    // AskKeptSamples may call this after the window has been destroyed, hence the weak pointer.
    // The tree may have changed too: if one of three chosen nodes has gone by then, the other two
    // are deleted.
    auto go = [self = QPointer<TfrmMySystem>(this), nodes](bool goOn) {
        if (!self || !goOn)
            return;
        // Only what is still in the tree goes, and nothing while connected.
        std::vector<TDevNode*> left;
        for (TDevNode* n : nodes)
            if (self->Tree.Contains(n))
                left.push_back(n);
        if (!left.empty() && !self->Tree.Connected)
            self->DeleteNodes(left);
    };
    // The units below these nodes may hold samples the last Log Stop could not write.
    if (AskKeptSamples)
        AskKeptSamples(go);
    else
        go(true);
}

void TfrmMySystem::DeleteNodes(const std::vector<TDevNode*>& nodes)
{
    FInChange = true;
    // The items point to nodes that Tree.DeleteNodes is about to destroy, so they must go first.
    // The signal is muted so that the emptied selection is not reported.
    vst->clear();  // the view is rebuilt from the model afterwards
    FInChange = false;
    Tree.DeleteNodes(nodes);
    RebuildView();
}

void TfrmMySystem::OnDeleteRequest() { TimerDeleteDev->start(); }

TLinkNotifyEvent TfrmMySystem::DeleteRequestEvent()
{
    return TLinkNotifyEvent([](void* self, void*) { static_cast<TfrmMySystem*>(self)->OnDeleteRequest(); }, this);
}

// Asks the manager to open its ports and returns without waiting for them. The callback gets the
// result once every awaited port has answered or the time limit is reached; with no port to wait
// for, it is called before this method returns.
void TfrmMySystem::BeginConnect(TConnectDone done)
{
    // Drops an attempt still under way together with its callback, which is then not called.
    EndPortOpen();
    FConnectDone = done;
    const TPortOpen request{TClosure<void(bool)>::Of<&TfrmMySystem::OnPortOpened>(this)};
    FPortsWaiting = Tree.Manager ? Tree.Manager->OpenPorts(&request) : 0;
    if (FPortsWaiting == 0) {
        FinishConnect();
        return;
    }
    FConnectPending = true;
    // Set during the wait although nothing is connected yet, so that adding, changing and deleting
    // are refused. SelectNode below then greys the buttons.
    Tree.Connected = true;
    SelectNode(CurrentNode());
    UpdateRows();
    FPortOpenBound->start();
}

void TfrmMySystem::OnPortOpened(bool)
{
    // Each answer counts, whether the port opened or not: with three ports awaited, the third
    // answer brings the count to 0 and finishes. Answers arriving after the wait has ended are
    // ignored.
    if (FConnectPending && --FPortsWaiting <= 0)
        FinishConnect();
}

void TfrmMySystem::FinishConnect()
{
    // A port that has not answered by the bound fails its Connect at once.
    FConnectPending = false;
    FPortsWaiting = 0;
    FPortOpenBound->stop();
    // The flag only locked editing during the wait. It is taken back so that SetConnect starts
    // from the unconnected state and the result decides.
    Tree.Connected = false;
    const bool ok = SetConnect(true);
    if (Tree.Manager)
        Tree.Manager->OpenPorts(nullptr);
    // The callback is copied and cleared before it is called, so that it can begin another connect
    // without its new callback being wiped here.
    const TConnectDone done = FConnectDone;
    FConnectDone = {};
    if (done)
        done(ok);
}

void TfrmMySystem::EndPortOpen()
{
    FPortOpenBound->stop();
    FConnectDone = {};
    FPortsWaiting = 0;
    // With no wait under way the method stops here, so Tree.Connected stays true for a connection
    // already made.
    if (!FConnectPending)
        return;
    FConnectPending = false;
    Tree.Connected = false;
    if (Tree.Manager)
        Tree.Manager->OpenPorts(nullptr);
}

bool TfrmMySystem::SetConnect(bool connect)
{
    // Disconnecting also ends a wait for ports. This must not run when connecting, since
    // FinishConnect still needs the callback that EndPortOpen clears.
    if (!connect)
        EndPortOpen();
    const bool ok = Tree.SetConnect(connect);
    UpdateRows();
    if (ok) {
        btnAdd->setEnabled(false);
        btnDel->setEnabled(false);
        btnChange->setEnabled(false);
    }
    // Shows the node again and sets its buttons by the new state, which brings them back after a
    // disconnect. With nothing selected, the panel is left as it is.
    if (TDevNode* n = CurrentNode())
        SelectNode(n);
    return ok;
}

void TfrmMySystem::Clear(bool packageLoaded)
{
    ClearIcons();
    SelectNode(nullptr);
    FInChange = true;
    if (!packageLoaded)
        vst->clear();
    FInChange = false;
    Tree.Clear(packageLoaded);
    btnDel->setEnabled(false);
    RebuildView();
}

void TfrmMySystem::SetLocalText(const TTList<std::string>& table)
{
    Tree.Texts = table;
    setWindowTitle(Q(Tree.Text(mtCaption)));
    btnAdd->setText(Q(Tree.Text(mtAdd)));
    btnDel->setText(Q(Tree.Text(mtDelete)));
    btnChange->setText(Q(Tree.Text(mtChange)));
    btnShow->setText(Q(Tree.Text(mtShow)));
    vst->setHeaderLabels({Q(Tree.Text(mtColName)), Q(Tree.Text(mtColAddress)), Q(Tree.Text(mtColStatus))});
    miShowText->setText(Q(Tree.Text(mtShowText)));
    miShowIcon16->setText(Q(Tree.Text(mtShowIcon16)));
    miShowIcon32->setText(Q(Tree.Text(mtShowIcon32)));
    const char* acts[] = {"actGetAllProperties", "actSetAllProperties", "actCopyProp", "actPasteProp"};
    // The captions are texts 9 to 12 in the order of the names above, so the first name takes text
    // 9 and the last text 12. The unnamed first entry of the menu is not found this way and keeps
    // its caption.
    for (int i = 0; i < 4; ++i)
        if (QAction* a = PopupActionBar1->findChild<QAction*>(QLatin1String(acts[i])))
            a->setText(Q(Tree.Text(9 + i)));
    UpdateRows();
}

void TfrmMySystem::SetPinLanguage(const TXmlNode& node) { Tree.SetPinLanguage(node); }

// The pointer is kept, so the integer must outlive its use here. A choice in the show menu is
// written through it and reaches its owner directly. Null returns to the fallback mode.
void TfrmMySystem::SetShowMode(int* mode)
{
    ShowMode = mode;
    ApplyShowMode();
}

void TfrmMySystem::ApplyShowMode()
{
    const int mode = ShowMode ? *ShowMode : FallbackShowMode;
    vst->setIconSize(mode == 2 ? QSize(32, 32) : QSize(16, 16));
    UpdateRows();
    // Row heights depend on the mode, so the rows are laid out again after UpdateRows has stored
    // the new heights.
    vst->doItemsLayout();
}

void TfrmMySystem::miShowTextClick()
{
    auto* a = qobject_cast<QAction*>(sender());
    if (!a)
        return;
    int& mode = ShowMode ? *ShowMode : FallbackShowMode;
    mode = a->data().toInt();
    // The entries are checkable one by one without a group, so a click on the ticked one would
    // untick it. Setting the ticks from the mode keeps exactly the current one ticked.
    PopupMenu1Popup();
    ApplyShowMode();
}

void TfrmMySystem::PopupMenu1Popup()
{
    const int mode = ShowMode ? *ShowMode : FallbackShowMode;
    for (QAction* a : {miShowText, miShowIcon16, miShowIcon32})
        a->setChecked(a->data().toInt() == mode);
}

// Index 0 in both lists is the default picture, so icons added later start at 1. The generation is
// raised because the same index may now stand for another picture, and items compare keys to
// decide whether to replace their icon.
void TfrmMySystem::ClearIcons()
{
    ImageList16.assign(1, DefaultIcon(16));
    ImageList32.assign(1, DefaultIcon(32));
    FIcons16.clear();
    FIcons32.clear();
    ++FIconGeneration;
}

// The index must lie within the image list, which StyleItem checks first. The reference holds
// until the cache grows or is emptied, so copy the icon to keep it.
const QIcon& TfrmMySystem::IconOf(int mode, size_t img)
{
    std::vector<QIcon>& icons = mode == 2 ? FIcons32 : FIcons16;
    const std::vector<QImage>& list = mode == 2 ? ImageList32 : ImageList16;
    // More cached icons than images means the list was replaced by a shorter one, so the cache
    // starts over under a new generation.
    if (icons.size() > list.size()) {
        icons.clear();
        ++FIconGeneration;
    }
    // Converts just the images not yet cached: with three images and one icon, the second and
    // third are added.
    while (icons.size() < list.size())
        icons.emplace_back(QPixmap::fromImage(list[icons.size()]));
    return icons[img];
}

// Returns one index valid for both sizes, so the two lists must always grow together. Text that
// yields no image returns 0, the default icon. The first icon added after ClearIcons gets 1.
int TfrmMySystem::AddIcon(const std::string& text)
{
    const QImage img = Base64ToImage(text);
    if (img.isNull())
        return 0;
    ImageList32.push_back(TransparentByCorner(img.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    ImageList16.push_back(TransparentByCorner(img.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    return int(ImageList16.size()) - 1;
}

// ---------------------------------------------------------------- the tree as plug-ins see it

TDevNode* TfrmMySystem::NodeOfKey(intptr_t key) const
{
    // A key is the node's address as a number. It is handed on as a node only while the tree still
    // contains it, since a plug-in may keep a key longer than its node exists.
    auto* node = reinterpret_cast<TDevNode*>(key);
    return Tree.Contains(node) ? node : nullptr;
}

void TfrmMySystem::RepaintAll()
{
    if (vqx::IsMainThread()) {
        UpdateRows();
        return;
    }
    // Port threads report every change: one posted repaint covers those that follow it.
    if (FRepaintPosted.exchange(true))
        return;
    vqx::PostToMainThread(this, [this] {
        // Cleared before the update, so a change reported while the rows are being refreshed posts
        // another repaint and is not lost.
        FRepaintPosted = false;
        UpdateRows();
    });
}

void TfrmMySystem::RepaintNode(intptr_t key)
{
    if (!vqx::IsMainThread()) {
        // The key is looked up on the main thread: the node may be gone by then.
        vqx::PostToMainThread(this, [this, key] { RepaintNode(key); });
        return;
    }
    TDevNode* node = NodeOfKey(key);
    // An outdated view may have no item for the node or hold pointers to deleted ones, so the
    // general update rebuilds it.
    if (!ViewCurrent()) {
        UpdateRows();
        return;
    }
    if (QTreeWidgetItem* item = node ? ItemOf(node) : nullptr) {
        StyleItem(item, node);
        vst->viewport()->update();
    }
}

TLinkData* TfrmMySystem::NodeLink(intptr_t key) const
{
    TDevNode* node = NodeOfKey(key);
    return node ? node->Link : nullptr;
}

// Takes over the link: on refusal it is deleted and 0 is returned, so the caller must not use it
// afterwards. A parent key of 0 adds a root node, whereas a nonzero key the tree does not know is
// refused.
intptr_t TfrmMySystem::AddChildNode(intptr_t parentKey, TLinkData* link)
{
    TDevNode* parent = parentKey ? NodeOfKey(parentKey) : nullptr;
    // A unit a device plug-in found by itself (its scan) meets the line's rule as an added one:
    // another device's unit on the same master may hold its address.
    if (!link || (parentKey && !parent) || (parent && !Editor->LineTakesUnit(parent, *link))) {
        delete link;
        return 0;
    }
    TDevNode* node = Tree.AddNode(parent, link);
    // The new node needs its item at once, because the plug-in may next pass the returned key to
    // Select or Expand.
    RebuildView();
    return reinterpret_cast<intptr_t>(node);
}

void TfrmMySystem::Expand(intptr_t key)
{
    TDevNode* node = NodeOfKey(key);
    if (!node)
        return;
    node->Expanded = true;
    if (QTreeWidgetItem* item = ItemOf(node))
        item->setExpanded(true);
}

void TfrmMySystem::ClearSelection()
{
    vst->clearSelection();
    // When nothing was selected, the widget reports no change, so the panel is cleared explicitly;
    // it may be showing a catalogue entry.
    SelectNode(nullptr);
}

void TfrmMySystem::Select(intptr_t key)
{
    TDevNode* node = NodeOfKey(key);
    QTreeWidgetItem* item = node ? ItemOf(node) : nullptr;
    if (!item)
        return;
    // Clearing, moving and selecting would each report a change. They are muted so that the panel
    // is updated once, by the SelectNode at the end.
    FInChange = true;
    vst->clearSelection();
    vst->setCurrentItem(item);
    item->setSelected(true);
    FInChange = false;
    SelectNode(node);
}

intptr_t TfrmMySystem::SelectedNode() const { return reinterpret_cast<intptr_t>(CurrentNode()); }

void TfrmMySystem::SelectionChanged(intptr_t key)
{
    TDevNode* node = NodeOfKey(key);
    // The panel shows one node at a time, so a report about any other node must not replace its
    // rows.
    if (node && node == CurrentNode())
        SelectNode(node);
}

void TfrmMySystem::FitNameColumn()
{
    // A narrow panel keeps the names readable and scrolls instead of squeezing them.
    const QHeaderView* h = vst->header();
    // The name column gets what the other two leave: a viewport of 600 with two columns of 80
    // gives 440, unless the minimum is larger.
    const int free = vst->viewport()->width() - h->sectionSize(1) - h->sectionSize(2);
    vst->header()->resizeSection(0, std::max(kNameColumnMin, free));
}

bool TfrmMySystem::eventFilter(QObject* watched, QEvent* event)
{
    // The event is passed on afterwards, so the viewport still handles its own resize.
    if (watched == vst->viewport() && event->type() == QEvent::Resize)
        FitNameColumn();
    if (watched == vst && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // The button's state stands for whether deletion is allowed, so the key does nothing here
        // while connected or with nothing selected. In that case the tree receives the key press
        // as usual.
        if (k->key() == Qt::Key_Delete && btnDel->isEnabled()) {
            btnDelClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmMySystem::RunHeld() const { return Manager && Manager->RunHeld(); }

}  // namespace vqx::app
