#include "ClsWriteProp.h"

#include "ClsCommBase.h"
#include "ClsDeviceUnit.h"
#include "ClsDeviceXML.h"
#include "ClsValueList.h"
#include "Clstimecheck.h"
#include "MbFunctions.h"
#include "NumberText.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "model/ClsDeviceBase.h"
#include "model/ClsRuleTexts.h"
#include "model/ClsValueActions.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsWriteProp";

double Pow10(int n) { return std::pow(10.0, n); }

// A limit as the description writes it when it is a whole number there and the value still holds
// it (no rule changed it): a single-precision limit keeps only 24 bits, so 99999999 would read as
// 100000000.
double Exact(float limit, const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t");
    if (a != std::string::npos) {
        const std::string t = text.substr(a, text.find_last_not_of(" \t") - a + 1);
        char* end = nullptr;
        errno = 0;
        const long long w = std::strtoll(t.c_str(), &end, 10);
        if (!t.empty() && errno == 0 && end && *end == '\0' && static_cast<float>(w) == limit)
            return static_cast<double>(w);
    }
    return LimitValue(limit);
}

// A description limit cut to an integer, as the register's steps are compared with it.
double Whole(float limit, const std::string& text) { return std::trunc(Exact(limit, text)); }

// Leading digits as a decimal integer, 0 when there are none: the parts of a format or dotted
// text, which carry their own separators.
int LeadingInteger(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

bool Refuse(const char* fmt, double a = 0, double b = 0, int64_t v = 0)
{
    TRACE_PLACE("TWriteProp::SetWriteParam", kTraceFile);
    TraceMessage(2, fmt, a, b, static_cast<int>(v));
    return false;
}

// The reason a typed text was not written, for the operator; empty when nobody asked.
thread_local std::string* gWhy = nullptr;

// Points gWhy at a caller's reason for as long as it asks.
struct TAskWhy {
    explicit TAskWhy(std::string* w) : Was(gWhy) { gWhy = w; }
    ~TAskWhy() { gWhy = Was; }
    TAskWhy(const TAskWhy&) = delete;
    TAskWhy& operator=(const TAskWhy&) = delete;
    std::string* Was;
};

bool Tell(const std::string& why)
{
    if (gWhy)
        *gWhy = why;
    return false;
}

// The typed text as a count of 10^-decimals steps (below 1 decimal: a whole number), read as
// every field reads a real number (blanks around it, "," or "."). A text that is no number is
// refused, and so is one with more decimals than the register keeps: it is never cut.
bool TypedSteps(const std::string& text, int decimals, int64_t& steps)
{
    const int d = std::max(decimals, 0);
    const TStepsRead read = ReadTypedSteps(text, d, steps);
    switch (read) {
    case TStepsRead::Ok: return true;
    case TStepsRead::NotANumber: Refuse("number error : %f, %f, %d", 0, d); break;
    case TStepsRead::TooManyDecimals: Refuse("decimal error : %f, %f, %d", RealOr(text, 0), d); break;
    case TStepsRead::OutOfRange: Refuse("range error : %f, %f, %d", RealOr(text, 0), d); break;
    case TStepsRead::Grouped: Refuse("thousands separator error : %f, %f, %d", 0, d); break;
    }
    return Tell(TypedStepsRefusal(read, d));
}

// The typed steps against what the register can hold (typeLo..typeHi) and, when the description
// asks for the check, its Min..Max (lo..hi, in steps): both on the number as typed, never on a
// value cut to the register's width. A refusal names the range that is allowed.
bool InRange(int64_t steps, int64_t typeLo, int64_t typeHi, bool described, double lo, double hi, int decimals)
{
    double allowLo = static_cast<double>(typeLo), allowHi = static_cast<double>(typeHi);
    // A description without Min and Max reads both as 0: that is no range.
    if (lo == 0 && hi == 0)
        described = false;
    if (described) {
        if (lo > hi)
            std::swap(lo, hi);
        allowLo = std::max(allowLo, lo);
        allowHi = std::min(allowHi, hi);
        if (allowLo > allowHi) {
            // A description range the register holds none of (its load told of it): no value
            // is both, so none is written, and the operator is told why.
            Refuse("range error : %f, %f, %d", lo, hi, steps);
            return Tell("cannot be written: its range " + StepsText(lo, decimals) + " ~ " + StepsText(hi, decimals) +
                        " lies outside what its register holds, " + StepsText(static_cast<double>(typeLo), decimals) +
                        " ~ " + StepsText(static_cast<double>(typeHi), decimals));
        }
    }
    const auto s = static_cast<double>(steps);
    const bool typeOk = steps >= typeLo && steps <= typeHi;
    if (typeOk && (!described || (s >= allowLo && s <= allowHi)))
        return true;
    Refuse("range error : %f, %f, %d", allowLo, allowHi, steps);
    return Tell("is outside " + StepsText(allowLo, decimals) + " ~ " + StepsText(allowHi, decimals));
}

// What a number of register steps going into a parameter may be: the register type's range and,
// when the description asks for the check, its Min..Max; both told at the decimals of the row's
// text. One rule for a typed number and for a value the unit holds.
struct TStepLimits {
    int64_t TypeLo = 0, TypeHi = 0;
    bool Described = false;
    double Lo = 0, Hi = 0;
    int Decimals = 0;
    // A described limit no number can be read from (its load told of it): nothing is written.
    std::string Unread;
};

// The description's Min or Max that the value still holds as no number (RangeOf's stand-in),
// told as the load told it; empty when both are numbers or a rule has set the range since.
std::string UnreadLimit(const TMBParamList& p, const TParamValue& v)
{
    auto unread = [](const std::string& text, float held) {
        double x = 0;
        return !text.empty() && !ruletext::ParseReal(text, x) && held == RangeOf(text);
    };
    const std::string text = UnreadLimitsText(p, unread(p.MinValue.Text, v.Min), unread(p.MaxValue.Text, v.Max));
    return text.empty() ? text : "cannot be written: " + text;
}

// False for a parameter whose value is no number of this kind (text, bits, float).
bool StepLimits(const TMBParamList& p, const TParamValue& v, TStepLimits& out)
{
    const bool integerPath = v.Simple || v.Decimals < 1;
    const bool described = v.RangeSet && p.CheckRange;
    switch (p.DataType()) {
    case dtList:
        // A typed combo value is read as a signed word; the description's limits are steps.
        out = {INT16_MIN, INT16_MAX, v.RangeSet != 0, v.Min, v.Max, std::max(v.Decimals, 0), {}};
        return true;
    case dtInt8:
    case dtUInt8:
    case dtUInt16:
    case dtInt16: {
        const int type = p.DataType();
        const int64_t lo = type == dtInt8 ? INT8_MIN : type == dtInt16 ? INT16_MIN : 0;
        const int64_t hi = type == dtInt8    ? INT8_MAX
                           : type == dtUInt8 ? UINT8_MAX
                           : type == dtInt16 ? INT16_MAX
                                             : UINT16_MAX;
        // The description's limits are register steps, whatever the decimals.
        const int d = type == dtInt16 && !integerPath ? v.Decimals : 0;
        out = {lo, hi, described, Whole(v.Min, p.MinValue.Text), Whole(v.Max, p.MaxValue.Text), d, {}};
        if (described)
            out.Unread = UnreadLimit(p, v);
        return true;
    }
    case dtInt32:
    case dtUInt32: {
        const bool isSigned = p.DataType() == dtInt32;
        // A dotted value is checked by its pattern; its register still bounds it.
        const bool dotted = isSigned && v.Decimals == -2;
        const int steps = isSigned && !integerPath && !dotted ? v.Decimals : 0;
        // One register holds 16 bits of the value, two hold 32.
        const bool wide = p.Size > 1;
        out.TypeLo = !isSigned ? 0 : wide ? INT32_MIN : INT16_MIN;
        out.TypeHi = !isSigned ? (wide ? UINT32_MAX : UINT16_MAX) : wide ? INT32_MAX : INT16_MAX;
        out.Described = described && !dotted;
        out.Lo = Exact(v.Min, p.MinValue.Text) * Pow10(steps);
        out.Hi = Exact(v.Max, p.MaxValue.Text) * Pow10(steps);
        out.Decimals = steps;
        out.Unread = out.Described ? UnreadLimit(p, v) : std::string();
        return true;
    }
    default: return false;
    }
}

bool StepsFit(int64_t steps, const TStepLimits& l)
{
    if (!l.Unread.empty()) {
        Refuse("range error : %f, %f, %d", l.Lo, l.Hi, steps);
        return Tell(l.Unread);
    }
    return InRange(steps, l.TypeLo, l.TypeHi, l.Described, l.Lo, l.Hi, l.Decimals);
}

}  // namespace

