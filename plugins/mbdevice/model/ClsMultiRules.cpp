// Multi rules of the engine (a parameter's ValueAct 11 list): the entry loop, the targets an
// entry's Prop finds, and one handler per kind behind a table of the branches each kind runs in.
#include "ClsActions.h"
#include "ClsRuleRun.h"
#include "ClsRuleTexts.h"

#include "Tracedaq.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace mbdev {

using namespace ruletext;

namespace {

const char* const kTraceFile = "ClsActions";

}  // namespace

// One multi entry at work: the run's arguments, the entry and the targets its Prop found.
struct TParamAction::TMultiStep {
    // The fields up to Branch are filled by designated initializers in RunMultiEntry, so their
    // order here and there must stay the same.
    TParamAction& A;
    TMBParamList* RunParam;
    TParamValue* RunValue;
    int CallKind;  // 11, or 48 from the ActProp rows
    TValueActions* Actions;
    int OwnerGroup;
    // RerunTarget passes false: limits, states and texts still follow, but the handlers that test
    // it leave the value and one-time reads alone.
    bool Apply;
    TMBParamList* Edited;
    // For a rerun, the parameter whose rule asked for it. RerunTarget compares it with its target
    // to avoid going straight back.
    TMBParamList* Origin;
    TValueActions::TActionMulti* Entry;
    char Branch;                  // 'M' Mode 0, 'A' every member (GroupMode 0), 'O' the owner's member (GroupMode 1)
    TParamValues* Row = nullptr;  // the entry's row; null under Mode 0
    std::vector<TParamValue*> Targets{};
    TMBParamList* TargetParam = nullptr;
    // Compares parameters, not members: another member of the edited parameter counts as edited
    // too.
    bool NotEdited = false;

    using THandler = void (TMultiStep::*)();
    struct TKindRule {
        int32_t Kind;
        const char* Branches;  // the branches the kind runs in
        THandler Run;
    };
    // The rule of kind, null for the kinds that do nothing in a run.
    static const TKindRule* RuleOf(int kind);

    void Enable();
    void EnableByCondition();
    void EnableRowsBySub();
    void EnableOwnGroup();
    void Visible();
    void NewList();
    void ListSection();
    void ListSectionByCondition();
    void UnitFromList();
    void UnitText();
    void TextForValue();
    void ReplaceInText();
    void RegisterOfValue();
    void ClearValue();
    void SetValue();
    void ReadWriteLevel();
    void RunningWriteLock();
    void RefreshAll();
    void RerunTarget();
    void Decimals();
    void RangeBySelector();
    void LimitFollows();
    void ReadSchedule();
    void ToRangeRule();
};

