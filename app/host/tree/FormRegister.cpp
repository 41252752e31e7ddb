/*
 * Shows the device catalogue as a two-level tree of vendors and their devices, with a search box
 * above it and a pop-up menu to rescan, add, expand and collapse. The catalogue owns the nodes.
 * Each tree row only keeps a raw pointer to its node, so rows must be dropped before the catalogue
 * is refilled or cleared. A scan fills the catalogue, builds the rows and copies the nodes' flags
 * and texts onto them; a search changes those flags and copies them again. Picking a row or typing
 * sets CurrentMatch, from which the arrow keys and Enter in the search box work. A connection
 * blocks adding and rescanning.
 */
#include "FormRegister.h"

#include "Formmsg.h"
#include "Tracedaq.h"
#include "ProgramFolder.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QResizeEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::app {

namespace {

// Has the shape the error closure calls: the leading pointer is the closure's context, which is
// null here and not needed.
void ShowLoadError(void*, const std::string& text)
{
    OpenMsgNotify(text, "OK");
}

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

}  // namespace

TfrmRegister::TfrmRegister(QWidget* owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("frmRegister"));
    setWindowTitle(QStringLiteral("지원 디바이스 리스트"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    lblSearch = new QLabel(FHint, this);
    lblSearch->setObjectName(QStringLiteral("lblSearch"));
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    bar->addWidget(lblSearch);
    bar->addWidget(edtSearch, 1);
    lay->addLayout(bar);
    vst = new TPickTree(this);
    vst->setObjectName(QStringLiteral("vst"));
    vst->setColumnCount(2);
    vst->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Description")});
    vst->setIconSize(QSize(32, 32));
    // Both columns share the panel's width, the device names the larger part (eventFilter).
    vst->header()->setStretchLastSection(false);
    vst->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    vst->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    // The style sheet below gives each row the same 35 pixels, enough for the 32 pixel icons, so
    // the view need not measure rows one by one.
    vst->setUniformRowHeights(true);
    vst->setStyleSheet(QStringLiteral("QTreeWidget::item { height: 35px; color: black; }"));
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    lay->addWidget(vst, 1);

    popupMenu = new QMenu(this);
    popupMenu->setObjectName(QStringLiteral("PopupMenu"));
    miReNew = popupMenu->addAction(QStringLiteral("Rescan"));
    miReNew->setObjectName(QStringLiteral("miReNew"));
    miAdd = popupMenu->addAction(QStringLiteral("Add"));
    miAdd->setObjectName(QStringLiteral("miAdd"));
    popupMenu->addSeparator();
    miExpand = popupMenu->addAction(QStringLiteral("Expand All"));
    miExpand->setObjectName(QStringLiteral("miExpand"));
    miCollapse = popupMenu->addAction(QStringLiteral("Collapse All"));
    miCollapse->setObjectName(QStringLiteral("miCollapse"));
    // Nothing is picked yet; SelectNode enables the action once a device row is chosen.
    miAdd->setEnabled(false);

    TimerSearch = new QTimer(this);
    TimerSearch->setObjectName(QStringLiteral("TimerSearch"));
    TimerSearch->setSingleShot(true);
    TimerSearch->setInterval(10);
    // The focus moves on only when the panel itself holds it, so a focus that has meanwhile gone
    // to the tree or to another window is not pulled away. Starting the timer again while it runs
    // just restarts the 10 ms, giving one move.
    connect(TimerSearch, &QTimer::timeout, this, [this] {
        if (hasFocus() && edtSearch->isEnabled())
            edtSearch->setFocus();
    });

    connect(miReNew, &QAction::triggered, this, &TfrmRegister::miReNewClick);
    connect(miAdd, &QAction::triggered, this, &TfrmRegister::vstDblClick);
    connect(miExpand, &QAction::triggered, this, [this] { vst->expandAll(); });
    connect(miCollapse, &QAction::triggered, this, [this] { vst->collapseAll(); });
    // Asked afresh at each opening, because the answer also depends on OnInUse, which can change
    // without a call to SetConnect or SetAddEnabled.
    connect(popupMenu, &QMenu::aboutToShow, this, [this] { miReNew->setEnabled(RescanAllowed()); });
    connect(vst, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popupMenu->popup(vst->viewport()->mapToGlobal(p)); });
    connect(vst, &QTreeWidget::itemDoubleClicked, this, &TfrmRegister::vstDblClick);
    // Only an entry the operator picks shows its description: the focus arriving is no pick.
    connect(vst, &TPickTree::currentItemPicked, this, &TfrmRegister::vstChange);
    // A click on the current entry shows it again (the grid may show a device node's rows).
    connect(vst, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem*, int) { vstChange(); });
    // Opening or closing a branch makes it the current row. This also happens when ApplyVisibility
    // expands a vendor from code, so a caller that wants another current row must set it
    // afterwards.
    connect(vst, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) { vst->setCurrentItem(i); });
    connect(vst, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* i) { vst->setCurrentItem(i); });
    edtSearch->installEventFilter(this);
    installEventFilter(this);
    vst->installEventFilter(this);
    vst->viewport()->installEventFilter(this);
    connect(edtSearch, &QLineEdit::textChanged, this, &TfrmRegister::edtSearchChange);

    // The handler is shared by all descriptions and is set only if none is there yet. It holds no
    // pointer to this window, so it stays valid after the window is gone.
    if (!TDeviceXMLData::ErrorBox)
        TDeviceXMLData::ErrorBox = TDeviceXMLData::TErrorBox(&ShowLoadError, nullptr);
}

