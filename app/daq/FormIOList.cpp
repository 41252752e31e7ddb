/*
 * Shows device units with their I/O points in a two-level tree and lets the operator pass points
 * on to the DAQ list. OnUnitIOList builds or removes the rows of a unit; each row owns its record,
 * and the point holds a pointer to that record which must be dropped before the row dies. Adding a
 * point sets its InDaqList mark and calls OnAddDAQTag. The rows work out counts and colours from
 * these marks when painted, so a changed mark needs a repaint, while the filter has to be applied
 * again to hide or show rows.
 */
#include "FormIOList.h"

#include "Base64Image.h"
#include "DeviceXMLData.h"
#include "LinkData.h"
#include "NodeItem.h"
#include "PickTree.h"
#include "PinzVqx.h"
#include "PointLinks.h"

#include <QAction>
#include <QFrame>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace vqx::daq {

namespace {
// Decides between the digital and analog names for signal kinds 0 and 1 in SignalKindText.
constexpr bool kBit(int varType) { return varType == 12; }

// The lowest byte is red and the third is blue, so 0x800000 becomes a dark blue, not a dark red.
QColor Bgr(unsigned v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// The number in a unit address text after the description's prefix; -1 when there is none.
long AddressNumber(const std::string& text, const std::string& prefix)
{
    // Only the length of the prefix counts, its letters are not compared. With the prefix "ID",
    // "ID12" gives 12, while "ID" and "ID1x" give -1, because the rest must be a complete number.
    const std::string s = text.size() >= prefix.size() ? text.substr(prefix.size()) : std::string();
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && end && *end == 0 ? v : -1;
}

// The interface text of a unit: the name of the top of its chain, with that node's caption.
std::string InterfaceText(const TLinkData* link)
{
    // A unit without a parent has no interface to name, so its column stays empty.
    if (!link || !link->ParentLink)
        return {};
    const TLinkData* top = link->ParentLink;
    while (top->ParentLink)
        top = top->ParentLink;
    if (!top->Instance)
        return {};
    std::string name = top->Instance->GetName();
    if (top->Caption)
        name += " - " + top->CaptionCopy;
    return name;
}
}  // namespace

// Kinds 0 and 1 need the variable type to tell digital from analog: kind 0 with VarType 12 is
// "DI", with any other type "AI". The remaining kinds decide alone, and an unknown kind gives an
// empty text.
std::string SignalKindText(const TIOList& io)
{
    switch (io.SignalKind) {
    case 0: return kBit(io.VarType) ? "DI" : "AI";
    case 1: return kBit(io.VarType) ? "DO" : "AO";
    case 2: return "DI";
    case 3: return "DO";
    case 4: return "String";
    case 5: return "Video";
    default: return {};
    }
}

// The underscore is there even when a part is missing: unit "U1" and source "CH1" give "U1_CH1",
// and without a link the name is "_CH1".
std::string DefaultTagName(const TIONodeData& r)
{
    return (r.LinkData ? r.LinkData->Text : std::string()) + "_" + (r.IOPoint ? r.IOPoint->SourceName : std::string());
}

// A row of the IO list: texts, colours and order come from its record when painted.
class TfrmIOList::TIOItem : public TNodeItem {
public:
    // The row takes over the record, so pointers to it handed out elsewhere are good only while
    // the row exists.
    TIOItem(TfrmIOList* owner, std::unique_ptr<TIONodeData> r) : TNodeItem(std::move(r)), FOwner(owner) {}