auto TParamAction::TMultiStep::RuleOf(int kind) -> const TKindRule*
{
    using S = TMultiStep;
    static constexpr TKindRule kRules[] = {
        {rkEnable, "MAO", &S::Enable},
        {rkNewList, "AO", &S::NewList},
        {rkUnitFromList, "MAO", &S::UnitFromList},
        {rkDecimals, "MAO", &S::Decimals},
        {rkClearValue, "MAO", &S::ClearValue},
        {rkSetValue, "MAO", &S::SetValue},
        {rkEnableByCondition, "MAO", &S::EnableByCondition},
        {rkRangeBySelector, "MAO", &S::RangeBySelector},
        {rkRunningWriteLock, "MAO", &S::RunningWriteLock},
        {rkTextForValue, "MAO", &S::TextForValue},
        {rkLimitFollows, "MAO", &S::LimitFollows},
        {rkRerunTarget, "MAO", &S::RerunTarget},
        {rkEnableRowsBySub, "AO", &S::EnableRowsBySub},
        {rkListSection, "MAO", &S::ListSection},
        {rkEnableOwnGroup, "O", &S::EnableOwnGroup},
        {rkRegisterOfValue, "M", &S::RegisterOfValue},
        {rkReplaceInText, "O", &S::ReplaceInText},
        {rkReadSchedule, "MAO", &S::ReadSchedule},
        {rkListSectionByCondition, "MA", &S::ListSectionByCondition},
        {rkRefreshAll, "O", &S::RefreshAll},
        {rkReadWriteLevel, "MAO", &S::ReadWriteLevel},
        {rkUnitText, "AO", &S::UnitText},
        {rkVisible, "A", &S::Visible},
        // Range rules: the range worker runs them, one target at a time.
        {rkValueByCondition, "MAO", &S::ToRangeRule},
        {rkCopyFromSource, "MAO", &S::ToRangeRule},
        {rkComputeValue, "MAO", &S::ToRangeRule},
        {rkCascade, "AO", &S::ToRangeRule},
        {rkPrintfText, "AO", &S::ToRangeRule},
        {rkCopyEdited, "AO", &S::ToRangeRule},
        {rkLevelByCondition, "AO", &S::ToRangeRule},
        {rkRereadByCondition, "AO", &S::ToRangeRule},
        {rkSignByCondition, "AO", &S::ToRangeRule},
        {rkRangeAndUnit, "AO", &S::ToRangeRule},
        {rkDottedText, "AO", &S::ToRangeRule},
        {rkConfirm, "AO", &S::ToRangeRule},
        {rkRangeByCondition, "O", &S::ToRangeRule},
        {rkDecimalsFollow, "O", &S::ToRangeRule},
        {rkUnitFromListParam, "O", &S::ToRangeRule},
    };
    // rkVisible has to stay the highest kind in kRules: a higher one would be written past the end
    // of this array. The pointers stay valid because kRules is static. Kinds without a line in
    // kRules stay null.
    static const std::array<const TKindRule*, rkVisible + 1> kByKind = [] {
        std::array<const TKindRule*, rkVisible + 1> t{};
        for (const TKindRule& r : kRules)
            t[static_cast<size_t>(r.Kind)] = &r;
        return t;
    }();
    return kind >= 0 && kind <= rkVisible ? kByKind[static_cast<size_t>(kind)] : nullptr;
}

// ---------------------------------------------------------------- multi run

void TParamAction::SetMultiActionRun(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions,
                                     int ownerGroup, bool applyValue, TMBParamList* editedParam,
                                     TMBParamList* originParam)
{
    // Runs the entries in list order, so a later entry meets what an earlier one has changed. A
    // missing list, value or device ends the call without a trace.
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
        // Under Mode 0 a negative Prop ends the list, so entries after it do not run.
        if (mode == 0 && e->Prop < 0)
            return;
        // One try for each entry: a failing one is traced with its position and the next can still
        // run. What it changed before the exception stays.
        try {
            RunMultiEntry(param, value, kind, actions, ownerGroup, applyValue, editedParam, originParam, e);
        } catch (const std::exception& ex) {
            TRACE_PLACE("TParamAction::SetMultiActionRun", kTraceFile);
            if (mode == 0) {
                TraceMessage(2, "Param Action Error : %d", i);
            } else if (groupMode == 0) {
                TParamValues* t = FindParamValues(e->Prop);
                TraceMessage(2, "All Group Action Error : %d, %s, %s", i, t && t->Param ? t->Param->Name.c_str() : "",
                             param->Name.c_str());
            } else {
                TraceMessage(2, "Owner Group Action Error : %d", i);
            }
        }
        // A rerun started by the entry may have cut the cascade; the rest of this list is then
        // dropped as well.
        if (FCutOff)
            return;
    }
}

