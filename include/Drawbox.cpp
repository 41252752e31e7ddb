/*
 * Paints a colour ramp as a stack of flat-coloured shapes, one fill per step. The style picks
 * bands along one axis, shrinking ellipses, or line pairs closing in from two opposite edges.
 * MulDiv places the band edges and, through Step, blends each colour channel, so both round alike.
 * The painter's pen and brush are put back at the end.
 */
#include "Drawbox.h"

#include <QPainter>

#include <cstdlib>

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return 0;
    const long long p = static_cast<long long>(a) * b;
    // Half the divisor is added to magnitudes and the sign put back after: -5 / 2 becomes (5 + 1)
    // / 2 = 3, then -3.
    const long long q = (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}

namespace {

QColor Step(uint32_t from, uint32_t to, int step, int steps)
{
    auto part = [&](int shift) {
        const int f = static_cast<int>((from >> shift) & 0xFF);
        const int t = static_cast<int>((to >> shift) & 0xFF);
        // The difference may be negative, so a channel can fall: 200 to 100 at step 127 of 255
        // gives 200 - 50 = 150.
        return static_cast<uint8_t>(f + MulDiv(step, t - f, steps));
    };
    return QColor(part(0), part(8), part(16));
}

}  // namespace

void DrawGradientBox(QPainter* canvas, uint32_t from, uint32_t to, int style, int left, int top, int right,
                     int bottom)
{
    if (!canvas)
        return;
    const int width = right - left;
    const int height = bottom - top;
    canvas->save();
    canvas->setPen(Qt::NoPen);
    switch (style) {
    case gsHorizontal:
        for (int i = 0; i < 255; ++i) {
            // Neighbouring bands share a rounded edge, so no gap opens. At width 100 the first
            // band runs from 0 to 0 and paints nothing.
            const int x0 = left + MulDiv(i, width, 256);
            const int x1 = left + MulDiv(i + 1, width, 256);
            canvas->fillRect(QRect(QPoint(x0, top), QPoint(x1 - 1, bottom - 1)), Step(from, to, i, 255));
        }
        if (width > 0) // the last band reaches the right edge
            canvas->fillRect(QRect(QPoint(left + MulDiv(255, width, 256), top), QPoint(right - 1, bottom - 1)),
                             Step(from, to, 254, 255));
        break;
    case gsVertical:
        for (int i = 0; i < 255; ++i) {
            const int y0 = top + MulDiv(i, height, 256);
            const int y1 = top + MulDiv(i + 1, height, 256);
            canvas->fillRect(QRect(QPoint(left, y0), QPoint(right - 1, y1 - 1)), Step(from, to, i, 255));
        }
        if (height > 0)
            canvas->fillRect(QRect(QPoint(left, top + MulDiv(255, height, 256)), QPoint(right - 1, bottom - 1)),
                             Step(from, to, 254, 255));
        break;
    case gsEllipse: {
        const double dx = width * 0.75 / 155.0;
        const double dy = height * 0.75 / 155.0;
        const double x0 = -width / 4.0, y0 = -height / 4.0;
        const double x1 = width + width / 4.0, y1 = height + height / 4.0;
        // Largest first, each over the last, so the start colour stays outermost.
        for (int n = 0; n < 155; ++n) {
            canvas->setBrush(Step(from, to, n, 155));
            canvas->drawEllipse(QRectF(QPointF(x0 + n * dx, y0 + n * dy), QPointF(x1 - n * dx, y1 - n * dy)));
        }
        break;
    }
    case gsVerticalMirror: {
        const int half = height / 2;
        // Both edges get the start colour; the ramp nears the end colour at the middle.
        for (int i = 0; i < half; ++i) {
            const QColor c = Step(from, to, i, half);
            canvas->fillRect(QRect(left, top + i, width, 1), c);
            canvas->fillRect(QRect(left, bottom - 1 - i, width, 1), c);
        }
        break;
    }
    case gsHorizontalMirror: {
        const int half = width / 2;
        for (int i = 0; i < half; ++i) {
            const QColor c = Step(from, to, i, half);
            canvas->fillRect(QRect(left + i, top, 1, height), c);
            canvas->fillRect(QRect(right - 1 - i, top, 1, height), c);
        }
        break;
    }
    default:
        break;
    }
    canvas->restore();
}
