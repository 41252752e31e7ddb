// A unit's property rows: general rows, parameter rows by value and state, and the hint of the
// focused row in the unit panel.
#include "ClsDeviceUnit.h"
#include "ClsDeviceXML.h"
#include "ClsValueList.h"
#include "NumberText.h"
#include "model/ClsValueTexts.h"
#include "Tracedaq.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsDeviceUnit";

// Lists the choices the parameter does accept as "text(value), " pairs beside the value that
// matched none of them, so one log line is enough to compare the two.
void TraceList(const char* place, const TPropValue* row, const TMBParamList* p, int64_t value)
{
    std::string items;
    for (const TListTypeValue& i : p->Values)
        items += i.Text + "(" + std::to_string(i.Value) + "), ";
    TRACE_PLACE(place, kTraceFile);
    TraceMessage(2, "error %s : %s, %d", row->Name, items.c_str(), static_cast<int>(value));
}

}  // namespace

// Works in a fixed order: access state first, then the blank for a value never read, then the text
// or list position by type. The signed types read row->Enabled, so the access part has to come
// first. With single set, one entry is being refreshed by SetDevicePropData2; without it, the call
// is part of the full pass in FillAllRows.
void TDeviceUnit::FillRow(TParamValues* entry, TParamValue* v, TPropValue* row, bool single)
{
    // A value's own parameter wins over the entry's, so a member of a group is shown with its own
    // unit and choices.
    const TMBParamList* p = v->Param ? v->Param : entry->Param;
    row->Marked = false;
    row->Visible = v->Visible != 0;
    const bool rwSet = v->RWPriority > 0;
    // This branch locks the row but does not return, so a value already read is still written
    // below and stays visible while the row can't be edited.
    if (ConnectState == 0 || ConnectState == 2 || ReadingAll || WritingAll || ReadAllState != 1) {
        row->ReadOnly = false;
        row->Enabled = false;
    } else {
        // Leaves before any value is written: the row keeps its earlier content and its earlier
        // saved value.
        if (rwSet && v->RWLevel == 2) {
            row->Enabled = false;
            return;
        }
        row->ReadOnly = rwSet && v->RWLevel == 1;
        // In state -1 the read result decides. A failed read (2) marks the row, which
        // OnGridEnterIndex turns into the error hint. With ReadState 0 the full pass only disables
        // the row, while a single refresh marks it too, since there any result but 1 counts as
        // failed.
        switch (v->EnableState) {
        case -1:
            if (v->ReadState == 2 || (single && v->ReadState != 1)) {
                row->Enabled = false;
                row->Marked = true;
            } else {
                // A value still pending has nothing to show or edit yet.
                row->Enabled = v->ReadState == 1;
            }
            break;
        case 0:
        case 2: row->Enabled = false; break;
        case 3:
            row->Enabled = v->ReadState == 1 || single;
            row->ReadOnly = true;
            break;
        default: row->Enabled = true; break;
        }
        // A single refresh keeps a read-only row enabled whatever the switch chose, so EnableState
        // 0 with RWLevel 1 ends up enabled but not editable.
        if (single && row->ReadOnly)
            row->Enabled = true;
    }
    if (v->ReadState == 0) {
        // Never read: the row shows no number, not the empty value.
        if (row->Kind == pkList || row->Kind == pkCombo || row->Kind == pkListEdit)
            row->ItemIndex = -1;
        else
            row->SetValue("");
    }
    // SaveRowValue is not reached from here, so a failed or pending read leaves the last saved
    // value in place.
    if (v->ReadState != 1)
        return;
    // The value is text entered through a mask and bypasses the switch by type, which is why this
    // path saves the row itself.
    if (p->ValueAct == 7) {
        row->SetValue(v->Text);
        row->SetEditMask(v->AltText);
        row->Kind = pkMask;
        SaveRowValue(row);
        return;
    }
    switch (single ? p->ParamType : entry->ParamType) {
    case dtList: {
        ParamAction.SetListActionRun(v->Param ? v->Param : entry->Param, v);
        row->ItemIndex = ListPosition(p, v, v->Value);
        if (row->ItemIndex < 0)
            TraceList(single ? "TDeviceUnit::SetDevicePropData2" : "TDeviceUnit::SetDevicePropData", row, p, v->Value);
        break;
    }
    case dtInt8:
        // The low byte is read as signed: 254 shows as -2 here, and as 254 under dtUInt8.
        row->SetValue(std::to_string(static_cast<int8_t>(v->Value & 0xFF)));
        row->SetUnit(p->Unit);
        break;
    case dtUInt8:
        row->SetValue(std::to_string(v->Value & 0xFF));
        row->SetUnit(p->Unit);
        break;
    case dtInt16:
    case dtInt32:
        // Signed numbers are blanked along with their unit while the row is disabled, unlike the
        // other types, which keep showing their value.
        if (!row->Enabled) {
            row->SetValue("");
            row->SetUnit("");
            break;
        }
        if (row->Kind == pkList && p->ParamType == dtInt16) {
            row->ItemIndex = ListPosition(p, v, static_cast<int16_t>(v->Value));
        } else if (v->Decimals < 0) {
            // A negative Decimals means the value can't be formatted from its number, so its ready
            // text is shown.
            row->SetValue(v->Text);
        } else {
            // The cast restores the sign of a 16-bit register: 65535 becomes -1. A 32-bit value is
            // passed on as it is.
            const int64_t raw = p->ParamType == dtInt16 ? static_cast<int16_t>(v->Value) : v->Value;
            row->SetValue(RegisterValueText(raw, *v));
        }
        row->SetUnit(p->Unit);
        break;
    case dtUInt16:
        row->SetValue(std::to_string(v->Value & 0xFFFF));
        row->SetUnit(p->Unit);
        break;
    case dtUInt32:
        row->SetValue(std::to_string(v->Value));
        row->SetUnit(p->Unit);
        break;
    case dtString:
        row->SetValue(v->Text);
        row->SetUnit(p->Unit);
        break;
    case dtTwoState:
    case dtOneBit: {
        const int count = row->ItemCount();
        // A position outside the row's items is traced and replaced by the last item; with no
        // items at all that gives -1, no selection.
        const int at = TwoStatePosition(p, v->Value);
        if (at >= 0 && at < count) {
            row->ItemIndex = at;
        } else {
            TRACE_PLACE(single ? "TDeviceUnit::SetDevicePropData2" : "TDeviceUnit::SetDevicePropData", kTraceFile);
            TraceMessage(2, "error %s : %d, %d", row->Name, count, static_cast<int>(v->Value));
            row->ItemIndex = count - 1;
        }
        break;
    }
    default: break;
    }
    // What the row shows now is what a refused edit goes back to.
    SaveRowValue(row);
}