std::vector<uint8_t> RegisterBytes32(int64_t value, int valueInv)
{
    const auto u = static_cast<uint32_t>(value);
    const uint8_t b3 = u >> 24, b2 = (u >> 16) & 0xFF, b1 = (u >> 8) & 0xFF, b0 = u & 0xFF;
    if (valueInv == 1)
        return {b3, b2, b1, b0};
    return {b1, b0, b3, b2};
}

namespace {

bool EncodeList(TMBParamList& p, TParamValue& v, TPropValue& row, TParamWrite& out)
{
    const int idx = static_cast<int>(row.ItemIndex);
    const bool integerPath = v.Simple || v.Decimals < 1;
    const int d = v.Decimals > 0 ? v.Decimals : 0;
    const bool combo = row.Kind == pkCombo;
    TStepLimits limits;
    StepLimits(p, v, limits);
    int64_t value = idx;
    bool fromItem = true;
    if (combo && idx == -1 && v.ListSection >= 0) {
        // A typed value, in a list with sections as in one without: read whole, never an index.
        if (!TypedSteps(row.Value, integerPath ? 0 : d, value))
            return false;
        if (integerPath) {
            fromItem = false;
        } else {
            // A typed decimal value is range tested and sent as it is, read back as a signed word.
            if (!StepsFit(value, limits))
                return false;
            out.Single = static_cast<uint16_t>(value);
            return true;
        }
    } else if (v.ListSection >= 1) {
        int separators = 0, start = -1;
        for (int i = 0; i < p.Values.Count; ++i) {
            if (p.Values.Items[i].Text == "-") {
                ++separators;
                continue;
            }
            if (separators == v.ListSection) {
                start = i;
                break;
            }
        }
        // The section ends at the next separator: an index past it is no item of this section.
        int end = start;
        while (start >= 0 && end < p.Values.Count && p.Values.Items[end].Text != "-")
            ++end;
        if (start < 0 || idx < 0 || start + idx >= end) {
            Refuse("list index error : %f, %f, %d", idx, end - std::max(start, 0));
            return Tell("is not an item of the list");
        } else {
            value = p.Values.Items[start + idx].Value;
        }
    } else if (v.ListSection == -1) {
        if (idx < 0 || idx >= v.Options.Count || !v.Options.Items[idx]) {
            Refuse("list index error : %f, %f, %d", idx, v.Options.Count);
            return Tell("is not an item of the list");
        }
        value = v.Options.Items[idx]->Value;
    } else {
        if (idx < 0 || idx >= p.Values.Count) {
            Refuse("list index error : %f, %f, %d", idx, p.Values.Count);
            return Tell("is not an item of the list");
        }
        value = p.Values.Items[idx].Value;
    }
    if (combo) {
        const auto scaled = static_cast<int64_t>(static_cast<double>(value) * Pow10(d));
        if (!fromItem && !StepsFit(scaled, limits))
            return false;
        row.SetValue(NumberText(static_cast<double>(value), d));
        row.ItemIndex = -1;
        value = scaled;
    }
    // One register holds the value as a signed or an unsigned word; nothing else is cut into it.
    if (value < INT16_MIN || value > UINT16_MAX) {
        Refuse("range error : %f, %f, %d", INT16_MIN, UINT16_MAX, value);
        return Tell("is outside " + std::to_string(INT16_MIN) + " ~ " + std::to_string(UINT16_MAX));
    }
    out.Single = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool IsNumberText(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c != '-' && c != '.' && (c < '0' || c > '9'))
            return false;
    return true;
}

namespace {

std::string Trimmed(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

// One part of a format or dotted text: digits only, or "-" and digits (a negative part, which
// no register byte holds); the number as written, never cut.
bool ReadPart(const std::string& part, int64_t& value)
{
    const bool negative = !part.empty() && part[0] == '-';
    const size_t from = negative ? 1 : 0;
    if (part.size() == from || part.size() - from > 12)
        return false;
    for (size_t i = from; i < part.size(); ++i)
        if (part[i] < '0' || part[i] > '9')
            return false;
    value = std::strtoll(part.c_str() + from, nullptr, 10);
    // Any sign makes the part negative, "-0" too: no byte of the register takes it.
    if (negative)
        value = -std::max<int64_t>(value, 1);
    return true;
}

// The two parts of a format text: before the first separator, and up to the second (or to the
// end when the second is empty); nothing may follow the second separator.
bool SplitFormat(const std::string& text, const std::string& sep1, const std::string& sep2, std::string& first,
                 std::string& second)
{
    const size_t a = sep1.empty() ? std::string::npos : text.find(sep1);
    first = text.substr(0, a);
    second.clear();
    if (a == std::string::npos)
        return true;
    const size_t from = a + sep1.size();
    const size_t b = sep2.empty() ? std::string::npos : text.find(sep2, from);
    second = text.substr(from, b == std::string::npos ? std::string::npos : b - from);
    return b == std::string::npos || b + sep2.size() == text.size();
}

}  // namespace

bool GetFormatValue(const std::string& text, const std::string& sep1, const std::string& sep2, int64_t& high,
                    int64_t& low)
{
    std::string first, second;
    high = low = 0;
    if (!SplitFormat(Trimmed(text), sep1, sep2, first, second) || !ReadPart(first, high))
        return false;
    // "12" and "12." are 12 whole and no tenths.
    return second.empty() || ReadPart(second, low);
}

bool GetDottedValue(const std::string& pattern, const std::string& text, int64_t& value)
{
    constexpr int kParts = 10;
    auto split = [](const std::string& s) {
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            const size_t dot = s.find('.', from);
            parts.push_back(s.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
            if (dot == std::string::npos)
                break;
            from = dot + 1;
        }
        return std::vector<std::string>(parts.rbegin(), parts.rend());  // part 0 is the last
    };
    std::vector<std::string> format = split(pattern);
    if (format.size() > kParts)
        format.resize(kParts);
    const std::vector<std::string> given = split(Trimmed(text));
    value = 0;
    // Every part typed has a place in the pattern and is a whole number not above its maximum.
    if (given.size() > format.size())
        return false;
    int shift = 0;
    for (size_t k = 0; k < format.size(); ++k) {
        const int max = LeadingInteger(format[k]);
        int64_t part = 0;
        if (k < given.size() && !ReadPart(given[k], part))
            return false;
        if (part < 0 || part > max)
            return false;
        value += static_cast<int64_t>(part * Pow10(shift));
        shift += static_cast<int>(format[k].size());
    }
    return true;
}

namespace {

// The two parts of a format value, each one byte of the register, against the description's
// Min and Max read as they always were (leading digits of each part): false when it refuses them.
bool FormatPartsFit(const TMBParamList& p, const TValueActions::TActionFormatChange& f, int64_t vh, int64_t vl)
{
    int64_t minH = 0, minL = 0, maxH = 0, maxL = 0;
    auto limit = [&](const std::string& t, int64_t& h, int64_t& l) {
        std::string a, b;
        SplitFormat(Trimmed(t), f.Format1, f.Format2, a, b);
        h = LeadingInteger(a) & 0xFF;
        l = LeadingInteger(b) & 0xFF;
    };
    limit(p.MinValue.Text, minH, minL);
    limit(p.MaxValue.Text, maxH, maxL);
    const std::string range = "is outside " + p.MinValue.Text + " ~ " + p.MaxValue.Text;
    // Each part is one byte of the register, compared as typed: never cut to fit.
    if (vh < 0 || vl < 0 || vh > 0xFF || vl > 0xFF)
        return Refuse("format range error") || Tell(range);
    if (vl > maxL)
        return Refuse("포멧 하위 최대값 에러") || Tell(range);
    if (vh > maxH)
        return Refuse("포멧 상위 최대값 에러") || Tell(range);
    if (vh * 256 + vl < minH * 256 + minL)
        return Refuse("포멧 최소값 에러") || Tell(range);
    return true;
}

const TValueActions::TActionFormatChange* FormatOf(const TMBParamList& p)
{
    if (!p.Actions || !p.Actions->FormatChangeList || !p.Actions->FormatChangeList->Count)
        return nullptr;
    return &p.Actions->FormatChangeList->Items[0];
}

}  // namespace

bool EncodeFormatValue(const TMBParamList& p, const std::string& text, uint16_t& word, std::string* why)
{
    TAskWhy ask(why);
    const TValueActions::TActionFormatChange* f = FormatOf(p);
    if (!f)
        return Refuse("format error : %f, %f, %d");
    int64_t vh = 0, vl = 0;
    if (!GetFormatValue(text, f->Format1, f->Format2, vh, vl)) {
        Refuse("format value error");
        return Tell("is not a number");
    }
    if (!FormatPartsFit(p, *f, vh, vl))
        return false;
    word = static_cast<uint16_t>(vh * 256 + vl);
    return true;
}

bool HeldFormatWordFits(const TMBParamList& p, int64_t word, std::string& shown, std::string& why)
{
    TAskWhy ask(&why);
    why.clear();
    const TValueActions::TActionFormatChange* f = FormatOf(p);
    shown = f && word >= 0 && word <= 0xFFFF
                ? std::to_string(word >> 8) + f->Format1 + std::to_string(word & 0xFF) + f->Format2
                : std::to_string(word);
    if (!f) {
        Refuse("format error : %f, %f, %d");
        return Tell("has no format");
    }
    if (word < 0 || word > 0xFFFF) {
        Refuse("format range error");
        return Tell("is outside " + p.MinValue.Text + " ~ " + p.MaxValue.Text);
    }
    return FormatPartsFit(p, *f, word >> 8, word & 0xFF);
}

bool HeldValueFits(const TMBParamList& p, const TParamValue& v, bool comboRow, int64_t steps, std::string& shown,
                   std::string& why)
{
    TAskWhy ask(&why);
    why.clear();
    TStepLimits l;
    if (!StepLimits(p, v, l))
        return true;
    if (p.DataType() == dtList) {
        // An item of the list is sent as the description gives it, and so is any value of a row
        // that offers only the list; the register still has to hold it.
        const int d = std::max(v.Decimals, 0);
        const int64_t unit = static_cast<int64_t>(Pow10(d));
        const bool item = ListPosition(&p, &v, steps) >= 0 ||
                          (comboRow && d > 0 && steps % unit == 0 && ListPosition(&p, &v, steps / unit) >= 0);
        if (item || !comboRow)
            l = {INT16_MIN, UINT16_MAX, false, 0, 0, 0, {}};
    }
    shown = StepsText(static_cast<double>(steps), l.Decimals);
    return StepsFit(steps, l);
}

std::string NotWrittenLine(int unitAddress, const std::string& row, const std::string& value, const std::string& why)
{
    return "Unit " + std::to_string(unitAddress) + ", " + row + ": \"" + value + "\" " + why + ": nothing written";
}

bool EncodeParamWrite(TMBParamList& p, TParamValue& v, TPropValue& row, TParamWrite& out, std::string* why)
{
    TAskWhy ask(why);
    if (why)
        why->clear();
    out = {};
    const std::string text = row.Value;
    const int d = v.Decimals;

    if (p.ValueAct == 7)
        return EncodeFormatValue(p, text, out.Single, why);

    switch (p.DataType()) {
    case dtList: return EncodeList(p, v, row, out);
    case dtInt8:
    case dtUInt8:
    case dtUInt16: {
        int64_t value = 0;
        TStepLimits limits;
        StepLimits(p, v, limits);
        if (!TypedSteps(text, 0, value) || !StepsFit(value, limits))
            return false;
        out.Single = static_cast<uint16_t>(value);  // a signed byte goes sign-extended
        return true;
    }
    case dtInt16: {
        if (row.Kind == pkCombo && row.ItemIndex >= 0) {
            if (row.ItemIndex < p.Values.Count)
                row.SetValue(std::to_string(p.Values.Items[row.ItemIndex].Value));
            row.ItemIndex = -1;
        }
        const std::string t = row.Value;
        TStepLimits limits;
        StepLimits(p, v, limits);
        int64_t value = 0;
        if (!TypedSteps(t, limits.Decimals, value) || !StepsFit(value, limits))
            return false;
        out.Single = static_cast<uint16_t>(value);
        return true;
    }
    case dtInt32:
    case dtUInt32: {
        const bool isSigned = p.DataType() == dtInt32;
        int64_t value = 0;
        TStepLimits limits;
        StepLimits(p, v, limits);
        if (isSigned && d == -2) {
            if (!IsNumberText(text))
                return Tell("is not a number");
            if (!GetDottedValue(v.Pattern, text, value)) {
                Refuse("dotted value error : %f, %f, %d");
                return Tell("does not fit " + v.Pattern);
            }
        } else if (!TypedSteps(text, limits.Decimals, value)) {
            return false;
        }
        if (!StepsFit(value, limits))
            return false;
        if (p.Size <= 1) {
            out.Single = static_cast<uint16_t>(value);
            return true;
        }
        // Both registers go in one write, so the device never holds half of the new value.
        if (p.Size != 2)
            return false;
        v.WriteValue = value;
        out.Multi = true;
        out.Data = RegisterBytes32(value, p.ValueInv);
        return true;
    }
    case dtString: {
        if (text.empty()) {
            out.Single = 0;
            return true;
        }
        // The text goes in one multiple write: one that request cannot carry is refused here.
        const std::string refusal = MbQuantityRefusal(MbWriteFunction(TMbObject::Holding, true), p.Size);
        if (!refusal.empty()) {
            TRACE_PLACE("TWriteProp::SetWriteParam", kTraceFile);
            TraceMessage(2, "write refused : %s", refusal.c_str());
            return false;
        }
        const int bytes = p.Size * 2;
        // A text longer than its registers is refused, never cut.
        if (text.size() > static_cast<size_t>(bytes)) {
            Refuse("text length error : %f, %f, %d", bytes, 0, static_cast<int64_t>(text.size()));
            return Tell("is longer than " + std::to_string(bytes) + " characters");
        }
        v.Text = text;
        out.Multi = true;
        out.Data.assign(static_cast<size_t>(bytes), 0);  // a short text is filled with zeros
        std::memcpy(out.Data.data(), text.data(), std::min<size_t>(text.size(), static_cast<size_t>(bytes)));
        return true;
    }
    case dtTwoState: {
        // A pick writes the picked item's value (its place when the description lists none);
        // a typed text is read as a whole number.
        int64_t value = 0;
        if (row.ItemIndex >= 0) {
            const intptr_t idx = row.ItemIndex;
            if (p.Values.Count == 0) {
                value = idx;
            } else if (idx < p.Values.Count) {
                value = p.Values.Items[idx].Value;
            } else {
                Refuse("list index error : %f, %f, %d", static_cast<double>(idx), p.Values.Count);
                return Tell("is not an item of the list");
            }
        } else {
            int typed = 0;
            if (!StrictInt(text, typed)) {
                Refuse("number error : %f, %f, %d");
                return Tell("is not a number");
            }
            value = typed;
        }
        out.Single = value != 0 ? 1 : 0;
        return true;
    }
    case dtOneBit:
        // The bits that follow in the same register are added by the writer, which knows them.
        out.Single = static_cast<uint16_t>((row.ItemIndex < 0 ? 0 : row.ItemIndex) << p.BitIndex);
        return true;
    case dtFloat: return Tell("cannot be written to a floating-point register");
    default: return false;
    }
}

// ---------------------------------------------------------------- worker

TWriteProp::TWriteProp(TDeviceUnit* unit) : FUnit(unit), FNextTimer(std::make_unique<QTimer>())
{
    FNextTimer->setSingleShot(true);
    FNextTimer->setInterval(10);
    QObject::connect(FNextTimer.get(), &QTimer::timeout, [this] {
        if (FNext.empty())
            return;
        const TNextEvent next = FNext.front();
        FNext.pop_front();
        if (!FNext.empty())
            FNextTimer->start();
        if (next)
            next(0);
    });
    FThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadCommExecute(t); });
    FThread->Start();
}

