// Colour names and numbers of property rows, and the small text helpers of the grid's unit.
#include "ClsValueList.h"

#include "FieldText.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ColorToString searches this table by value and StringToColor by name, both from the top, so the
// order of the rows matters only where two rows share a value.
struct TColorName {
    TColor Color;
    const char* Name;
};

// Index 5 becomes 0xFF000005; ColorToQColor recognises the top byte and takes the index out of the
// low one.
constexpr TColor SysColor(int index) { return 0xFF000000u | static_cast<TColor>(index); }

// Names used in device descriptions and project files; the first name of a colour is the one
// written back.
constexpr TColorName kColorNames[] = {
    {0x000000, "clBlack"},   {0x000080, "clMaroon"},  {0x008000, "clGreen"},     {0x008080, "clOlive"},
    {0x800000, "clNavy"},    {0x800080, "clPurple"},  {0x808000, "clTeal"},      {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},  {0x0000FF, "clRed"},     {0x00FF00, "clLime"},      {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},    {0xFF00FF, "clFuchsia"}, {0xFFFF00, "clAqua"},      {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"}, {0xF0CAA6, "clSkyBlue"}, {0xF0FBFF, "clCream"}, {0xA4A0A0, "clMedGray"},
    {0xC0C0C0, "clLtGray"},  {0x808080, "clDkGray"},
    {SysColor(0), "clScrollBar"},         {SysColor(1), "clBackground"},
    {SysColor(2), "clActiveCaption"},     {SysColor(3), "clInactiveCaption"},
    {SysColor(4), "clMenu"},              {SysColor(5), "clWindow"},
    {SysColor(6), "clWindowFrame"},       {SysColor(7), "clMenuText"},
    {SysColor(8), "clWindowText"},        {SysColor(9), "clCaptionText"},
    {SysColor(10), "clActiveBorder"},     {SysColor(11), "clInactiveBorder"},
    {SysColor(12), "clAppWorkSpace"},     {SysColor(13), "clHighlight"},
    {SysColor(14), "clHighlightText"},    {SysColor(15), "clBtnFace"},
    {SysColor(16), "clBtnShadow"},        {SysColor(17), "clGrayText"},
    {SysColor(18), "clBtnText"},          {SysColor(19), "clInactiveCaptionText"},
    {SysColor(20), "clBtnHighlight"},     {SysColor(21), "cl3DDkShadow"},
    {SysColor(22), "cl3DLight"},          {SysColor(23), "clInfoText"},
    {SysColor(24), "clInfoBk"},           {SysColor(26), "clHotLight"},
    {SysColor(27), "clGradientActiveCaption"}, {SysColor(28), "clGradientInactiveCaption"},
    {SysColor(29), "clMenuHighlight"},    {SysColor(30), "clMenuBar"},
    {0x1FFFFFFF, "clNone"},               {0x20000000, "clDefault"},
};

// The lengths are compared first, so the loop stays inside the view, which need not end in a zero
// byte. The casts are needed because tolower is undefined for negative char values.
bool EqualNoCase(std::string_view a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Trims blanks at both ends, reads an optional sign and base prefix, then demands that the digits
// run to the end of the text. "$0000FF" gives 255; "12 3" and a lone "$" give false. The result is
// written only on success.
bool ParseNumber(std::string_view text, TColor& out)
{
    std::string s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    s.erase(0, start);
    if (s.empty())
        return false;
    int base = 10;
    bool negative = false;
    size_t pos = 0;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        pos = 1;
    }
    // strtoll does not know "$", so both prefixes are skipped by hand and only the base is passed
    // on.
    if (pos < s.size() && s[pos] == '$') {
        base = 16;
        ++pos;
    } else if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= s.size())
        return false;
    // strtoll sets errno on overflow but never clears it; an old error would otherwise reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str() + pos, &end, base);
    // 4294967295 still passes, 4294967296 does not fit the 32 bits of a colour.
    if (errno != 0 || end != s.c_str() + s.size() || v > 0xFFFFFFFFll)
        return false;
    // A negative number wraps modulo 2^32, which is how a signed decimal names a system colour:
    // -16777211 becomes 0xFF000005, clWindow.
    out = static_cast<TColor>(negative ? -v : v);
    return true;
}

}  // namespace

// Names are tried before numbers. Only the number path trims blanks, so " clRed" matches nothing.
bool StringToColor(std::string_view text, TColor& color)
{
    for (const TColorName& n : kColorNames)
        if (EqualNoCase(text, n.Name)) {
            color = n.Color;
            return true;
        }
    return ParseNumber(text, color);
}

