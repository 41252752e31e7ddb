// List rules of the engine: value lists rebuilt by a list value, sections, and write permission.
#include "ClsActions.h"
#include "ClsRuleRun.h"
#include "ClsRuleTexts.h"

#include "Formmsg.h"
#include "Tracedaq.h"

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

// This file and the multi rules pass the same name to TRACE_PLACE, so the engine traces under one
// name from both.
const char* const kTraceFile = "ClsActions";

}  // namespace

// Replaces the items of p only: the choices shown in its row stay as they were, so each caller
// refills them from the same rule items. The parameter by gives the decimals that scale uses and
// may be null.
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
        // Rule items hold unscaled numbers, while a value with decimals is kept multiplied: item 5
        // under 2 decimals becomes 500, so that it can be compared with the value's raw number.
        if (scale && by && !by->Simple && by->Decimals > 0)
            value = static_cast<int32_t>(static_cast<int64_t>(std::trunc(i.Value * Pow10(by->Decimals))));
        p->AddListItem(i.Name, value);
    }
}

// Shows the one section of p's items that v->ListSection names; p->Values stays whole. Items with
// the text "-" part the sections, counted from 0: of A, B, "-", C, section 1 shows C alone. A
// negative section shows nothing, as does one past the last.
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


// ---------------------------------------------------------------- list changes and write permission

void TParamAction::SetListActionRun(TMBParamList* param, TParamValue* value)
{
    // Runs the rules that change lists, and only for a parameter whose actions hang on its list
    // items: one with actions of its own is left out. ValueAct 4 works through ListChangeList,
    // ValueAct 11 through the list kinds of MultiList.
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
                // Prop has two readings. With a Mode other than 0 it counts rows after the general
                // ones, so Prop 3 behind 8 general rows is row 11, and just the shown choices
                // change. Under Mode 0 it names a parameter, whose items are rebuilt too.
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
                    // Tested before anything is cleared: without a row to show them, or with the
                    // items already in place, the parameter keeps its list and its items' actions.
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
                // A row that is not found ends the whole run here, not just this entry.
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
            case rkNewList: {
                if (!m->ListChange() || !m->ListChange()->Items)
                    break;
                const TValueActions::TActionListChange& r = *m->ListChange();
                // ListType 0 makes a plain list with values scaled to v's decimals; any other
                // number makes a combo whose values are kept unscaled.
                row->Kind = r.ListType != 0 ? pkCombo : pkList;
                TStrings& choices = row->List();
                choices.clear();
                // DataType() now answers dtList whatever ParamType says, so later replies and
                // writes go by the list.
                p->ReadType = dtList;
                RefillList(p, *r.Items, r.ListType == 0, v);
                if (r.ListType != 0 && acts->Mode != 0)
                    row->ItemIndex = -1;
                for (const auto& i : *r.Items)
                    choices.push_back(i.Name);
                if (v->ActionState == 3)
                    v->ActionState = 1;
                break;
            }
            case rkListSection:
                if (!m->IndexChange())
                    break;
                v->ListSection = m->IndexChange()->Index;
                GroupFilter(p, v, row);
                break;
            case rkListSectionByCondition: {
                if (!m->ConditionEnDi())
                    break;
                const TValueActions::TActionConditionEnDi& r = *m->ConditionEnDi();
                const std::vector<int> cond = SlashInts(r.Condition);
                const std::vector<int> groups = SlashInts(r.Group);
                // Group "2/5" gives section 2 when the condition holds and 5 when it does not. A
                // single number leaves -1 for the second case, and GroupFilter then shows an empty
                // list.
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
                    // The first parameter that holds settles the section; going on would let a
                    // later one that fails set it back to g2.
                    if (flag)
                        break;
                }
                GroupFilter(p, v, row);
                // The filtered list may be shorter than before: with 3 choices left, an old index
                // of 4 would point past the end.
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

// Answers whether the parameter at entry may be written now. Without lock rules the answer is
// true, also for an entry outside the lists. The rkRunningWriteLock rules count only when running
// is set.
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
    // A parameter without actions of its own takes those of the item chosen in its row; with no
    // choice there is no conditional lock.
    if (!acts && row && row->ItemIndex >= 0 && row->ItemIndex < p->Values.Count)
        acts = p->Values.Items[row->ItemIndex].Actions;
    if (acts && acts->MultiList) {
        for (const TValueActions::TActionMulti* m : *acts->MultiList) {
            if (m->Kind == rkWriteLockByCondition && m->ConditionEnDi()) {
                TParamValues* q = FindParamValues(m->Prop);
                // A rule whose row cannot be found refuses the write, so a Prop that names nothing
                // locks rather than frees.
                if (!q)
                    return false;
                const TParamValue* qv = &q->Value;
                if (q->Grouped) {
                    if (value->SubIndex < 0 || value->SubIndex >= q->Members.Count)
                        continue;
                    qv = q->Members.Items[value->SubIndex];
                }
                if (!Holds(SlashInts(m->ConditionEnDi()->Condition), qv->Value))
                    continue;
                // Enable other than 0 makes the rule a permission: when its condition holds,
                // nothing is refused and the next entry is looked at.
                if (m->ConditionEnDi()->Enable)
                    continue;
                // For this kind Group carries the message text, not a list of numbers.
                OpenMsgNotify(m->ConditionEnDi()->Group, "OK");
                return false;
            }
            if (m->Kind == rkWriteLockByRow && m->MinMaxRange()) {
                TParamValues* q = FindParamValues(m->Prop);
                if (!q)
                    return false;
                const TPropValue* qrow = RowOf(q->Param);
                // The condition is tested against the row's text read as a number, with -1
                // standing in when there is no row or no number. This lock refuses without a
                // message.
                const int cur = qrow ? RuleIntOr(qrow->Value, -1) : -1;
                if (Holds(SlashInts(m->MinMaxRange()->UnitIndex), cur))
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
            if (m->Kind == rkRunningWriteLock)
                return true;
        return false;
    };
    bool refused = false;
    if (p->Actions) {
        refused = hasKind14(p->Actions);
    } else {
        // The running lock counts for the parameter as a whole: one item with such a rule is
        // enough, whichever item is chosen.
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
