/*
 * Applies a device description's rules to one unit's parameter values and property rows. The base
 * class holds pointers to the unit's lists, which must be set before an action runs, and the
 * lookups and text helpers around them. The model action cuts a model code into segments and
 * applies the acts of each matching detail; the group action trims lists and group members to a
 * count held in a parameter. Both change the shared values and rows in place and return nothing.
 * Row numbers in the rules are relative: GeneralRowCount is added to reach an absolute property
 * row.
 */
#include "ClsActionBase.h"

#include "NumberText.h"
#include "Tracedaq.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace mbdev {

// Relies on ParamValues being in ascending PropIndex order. With 4 general rows, r = 3 looks for
// row 7 and gives up on meeting row 8, so an unsorted list would hide entries.
TParamValues* TActionBase::FindParamValues(int r) const
{
    if (!ParamValues || !Device)
        return nullptr;
    const int t = r + Device->GeneralRowCount;
    for (TParamValues* v : *ParamValues) {
        if (!v->Param)
            continue;
        if (v->Param->PropIndex == t)
            return v;
        if (v->Param->PropIndex > t)
            return nullptr;
    }
    return nullptr;
}

// Works from the last dot to the first, splitting off as many decimal digits as each group is
// wide. Pattern "00.00" with 1234 yields ".34", leaves 12 and returns "12.34"; the value 5 gives
// "00.05".
std::string TActionBase::FormatDotPattern(const std::string& pattern, int32_t value)
{
    std::string result;
    std::string p = pattern;
    int64_t v = value;
    for (size_t dot = p.rfind('.'); dot != std::string::npos; dot = p.rfind('.')) {
        const size_t n = p.size() - dot - 1;
        int64_t d = 1;
        for (size_t k = 0; k < n && k < 18; ++k)
            d *= 10;
        if (n >= 1 && n <= 3)
            result = FormatText(".%0*lld", static_cast<int>(n), static_cast<long long>(v % d)) + result;
        v /= d;
        p.resize(dot);
    }
    // A pattern that starts with a dot has no leading group, so what is left of the value is not
    // printed.
    if (p.empty())
        return result;
    // A leading group wider than three characters discards the groups already built as well.
    if (p.size() > 3)
        return {};
    // The width is a minimum, so no leading digits are lost: 12345 under "00.00" becomes "123.45".
    return FormatText("%0*lld", static_cast<int>(p.size()), static_cast<long long>(v)) + result;
}

// Text beyond 4095 characters is cut off, and a formatting error gives an empty string.
std::string TActionBase::FormatText(const char* format, ...)
{
    char buf[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf);
}

// Matches by the address of the value, not its content, and changes only the first entry that
// refers to it.
void TActionBase::SetIOActive(TParamValue* value, bool active)
{
    if (!IOList)
        return;
    for (TIOList& io : *IOList)
        if (io.Value == value) {
            io.Available = active ? 1 : 0;
            return;
        }
}

void TActionBase::SetIOUnit(TParamValue* value, const std::string& text)
{
    if (!IOList)
        return;
    for (TIOList& io : *IOList)
        if (io.Value == value) {
            io.UnitText = text;
            return;
        }
}

// ---------------------------------------------------------------- model action

namespace {

const char* const kTraceFile = "ClsActDevModel";

// A range text of a description as a number; text that is not one stops the act.
float StrictFloat(const std::string& text)
{
    char* end = nullptr;
    // Cleared first, because a range error left by an earlier call would otherwise be taken for
    // this one.
    errno = 0;
    const float f = CStrtof(text.c_str(), &end);
    if (end == text.c_str())
        throw std::invalid_argument(text);
    if (errno == ERANGE)
        throw std::out_of_range(text);
    // Trailing spaces are accepted, so "10 " reads as 10, while "10x" throws.
    for (const char* p = end; *p; ++p)
        if (*p != ' ')
            throw std::invalid_argument(text);
    return f;
}

}  // namespace

