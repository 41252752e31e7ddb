#include "ClsActions.h"

#include "Formmsg.h"
#include "Tracedaq.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsReadProp.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsActions";

float NumberOf(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// Counts the depth of cascaded runs for the time of one run.
struct TDepthGuard {
    int& Depth;
    explicit TDepthGuard(int& d) : Depth(d) { ++Depth; }
    ~TDepthGuard() { --Depth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;
};

}  // namespace

// Counts nested runs; the outermost one frees the value-list actions that list changes retired.
struct TParamAction::TRunScope {
    TParamAction& A;
    explicit TRunScope(TParamAction& a) : A(a) { ++A.FRunDepth; }
    ~TRunScope()
    {
        if (--A.FRunDepth == 0) {
            for (TValueActions* a : A.FRetired)
                delete a;
            A.FRetired.clear();
        }
    }
    TRunScope(const TRunScope&) = delete;
    TRunScope& operator=(const TRunScope&) = delete;
};

int TParamAction::EntryOfGroup1(int b) const
{
    const TParamProp& g1 = Device->ParamProps[pgNotIO];
    const TParamProp& g0 = Device->ParamProps[pgAll];
    const TMBParamList* p = g1.Params[b];
    const TParamUI& u = g1.Rows[b];
    if (b < g0.Params.Count && g0.Params.Items[b] == p && g0.Rows.Items[b].ItemIndex == u.ItemIndex)
        return b;
    for (int i = 0; i < g0.Params.Count; ++i)
        if (g0.Params.Items[i] == p && g0.Rows.Items[i].ItemIndex == u.ItemIndex)
            return i;
    return b;
}

void TParamAction::StartReadProps(int& readIndex)
{
    if (!ReadProps)
        return;
    for (readIndex = 0; readIndex < ReadProps->Count; ++readIndex)
        (*ReadProps)[readIndex]->SetRun(true);
    readIndex = -1;
}

void TParamAction::SetActionsPropAll(int start)
{
    TRACE_PLACE("TParamAction::SetActionsPropAll", kTraceFile);
    TraceMessage(0, "Action Prop All Start : %d ----------- ", start);
    LastPassIndex = start;
    // A rule may start a pass inside a pass; the cascade bookkeeping belongs to the outermost.
    const bool outermost = FPassDepth == 0 && FDepth == 0;
    if (outermost)
        FCycleTraced = false;
    if (!Device || !Values)
        return;
    const TRunScope scope(*this);
    const TDepthGuard pass(FPassDepth);
    int position = -1;
    int readIndex = -1;
    TParamValue* value = nullptr;
    TMBParamList* param = nullptr;
    try {
        if (start == -1 || start == -2) {
            const bool all = start == -2;
            const int rw = FindRWModeParam();
            if (rw >= 0) {
                position = rw;
                param = Device->ParamProps[pgAll].Params[rw];
                const TParamUI& u = Device->ParamProps[pgAll].Rows[rw];
                value = (*Values)[rw];
                TValueActions* set = param->ParamType == dtList ? param->Values[static_cast<int>(value->Value)].Actions
                                                                : param->Actions;
                SetActionRun(param, value, param->ValueAct, set, u.ItemIndex, false, nullptr, nullptr);
            }
            const TParamProp& g1 = Device->ParamProps[pgNotIO];
            for (int b = 0; b < g1.Params.Count; ++b) {
                const int entry = EntryOfGroup1(b);
                if (entry == rw)
                    continue;
                position = b;
                param = g1.Params[b];
                const TParamUI& u = g1.Rows[b];
                value = (*Values)[entry];
                if (param->ValueAct == 0 || (!all && value->EnableState == 0))
                    continue;
                const int s = Device->GetSelectorIndex(u.ParamIndex);
                const int g = u.ItemIndex;
                if (!all && s != g && g != -1)
                    continue;
                TValueActions* set = param->Actions;
                if (param->ParamType == dtList || param->ParamType == dtTwoState) {
                    set = GetAction(value, param);
                    if (!set) {
                        value->ActionState = 3;
                        continue;
                    }
                    value->ActionState = 1;
                }
                SetActionRun(param, value, param->ValueAct, set, g, false, nullptr, nullptr);
            }
            position = -1;
            StartReadProps(readIndex);
        } else if (start >= 0) {
            // Callers hand over the entry of the value that changed: its parameter comes from the
            // same group as the value.
            position = start;
            const TParamProp& g0 = Device->ParamProps[pgAll];
            param = g0.Params[start];
            const TParamUI& u = g0.Rows[start];
            value = (*Values)[start];
            const TPropValue* row = Device->PropValues[param->PropIndex];
            bool run = value->EnableState != 0 && param->ValueAct != 0;
            TValueActions* set = param->Actions;
            if (run) {
                TRACE_PLACE("TParamAction::SetActionsPropAll", kTraceFile);
                TraceMessage(4, "ower_group : %d", u.ItemIndex);
                if (param->ParamType == dtList && row->Kind != pkCombo) {
                    set = GetAction(value, param);
                    value->ActionState = set ? 1 : 3;
                    run = set != nullptr;
                }
            }
            if (run) {
                SetActionRun(param, value, param->ValueAct, set, u.ItemIndex, true, param, nullptr);
                StartReadProps(readIndex);
            }
        }
        position = -1;
        value = nullptr;
        param = nullptr;
        for (int i = 0; i < Device->ActProp.Count; ++i) {
            position = i;
            TParamValues* t = FindParamValues(Device->ActProp.Items[i]);
            if (!t)
                continue;
            param = t->Param;
            TParamValue* m = nullptr;
            int a = -1;
            if (t->Grouped) {
                a = param->Selector ? static_cast<int>(Device->PropValues[param->Selector->PropIndex]->ItemIndex) : -1;
                if (a < 0 || a >= t->Members.Count) {
                    TRACE_PLACE("TParamAction::SetActionsPropAll", kTraceFile);
                    TraceMessage(2, "act : %d, %d, %s", a, t->Members.Count, param->Name.c_str());
                    continue;
                }
                m = t->Members.Items[a];
            } else {
                m = &t->Value;
            }
            value = m;
            if (m->Value < param->Values.Count)
                SetMultiActionRun(param, m, 48, param->Values[static_cast<int>(m->Value)].Actions, a, false, nullptr,
                                  nullptr);
        }
    } catch (const std::exception&) {
        TRACE_PLACE("TParamAction::SetActionsPropAll", kTraceFile);
        TraceMessage(2, "Action Error : %d, %d, %d, %s, %d", start, position, readIndex,
                     param ? param->Name.c_str() : "", value ? static_cast<int>(value->Value) : 0);
    }
    if (outermost) {
        FDepth = 0;
        FCutOff = false;
    }
    TRACE_PLACE("TParamAction::SetActionsPropAll", kTraceFile);
    TraceMessage(0, "Action Prop All End : %d ----------- ", start);
}

void TParamAction::SetActionRun(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions,
                                int ownerGroup, bool applyValue, TMBParamList* editedParam, TMBParamList* originParam)
{
    if (!actions || !param || !value || !Values || !Device)
        return;
    if (FDepth == 0)
        FCutOff = false;
    else if (FCutOff)
        return;
    if (FDepth >= kMaxDepth) {
        // Rules that trigger each other: stop the cascade here once and let the pass go on.
        FCutOff = true;
        if (!FCycleTraced) {
            FCycleTraced = true;
            TRACE_PLACE("TParamAction::SetActionRun", kTraceFile);
            TraceMessage(2, "Action Error : depth %d, %s", FDepth, param->Name.c_str());
        }
        return;
    }
    const TDepthGuard guard(FDepth);
    const TRunScope scope(*this);
    const int mode = actions->Mode;
    const int groupMode = actions->GroupMode;
    // The values an action record of Prop addresses.
    const auto targets = [&](int prop) {
        std::vector<TParamValue*> out;
        if (mode == 0) {
            if (prop >= 0)
                out.push_back((*Values)[prop]);
            return out;
        }
        if (groupMode != 0 && groupMode != 1)
            return out;
        TParamValues* t = FindParamValues(prop);
        if (!t)
            return out;
        if (!t->Grouped)
            out.push_back(&t->Value);
        else if (groupMode == 1)
            out.push_back(t->Members[ownerGroup]);
        else
            for (TParamValue* m : t->Members)
                out.push_back(m);
        return out;
    };
    switch (kind) {
    case 3:
        if (!actions->EnDiList)
            break;
        for (const TValueActions::TActionEnDi& r : *actions->EnDiList)
            for (TParamValue* t : targets(r.Prop))
                t->EnableState = (mode != 0 && groupMode == 1 && value->EnableState == 3 && r.Enable) ? 3 : r.Enable;
        break;
    case 6:
        if (!actions->DecimalChangeList)
            break;
        for (const TValueActions::TActionDecimalChange& r : *actions->DecimalChangeList)
            for (TParamValue* t : targets(r.Prop)) {
                t->Decimals = r.Decimal;
                t->Simple = r.Simple != 0 ? 1 : 0;
                if (mode != 0 && groupMode == 1 && !param->MinValue.Text.empty() && !param->MaxValue.Text.empty()) {
                    t->RangeSet = 1;
                    t->Min = NumberOf(param->MinValue.Text);
                    t->Max = NumberOf(param->MaxValue.Text);
                }
            }
        break;
    case 7:
        if (mode != 0 || !actions->FormatChangeList)
            break;
        for (const TValueActions::TActionFormatChange& r : *actions->FormatChangeList) {
            if (r.Prop < 0)
                continue;
            TParamValue* t = (*Values)[r.Prop];
            const int32_t v = static_cast<int32_t>(t->Value);
            t->Text = FormatText("%.2d%s%.2d%s", v >> 8, r.Format1.c_str(), v & 255, r.Format2.c_str());
            t->AltText = "99" + r.Format1 + "99" + r.Format2;
        }
        break;
    case 9: {
        if (applyValue)
            break;
        const uint32_t w = static_cast<uint32_t>(mode == 0 ? value->ReadValue : value->Value);
        value->Decimals = static_cast<int32_t>(w & 3);
        const int status = static_cast<int>((w >> 2) & 3);
        static const char* const kStatus[] = {"", "HHHH", "LLLL", "BURN"};
        if (status != 0) {
            value->Text = kStatus[status];
            value->Decimals = -1;
        }
        if (mode != 0 || status == 0)
            value->Value = (w >> 16) & 65535;
        TRACE_PLACE("TParamAction::SetActionRun", kTraceFile);
        TraceMessage(0, "action .. : index %d, status %d, decimal %d, Dec %d, %s", static_cast<int>(w), status,
                     static_cast<int>(w & 3), value->Decimals, value->Text.c_str());
        break;
    }
    case 10:
        if (applyValue && (mode == 0 || groupMode != 1 || param != editedParam))
            value->Value = 0;
        break;
    case 11:
        if (param->Size > 1)
            SetMultiWordActionRun(param, value, actions);
        else
            SetMultiActionRun(param, value, kind, actions, ownerGroup, applyValue, editedParam, originParam);
        break;
    case 12:
        if (mode == 0 || (groupMode != 0 && groupMode != 1) || !actions->IndexChangeList)
            break;
        for (const TValueActions::TActionIndexChange& r : *actions->IndexChangeList) {
            TParamValues* t = FindParamValues(r.Prop);
            if (!t)
                continue;
            TMBParamList* p = t->Param;
            for (TParamValue* m : targets(r.Prop))
                SetActionRun(p, m, p->ValueAct, p->Values[static_cast<int>(m->Value)].Actions, ownerGroup, false,
                             editedParam, param);
        }
        break;
    case 13:
        if (!actions->RWModeList || (mode != 0 && groupMode != 0 && groupMode != 1))
            break;
        for (const TValueActions::TActionRWMode& r : *actions->RWModeList) {
            bool stop = false;
            const std::vector<TParamValue*> list = targets(r.Prop);
            const bool groupedMembers =
                mode != 0 && groupMode == 0 && FindParamValues(r.Prop) && FindParamValues(r.Prop)->Grouped;
            for (TParamValue* t : list) {
                if (t->RWPriority > 0 && t->RWPriority < r.Priority + 1) {
                    if (!groupedMembers)
                        stop = true;
                    continue;
                }
                t->RWLevel = r.RWMode;
                if (r.RWMode == 0)
                    t->RWPriority = 0;
                else if (r.RWMode == 1 || r.RWMode == 2)
                    t->RWPriority = r.Priority + 1;
            }
            if (stop)
                return;
        }
        break;
    case 14:
        if (!actions->ValueMsgList || (mode != 0 && groupMode != 0 && groupMode != 1))
            break;
        for (const TValueActions::TActionValueMsg& r : *actions->ValueMsgList)
            for (TParamValue* t : targets(r.Prop))
                if (t->Value == static_cast<int64_t>(r.Value)) {
                    t->Decimals = -1;
                    t->Text = r.Msg;
                    if (mode == 0 || groupMode == 1)
                        return;
                    break;
                }
        break;
    default: break;
    }
}

void TParamAction::SetMultiWordActionRun(TMBParamList* param, TParamValue* value, TValueActions* actions)
{
    if (!param->Actions || !param->Actions->MultiList || !actions)
        return;
    const auto reg = [&](int k) -> int {
        const int shift = (param->Size - 1 - k) * 16;
        if (k < 0 || shift < 0 || shift >= 64)
            return 0;
        return static_cast<int>((static_cast<uint64_t>(value->ReadValue) >> shift) & 65535);
    };
    const int w = static_cast<int16_t>(reg(0));
    for (TValueActions::TActionMulti* e : *param->Actions->MultiList) {
        if (e->Kind == 16 && e->ValueMsg) {
            if (e->ValueMsg->Value == w) {
                value->Text = e->ValueMsg->Msg;
                value->Decimals = -1;
                return;
            }
        } else if (e->Kind == 6 && e->DecimalChange) {
            const int d = reg(e->DecimalChange->Offset) & 255;
            if (actions->Mode == 0) {
                value->Decimals = d;
                value->Simple = e->DecimalChange->Simple != 0 ? 1 : 0;
            } else {
                value->Text = FormatText("%.*f", d, w / std::pow(10.0, d));
                value->Decimals = -1;
            }
        } else if (e->Kind == 23 && e->UnitChange && actions->Mode == 0) {
            value->Value = static_cast<int16_t>(reg(e->UnitChange->Offset));
        }
    }
}


namespace {

// The position K of the value within its list by the value's section; false: look no further.
int SectionPosition(const TParamValue* value, const TMBParamList* param, int k)
{
    int separators = 0;
    for (int i = 0; i < param->Values.Count; ++i) {
        const TListTypeValue& item = param->Values.Items[i];
        if (item.Text == "-")
            ++separators;
        if (separators == value->ListSection && static_cast<int64_t>(item.Value) == value->Value)
            return i;
    }
    return k;
}

}  // namespace

TValueActions* TParamAction::GetAction(TParamValue* value, TMBParamList* param)
{
    if (!value || !param)
        return nullptr;
    int k = static_cast<int32_t>(value->Value);
    const int n = param->Values.Count;
    if (value->ListSection > 0) {
        k = SectionPosition(value, param, k);
    } else if (value->ListSection == -1) {
        if (k < 0)
            return param->Actions;
        for (TListTypeValue* o : value->Options)
            if (o && o->Value == k)
                return o->Actions;
    } else if (k >= 0) {
        for (int i = 0; i < n; ++i)
            if (param->Values.Items[i].Value == k) {
                k = i;
                break;
            }
    }
    if (k == -1)
        return nullptr;
    if (k >= 0 && k < n)
        return param->Values.Items[k].Actions;
    for (int i = 0; i < n; ++i)
        if (param->Values.Items[i].Value == k)
            return param->Values.Items[i].Actions;
    TRACE_PLACE("TParamAction::GetAction", kTraceFile);
    TraceMessage(2, "index error %s : %d, %d", param->Name.c_str(), k, n);
    return nullptr;
}

int TParamAction::GetAction2(TParamValue* value, TMBParamList* param)
{
    if (!value || !param)
        return -1;
    int k = static_cast<int32_t>(value->Value);
    const int n = param->Values.Count;
    if (value->ListSection > 0) {
        k = SectionPosition(value, param, k);
    } else if (value->ListSection == -1) {
        if (k < 0)
            return k;
        for (TListTypeValue* o : value->Options)
            if (o && o->Value == k)
                return k;
    } else if (k >= 0) {
        if (n == 0)
            return k;
        for (int i = 0; i < n; ++i)
            if (param->Values.Items[i].Value == k) {
                k = i;
                break;
            }
    }
    if (k == -1)
        return -1;
    if (k < 0 || k >= n) {
        TRACE_PLACE("TParamAction::GetAction2", kTraceFile);
        TraceMessage(2, "index error %s : %d, %d", param->Name.c_str(), k, n);
        return -1;
    }
    return k;
}

int TParamAction::FindRWModeParam() const
{
    if (!Device)
        return -1;
    const TParamProp& g0 = Device->ParamProps[pgAll];
    for (int i = 0; i < g0.Params.Count; ++i)
        if (g0.Params.Items[i]->ValueAct == 13)
            return i;
    return -1;
}

bool TParamAction::SameListItems(const TPropValue* row,
                                 const TTList<TValueActions::TActionListChange::TListTypeAction>& items)
{
    const int count = row && row->Items ? static_cast<int>(row->Items->size()) : 0;
    if (count != items.Count)
        return false;
    for (int i = 0; i < count; ++i)
        if ((*row->Items)[static_cast<size_t>(i)] != items.Items[i].Name)
            return false;
    return true;
}

// ---------------------------------------------------------------- rule texts

namespace {

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// An integer text; false when the text is not one.
bool ParseInt(const std::string& text, int64_t& out)
{
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

int IntOr(const std::string& text, int def)
{
    int64_t v = 0;
    return ParseInt(text, v) ? static_cast<int>(v) : def;
}

int StrictInt(const std::string& text)
{
    int64_t v = 0;
    if (!ParseInt(text, v))
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return static_cast<int>(v);
}

double StrictFloat(const std::string& text)
{
    const std::string t = Trim(text);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0')
        throw std::invalid_argument("'" + text + "' is not a valid floating point value");
    return v;
}

// The pieces of a "/"-list: each piece ends with "/", text after the last "/" is no piece.
std::vector<std::string> SlashPieces(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', from)) {
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

std::vector<int> SlashInts(const std::string& text, int def = -1)
{
    std::vector<int> out;
    for (const std::string& p : SlashPieces(text))
        out.push_back(IntOr(p, def));
    return out;
}

std::vector<int> StrictSlashInts(const std::string& text)
{
    std::vector<int> out;
    for (const std::string& p : SlashPieces(text))
        out.push_back(StrictInt(p));
    return out;
}

bool Holds(const std::vector<int>& list, int64_t value)
{
    for (int v : list)
        if (static_cast<int64_t>(v) == value)
            return true;
    return false;
}

struct TPair {
    int P;
    int V;
};

// A ","-list of p/v pairs: each pair ends with ","; p defaults to -1, v to -100.
std::vector<TPair> CommaPairs(const std::string& text)
{
    std::vector<TPair> out;
    size_t from = 0;
    for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', from)) {
        const std::string item = text.substr(from, at - from);
        from = at + 1;
        const size_t slash = item.find('/');
        const std::string p = slash == std::string::npos ? item : item.substr(0, slash);
        const std::string v = slash == std::string::npos ? std::string() : item.substr(slash + 1);
        out.push_back({IntOr(p, -1), IntOr(v, -100)});
    }
    return out;
}

int32_t Low(int64_t v) { return static_cast<int32_t>(v); }

double Pow10(int n) { return std::pow(10.0, n); }

// x as a raw value of decimals d: scaled unless the value is held unscaled.
int64_t Scaled(double x, int d, bool simple)
{
    return static_cast<int64_t>(simple || d < 1 ? std::trunc(x) : std::trunc(x * Pow10(d)));
}

// A printf format with at most one integer conversion; anything else could read past its argument.
bool SafeIntFormat(const std::string& f)
{
    int conversions = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        if (++i < f.size() && f[i] == '%')
            continue;
        while (i < f.size() && std::strchr("-+ #0", f[i]))
            ++i;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])))
            ++i;
        if (i < f.size() && f[i] == '.') {
            ++i;
            while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])))
                ++i;
        }
        if (i >= f.size() || !std::strchr("diouxXc", f[i]))
            return false;
        ++conversions;
    }
    return conversions <= 1;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TPropValue* TParamAction::RowOf(const TMBParamList* p) const
{
    if (!p || !Device || p->PropIndex < 0 || p->PropIndex >= Device->PropValues.Count)
        return nullptr;
    return Device->PropValues.Items[p->PropIndex];
}

