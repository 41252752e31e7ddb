/*
 * Turns the text fields of rule records into integers, floating values and lists, and checks a
 * format text before it is filled. The integer readers build on ParseInt, which trims and demands
 * that the whole text be used; its callers differ only in answering a bad text with a default or
 * an exception. The list readers first cut the text at its separators, then hand each piece to one
 * of those integer readers. Nothing is kept between calls.
 */
#include "ClsRuleTexts.h"

#include "NumberText.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mbdev::ruletext {


std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    // Cannot fail here: a character that is no blank was found above, so b is at least a.
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// An integer text; false when the text is not one.
bool ParseInt(const std::string& text, int64_t& out)
{
    const std::string t = Trim(text);
    // Without this an empty text would pass as 0, since strtoll stops at once on the terminator.
    if (t.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would be
    // taken for this call's.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // "12x" stops at the x and is refused; out is written only on success.
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

int RuleIntOr(const std::string& text, int def)
{
    int64_t v = 0;
    return ParseInt(text, v) ? static_cast<int>(v) : def;
}

int RuleIntOrThrow(const std::string& text)
{
    int64_t v = 0;
    if (!ParseInt(text, v))
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return static_cast<int>(v);
}

// Trims blanks and tabs only and does not test for a finite value, unlike ParseReal.
double StrictFloat(const std::string& text)
{
    const std::string t = Trim(text);
    char* end = nullptr;
    const double v = CStrtod(t.c_str(), &end);
    if (t.empty() || *end != '\0')
        throw std::invalid_argument("'" + text + "' is not a valid floating point value");
    return v;
}

bool ParseReal(const std::string& text, double& out)
{
    const size_t a = text.find_first_not_of(" \t\r\n");
    const std::string t = a == std::string::npos ? std::string() : text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
    char* end = nullptr;
    const double v = CStrtod(t.c_str(), &end);
    if (t.empty() || *end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// The pieces of a "/"-list: each piece ends with "/", text after the last "/" is no piece.
std::vector<std::string> SlashPieces(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    // "3/5/7" gives "3" and "5"; "3//" gives "3" and an empty piece.
    for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', from)) {
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

std::vector<int> SlashInts(const std::string& text, int def)
{
    std::vector<int> out;
    for (const std::string& p : SlashPieces(text))
        out.push_back(RuleIntOr(p, def));
    return out;
}

// One bad piece loses the whole list: "1//2/" throws at its empty piece, where SlashInts puts def.
std::vector<int> StrictSlashInts(const std::string& text)
{
    std::vector<int> out;
    for (const std::string& p : SlashPieces(text))
        out.push_back(RuleIntOrThrow(p));
    return out;
}

bool Holds(const std::vector<int>& list, int64_t value)
{
    // Compared as 64 bits, so 4294967297 does not match a listed 1.
    for (int v : list)
        if (static_cast<int64_t>(v) == value)
            return true;
    return false;
}

// A ","-list of p/v pairs: each pair ends with ","; p defaults to -1, v to -100.
std::vector<TPair> CommaPairs(const std::string& text)
{
    std::vector<TPair> out;
    size_t from = 0;
    // "4/10,6," gives {4, 10} and {6, -100}; "4/10" without its comma gives nothing.
    for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', from)) {
        const std::string item = text.substr(from, at - from);
        from = at + 1;
        const size_t slash = item.find('/');
        const std::string p = slash == std::string::npos ? item : item.substr(0, slash);
        const std::string v = slash == std::string::npos ? std::string() : item.substr(slash + 1);
        out.push_back({RuleIntOr(p, -1), RuleIntOr(v, -100)});
    }
    return out;
}

double Pow10(int n) { return std::pow(10.0, n); }

// x as a raw value of decimals d: scaled unless the value is held unscaled.
int64_t Scaled(double x, int d, bool simple)
{
    // Cut toward zero, not rounded: 2.75 with d = 1 gives 27, and -2.75 gives -27.
    return static_cast<int64_t>(simple || d < 1 ? std::trunc(x) : std::trunc(x * Pow10(d)));
}

// A printf format with at most one integer conversion; anything else could read past its argument.
bool SafeIntFormat(const std::string& f)
{
    int conversions = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        // Steps past the percent sign; "%%" prints a literal one and takes no argument.
        if (++i < f.size() && f[i] == '%')
            continue;
        while (i < f.size() && std::strchr("-+ #0", f[i]))
            ++i;
        // Digits only: a "*" width would take an argument of its own, so it ends up refused below.
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])))
            ++i;
        if (i < f.size() && f[i] == '.') {
            ++i;
            while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])))
                ++i;
        }
        // Also refuses a lone "%" at the end and length modifiers such as the l of "%ld".
        if (i >= f.size() || !std::strchr("diouxXc", f[i]))
            return false;
        ++conversions;
    }
    return conversions <= 1;
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}


}  // namespace mbdev::ruletext
