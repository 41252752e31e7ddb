#include "Clsworkspacemanager.h"

#include <QChildEvent>
#include <QDockWidget>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vqx::app {

TGradientPanel::TGradientPanel(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
}

void TGradientPanel::Paint(QPainter& p, const QRect& area, int top, int height)
{
    QLinearGradient g(0, -top, 0, height - top);
    g.setColorAt(0, QColor(192, 192, 192));
    g.setColorAt(1, QColor(0, 0, 0));
    p.fillRect(area, g);
}

void TGradientPanel::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    Paint(p, e->rect(), 0, height());
}

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    // The viewport paints the fill itself, every pixel of every exposed area: a screen window
    // that closes or moves, a resize or a scroll never leaves old pixels behind. The canvas
    // above it has no background of its own.
    auto* canvas = new QWidget;
    canvas->setObjectName("canvas");
    setWidget(canvas);
    canvas->setAutoFillBackground(false);  // after setWidget, which turns it on
    viewport()->setAutoFillBackground(false);
    canvas->resize(1, 1);
    canvas->installEventFilter(this);
}

TScrollBox::~TScrollBox()
{
    // The canvas and its screens go after this object; they stop reporting to it first.
    if (QWidget* canvas = widget()) {
        canvas->removeEventFilter(this);
        for (QObject* o : canvas->children())
            o->removeEventFilter(this);
    }
}

void TScrollBox::paintEvent(QPaintEvent* e)
{
    // The same ramp as the fill behind the box, placed as the fill places it.
    QPainter p(viewport());
    const QWidget* fill = parentWidget();
    const int top = fill ? viewport()->mapTo(fill, QPoint(0, 0)).y() : 0;
    TGradientPanel::Paint(p, e->rect(), top, fill ? fill->height() : viewport()->height());
}

void TScrollBox::SetExtent(int right, int bottom)
{
    widget()->resize(std::max(right, viewport()->width()), std::max(bottom, viewport()->height()));
}

void TScrollBox::UpdateExtent()
{
    int right = 0, bottom = 0;
    for (QObject* o : widget()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isHidden())
            continue;
        right = std::max(right, w->x() + w->width());
        bottom = std::max(bottom, w->y() + w->height());
    }
    SetExtent(right, bottom);
}

bool TScrollBox::viewportEvent(QEvent* e)
{
    const bool done = QScrollArea::viewportEvent(e);
    if (e->type() == QEvent::Resize && widget())
        UpdateExtent();
    return done;
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == widget()) {
        if (e->type() == QEvent::ChildAdded) {
            // Screens are watched for their own moves and sizes.
            if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child()))
                w->installEventFilter(this);
            UpdateExtent();
        } else if (e->type() == QEvent::ChildRemoved) {
            UpdateExtent();
        }
    } else if (watched->parent() == widget()) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            UpdateExtent();
            break;
        default:
            break;
        }
    }
    return QScrollArea::eventFilter(watched, e);
}

TWorkSpaceManager::TWorkSpaceManager(QMainWindow* dockSite, TScrollBox* firstBox) : FDockSite(dockSite)
{
    FBoxes.Add(firstBox);
}

static QDockWidget* PanelOf(const QWidget* box)
{
    // box -> fill -> dock panel contents; the dock is the first QDockWidget up the chain.
    for (QWidget* w = box ? box->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* d = qobject_cast<QDockWidget*>(w))
            return d;
    return nullptr;
}

TScrollBox* TWorkSpaceManager::AddWorkSpace(QDockWidget* reference, const QString& name)
{
    auto* dock = new QDockWidget(name, FDockSite);
    dock->setObjectName(QStringLiteral("pnlWorkSpace%1").arg(FBoxes.Count));
    dock->setFeatures(reference ? reference->features() : QDockWidget::DockWidgetMovable);
    dock->setContextMenuPolicy(reference ? reference->contextMenuPolicy() : Qt::DefaultContextMenu);
    auto* fill = new TGradientPanel(dock);
    auto* box = new TScrollBox(fill);
    auto* lay = new QVBoxLayout(fill);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(box);
    dock->setWidget(fill);
    if (reference) {
        FDockSite->tabifyDockWidget(reference, dock);
    } else {
        FDockSite->addDockWidget(Qt::TopDockWidgetArea, dock);
    }
    dock->show();
    dock->raise();
    FBoxes.Add(box);
    FCurrent = FBoxes.Count - 1;
    return box;
}

void TWorkSpaceManager::Remove(int index)
{
    if (index <= 0 || index >= FBoxes.Count)
        return;
    TScrollBox* box = FBoxes.Items[index];
    QWidget* fill = box->parentWidget();
    QDockWidget* dock = PanelOf(box);
    FBoxes.Delete(index);
    delete box;
    delete fill;
    delete dock;
    // Keep the current index on a workspace that exists: the one before a removed current one.
    if (FCurrent >= index)
        FCurrent = std::max(0, FCurrent - 1);
    if (FCurrent >= FBoxes.Count)
        FCurrent = FBoxes.Count - 1;
}

void TWorkSpaceManager::RemoveCurrent()
{
    Remove(FCurrent);
}

void TWorkSpaceManager::RemoveAllButFirst()
{
    for (int i = FBoxes.Count - 1; i >= 1; --i)
        Remove(i);
}

TScrollBox* TWorkSpaceManager::FindShowing()
{
    for (int i = 0; i < FBoxes.Count; ++i) {
        QDockWidget* dock = GetPanel(i);
        // A tab behind another stays "visible" to Qt; only its region tells it is covered.
        if (dock && dock->isVisible() && !dock->visibleRegion().isEmpty()) {
            FCurrent = i;
            return FBoxes.Items[i];
        }
    }
    return nullptr;
}

TScrollBox* TWorkSpaceManager::GetBox(int index) const
{
    return index >= 0 && index < FBoxes.Count ? FBoxes.Items[index] : nullptr;
}

QDockWidget* TWorkSpaceManager::GetPanel(int index) const
{
    return PanelOf(GetBox(index));
}

QString TWorkSpaceManager::GetName(int index) const
{
    QDockWidget* d = GetPanel(index);
    return d ? d->windowTitle() : QString();
}

void TWorkSpaceManager::SetName(int index, const QString& name)
{
    if (QDockWidget* d = GetPanel(index))
        d->setWindowTitle(name);
}

int TWorkSpaceManager::IndexOfBox(const QWidget* box) const
{
    for (int i = 0; i < FBoxes.Count; ++i)
        if (FBoxes.Items[i] == box)
            return i;
    return 0;
}

int TWorkSpaceManager::IndexOfForm(const QWidget* window) const
{
    const QWidget* parent = window ? window->parentWidget() : nullptr;
    if (!parent)
        return 0;
    for (int i = 0; i < FBoxes.Count; ++i)
        if (FBoxes.Items[i] == parent || FBoxes.Items[i]->Canvas() == parent)
            return i;
    return 0;
}

}  // namespace vqx::app