TParamValue* TParamAction::ControlValue(int propMode, int n, int sub)
{
    if (propMode == 0)
        return n >= 0 && n < Values->Count ? Values->Items[n] : nullptr;
    TParamValues* c = FindParamValues(n);
    if (!c)
        return nullptr;
    return c->Grouped ? c->Members[sub] : &c->Value;
}

void TParamAction::RefillList(TMBParamList* p,
                              const TTList<TValueActions::TActionListChange::TListTypeAction>& items, bool scale,
                              const TParamValue* by)
{
    // A rule of one of these items may be running right now: its actions outlive the list.
    for (TListTypeValue& item : p->Values)
        if (item.Actions)
            FRetired.push_back(item.Actions);
    p->Values.Clear();
    // Restricted option lists point into the old items.
    if (Values)
        for (TParamValue* v : *Values)
            if (v && v->Param == p)
                v->Options.Clear();
    for (const auto& i : items) {
        int value = i.Value;
        if (scale && by && !by->Simple && by->Decimals > 0)
            value = static_cast<int32_t>(static_cast<int64_t>(std::trunc(i.Value * Pow10(by->Decimals))));
        p->AddListItem(i.Name, value);
    }
}

void TParamAction::GroupFilter(TMBParamList* p, TParamValue* v, TPropValue* row)
{
    if (!row)
        return;
    TStrings& choices = row->List();
    choices.clear();
    int section = 0;
    for (const TListTypeValue& item : p->Values) {
        if (item.Text == "-") {
            ++section;
            continue;
        }
        if (section > v->ListSection)
            break;
        if (section == v->ListSection)
            choices.push_back(item.Text);
    }
}

