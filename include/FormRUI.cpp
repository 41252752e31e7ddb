#include "FormRUI.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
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

// The bounds PlaceAt gave, until the pass once all windows are placed took them.
const char* const kPlacedBounds = "PlacedBounds";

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
    setProperty(kPlacedBounds, bounds);
}

void TFormRUI::KeepClearOnceAllPlaced(QWidget* canvas)
{
    if (!canvas)
        return;
    std::vector<TPlace> places = PlacesOn(canvas);
    for (TPlace& p : places)
        if (TFormRUI* f = AsScreen(p.Window); f && f->property(kPlacedBounds).toRect().isValid()) {
            // Placed from the project: what lay clear there stays clear, wherever a growth
            // told while the others were read has moved it since.
            p.Before = f->property(kPlacedBounds).toRect();
            p.Before.setSize(p.Before.size().boundedTo(p.Now.size()));
            f->setProperty(kPlacedBounds, QVariant());
        }
    Settle(places);
}

std::vector<TFormRUI::TPlace> TFormRUI::PlacesOn(QWidget* canvas)
{
    std::vector<TPlace> places;
    for (QObject* o : canvas->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isHidden() || !w->property("WindowClass").isValid())
            continue;
        // A maximised window takes the bounds it is restored to. A window whose own growth is
        // still to be told (it grew while hidden) lay clear at the size it had.
        TFormRUI* f = AsScreen(w);
        const QRect now = f ? f->NormalBounds() : w->geometry();
        QRect before = now;
        if (f && !f->Maximized && f->FClearedSize.isValid())
            before.setSize(f->FClearedSize.boundedTo(now.size()));
        places.push_back({w, before, now});
    }
    return places;
}

void TFormRUI::Settle(std::vector<TPlace>& places)
{
    // For each pair that lay clear: the one below (or, beside each other, the one to the right)
    // is the one that gives way, downwards (or to the right).
    struct TPair {
        size_t First, Second;
        bool Down;
    };
    std::vector<TPair> pairs;
    const auto below = [](const QRect& a, const QRect& b) { return a.top() >= b.top() + b.height(); };
    const auto right = [](const QRect& a, const QRect& b) { return a.left() >= b.left() + b.width(); };
    for (size_t i = 0; i < places.size(); ++i)
        for (size_t j = i + 1; j < places.size(); ++j) {
            const QRect& a = places[i].Before;
            const QRect& b = places[j].Before;
            if (a.isEmpty() || b.isEmpty() || a.intersects(b))
                continue;
            if (below(b, a))
                pairs.push_back({i, j, true});
            else if (below(a, b))
                pairs.push_back({j, i, true});
            else if (right(b, a))
                pairs.push_back({i, j, false});
            else
                pairs.push_back({j, i, false});
        }
    // Upper and left ones first, so that most pushes are final in the first pass.
    std::stable_sort(pairs.begin(), pairs.end(), [&](const TPair& x, const TPair& y) {
        const QRect& a = places[x.First].Before;
        const QRect& b = places[y.First].Before;
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    // A window only ever moves down or right, each time to another's edge: the passes end.
    // The bound is for arrangements where pushes run round.
    const size_t bound = places.size() * places.size() + 1;
    bool moved = true;
    for (size_t pass = 0; moved && pass < bound; ++pass) {
        moved = false;
        for (const TPair& p : pairs) {
            const QRect& first = places[p.First].Now;
            QRect& second = places[p.Second].Now;
            if (!first.intersects(second))
                continue;
            if (p.Down)
                second.moveTop(first.top() + first.height());
            else
                second.moveLeft(first.left() + first.width());
            moved = true;
        }
    }
    if (moved) {
        // Still crossing after the bound: each window that covers one it lay clear of goes below
        // all of them.
        for (const TPair& p : pairs) {
            if (!places[p.First].Now.intersects(places[p.Second].Now))
                continue;
            int bottom = 0;
            for (const TPlace& q : places)
                bottom = std::max(bottom, q.Now.top() + q.Now.height());
            places[p.Second].Now.moveTop(bottom);
        }
    }
    for (TPlace& p : places) {
        TFormRUI* f = AsScreen(p.Window);
        if (f && !f->Maximized)
            f->FClearedSize = p.Now.size();
        const QPoint to = p.Now.topLeft();
        if (to == (f ? f->NormalBounds() : p.Window->geometry()).topLeft())
            continue;
        if (f && f->Maximized) {
            // It stays maximised; restored, it lies clear of the others.
            f->SavedBounds.Left = to.x();
            f->SavedBounds.Top = to.y();
            if (f->OnBoundsChange)
                f->OnBoundsChange(f);
        } else {
            p.Window->move(to);
        }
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
    // What the operator sees of the canvas: the part its scroll box shows, on the screen.
    QWidget* workspace = Workspace();
    QRect seen = parent->rect();
    if (workspace && workspace != parent)
        seen = QRect(parent->mapFrom(workspace, QPoint(0, 0)), workspace->size()) & parent->rect();
    if (QScreen* s = parent->screen()) {
        const QRect avail = s->availableGeometry();
        const QRect onScreen = QRect(parent->mapFromGlobal(avail.topLeft()), avail.size()) & seen;
        if (!onScreen.isEmpty())
            seen = onScreen;
    }
    // Candidates: the corner of what is seen, and beside and below every window.
    std::vector<QPoint> spots{seen.topLeft(), QPoint(0, 0)};
    for (const QRect& r : taken) {
        spots.emplace_back(r.left() + r.width(), r.top());
        spots.emplace_back(r.left(), r.top() + r.height());
        spots.emplace_back(seen.left(), r.top() + r.height());
        spots.emplace_back(r.left() + r.width(), seen.top());
        spots.emplace_back(0, r.top() + r.height());
    }
    std::sort(spots.begin(), spots.end(),
              [](const QPoint& a, const QPoint& b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
    const QSize size = this->size();
    const auto isFree = [&](const QPoint& at) {
        const QRect want(at, size);
        return std::none_of(taken.begin(), taken.end(), [&](const QRect& r) { return r.intersects(want); });
    };
    // In view where it can be: whole when it fits, else with its caption bar at least.
    const QSize inView = size.boundedTo(seen.size());
    for (const QPoint& at : spots)
        if (seen.contains(QRect(at, inView)) && isFree(at)) {
            move(at);
            return;
        }
    // Nothing in view is free: the first free place within the canvas' width, and the workspace
    // scrolls to it.
    QPoint chosen(seen.left(), 0);
    for (const QRect& r : taken)
        chosen.setY(std::max(chosen.y(), r.top() + r.height()));
    for (const QPoint& at : spots)
        if (at.x() >= 0 && at.y() >= 0 && (at.x() == 0 || at.x() + size.width() <= parent->width()) && isFree(at)) {
            chosen = at;
            break;
        }
    move(chosen);
    if (workspace && workspace != parent)
        if (auto* box = qobject_cast<QScrollArea*>(workspace->parentWidget())) {
            box->ensureWidgetVisible(this, 0, 0);
            // Again once the scroll bars the larger extent brings have taken their room.
            QTimer::singleShot(0, this, [this, box = QPointer<QScrollArea>(box)] {
                if (box && parentWidget() == box->widget())
                    box->ensureWidgetVisible(this, 0, 0);
            });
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
    std::vector<TPlace> places = PlacesOn(parent);
    const auto self = std::find_if(places.begin(), places.end(), [this](const TPlace& p) { return p.Window == this; });
    if (self != places.end())
        self->Before = before;
    else
        places.push_back({this, before, NormalBounds()});
    Settle(places);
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