    // Nothing is stored in the item for these roles; each call reads the record afresh. A change
    // in a record therefore shows after a plain repaint, without setting item texts.
    QVariant data(int column, int role) const override
    {
        const TIONodeData& r = *Record;
        const bool unit = r.NodeKind == TIONodeData::Unit;
        switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(Text(column));
        case Qt::DecorationRole:
            // The bounds check also covers the moment in Clear when the pictures are already gone
            // but the rows are not.
            if (unit && column == 0 && r.ImageIndex >= 0 && r.ImageIndex < int(FOwner->ImageList32.size()))
                return FOwner->ImageList32[size_t(r.ImageIndex)];
            return {};
        case Qt::SizeHintRole: return QSize(-1, unit ? 35 : 20);
        case Qt::FontRole:
            if (unit) {
                QFont f = treeWidget() ? treeWidget()->font() : QFont();
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::ForegroundRole: return Colour(column);
        default: return QTreeWidgetItem::data(column, role);
        }
    }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        auto* o = dynamic_cast<const TIOItem*>(&other);
        // Qt sorts descending by calling this operator with the operands swapped. Turning the
        // Order test round as well cancels that: for points 0 and 1 it asks whether 1 comes before
        // 0, gets true from 1 > 0, and leaves 0 first.
        const bool descending = treeWidget() && treeWidget()->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        // Points keep the order of their unit's list whatever the direction.
        if (!o || Record->NodeKind != TIONodeData::Unit || o->Record->NodeKind != TIONodeData::Unit)
            return o ? (descending ? Order > o->Order : Order < o->Order) : false;
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const TLinkData* a = Record->LinkData;
        const TLinkData* b = o->Record->LinkData;
        // Addresses compare as numbers, so with the prefix "ID" unit "ID7" comes before "ID12",
        // which a text comparison would turn round. An address without a valid number counts as -1
        // and sorts lowest.
        if (column == 1) {
            const std::string prefix = a && a->Description ? a->Description->PreDef : std::string();
            return AddressNumber(a ? a->Text : "", prefix) < AddressNumber(b ? b->Text : "", prefix);
        }
        return Text(column) < o->Text(column);
    }

    // Points of the unit that are in the DAQ list, and all of them.
    std::pair<int, int> Counts() const
    {
        // Counted anew at each call, so there is no stored total to keep in step with the
        // InDaqList marks.
        int in = 0;
        for (int i = 0; i < childCount(); ++i)
            if (const TIONodeData* c = RecordOf(child(i)); c && c->IOPoint && c->IOPoint->InDaqList != 0)
                ++in;
        return {in, childCount()};
    }

private:
    std::string Text(int column) const
    {
        const TIONodeData& r = *Record;
        if (r.NodeKind == TIONodeData::Unit) {
            const TLinkData* l = r.LinkData;
            switch (column) {
            case 0: return l && l->Description ? l->Description->ProductName : std::string();
            case 1: {
                // A unit "ID1" with 3 of its 8 points in the DAQ list reads "ID1 (3/8)".
                const auto [in, all] = Counts();
                return (l ? l->Text : std::string()) + " (" + std::to_string(in) + "/" + std::to_string(all) + ")";
            }
            case 2: return InterfaceText(l);
            default: return {};
            }
        }
        if (!r.IOPoint)
            return {};
        switch (column) {
        case 1: return r.IOPoint->SourceName;
        case 2: return SignalKindText(*r.IOPoint);
        default: return {};
        }
    }

    QVariant Colour(int column) const
    {
        const TIONodeData& r = *Record;
        if (r.NodeKind == TIONodeData::Unit) {
            const auto [in, all] = Counts();
            // Green when all points of the unit are in the DAQ list; a unit without points, 0 of
            // 0, is green too.
            return column == 1 && in == all ? QVariant(QColor(0, 255, 0)) : QVariant();
        }
        const TIOList* io = r.IOPoint;
        if (!io)
            return {};
        // EnableState is a pointer that may be null, and a point without one counts as enabled.
        const bool stateOn = !io->EnableState || *io->EnableState != 0;
        // The order of the tests sets the priority: a point that can still be added is dark blue
        // even as the current row. Of the others, the current row is white while the tree has the
        // focus, and the rest are mid grey when in the DAQ list and light grey when not usable.
        if (io->InDaqList == 0 && io->Available && stateOn)
            return Bgr(0x800000);
        QTreeWidget* t = treeWidget();
        if (t && t->hasFocus() && t->currentItem() == this)
            return QColor(Qt::white);
        return io->InDaqList != 0 ? Bgr(0x808080) : Bgr(0xDBDBDB);
    }

    TfrmIOList* FOwner;
};