// Rows belong to DeviceBase, not to the unit, so units of the same device share them. When another
// unit is on display, that unit refills the rows if it shares this DeviceBase; otherwise nothing
// is touched, as the visible rows are not this unit's.
void TDeviceUnit::SetDevicePropData()
{
    if (!OtherUnitShown())
        FillAllRows();
    else if (SelectedUnit->DeviceBase == DeviceBase)
        SelectedUnit->FillAllRows();
}

void TDeviceUnit::FillAllRows()
{
    if (!DeviceBase)
        return;
    TPropList& rows = DeviceBase->PropValues;
    // Gives null for a row the device doesn't have, so each general row below is simply skipped
    // when the list is shorter.
    auto general = [&](int i) -> TPropValue* { return i < rows.Count ? rows.Items[i] : nullptr; };
    if (TPropValue* r = general(1)) {
        r->Kind = pkStatic;
        r->SetValue(DeviceBase->DevInfo ? DeviceBase->DevInfo->ProductName : "");
    }
    if (TPropValue* r = general(2)) {
        r->Kind = pkStatic;
        r->SetValue(std::to_string(UnitAddress));
    }
    if (TPropValue* r = general(3)) {
        r->Kind = pkStatic;
        // An explicit model name takes precedence over the index, and an index outside the list
        // gives an empty row.
        if (!ModelName.empty())
            r->SetValue(ModelName);
        else if (ModelIndex >= 0 && ModelIndex < DeviceBase->ModelNames.Count)
            r->SetValue(DeviceBase->ModelNames.Items[ModelIndex]);
        else
            r->SetValue("");
    }
    if (TPropValue* r = general(kRowRepeatInterval))
        r->SetValue(std::to_string(RepeatInterval));
    if (TPropValue* r = general(kRowFrameTime))
        r->SetValue(std::to_string(FrameTime));
    if (TPropValue* r = general(kRowUnitName))
        r->SetValue(UnitName);
    if (TPropValue* r = general(7)) {
        r->Kind = pkStatic;
        r->SetValue(VersionText);
    }
    // Without a connection the parameter rows are only disabled; their text stays as last filled.
    if (ConnectState != 1) {
        for (int i = DeviceBase->GeneralRowCount; i < rows.Count; ++i)
            rows.Items[i]->Enabled = false;
        return;
    }
    // Both action passes finish before the first parameter row is filled, so FillRow works with
    // whatever they changed.
    ModelAction.Action(ModelIndex, ModelName);
    for (int i = 0; i < Values.Count; ++i)
        GroupPropAction.Action(i, false);
    // Stopping at the first row index past the end, rather than skipping it, relies on ParamValues
    // being in ascending RowIndex order.
    for (TParamValues* e : ParamValues) {
        if (e->RowIndex >= rows.Count)
            break;
        TParamValue* v = &e->Value;
        // The selector row's current item picks the member to show: item 2 shows Members.Items[2],
        // and no selector means member 0. The item is read from the row itself, so the selector's
        // row must be filled earlier in this loop. With nothing selected, the grouped row is left
        // as it was.
        if (e->Grouped) {
            const TMBParamList* sel = e->Param ? e->Param->Selector : nullptr;
            const int item = sel && sel->PropIndex < rows.Count ? static_cast<int>(rows.Items[sel->PropIndex]->ItemIndex)
                                                               : 0;
            if (item < 0 || item >= e->Members.Count)
                continue;
            v = e->Members.Items[item];
        }
        FillRow(e, v, rows.Items[e->RowIndex], false);
    }
}