TColor ColorFromString(std::string_view text, TColor fallback)
{
    TColor c = fallback;
    return StringToColor(text, c) ? c : fallback;
}

// 0x808080 comes back as "clGray", the first of its two names; 0x123456 has none and becomes
// "$00123456", which StringToColor reads back to the same value.
std::string ColorToString(TColor color)
{
    for (const TColorName& n : kColorNames)
        if (n.Color == color)
            return n.Name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%.8X", color);
    return buf;
}

QColor ColorToQColor(TColor c)
{
    // The case labels are the indexes given to SysColor in the table. An index without a case gets
    // the button colour, and without an application object the default palette answers.
    if ((c & 0xFF000000u) == 0xFF000000u) {
        const QPalette pal = qApp ? qApp->palette() : QPalette();
        switch (c & 0xFF) {
        case 5: case 24: return pal.color(QPalette::Base);
        case 8: case 7: case 18: case 23: return pal.color(QPalette::Text);
        case 13: case 29: return pal.color(QPalette::Highlight);
        case 14: return pal.color(QPalette::HighlightedText);
        case 16: case 21: return pal.color(QPalette::Dark);
        case 17: return pal.color(QPalette::Disabled, QPalette::Text);
        case 20: case 22: return pal.color(QPalette::Light);
        default: return pal.color(QPalette::Button);
        }
    }
    // clNone and clDefault stand for no colour of their own; taken apart as channels, clNone would
    // come out white.
    if (c == 0x1FFFFFFF || c == 0x20000000)
        return QColor(Qt::transparent);
    // Red sits in the lowest byte: 0x0000FF gives QColor(255, 0, 0).
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The top byte is left 0, so a system colour that went through ColorToQColor returns as a plain
// colour and no longer follows the palette.
TColor QColorToColor(const QColor& q)
{
    return static_cast<TColor>(q.red()) | (static_cast<TColor>(q.green()) << 8) | (static_cast<TColor>(q.blue()) << 16);
}

std::string FontToString(const QFont& font, TColor color)
{
    return font.family().toStdString() + "," + std::to_string(font.pointSize()) + "," + ColorToString(color);
}

bool CopyToBuffer(char* field, int size, std::string_view text)
{
    // Tested before the casts below, where a negative size would turn into a huge one.
    if (!field || size <= 0)
        return false;
    if (vqx::FieldText(field, static_cast<size_t>(size)) == text)
        return false;
    vqx::CopyToField(field, static_cast<size_t>(size), text);
    return true;
}

int TextToInt(const char* text)
{
    if (!text)
        return 0;
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// Translates the mask character by character and appends the blank: "!90:00;1;_" becomes
// "09:99;_".
QString EditMaskToInputMask(const char* editMask)
{
    // Fields: the mask, whether literals are saved, the blank character.
    const QString all = QString::fromUtf8(editMask ? editMask : "");
    // An empty result leaves the line edit without any input mask.
    if (all.isEmpty())
        return {};
    const QStringList parts = all.split(';');
    const QString mask = parts.value(0);
    QChar blank = '_';
    if (parts.size() > 2 && !parts[2].isEmpty())
        blank = parts[2][0];
    QString out;
    for (int i = 0; i < mask.size(); ++i) {
        const QChar ch = mask[i];
        switch (ch.unicode()) {
        case '\\':
            // The escaped character is copied together with its backslash and skipped, so it is
            // not translated as a mask code. A backslash at the very end is dropped.
            if (i + 1 < mask.size())
                out += QLatin1Char('\\') + mask[++i];
            break;
        case '!': break;  // leading-blank handling has no counterpart
        // The two digit codes change places: Qt's 9 demands a digit, its 0 leaves it optional.
        case '0': out += '9'; break;
        case '9': out += '0'; break;
        case 'L': out += 'A'; break;
        case 'l': out += 'a'; break;
        case 'A': out += 'N'; break;
        case 'a': out += 'n'; break;
        case 'C': out += 'X'; break;
        case 'c': out += 'x'; break;
        case '#': out += '#'; break;
        case '>': out += '>'; break;
        case '<':
            // The pair has to be taken as one, or its ">" would be read in the next round as the
            // start of upper case.
            if (i + 1 < mask.size() && mask[i + 1] == '>') {
                out += '!';
                ++i;
            } else {
                out += '<';
            }
            break;
        case '_': out += ' '; break;
        default:
            // Literal: escape the letters Qt reads as mask characters.
            if (QString("AaNnXx90Dd#HhBb><!{}[]\\").contains(ch))
                out += '\\';
            out += ch;
        }
    }
    return out + ';' + blank;
}
