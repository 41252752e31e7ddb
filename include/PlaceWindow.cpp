/*
 * Finds a spot on the screen where a window covers as little as possible of the program's other
 * visible windows. PlaceClearOnScreen picks the screen, has KeepOffOf collect the occupied
 * rectangles, adds the frame to the window's size and moves the window to the corner ClearPlace
 * returns. ClearPlace is plain geometry and touches no widget. Positions are global screen
 * coordinates and sizes include window frames.
 */
#include "PlaceWindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QMargins>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QWidget>

#include <algorithm>
#include <tuple>

namespace vqx {

namespace {

// Overlaps are summed per rectangle, so ground shared by two of them counts twice. Rectangles that
// only touch add nothing.
long long Covered(const QRect& a, const std::vector<QRect>& rects)
{
    long long area = 0;
    for (const QRect& r : rects) {
        const QRect i = a & r;
        if (!i.isEmpty())
            area += static_cast<long long>(i.width()) * i.height();
    }
    return area;
}

QRect GlobalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// The frame a window manager put around a window, or none where it has not yet.
QMargins FrameOf(const QWidget* w)
{
    const QRect f = w->frameGeometry();
    const QRect g = w->geometry();
    // QRect's right and bottom are inclusive, but subtracting like from like cancels that. Equal
    // rectangles give null margins, which Framed reads as not framed yet.
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

bool Framed(const QMargins& m) { return !m.isNull(); }

}  // namespace

QPoint ClearPlace(const QRect& available, const QSize& frame, const TKeepOff& keepOff)
{
    const int w = frame.width();
    const int h = frame.height();
    // The outer max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With an area 800 wide from 0 and a frame 1000 wide, maxX is 0, not -200, so an
    // oversized frame starts at the left edge.
    const int maxX = std::max(available.left(), available.left() + available.width() - w);
    const int maxY = std::max(available.top(), available.top() + available.height() - h);
    std::vector<int> xs{available.left(), maxX};
    std::vector<int> ys{available.top(), maxY};
    for (const std::vector<QRect>* list : {&keepOff.Bars, &keepOff.Windows, &keepOff.Main})
        for (const QRect& r : *list) {
            // Only corners that put the frame flush against an obstacle or the screen edge are
            // tried, not every pixel. An obstacle at left 100, 50 wide, fills 100 to 149; a frame
            // 40 wide then fits from 150, or from 60 filling 60 to 99. left() + width() is used
            // because right() would give 149.
            xs.push_back(r.left() + r.width());
            xs.push_back(r.left() - w);
            ys.push_back(r.top() + r.height());
            ys.push_back(r.top() - h);
        }
    // Candidates beyond the screen are pulled back to its edge rather than dropped, which can
    // create duplicates.
    for (int& x : xs)
        x = std::clamp(x, available.left(), maxX);
    for (int& y : ys)
        y = std::clamp(y, available.top(), maxY);
    // Sorting gives the loops below their reading order and brings equal values together, as
    // std::unique needs.
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    using TCost = std::tuple<long long, long long, long long>;
    // Tuples compare from the first element on, so one pixel of a bar outweighs any area of other
    // windows: (0, 5000, 0) is less than (1, 0, 0).
    const TCost none{0, 0, 0};
    bool have = false;
    TCost best{};
    QPoint chosen = available.topLeft();
    for (const int y : ys)
        for (const int x : xs) {
            const QRect at(x, y, w, h);
            const TCost cost{Covered(at, keepOff.Bars), Covered(at, keepOff.Windows), Covered(at, keepOff.Main)};
            if (cost == none)
                return {x, y};  // the first free place in reading order
            // Covering something: the least, and the later in reading order, the lower right.
            if (!have || cost <= best) {
                have = true;
                best = cost;
                chosen = {x, y};
            }
        }
    return chosen;
}

TKeepOff KeepOffOf(const QWidget* window)
{
    TKeepOff keepOff;
    // The frame the window manager gives the program's windows, for those it has not framed yet.
    QMargins usual;
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other->isVisible() && Framed(FrameOf(other))) {
            // The first framed window found stands for all; if there is none, usual stays null and
            // unframed windows count with their bare geometry.
            usual = FrameOf(other);
            break;
        }
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || other->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        const Qt::WindowType type = other->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen)
            continue;
        const QMargins margins = Framed(FrameOf(other)) ? FrameOf(other) : usual;
        const QRect frame = other->geometry().marginsAdded(margins);
        auto* main = qobject_cast<QMainWindow*>(other);
        if (!main) {
            keepOff.Windows.push_back(frame);
            continue;
        }
        // The bars added below lie within this area or its frame, so covering one normally costs
        // in both weights.
        keepOff.Main.push_back(frame);
        // The caption, then what a click on the main window's commands lands on.
        if (margins.top() > 0)
            keepOff.Bars.emplace_back(frame.left(), frame.top(), frame.width(), margins.top());
        if (QWidget* menu = main->menuWidget(); menu && menu->isVisible())
            keepOff.Bars.push_back(GlobalRect(menu));
        // findChildren searches all levels, so the window() test drops tool bars that sit in
        // another window nested under main. A floating bar is a window of its own.
        for (QToolBar* bar : main->findChildren<QToolBar*>())
            if (bar->isVisible() && !bar->isFloating() && bar->window() == main)
                keepOff.Bars.push_back(GlobalRect(bar));
    }
    return keepOff;
}

void PlaceClearOnScreen(QWidget* window)
{
    if (!window)
        return;
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && qobject_cast<QMainWindow*>(w)) {
            main = w;
            break;
        }
    // The first other visible main window decides the screen, so a tool opens beside it even if
    // the tool itself is on another one.
    QScreen* screen = main ? main->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const TKeepOff keepOff = KeepOffOf(window);
    // Its own frame: what the window manager gave it, else what it gives the others.
    QMargins margins = FrameOf(window);
    if (!Framed(margins))
        for (const QWidget* other : QApplication::topLevelWidgets())
            if (other != window && other->isVisible() && Framed(FrameOf(other))) {
                margins = FrameOf(other);
                break;
            }
    // A window of 400 x 300 with margins 4, 30, 4, 4 needs a place of 408 x 334.
    const QSize frame = window->size().grownBy(margins);
    // QWidget::move sets the corner of the frame, not of the client area, which matches the framed
    // size passed here.
    window->move(ClearPlace(screen->availableGeometry(), frame, keepOff));
}

}  // namespace vqx