TfrmRegister::~TfrmRegister()
{
    // The rows go first, as they hold raw pointers to nodes that the next line releases.
    vst->clear();
    Catalog.Clear();
}

TCatalogNode* TfrmRegister::NodeOf(QTreeWidgetItem* item) const
{
    return item ? static_cast<TCatalogNode*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Walks vendors and their devices, the only two levels BuildItems makes. A null node matches no
// row, since each row is built with a key, so the answer is then null.
QTreeWidgetItem* TfrmRegister::ItemOf(const TCatalogNode* node) const
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i) {
        QTreeWidgetItem* v = vst->topLevelItem(i);
        if (NodeOf(v) == node)
            return v;
        for (int j = 0; j < v->childCount(); ++j)
            if (NodeOf(v->child(j)) == node)
                return v->child(j);
    }
    return nullptr;
}

bool TfrmRegister::RescanAllowed() const { return !Connected && FRescanEnabled && !OnInUse(); }

// Returns false and leaves list and search untouched when a rescan is not allowed. Otherwise
// everything that points into the old catalogue is let go before Scan runs: the shown description,
// CurrentMatch and the rows.
bool TfrmRegister::ScanDevices()
{
    if (!RescanAllowed()) {
        TRACE_PLACE("TfrmRegister::ScanDevices", "FormRegister");
        TraceMessage(2, "Device list not rescanned: descriptions in use");
        return false;
    }
    // The property panel may show the rows of a description that goes now.
    if (FShown) {
        FShown = nullptr;
        OnShowDevice(nullptr);
    }
    CurrentMatch = nullptr;
    vst->clear();
    Catalog.Scan(DeviceFolder.empty() ? vqx::ProgramFolder() + "Device/" : DeviceFolder);
    BuildItems();
    // With signals on, clearing a filled box would run edtSearchChange, which resets the search,
    // goes over the new rows once more and moves the focus to the tree.
    edtSearch->blockSignals(true);
    edtSearch->clear();
    edtSearch->blockSignals(false);
    ShowHint();
    TimerSearch->start();
    return true;
}