void TParamAction::RunMultiEntry(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions,
                                 int ownerGroup, bool applyValue, TMBParamList* editedParam, TMBParamList* originParam,
                                 TValueActions::TActionMulti* e)
{
    const int mode = actions->Mode;
    const int groupMode = actions->GroupMode;
    TMultiStep s{.A = *this,
                 .RunParam = param,
                 .RunValue = value,
                 .CallKind = kind,
                 .Actions = actions,
                 .OwnerGroup = ownerGroup,
                 .Apply = applyValue,
                 .Edited = editedParam,
                 .Origin = originParam,
                 .Entry = e,
                 .Branch = mode == 0 ? 'M' : (groupMode == 0 ? 'A' : 'O')};
    // The targets are found for every entry, also of a kind that then does nothing: a Prop that
    // names no value is an error of the entry.
    if (mode == 0) {
        // Under Mode 0 Prop is an entry of Values; in the other modes it is the row that
        // FindParamValues looks for.
        s.Targets.push_back((*Values)[e->Prop]);
    } else {
        if (groupMode == 1 && e->Prop < 0)
            return;
        s.Row = FindParamValues(e->Prop);
        if (!s.Row)
            return;
        // In a row of three members with owner group 1, GroupMode 1 aims at Members[1] alone and
        // GroupMode 0 at all three. A row with one value has that value as its target in both
        // modes.
        if (!s.Row->Grouped)
            s.Targets.push_back(&s.Row->Value);
        else if (groupMode == 1)
            s.Targets.push_back(s.Row->Members[ownerGroup]);
        else
            for (TParamValue* m : s.Row->Members)
                s.Targets.push_back(m);
    }
    s.TargetParam = mode == 0 ? s.Targets.front()->Param : s.Row->Param;
    s.NotEdited = s.TargetParam != editedParam;
    const TMultiStep::TKindRule* rule = TMultiStep::RuleOf(e->Kind);
    // Branch is one of M, A and O, so strchr cannot hit the end of the string. A kind without the
    // letter is passed over without a trace.
    if (rule && std::strchr(rule->Branches, s.Branch))
        (s.*rule->Run)();
}

// ---------------------------------------------------------------- the kinds

void TParamAction::TMultiStep::Enable()
{
    if (!Entry->EnDi())
        return;
    const uint8_t en = Entry->EnDi()->Enable;
    // EnableState 3 outlasts an enable: the owner's branch looks at the target's own state, the
    // other branches copy it from the running value. A disable overwrites it.
    for (TParamValue* t : Targets) {
        if (!en)
            t->EnableState = 0;
        else if (Branch == 'O')
            t->EnableState = t->EnableState == 3 ? 3 : 1;
        else
            t->EnableState = RunValue->EnableState == 3 ? 3 : 1;
    }
}

// Tests another value, named by pIndex, against the condition and sets the targets' EnableState by
// the result. A target with RWPriority above 0 is held by ReadWriteLevel and keeps its state.
void TParamAction::TMultiStep::EnableByCondition()
{
    if (!Entry->ConditionEnDi())
        return;
    const TValueActions::TActionConditionEnDi& r = *Entry->ConditionEnDi();
    const std::vector<int> cond = SlashInts(r.Condition);
    const int group = RuleIntOr(r.Group, 0);
    // A mismatch does something only with Group 0, which is also the reading of a Group that is no
    // number: Enable 0 then gives 1 and any other Enable gives 0.
    const auto set = [&](TParamValue* t, bool match) {
        if (match)
            t->EnableState = r.Enable;
        else if (group == 0)
            t->EnableState = r.Enable == 0 ? 1 : 0;
    };
    if (Branch == 'M') {
        TParamValue* t = Targets.front();
        if (t->RWPriority > 0)
            return;
        TParamValue* c = (*A.Values)[r.pIndex];
        // Under Mode 0 a disabled condition value disables the target whatever the condition says;
        // in the other branches it leaves the targets alone.
        if (c->EnableState == 0)
            t->EnableState = 0;
        else
            set(t, Holds(cond, c->Value));
        return;
    }
    TParamValue* c = nullptr;
    TMBParamList* cp = nullptr;
    // In the owner's branch sIndex picks the reading of pIndex: 0, 2 or no number means a row,
    // anything else an entry of Values.
    if (Branch == 'A' || RuleIntOr(r.sIndex, 0) == 0 || RuleIntOr(r.sIndex, 0) == 2) {
        TParamValues* cr = A.FindParamValues(r.pIndex);
        if (!cr)
            return;
        c = cr->Grouped ? cr->Members[OwnerGroup] : &cr->Value;
        cp = cr->Param;
    } else {
        c = (*A.Values)[r.pIndex];
    }
    if (c->EnableState == 0 || c->EnableState == 2)
        return;
    const bool match = Holds(cond, A.GetAction2(c, c->Param ? c->Param : cp));
    for (TParamValue* t : Targets) {
        if (t->RWPriority > 0) {
            if (Row->Grouped && Branch == 'A')
                break;
            continue;
        }
        set(t, match);
    }
}