TWriteProp::~TWriteProp()
{
    FQuit = true;
    FPauseEvent.Set();
    FReplyEvent.Set();
    FRunEvent.Set();
    FThread->Terminate();
    FThread->WaitFor(-1);
    FThread.reset();
    if (FUnit && FUnit->CommProc)
        FUnit->CommProc->Forget(this);
    FLife.reset();
}

bool TWriteProp::Post(TRequest r)
{
    {
        std::lock_guard<std::mutex> l(FMutex);
        if (FPending.size() >= kMaxPending) {
            TRACE_PLACE("TWriteProp::Post", kTraceFile);
            TraceMessage(2, "%d : write queue full", FUnit ? FUnit->UnitAddress : 0);
            return false;
        }
        r.Serial = ++FSerial;
        FPending.push_back(std::move(r));
    }
    FRunEvent.Set();
    return true;
}

void TWriteProp::PostOrRefuse(TRequest r)
{
    TRequest copy = r;
    if (!Post(std::move(r)))
        Finish(copy, false);
}

void TWriteProp::SetWriteParamProc(int paramIndex)
{
    TRequest r;
    r.Kind = TKind::WriteParam;
    r.ParamIndex = paramIndex;
    r.Fail = OnFail;
    r.Result = OnResult;
    TDeviceBase* base = FUnit ? FUnit->DeviceBase : nullptr;
    const TParamProp* all = base ? &base->ParamProps[pgAll] : nullptr;
    bool ok = all && paramIndex >= 0 && paramIndex < all->Params.Count && paramIndex < FUnit->Values.Count;
    std::string typed, name, why;
    if (ok) {
        TMBParamList* p = all->Params.Items[paramIndex];
        TPropValue* row = p->PropIndex < base->PropValues.Count ? base->PropValues.Items[p->PropIndex] : nullptr;
        if (row) {
            // A pick is told by the item picked, a typed text as typed.
            typed = row->ItemIndex >= 0 && row->ItemIndex < row->ItemCount() ? (*row->Items)[row->ItemIndex]
                                                                             : std::string(row->Value);
            name = row->Name;
        }
        ok = row && p->W != 0 && EncodeParamWrite(*p, *FUnit->Values.Items[paramIndex], *row, r.Write, &why);
        if (ok && p->ParamType == dtOneBit) {
            // The register is written whole: every other bit of it, before this one or after,
            // keeps the value the unit holds, and bits of a neighbouring register stay out.
            const int address = all->Rows.Items[paramIndex].Address;
            auto sameRegister = [&](int k) {
                return all->Params.Items[k]->ParamType == dtOneBit && all->Rows.Items[k].Address == address;
            };
            auto add = [&](int k) {
                const TMBParamList* q = all->Params.Items[k];
                if (k < FUnit->Values.Count)
                    r.Write.Single = static_cast<uint16_t>(r.Write.Single | ((FUnit->Values.Items[k]->Value & 1) << q->BitIndex));
            };
            for (int k = paramIndex + 1; k < all->Params.Count && sameRegister(k); ++k)
                add(k);
            for (int k = paramIndex - 1; k >= 0 && sameRegister(k); --k)
                add(k);
        }
        if (ok) {
            // The registers the row reads, from the first: a count-down address names the last.
            const TRegisterSpan span = p->Registers(all->Rows.Items[paramIndex].Address);
            r.ObjType = p->W;
            r.Slave = FUnit->UnitAddress;
            // A register the description does not give, or places outside the address space, is
            // never written (its load told of it); the operator is told again here.
            const int64_t words = r.Write.Multi ? static_cast<int64_t>(r.Write.Data.size() + 1) / 2 : 1;
            const int64_t last = span.First + words - 1;
            if (p->NoRegister) {
                ok = false;
                why = "has no register: its description gives none";
            } else if (!span.Held || last > 0xFFFF) {
                ok = false;
                why = "has no register: its address is outside 0 ~ 65535";
            } else {
                r.Address = static_cast<int>(span.First);
            }
        }
    }
    TRACE_PLACE("TWriteProp::SetWriteParam", kTraceFile);
    TraceMessage(0, "%d : Write Result : %d, %d", FUnit ? FUnit->UnitAddress : 0, ok ? 1 : 0, paramIndex);
    if (!ok) {
        // Nothing is sent: the row shows its old value again once the edit has returned, and the
        // operator is told what was refused.
        std::string line;
        if (!why.empty() && FUnit)
            line = NotWrittenLine(FUnit->UnitAddress, name, typed, why);
        vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), paramIndex, fail = r.Fail, line] {
            if (life.expired())
                return;
            RestoreRow(paramIndex);
            if (!line.empty() && FUnit->Trace)
                FUnit->Trace->Send(4, "", line.c_str());
            if (fail)
                fail(0, nullptr);
        });
        return;
    }
    LockGrid(true);
    PostOrRefuse(std::move(r));
}