void TfrmRegister::BuildItems()
{
    vst->setUpdatesEnabled(false);
    vst->clear();
    for (auto& v : Catalog.Vendors()) {
        auto* vi = new QTreeWidgetItem(vst);
        vi->setData(0, Qt::UserRole, QVariant::fromValue<void*>(v.get()));
        vi->setIcon(0, QPixmap::fromImage(Catalog.Images[size_t(v->Link->ImageIndex)]));
        for (auto& d : v->Children) {
            auto* di = new QTreeWidgetItem(vi);
            di->setData(0, Qt::UserRole, QVariant::fromValue<void*>(d.get()));
            // An index outside the image list leaves the row without an icon: with 5 images, 0 to
            // 4 are used, while -1 and 5 are skipped.
            const int img = d->Link->ImageIndex;
            if (img >= 0 && size_t(img) < Catalog.Images.size())
                di->setIcon(0, QPixmap::fromImage(Catalog.Images[size_t(img)]));
        }
    }
    // The rows have no text until this call fills it in, along with their hidden and expanded
    // state.
    ApplyVisibility();
    vst->setUpdatesEnabled(true);
}

// Copies the model's state onto existing rows without adding or removing any, so it is enough
// after a search, while a scan needs BuildItems. Each row must have a node.
void TfrmRegister::ApplyVisibility()
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i) {
        QTreeWidgetItem* vi = vst->topLevelItem(i);
        TCatalogNode* v = NodeOf(vi);
        vi->setHidden(!v->Visible);
        vi->setExpanded(v->Expanded);
        vi->setText(0, Q(TDeviceCatalog::CellText(v, 0)));
        for (int j = 0; j < vi->childCount(); ++j) {
            QTreeWidgetItem* di = vi->child(j);
            TCatalogNode* d = NodeOf(di);
            di->setHidden(!d->Visible);
            di->setText(0, Q(TDeviceCatalog::CellText(d, 0)));
            di->setText(1, Q(TDeviceCatalog::CellText(d, 1)));
        }
    }
}

void TfrmRegister::SelectNode(TCatalogNode* node)
{
    // Keeps the search box in step with the tree: the arrow keys and Enter there go on from the
    // row picked here. A null node only clears this and leaves the shown description and the Add
    // action as they are.
    CurrentMatch = node;
    if (!node)
        return;
    if (!node->IsVendor()) {
        FShown = node->Description();
        OnShowDevice(FShown);
        miAdd->setEnabled(!Connected);
    } else {
        // A vendor has no description to show, so the one on show is taken down and adding is
        // blocked.
        FShown = nullptr;
        OnShowDevice(nullptr);
        miAdd->setEnabled(false);
    }
}

void TfrmRegister::vstChange()
{
    QTreeWidgetItem* item = vst->currentItem();
    if (!item)
        return;
    TCatalogNode* n = NodeOf(item);
    if (!n) {
        miAdd->setEnabled(false);
        vst->clearSelection();
        return;
    }
    SelectNode(n);
}

// Serves both the double click and the Add action. The selected row is preferred over the current
// one, and a vendor row adds nothing.
void TfrmRegister::vstDblClick()
{
    if (Connected || !vst->currentItem())
        return;
    const auto sel = vst->selectedItems();
    TCatalogNode* n = NodeOf(sel.isEmpty() ? vst->currentItem() : sel.first());
    if (n && !n->IsVendor() && OnAddDevice)
        OnAddDevice(n->Link);
}

void TfrmRegister::miReNewClick() { ScanDevices(); }

void TfrmRegister::ShowHint()
{
    // The hint is the box's placeholder, never its text: typing can never extend it, and a
    // language change replaces it whatever the box holds.
    edtSearch->setPlaceholderText(FHint);
    SearchActive = !edtSearch->text().isEmpty();
}