TfrmIOList::TfrmIOList(QWidget* owner) : QWidget(owner)
{
    setObjectName("TfrmIOList");
    setWindowTitle(QString::fromUtf8("I/O 리스트"));
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Panel1);
    auto* inner = new QVBoxLayout(Panel1);
    inner->setContentsMargins(3, 3, 3, 3);
    vst = new TPickTree(Panel1);
    vst->setObjectName("vst");
    inner->addWidget(vst);
    vst->setColumnCount(3);
    vst->setHeaderLabels({"Device", "Source", "Interface"});
    vst->setColumnWidth(0, 120);
    vst->setColumnWidth(1, 100);
    vst->setColumnWidth(2, 120);
    vst->setIndentation(28);
    vst->setIconSize(QSize(32, 32));
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Units are 35 pixels high and points 20, so the tree must not take one row's height for all.
    vst->setUniformRowHeights(false);
    vst->setSortingEnabled(true);
    vst->sortByColumn(0, Qt::AscendingOrder);
    vst->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    DAQ1 = PopupMenu1->addAction("Delete", this, &TfrmIOList::DAQ1Click);
    DAQ1->setObjectName("DAQ1");
    PopupMenu1->addSeparator();
    miExpand = PopupMenu1->addAction("Delete", this, &TfrmIOList::miExpandClick);
    miExpand->setObjectName("miExpand");
    miCollapse = PopupMenu1->addAction("Delete", this, &TfrmIOList::miCollapseClick);
    miCollapse->setObjectName("miCollapse");
    PopupMenu1->addSeparator();
    miOnlyUsable = PopupMenu1->addAction(QString::fromUtf8("확장하기"), this, &TfrmIOList::miOnlyUsableClick);
    miOnlyUsable->setObjectName("miOnlyUsable");
    // Being checkable, the action holds the filter setting itself; the other methods read it from
    // isChecked().
    miOnlyUsable->setCheckable(true);

    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this] { vstDblClick(); });
    connect(vst, &QTreeWidget::customContextMenuRequested, this, &TfrmIOList::PopupMenu1Popup);
    // Only a row the operator picks shows its description: the focus arriving or a unit going is no pick.
    connect(vst, &TPickTree::currentItemPicked, this, [this](QTreeWidgetItem* item) { ShowDevice(item); });
    connect(vst, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item) { ShowDevice(item); });
}

// The units outlive the list (they are freed after it at close): their points let go of its rows.
TfrmIOList::~TfrmIOList() { DropAllPointLinks(); }

// Reads the records through the rows, so it has to run while the rows still exist, as the
// destructor and Clear both do.
void TfrmIOList::DropAllPointLinks()
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        for (int c = 0; c < vst->topLevelItem(i)->childCount(); ++c)
            DropPointLinks(TNodeItem::RecordOf(vst->topLevelItem(i)->child(c)));
}

void TfrmIOList::SetLocalText(const TTList<std::string>& t)
{
    // Table entries beyond Count are not read and their captions stay. With a Count of 6, the
    // title, the three headers and DAQ1 change, while the entries 6 to 8 for the other menu
    // actions are skipped.
    auto text = [&](int i) { return i < t.Count ? QString::fromStdString(t.Items[i]) : QString(); };
    if (t.Count > 0)
        setWindowTitle(text(0));
    QTreeWidgetItem* h = vst->headerItem();
    const int headers[3] = {1, 2, 5};
    for (int c = 0; c < 3; ++c)
        if (headers[c] < t.Count)
            h->setText(c, text(headers[c]));
    const std::pair<QAction*, int> items[] = {{DAQ1, 4}, {miExpand, 6}, {miCollapse, 7}, {miOnlyUsable, 8}};
    for (auto [a, i] : items)
        if (i < t.Count)
            a->setText(text(i));
}

// Units are matched by the address of their link, not by their text; null means the unit has no
// row yet.
QTreeWidgetItem* TfrmIOList::FindUnit(const TLinkData* link) const
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        if (const TIONodeData* r = TNodeItem::RecordOf(vst->topLevelItem(i)); r && r->LinkData == link)
            return vst->topLevelItem(i);
    return nullptr;
}