void TWriteProp::SetReadParamProc(int paramIndex, TNextEvent next)
{
    TRequest r;
    r.Kind = TKind::ReadParam;
    r.ParamIndex = paramIndex;
    r.Fail = OnFail;
    r.Result = OnResult;
    r.Next = next;
    PostOrRefuse(std::move(r));
}

bool TWriteProp::SetWriteSingle(int slave, int address, int objType, int, int value, TDoneEvent done)
{
    TRequest r;
    r.Kind = TKind::WriteSingle;
    r.Slave = slave;
    r.Address = address;
    r.ObjType = objType;
    r.Write.Single = static_cast<uint16_t>(value);
    r.Done = done;
    return Post(std::move(r));
}

bool TWriteProp::SetWriteMulti(int slave, int address, int objType, int length, const uint8_t* data, TDoneEvent done)
{
    if (length < 0 || length > kMaxMultiData || (length && !data)) {
        TRACE_PLACE("TWriteProp::SetWriteMulti", kTraceFile);
        TraceMessage(2, "write too long : %d", length);
        if (done)
            done(0);
        return false;
    }
    TRequest r;
    r.Kind = TKind::WriteMulti;
    r.Slave = slave;
    r.Address = address;
    r.ObjType = objType;
    r.Write.Multi = true;
    r.Write.Data.assign(data, data + length);
    r.Done = done;
    return Post(std::move(r));
}