// ---------------------------------------------------------------- multi run

void TParamAction::SetMultiActionRun(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions,
                                     int ownerGroup, bool applyValue, TMBParamList* editedParam,
                                     TMBParamList* originParam)
{
    if (!actions || !actions->MultiList || !param || !value || !Values || !Device)
        return;
    const int mode = actions->Mode;
    const int groupMode = actions->GroupMode;
    if (mode != 0 && groupMode != 0 && groupMode != 1)
        return;
    // Called outside any run (the ActProp rows): an earlier cut cascade is over.
    if (FDepth == 0)
        FCutOff = false;
    const TRunScope scope(*this);
    TTList<TValueActions::TActionMulti*>& list = *actions->MultiList;
    for (int i = 0; i < list.Count; ++i) {
        TValueActions::TActionMulti* e = list.Items[i];
        if (mode == 0 && e->Prop < 0)
            return;
        try {
            RunMultiEntry(param, value, kind, actions, ownerGroup, applyValue, editedParam, originParam, e);
        } catch (const std::exception& ex) {
            TRACE_PLACE("TParamAction::SetMultiActionRun", kTraceFile);
            if (mode == 0) {
                TraceMessage(2, "Param Action Error : %d", i);
            } else if (groupMode == 0) {
                TParamValues* t = FindParamValues(e->Prop);
                TraceMessage(2, "All Group Action Error : %d, %s, %s", i,
                             t && t->Param ? t->Param->Name.c_str() : "", param->Name.c_str());
            } else {
                TraceMessage(2, "Owner Group Action Error : %d", i);
            }
        }
        if (FCutOff)
            return;
    }
}

