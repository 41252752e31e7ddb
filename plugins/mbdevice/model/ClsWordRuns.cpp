// Single-value actions of the engine by ValueAct kind, and the rules of values of several words.
#include "ClsActions.h"
#include "ClsRuleRun.h"
#include "NumberText.h"

#include "Tracedaq.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsActions";

float NumberOf(const std::string& text) { return CStrtof(text.c_str()); }

}  // namespace

// Runs the records that kind selects from actions; a record's Prop is resolved to the values it
// changes by targets, according to Mode and GroupMode. Kind 12 calls this method again for other
// parameters, so one change can cascade.
void TParamAction::SetActionRun(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions,
                                int ownerGroup, bool applyValue, TMBParamList* editedParam, TMBParamList* originParam)
{
    if (!actions || !param || !value || !Values || !Device)
        return;
    // At depth 0 the cut-off is cleared. Once a cascade has hit the depth limit, nested calls
    // return at once instead of starting new branches.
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
        // Mode 0 takes prop as an index into Values. Otherwise prop is looked up as a parameter:
        // an ungrouped one gives its single value, a grouped one gives the member at ownerGroup
        // under group mode 1 and all its members under 0. An empty list means that the record
        // changes nothing.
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
        // In group mode 1 outside mode 0, a target takes over state 3 from a value that has it,
        // provided the record enables; in the other cases the record's own Enable is written.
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
                // The range is taken from param's limit texts only when both are filled; with one
                // empty, the target keeps its range.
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
            // The value packs two numbers into its low 16 bits. 3102 is 12 * 256 + 30, so with the
            // formats ":" and "" the text is "12:30" and AltText is "99:99".
            const int32_t v = static_cast<int32_t>(t->Value);
            t->Text = FormatText("%.2d%s%.2d%s", v >> 8, r.Format1.c_str(), v & 255, r.Format2.c_str());
            t->AltText = "99" + r.Format1 + "99" + r.Format2;
        }
        break;
    case 9: {
        if (applyValue)
            break;
        // One word carries the decimals in bits 0-1, a status in bits 2-3 and the number in its
        // upper half. 0x00FA0001 gives one decimal, no status and 250; 0x00FA0005 gives status 1,
        // so the text is "HHHH" and Decimals becomes -1.
        const uint32_t w = static_cast<uint32_t>(mode == 0 ? value->ReadValue : value->Value);
        value->Decimals = static_cast<int32_t>(w & 3);
        const int status = static_cast<int>((w >> 2) & 3);
        static const char* const kStatus[] = {"", "HHHH", "LLLL", "BURN"};
        if (status != 0) {
            value->Text = kStatus[status];
            value->Decimals = -1;
        }
        // In mode 0 a status leaves Value as it was; the other modes take the number in either
        // case.
        if (mode != 0 || status == 0)
            value->Value = (w >> 16) & 65535;
        TRACE_PLACE("TParamAction::SetActionRun", kTraceFile);
        TraceMessage(0, "action .. : index %d, status %d, decimal %d, Dec %d, %s", static_cast<int>(w), status,
                     static_cast<int>(w & 3), value->Decimals, value->Text.c_str());
        break;
    }
    case 10:
        // In group mode 1 the parameter being edited is spared, so the entry just made there is
        // not reset to 0.
        if (applyValue && (mode == 0 || groupMode != 1 || param != editedParam))
            value->Value = 0;
        break;
    case 11:
        // With more than one register the rules come from param->Actions, and of this record only
        // the mode is used.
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
            // Each target's current Value picks the entry of p->Values whose actions run next, so
            // it has to be a valid index there. Two parameters that point at each other recurse
            // until kMaxDepth stops them.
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
                // The claim is stored as priority + 1, so 0 means unclaimed, and a lower number
                // wins. A target holding 2 (priority 1) turns away a record of priority 2, as 2 <
                // 3, but accepts priority 1 or 0.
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
            // A refusal ends the run with the remaining records untried, though this record's
            // other targets were still handled. Members of a grouped parameter under group mode 0
            // are merely skipped.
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
                    // Here the first match settles the text. Under group mode 0 only this record's
                    // targets are left, and later records may still match.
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
    // Registers count from the high end: with Size 2 and ReadValue 0x00FA0001, reg(0) is 250 and
    // reg(1) is 1. An offset outside the value gives 0, which also keeps the shift below 64.
    const auto reg = [&](int k) -> int {
        const int shift = (param->Size - 1 - k) * 16;
        if (k < 0 || shift < 0 || shift >= 64)
            return 0;
        return static_cast<int>((static_cast<uint64_t>(value->ReadValue) >> shift) & 65535);
    };
    // Signed, so that a first register of 0xFFFF matches a message for -1.
    const int w = static_cast<int16_t>(reg(0));
    for (TValueActions::TActionMulti* e : *param->Actions->MultiList) {
        if (e->Kind == rkTextForValue && e->ValueMsg()) {
            // A matching message ends the walk, so entries after it cannot replace the text;
            // entries before it have already taken effect.
            if (e->ValueMsg()->Value == w) {
                value->Text = e->ValueMsg()->Msg;
                value->Decimals = -1;
                return;
            }
        } else if (e->Kind == rkDecimals && e->DecimalChange()) {
            const int d = reg(e->DecimalChange()->Offset) & 255;
            // Mode 0 keeps the number and sets only how it is shown. The other modes build the
            // text here, 250 with one decimal being formatted from 25.0, and set Decimals to -1 as
            // the message branch does.
            if (actions->Mode == 0) {
                value->Decimals = d;
                value->Simple = e->DecimalChange()->Simple != 0 ? 1 : 0;
            } else {
                value->Text = NumberText(w / std::pow(10.0, d), d);
                value->Decimals = -1;
            }
        } else if (e->Kind == rkRegisterOfValue && e->UnitChange() && actions->Mode == 0) {
            value->Value = static_cast<int16_t>(reg(e->UnitChange()->Offset));
        }
    }
}

}  // namespace mbdev