void TWriteProp::SetReadRegs(int objType, int address, int count, TNextEvent next)
{
    TRequest r;
    r.Kind = TKind::ReadRegs;
    r.ObjType = objType;
    r.Address = address;
    r.Count = count;
    r.Fail = OnFail;
    r.Result = OnResult;
    r.Next = next;
    PostOrRefuse(std::move(r));
}

void TWriteProp::SetReadRequest(int objType, int address, int count, TNextEvent next, TResultEvent result,
                                TFailEvent fail)
{
    OnFail = fail;
    OnResult = result;
    SetReadRegs(objType, address, count, next);
}

void TWriteProp::RunScriptCall(std::function<TScriptResult()> work, std::function<void(const TScriptResult&)> done)
{
    TRequest r;
    r.Kind = TKind::Script;
    r.Work = std::move(work);
    r.After = done;
    if (Post(std::move(r)))
        return;
    vqx::PostToMainThread([life = std::weak_ptr<int>(FLife), done] {
        if (!life.expired() && done)
            done(TScriptResult{0, "the unit's request queue is full"});
    });
}

void TWriteProp::ClearResultProcs()
{
    OnFail = {};
    OnResult = {};
    {
        std::lock_guard<std::mutex> l(FMutex);
        FSending.Fail = {};
        FSending.Result = {};
        FSending.Done = {};
        FSending.Next = {};
        FPending.clear();
        FCleared = FSerial;
    }
    FNext.clear();
    FNextTimer->stop();
    FReplyEvent.Set();
}

