#pragma once
// Checks of a typed value in a numeric property row, as the rows with Min and Max use them.
#include "NumberText.h"
#include "PropValue.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

// True when every character is a digit, "." or "-" (an empty text counts).
inline bool PropIsNumberText(std::string_view text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return true;
}

// The decimal value of a text read up to its first character that is not part of a number (0
// when none is).
inline double PropDecimalPrefix(const char* text)
{
    return text ? CStrtod(text) : 0.0;
}

// A whole number filling the whole text, else fallback.
inline long long PropStrictInt(std::string_view text, long long fallback)
{
    long long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    auto [p, ec] = std::from_chars(b, e, v);
    return (ec == std::errc() && p == e && !text.empty()) ? v : fallback;
}

// pcrOk, pcrReject (not a number) or pcrOutOfRange (outside Min .. Max, bounds included).
inline TPropChangeResult PropCheckRange(const TPropValue& row)
{
    if (!PropIsNumberText(row.Value))
        return pcrReject;
    const double v = PropDecimalPrefix(row.Value);
    if (v < PropDecimalPrefix(row.Min) || v > PropDecimalPrefix(row.Max))
        return pcrOutOfRange;
    return pcrOk;
}
