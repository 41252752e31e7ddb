// Where a window of its own opens: the first free place, else the one that covers least, never
// the main window's commands.
#include "PlaceWindow.h"

#include <gtest/gtest.h>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
QT_END_NAMESPACE

namespace {

// A screen of 1000 x 700; a main window's caption, menu bar and tool bar along its top.
vqx::TKeepOff MainWindow(const QRect& frame)
{
    vqx::TKeepOff k;
    k.Main.push_back(frame);
    k.Bars = {QRect(frame.left(), frame.top(), frame.width(), 25), QRect(frame.left(), frame.top() + 25, frame.width(), 20),
              QRect(frame.left(), frame.top() + 45, frame.width(), 30)};
    return k;
}

}  // namespace

TEST(PlaceWindow, FirstFreePlaceElseTheLeastCoveredAwayFromTheCommands)
{
    const QRect screen(0, 0, 1000, 700);
    struct TCase {
        const char* Name;
        vqx::TKeepOff KeepOff;
        QSize Frame;
        QPoint Expected;
    };
    vqx::TKeepOff fullWithViewer = MainWindow(screen);
    fullWithViewer.Windows.push_back(QRect(700, 600, 300, 100));
    vqx::TKeepOff offScreen;
    offScreen.Windows.push_back(QRect(0, 0, 400, 300));
    const TCase cases[] = {
        {"nothing else on the screen: its corner", {}, {470, 70}, {0, 0}},
        // Right of the main window's 600 pixels, at the top.
        {"a main window on the left part", MainWindow(QRect(0, 0, 600, 700)), {300, 100}, {600, 0}},
        // Every place covers the main window as much: the lowest, rightmost one, below the bars.
        {"a main window over the whole screen", MainWindow(screen), {300, 100}, {700, 600}},
        // The bottom right corner holds a viewer: left of it, still at the bottom.
        {"a main window over the whole screen and a viewer", fullWithViewer, {300, 100}, {400, 600}},
        // Right of the window at the corner.
        {"a window at the corner", offScreen, {300, 100}, {400, 0}},
        // Larger than the screen: its top left corner stays on it.
        {"larger than the screen", {}, {1200, 800}, {0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(vqx::ClearPlace(screen, c.Frame, c.KeepOff), c.Expected);
    }
}