// Sets the state of one member in blocks of neighbouring rows. Condition maps the running SubIndex
// to the member's position, and Group names the rows after which the blocks begin.
void TParamAction::TMultiStep::EnableRowsBySub()
{
    if (!Entry->ConditionEnDi() || !A.ParamValues)
        return;
    const TValueActions::TActionConditionEnDi& r = *Entry->ConditionEnDi();
    int s = -1;
    for (const TPair& p : CommaPairs(r.Condition))
        if (p.P == RunValue->SubIndex) {
            s = p.V;
            break;
        }
    if (s == -1)
        return;
    int from = 0;
    // With 8 general rows, piece 10 gives rr 18: grouped rows 19, 20 and 21 are set, and a next
    // row 25 ends the block. The search for the following piece starts from the last row set, so
    // the pieces must come in rising order.
    for (const std::string& piece : SlashPieces(r.Group)) {
        int64_t g = 0;
        // A piece that is no number gives a row past the end, so it sets nothing.
        const int rr =
            (ParseInt(piece, g) ? static_cast<int>(g) : A.Device->PropValues.Count) + A.Device->GeneralRowCount;
        bool changed = false;
        int lastQ = 0;
        for (int k = from; k < A.ParamValues->Count; ++k) {
            TParamValues* pv = A.ParamValues->Items[k];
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
}

// The rule works only in a run for the owner group that Group names; a target in EnableState 3 is
// kept.
void TParamAction::TMultiStep::EnableOwnGroup()
{
    if (!Entry->ConditionEnDi())
        return;
    const int group = RuleIntOr(Entry->ConditionEnDi()->Group, -1);
    for (TParamValue* t : Targets)
        if (group == OwnerGroup && t->EnableState != 3)
            t->EnableState = Entry->ConditionEnDi()->Enable;
}

void TParamAction::TMultiStep::Visible()
{
    if (Entry->MinMaxRange())
        for (TParamValue* t : Targets)
            t->Visible = Entry->MinMaxRange()->PropMode == 0 ? 1 : 0;
}

void TParamAction::TMultiStep::NewList()
{
    if (!Entry->ListChange() || !Entry->ListChange()->Items)
        return;
    const TValueActions::TActionListChange& r = *Entry->ListChange();
    TParamValue* tv = Targets.front();
    // The row shows the member its selector has chosen, so in a grouped row under GroupMode 0 the
    // list changes for that member alone: with owner group 1 and the selector at 2 nothing
    // happens.
    if (Branch == 'A') {
        TPropValue* sel = TargetParam->Selector ? A.RowOf(TargetParam->Selector) : nullptr;
        const int a = sel ? static_cast<int>(sel->ItemIndex) : -1;
        if (Row->Grouped) {
            if (OwnerGroup >= 0 && a != OwnerGroup)
                return;
            tv = Row->Members[OwnerGroup >= 0 ? OwnerGroup : a];
        } else {
            tv = &Row->Value;
        }
    }
    TPropValue* trow = A.RowOf(TargetParam);
    if (!trow)
        return;
    trow->List();
    trow->Kind = r.ListType == 0 ? pkList : pkCombo;
    TargetParam->ReadType = dtList;
    // The items are scaled by tv before the search below, so both sides are raw: item 5 at 2
    // decimals matches a value of 500.
    A.RefillList(TargetParam, *r.Items, r.ListType == 0, tv);
    if (tv->ActionState == 3)
        tv->ActionState = 1;
    TStrings& choices = trow->List();
    choices.clear();
    for (const auto& item : *r.Items)
        choices.push_back(item.Name);
    if (trow->Kind == pkCombo) {
        trow->ItemIndex = -1;
    } else if (Branch == 'A') {
        trow->ItemIndex = Low(RunValue->Value);
    } else {
        for (int k = 0; k < TargetParam->Values.Count; ++k)
            if (TargetParam->Values.Items[k].Value == tv->Value) {
                trow->ItemIndex = k;
                break;
            }
    }
}

// Stores the section only; the row's choices are not rebuilt here, unlike in SetListActionRun.
void TParamAction::TMultiStep::ListSection()
{
    if (Entry->IndexChange())
        for (TParamValue* t : Targets)
            t->ListSection = Entry->IndexChange()->Index;
}

// The first value of sIndex that holds gives the targets the first number of Group. If none does,
// they end with the last number, or -1 when Group has only one. An empty sIndex changes nothing.
void TParamAction::TMultiStep::ListSectionByCondition()
{
    if (!Entry->ConditionEnDi())
        return;
    const TValueActions::TActionConditionEnDi& r = *Entry->ConditionEnDi();
    const std::vector<int> groups = SlashInts(r.Group);
    const int g0 = groups.empty() ? -1 : groups.front();
    const int g1 = groups.size() >= 2 ? groups.back() : -1;
    const std::vector<int> cond = SlashInts(r.Condition);
    for (int p : SlashInts(r.sIndex)) {
        TParamValue* c = nullptr;
        if (Branch == 'M') {
            c = (*A.Values)[p];
        } else {
            TParamValues* cr = A.FindParamValues(p);
            if (!cr)
                break;
            c = cr->Grouped ? cr->Members[OwnerGroup] : &cr->Value;
        }
        const bool match = Holds(cond, A.GetAction2(c, c->Param));
        for (TParamValue* t : Targets)
            t->ListSection = match ? g0 : g1;
        if (match)
            break;
    }
}

// Takes the text of the running parameter's chosen item as the unit. Unit belongs to the target
// parameter, so the members of a grouped row share it.
void TParamAction::TMultiStep::UnitFromList()
{
    if (RunValue->EnableState == 0)
        return;
    const int pos = A.GetAction2(RunValue, RunParam);
    if (pos == -1)
        throw std::out_of_range("no list position");
    TargetParam->Unit = RunParam->Values[pos].Text;
}

void TParamAction::TMultiStep::UnitText()
{
    if (!Entry->UnitChange())
        return;
    TargetParam->Unit = Entry->UnitChange()->Unit;
    for (TParamValue* t : Targets)
        A.SetIOUnit(t, Entry->UnitChange()->Unit);
}

void TParamAction::TMultiStep::TextForValue()
{
    if (Entry->ValueMsg())
        for (TParamValue* t : Targets)
            if (t->Value == static_cast<int64_t>(Entry->ValueMsg()->Value)) {
                // Decimals -1 fails the tests for decimals above 0 in these rules, so the value is
                // no longer scaled by them.
                t->Decimals = -1;
                t->Text = Entry->ValueMsg()->Msg;
            }
}

// Changes the text of the running value, not of Targets. Each occurrence of the digits is
// replaced, also inside a longer number: 1 is found in "21".
void TParamAction::TMultiStep::ReplaceInText()
{
    // The description gives kind 24 the condition record: the value to replace is the first
    // item of its Condition list, the message its Group.
    std::string from, msg;
    if (Entry->ConditionEnDi()) {
        const std::string& c = Entry->ConditionEnDi()->Condition;
        const std::vector<int> values = StrictSlashInts(c.find('/') == std::string::npos ? c + "/" : c);
        if (values.empty())
            throw std::invalid_argument("kind 24 without a value");
        from = std::to_string(values.front());
        msg = Entry->ConditionEnDi()->Group;
    } else {
        throw std::invalid_argument("kind 24 without its record");
    }
    std::string out;
    const std::string& text = RunValue->Text;
    size_t at = 0;
    // The search goes on behind each hit in the old text, so a message that contains the number is
    // not replaced again. The number has at least one digit, which keeps the loop moving.
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out += text.substr(at, hit - at) + msg;
        at = hit + from.size();
    }
    RunValue->Text = out + text.substr(at);
}

// Takes one 16-bit register out of a value that spans several, the highest first: with Size 2 and
// value 0x00012345, Offset 0 shifts by 16 and gives 1, Offset 1 gives 0x2345. The result is
// signed, so 0xFFFF becomes -1.
void TParamAction::TMultiStep::RegisterOfValue()
{
    if (!Entry->UnitChange())
        return;
    const int shift = (RunParam->Size - 1 - Entry->UnitChange()->Offset) * 16;
    // Shifting a 64-bit number by 64 or more, or by a negative count, is undefined in C++.
    if (shift < 0 || shift >= 64)
        throw std::out_of_range("register offset");
    Targets.front()->Value = static_cast<int16_t>((static_cast<uint64_t>(RunValue->Value) >> shift) & 0xFFFF);
}

void TParamAction::TMultiStep::ClearValue()
{
    // Unlike kind 11, the edited parameter is cleared too.
    if (Apply)
        for (TParamValue* t : Targets)
            t->Value = 0;
}

void TParamAction::TMultiStep::SetValue()
{
    // Under GroupMode 0 the edited parameter is set as well; in the other branches it keeps its
    // value. Scaled is given the target's own decimals.
    if (Apply && Entry->IndexChange() && (Branch == 'A' || NotEdited))
        for (TParamValue* t : Targets)
            t->Value = Scaled(Entry->IndexChange()->Index, t->Decimals, t->Simple);
}

// The lower Priority number wins. It is stored plus 1 so that 0 can mean no rule: a target held by
// priority 0 (stored 1) refuses a rule of priority 2 (stored 3), also one that would release it.
// An equal priority may replace or release.
void TParamAction::TMultiStep::ReadWriteLevel()
{
    if (!Entry->ValueMsg())
        return;
    const TValueActions::TActionValueMsg& r = *Entry->ValueMsg();
    for (TParamValue* t : Targets) {
        if (t->RWPriority > 0 && t->RWPriority < r.Priority + 1)
            continue;
        if (Branch == 'A' && Row->Grouped)
            t->Visible = 1;
        if (r.Value == 0) {
            t->RWLevel = 0;
            t->RWPriority = 0;
        } else if (r.Value == 1 || r.Value == 2) {
            t->RWLevel = r.Value;
            t->RWPriority = r.Priority + 1;
        }
    }
}

// The write lock itself is answered by GetWriteParam; a run just calls for a later read, and only
// when the edited parameter is the one whose rules run.
void TParamAction::TMultiStep::RunningWriteLock()
{
    if (RunParam == Edited && A.OnReadParamLater)
        A.OnReadParamLater(0);
}

void TParamAction::TMultiStep::RefreshAll()
{
    if (Apply)
        A.SetActionsPropAll(-1);
}

// Runs the target's own rules with applyValue false and RunParam as their origin. A call from the
// ActProp rows does not cascade.
void TParamAction::TMultiStep::RerunTarget()
{
    if (CallKind == 48)
        return;
    if (Branch == 'M') {
        TParamValue* v = (*A.Values)[TargetParam->GroupIndex];
        TValueActions* a = TargetParam->Actions ? TargetParam->Actions : A.GetAction(Targets.front(), TargetParam);
        if (a)
            A.SetActionRun(TargetParam, v, TargetParam->ValueAct, a, OwnerGroup, false, Edited, RunParam);
        return;
    }
    // Without the origin test two parameters that rerun each other would go back and forth. Origin
    // reaches one step back; longer circles are not seen here.
    if (Origin == TargetParam || RunValue->EnableState == 0)
        return;
    for (TParamValue* m : Targets) {
        TValueActions* a = TargetParam->Actions ? TargetParam->Actions : A.GetAction(m, TargetParam);
        if (a)
            A.SetActionRun(TargetParam, m, TargetParam->ValueAct, a, OwnerGroup, false, Edited, RunParam);
    }
}

// A Simple other than 2 changes how the raw number is read and leaves the number itself. Simple 2
// turns value and limits into whole numbers: raw 1234 at 2 decimals is 12.34 and ends as 12.
void TParamAction::TMultiStep::Decimals()
{
    if (!Entry->DecimalChange())
        return;
    const TValueActions::TActionDecimalChange& r = *Entry->DecimalChange();
    for (TParamValue* t : Targets) {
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
        // The branches differ below zero: -12.34 becomes -13 by floor in a grouped row under
        // GroupMode 0, and -12 by trunc elsewhere.
        if (Branch != 'A')
            t->Value = static_cast<int32_t>(std::trunc(v));
        else if (Row->Grouped)
            t->Value = static_cast<int64_t>(std::floor(v));
        else
            t->Value = static_cast<int64_t>(std::trunc(v));
        t->Min = static_cast<float>(std::trunc(lo));
        t->Max = static_cast<float>(std::trunc(hi));
        t->Simple = 0;
        t->Decimals = 0;
    }
}

void TParamAction::TMultiStep::RangeBySelector()
{
    if (!Entry->MinMaxRange())
        return;
    const TValueActions::TActionMinMaxRange& r = *Entry->MinMaxRange();
    const int s = RuleIntOr(r.UnitIndex, -1);
    int k = 0;
    if (s >= 0) {
        if (Branch == 'M') {
            k = Low((*A.Values)[s]->Value);
        } else {
            TParamValues* sr = A.FindParamValues(s);
            if (!sr)
                return;
            k = Low((sr->Grouped ? sr->Members[OwnerGroup] : &sr->Value)->Value);
        }
    }
    // The record holds three ranges; other choices are no range at all.
    if (k < 0 || k > 2)
        throw std::out_of_range("range choice " + std::to_string(k));
    const std::string* mins[] = {&r.Min1, &r.Min2, &r.Min3};
    const std::string* maxs[] = {&r.Max1, &r.Max2, &r.Max3};
    const int uses[] = {r.Use1, r.Use2, r.Use3};
    // Both limits are read and use is checked before the row or a target is touched, so a rule
    // with an unreadable number changes nothing.
    const double lo0 = StrictFloat(*mins[k]);
    const double hi0 = StrictFloat(*maxs[k]);
    const int use = uses[k];
    if (use < 0)
        throw std::out_of_range("negative use");
    if (TPropValue* trow = A.RowOf(TargetParam)) {
        if (trow->Kind == pkList || trow->Kind == pkCombo || TargetParam->ReadType == dtList)
            trow->Kind = pkEdit;
    }
    // A use of 0 puts the value at the lower limit, 1 at the upper; a higher number leaves it.
    const bool set = Apply && (use == 0 || use == 1);
    for (TParamValue* t : Targets) {
        double lo = lo0, hi = hi0;
        t->Simple = r.Simple != 0 ? 1 : 0;
        t->RangeSet = 1;
        if (r.Decimal != 0) {
            t->Decimals = r.Decimal;
            if (set)
                t->Value = static_cast<int64_t>(std::trunc(use == 0 ? lo : hi));
            if (!t->Simple) {
                if (Branch != 'M') {
                    // Moves each limit by a tenth of the last decimal, away from 0 (a limit of 0
                    // goes below it). At 2 decimals 0.29 * 100 is just under 29 in binary and
                    // would be cut to 28; 0.291 * 100 is cut to 29.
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
        // LimitFollows takes a tenth of Span in its modes 3 and 4 when this target is the running
        // value there.
        if (r.Simple2 != 0)
            t->Span = std::fabs(t->Max - t->Min);
    }
}

void TParamAction::TMultiStep::LimitFollows()
{
    if (!Entry->IndexChange() || RunValue->EnableState == 0 || RunValue->EnableState == 2 || TargetParam->ReadType == dtList)
        return;
    const int m = Entry->IndexChange()->Index;
    const double off = Entry->IndexChange()->Offset;
    const double v = static_cast<double>(RunValue->Value);
    const double s = RunValue->Span;
    for (TParamValue* t : Targets) {
        switch (m) {
        case 0:
            // All numbers are raw: a running value of 500 with offset 10 gives a Min of 510, and
            // under Apply a target value of 505 is raised to it.
            t->Min = static_cast<float>(v + off);
            if (Apply && t->Value < t->Min)
                t->Value = static_cast<int64_t>(std::trunc(t->Min));
            break;
        case 1:
            t->Max = static_cast<float>(v + off);
            if (Apply && t->Value > t->Max)
                t->Value = static_cast<int64_t>(std::trunc(t->Max));
            break;
        case 2:
            t->Min = static_cast<float>(off - v);
            t->Max = static_cast<float>(v - off);
            break;
        // With a running value of 1000, Span 200 and no offset, Max becomes 980, and Min in the
        // next case 1020.
        case 3: t->Max = static_cast<float>(v - s * 0.1 + off); break;
        case 4: t->Min = static_cast<float>(v + s * 0.1 + off); break;
        default: break;
        }
        // The limits come from the running value's raw number, so they have to be read with its
        // decimals.
        t->Simple = RunValue->Simple;
        t->Decimals = RunValue->Decimals;
        t->RangeSet = 1;
    }
}

// PropMode 0 takes a queue out of ReadProps, 1 adds a repeating read and 2 a one-time read. An
// existing queue is recognised by its first item, which must be the entry in key.
void TParamAction::TMultiStep::ReadSchedule()
{
    if (!A.ReadProps || !Entry->MinMaxRange())
        return;
    const TValueActions::TActionMinMaxRange& r = *Entry->MinMaxRange();
    // Under Mode 0 Prop is the entry itself. Otherwise the row's first entry is moved on by the
    // selector's index or by the owner group, so first entry 20 and owner group 2 give 22.
    int key = Entry->Prop;
    if (Branch == 'A')
        key = A.Device->IndexOfParamByProp(Row->RowIndex) +
              A.Device->GetSelectorIndex(Row->RowIndex - A.Device->GeneralRowCount);
    else if (Branch == 'O')
        // The owner's member of a grouped row; a row of one value is its parameter's only entry
        // (the run's owner group, -1 there, would name the parameter before it).
        key = A.Device->IndexOfParamByProp(Row->RowIndex) + (Row->Grouped ? OwnerGroup : 0);
    const auto find = [&]() -> int {
        if (Branch == 'O') {
            for (int k = A.ReadProps->Count - 1; k >= 0; --k)
                if (A.ReadProps->Items[k]->GetFirstItemIndex() == key)
                    return k;
            return -1;
        }
        for (int k = 0; k < A.ReadProps->Count; ++k)
            if (A.ReadProps->Items[k]->GetFirstItemIndex() == key)
                return k;
        return -1;
    };
    if (r.PropMode == 0) {
        const int k = find();
        if (k >= 0) {
            TReadQueue* rp = A.ReadProps->Items[k];
            // Stopped and taken from the list before the delete, and OneTimeReadProp is let go, so
            // that neither still points to the freed queue.
            rp->SetRun(false);
            A.ReadProps->Delete(k);
            if (A.OneTimeReadProp == rp)
                A.OneTimeReadProp = nullptr;
            delete rp;
            if (Branch == 'O') {
                TRACE_PLACE("TParamAction::SetMultiActionRun", kTraceFile);
                TraceMessage(0, "rpOff : %d, %d, %d, %d, %d", Row->RowIndex,
                             A.Device->IndexOfParamByProp(Row->RowIndex), OwnerGroup, key, A.ReadProps->Count);
            }
        }
        return;
    }
    if (r.PropMode != 1 && r.PropMode != 2)
        return;
    if (A.ReadQueueOff || !A.OnMakeReadProp)
        return;
    if (Branch == 'O' && !(*A.Values)[key]->Active)
        return;
    // key is an entry of all parameters; IO parameters may come before it.
    const int address = A.Device->ParamProps[pgAll].Rows[key].Address;
    const int count = TargetParam->Size;
    if (r.PropMode == 1) {
        if (find() >= 0)
            return;
        for (TParamValue* t : Targets)
            A.OnMakeReadProp()->AddItem(TargetParam->R, address, count, rmRepeat, key, r.sIndex, t);
        return;
    }
    if (!Apply)
        return;
    for (TParamValue* t : Targets) {
        TReadQueue* rp = nullptr;
        // One-time reads share the queue already at hand; a grouped row under GroupMode 0 gets a
        // new one for each member instead.
        if (!(Branch == 'A' && Row->Grouped) && A.OneTimeReadProp)
            rp = A.OneTimeReadProp;
        else
            rp = A.OnMakeReadProp();
        if (!rp)
            break;
        A.OneTimeReadProp = rp;
        rp->AddItem(TargetParam->R, address, count, rmOneTime, key, std::string(), t);
    }
}

// Passes the targets on one at a time; under Mode 0 the row and the origin go over as null. An
// entry without the MinMaxRange record does nothing, since PropMode is read from it.
void TParamAction::TMultiStep::ToRangeRule()
{
    if (!Entry->MinMaxRange())
        return;
    for (TParamValue* t : Targets)
        A.SetRangeActionRun(Row, t, Branch == 'M' ? nullptr : Origin, RunValue, Edited, Apply, OwnerGroup,
                            Entry->MinMaxRange()->PropMode, Actions, Entry);
}

}  // namespace mbdev
