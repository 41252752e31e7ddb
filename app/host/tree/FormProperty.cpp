#include "FormProperty.h"

#include "ClsValueList.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vqx::app {

void TValueListGrid::SetItem(TPropList* list, bool repaint)
{
    // A device plug-in refills the same list for every node it selects; the grid would keep
    // the old row pointers for a list it already shows, so it lets go of it first.
    if (list && list == FGrid->GetSourceList())
        FGrid->SetItem(nullptr, false);
    FGrid->SetItem(list, repaint);
    if (OnRowsSet)
        OnRowsSet();
}

void TValueListGrid::Clear() { FGrid->Clear(); }

void TValueListGrid::SetChangeEvent(TPropChangeEvent ev) { FGrid->OnChangeProp = ev; }

void TValueListGrid::ClearEnterIndex() { FGrid->OnEnterIndex = {}; }

void TValueListGrid::SetLock(bool lock) { FGrid->SetLock(lock); }

TfrmProp::TfrmProp(QWidget* owner) : QWidget(owner), Panel(nullptr)
{
    setObjectName(QStringLiteral("frmProp"));
    setWindowTitle(QStringLiteral("속성"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);

    edtDevice = new QLineEdit(this);
    edtDevice->setObjectName(QStringLiteral("edtDevice"));
    edtDevice->setReadOnly(true);
    edtDevice->setFocusPolicy(Qt::NoFocus);
    QFont f = edtDevice->font();
    f.setBold(true);
    edtDevice->setFont(f);
    QPalette pal = edtDevice->palette();
    pal.setColor(QPalette::Text, QColor(0, 0, 128));
    edtDevice->setPalette(pal);
    lay->addWidget(edtDevice);

    pgTab = new QTabWidget(this);
    pgTab->setObjectName(QStringLiteral("pgTab"));
    tsProperty = new QWidget;
    tsProperty->setObjectName(QStringLiteral("tsProperty"));
    auto* page = new QVBoxLayout(tsProperty);
    page->setContentsMargins(0, 0, 0, 0);
    FGrid = new TClsValueList(tsProperty);
    FGrid->setObjectName(QStringLiteral("Grid"));
    FGrid->setProperty("tag", 1);
    page->addWidget(FGrid);
    FGrid->installEventFilter(this);
    pgTab->addTab(tsProperty, QStringLiteral("Property"));
    lay->addWidget(pgTab, 1);

    pnlStatus = new QLabel(this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFrameShape(QFrame::StyledPanel);
    pnlStatus->setMinimumHeight(22);
    // A long line never widens the dock: it wraps, and the panel grows to show it whole.
    pnlStatus->setWordWrap(true);
    QSizePolicy statusPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusPolicy.setHeightForWidth(true);
    pnlStatus->setSizePolicy(statusPolicy);
    // A plug-in's progress meter sits in the panel: the text keeps left of it (FitStatusText).
    pnlStatus->installEventFilter(this);
    lay->addWidget(pnlStatus);

    // The buttons share the bar by halves (pnlUnitMaskResize), so the bar has no layout.
    pnlUnitMask = new QFrame(this);
    pnlUnitMask->setObjectName(QStringLiteral("pnlUnitMask"));
    pnlUnitMask->setFixedHeight(28);
    btnMask = new QPushButton(QStringLiteral("마스크"), pnlUnitMask);
    btnMask->setObjectName(QStringLiteral("btnMask"));
    btnUserGroup = new QPushButton(QStringLiteral("사용자 그룹"), pnlUnitMask);
    btnUserGroup->setObjectName(QStringLiteral("btnUserGroup"));
    connect(btnMask, &QPushButton::clicked, this, &TfrmProp::btnMaskClick);
    connect(btnUserGroup, &QPushButton::clicked, this, &TfrmProp::btnUserGroupClick);
    pnlUnitMask->installEventFilter(this);
    pnlUnitMask->hide();
    lay->addWidget(pnlUnitMask);

    FAdapter = std::make_unique<TValueListGrid>(FGrid);
    FAdapter->OnRowsSet = [this] { FitDivider(FGrid->height()); };
    Panel.Grid = FAdapter.get();
    Panel.StatusPanel = reinterpret_cast<intptr_t>(static_cast<QWidget*>(pnlStatus));
    Panel.OnClearStatus = TClosure<void()>([](void* label) { static_cast<QLabel*>(label)->clear(); }, pnlStatus);
    // The project panel and the DAQ list take the grid without the panel: a unit's row hint and
    // key filter go with its rows. The owner of the new rows shows its own hint when the grid
    // enters a row of them.
    connect(FGrid, &TClsValueList::RowsReplaced, this, [this] {
        pnlStatus->clear();
        FGrid->OnEditKeyPress2 = {};
    });
}

TfrmProp::~TfrmProp()
{
    // The rows belong to plug-ins and descriptions that may already be gone.
    FGrid->disconnect(this);
    FGrid->OnChangeProp = {};
    FGrid->OnEnterIndex = {};
    FGrid->OnEditKeyPress2 = {};
    Panel.Grid = nullptr;
}

void TfrmProp::SyncView()
{
    edtDevice->setText(QString::fromUtf8(Panel.Title.c_str()));
    edtDevice->setCursorPosition(0);  // a long title shows its beginning
    pnlUnitMask->setVisible(Panel.MaskBarVisible);
    if (!Panel.LockReason.empty()) {
        pnlStatus->setStyleSheet(QStringLiteral("color: black;"));
        pnlStatus->setText(QString::fromStdString(Panel.LockReason));
    }
}

void TfrmProp::ShowProperty(void* tree, TLinkData* link)
{
    // The device tree letting go of its selection (a connect, an answered dialog) takes down only
    // what it showed: rows another window put on the grid (the project's, a DAQ tag's, a
    // catalogue entry's) stay, with their title and hint.
    if (!link && FGrid->GetSourceList() && !Panel.ShowsRowsOfShownNode(FGrid->GetSourceList())) {
        Panel.ForgetShown();
        pnlUnitMask->setVisible(Panel.MaskBarVisible);
        return;
    }
    FShownDescription = nullptr;
    Panel.ShowProperty(tree, link);
    SyncView();
}

void TfrmProp::SetUnitPanel(int reserved, TLinkData* link) { Panel.SetUnitPanel(reserved, link); }

void TfrmProp::ShowDeviceInfo(TDeviceXMLData* description)
{
    FShownDescription = description;
    Panel.ShowDeviceInfo(description);
    SyncView();
}

void TfrmProp::SetLocalText(const TTList<std::string>& table)
{
    Panel.SetLocalText(table);
    // A description on show takes the new row names at once, not at its next pick.
    if (FShownDescription && FGrid->GetSourceList() == &FShownDescription->PropList)
        FShownDescription->SetLocalText(table);
    // Entries 1 to 11 name the description rows; the page and the mask bar come after them.
    auto text = [&table](int i, QPushButton* keep) {
        return i < table.Count ? QString::fromUtf8(table.Items[i].c_str()) : keep->text();
    };
    if (table.Count > 0)
        setWindowTitle(QString::fromUtf8(table.Items[0].c_str()));
    if (table.Count > 12)
        pgTab->setTabText(pgTab->indexOf(tsProperty), QString::fromUtf8(table.Items[12].c_str()));
    btnMask->setText(text(13, btnMask));
    btnUserGroup->setText(text(14, btnUserGroup));
    FitDivider(FGrid->height());  // the names' new lengths
    FGrid->update();
}

void TfrmProp::Clear()
{
    FShownDescription = nullptr;
    Panel.Clear();
}

void TfrmProp::btnMaskClick() { Panel.MaskClick(false); }

void TfrmProp::btnUserGroupClick() { Panel.MaskClick(true); }

void TfrmProp::pnlUnitMaskResize()
{
    const int w = pnlUnitMask->width(), h = pnlUnitMask->height();
    btnMask->setGeometry(0, 0, w / 2, h);
    btnUserGroup->setGeometry(w / 2, 0, w - w / 2, h);
}

void TfrmProp::FitStatusText()
{
    // The text wraps in what the shown widgets a plug-in put into the panel leave on their left.
    int left = pnlStatus->width();
    for (QWidget* child : pnlStatus->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(pnlStatus) && child->width() > 0)
            left = std::min(left, child->x());
    const QMargins margins(0, 0, std::max(0, pnlStatus->width() - left), 0);
    if (pnlStatus->contentsMargins() == margins)
        return;
    pnlStatus->setContentsMargins(margins);
    pnlStatus->updateGeometry();
}

bool TfrmProp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnlStatus && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->installEventFilter(this);
    } else if (watched == pnlStatus && event->type() == QEvent::ChildRemoved) {
        static_cast<QChildEvent*>(event)->child()->removeEventFilter(this);
        FitStatusText();
    }
    if (watched == pnlStatus && event->type() == QEvent::Resize)
        FitStatusText();
    if (pnlStatus && watched != pnlStatus && watched->parent() == pnlStatus) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Show || t == QEvent::Hide || t == QEvent::Move || t == QEvent::Resize)
            FitStatusText();
    }
    if (watched == pnlUnitMask && event->type() == QEvent::Resize)
        pnlUnitMaskResize();
    // This runs before the grid's own resize, which shows or hides its scroll bar at the new height.
    if (watched == FGrid && event->type() == QEvent::Resize)
        FitDivider(static_cast<QResizeEvent*>(event)->size().height());
    // Only a drag that moved the divider says where the operator wants it.
    if (watched == FGrid && event->type() == QEvent::MouseButtonPress)
        FDividerAtPress = FGrid->GetDividerPos();
    if (watched == FGrid && event->type() == QEvent::MouseButtonRelease && FGrid->GetDividerPos() != FDividerAtPress &&
        FGrid->GetDividerPos() > FGrid->MarginWidth()) {
        FDividerWant = FGrid->GetDividerPos();
        FDividerDragged = true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmProp::FitDivider(int gridHeight)
{
    const QWidget* page = FGrid->parentWidget();
    const int room = (page ? page->width() : FGrid->width()) - FGrid->ScrollBarWidthAt(gridHeight);
    // The grid's own divider is the one wanted, taken before a narrow first layout pulls it in.
    if (FDividerWant <= 0 && FGrid->GetDividerPos() > FGrid->MarginWidth())
        FDividerWant = FGrid->GetDividerPos();
    // The dock lays the grid out before it has its width: nothing to fit yet.
    if (room <= 4 * FGrid->MarginWidth())
        return;
    if (FDividerWant <= 0)
        FDividerWant = room / 2;
    // One place for one width, whatever widths came before: the divider stands where it is wanted,
    // far enough out for the longest name unless the operator dragged it in, and leaves the values
    // their least room, or half the grid when it is too narrow for that.
    const int want = FDividerDragged ? FDividerWant : std::max(FDividerWant, FGrid->NameColumnNeed());
    const int target = std::min(want, std::max(room - kValueColumnLeast, room / 2));
    if (FGrid->GetDividerPos() != target)
        FGrid->SetDividerPos(target);
}

}  // namespace vqx::app
