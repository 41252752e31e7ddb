#pragma once
// Colour ramps for panels and report headers. Colours are 24-bit with red in the low byte.
#include <cstdint>

class QPainter;

enum TGradientStyle : int {
    gsHorizontal = 0,
    gsVertical = 1,
    gsEllipse = 2,
    gsVerticalMirror = 3,
    gsHorizontalMirror = 5,
};

// Windows-style MulDiv: a * b / c rounded half away from zero; 0 when c is 0.
int MulDiv(int a, int b, int c);

// Fills the rectangle with a ramp from one colour to another; styles outside the table paint nothing.
void DrawGradientBox(QPainter* canvas, uint32_t fromColor, uint32_t toColor, int style, int left, int top,
                     int right, int bottom);
