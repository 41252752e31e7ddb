#include "FormRUI.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSizeGrip>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <functional>
#include <utility>

namespace {

// The size PlaceAt gave, until the pass once all windows are placed took it.
const char* const kPlacedSize = "PlacedSize";

// A screen window of any library: each library has its own copy of this class, so a cast by
// meta-object would miss the others' windows; they are told by class name.
TFormRUI* AsScreen(QObject* o)
{
    return o && o->isWidgetType() && o->inherits("TFormRUI") ? static_cast<TFormRUI*>(o) : nullptr;
}


// Calls back on every event that the object it watches gets; the window's own filter, which the
// views extend, is left to the window's own parts.
class TEventWatch : public QObject {
public:
    TEventWatch(QObject* parent, std::function<void(QEvent::Type)> seen) : QObject(parent), FSeen(std::move(seen)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        FSeen(e->type());
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void(QEvent::Type)> FSeen;
};

}  // namespace

TFormRUI::TFormRUI(QWidget* owner) : QFrame(owner)
{
    // A sub-window: the size grip resizes this window, not the main window.
    setWindowFlags(Qt::SubWindow);
    setProperty("WindowClass", kWindowClass);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    FCaptionBar = new QWidget(this);
    FCaptionBar->setObjectName("CaptionBar");
    FCaptionBar->setAutoFillBackground(true);
    QPalette pal = FCaptionBar->palette();
    pal.setColor(QPalette::Window, QColor(0x2B, 0x3A, 0x55));
    pal.setColor(QPalette::WindowText, Qt::white);
    FCaptionBar->setPalette(pal);
    FCaptionBar->setFixedHeight(20);
    auto* bar = new QHBoxLayout(FCaptionBar);
    bar->setContentsMargins(4, 0, 2, 0);
    bar->setSpacing(2);
    FTitle = new QLabel(FCaptionBar);
    FTitle->setPalette(pal);
    bar->addWidget(FTitle, 1);
    FMaxButton = new QToolButton(FCaptionBar);
    FMaxButton->setObjectName("btnMaximize");
    FMaxButton->setText(QStringLiteral("□"));
    FMaxButton->setAutoRaise(true);
    FMaxButton->setFixedSize(18, 16);
    bar->addWidget(FMaxButton);
    FCloseButton = new QToolButton(FCaptionBar);
    FCloseButton->setObjectName("btnClose");
    FCloseButton->setText(QStringLiteral("×"));
    FCloseButton->setAutoRaise(true);
    FCloseButton->setFixedSize(18, 16);
    bar->addWidget(FCloseButton);
    outer->addWidget(FCaptionBar);
    FClient = new QWidget(this);
    FClient->setObjectName("ClientArea");
    outer->addWidget(FClient, 1);
    FGrip = new QSizeGrip(this);
    FGrip->resize(12, 12);

    FCaptionBar->installEventFilter(this);
    FTitle->installEventFilter(this);
    FGrip->installEventFilter(new TEventWatch(this, [this](QEvent::Type t) {
        if (t == QEvent::MouseButtonPress) {
            FOperatorSizing = true;
            OperatorPressed();
        } else if (t == QEvent::MouseButtonRelease || t == QEvent::Hide) {
            FOperatorSizing = false;
        }
    }));
    connect(FMaxButton, &QToolButton::pressed, this, [this] { OperatorPressed(); });
    connect(FMaxButton, &QToolButton::clicked, this, [this] { SysCommand(SC_MAXIMIZE); });
    connect(FCloseButton, &QToolButton::clicked, this, [this] { CloseClicked(); });

    SnapDistance = 10;
    Maximized = false;
    TabIndex = 0;
    UpdateParentRect();
    WatchWorkspace();
}

TFormRUI::~TFormRUI() = default;

void TFormRUI::UpdateParentRect()
{
    ParentRect = parentWidget() ? parentWidget()->rect() : QRect();
}

QPoint TFormRUI::SnapPosition(QPoint proposed, QSize size) const
{
    int x = proposed.x();
    int y = proposed.y();
    const int cx = size.width();
    const int cy = size.height();
    const int d = SnapDistance;
    QWidget* parent = parentWidget();
    if (!parent)
        return proposed;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == this || w->isHidden() || !w->property("WindowClass").isValid())
            continue;
        const int L = w->x(), T = w->y(), R = L + w->width(), B = T + w->height();
        if (R - d <= x && x <= R + d) {
            if (T < y && y < B)
                x = R;
        } else if (L - d <= x + cx && x + cx <= L + d && T < y && y < B) {
            x = L - cx;
        }
        if (B - d <= y && y <= B + d) {
            if (L < x && x < R)
                y = B;
        } else if (T - d <= y + cy && y + cy <= T + d && L < x && x < R) {
            y = T - cy;
        }
    }
    // The right and bottom lines lie 100 pixels inside the parent.
    const int PL = ParentRect.left(), PT = ParentRect.top();
    const int PR = ParentRect.left() + ParentRect.width(), PB = ParentRect.top() + ParentRect.height();
    const int RL = PR - 100, BL = PB - 100;
    if (std::abs(x) <= PL + d)
        x = PL;
    else if (RL - d <= x + cx && x + cx <= RL + d)
        x = RL - cx;
    if (std::abs(y) <= PT + d)
        y = PT;
    else if (BL - d <= y + cy && y + cy <= BL + d)
        y = BL - cy;
    return {x, y};
}

