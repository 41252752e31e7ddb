#pragma once
// Where a window of its own (a tool, a viewer) opens: on the screen, and over none of the
// program's other windows.
#include <QRect>

#include <vector>

class QWidget;

namespace vqx {

// What a new window must keep off: rectangles in screen coordinates, in three weights.
struct TKeepOff {
    std::vector<QRect> Bars;     // a main window's caption, menu and tool bars: never covered
    std::vector<QRect> Windows;  // the other windows
    std::vector<QRect> Main;     // a main window's own area, the last thing to cover
};

// The top-left corner for a frame of size within available: the first place, top to bottom then
// left to right, that covers nothing of keepOff; when every place covers something, the one that
// covers the least of the bars, then of the other windows, then of the main windows, lowest
// and rightmost first (away from the bars).
QPoint ClearPlace(const QRect& available, const QSize& frame, const TKeepOff& keepOff);

// What the program's visible windows other than window hold on its screen, window frames
// included (a window the window manager has not framed yet is taken with the frame others have).
TKeepOff KeepOffOf(const QWidget* window);

// Moves window (a window of its own, not shown yet or just shown) to ClearPlace in the available
// geometry of the main window's screen.
void PlaceClearOnScreen(QWidget* window);

}  // namespace vqx