// Adds the unit's picture to ImageList32 and returns its index, or 0 when there is no icon or it
// cannot be decoded. Pictures are only appended until Clear, so removing one unit leaves the
// indexes of the others valid.
int TfrmIOList::UnitIcon(const TDeviceXMLData* d)
{
    if (!d || d->Icon.empty())
        return 0;
    const QImage image = Base64ToImage(d->Icon);
    if (image.isNull())
        return 0;
    QPixmap pix = QPixmap::fromImage(TransparentByCorner(image));
    ImageList32.push_back(pix.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return int(ImageList32.size()) - 1;
}

// With remove 0, ioList is the unit's point list and its rows are built; with any other value
// ioList is ignored and the rows go. The rows keep the addresses of the list's elements, so the
// list must not move or be freed while they exist.
void TfrmIOList::OnUnitIOList(TLinkData* link, int remove, void* ioList)
{
    auto* points = static_cast<TTList<TIOList>*>(ioList);
    QTreeWidgetItem* existing = FindUnit(link);
    if (remove == 0) {
        if (!points)
            return;
        // A unit may be reported twice (by its plug-in and by the tree); the same records stay.
        if (existing) {
            // Same means an equal number of points at the same addresses in the same order. This
            // works under any sort setting because operator< keeps points in list order. A
            // repeated report of 8 unchanged points ends here, while a ninth point leads to a
            // rebuild.
            bool same = existing->childCount() == points->Count;
            for (int i = 0; same && i < points->Count; ++i)
                same = TNodeItem::RecordOf(existing->child(i))->IOPoint == &points->Items[i];
            if (same)
                return;
            // Takes the old rows out through the remove branch, which also reports their tags as
            // deleted; existing must not be used after this.
            OnUnitIOList(link, 1, nullptr);
        }
        vst->setUpdatesEnabled(false);
        auto rec = std::make_unique<TIONodeData>();
        rec->NodeKind = TIONodeData::Unit;
        rec->LinkData = link;
        rec->ImageIndex = UnitIcon(link ? link->Description : nullptr);
        auto* unit = new TIOItem(this, std::move(rec));
        unit->Order = vst->topLevelItemCount();
        vst->addTopLevelItem(unit);
        for (int i = 0; i < points->Count; ++i) {
            TIOList* p = &points->Items[i];
            auto r = std::make_unique<TIONodeData>();
            r->NodeKind = TIONodeData::IO;
            r->LinkData = link;
            r->IOPoint = p;
            auto* row = new TIOItem(this, std::move(r));
            row->Order = i;
            unit->addChild(row);
            // Set before OnAddDAQTag is called, so the point already leads to its record when the
            // handler runs.
            p->IoNode = row->Record.get();
            // A point that arrives already marked is announced here, because AddPoint would refuse
            // it as already listed.
            if (p->InDaqList == 1) {
                if (OnAddDAQTag)
                    OnAddDAQTag(row->Record.get());
                if (miOnlyUsable->isChecked())
                    row->setHidden(true);
            }
        }
        vst->setUpdatesEnabled(true);
        return;
    }
    if (!existing)
        return;
    // Handler and link removal come before the rows are deleted, since the records die with them.
    // OnDelDAQTag is called for each point whether or not it is in the DAQ list, so the handler
    // must accept records it does not hold.
    for (int i = 0; i < existing->childCount(); ++i)
        if (TIONodeData* r = TNodeItem::RecordOf(existing->child(i))) {
            if (OnDelDAQTag)
                OnDelDAQTag(r);
            DropPointLinks(r);
        }
    vst->Refill([existing] { delete existing; });
}

// Unlike the removal of a single unit, this sends no OnDelDAQTag for the points it drops.
void TfrmIOList::Clear()
{
    ImageList32.clear();
    vst->setUpdatesEnabled(false);
    // Must come before the tree is cleared, because the points are reached through the rows.
    DropAllPointLinks();
    vst->Refill([this] { vst->clear(); });
    vst->setUpdatesEnabled(true);
}

// The records still belong to the rows, so the pointers are good until the unit is removed or the
// list cleared. They come in the present sort order.
std::vector<TIONodeData*> TfrmIOList::Units() const
{
    std::vector<TIONodeData*> out;
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        out.push_back(TNodeItem::RecordOf(vst->topLevelItem(i)));
    return out;
}

std::vector<TIONodeData*> TfrmIOList::Points(const TIONodeData* unit) const
{
    std::vector<TIONodeData*> out;
    // Goes from the record back to its row through TreeNode; a null unit gives an empty list.
    auto* item = unit ? TNodeItem::ItemOf(unit->TreeNode) : nullptr;
    for (int i = 0; item && i < item->childCount(); ++i)
        out.push_back(TNodeItem::RecordOf(item->child(i)));
    return out;
}

// The one test for whether a point can be added, shared by AddPoint and the filter. EnableState is
// not asked here, it only affects the colour.
bool TfrmIOList::Qualifies(const TIOList* io) const { return io && io->Available != 0 && io->InDaqList == 0; }

// Calls OnAddDAQTag without testing it, so callers check first that it is set. Units, unavailable
// points and points already in the DAQ list are passed over.
void TfrmIOList::AddPoint(QTreeWidgetItem* item)
{
    TIONodeData* r = TNodeItem::RecordOf(item);
    if (!r || r->NodeKind != TIONodeData::IO || !Qualifies(r->IOPoint))
        return;
    // Marked before the handler runs, so the handler sees the point as listed and a second
    // AddPoint for it does nothing.
    r->IOPoint->InDaqList = 1;
    OnAddDAQTag(r);
    if (miOnlyUsable->isChecked())
        item->setHidden(true);
}

void TfrmIOList::DAQ1Click()
{
    if (!OnAddDAQTag || FRunning)
        return;
    // A selected unit stands for all its points. If one of its points is selected too, it is still
    // added only once, since AddPoint refuses it the second time. The selection is a copied list,
    // so hiding rows in the loop does not disturb it.
    for (QTreeWidgetItem* item : vst->selectedItems()) {
        const TIONodeData* r = TNodeItem::RecordOf(item);
        if (r && r->NodeKind == TIONodeData::Unit) {
            for (int i = 0; i < item->childCount(); ++i)
                AddPoint(item->child(i));
        } else {
            AddPoint(item);
        }
    }
    Repaint();
}

// Adds only the first selected row. On a unit nothing is added, because AddPoint takes points
// alone.
void TfrmIOList::vstDblClick()
{
    if (FRunning || !OnAddDAQTag)
        return;
    const QList<QTreeWidgetItem*> sel = vst->selectedItems();
    if (sel.isEmpty())
        return;
    AddPoint(sel.first());
    Repaint();
}

void TfrmIOList::miExpandClick() { vst->expandAll(); }
void TfrmIOList::miCollapseClick() { vst->collapseAll(); }

void TfrmIOList::miOnlyUsableClick()
{
    // The action's check state has already been toggled by the menu.
    ApplyFilter(miOnlyUsable->isChecked());
}

void TfrmIOList::ApplyFilter(bool onlyUsable)
{
    // The filter hides rows only while connected. Without a connection all points are shown, even
    // when the menu action stays checked.
    if (onlyUsable && FConnected) {
        HideUnusable();
        return;
    }
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        for (int c = 0; c < vst->topLevelItem(i)->childCount(); ++c)
            vst->topLevelItem(i)->child(c)->setHidden(false);
}

void TfrmIOList::HideUnusable()
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        for (int c = 0; c < vst->topLevelItem(i)->childCount(); ++c) {
            QTreeWidgetItem* item = vst->topLevelItem(i)->child(c);
            const TIONodeData* r = TNodeItem::RecordOf(item);
            // Sets the state both ways, so a point that has left the DAQ list and is available
            // comes back into view. Units stay visible even when all their points are hidden.
            item->setHidden(!(r && Qualifies(r->IOPoint)));
        }
}

