#include "NumberText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>
#include <stdlib.h>

namespace {
// Made once, never freed (for "C" glibc hands out its own static object).
locale_t CNumbers()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

// A scientific text with 9 digits after the point, "." whatever the locale ("e" or "E").
std::string Scientific(double value, bool upper)
{
    char buf[48];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 9);
    std::string out(buf, ec == std::errc() ? end : buf);
    if (upper)
        std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c == 'e' ? 'E' : c; });
    return out;
}
}  // namespace

double CStrtod(const char* text, char** end)
{
    const locale_t c = CNumbers();
    return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

float CStrtof(const char* text, char** end)
{
    const locale_t c = CNumbers();
    return c ? strtof_l(text, end, c) : std::strtof(text, end);
}

std::string NumberText(double value, int decimals)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    decimals = std::clamp(decimals, 0, 18);
    // Ten significant digits as a decimal text: the binary value's noise below them is gone, so
    // 2.675 rounds as the 2.675000000 the operator reads, not as 2.67499999...
    const std::string sci = Scientific(std::fabs(value), false);
    const size_t e = sci.find('e');
    const int exp = std::atoi(sci.c_str() + e + 1);
    if (exp >= 10)
        return Scientific(value, true);
    std::string mant;  // d0 d1 ... d9, the value being 0.d0d1...d9 x 10^(exp + 1)
    for (size_t i = 0; i < e; ++i)
        if (sci[i] >= '0' && sci[i] <= '9')
            mant += sci[i];
    // Keep the digits down to 10^-decimals: exp + 1 + decimals of them.
    const int keep = exp + 1 + decimals;
    std::string kept;
    if (keep > 0) {
        kept = mant.substr(0, std::min<size_t>(size_t(keep), mant.size()));
        kept.append(size_t(keep) - kept.size(), '0');
        if (size_t(keep) < mant.size() && mant[size_t(keep)] >= '5') {
            int i = int(kept.size()) - 1;
            for (; i >= 0 && kept[size_t(i)] == '9'; --i)
                kept[size_t(i)] = '0';
            if (i >= 0)
                ++kept[size_t(i)];
            else
                kept.insert(kept.begin(), '1');
        }
    } else if (keep == 0 && mant[0] >= '5') {
        kept = "1";
    }
    // kept is now |value| x 10^decimals as a whole number.
    if (int(kept.size()) < decimals + 1)
        kept.insert(kept.begin(), size_t(decimals + 1) - kept.size(), '0');
    std::string out = kept.substr(0, kept.size() - size_t(decimals));
    if (decimals > 0)
        out += "." + kept.substr(kept.size() - size_t(decimals));
    const bool zero = kept.find_first_not_of('0') == std::string::npos;
    return value < 0 && !zero ? "-" + out : out;
}

namespace {
std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole decimal number, one sign at most ("+-5" is no number): from_chars' code, or
// invalid_argument when the text is not one whole number.
std::errc ReadWhole(std::string_view text, long long& v)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::errc::invalid_argument;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || end != text.data() + text.size())
        return std::errc::invalid_argument;
    return ec;
}
}  // namespace