bool TWriteProp::Cleared(const TRequest& r)
{
    std::lock_guard<std::mutex> l(FMutex);
    return r.Serial <= FCleared;
}

void TWriteProp::LockGrid(bool lock)
{
    if (FUnit && FUnit->DeviceEntry && FUnit->DeviceEntry->PropertyGrid)
        FUnit->DeviceEntry->PropertyGrid->SetLockOf(FUnit->DeviceEntry->GridRows, lock);
}

void TWriteProp::RestoreRow(int paramIndex)
{
    // Another unit on show has the rows: what this unit's edit left there is gone already.
    TDeviceBase* base = FUnit && !FUnit->OtherUnitShown() ? FUnit->DeviceBase : nullptr;
    if (!base || paramIndex < 0 || paramIndex >= base->ParamProps[pgAll].Params.Count)
        return;
    const int at = base->ParamProps[pgAll].Params.Items[paramIndex]->PropIndex;
    if (at < 0 || at >= base->PropValues.Count)
        return;
    TPropValue* row = base->PropValues.Items[at];
    row->ItemIndex = row->SavedItemIndex;
    row->SetValue(row->SavedValue);
}

bool TWriteProp::Send(const TRequest& r)
{
    TMbmCommProc* proc = FUnit->CommProc;
    const std::weak_ptr<void> life = FLife;
    proc->SetDirectResult(TMbmCommProc::TResultEvent::Of<&TWriteProp::OnCommResult>(this),
                          TMbmCommProc::TFailEvent::Of<&TWriteProp::OnCommFailResult>(this), life);
    switch (r.Kind) {
    case TKind::ReadParam: {
        TDeviceBase* base = FUnit->DeviceBase;
        if (!base || r.ParamIndex < 0 || r.ParamIndex >= base->ParamProps[pgAll].Params.Count)
            return false;
        const TMBParamList* p = base->ParamProps[pgAll].Params.Items[r.ParamIndex];
        const TRegisterSpan span = p->Registers(base->ParamProps[pgAll].Rows.Items[r.ParamIndex].Address);
        if (!span.Held)
            return false;
        return proc->SendRead(FUnit->UnitAddress, p->R, static_cast<int>(span.First), span.Count);
    }
    case TKind::ReadRegs: return proc->SendRead(FUnit->UnitAddress, r.ObjType, r.Address, r.Count);
    case TKind::WriteParam:
    case TKind::WriteSingle:
    case TKind::WriteMulti:
        if (r.Write.Multi)
            return proc->SendWriteMulti(r.Slave, r.ObjType, r.Address, static_cast<int>(r.Write.Data.size()),
                                        r.Write.Data.data());
        return proc->SendWriteSingle(r.Slave, r.ObjType, r.Address, r.Write.Single);
    case TKind::None:
    case TKind::Script: break;
    }
    return false;
}