// Refreshes the row of one value. The index applies to both the pgAll parameters and Values, which
// must stay parallel; a negative index asks for a full refill.
void TDeviceUnit::SetDevicePropData2(int entry)
{
    if (entry < 0 || !DeviceBase) {
        SetDevicePropData();
        return;
    }
    const TParamProp& all = DeviceBase->ParamProps[pgAll];
    if (OtherUnitShown() || entry >= all.Params.Count || entry >= Values.Count || ConnectState != 1)
        return;
    TMBParamList* p = all.Params.Items[entry];
    if (p->PropIndex >= DeviceBase->PropValues.Count)
        return;
    for (TParamValues* e : ParamValues)
        if (e->RowIndex == p->PropIndex) {
            FillRow(e, Values.Items[entry], DeviceBase->PropValues.Items[p->PropIndex], true);
            return;
        }
}

// Assigning replaces the earlier handler, so focus changes go to the unit that called this last.
void TDeviceUnit::SetGridEnterEvent()
{
    if (DeviceEntry && DeviceEntry->PropertyGrid)
        DeviceEntry->PropertyGrid->OnEnterIndex =
            TClosure<void(TPropValue*, int)>::Of<&TDeviceUnit::OnGridEnterIndex>(this);
}

void TDeviceUnit::OnGridEnterIndex(TPropValue* row, int index)
{
    TClsValueList* grid = DeviceEntry ? DeviceEntry->PropertyGrid : nullptr;
    // The hint is stored even when the panel is not a label, so HintText and HintRed always hold
    // the latest one.
    auto show = [this](const std::string& text, bool red) {
        HintText = text;
        HintRed = red;
        if (auto* label = qobject_cast<QLabel*>(UnitPanel)) {
            label->setText(QString::fromStdString(text));
            label->setStyleSheet(red ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
        }
    };
    if (!row)
        return;
    if (row->Marked) {
        show(" comm error!", true);
        return;
    }
    // Clears the hint and the previous row's key filter first. The early returns below then leave
    // an empty hint, and the characters allowed in one row don't restrict the next.
    show("", false);
    if (grid)
        grid->OnEditKeyPress2 = {};
    if (index == kRowRepeatInterval) {
        show(std::string(row->Name) + " : " + row->Min + " ~ " + " " + row->Unit, false);
        return;
    }
    if (index == kRowFrameTime) {
        show(std::string(row->Name) + " : " + row->Min + " ~ " + row->Max + " " + row->Unit, false);
        return;
    }
    if (!DeviceBase || index < DeviceBase->GeneralRowCount)
        return;
    // The row takes no key now: the panel says why, not nothing.
    if (ReadingAll || WritingAll) {
        show(WorkingHint(), false);
        return;
    }
    if (ConnectState == 0)
        return;
    const int first = DeviceBase->IndexOfParamByProp(index);
    if (first < 0 || first >= Values.Count)
        return;
    TMBParamList* p = DeviceBase->ParamProps[pgAll].Params.Items[first];
    // Several values can share a row, laid out one after another from the first: with first at 40
    // and selector index 2, entry 42 is used. An entry past the end falls back to the first.
    const int entry = first + (p->FollowsSelector ? DeviceBase->GetSelectorIndex(p->ParamIndex) : 0);
    const TParamValue* v = entry < Values.Count ? Values.Items[entry] : Values.Items[first];
    if (v->ReadState != 1 || v->EnableState == 0 || row->Kind == pkStatic)
        return;
    if (row->Kind == pkList && row->ItemIndex == -1) {
        row->ItemIndex = static_cast<intptr_t>(v->Value);
        return;
    }
    const std::string name = row->Name;
    const int type = p->ParamType;
    std::string text;
    // A range held by the value itself takes precedence over the parameter's fixed limits. With
    // Decimals at -2 the limits are texts, Pattern being the upper one.
    if (v->RangeSet && p->CheckRange) {
        if (v->Decimals == -2) {
            text = name + " : " + v->PatternMin + " ~ " + v->Pattern + " " + p->Unit;
        } else {
            text = name + " : " + RegisterRangeText(*v) + " " + p->Unit;
        }
    } else if (p->W && p->CheckRange && type != dtList && type != dtString && type != dtTwoState &&
               type != dtBitField && type != dtOneBit && !p->MinValue.Text.empty()) {
        const TValueActions* a = p->Actions;
        // The limits are in raw units and are scaled like the value: 0 and 1000 with Decimal 1
        // become 0 and 100. Simple leaves them unscaled. The swap keeps the smaller limit on the
        // left.
        if (p->ValueAct == 6 && a && a->DecimalChangeList && a->DecimalChangeList->Count) {
            const auto& dc = a->DecimalChangeList->Items[0];
            double lo = LimitValue(RangeOf(p->MinValue.Text)), hi = LimitValue(RangeOf(p->MaxValue.Text));
            if (!dc.Simple) {
                lo /= std::pow(10.0, dc.Decimal);
                hi /= std::pow(10.0, dc.Decimal);
            }
            if (lo > hi)
                std::swap(lo, hi);
            text = name + " : " + NumberText(lo, dc.Decimal) + " ~ " + NumberText(hi, dc.Decimal) + " " + p->Unit;
        } else {
            text = name + " : " + p->MinValue.Text + " ~ " + p->MaxValue.Text + " " + p->Unit;
        }
    }
    // A hint built here replaces the range text from above.
    if (type != dtList && p->Actions) {
        const TValueActions* a = p->Actions;
        if (p->ValueAct == 11 && a->MultiList) {
            // The first rule with a character set wins; it supplies both the hint and the filter
            // for typed keys.
            for (const TValueActions::TActionMulti* m : *a->MultiList)
                if (m->Kind == rkAllowedChars && m->TextCheck()) {
                    AllowedChars = m->TextCheck()->Text;
                    if (grid)
                        grid->OnEditKeyPress2 = TClosure<void(QObject*, int&)>([](void* self, QObject*, int& key) {
                            auto* u = static_cast<TDeviceUnit*>(self);
                            // Keys outside 1 to 127 become 0 and are therefore dropped, whatever
                            // AllowedChars holds.
                            char c = key > 0 && key < 128 ? static_cast<char>(key) : 0;
                            u->OnGridKeyFilter(0, &c);
                            if (!c)
                                key = 0;
                        }, this);
                    text = name + " : [" + AllowedChars + "]";
                    if (type != dtString)
                        text += p->MinValue.Text + " ~ " + p->MaxValue.Text;
                    break;
                }
        } else if (p->ValueAct == 7 && a->FormatChangeList && a->FormatChangeList->Count) {
            text = name + " : " + p->MinValue.Text + " ~ " + p->MaxValue.Text + " " + p->Unit;
        }
    }
    show(text, false);
}

// Rejects a key by setting it to 0. The match is exact, so case matters, and an empty AllowedChars
// rejects every key. Without a connection the key is left unchanged.
void TDeviceUnit::OnGridKeyFilter(int, char* key)
{
    if (!key || ConnectState == 0)
        return;
    if (AllowedChars.find(*key) == std::string::npos)
        *key = 0;
}

}  // namespace mbdev