void TfrmRegister::edtSearchChange(const QString& text)
{
    SearchActive = true;
    if (text.isEmpty()) {
        Catalog.ResetSearch();
        ApplyVisibility();
        ShowHint();
        vst->setFocus();
        return;
    }
    vst->clearSelection();
    // Must come before ApplyVisibility, which shows the flags the search sets.
    TCatalogNode* first = Catalog.ApplySearch(text.toStdString());
    ApplyVisibility();
    // Set after ApplyVisibility, whose expanding can move the current row to a vendor. When no row
    // belongs to the match, the current row is left alone.
    CurrentMatch = first;
    if (QTreeWidgetItem* i = ItemOf(first)) {
        vst->setCurrentItem(i);
        i->setSelected(true);
    }
}

bool TfrmRegister::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtSearch && event->type() == QEvent::FocusIn) {
        SearchActive = true;
    } else if (watched == edtSearch && event->type() == QEvent::FocusOut && edtSearch->text().isEmpty()) {
        ShowHint();
    } else if (watched == edtSearch && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        switch (k->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
            // The keys move the match in the tree while the focus stays in the box, so typing can
            // go on. Without a match they do nothing, but are still consumed.
            if (CurrentMatch) {
                CurrentMatch = TDeviceCatalog::MoveMatch(CurrentMatch, k->key() == Qt::Key_Down);
                if (QTreeWidgetItem* i = ItemOf(CurrentMatch)) {
                    vst->clearSelection();
                    vst->setCurrentItem(i);
                    i->setSelected(true);
                }
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (CurrentMatch && !CurrentMatch->IsVendor() && !Connected && OnAddDevice)
                OnAddDevice(CurrentMatch->Link);
            return true;
        case Qt::Key_Escape:
            vst->clearSelection();
            CurrentMatch = nullptr;
            // Clearing a filled box runs edtSearchChange with an empty text, which brings back the
            // full list and moves the focus to the tree. An already empty box sends no change, so
            // the focus stays.
            edtSearch->clear();
            return true;
        default: break;
        }
    } else if (watched == vst->viewport() && event->type() == QEvent::Resize) {
        // The description gets two fifths and the stretching name column takes the rest: a
        // viewport 500 wide gives 200 and 300.
        vst->header()->resizeSection(1, static_cast<QResizeEvent*>(event)->size().width() * 2 / 5);
    } else if ((watched == this || watched == vst) && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Delete && (k->modifiers() & Qt::AltModifier))
            TimerSearch->start();
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmRegister::SetLocalText(const TTList<std::string>& table)
{
    FTexts = table;
    // An entry the table lacks keeps its default: with a Count of 3, entries 0 to 2 are taken, and
    // the texts from 3 on stay as they are, except that the headers go back to their built-in
    // words.
    auto t = [&](int i, const QString& def) { return i < table.Count ? Q(table.Items[i]) : def; };
    setWindowTitle(t(0, windowTitle()));
    miReNew->setText(t(1, miReNew->text()));
    miAdd->setText(t(2, miAdd->text()));
    miExpand->setText(t(3, miExpand->text()));
    miCollapse->setText(t(4, miCollapse->text()));
    vst->setHeaderLabels({t(5, QStringLiteral("Device")), t(6, QStringLiteral("Description"))});
    FHint = t(7, FHint);
    lblSearch->setText(FHint);
    edtSearch->setToolTip(FHint);
    if (hasFocus())
        edtSearch->clear();
    ShowHint();
}

void TfrmRegister::SetConnect(bool connected)
{
    Connected = connected;
    miReNew->setEnabled(RescanAllowed());
    // On disconnecting, Add comes back only if the last match is a device. The search box is not
    // disabled with the tree, which is why its Enter key checks Connected itself.
    miAdd->setEnabled(!connected && CurrentMatch && !CurrentMatch->IsVendor());
    vst->setEnabled(!connected);
}

// A second lock on rescanning, independent of the connection: both must permit it, and OnInUse
// must answer false. The Add action is not affected.
void TfrmRegister::SetAddEnabled(bool enabled)
{
    FRescanEnabled = enabled;
    miReNew->setEnabled(RescanAllowed());
}

}  // namespace vqx::app