void TWriteProp::ThreadCommExecute(vqx::TWorkerThread& thread)
{
    for (;;) {
        bool more;
        {
            std::lock_guard<std::mutex> l(FMutex);
            more = !FPending.empty();
        }
        if (!more && !FRunEvent.WaitFor(200)) {
            if (FQuit || thread.Terminated())
                return;
            continue;
        }
        if (FQuit || thread.Terminated())
            return;
        TRequest r;
        {
            std::lock_guard<std::mutex> l(FMutex);
            if (FPending.empty())
                continue;
            r = std::move(FPending.front());
            FPending.pop_front();
        }
        if (r.Kind == TKind::None || !FUnit)
            continue;
        if (r.Kind == TKind::Script) {
            // Bounded by the runner; the port stays free for the unit's other users meanwhile.
            TScriptResult got;
            if (r.Work)
                got = r.Work();
            if (!FQuit)
                vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), r, got] {
                    if (life.expired() || Cleared(r))
                        return;
                    if (r.After)
                        r.After(got);
                });
            continue;
        }
        TMbmCommProc* proc = FUnit->CommProc;
        TRACE_PLACE("TWriteProp::ThreadCommExecute", kTraceFile);
        TraceMessage(0, "%d : WriteProp Lock-------------------1 wait", FUnit->UnitAddress);
        const bool locked = proc && proc->LockPort();
        bool sent = false;
        if (locked) {
            FReplyEvent.Reset();
            const int frame = FrameInterval ? *FrameInterval : 0;
            const int wait = frame - static_cast<int>(proc->TrafficWatch->GetElapsed());
            LastFrameWait = wait > 0 ? wait : 0;
            TraceMessage(0, "%d : WriteProp Lock-------------------2 enter", FUnit->UnitAddress);
            FPauseEvent.Reset();
            if (wait > 0 && !FQuit)
                FPauseEvent.WaitFor(wait);
            {
                std::lock_guard<std::mutex> l(FMutex);
                FSending = r;
                FReplied = false;
            }
            sent = !FQuit && Send(r);
            if (sent && !FReplyEvent.WaitFor(proc->MasterTimeout() + TMbmCommProc::kReplyMarginMs)) {
                TRACE_PLACE("TWriteProp::ThreadCommExecute", kTraceFile);
                TraceMessage(2, "%d : reply time-out", FUnit->UnitAddress);
            }
            bool replied;
            TRequest late;
            {
                std::lock_guard<std::mutex> l(FMutex);
                replied = FReplied;
                FReplied = true;  // an answer after this is not taken
                late = FSending;
                FSending = {};
            }
            // A reply that never came fails like a refused one.
            if (sent && !replied && !FQuit) {
                vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), late] {
                    if (life.expired() || Cleared(late))
                        return;
                    if (late.Kind == TKind::WriteParam)
                        RestoreRow(late.ParamIndex);
                    if (late.Fail)
                        late.Fail(1, nullptr);
                    if (late.Done) {
                        if (UnitFailCount)
                            ++*UnitFailCount;
                        late.Done(0);
                    }
                });
            }
            proc->UnlockPort();
            TRACE_PLACE("TWriteProp::ThreadCommExecute", kTraceFile);
            TraceMessage(0, "%d : WriteProp UnLock-------------------", FUnit->UnitAddress);
        }
        if (!FQuit)
            Finish(r, sent);
    }
}

