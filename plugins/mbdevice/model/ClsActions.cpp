#include "ClsActions.h"

#include "Tracedaq.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsReadProp.h"

#include <cmath>
#include <cstdlib>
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
    FCycleTraced = false;
    if (!Device || !Values)
        return;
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
    FDepth = 0;
    FCutOff = false;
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

void TParamAction::SetMultiActionRun(TMBParamList*, TParamValue*, int, TValueActions*, int, bool, TMBParamList*,
                                     TMBParamList*)
{
}

void TParamAction::SetListActionRun(TMBParamList*, TParamValue*, TValueActions*, int) {}

void TParamAction::SetRangeActionRun(TMBParamList*, TParamValue*, TValueActions*, int) {}

bool TParamAction::GetWriteParam(int, TParamValue*) { return true; }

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

}  // namespace mbdev