bool StrictInt(std::string_view text, int& value)
{
    long long v = 0;
    if (ReadWhole(text, v) != std::errc() || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(v);
    return true;
}

int IntOr(std::string_view text, int def)
{
    StrictInt(text, def);
    return def;
}

bool ReadIntText(std::string_view text, int& value) { return StrictInt(TrimBlanks(text), value); }

int TypedIntOr(std::string_view text, int def)
{
    ReadIntText(text, def);
    return def;
}

TIntRead ReadIntIn(std::string_view text, int lo, int hi, int& value)
{
    long long v = 0;
    const std::errc ec = ReadWhole(TrimBlanks(text), v);
    if (ec == std::errc::result_out_of_range)
        return TIntRead::OutOfRange;
    if (ec != std::errc())
        return TIntRead::NotANumber;
    if (v < lo || v > hi)
        return TIntRead::OutOfRange;
    value = static_cast<int>(v);
    return TIntRead::Ok;
}

bool ReadRealText(std::string_view text, double& value)
{
    text = TrimBlanks(text);
    if (text.empty() || text.size() > 64)
        return false;
    std::string s(text);
    std::replace(s.begin(), s.end(), ',', '.');
    if (s.front() == '+')
        s.erase(0, 1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

double RealOr(std::string_view text, double def)
{
    ReadRealText(text, def);
    return def;
}

namespace {
bool IsDigit(std::string_view t, size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; }
bool IsMark(char c) { return c == '.' || c == ','; }

// A number as a desktop writes it with grouped thousands: a sign, 1 to 3 digits (no leading 0),
// groups of one mark and three digits, then maybe the other mark and a fraction ("1.000",
// "-12,345", "1.234.567", "1.000,5"). The number of groups, 0 for a text not so written.
int ThousandGroups(std::string_view t, bool& fraction)
{
    fraction = false;
    size_t i = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    const size_t lead = i;
    while (IsDigit(t, i))
        ++i;
    if (i == lead || i - lead > 3 || t[lead] == '0')
        return 0;
    char mark = 0;
    int groups = 0;
    while (i < t.size() && IsMark(t[i]) && (mark == 0 || t[i] == mark) && IsDigit(t, i + 1) && IsDigit(t, i + 2) &&
           IsDigit(t, i + 3) && !IsDigit(t, i + 4)) {
        mark = t[i];
        i += 4;
        ++groups;
    }
    if (groups == 0 || i == t.size())
        return groups;
    if (!IsMark(t[i]) || t[i] == mark || !IsDigit(t, i + 1))
        return 0;
    for (++i; IsDigit(t, i);)
        ++i;
    fraction = i == t.size();
    return fraction ? groups : 0;
}

// The decimals a real's text writes down: the digits of its fraction less trailing zeros, less
// its exponent. Read from the text, so an 11-digit number has none and 0.29 has two.
long long WrittenDecimals(std::string_view t)
{
    const size_t e = t.find_first_of("eE");
    long long exp = 0;
    if (e != std::string_view::npos) {
        std::string_view x = t.substr(e + 1);
        if (!x.empty() && x[0] == '+')
            x.remove_prefix(1);
        const auto [end, ec] = std::from_chars(x.data(), x.data() + x.size(), exp);
        // An exponent past a long long: only a negative one leaves the value finite.
        if (ec != std::errc() || end != x.data() + x.size())
            exp = !x.empty() && x[0] == '-' ? std::numeric_limits<int>::min() : 0;
    }
    const std::string_view mant = t.substr(0, e);
    const size_t dot = mant.find_first_of(".,");
    long long digits = 0;
    if (dot != std::string_view::npos) {
        std::string_view frac = mant.substr(dot + 1);
        while (!frac.empty() && frac.back() == '0')
            frac.remove_suffix(1);
        digits = static_cast<long long>(frac.size());
    }
    return std::max(0LL, digits - exp);
}
}  // namespace

TStepsRead ReadTypedSteps(std::string_view text, int decimals, int64_t& steps)
{
    const int d = std::max(decimals, 0);
    const std::string_view t = TrimBlanks(text);
    bool fraction = false;
    const int groups = ThousandGroups(t, fraction);
    // One mark before three digits is the row's own decimal point when it keeps three decimals.
    if (groups > 1 || fraction || (groups == 1 && d < 3))
        return TStepsRead::Grouped;
    double v = 0;
    if (!ReadRealText(t, v))
        return TStepsRead::NotANumber;
    if (v != 0 && WrittenDecimals(t) > d)
        return TStepsRead::TooManyDecimals;
    const double s = std::round(v * std::pow(10.0, d));
    if (!(std::fabs(s) < 9.0e18))
        return TStepsRead::OutOfRange;
    steps = static_cast<int64_t>(s);
    return TStepsRead::Ok;
}

std::string TypedStepsRefusal(TStepsRead read, int decimals)
{
    const int d = std::max(decimals, 0);
    switch (read) {
    case TStepsRead::NotANumber: return "is not a number";
    case TStepsRead::TooManyDecimals:
        return d == 0 ? "is not a whole number" : "has more than " + std::to_string(d) + " decimals";
    case TStepsRead::OutOfRange: return "is out of range";
    case TStepsRead::Grouped: return "may hold a thousands separator: type the number without one";
    case TStepsRead::Ok: break;
    }
    return {};
}

std::string StepsText(double steps, int decimals)
{
    const int d = std::max(decimals, 0);
    return NumberText(steps / std::pow(10.0, d), d);
}

double LimitValue(float limit)
{
    // The shortest text that reads back as the same float is the one it was read from.
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, limit);
    return ec == std::errc() ? RealOr(std::string_view(buf, size_t(end - buf)), limit) : limit;
}