void TWriteProp::Finish(const TRequest& r, bool sent)
{
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), r, sent] {
        if (life.expired() || Cleared(r))
            return;
        if (!sent) {
            // A refused request is answered like a failed one, so its user goes on.
            if (r.Kind == TKind::WriteParam)
                RestoreRow(r.ParamIndex);
            if (r.Fail)
                r.Fail(0, nullptr);
            if (r.Done)
                r.Done(0);
        }
        if (r.Next) {
            FNext.push_back(r.Next);
            if (!FNextTimer->isActive())
                FNextTimer->start();
        }
    });
}

void TWriteProp::OnCommFailResult(int reason, const uint8_t* code)
{
    // Called on the worker inside the send; the unit hears of it on the main thread.
    TRequest r;
    {
        std::lock_guard<std::mutex> l(FMutex);
        if (FReplied)
            return;
        FReplied = true;
        r = FSending;
    }
    const int c = code ? *code : -1;
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), r, reason, c] {
        if (life.expired() || Cleared(r))
            return;
        const uint8_t byte = static_cast<uint8_t>(c);
        if (r.Kind == TKind::WriteParam)
            RestoreRow(r.ParamIndex);
        if (r.Fail)
            r.Fail(reason, c < 0 ? nullptr : &byte);
        if (r.Done) {
            if (UnitFailCount)
                ++*UnitFailCount;
            r.Done(0);
        }
    });
    FReplyEvent.Set();
}

void TWriteProp::OnCommResult(int length, const uint8_t* data)
{
    TRequest r;
    {
        std::lock_guard<std::mutex> l(FMutex);
        if (FReplied)
            return;
        r = FSending;
    }
    if (r.Result)
        r.Result(length, data);
    if (r.Done) {
        if (UnitFailCount)
            *UnitFailCount = 0;
        r.Done(1);
    }
    {
        std::lock_guard<std::mutex> l(FMutex);
        FReplied = true;
    }
    FReplyEvent.Set();
}

}  // namespace mbdev