// A given name takes precedence and the index is then used only for tracing; with an empty name
// the index must lie within ModelNames.
void TDeviceModelAction::Action(int modelIndex, const std::string& modelName)
{
    if (!Device || !Values || Device->Models.Count == 0)
        return;
    if (modelName.empty() && (modelIndex < 0 || modelIndex >= Device->ModelNames.Count))
        return;
    const std::string code = modelName.empty() ? Device->ModelNames.Items[modelIndex] : modelName;
    TRACE_PLACE("TDeviceModelAction::Action", kTraceFile);
    TraceMessage(0, "Set Model Action Start : %d, %ss ----------- ", modelIndex, modelName.c_str());
    // Marks of 2 from the previous model are turned into -1 before the acts run, so afterwards 2
    // stands only on values the current code selects.
    for (TParamValue* v : *Values)
        if (v->EnableState == 2)
            v->EnableState = -1;
    try {
        size_t pos = 0;
        for (const TMBModelInfo& m : Device->Models) {
            const size_t len = m.Name.size();
            if (m.Type == 2 && m.Details) {
                // With name lengths 3 and 2, the code "ABC12" gives the second entry the segment
                // "12". A code that is too short yields a shortened or empty segment.
                const std::string segment = pos < code.size() ? code.substr(pos, len) : std::string();
                for (const TMBModelInfo::TDetail& d : *m.Details)
                    if (d.Name.substr(0, len) == segment) {
                        ApplyDetail(d);
                        break;
                    }
            }
            // Advances for entries of every type, since those without details still take up
            // characters in the code.
            pos += len;
        }
    } catch (const std::exception& ex) {
        // A range text that is not a number ends the model action; the caller goes on.
        TRACE_PLACE("TDeviceModelAction::Action", kTraceFile);
        TraceMessage(2, "Model Action Error : %s", ex.what());
    }
    TRACE_PLACE("TDeviceModelAction::Action", kTraceFile);
    TraceMessage(0, "Set Model Action End : %d, %s ----------- ", modelIndex, modelName.c_str());
}