void TFormRUI::MoveProposed(QPoint proposed)
{
    const bool was = FOperatorSizing;
    FOperatorSizing = true;
    move(SnapPosition(proposed, size()));
    FOperatorSizing = was;
}

bool TFormRUI::SysCommand(int command)
{
    if (command != SC_MAXIMIZE && command != SC_MAXIMIZE_CAPTION)
        return false;
    if (!Maximized && !FMaximizable)
        return false;
    if (!Maximized) {
        FReadMinimized = false;
        SavedBounds = {y(), x(), width(), height()};
        Maximized = true;
        FillWorkspace();
        // Filling the canvas under the other screens would hide it.
        raise();
    } else {
        Maximized = false;
        setGeometry(SavedBounds.Left, SavedBounds.Top, SavedBounds.Width, SavedBounds.Height);
    }
    return true;
}

QRect TFormRUI::NormalBounds() const
{
    return Maximized ? QRect(SavedBounds.Left, SavedBounds.Top, SavedBounds.Width, SavedBounds.Height) : geometry();
}

void TFormRUI::ApplyAlign(int align)
{
    FReadMinimized = align == 1;
    Maximized = align == 2 && FMaximizable;
    if (!Maximized)
        return;
    SavedBounds = {y(), x(), width(), height()};
    FillWorkspace();
    raise();
    // The host raises each screen it loads after this one; once the load is done this one is
    // in front again.
    QTimer::singleShot(0, this, [this] {
        if (Maximized)
            raise();
    });
}

void TFormRUI::PlaceAt(const QRect& bounds)
{
    setGeometry(bounds);
    FClearedSize = bounds.size();
    // Kept as a property, not a member: screens built against an earlier header share the
    // window's layout with the host.
    setProperty(kPlacedSize, bounds.size());
}

void TFormRUI::KeepClearOnceAllPlaced(QWidget* canvas)
{
    if (!canvas)
        return;
    std::vector<QPointer<TFormRUI>> windows;
    for (QObject* o : canvas->children())
        if (TFormRUI* f = AsScreen(o); f && !f->isHidden())
            windows.emplace_back(f);
    for (const QPointer<TFormRUI>& f : windows) {
        const QSize placed = f ? f->property(kPlacedSize).toSize() : QSize();
        if (!f || f->Maximized || !placed.isValid())
            continue;
        f->setProperty(kPlacedSize, QVariant());
        // Larger than placed (a least size that grew): what it now covers beyond its place moves.
        if (f->width() > placed.width() || f->height() > placed.height())
            f->KeepClearOfNeighbours(QRect(f->pos(), placed.boundedTo(f->size())));
        // Told now: a resize still to arrive as the window shows moves nothing again.
        f->FClearedSize = f->size();
    }
}

