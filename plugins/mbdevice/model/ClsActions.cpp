#include "ClsActions.h"
#include "ClsRuleRun.h"
#include "ClsRuleTexts.h"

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

using namespace ruletext;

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
        if (e->Kind == rkTextForValue && e->ValueMsg) {
            if (e->ValueMsg->Value == w) {
                value->Text = e->ValueMsg->Msg;
                value->Decimals = -1;
                return;
            }
        } else if (e->Kind == rkDecimals && e->DecimalChange) {
            const int d = reg(e->DecimalChange->Offset) & 255;
            if (actions->Mode == 0) {
                value->Decimals = d;
                value->Simple = e->DecimalChange->Simple != 0 ? 1 : 0;
            } else {
                value->Text = FormatText("%.*f", d, w / std::pow(10.0, d));
                value->Decimals = -1;
            }
        } else if (e->Kind == rkRegisterOfValue && e->UnitChange && actions->Mode == 0) {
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
    case rkEnable: {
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
    case rkEnableByCondition: {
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
    case rkEnableRowsBySub: {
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
    case rkEnableOwnGroup: {
        if (!in("O") || !e->ConditionEnDi)
            break;
        const int group = IntOr(e->ConditionEnDi->Group, -1);
        for (TParamValue* t : targets)
            if (group == ownerGroup && t->EnableState != 3)
                t->EnableState = e->ConditionEnDi->Enable;
        break;
    }
    case rkVisible:
        if (in("A") && e->MinMaxRange)
            for (TParamValue* t : targets)
                t->Visible = e->MinMaxRange->PropMode == 0 ? 1 : 0;
        break;
    case rkNewList: {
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
    case rkListSection:
        if (e->IndexChange)
            for (TParamValue* t : targets)
                t->ListSection = e->IndexChange->Index;
        break;
    case rkListSectionByCondition: {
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
    case rkUnitFromList: {
        if (value->EnableState == 0)
            break;
        const int pos = GetAction2(value, param);
        if (pos == -1)
            throw std::out_of_range("no list position");
        tp->Unit = param->Values[pos].Text;
        break;
    }
    case rkUnitText:
        if (!in("AO") || !e->UnitChange)
            break;
        tp->Unit = e->UnitChange->Unit;
        for (TParamValue* t : targets)
            SetIOUnit(t, e->UnitChange->Unit);
        break;
    case rkTextForValue:
        if (e->ValueMsg)
            for (TParamValue* t : targets)
                if (t->Value == static_cast<int64_t>(e->ValueMsg->Value)) {
                    t->Decimals = -1;
                    t->Text = e->ValueMsg->Msg;
                }
        break;
    case rkReplaceInText: {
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
    case rkRegisterOfValue: {
        if (!in("M") || !e->UnitChange)
            break;
        const int shift = (param->Size - 1 - e->UnitChange->Offset) * 16;
        if (shift < 0 || shift >= 64)
            throw std::out_of_range("register offset");
        targets.front()->Value = static_cast<int16_t>((static_cast<uint64_t>(value->Value) >> shift) & 0xFFFF);
        break;
    }
    case rkClearValue:
        // Unlike kind 11, the edited parameter is cleared too.
        if (applyValue)
            for (TParamValue* t : targets)
                t->Value = 0;
        break;
    case rkSetValue:
        if (applyValue && e->IndexChange && (branch == 'A' || notEdited))
            for (TParamValue* t : targets)
                t->Value = Scaled(e->IndexChange->Index, t->Decimals, t->Simple);
        break;
    case rkReadWriteLevel: {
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
    case rkRunningWriteLock:
        if (param == editedParam && OnReadParamLater)
            OnReadParamLater(0);
        break;
    case rkRefreshAll:
        if (in("O") && applyValue)
            SetActionsPropAll(-1);
        break;
    case rkRerunTarget: {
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
    case rkDecimals: {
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
    case rkRangeBySelector: {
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
    case rkLimitFollows: {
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
    case rkReadSchedule: {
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
    case rkValueByCondition: case rkCopyFromSource: case rkComputeValue:
    case rkCascade: case rkPrintfText: case rkCopyEdited: case rkLevelByCondition: case rkRereadByCondition: case rkSignByCondition: case rkRangeAndUnit: case rkDottedText: case rkConfirm:
    case rkRangeByCondition: case rkDecimalsFollow: case rkUnitFromListParam: {
        if (!e->MinMaxRange)
            break;
        const int k = e->Kind;
        const bool any = k == rkValueByCondition || k == rkCopyFromSource || k == rkComputeValue;
        const bool notM = k == rkCascade || k == rkPrintfText || (k >= rkCopyEdited && k <= rkRereadByCondition) ||
                          k == rkSignByCondition || k == rkRangeAndUnit || k == rkDottedText || k == rkConfirm;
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

}  // namespace mbdev