void TDeviceModelAction::ApplyDetail(const TMBModelInfo::TDetail& d)
{
    if (!d.Acts)
        return;
    TPropList& rows = Device->PropValues;
    const int general = Device->GeneralRowCount;
    const auto rowAt = [&](int i) -> TPropValue* { return i >= 0 && i < rows.Count ? rows.Items[i] : nullptr; };
    for (const TAct& a : *d.Acts) {
        // Bounds the loops over a.Values and a.Names below, whatever count the description gives.
        const int count = a.Count < 0 ? 0 : (a.Count > kMaxActItems ? kMaxActItems : a.Count);
        // The detail's mode decides what a.Index means: a relative property row here, an entry of
        // Values further down.
        if (d.Mode != 0) {
            TPropValue* r = rowAt(general + a.Index);
            if (!r)
                continue;
            if (a.Mode == 0) {
                if (r->Kind != pkCategory) {
                    TParamValues* t = FindParamValues(a.Index);
                    if (!t)
                        continue;
                    TRACE_PLACE("TDeviceModelAction::Action", kTraceFile);
                    if (t->Grouped) {
                        for (TParamValue* m : t->Members) {
                            m->EnableState = 2;
                            TraceMessage(0, "Models %d : %s", a.Index, t->Param->Name.c_str());
                        }
                    } else {
                        t->Value.EnableState = 2;
                        TraceMessage(0, "Model %d : %s", a.Index, t->Param->Name.c_str());
                    }
                    continue;
                }
                // An act on a category covers the rows up to the next category. If the category is
                // at relative row 4 and the next at 8, rows 5 to 7 are handled; a row without
                // values is disabled itself.
                for (int k = a.Index + 1; k + general < rows.Count && rows.Items[k + general]->Kind != pkCategory; ++k) {
                    TParamValues* t = FindParamValues(k);
                    if (!t) {
                        rows.Items[k + general]->Enabled = false;
                        continue;
                    }
                    if (t->Grouped)
                        for (TParamValue* m : t->Members)
                            m->EnableState = 2;
                    else
                        t->Value.EnableState = 2;
                }
            } else if (a.Mode == 1) {
                TParamValues* t = FindParamValues(a.Index);
                if (t) {
                    TParamValue& v = t->Value;
                    v.ListSection = -1;
                    if (!r->Items)
                        continue;
                    // The shown texts and Options are emptied and refilled together so that the
                    // same position means the same choice in both. Indices 0, 2 and 9 on a
                    // parameter with five values keep the first two and skip 9.
                    v.Options.Clear();
                    r->Items->clear();
                    for (int k = 0; k < count; ++k) {
                        const int n = a.Values[k];
                        if (!v.Param || n < 0 || n >= v.Param->Values.Count)
                            continue;
                        r->Items->push_back(v.Param->Values.Items[n].Text);
                        // Options receives addresses of entries in the parameter's own Values, so
                        // that list must not be reallocated while they are in use.
                        v.Options.Add(&v.Param->Values.Items[n]);
                    }
                } else {
                    TStrings& items = r->List();
                    items.clear();
                    // A row without parameter values takes its texts from the template row at the
                    // same index, which still has the entries that earlier acts removed here.
                    // Without a template the list stays empty.
                    const int ti = general + a.Index;
                    const TPropValue* tpl = ti < Device->TemplateProps.Count ? Device->TemplateProps.Items[ti] : nullptr;
                    for (int k = 0; tpl && tpl->Items && k < count; ++k)
                        if (a.Values[k] >= 0 && a.Values[k] < static_cast<int>(tpl->Items->size()))
                            items.push_back((*tpl->Items)[static_cast<size_t>(a.Values[k])]);
                }
            } else if (a.Mode == 2) {
                TStrings& items = r->List();
                items.clear();
                for (int k = 0; k < count; ++k)
                    items.push_back(a.Names[k]);
            }
            continue;
        }
        if (a.Index < 0 || a.Index >= Values->Count)
            continue;
        TParamValue* v = Values->Items[a.Index];
        TMBParamList* p = v->Param;
        if (!p)
            continue;
        TPropValue* r = rowAt(p->PropIndex);
        switch (a.Mode) {
        case 0: v->EnableState = 2; break;
        case 2:
            if (r && p->Selector) {
                TPropValue* sel = rowAt(p->Selector->PropIndex);
                // Values under one selector share a row, so its list is replaced only while the
                // selector stands on this value's SubIndex.
                if (sel && sel->ItemIndex == v->SubIndex) {
                    TStrings& items = r->List();
                    items.clear();
                    for (int k = 0; k < count; ++k)
                        items.push_back(a.Names[k]);
                }
            }
            break;
        case 3:
            if (p->Actions && p->Actions->Type == 6 && p->Actions->DecimalChangeList &&
                p->Actions->DecimalChangeList->Count > 0) {
                // This is a reference into the parameter's action list, so the change reaches
                // beyond this one value.
                TValueActions::TActionDecimalChange& dc = p->Actions->DecimalChangeList->Items[0];
                dc.Simple = a.Values[0];
                dc.Decimal = a.Values[1];
                v->RangeSet = 1;
                // An exception from either conversion leaves this method too, so the remaining
                // acts and model entries are not applied.
                v->Min = StrictFloat(p->MinValue.Text);
                v->Max = StrictFloat(p->MaxValue.Text);
                v->Simple = a.Values[0] != 0 ? 1 : 0;
                v->Decimals = a.Values[1];
            }
            break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------- group action

void TGroupPropAction::Action(int entry, bool keepGroups)
{
    if (!Device || !Values)
        return;
    const TParamProp& all = Device->ParamProps[pgAll];
    if (entry < 0 || entry >= all.Params.Count || entry >= Values->Count)
        return;
    TMBParamList* p = all.Params.Items[entry];
    TValueActions* a = p->Actions;
    if (!a)
        return;
    const int64_t g = Values->Items[entry]->Value;
    // A count of zero or less changes nothing; it does not switch the groups off.
    if (g <= 0 || a->Mode != 1 || a->GroupMode != 0 || p->ValueAct != 11 || !a->MultiList)
        return;
    const int general = Device->GeneralRowCount;
    for (TValueActions::TActionMulti* e : *a->MultiList) {
        if (e->Kind != rkGroupCount || !e->IndexChange() || e->IndexChange()->Index != -1)
            continue;
        const int t = general + e->Prop;
        if (t >= 0 && t < Device->PropValues.Count) {
            TStrings& items = Device->PropValues.Items[t]->List();
            items.clear();
            // Rebuilt from the template, so raising the count brings back texts dropped earlier. A
            // count of 3 with eight template texts shows the first three.
            const TPropValue* tpl = t < Device->TemplateProps.Count ? Device->TemplateProps.Items[t] : nullptr;
            if (tpl && tpl->Items)
                for (size_t k = 0; k < tpl->Items->size() && static_cast<int64_t>(k) < g; ++k)
                    items.push_back((*tpl->Items)[k]);
        }
        // With keepGroups set only the list above is refreshed, and the members keep their state.
        if (keepGroups)
            continue;
        // Goes through the rows after e->Prop until one has no parameter values; such a gap is
        // what ends the block.
        for (int r = e->Prop + 1;; ++r) {
            TParamValues* c = FindParamValues(r);
            if (!c)
                break;
            for (int k = 0; k < c->Members.Count; ++k) {
                TParamValue* m = c->Members.Items[k];
                // With a count of 3 and eight members, 0 to 2 become active and 3 to 7 inactive.
                // The IO list is updated in step with each member.
                if (k < g) {
                    m->Active = 1;
                    SetIOActive(m, true);
                } else {
                    m->Active = 0;
                    m->EnableState = 0;
                    SetIOActive(m, false);
                }
            }
        }
    }
}

}  // namespace mbdev