void TFormRUI::PlaceClearOfOthers()
{
    QWidget* parent = parentWidget();
    if (!parent || Maximized)
        return;
    std::vector<QRect> taken;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == this || w->isHidden() || !w->property("WindowClass").isValid())
            continue;
        auto* f = AsScreen(w);
        taken.push_back(f ? f->NormalBounds() : w->geometry());
    }
    // Candidates: the corner, and beside and below every window.
    std::vector<QPoint> spots{QPoint(0, 0)};
    for (const QRect& r : taken) {
        spots.emplace_back(r.left() + r.width(), r.top());
        spots.emplace_back(r.left(), r.top() + r.height());
        spots.emplace_back(0, r.top() + r.height());
    }
    std::sort(spots.begin(), spots.end(),
              [](const QPoint& a, const QPoint& b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
    const QSize size = this->size();
    for (const QPoint& at : spots) {
        // Within the canvas' width where it can be: only the left edge may reach past it.
        if (at.x() < 0 || at.y() < 0 || (at.x() > 0 && at.x() + size.width() > parent->width()))
            continue;
        const QRect want(at, size);
        if (std::none_of(taken.begin(), taken.end(), [&](const QRect& r) { return r.intersects(want); })) {
            move(at);
            return;
        }
    }
}

bool TFormRUI::EndMaximized()
{
    const bool was = Maximized || FReadMinimized;
    Maximized = false;
    FReadMinimized = false;
    return was;
}

void TFormRUI::SetMaximizable(bool can)
{
    FMaximizable = can;
    FMaxButton->setVisible(can);
    if (!can && Maximized)
        SysCommand(SC_MAXIMIZE);
}

QWidget* TFormRUI::Workspace() const
{
    QWidget* p = parentWidget();
    if (!p)
        return nullptr;
    // A canvas in a scroll box may be larger than the box shows.
    if (QWidget* viewport = p->parentWidget())
        if (auto* box = qobject_cast<QAbstractScrollArea*>(viewport->parentWidget()); box && box->viewport() == viewport)
            return viewport;
    return p;
}

void TFormRUI::FillWorkspace()
{
    QWidget* w = Workspace();
    if (!w)
        return;
    FFilling = true;
    // A window whose least size exceeds the workspace keeps it: the workspace scrolls.
    setGeometry(QRect(QPoint(0, 0), QSize(w->width() - 5, w->height() - 5).expandedTo(minimumSize())));
    FFilling = false;
    // After the least size had its say.
    FFilled = geometry();
}

void TFormRUI::WatchWorkspace()
{
    delete FWorkspaceWatch.data();
    QWidget* w = Workspace();
    if (!w)
        return;
    FWorkspaceWatch = new TEventWatch(this, [this](QEvent::Type t) {
        if (t != QEvent::Resize || !Maximized)
            return;
        FFollowing = true;
        FillWorkspace();
        FFollowing = false;
    });
    w->installEventFilter(FWorkspaceWatch);
}

void TFormRUI::CloseClicked() { close(); }

void TFormRUI::BoundsChanged()
{
    // Only the operator's drag or size (or an arrangement, through EndMaximized) ends the
    // maximised state. Other bounds (a least size that grew, a move of the host's) fill the
    // workspace again.
    if (Maximized && !FFilling && geometry() != FFilled) {
        if (FOperatorSizing) {
            Maximized = false;
        } else {
            FFollowing = true;
            FillWorkspace();
            FFollowing = false;
        }
    }
    if (FollowingWorkspace())
        return;
    if (OnBoundsChange)
        OnBoundsChange(this);
}

void TFormRUI::mousePressEvent(QMouseEvent* e)
{
    // What reaches the window itself is a press on its frame.
    QFrame::mousePressEvent(e);
    OperatorPressed();
}

void TFormRUI::moveEvent(QMoveEvent* e)
{
    QFrame::moveEvent(e);
    BoundsChanged();
}

void TFormRUI::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    FGrip->move(width() - FGrip->width() - 1, height() - FGrip->height() - 1);
    FGrip->raise();
    // The least size grew past the window's size: what lay beside or below it moves away. A
    // resize made while hidden arrives as the window shows, without the size it had.
    const QSize old = e->oldSize().isValid() ? e->oldSize() : FClearedSize;
    if (!Maximized && !FFilling && !FOperatorSizing && old.isValid() && old != size() &&
        size() == old.expandedTo(minimumSize()))
        KeepClearOfNeighbours(QRect(pos(), old));
    if (!Maximized)
        FClearedSize = size();
    BoundsChanged();
}

