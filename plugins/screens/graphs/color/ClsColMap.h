#pragma once
// Five colour scales of 256 steps: a colour index 0..255 becomes a colour. Indexes outside that
// range are answered too (each scale in its own way), since the screen passes them unclipped.
#include "ClsValueList.h"

#include <string>

class QPainter;

namespace rgraphcolor {

enum TColorMapType { cmHSV = 0, cmJET = 1, cmHOT = 2, cmCOOL = 3, cmGray = 4 };
inline constexpr int kColorMapCount = 5;

class TClsColMap {
public:
    using TMapFn = TColor (*)(int index);

    TClsColMap();

    std::string Names[kColorMapCount];
    TMapFn Maps[kColorMapCount];

    static TColor ColorHSV(int i);
    static TColor ColorJET(int i);
    static TColor ColorHOT(int i);
    static TColor ColorCOOL(int i);
    static TColor ColorGray(int i);

    // The colour of index on scale k; black for a scale number outside the table.
    TColor Color(int k, int index) const;
    // count horizontal lines of scale k, the first (index 255) at top, each one pixel lower,
    // from left to right (right itself not painted).
    void DrawLegend(int count, int left, int k, QPainter& canvas, int top, int right) const;
    // The index of line n of count legend lines.
    static int LegendIndex(int n, int count);
};

}  // namespace rgraphcolor
