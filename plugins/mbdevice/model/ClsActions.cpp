// The rules engine's passes over a unit's values and its look-ups: which action set a value's
// current item holds, and where a parameter's row and controlling values are.
#include "ClsActions.h"
#include "ClsRuleRun.h"

#include "Tracedaq.h"

#include <vector>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsActions";

}  // namespace

// Values is indexed by pgAll entry, so a pgNotIO position has to be translated first. The pointer
// alone is not enough, as a parameter under a selector has one entry for each item; ItemIndex must
// match too. With an IO point ahead of parameter x, pgAll holds io, x and pgNotIO holds x: b = 0
// fails the quick test and the scan returns 1.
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

// The caller's readIndex is the loop counter itself, so when SetRun throws, the handler can report
// the element reached. It goes back to -1 once all have run.
void TParamAction::StartReadProps(int& readIndex)
{
    if (!ReadProps)
        return;
    for (readIndex = 0; readIndex < ReadProps->Count; ++readIndex)
        (*ReadProps)[readIndex]->SetRun(true);
    readIndex = -1;
}

// Runs in two stages. The first depends on start: -1 and -2 sweep the non-IO entries, 0 and up
// runs one entry, and other negative numbers run nothing. The second stage goes through ActProp
// for every start value.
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
    // Declared outside the try so that the handler can tell which entry, parameter and value the
    // pass had reached.
    int position = -1;
    int readIndex = -1;
    TParamValue* value = nullptr;
    TMBParamList* param = nullptr;
    try {
        if (start == -1 || start == -2) {
            const bool all = start == -2;
            // The entry with ValueAct 13 runs ahead of the sweep, and the sweep skips it by its
            // pgAll position so that it does not run twice. Without one, rw is -1, which matches
            // no entry.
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
                // Under -1, an entry counts when it belongs to the selector's current item or to
                // no selector (-1). With item 2 chosen, entries of items 2 and -1 run, and those
                // of items 0 and 1 are passed over.
                if (!all && s != g && g != -1)
                    continue;
                TValueActions* set = param->Actions;
                // Lists keep one action set per item, so the current item decides. ActionState
                // records the outcome: 1 when a set was found, 3 when there is none and nothing
                // runs.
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
                // A dtList shown in any row but a pkCombo takes its current item's set; everything
                // else keeps the parameter's own set.
                if (param->ParamType == dtList && row->Kind != pkCombo) {
                    set = GetAction(value, param);
                    value->ActionState = set ? 1 : 3;
                    run = set != nullptr;
                }
            }
            if (run) {
                // Unlike the sweep, a single changed entry applies its value and names itself as
                // the edited parameter.
                SetActionRun(param, value, param->ValueAct, set, u.ItemIndex, true, param, nullptr);
                StartReadProps(readIndex);
            }
        }
        // Cleared so that a failure in the ActProp stage is not reported with the first stage's
        // entry.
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
            // A grouped parameter has one member per selector item, and the selector row's current
            // item picks it. No selector, or an item beyond the members, is traced and skipped
            // while the loop goes on.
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
        // An exception ends the pass but does not leave it: entries not yet reached are skipped,
        // and so is the ActProp stage if it had not begun.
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

namespace {

// The position K of the value within its list by the value's section; false: look no further.
int SectionPosition(const TParamValue* value, const TMBParamList* param, int k)
{
    // A "-" item opens the next section and is counted before the comparison. For A=0, B=1,
    // "-"=-1, C=0, D=1, section 1 and value 1 skip B, as the count is still 0 there, and return
    // position 4. Without a match k comes back unchanged.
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

// ListSection picks the way: above 0 the search stays in that section, -1 searches the value's own
// Options, otherwise the item value is turned into a position. Null means there is no set to run.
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
        // Turns an item value into its position: for items 10, 20, 30 the value 20 gives 1. A
        // value that no item has stays as it is and is tried as a position below.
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
    // Last try, by item value, for a k that is no position. It reaches items with values below -1,
    // which the search above leaves out because it asks for k >= 0.
    for (int i = 0; i < n; ++i)
        if (param->Values.Items[i].Value == k)
            return param->Values.Items[i].Actions;
    TRACE_PLACE("TParamAction::GetAction", kTraceFile);
    TraceMessage(2, "index error %s : %d, %d", param->Name.c_str(), k, n);
    return nullptr;
}

// Follows the same three ways as GetAction but returns a position. With own Options, or with an
// empty list, the value itself comes back. There is no second search by value: an index outside
// the list is traced and gives -1.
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

// The result is a pgAll entry, so it can index Values directly. The first match wins.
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

// Compares names in order; item values are not looked at. A missing row or a row without items
// counts as an empty list and so equals an empty one.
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

// sub matters only for a grouped row, where it picks the member; an ungrouped row has a single
// value.
TParamValue* TParamAction::ControlValue(int propMode, int n, int sub)
{
    if (propMode == 0)
        return n >= 0 && n < Values->Count ? Values->Items[n] : nullptr;
    TParamValues* c = FindParamValues(n);
    if (!c)
        return nullptr;
    return c->Grouped ? c->Members[sub] : &c->Value;
}

}  // namespace mbdev
