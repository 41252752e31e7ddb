#include "ClsColMap.h"

#include <QColor>
#include <QPainter>

#include <cmath>

namespace rgraphcolor {

namespace {

// Every channel keeps its low 8 bits, whatever the index made of it.
TColor Rgb(long long r, long long g, long long b)
{
    return TColor(r & 0xFF) | TColor(g & 0xFF) << 8 | TColor(b & 0xFF) << 16;
}

// The products of the JET scale are formed with a 64-bit mantissa (long double on this
// platform): 3.98 * 50 then stays below 199, as the scale's tables expect.
long long Jet(long double x) { return static_cast<long long>(std::trunc(x)); }
constexpr long double kJetStep = static_cast<long double>(3.98);

}  // namespace

TClsColMap::TClsColMap()
    : Names{"HSV", "JET", "HOT", "COOL", "GrayLegend"}, Maps{&ColorHSV, &ColorJET, &ColorHOT, &ColorCOOL, &ColorGray}
{
}

TColor TClsColMap::ColorHSV(int i)
{
    const long long b = 255LL - i;
    if (b < 43)
        return Rgb(255, 0, 6 * b);
    if (b < 86)
        return Rgb(255 - 6LL * (212 - i), 0, 255);
    if (b < 129)
        return Rgb(0, 6LL * (169 - i), 255);
    if (b < 172)
        return Rgb(0, 255, 255 - 6LL * (126 - i));
    if (b < 215)
        return Rgb(6LL * (83 - i), 255, 0);
    if (b < 256)
        return Rgb(255, 255 - 6LL * (40 - i), 0);
    return 0;
}

TColor TClsColMap::ColorJET(int i)
{
    if (i < 32)
        return Rgb(Jet(3.5L * i + 143), 0, 0);
    if (i < 96)
        return Rgb(255, Jet(kJetStep * (i - 32)), 0);
    if (i < 160)
        return Rgb(Jet(255 - kJetStep * (i - 96)), 255, Jet(kJetStep * (i - 96)));
    if (i < 224)
        return Rgb(0, Jet(255 - kJetStep * (i - 160)), 255);
    if (i < 256)
        return Rgb(0, 0, Jet(255 - 3.5L * (i - 224)));
    return 0;
}

TColor TClsColMap::ColorHOT(int i)
{
    const long long b = 255LL - i;
    if (b < 85)
        return Rgb(255, 255, 255 - 3 * b);
    if (b < 170)
        return Rgb(255, 255 - 3 * (b - 85), 0);
    if (b < 256)
        return Rgb(255 - 3 * (b - 170), 0, 0);
    return 0;
}

TColor TClsColMap::ColorCOOL(int i)
{
    if (i > 255)
        return 0;
    return Rgb(255LL - i, i, 255);
}

TColor TClsColMap::ColorGray(int i) { return Rgb(i, i, i); }

TColor TClsColMap::Color(int k, int index) const
{
    return k >= 0 && k < kColorMapCount ? Maps[k](index) : 0;
}

int TClsColMap::LegendIndex(int n, int count)
{
    // Rounded to single precision before the truncation, as the legend always was.
    const float v = static_cast<float>(255.0 - double(n) / double(count) * 255.0);
    return static_cast<int>(std::trunc(v));
}

void TClsColMap::DrawLegend(int count, int left, int k, QPainter& canvas, int top, int right) const
{
    for (int n = 0; n < count; ++n) {
        const TColor c = Color(k, LegendIndex(n, count));
        if (right > left)
            canvas.fillRect(left, top + n, right - left, 1, QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)));
    }
}

}  // namespace rgraphcolor