void TFormRUI::KeepClearOfNeighbours(const QRect& before)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // What each window takes: a maximised one the bounds it is restored to.
    struct TPlace {
        QWidget* Window;
        QRect Bounds;
    };
    std::vector<TPlace> places;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isHidden() || !w->property("WindowClass").isValid())
            continue;
        auto* f = AsScreen(w);
        places.push_back({w, f ? f->NormalBounds() : w->geometry()});
    }
    const auto placeOf = [&places](QWidget* w) -> TPlace* {
        for (TPlace& p : places)
            if (p.Window == w)
                return &p;
        return nullptr;
    };
    if (!placeOf(this))
        places.push_back({this, NormalBounds()});
    // Each window that grew (this one, then those it pushed) moves whatever it newly covers
    // below its bottom, or right of its right edge when it lay beside it.
    struct TGrown {
        QWidget* Window;
        QRect Before;
    };
    std::vector<TGrown> work{{this, before}};
    for (size_t k = 0; k < work.size() && k < 4 * places.size() + 1; ++k) {
        const QRect was = work[k].Before;
        const QRect now = placeOf(work[k].Window)->Bounds;
        for (TPlace& p : places) {
            if (p.Window == work[k].Window)
                continue;
            const QRect g = p.Bounds;
            if (!g.intersects(now) || g.intersects(was))
                continue;
            QPoint to = g.topLeft();
            if (g.top() >= was.top() + was.height())
                to.setY(now.top() + now.height());
            else
                to.setX(now.left() + now.width());
            p.Bounds.moveTopLeft(to);
            // A window whose own growth is still to be told (it grew while hidden) keeps clear
            // from the size it had; the growth moves what it covers when it is told.
            const auto* pushed = AsScreen(p.Window);
            const QRect pushedWas = pushed && !pushed->Maximized && pushed->FClearedSize.isValid()
                                        ? QRect(g.topLeft(), pushed->FClearedSize)
                                        : g;
            if (auto* f = AsScreen(p.Window); f && f->Maximized) {
                // It stays maximised; restored, it lies clear of the others.
                f->SavedBounds.Left = to.x();
                f->SavedBounds.Top = to.y();
                if (f->OnBoundsChange)
                    f->OnBoundsChange(f);
            } else {
                p.Window->move(to);
            }
            work.push_back({p.Window, pushedWas});
        }
    }
}

void TFormRUI::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    if (!FRaised) {
        FRaised = true;
        raise();
    }
}

void TFormRUI::changeEvent(QEvent* e)
{
    QFrame::changeEvent(e);
    if (e->type() == QEvent::WindowTitleChange)
        FTitle->setText(windowTitle());
    else if (e->type() == QEvent::ParentChange) {
        UpdateParentRect();
        WatchWorkspace();
    } else if (e->type() == QEvent::FontChange) {
        UpdateParentRect();
    }
}

bool TFormRUI::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == FCaptionBar || watched == FTitle) {
        switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton) {
                raise();
                FDragging = true;
                FDragOffset = m->globalPosition().toPoint() - pos();
            }
            // Taken here: passed on, the title's press would reach the bar and the window too.
            OperatorPressed();
            return true;
        }
        case QEvent::MouseMove:
            if (FDragging)
                MoveProposed(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - FDragOffset);
            break;
        case QEvent::MouseButtonRelease: FDragging = false; break;
        case QEvent::MouseButtonDblClick: SysCommand(SC_MAXIMIZE_CAPTION); return true;
        default: break;
        }
    }
    return QFrame::eventFilter(watched, e);
}