// Brings the view up to date after marks were changed outside this class, such as a point leaving
// the DAQ list.
void TfrmIOList::RefreshUsable()
{
    if (miOnlyUsable->isChecked())
        HideUnusable();
    Repaint();
}

void TfrmIOList::SetConnect(bool connected)
{
    // Has to be set before ApplyFilter, which reads it. Either change of the connection also ends
    // the running state and so allows adding again.
    FConnected = connected;
    FRunning = false;
    DAQ1->setEnabled(true);
    ApplyFilter(miOnlyUsable->isChecked());
    Repaint();
}

void TfrmIOList::SetDAQRun(bool running)
{
    // Disabling the menu action does not stop a double click, so the click handlers test this flag
    // as well.
    FRunning = running;
    DAQ1->setEnabled(!running);
    Repaint();
}

// Only units report a description; a point or an empty area leaves the last one shown. The handler
// receives null when the unit has no link, so it must accept that.
void TfrmIOList::ShowDevice(QTreeWidgetItem* item)
{
    const TIONodeData* r = TNodeItem::RecordOf(item);
    if (r && r->NodeKind == TIONodeData::Unit && OnShowDevice)
        OnShowDevice(r->LinkData ? r->LinkData->Description : nullptr);
}

void TfrmIOList::PopupMenu1Popup(const QPoint& pos)
{
    QTreeWidgetItem* item = vst->itemAt(pos);
    ShowDevice(item);
    // A click on the empty area drops the selection, but the menu still opens for expanding,
    // collapsing and the filter.
    if (!item) {
        vst->clearSelection();
        vst->setCurrentItem(nullptr);
        DAQ1->setEnabled(false);
    } else {
        const TIONodeData* r = TNodeItem::RecordOf(item);
        if (r && r->NodeKind == TIONodeData::Unit && item->childCount() == 0)
            return;  // a unit without points opens no menu
        DAQ1->setEnabled(!vst->selectedItems().isEmpty() && !FRunning);
    }
    // The position arrives in viewport coordinates, while the menu needs screen coordinates.
    PopupMenu1->popup(vst->viewport()->mapToGlobal(pos));
}

// Enough to show new texts, counts and colours, because the rows compute them while painting.
void TfrmIOList::Repaint() { vst->viewport()->update(); }

}  // namespace vqx::daq