void TParamAction::RunMultiEntry(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions,
                                 int ownerGroup, bool applyValue, TMBParamList* editedParam,
                                 TMBParamList* originParam, TValueActions::TActionMulti* e)
{
    const int mode = actions->Mode;
    const int groupMode = actions->GroupMode;
    const char branch = mode == 0 ? 'M' : (groupMode == 0 ? 'A' : 'O');
    TParamValues* row = nullptr;
    std::vector<TParamValue*> targets;
    if (mode == 0) {
        targets.push_back((*Values)[e->Prop]);
    } else {
        if (groupMode == 1 && e->Prop < 0)
            return;
        row = FindParamValues(e->Prop);
        if (!row)
            return;
        if (!row->Grouped)
            targets.push_back(&row->Value);
        else if (groupMode == 1)
            targets.push_back(row->Members[ownerGroup]);
        else
            for (TParamValue* m : row->Members)
                targets.push_back(m);
    }
    TMBParamList* tp = mode == 0 ? targets.front()->Param : row->Param;
    const bool notEdited = tp != editedParam;
    const auto in = [&](const char* branches) { return std::strchr(branches, branch) != nullptr; };
    switch (e->Kind) {
    case 3: {
        if (!e->EnDi)
            break;
        const uint8_t en = e->EnDi->Enable;
        for (TParamValue* t : targets) {
            if (!en)
                t->EnableState = 0;
            else if (branch == 'O')
                t->EnableState = t->EnableState == 3 ? 3 : 1;
            else
                t->EnableState = value->EnableState == 3 ? 3 : 1;
        }
        break;
    }
    case 12: {
        if (!e->ConditionEnDi)
            break;
        const TValueActions::TActionConditionEnDi& r = *e->ConditionEnDi;
        const std::vector<int> cond = SlashInts(r.Condition);
        const int group = IntOr(r.Group, 0);
        const auto set = [&](TParamValue* t, bool match) {
            if (match)
                t->EnableState = r.Enable;
            else if (group == 0)
                t->EnableState = r.Enable == 0 ? 1 : 0;
        };
        if (branch == 'M') {
            TParamValue* t = targets.front();
            if (t->RWPriority > 0)
                break;
            TParamValue* c = (*Values)[r.pIndex];
            if (c->EnableState == 0)
                t->EnableState = 0;
            else
                set(t, Holds(cond, c->Value));
            break;
        }
        TParamValue* c = nullptr;
        TMBParamList* cp = nullptr;
        if (branch == 'A' || IntOr(r.sIndex, 0) == 0 || IntOr(r.sIndex, 0) == 2) {
            TParamValues* cr = FindParamValues(r.pIndex);
            if (!cr)
                break;
            c = cr->Grouped ? cr->Members[ownerGroup] : &cr->Value;
            cp = cr->Param;
        } else {
            c = (*Values)[r.pIndex];
        }
        if (c->EnableState == 0 || c->EnableState == 2)
            break;
        const bool match = Holds(cond, GetAction2(c, c->Param ? c->Param : cp));
        for (TParamValue* t : targets) {
            if (t->RWPriority > 0) {
                if (row->Grouped && branch == 'A')
                    break;
                continue;
            }
            set(t, match);
        }
        break;
    }
    case 19: {
        if (!in("AO") || !e->ConditionEnDi || !ParamValues)
            break;
        const TValueActions::TActionConditionEnDi& r = *e->ConditionEnDi;
        int s = -1;
        for (const TPair& p : CommaPairs(r.Condition))
            if (p.P == value->SubIndex) {
                s = p.V;
                break;
            }
        if (s == -1)
            break;
        int from = 0;
        for (const std::string& piece : SlashPieces(r.Group)) {
            int64_t g = 0;
            const int rr =
                (ParseInt(piece, g) ? static_cast<int>(g) : Device->PropValues.Count) + Device->GeneralRowCount;
            bool changed = false;
            int lastQ = 0;
            for (int k = from; k < ParamValues->Count; ++k) {
                TParamValues* pv = ParamValues->Items[k];
                if (!pv->Grouped) {
                    if (changed)
                        break;
                    continue;
                }
                TParamValue* m = pv->Members[s];
                const int q = m->Param ? m->Param->PropIndex : pv->Param->PropIndex;
                if (changed && q > lastQ + 1)
                    break;
                if (rr < q) {
                    m->EnableState = r.Enable;
                    from = k;
                    lastQ = q;
                    changed = true;
                }
            }
        }
        break;
    }
    case 22: {
        if (!in("O") || !e->ConditionEnDi)
            break;
        const int group = IntOr(e->ConditionEnDi->Group, -1);
        for (TParamValue* t : targets)
            if (group == ownerGroup && t->EnableState != 3)
                t->EnableState = e->ConditionEnDi->Enable;
        break;
    }
    case 47:
        if (in("A") && e->MinMaxRange)
            for (TParamValue* t : targets)
                t->Visible = e->MinMaxRange->PropMode == 0 ? 1 : 0;
        break;
    case 4: {
        if (!in("AO") || !e->ListChange || !e->ListChange->Items)
            break;
        const TValueActions::TActionListChange& r = *e->ListChange;
        TParamValue* tv = targets.front();
        if (branch == 'A') {
            TPropValue* sel = tp->Selector ? RowOf(tp->Selector) : nullptr;
            const int a = sel ? static_cast<int>(sel->ItemIndex) : -1;
            if (row->Grouped) {
                if (ownerGroup >= 0 && a != ownerGroup)
                    break;
                tv = row->Members[ownerGroup >= 0 ? ownerGroup : a];
            } else {
                tv = &row->Value;
            }
        }
        TPropValue* trow = RowOf(tp);
        if (!trow)
            break;
        trow->List();
        trow->Kind = r.ListType == 0 ? pkList : pkCombo;
        tp->ReadType = 0;
        RefillList(tp, *r.Items, r.ListType == 0, tv);
        if (tv->ActionState == 3)
            tv->ActionState = 1;
        TStrings& choices = trow->List();
        choices.clear();
        for (const auto& item : *r.Items)
            choices.push_back(item.Name);
        if (trow->Kind == pkCombo) {
            trow->ItemIndex = -1;
        } else if (branch == 'A') {
            trow->ItemIndex = Low(value->Value);
        } else {
            for (int k = 0; k < tp->Values.Count; ++k)
                if (tp->Values.Items[k].Value == tv->Value) {
                    trow->ItemIndex = k;
                    break;
                }
        }
        break;
    }
    case 20:
        if (e->IndexChange)
            for (TParamValue* t : targets)
                t->ListSection = e->IndexChange->Index;
        break;
    case 26: {
        if (!in("MA") || !e->ConditionEnDi)
            break;
        const TValueActions::TActionConditionEnDi& r = *e->ConditionEnDi;
        const std::vector<int> groups = SlashInts(r.Group);
        const int g0 = groups.empty() ? -1 : groups.front();
        const int g1 = groups.size() >= 2 ? groups.back() : -1;
        const std::vector<int> cond = SlashInts(r.Condition);
        for (int p : SlashInts(r.sIndex)) {
            TParamValue* c = nullptr;
            if (branch == 'M') {
                c = (*Values)[p];
            } else {
                TParamValues* cr = FindParamValues(p);
                if (!cr)
                    break;
                c = cr->Grouped ? cr->Members[ownerGroup] : &cr->Value;
            }
            const bool match = Holds(cond, GetAction2(c, c->Param));
            for (TParamValue* t : targets)
                t->ListSection = match ? g0 : g1;
            if (match)
                break;
        }
        break;
    }
    case 5: {
        if (value->EnableState == 0)
            break;
        const int pos = GetAction2(value, param);
        if (pos == -1)
            throw std::out_of_range("no list position");
        tp->Unit = param->Values[pos].Text;
        break;
    }
    case 35:
        if (!in("AO") || !e->UnitChange)
            break;
        tp->Unit = e->UnitChange->Unit;
        for (TParamValue* t : targets)
            SetIOUnit(t, e->UnitChange->Unit);
        break;
    case 16:
        if (e->ValueMsg)
            for (TParamValue* t : targets)
                if (t->Value == static_cast<int64_t>(e->ValueMsg->Value)) {
                    t->Decimals = -1;
                    t->Text = e->ValueMsg->Msg;
                }
        break;
    case 24: {
        if (!in("O"))
            break;
        // The description gives kind 24 the condition record: the value to replace is the first
        // item of its Condition list, the message its Group.
        std::string from, msg;
        if (e->ValueMsg) {
            from = std::to_string(e->ValueMsg->Value);
            msg = e->ValueMsg->Msg;
        } else if (e->ConditionEnDi) {
            const std::string& c = e->ConditionEnDi->Condition;
            const std::vector<int> values = StrictSlashInts(c.find('/') == std::string::npos ? c + "/" : c);
            if (values.empty())
                throw std::invalid_argument("kind 24 without a value");
            from = std::to_string(values.front());
            msg = e->ConditionEnDi->Group;
        } else {
            throw std::invalid_argument("kind 24 without its record");
        }
        std::string out;
        const std::string& text = value->Text;
        size_t at = 0;
        for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
            out += text.substr(at, hit - at) + msg;
            at = hit + from.size();
        }
        value->Text = out + text.substr(at);
        break;
    }
    case 23: {
        if (!in("M") || !e->UnitChange)
            break;
        const int shift = (param->Size - 1 - e->UnitChange->Offset) * 16;
        if (shift < 0 || shift >= 64)
            throw std::out_of_range("register offset");
        targets.front()->Value = static_cast<int16_t>((static_cast<uint64_t>(value->Value) >> shift) & 0xFFFF);
        break;
    }
    case 10:
        // Unlike kind 11, the edited parameter is cleared too.
        if (applyValue)
            for (TParamValue* t : targets)
                t->Value = 0;
        break;
    case 11:
        if (applyValue && e->IndexChange && (branch == 'A' || notEdited))
            for (TParamValue* t : targets)
                t->Value = Scaled(e->IndexChange->Index, t->Decimals, t->Simple);
        break;
    case 34: {
        if (!e->ValueMsg)
            break;
        const TValueActions::TActionValueMsg& r = *e->ValueMsg;
        for (TParamValue* t : targets) {
            if (t->RWPriority > 0 && t->RWPriority < r.Priority + 1)
                continue;
            if (branch == 'A' && row->Grouped)
                t->Visible = 1;
            if (r.Value == 0) {
                t->RWLevel = 0;
                t->RWPriority = 0;
            } else if (r.Value == 1 || r.Value == 2) {
                t->RWLevel = r.Value;
                t->RWPriority = r.Priority + 1;
            }
        }
        break;
    }
    case 14:
        if (param == editedParam && OnReadParamLater)
            OnReadParamLater(0);
        break;
    case 30:
        if (in("O") && applyValue)
            SetActionsPropAll(-1);
        break;
    case 18: {
        if (kind == 48)
            break;
        if (branch == 'M') {
            TParamValue* v = (*Values)[tp->GroupIndex];
            TValueActions* a = tp->Actions ? tp->Actions : GetAction(targets.front(), tp);
            if (a)
                SetActionRun(tp, v, tp->ValueAct, a, ownerGroup, false, editedParam, param);
            break;
        }
        if (originParam == tp || value->EnableState == 0)
            break;
        for (TParamValue* m : targets) {
            TValueActions* a = tp->Actions ? tp->Actions : GetAction(m, tp);
            if (a)
                SetActionRun(tp, m, tp->ValueAct, a, ownerGroup, false, editedParam, param);
        }
        break;
    }
    case 6: {
        if (!e->DecimalChange)
            break;
        const TValueActions::TActionDecimalChange& r = *e->DecimalChange;
        for (TParamValue* t : targets) {
            if (r.Simple != 2) {
                t->Decimals = r.Decimal;
                t->Simple = r.Simple != 0 ? 1 : 0;
                continue;
            }
            double v = static_cast<double>(t->Value), lo = t->Min, hi = t->Max;
            if (!t->Simple && t->Decimals > 0) {
                v /= Pow10(t->Decimals);
                lo /= Pow10(t->Decimals);
                hi /= Pow10(t->Decimals);
            }
            if (branch != 'A')
                t->Value = static_cast<int32_t>(std::trunc(v));
            else if (row->Grouped)
                t->Value = static_cast<int64_t>(std::floor(v));
            else
                t->Value = static_cast<int64_t>(std::trunc(v));
            t->Min = static_cast<float>(std::trunc(lo));
            t->Max = static_cast<float>(std::trunc(hi));
            t->Simple = 0;
            t->Decimals = 0;
        }
        break;
    }
    case 13: {
        if (!e->MinMaxRange)
            break;
        const TValueActions::TActionMinMaxRange& r = *e->MinMaxRange;
        const int s = IntOr(r.UnitIndex, -1);
        int k = 0;
        if (s >= 0) {
            if (branch == 'M') {
                k = Low((*Values)[s]->Value);
            } else {
                TParamValues* sr = FindParamValues(s);
                if (!sr)
                    break;
                k = Low((sr->Grouped ? sr->Members[ownerGroup] : &sr->Value)->Value);
            }
        }
        // The record holds three ranges; other choices are no range at all.
        if (k < 0 || k > 2)
            throw std::out_of_range("range choice " + std::to_string(k));
        const std::string* mins[] = {&r.Min1, &r.Min2, &r.Min3};
        const std::string* maxs[] = {&r.Max1, &r.Max2, &r.Max3};
        const int uses[] = {r.Use1, r.Use2, r.Use3};
        const double lo0 = StrictFloat(*mins[k]);
        const double hi0 = StrictFloat(*maxs[k]);
        const int use = uses[k];
        if (use < 0)
            throw std::out_of_range("negative use");
        if (TPropValue* trow = RowOf(tp)) {
            if (trow->Kind == pkList || trow->Kind == pkCombo || tp->ReadType == 0)
                trow->Kind = pkEdit;
        }
        const bool set = applyValue && (use == 0 || use == 1);
        for (TParamValue* t : targets) {
            double lo = lo0, hi = hi0;
            t->Simple = r.Simple != 0 ? 1 : 0;
            t->RangeSet = 1;
            if (r.Decimal != 0) {
                t->Decimals = r.Decimal;
                if (set)
                    t->Value = static_cast<int64_t>(std::trunc(use == 0 ? lo : hi));
                if (!t->Simple) {
                    if (branch != 'M') {
                        const double step = 1.0 / Pow10(r.Decimal + 1);
                        lo += lo > 0 ? step : -step;
                        hi += hi > 0 ? step : -step;
                    }
                    if (set)
                        t->Value = static_cast<int64_t>(std::trunc(Pow10(r.Decimal) * (use == 0 ? lo : hi)));
                    t->Min = static_cast<float>(Pow10(r.Decimal) * lo);
                    t->Max = static_cast<float>(Pow10(r.Decimal) * hi);
                } else {
                    t->Min = static_cast<float>(lo);
                    t->Max = static_cast<float>(hi);
                }
            } else {
                t->Decimals = 0;
                if (set)
                    t->Value = static_cast<int64_t>(std::trunc(use == 0 ? lo : hi));
                t->Min = static_cast<float>(lo);
                t->Max = static_cast<float>(hi);
            }
            if (r.Simple2 != 0)
                t->Span = std::fabs(t->Max - t->Min);
        }
        break;
    }
    case 17: {
        if (!e->IndexChange || value->EnableState == 0 || value->EnableState == 2 || tp->ReadType == 0)
            break;
        const int m = e->IndexChange->Index;
        const double off = e->IndexChange->Offset;
        const double v = static_cast<double>(value->Value);
        const double s = value->Span;
        for (TParamValue* t : targets) {
            switch (m) {
            case 0:
                t->Min = static_cast<float>(v + off);
                if (applyValue && t->Value < t->Min)
                    t->Value = static_cast<int64_t>(std::trunc(t->Min));
                break;
            case 1:
                t->Max = static_cast<float>(v + off);
                if (applyValue && t->Value > t->Max)
                    t->Value = static_cast<int64_t>(std::trunc(t->Max));
                break;
            case 2:
                t->Min = static_cast<float>(off - v);
                t->Max = static_cast<float>(v - off);
                break;
            case 3: t->Max = static_cast<float>(v - s * 0.1 + off); break;
            case 4: t->Min = static_cast<float>(v + s * 0.1 + off); break;
            default: break;
            }
            t->Simple = value->Simple;
            t->Decimals = value->Decimals;
            t->RangeSet = 1;
        }
        break;
    }
    case 25: {
        if (!ReadProps || !e->MinMaxRange)
            break;
        const TValueActions::TActionMinMaxRange& r = *e->MinMaxRange;
        int key = e->Prop;
        if (branch == 'A')
            key = Device->IndexOfParamByProp(row->RowIndex) +
                  Device->GetSelectorIndex(row->RowIndex - Device->GeneralRowCount);
        else if (branch == 'O')
            key = Device->IndexOfParamByProp(row->RowIndex) + ownerGroup;
        const auto find = [&]() -> int {
            if (branch == 'O') {
                for (int k = ReadProps->Count - 1; k >= 0; --k)
                    if (ReadProps->Items[k]->GetFirstItemIndex() == key)
                        return k;
                return -1;
            }
            for (int k = 0; k < ReadProps->Count; ++k)
                if (ReadProps->Items[k]->GetFirstItemIndex() == key)
                    return k;
            return -1;
        };
        if (r.PropMode == 0) {
            const int k = find();
            if (k >= 0) {
                TReadProp* rp = ReadProps->Items[k];
                rp->SetRun(false);
                ReadProps->Delete(k);
                if (OneTimeReadProp == rp)
                    OneTimeReadProp = nullptr;
                delete rp;
                if (branch == 'O') {
                    TRACE_PLACE("TParamAction::SetMultiActionRun", kTraceFile);
                    TraceMessage(0, "rpOff : %d, %d, %d, %d, %d", row->RowIndex,
                                 Device->IndexOfParamByProp(row->RowIndex), ownerGroup, key, ReadProps->Count);
                }
            }
            break;
        }
        if (r.PropMode != 1 && r.PropMode != 2)
            break;
        if (ReadQueueOff || !OnMakeReadProp)
            break;
        if (branch == 'O' && !(*Values)[key]->Active)
            break;
        // key is an entry of all parameters; IO parameters may come before it.
        const int address = Device->ParamProps[pgAll].Rows[key].Address;
        const int count = tp->Size;
        if (r.PropMode == 1) {
            if (find() >= 0)
                break;
            for (TParamValue* t : targets)
                OnMakeReadProp()->AddItem(tp->R, address, count, rmRepeat, key, r.sIndex, t);
            break;
        }
        if (!applyValue)
            break;
        for (TParamValue* t : targets) {
            TReadProp* rp = nullptr;
            if (!(branch == 'A' && row->Grouped) && OneTimeReadProp)
                rp = OneTimeReadProp;
            else
                rp = OnMakeReadProp();
            if (!rp)
                break;
            OneTimeReadProp = rp;
            rp->AddItem(tp->R, address, count, rmOneTime, key, std::string(), t);
        }
        break;
    }
    case 31: case 37: case 41:
    case 29: case 32: case 38: case 39: case 40: case 42: case 43: case 45: case 46:
    case 27: case 28: case 36: {
        if (!e->MinMaxRange)
            break;
        const int k = e->Kind;
        const bool any = k == 31 || k == 37 || k == 41;
        const bool notM = k == 29 || k == 32 || (k >= 38 && k <= 40) || k == 42 || k == 43 || k == 45 || k == 46;
        if (!(any || (notM && branch != 'M') || branch == 'O'))
            break;
        for (TParamValue* t : targets)
            SetRangeActionRun(row, t, branch == 'M' ? nullptr : originParam, value, editedParam, applyValue,
                              ownerGroup, e->MinMaxRange->PropMode, actions, e);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- range entries

void TParamAction::SetRangeActionRun(TParamValues* row, TParamValue* target, TMBParamList*, TParamValue* runValue,
                                     TMBParamList* editedParam, bool applyValue, int ownerGroup, int propMode,
                                     TValueActions*, TValueActions::TActionMulti* entry)
{
    if (!target || !entry || !entry->MinMaxRange || !Values || !Device)
        return;
    static const std::vector<int> kKinds[3] = {{27, 28, 29, 31, 36, 37, 39, 40, 41, 42, 46},
                                               {27, 29, 31, 32, 37, 38, 39, 40, 45, 46},
                                               {27, 29, 31, 37, 38, 40, 41, 42, 43}};
    if (propMode < 0 || propMode > 2 || !Holds(kKinds[propMode], entry->Kind))
        return;
    const TRunScope scope(*this);
    const TValueActions::TActionMinMaxRange& r = *entry->MinMaxRange;
    TParamValue& t = *target;
    const auto valuesOf = [](TParamValues* c) {
        std::vector<TParamValue*> out;
        if (c->Grouped)
            for (TParamValue* m : c->Members)
                out.push_back(m);
        else
            out.push_back(&c->Value);
        return out;
    };
    // Range setting by sel: the first or the second of each limit pair.
    const auto setRange = [&](int sel) {
        const double l[2] = {StrictFloat(r.Min1), StrictFloat(r.Min2)};
        const double h[2] = {StrictFloat(r.Max1), StrictFloat(r.Max2)};
        if (sel != 0 && sel != 1)
            return;
        const int use = sel == 0 ? r.Use1 : r.Use2;
        if (use < 0 || use > 2)
            return;
        float lo = static_cast<float>(l[sel]), hi = static_cast<float>(h[sel]);
        const bool simple = (sel == 0 ? r.Simple : r.Simple2) != 0;
        const int dec = sel == 0 ? r.Decimal : r.Decimal2;
        t.Simple = simple ? 1 : 0;
        t.RangeSet = 1;
        const bool set = applyValue && use != 2;
        if (dec != 0) {
            t.Decimals = dec;
            if (set)
                t.Value = static_cast<int64_t>(std::trunc(use == 0 ? lo : hi));
            if (!simple) {
                const float step = static_cast<float>(1.0 / Pow10(dec + 1));
                lo = lo > 0 ? lo + step : lo - step;
                hi = hi > 0 ? hi + step : hi - step;
                if (set)
                    t.Value = static_cast<int64_t>(std::trunc(Pow10(dec) * (use == 0 ? lo : hi)));
                t.Min = static_cast<float>(Pow10(dec) * lo);
                t.Max = static_cast<float>(Pow10(dec) * hi);
                return;
            }
        } else {
            t.Decimals = 0;
            if (set)
                t.Value = static_cast<int64_t>(std::trunc(use == 0 ? lo : hi));
        }
        t.Min = lo;
        t.Max = hi;
    };
    switch (entry->Kind) {
    case 27:
    case 43: {
        const std::vector<int> list = SlashInts(r.UnitIndex);
        if (propMode == 0) {
            int sel = 1;
            for (int n : SlashInts(r.sIndex))
                if (Holds(list, Low((*Values)[n]->Value))) {
                    sel = 0;
                    break;
                }
            setRange(sel);
        } else if (propMode == 1) {
            TParamValues* p = FindParamValues(r.pIndex);
            if (!p)
                break;
            for (TParamValue* v : valuesOf(p))
                setRange(Holds(list, Low(v->Value)) ? 0 : 1);
        } else {
            TParamValue* v = ControlValue(2, IntOr(r.sIndex, -1), ownerGroup);
            if (!v || !Holds(list, Low(v->Value)))
                break;
            int sel = 0;
            TParamValues* sp = nullptr;
            if (r.pIndex != -1) {
                sp = FindParamValues(r.pIndex);
                if (!sp)
                    break;
                sel = Low((sp->Grouped ? sp->Members[ownerGroup] : &sp->Value)->Value);
            }
            setRange(sel);
            if (entry->Kind == 43 && sp && t.Param)
                t.Param->Unit = sp->Param->Values[sel].Text;
        }
        break;
    }
    case 28: {
        int maxDec = 0;
        uint8_t simple = 0;
        for (int n : SlashInts(r.sIndex)) {
            const TParamValue* v = (*Values)[n];
            if (v->Decimals > maxDec) {
                maxDec = v->Decimals;
                simple = v->Simple;
            }
        }
        if (applyValue) {
            if (maxDec >= 1 && t.Decimals == 0) {
                t.Value = static_cast<int64_t>(std::trunc(static_cast<double>(t.Value) * Pow10(maxDec)));
                t.ReadValue = t.Value;
            } else if (maxDec == 0 && t.Decimals > 0) {
                t.Value = static_cast<int64_t>(std::trunc(static_cast<double>(t.Value) / Pow10(t.Decimals)));
                t.ReadValue = t.Value;
            }
        }
        t.Decimals = maxDec;
        t.Simple = simple;
        break;
    }
    case 36: {
        const TParamValue* v = (*Values)[r.pIndex];
        if (t.Param && v->Param)
            t.Param->Unit = v->Param->Values[Low(v->Value)].Text;
        break;
    }
    case 37: {
        std::vector<TParamValue*> sources;
        bool single = false;
        if (propMode == 0) {
            sources.push_back((*Values)[r.pIndex]);
        } else {
            TParamValues* p = FindParamValues(r.pIndex);
            if (!p)
                break;
            if (propMode == 1) {
                sources = valuesOf(p);
                single = !p->Grouped;
            } else {
                sources.push_back(p->Grouped ? p->Members[ownerGroup] : &p->Value);
            }
        }
        for (TParamValue* s : sources) {
            switch (r.Decimal) {
            case 0:
                if (!applyValue)
                    break;
                t.ReadValue = propMode == 0 ? s->Value : s->ReadValue;
                t.Value = s->Value;
                break;
            case 1:
            case 2: {
                if (!applyValue)
                    break;
                const bool upper = r.Decimal == 1;
                float lim = 0;
                if (propMode == 1 && single)
                    lim = upper ? s->Max : s->Min;
                else
                    lim = (s->Max > s->Min) == upper ? s->Max : s->Min;
                t.ReadValue = t.Value = static_cast<int64_t>(std::trunc(lim));
                break;
            }
            case 3: t.Max = static_cast<float>(s->Value); break;
            case 4: t.Min = static_cast<float>(s->Value); break;
            case 5:
                if (propMode == 0)
                    s->Span = std::fabs(s->Max - s->Min);
                t.Min = -s->Span;
                t.Max = s->Span;
                break;
            case 6:
                t.Min = s->Min;
                t.Max = s->Max;
                break;
            default: break;
            }
        }
        break;
    }
    case 39: {
        std::vector<TParamValue*> sources;
        if (propMode == 0) {
            sources.push_back((*Values)[r.pIndex]);
        } else {
            TParamValues* p = FindParamValues(r.pIndex);
            if (!p)
                break;
            sources = valuesOf(p);
        }
        const int priority = r.Decimal;
        const int rwMode = r.Decimal2;
        for (TParamValue* s : sources) {
            if (!Holds(StrictSlashInts(r.sIndex), s->Value))
                continue;
            if (t.RWPriority < 1 || t.RWPriority >= priority + 1) {
                t.RWLevel = rwMode;
                if (rwMode == 0)
                    t.RWPriority = 0;
                else if (rwMode == 1 || rwMode == 2)
                    t.RWPriority = priority + 1;
            }
        }
        break;
    }
    case 40: {
        // A rule of the notification kind: nothing in this system listens to it.
        if (propMode == 1 || !applyValue || ReadQueueOff)
            break;
        const TParamValue* s = ControlValue(propMode, r.pIndex, ownerGroup);
        if (!s || !Holds(SlashInts(r.sIndex), s->Value) || !t.Param)
            break;
        const TMBParamList* p = t.Param;
        const int entryIndex = Device->IndexOfParamByProp(p->PropIndex) +
                               Device->GetSelectorIndex(p->PropIndex - Device->GeneralRowCount);
        const TParamUI& ui = Device->ParamProps[pgAll].Rows[entryIndex];
        if (!OneTimeReadProp && OnMakeReadProp)
            OneTimeReadProp = OnMakeReadProp();
        if (OneTimeReadProp)
            OneTimeReadProp->AddItem(p->R, ui.Address, p->Size, r.Decimal, entryIndex, std::string(), &t);
        break;
    }
    case 32: {
        TParamValues* p = FindParamValues(r.pIndex);
        if (!p)
            break;
        // The format comes from the description: only one integer conversion is safe to fill.
        if (!SafeIntFormat(r.UnitIndex))
            throw std::invalid_argument("format " + r.UnitIndex);
        for (TParamValue* v : valuesOf(p)) {
            char buf[512];
            const int n = std::snprintf(buf, sizeof buf, r.UnitIndex.c_str(), Low(v->ReadValue));
            v->Text = n < 0 ? std::string() : std::string(buf);
            v->Decimals = -1;
            if (r.Decimal != 0)
                v->AltText = r.Min1;
        }
        break;
    }
    case 45: {
        TParamValues* p = FindParamValues(r.pIndex);
        if (!p)
            break;
        for (TParamValue* v : valuesOf(p)) {
            v->Text = FormatDotPattern(r.Max1, Low(v->ReadValue));
            v->Decimals = -2;
            v->PatternMin = r.Min1;
            v->Pattern = r.Max1;
        }
        break;
    }
    case 46: {
        if (propMode == 0 && !applyValue)
            break;
        const TTList<std::string>* texts = DeviceEntry ? DeviceEntry->Texts : nullptr;
        const bool own = texts && texts->Count >= 25;
        // A notice only: the answer changes nothing.
        OpenMsgConfirm(r.Min1, own ? texts->Items[23] : "OK", own ? texts->Items[24] : "Cancel",
                       propMode == 1 ? 1 : 2, IntOr(r.Max1, 0), nullptr, {});
        break;
    }
    default:
        RunRangeValueKind(row, target, runValue, editedParam, applyValue, ownerGroup, propMode, entry);
        break;
    }
}

void TParamAction::RunRangeValueKind(TParamValues* row, TParamValue* target, TParamValue* runValue,
                                     TMBParamList* editedParam, bool applyValue, int ownerGroup, int propMode,
                                     TValueActions::TActionMulti* entry)
{
    const TValueActions::TActionMinMaxRange& r = *entry->MinMaxRange;
    TParamValue& t = *target;
    const int general = Device->GeneralRowCount;
    switch (entry->Kind) {
    case 29: {
        if (!applyValue)
            break;
        const auto run = [&](TMBParamList* p, TParamValue* v, TValueActions* acts, int group, bool apply) {
            if (acts && p != editedParam)
                SetActionRun(p, v, p->ValueAct, acts, group, apply, editedParam, nullptr);
        };
        for (int n : SlashInts(r.sIndex)) {
            if (propMode == 0 || propMode == 2) {
                TParamValue* v = ControlValue(propMode, n, ownerGroup);
                if (!v || !v->Param)
                    return;
                run(v->Param, v, v->Param->Actions ? v->Param->Actions : GetAction(v, v->Param), ownerGroup, true);
                continue;
            }
            TParamValues* c = FindParamValues(n);
            if (!c)
                return;
            TMBParamList* p = c->Param;
            if (p == editedParam)
                continue;
            if (!c->Grouped) {
                run(p, &c->Value, p->Actions ? p->Actions : GetAction(&c->Value, p), ownerGroup, true);
            } else if (r.Use1 != 0) {
                const TPropValue* sel = p->Selector ? RowOf(p->Selector) : nullptr;
                const int k = sel ? static_cast<int>(sel->ItemIndex) : -1;
                TParamValue* m = c->Members[k];
                run(p, m, GetAction(m, p), k, r.Use2 != 0);
            } else {
                for (TParamValue* m : c->Members)
                    run(p, m, p->Actions ? p->Actions : GetAction(m, p), ownerGroup, r.Use2 != 0);
            }
        }
        break;
    }
    case 31: {
        if (!applyValue)
            break;
        const int newDec = IntOr(r.Min2, -1);
        bool decSet = false;
        int sel = 1;
        const int code = r.pIndex;
        for (int n : SlashInts(r.sIndex)) {
            TParamValue* c = ControlValue(propMode, n, ownerGroup);
            if (!c)
                return;
            const int32_t cur = Low(c->Value);
            const std::vector<int> raw = SlashInts(r.UnitIndex);
            std::vector<int64_t> ms;
            for (int m : raw)
                ms.push_back(propMode != 0 && c->Decimals > 0 && !c->Simple
                                 ? static_cast<int64_t>(std::trunc(m * Pow10(c->Decimals)))
                                 : m);
            switch (code) {
            case -1:
            case 0:
                for (int64_t m : ms)
                    if (m == cur) {
                        sel = 0;
                        break;
                    }
                break;
            case 1:
                if (propMode == 0) {
                    for (int64_t m : ms)
                        if (m != cur) {
                            sel = 0;
                            break;
                        }
                } else {
                    bool differs = true;
                    for (int64_t m : ms)
                        differs = differs && m != cur;
                    if (differs)
                        sel = 0;
                }
                break;
            case 2:
            case 3:
                if (propMode == 0)
                    for (int64_t m : ms)
                        if (code == 2 ? m < cur : m > cur) {
                            sel = 0;
                            break;
                        }
                break;
            case 4:
            case 5:
                for (int m : raw)
                    if (m == ownerGroup) {
                        sel = 0;
                        decSet = true;
                        break;
                    }
                break;
            default: break;
            }
            if (sel == 0)
                break;
        }
        const auto setOne = [&](TParamValue& v, double x, bool list) {
            if (list) {
                v.Value = static_cast<int64_t>(std::trunc(x));
                return;
            }
            if (decSet)
                v.Decimals = newDec;
            v.Value = Scaled(x, v.Decimals, v.Simple);
        };
        if (propMode == 0 && code == 5) {
            bool met = false;
            for (const TPair& p : CommaPairs(r.Max1))
                if (p.P >= 0 && (*Values)[p.P]->Value == p.V) {
                    met = true;
                    break;
                }
            if (!met)
                break;
            for (const TPair& p : CommaPairs(r.Min1))
                if (p.P >= 0)
                    setOne(*(*Values)[p.P], p.V, false);
            break;
        }
        std::vector<double> candidates;
        if (propMode == 1 && !r.Min1.empty() && r.Min1.find('/') == std::string::npos)
            candidates.push_back(IntOr(r.Min1, -1));
        else
            for (const std::string& piece : SlashPieces(r.Min1)) {
                candidates.push_back(StrictFloat(piece));
                if (candidates.size() == 2)
                    break;
            }
        if (candidates.size() == 1 && sel == 1)
            break;
        // A value the list does not give is 0.
        const double chosen = static_cast<size_t>(sel) < candidates.size() ? candidates[static_cast<size_t>(sel)] : 0;
        if (propMode == 2) {
            if (code == 5)
                break;
            const TMBParamList* p = row ? row->Param : t.Param;
            setOne(t, chosen, p && p->ParamType == dtList);
        } else if (propMode == 1) {
            const TMBParamList* p = row ? row->Param : t.Param;
            std::vector<TParamValue*> all;
            if (!row)
                all.push_back(&t);
            else if (row->Grouped)
                for (TParamValue* m : row->Members)
                    all.push_back(m);
            else
                all.push_back(&row->Value);
            for (TParamValue* v : all)
                setOne(*v, chosen, p && p->ParamType == dtList);
        } else {
            setOne(t, chosen, false);
        }
        break;
    }
    case 38: {
        if (!applyValue || !editedParam || propMode == 0)
            break;
        TParamValues* p = FindParamValues(r.pIndex);
        if (!p)
            break;
        const std::vector<int> list = SlashInts(r.sIndex);
        if (propMode == 1) {
            if (p->Grouped)
                break;
            const TParamValue* s = (*Values)[editedParam->GroupIndex];
            if (Holds(list, p->Value.Value)) {
                t.Value = s->Value;
                t.ReadValue = s->ReadValue;
            }
            break;
        }
        const TParamValue* v = p->Grouped ? p->Members[ownerGroup] : &p->Value;
        TParamValues* sc = FindParamValues(editedParam->PropIndex - general);
        if (!sc)
            break;
        const TParamValue* s = sc->Grouped ? sc->Members[ownerGroup] : &sc->Value;
        if (Holds(list, v->Value)) {
            t.Value = s->Value;
            t.ReadValue = s->ReadValue;
        }
        break;
    }
    case 41:
    case 42: {
        if (propMode != 0 && propMode != 2)
            break;
        if (entry->Kind == 42 && !applyValue)
            break;
        const TParamValue* ref = nullptr;
        if (propMode == 0) {
            ref = (*Values)[r.Decimal];
        } else {
            ref = ControlValue(2, r.Decimal, ownerGroup);
            if (!ref)
                break;
        }
        bool cond = true;
        const std::vector<TPair> pairs = CommaPairs(r.sIndex);
        if (pairs.empty()) {
            if (entry->Kind == 41)
                cond = propMode == 2 && Holds(StrictSlashInts(r.sIndex), ref->Value);
        } else {
            for (const TPair& p : pairs) {
                if (p.P < 0)
                    continue;
                const TParamValue* v = ControlValue(propMode, p.P, ownerGroup);
                if (!v)
                    return;
                if (v->Value != p.V) {
                    cond = false;
                    break;
                }
            }
        }
        if (!cond)
            break;
        const int code = r.pIndex;
        if (entry->Kind == 42) {
            const bool empty = r.Min1.empty();
            if (code == 0 && ref->Value > 0)
                t.Value = empty ? ref->Value : IntOr(r.Min1, 0);
            else if (code == 1 && ref->Value < 0)
                t.Value = empty ? ref->Value
                                : (Lower(r.Min1) == "abs" ? std::llabs(static_cast<long long>(Low(ref->Value)))
                                                          : IntOr(r.Min1, 0));
            break;
        }
        // The values of the parameters of the "/"-list Min1 for codes 6 to 9.
        const auto listed = [&](bool enabledOnly) {
            std::vector<const TParamValue*> out;
            int params = 0;
            for (int n : SlashInts(r.Min1)) {
                if (++params > kMaxExtremeParams) {
                    TRACE_PLACE("TParamAction::SetRangeActionRun", kTraceFile);
                    TraceMessage(2, "Range Action list cut : %d, %s", kMaxExtremeParams, r.Min1.c_str());
                    break;
                }
                TParamValues* c = FindParamValues(n);
                if (!c)
                    continue;
                if (propMode == 2) {
                    const TParamValue* v = c->Grouped ? c->Members[ownerGroup] : &c->Value;
                    if (!enabledOnly || v->EnableState != 0)
                        out.push_back(v);
                    continue;
                }
                if (c->Grouped) {
                    for (const TParamValue* m : c->Members)
                        if (!enabledOnly || m->EnableState != 0)
                            out.push_back(m);
                } else if (!enabledOnly || c->Value.EnableState != 0) {
                    out.push_back(&c->Value);
                }
            }
            return out;
        };
        const bool needApply = code >= 0 && code <= 7;
        if (needApply && !applyValue)
            break;
        switch (code) {
        case 0: t.Value = ref->Value; break;
        case 1: t.Value = IntOr(r.Min1, 0); break;
        case 2: t.Value = std::llabs(static_cast<long long>(Low(ref->Value))); break;
        case 3: t.Value = static_cast<int64_t>(std::trunc(propMode == 0 ? ref->Max : t.Max)); break;
        case 4: t.Value = static_cast<int64_t>(std::trunc(propMode == 0 ? ref->Min : t.Min)); break;
        case 5: {
            const TParamValue* v = ControlValue(propMode, IntOr(r.Min1, -1), ownerGroup);
            if (v)
                t.Value = v->Value;
            break;
        }
        case 6:
        case 7:
        case 8:
        case 9: {
            const bool largest = code == 6 || code == 8;
            int32_t extreme = largest ? -9999999 : 9999999;
            const TParamValue* from = nullptr;
            for (const TParamValue* v : listed(code >= 8))
                if (largest ? v->Value > extreme : v->Value < extreme) {
                    extreme = Low(v->Value);
                    from = v;
                }
            if (!from)
                break;
            if (code <= 7) {
                t.Value = extreme;
                break;
            }
            const int d = from->Decimals;
            if (!t.Simple) {
                const int diff = t.Decimals - d;
                const double x = static_cast<double>(t.Value);
                t.Value = static_cast<int64_t>(std::trunc(diff < 1 ? x * Pow10(-diff) : x / Pow10(diff)));
            }
            t.Decimals = d;
            t.Min = static_cast<float>(-extreme);
            t.Max = static_cast<float>(extreme);
            break;
        }
        case 10:
            t.Min = static_cast<float>(runValue->Value);
            if (t.Value < t.Min)
                t.Value = static_cast<int64_t>(std::trunc(t.Min));
            break;
        case 11:
            t.Max = static_cast<float>(runValue->Value);
            if (t.Value > t.Max)
                t.Value = static_cast<int64_t>(std::trunc(t.Max));
            break;
        default: break;
        }
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- list changes and write permission

void TParamAction::SetListActionRun(TMBParamList* param, TParamValue* value)
{
    if (!param || !value || !Device || !Values || param->Actions)
        return;
    TValueActions* acts = GetAction(value, param);
    if (!acts)
        return;
    const TRunScope scope(*this);
    const int general = Device->GeneralRowCount;
    if (param->ValueAct == 4 && acts->ListChangeList) {
        for (const TValueActions::TActionListChange& e : *acts->ListChangeList) {
            if (e.Prop < 0 || !e.Items)
                continue;
            try {
                if (acts->Mode != 0) {
                    TPropValue* row = Device->PropValues[e.Prop + general];
                    if (SameListItems(row, *e.Items))
                        continue;
                    TStrings& choices = row->List();
                    choices.clear();
                    for (const auto& i : *e.Items)
                        choices.push_back(i.Name);
                } else {
                    // Prop is an entry of all parameters, as the unit's values are.
                    TMBParamList* p = Device->ParamProps[pgAll].Params[e.Prop];
                    TPropValue* row = RowOf(p);
                    if (!row || SameListItems(row, *e.Items))
                        continue;
                    TStrings& choices = row->List();
                    choices.clear();
                    RefillList(p, *e.Items, false, nullptr);
                    for (const auto& i : *e.Items)
                        choices.push_back(i.Name);
                }
            } catch (const std::exception&) {
                // A list change that names no row changes nothing.
            }
        }
        return;
    }
    if (param->ValueAct != 11 || !acts->MultiList)
        return;
    for (TValueActions::TActionMulti* m : *acts->MultiList) {
        if (m->Prop < 0)
            continue;
        TParamValue* v = nullptr;
        TParamValues* pv = nullptr;
        TMBParamList* p = nullptr;
        try {
            if (acts->Mode != 0) {
                pv = FindParamValues(m->Prop);
                if (!pv)
                    return;
                p = pv->Param;
                if (!pv->Grouped) {
                    v = &pv->Value;
                } else if (value->SubIndex >= 0) {
                    v = pv->Members[value->SubIndex];
                } else {
                    // A grouped target needs the selector's choice; without a selector there is none.
                    const TPropValue* sel = p->Selector ? RowOf(p->Selector) : nullptr;
                    if (!sel)
                        continue;
                    v = pv->Members[static_cast<int>(sel->ItemIndex)];
                }
            } else {
                v = (*Values)[m->Prop];
                p = v->Param;
            }
            TPropValue* row = RowOf(p);
            if (!p || !row)
                continue;
            switch (m->Kind) {
            case 4: {
                if (!m->ListChange || !m->ListChange->Items)
                    break;
                const TValueActions::TActionListChange& r = *m->ListChange;
                row->Kind = r.ListType != 0 ? pkCombo : pkList;
                TStrings& choices = row->List();
                choices.clear();
                p->ReadType = 0;
                RefillList(p, *r.Items, r.ListType == 0, v);
                if (r.ListType != 0 && acts->Mode != 0)
                    row->ItemIndex = -1;
                for (const auto& i : *r.Items)
                    choices.push_back(i.Name);
                if (v->ActionState == 3)
                    v->ActionState = 1;
                break;
            }
            case 20:
                if (!m->IndexChange)
                    break;
                v->ListSection = m->IndexChange->Index;
                GroupFilter(p, v, row);
                break;
            case 26: {
                if (!m->ConditionEnDi)
                    break;
                const TValueActions::TActionConditionEnDi& r = *m->ConditionEnDi;
                const std::vector<int> cond = SlashInts(r.Condition);
                const std::vector<int> groups = SlashInts(r.Group);
                const int g1 = groups.empty() ? -1 : groups.front();
                const int g2 = groups.size() >= 2 ? groups.back() : -1;
                for (int n : SlashInts(r.sIndex)) {
                    TParamValue* q = nullptr;
                    TMBParamList* qp = nullptr;
                    if (acts->Mode != 0) {
                        TParamValues* c = FindParamValues(n);
                        if (!c)
                            break;
                        q = c->Grouped ? c->Members[value->SubIndex] : &c->Value;
                        qp = c->Param;
                    } else {
                        q = (*Values)[n];
                        qp = q->Param;
                    }
                    const bool flag = Holds(cond, GetAction2(q, q->Param ? q->Param : qp));
                    if (acts->Mode != 0) {
                        if (pv->Grouped)
                            for (TParamValue* each : pv->Members)
                                each->ListSection = flag ? g1 : g2;
                        else
                            pv->Value.ListSection = flag ? g1 : g2;
                        continue;
                    }
                    v->ListSection = flag ? g1 : g2;
                    if (flag)
                        break;
                }
                GroupFilter(p, v, row);
                if (row->ItemIndex >= row->ItemCount()) {
                    row->ItemIndex = 0;
                    v->Value = 0;
                }
                break;
            }
            default: break;
            }
        } catch (const std::exception&) {
            // A target beyond its list changes nothing.
        }
    }
}

bool TParamAction::GetWriteParam(int entry, bool running)
{
    if (!Device || !Values)
        return true;
    const TParamProp& all = Device->ParamProps[pgAll];
    if (entry < 0 || entry >= all.Params.Count || entry >= Values->Count)
        return true;
    TMBParamList* p = all.Params.Items[entry];
    if (p->ValueAct != 11)
        return true;
    const TParamValue* value = Values->Items[entry];
    const TPropValue* row = RowOf(p);
    TValueActions* acts = p->Actions;
    if (!acts && row && row->ItemIndex >= 0 && row->ItemIndex < p->Values.Count)
        acts = p->Values.Items[row->ItemIndex].Actions;
    if (acts && acts->MultiList) {
        for (const TValueActions::TActionMulti* m : *acts->MultiList) {
            if (m->Kind == 21 && m->ConditionEnDi) {
                TParamValues* q = FindParamValues(m->Prop);
                if (!q)
                    return false;
                const TParamValue* qv = &q->Value;
                if (q->Grouped) {
                    if (value->SubIndex < 0 || value->SubIndex >= q->Members.Count)
                        continue;
                    qv = q->Members.Items[value->SubIndex];
                }
                if (!Holds(SlashInts(m->ConditionEnDi->Condition), qv->Value))
                    continue;
                if (m->ConditionEnDi->Enable)
                    continue;
                OpenMsgNotify(m->ConditionEnDi->Group, "OK");
                return false;
            }
            if (m->Kind == 33 && m->MinMaxRange) {
                TParamValues* q = FindParamValues(m->Prop);
                if (!q)
                    return false;
                const TPropValue* qrow = RowOf(q->Param);
                const int cur = qrow ? IntOr(qrow->Value, -1) : -1;
                if (Holds(SlashInts(m->MinMaxRange->UnitIndex), cur))
                    return false;
            }
        }
    }
    if (!running)
        return true;
    const auto hasKind14 = [](const TValueActions* a) {
        if (!a || !a->MultiList)
            return false;
        for (const TValueActions::TActionMulti* m : *a->MultiList)
            if (m->Kind == 14)
                return true;
        return false;
    };
    bool refused = false;
    if (p->Actions) {
        refused = hasKind14(p->Actions);
    } else {
        for (const TListTypeValue& item : p->Values)
            refused = refused || hasKind14(item.Actions);
    }
    if (!refused)
        return true;
    TRACE_PLACE("TParamAction::GetWriteParam", kTraceFile);
    TraceMessage(4, "Read All Param cannot write in DAQRun mode!");
    return false;
}

}  // namespace mbdev
