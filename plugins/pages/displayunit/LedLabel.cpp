/*
 * Paints a text as a row of segment cells. The setters store text, segment sizes, cell kinds and
 * colours and ask for a repaint; paintEvent then walks the text, gives a cell to each character
 * except isolated dots, and hands it to PaintCell. PaintCell gets a bit mask for the character and
 * draws each segment lit or unlit by its bit. sizeHint and paintEvent must skip the same dots, or
 * the hinted width and the painted row would differ.
 */
#include "LedLabel.h"

#include <QMouseEvent>
#include <QPainter>

#include <cctype>

namespace qpx {

namespace {

// In "1.5" the dot is isolated and shares the cell of the 1; in "1..5" neither dot is, so each
// takes a cell of its own.
bool IsolatedDot(const std::string& t, size_t i)
{
    return t[i] == '.' && !(i > 0 && t[i - 1] == '.') && !(i + 1 < t.size() && t[i + 1] == '.');
}

}  // namespace

TLedLabel::TLedLabel(QWidget* parent) : QWidget(parent)
{
    // Qt then skips erasing the background, so paintEvent has to cover the whole widget; its first
    // fill does this.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TLedLabel::SetText(const std::string& text)
{
    if (text == FText)
        return;
    FText = text;
    update();
}

void TLedLabel::SetSegments(int width, int height, int thickness)
{
    FSegW = width;
    FSegH = height;
    FThick = thickness;
    // The cell size follows from these numbers, so layouts must be told to ask for sizeHint again.
    updateGeometry();
    update();
}

void TLedLabel::SetCellKinds(const std::vector<int>& kinds)
{
    FKinds = kinds;
    update();
}

void TLedLabel::SetColors(const QColor& background, const QColor& unlit, const QColor& lit)
{
    FBackground = background;
    FUnlit = unlit;
    FLit = lit;
    update();
}

// With the default 16, 20 and 4 a cell is 16 + 12 + 6 = 34 wide and 40 + 12 = 52 high. The width
// includes room for the point at the right of the character.
int TLedLabel::CellWidth() const { return FSegW + 3 * FThick + 6; }
int TLedLabel::CellHeight() const { return 2 * FSegH + 3 * FThick; }

QSize TLedLabel::sizeHint() const
{
    int cells = 0;
    for (size_t i = 0; i < FText.size(); ++i)
        if (!IsolatedDot(FText, i))
            ++cells;
    // An empty text still asks for one cell. The extra 8 pixels are a margin of 4 on each side:
    // "12.5" has three cells, so the default hint is 3 * 34 + 8 = 110 by 60.
    return {std::max(1, cells) * CellWidth() + 8, CellHeight() + 8};
}

unsigned TLedLabel::SevenSegments(char c)
{
    // a b c d e f g = bits 0..6
    static const unsigned kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    static const unsigned kLetters[26] = {0x77, 0x7C, 0x39, 0x5E, 0x79, 0x71, 0x3D, 0x76, 0x06, 0x1E, 0x75, 0x38, 0x37,
                                          0x54, 0x3F, 0x73, 0x67, 0x50, 0x6D, 0x78, 0x3E, 0x1C, 0x7E, 0x76, 0x6E, 0x5B};
    // isalpha needs a value in the unsigned char range, and a plain char may be negative.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return kDigits[u - '0'];
    if (std::isalpha(u))
        return kLetters[std::toupper(u) - 'A'];
    switch (u) {
    case '-': return 0x40;
    case '_': return 0x08;
    case '=': return 0x48;
    case '[': case '(': return 0x39;
    case ']': case ')': return 0x0F;
    case '\'': return 0x02;
    case '"': return 0x22;
    case '?': return 0x53;
    default: return 0;
    }
}

// The bit order has to match the tests in PaintCell, from bit 0 for the left half of the top bar
// to bit 15 for the lower-right diagonal. A character without an entry gives 0, a cell with no lit
// segment.
unsigned TLedLabel::SixteenSegments(char c)
{
    // a1 a2 b c d1 d2 e f g1 g2 h i j k l m = bits 0..15 (h..m: upper-left diagonal, upper
    // middle, upper-right diagonal, lower-left diagonal, lower middle, lower-right diagonal)
    enum : unsigned {
        A1 = 1u << 0, A2 = 1u << 1, B = 1u << 2, C = 1u << 3, D1 = 1u << 4, D2 = 1u << 5, E = 1u << 6, F = 1u << 7,
        G1 = 1u << 8, G2 = 1u << 9, H = 1u << 10, I = 1u << 11, J = 1u << 12, K = 1u << 13, L = 1u << 14, M = 1u << 15,
        A = A1 | A2, D = D1 | D2, G = G1 | G2,
    };
    static const unsigned kDigits[10] = {
        A | B | C | D | E | F | J | K, B | C | J, A | B | G | E | D, A | B | G2 | C | D, F | G | B | C,
        A | F | G | C | D, A | F | G | E | C | D, A | B | C, A | B | C | D | E | F | G, A | B | C | D | F | G};
    static const unsigned kLetters[26] = {
        A | B | C | E | F | G, A | B | C | D | I | L | G2, A | D | E | F, A | B | C | D | I | L, A | D | E | F | G1,
        A | E | F | G1, A | C | D | E | F | G2, B | C | E | F | G, A | D | I | L, B | C | D | E, E | F | G1 | J | M,
        D | E | F, B | C | E | F | H | J, B | C | E | F | H | M, A | B | C | D | E | F, A | B | E | F | G,
        A | B | C | D | E | F | M, A | B | E | F | G | M, A | C | D | F | G, A | I | L, B | C | D | E | F,
        E | F | K | J, B | C | E | F | K | M, H | J | K | M, H | J | L, A | D | J | K};
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return kDigits[u - '0'];
    if (std::isalpha(u))
        return kLetters[std::toupper(u) - 'A'];
    switch (u) {
    case '-': return G;
    case '_': return D;
    case '+': return G | I | L;
    case '*': return G | H | I | J | K | L | M;
    case '/': return J | K;
    case '=': return G | D;
    default: return 0;
    }
}

void TLedLabel::PaintCell(QPainter& p, QPoint o, char c, int kind, bool dot)
{
    // The strokes run along x0, xm, x1 and y0, y1, y2. With the default sizes and o at (0, 0)
    // these are 4, 12, 20 and 2, 24, 46.
    const int t = FThick;
    const int x0 = o.x() + t;
    const int x1 = x0 + FSegW;
    const int xm = (x0 + x1) / 2;
    const int y0 = o.y() + t / 2;
    const int y1 = y0 + FSegH + t / 2;
    const int y2 = y1 + FSegH + t / 2;
    QPen pen;
    pen.setWidth(t);
    // Flat ends stop at the given points; Qt's default square cap would add half the pen width at
    // each end and run into neighbouring segments.
    pen.setCapStyle(Qt::FlatCap);
    auto seg = [&](bool lit, int ax, int ay, int bx, int by) {
        pen.setColor(lit ? FLit : FUnlit);
        p.setPen(pen);
        p.drawLine(QPoint(ax, ay), QPoint(bx, by));
    };
    const int g = 1;  // gap between segments
    // Kind 2 is tested before the colon, so a ':' in a lamp cell lights the bars instead of
    // drawing two points.
    if (kind == 2) {
        // A unit lamp: two bars, lit when the code asks for them.
        const bool lit = c != ' ' && c != '0';
        seg(lit, x0, y0 + t, x1, y0 + t);
        seg(lit, x0, y2 - t, x1, y2 - t);
    } else if (c == ':') {
        p.fillRect(QRect(xm - t / 2, (y0 + y1) / 2 - t / 2, t, t), FLit);
        p.fillRect(QRect(xm - t / 2, (y1 + y2) / 2 - t / 2, t, t), FLit);
    } else if (kind == 1) {
        const unsigned s = SixteenSegments(c);
        seg(s & 1u, x0 + g, y0, xm - g, y0);
        seg(s & 2u, xm + g, y0, x1 - g, y0);
        seg(s & 4u, x1, y0 + g, x1, y1 - g);
        seg(s & 8u, x1, y1 + g, x1, y2 - g);
        seg(s & 16u, x0 + g, y2, xm - g, y2);
        seg(s & 32u, xm + g, y2, x1 - g, y2);
        seg(s & 64u, x0, y1 + g, x0, y2 - g);
        seg(s & 128u, x0, y0 + g, x0, y1 - g);
        seg(s & 256u, x0 + g, y1, xm - g, y1);
        seg(s & 512u, xm + g, y1, x1 - g, y1);
        seg(s & 1024u, x0 + t, y0 + t, xm - t / 2, y1 - t);
        seg(s & 2048u, xm, y0 + g + t / 2, xm, y1 - g - t / 2);
        seg(s & 4096u, x1 - t, y0 + t, xm + t / 2, y1 - t);
        seg(s & 8192u, xm - t / 2, y1 + t, x0 + t, y2 - t);
        seg(s & 16384u, xm, y1 + g + t / 2, xm, y2 - g - t / 2);
        seg(s & 32768u, xm + t / 2, y1 + t, x1 - t, y2 - t);
    } else {
        const unsigned s = SevenSegments(c);
        seg(s & 1u, x0 + g, y0, x1 - g, y0);
        seg(s & 2u, x1, y0 + g, x1, y1 - g);
        seg(s & 4u, x1, y1 + g, x1, y2 - g);
        seg(s & 8u, x0 + g, y2, x1 - g, y2);
        seg(s & 16u, x0, y1 + g, x0, y2 - g);
        seg(s & 32u, x0, y0 + g, x0, y1 - g);
        seg(s & 64u, x0 + g, y1, x1 - g, y1);
    }
    // Lamp and colon cells get this point too; it is unlit unless an isolated dot follows the
    // character.
    p.fillRect(QRect(x1 + t, y2 - t / 2, t, t), dot ? FLit : FUnlit);
}

void TLedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), FBackground);
    const int top = std::max(2, (height() - CellHeight()) / 2);
    // cell falls behind i at each isolated dot: in "1.5" the 5 has i = 2 but cell = 1. Kinds and x
    // positions go by cell.
    int cell = 0;
    for (size_t i = 0; i < FText.size(); ++i) {
        if (IsolatedDot(FText, i))
            continue;
        const bool dot = i + 1 < FText.size() && IsolatedDot(FText, i + 1);
        const int kind = cell < static_cast<int>(FKinds.size()) ? FKinds[static_cast<size_t>(cell)] : 0;
        PaintCell(p, QPoint(4 + cell * CellWidth(), top), FText[i], kind, dot);
        ++cell;
    }
}

// The base class would pass a double click on to mousePressEvent; here the second click emits
// DoubleClicked alone.
void TLedLabel::mouseDoubleClickEvent(QMouseEvent*) { emit DoubleClicked(); }

// The event lives only during this call, so receivers must be connected directly and must not keep
// the pointer.
void TLedLabel::mousePressEvent(QMouseEvent* e) { emit MousePressed(e); }

}  // namespace qpx
