// Range rules of the engine: the multi entries with a range record, one target at a time.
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

// Label handed to TRACE_PLACE when a parameter list is cut short in the extreme-value codes below.
const char* const kTraceFile = "ClsActions";

}  // namespace

// ---------------------------------------------------------------- range entries

void TParamAction::SetRangeActionRun(TParamValues* row, TParamValue* target, TMBParamList*, TParamValue* runValue,
                                     TMBParamList* editedParam, bool applyValue, int ownerGroup, int propMode,
                                     TValueActions*, TValueActions::TActionMulti* entry)
{
    // Applies one range entry to one target and ends in the switch below; kinds not handled there
    // go on to RunRangeValueKind. As a rule, propMode 0 looks parameters up directly in Values, 1
    // works on a whole parameter with its group members, and 2 takes the member for ownerGroup. An
    // entry without a range record is ignored.
    if (!target || !entry || !entry->MinMaxRange() || !Values || !Device)
        return;
    // Kind numbers accepted per propMode, with the mode as the array index. A new kind needs its
    // number here as well as a case, or the check below drops it silently.
    static const std::vector<int> kKinds[3] = {{27, 28, 29, 31, 36, 37, 39, 40, 41, 42, 46},
                                               {27, 29, 31, 32, 37, 38, 39, 40, 45, 46},
                                               {27, 29, 31, 37, 38, 40, 41, 42, 43}};
    // The bounds test has to come first, because propMode indexes the table in the same
    // expression.
    if (propMode < 0 || propMode > 2 || !Holds(kKinds[propMode], entry->Kind))
        return;
    // Built after the guards, so rejected entries do not open a scope; it stays alive until the
    // method returns, nested cascade runs included.
    const TRunScope scope(*this);
    const TValueActions::TActionMinMaxRange& r = *entry->MinMaxRange();
    TParamValue& t = *target;
    // Flattens a parameter into its values: the members of a grouped one, otherwise its own single
    // value. The pointers refer to the live values, so writes through them change the model.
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
        // Both limit pairs are parsed before sel is looked at. In propMode 2 sel can come from a
        // parameter value, so anything other than 0 or 1 leaves the target as it was.
        const double l[2] = {StrictFloat(r.Min1), StrictFloat(r.Min2)};
        const double h[2] = {StrictFloat(r.Max1), StrictFloat(r.Max2)};
        if (sel != 0 && sel != 1)
            return;
        // Use picks what the value becomes: 0 the lower limit, 1 the upper limit, 2 leaves the
        // value alone. Another number rejects the pair before the target is touched.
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
            // This is the final value for a simple range, which keeps its limits unscaled; a range
            // that is not simple overwrites it below with the scaled number.
            if (set)
                t.Value = static_cast<int64_t>(std::trunc(use == 0 ? lo : hi));
            if (!simple) {
                // Pushes each limit away from zero by a tenth of the last shown digit, so that
                // float error cannot cost a unit when the scaled value is truncated. With dec 1
                // and an upper limit of 2.3, the step is 0.01: 2.31 * 10 gives 23.1, which
                // truncates to 23, while a float just under 2.3 could give 22.
                const float step = static_cast<float>(1.0 / Pow10(dec + 1));
                lo = lo > 0 ? lo + step : lo - step;
                hi = hi > 0 ? hi + step : hi - step;
                if (set)
                    t.Value = static_cast<int64_t>(std::trunc(Pow10(dec) * (use == 0 ? lo : hi)));
                // The limits are stored in scaled units and keep the extra tenth, 23.1 in the
                // example above, so a value of 23 lies inside them. The return keeps the unscaled
                // assignments at the end from replacing them.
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
    case rkRangeByCondition:
    case rkRangeAndUnit: {
        const std::vector<int> list = SlashInts(r.UnitIndex);
        // One match among the listed parameters is enough for the first limit pair; without a
        // match the second pair applies.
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
            // Each member sets the range of the same target, so for a grouped parameter a later
            // member overrides an earlier one.
            for (TParamValue* v : valuesOf(p))
                setRange(Holds(list, Low(v->Value)) ? 0 : 1);
        } else {
            // Unlike the other two modes, a condition that fails here leaves the range alone
            // instead of choosing the second pair.
            TParamValue* v = ControlValue(2, RuleIntOr(r.sIndex, -1), ownerGroup);
            if (!v || !Holds(list, Low(v->Value)))
                break;
            // Without a pIndex the first pair is used. With one, the value of that parameter is
            // itself the pair number.
            int sel = 0;
            TParamValues* sp = nullptr;
            if (r.pIndex != -1) {
                sp = FindParamValues(r.pIndex);
                if (!sp)
                    break;
                sel = Low((sp->Grouped ? sp->Members[ownerGroup] : &sp->Value)->Value);
            }
            setRange(sel);
            // The unit follows sel even where setRange turned it down: with sel 2 the limits stay
            // but the unit text still changes.
            if (entry->Kind == rkRangeAndUnit && sp && t.Param)
                t.Param->Unit = sp->Param->Values[sel].Text;
        }
        break;
    }
    case rkDecimalsFollow: {
        // Starting at 0 with a strict comparison means that negative Decimals, as the text kinds
        // below set them, are ignored, and that the first parameter with the largest count
        // supplies the simple flag.
        int maxDec = 0;
        uint8_t simple = 0;
        for (int n : SlashInts(r.sIndex)) {
            const TParamValue* v = (*Values)[n];
            if (v->Decimals > maxDec) {
                maxDec = v->Decimals;
                simple = v->Simple;
            }
        }
        // Rescales when the target moves between whole numbers and decimals: 12 becomes 1200 when
        // two decimals appear, and 1234 with two decimals becomes 12 when they go. A change from
        // one decimal to two keeps the stored number. This must happen before Decimals is
        // overwritten, since the old count is the divisor.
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
    case rkUnitFromListParam: {
        // The source's current value serves as the index into its own list of texts, and the
        // chosen text becomes the target's unit.
        const TParamValue* v = (*Values)[r.pIndex];
        if (t.Param && v->Param)
            t.Param->Unit = v->Param->Values[Low(v->Value)].Text;
        break;
    }
    case rkCopyFromSource: {
        std::vector<TParamValue*> sources;
        // Remembers that propMode 1 met an ungrouped source; the limit codes below then take Max
        // and Min exactly as named.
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
        // All sources write into the same target, so with a grouped source the last member
        // prevails. Codes 0 to 2 change the value and need applyValue; codes 3 to 6 change limits
        // and run without it.
        for (TParamValue* s : sources) {
            switch (r.Decimal) {
            case 0:
                if (!applyValue)
                    break;
                // In propMode 0 the target's read value is also taken from the source's current
                // value, so both of its fields end up equal.
                t.ReadValue = propMode == 0 ? s->Value : s->ReadValue;
                t.Value = s->Value;
                break;
            case 1:
            case 2: {
                if (!applyValue)
                    break;
                // Code 1 asks for the upper limit, code 2 for the lower one.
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
            // Makes a range symmetric around zero from the width of the source range: limits -20
            // and 80 give a span of 100 and a target range of -100 to 100. Propmode 0 refreshes
            // the stored span first; the other modes use the span as it stands.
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
    case rkLevelByCondition: {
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
            // RWPriority holds the priority plus one, so values below 1 mean that no rule holds
            // the level. A lower or equal number takes over: if 3 is stored, an entry of priority
            // 1 wins and stores 2, after which priority 2 is refused.
            if (t.RWPriority < 1 || t.RWPriority >= priority + 1) {
                t.RWLevel = rwMode;
                // Mode 0 releases the hold, so the next matching rule of whatever priority may set
                // the level.
                if (rwMode == 0)
                    t.RWPriority = 0;
                else if (rwMode == 1 || rwMode == 2)
                    t.RWPriority = priority + 1;
            }
        }
        break;
    }
    case rkRereadByCondition: {
        // A rule of the notification kind: nothing in this system listens to it.
        if (propMode == 1 || !applyValue || ReadQueueOff)
            break;
        const TParamValue* s = ControlValue(propMode, r.pIndex, ownerGroup);
        if (!s || !Holds(SlashInts(r.sIndex), s->Value) || !t.Param)
            break;
        const TMBParamList* p = t.Param;
        // The row in the full page is the property's base index plus the selector index, which is
        // counted without the general rows.
        const int entryIndex = Device->IndexOfParamByProp(p->PropIndex) +
                               Device->GetSelectorIndex(p->PropIndex - Device->GeneralRowCount);
        const TParamUI& ui = Device->ParamProps[pgAll].Rows[entryIndex];
        // The read request object is created on first need and then reused. If there is no
        // factory, or it returns nothing, the reread is skipped.
        if (!OneTimeReadProp && OnMakeReadProp)
            OneTimeReadProp = OnMakeReadProp();
        if (OneTimeReadProp)
            OneTimeReadProp->AddItem(p->R, ui.Address, p->Size, r.Decimal, entryIndex, std::string(), &t);
        break;
    }
    case rkPrintfText: {
        TParamValues* p = FindParamValues(r.pIndex);
        if (!p)
            break;
        // The format comes from the description: only one integer conversion is safe to fill.
        if (!SafeIntFormat(r.UnitIndex))
            throw std::invalid_argument("format " + r.UnitIndex);
        // The text goes to the values of the parameter pIndex names, not to the target.
        for (TParamValue* v : valuesOf(p)) {
            char buf[512];
            // Text beyond the buffer is cut at 511 characters, and a formatting error gives an
            // empty text.
            const int n = std::snprintf(buf, sizeof buf, r.UnitIndex.c_str(), Low(v->ReadValue));
            v->Text = n < 0 ? std::string() : std::string(buf);
            v->Decimals = -1;
            if (r.Decimal != 0)
                v->AltText = r.Min1;
        }
        break;
    }
    case rkDottedText: {
        TParamValues* p = FindParamValues(r.pIndex);
        if (!p)
            break;
        for (TParamValue* v : valuesOf(p)) {
            // The pattern is stored beside the finished text, along with its Min1 companion, and
            // the -2 in Decimals sets these values apart from the -1 of the printf kind.
            v->Text = FormatDotPattern(r.Max1, Low(v->ReadValue));
            v->Decimals = -2;
            v->PatternMin = r.Min1;
            v->Pattern = r.Max1;
        }
        break;
    }
    case rkConfirm: {
        // Only propMode 0 waits for applyValue; in the other modes the message opens either way.
        if (propMode == 0 && !applyValue)
            break;
        const TTList<std::string>* texts = Texts ? *Texts : nullptr;
        // The highest index used is 24, so at least 25 texts are needed; a shorter or absent list
        // falls back to the built-in button words.
        const bool own = texts && texts->Count >= 25;
        // A notice only: the answer changes nothing.
        OpenMsgConfirm(r.Min1, own ? texts->Items[23] : "OK", own ? texts->Items[24] : "Cancel",
                       propMode == 1 ? 1 : 2, RuleIntOr(r.Max1, 0), nullptr, {});
        break;
    }
    default:
        RunRangeValueKind(row, target, runValue, editedParam, applyValue, ownerGroup, propMode, entry);
        break;
    }
}

// Second half of the dispatch, for kinds that mainly move values between parameters.
// SetRangeActionRun has already checked the target, entry, range record, Device and propMode, so
// they are used here without another test.
void TParamAction::RunRangeValueKind(TParamValues* row, TParamValue* target, TParamValue* runValue,
                                     TMBParamList* editedParam, bool applyValue, int ownerGroup, int propMode,
                                     TValueActions::TActionMulti* entry)
{
    const TValueActions::TActionMinMaxRange& r = *entry->MinMaxRange();
    TParamValue& t = *target;
    const int general = Device->GeneralRowCount;
    switch (entry->Kind) {
    case rkCascade: {
        if (!applyValue)
            break;
        // Runs another parameter's own actions on its present value. The edited parameter is
        // skipped and handed on, so that a cascade does not come back and run the actions of the
        // parameter that started it.
        const auto run = [&](TMBParamList* p, TParamValue* v, TValueActions* acts, int group, bool apply) {
            if (acts && p != editedParam)
                SetActionRun(p, v, p->ValueAct, acts, group, apply, editedParam, nullptr);
        };
        for (int n : SlashInts(r.sIndex)) {
            if (propMode == 0 || propMode == 2) {
                TParamValue* v = ControlValue(propMode, n, ownerGroup);
                // A number that cannot be resolved ends the whole cascade; parameters later in the
                // list are not run.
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
    case rkValueByCondition: {
        if (!applyValue)
            break;
        const int newDec = RuleIntOr(r.Min2, -1);
        bool decSet = false;
        // Index of the candidate value to use: 0 when the condition holds, 1 when it does not. The
        // first listed parameter that meets it ends the search.
        int sel = 1;
        const int code = r.pIndex;
        for (int n : SlashInts(r.sIndex)) {
            TParamValue* c = ControlValue(propMode, n, ownerGroup);
            if (!c)
                return;
            const int32_t cur = Low(c->Value);
            const std::vector<int> raw = SlashInts(r.UnitIndex);
            std::vector<int64_t> ms;
            // Brings the list into the units of the stored value: 5 becomes 50 for a parameter
            // with one decimal that is not simple. In propMode 0 the numbers are compared as
            // written.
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
            // "Not equal" differs by mode. With the list 1/2 and a current value of 1, propMode 0
            // is met because 2 differs, while the other modes need the value to differ from all
            // entries and so are not met.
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
                // Code 2 is met when the value exceeds at least one entry, code 3 when it is below
                // at least one. Both have effect in propMode 0 alone.
                if (propMode == 0)
                    for (int64_t m : ms)
                        if (code == 2 ? m < cur : m > cur) {
                            sel = 0;
                            break;
                        }
                break;
            case 4:
            case 5:
                // Compares the group number rather than the parameter's value, hence the unscaled
                // list. A match also lets the decimals from Min2 be applied.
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
            // The decimals have to change before scaling, because Scaled works with the new count.
            // List values skip both steps, being stored as plain whole numbers.
            if (decSet)
                v.Decimals = newDec;
            v.Value = Scaled(x, v.Decimals, v.Simple);
        };
        // Here the target is not written. One matching pair in Max1 is enough, and then each pair
        // in Min1 assigns its value to the parameter it names; pairs with a negative parameter
        // number are skipped.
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
        // A lone entry in propMode 1 is read as a whole number with -1 as the fallback; otherwise
        // at most two pieces are read as floats.
        if (propMode == 1 && !r.Min1.empty() && r.Min1.find('/') == std::string::npos)
            candidates.push_back(RuleIntOr(r.Min1, -1));
        else
            for (const std::string& piece : SlashPieces(r.Min1)) {
                candidates.push_back(StrictFloat(piece));
                if (candidates.size() == 2)
                    break;
            }
        // With Min1 "10/20" a met condition gives 10 and an unmet one 20; with just "10" an unmet
        // condition leaves the value alone.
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
            // propMode 1 writes to the whole row, all members included, and falls back to the
            // target when no row was passed.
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
    case rkCopyEdited: {
        if (!applyValue || !editedParam || propMode == 0)
            break;
        TParamValues* p = FindParamValues(r.pIndex);
        if (!p)
            break;
        const std::vector<int> list = SlashInts(r.sIndex);
        if (propMode == 1) {
            if (p->Grouped)
                break;
            // The copy happens only while the parameter at pIndex holds one of the listed values;
            // grouped condition parameters were turned away above.
            const TParamValue* s = (*Values)[editedParam->GroupIndex];
            if (Holds(list, p->Value.Value)) {
                t.Value = s->Value;
                t.ReadValue = s->ReadValue;
            }
            break;
        }
        const TParamValue* v = p->Grouped ? p->Members[ownerGroup] : &p->Value;
        // PropIndex counts the general rows first, so they are subtracted to get the number
        // FindParamValues expects.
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
    case rkComputeValue:
    case rkSignByCondition: {
        if (propMode != 0 && propMode != 2)
            break;
        if (entry->Kind == rkSignByCondition && !applyValue)
            break;
        const TParamValue* ref = nullptr;
        if (propMode == 0) {
            ref = (*Values)[r.Decimal];
        } else {
            ref = ControlValue(2, r.Decimal, ownerGroup);
            if (!ref)
                break;
        }
        // All pairs must match, unlike the pair test of the value-by-condition kind, where one is
        // enough.
        bool cond = true;
        const std::vector<TPair> pairs = CommaPairs(r.sIndex);
        if (pairs.empty()) {
            // Without pairs the sign kind runs unconditionally. The compute kind then needs
            // propMode 2 and a reference value found in the "/" list, so in propMode 0 it does
            // nothing without pairs.
            if (entry->Kind == rkComputeValue)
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
        if (entry->Kind == rkSignByCondition) {
            const bool empty = r.Min1.empty();
            // Code 0 acts on a positive reference and code 1 on a negative one; zero changes
            // nothing. For a reference of -7 under code 1, an empty Min1 gives -7, "abs" in any
            // letter case gives 7, and "3" gives 3.
            if (code == 0 && ref->Value > 0)
                t.Value = empty ? ref->Value : RuleIntOr(r.Min1, 0);
            else if (code == 1 && ref->Value < 0)
                t.Value = empty ? ref->Value
                                : (Lower(r.Min1) == "abs" ? std::llabs(static_cast<long long>(Low(ref->Value)))
                                                          : RuleIntOr(r.Min1, 0));
            break;
        }
        // The values of the parameters of the "/"-list Min1 for codes 6 to 9.
        const auto listed = [&](bool enabledOnly) {
            std::vector<const TParamValue*> out;
            int params = 0;
            for (int n : SlashInts(r.Min1)) {
                // The limit counts listed parameters, including those not found, and not the group
                // members they bring in. What was gathered up to the cut is still used.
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
        // Codes 0 to 7 change nothing but the value, so they have no work without applyValue. The
        // later codes also set limits and therefore go on.
        const bool needApply = code >= 0 && code <= 7;
        if (needApply && !applyValue)
            break;
        switch (code) {
        case 0: t.Value = ref->Value; break;
        case 1: t.Value = RuleIntOr(r.Min1, 0); break;
        case 2: t.Value = std::llabs(static_cast<long long>(Low(ref->Value))); break;
        // propMode 0 takes the limit of the reference parameter, propMode 2 the target's own
        // limit.
        case 3: t.Value = static_cast<int64_t>(std::trunc(propMode == 0 ? ref->Max : t.Max)); break;
        case 4: t.Value = static_cast<int64_t>(std::trunc(propMode == 0 ? ref->Min : t.Min)); break;
        case 5: {
            const TParamValue* v = ControlValue(propMode, RuleIntOr(r.Min1, -1), ownerGroup);
            if (v)
                t.Value = v->Value;
            break;
        }
        case 6:
        case 7:
        case 8:
        case 9: {
            const bool largest = code == 6 || code == 8;
            // The start value is also a bound: numbers at or beyond it are not picked. The strict
            // comparison keeps the first of equal values, which matters because its decimals are
            // used below.
            int32_t extreme = largest ? -9999999 : 9999999;
            const TParamValue* from = nullptr;
            for (const TParamValue* v : listed(code >= 8))
                if (largest ? v->Value > extreme : v->Value < extreme) {
                    extreme = Low(v->Value);
                    from = v;
                }
            // No eligible value, for instance when all are disabled under codes 8 and 9, leaves
            // the target unchanged.
            if (!from)
                break;
            if (code <= 7) {
                t.Value = extreme;
                break;
            }
            const int d = from->Decimals;
            if (!t.Simple) {
                // Converts the value to the source's decimals before the count is replaced: 1234
                // with two decimals becomes 123 for a source with one, and 12 with none becomes
                // 1200 for a source with two.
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
            // The run value becomes the new lower limit and the target is raised to it if needed:
            // 5 with a new minimum of 8 becomes 8. Code 11 does the same from above.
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

}  // namespace mbdev
