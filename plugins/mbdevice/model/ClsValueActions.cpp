/*
 * Builds and frees the rule records of one parameter and finds which list item stands for a value.
 * SetType picks the single list that a TValueActions holds, and the Add methods fill it; one whose
 * list SetType has not made adds nothing and returns -1. A multi entry repeats the scheme on a
 * smaller scale: SetKind puts one record, chosen by RecordOfKind, into its variant. Raw pointers
 * inside the records are freed here by hand, so the release methods must run before the containers
 * go. The two position functions only read the lists they are given.
 */
#include "ClsValueActions.h"

#include "ClsDeviceBase.h"

namespace mbdev {

namespace {

// Nulls the caller's pointer, so releasing again, as the destructor does after SetType, finds
// nothing to delete. It frees the list alone, not what its elements point to.
template <class T>
void Free(T*& p)
{
    delete p;
    p = nullptr;
}

// The record type a multi kind builds; 0 none.
enum TRecord { rNone, rEnDi, rList, rUnit, rDecimal, rFormat, rTogether, rIndex, rCondition, rRange, rText, rMsg };

// Many kinds share a record type, and the accessor for any other type then gives null. Kinds 36 to
// 43 fall to the default: 40 gives rRange, while 10, 14 and 48 give rNone and leave the entry
// without a record.
TRecord RecordOfKind(int kind)
{
    switch (kind) {
    case 3: return rEnDi;
    case 4: return rList;
    case 5: case 23: case 35: return rUnit;
    case 6: return rDecimal;
    case 7: return rFormat;
    case 8: return rTogether;
    case 11: case 17: case 18: case 20: case 30: case 44: return rIndex;
    case 12: case 19: case 21: case 22: case 24: case 26: return rCondition;
    case 13: case 25: case 27: case 28: case 29: case 31: case 32: case 33: case 45: case 46: case 47: return rRange;
    case 15: return rText;
    case 16: case 34: return rMsg;
    default: return kind >= 36 && kind <= 43 ? rRange : rNone;
    }
}

}  // namespace

// ---------------------------------------------------------------- multi entry

TValueActions::TActionMulti::~TActionMulti() { ReleaseRecord(); }

void TValueActions::TActionMulti::ReleaseRecord()
{
    // The record has no destructor of its own, so emptying the variant first would leak Items.
    if (TActionListChange* l = ListChange())
        delete l->Items;
    Record.emplace<std::monostate>();
}

// A new kind discards the old record with its contents, even when both kinds use the same record
// type.
void TValueActions::TActionMulti::SetKind(int kind)
{
    if (kind == Kind)
        return;
    Kind = kind;
    ReleaseRecord();
    switch (RecordOfKind(kind)) {
    case rEnDi: Record.emplace<TActionEnDi>(); break;
    case rList: Record.emplace<TActionListChange>().Items = new TTList<TActionListChange::TListTypeAction>; break;
    case rUnit: Record.emplace<TActionUnitChange>(); break;
    case rDecimal: Record.emplace<TActionDecimalChange>(); break;
    case rFormat: Record.emplace<TActionFormatChange>(); break;
    case rTogether: Record.emplace<TActionReadTogether>(); break;
    case rIndex: Record.emplace<TActionIndexChange>(); break;
    case rCondition: Record.emplace<TActionConditionEnDi>(); break;
    case rRange: Record.emplace<TActionMinMaxRange>(); break;
    case rText: Record.emplace<TActionTextCheck>(); break;
    case rMsg: Record.emplace<TActionValueMsg>(); break;
    case rNone: break;
    }
}

// ---------------------------------------------------------------- actions of one parameter

TValueActions::~TValueActions() { ReleaseLists(); }

// Type stays as it was, so a following SetType with the same kind returns early and makes no list.
void TValueActions::ReleaseLists()
{
    // What the elements own goes first; once the lists are freed, these pointers can no longer be
    // reached.
    if (ListChangeList)
        for (TActionListChange& r : *ListChangeList)
            delete r.Items;
    if (MultiList)
        for (TActionMulti* m : *MultiList)
            delete m;
    Free(EnDiList);
    Free(ListChangeList);
    Free(UnitChangeList);
    Free(DecimalChangeList);
    Free(FormatChangeList);
    Free(ReadTogetherList);
    Free(MultiList);
    Free(IndexChangeList);
    Free(RWModeList);
    Free(ValueMsgList);
}

void TValueActions::SetType(int kind)
{
    if (kind == Type)
        return;
    Type = kind;
    ReleaseLists();
    switch (kind) {
    // Kinds 3 and 15 share this list type, yet a change from one to the other still starts an
    // empty list.
    case vaEnable: case 15: EnDiList = new TTList<TActionEnDi>; break;
    case vaListChange: ListChangeList = new TTList<TActionListChange>; break;
    case vaUnitChange: UnitChangeList = new TTList<TActionUnitChange>; break;
    case vaDecimalChange: DecimalChangeList = new TTList<TActionDecimalChange>; break;
    case vaFormatChange: FormatChangeList = new TTList<TActionFormatChange>; break;
    case vaReadTogether: ReadTogetherList = new TTList<TActionReadTogether>; break;
    case vaMulti: MultiList = new TTList<TActionMulti*>; break;
    case vaIndexChange: IndexChangeList = new TTList<TActionIndexChange>; break;
    case vaRWMode: RWModeList = new TTList<TActionRWMode>; break;
    case vaValueMsg: ValueMsgList = new TTList<TActionValueMsg>; break;
    default: break;
    }
}

int TValueActions::AddEnDi(int prop, bool enable)
{
    return EnDiList ? EnDiList->Add({prop, uint8_t(enable ? 1 : 0)}) : -1;
}

int TValueActions::AddListChange(int prop)
{
    if (!ListChangeList)
        return -1;
    TActionListChange r;
    r.Prop = prop;
    r.Items = new TTList<TActionListChange::TListTypeAction>;
    const int i = ListChangeList->Add(r);
    // On success the list's entry holds the same Items pointer and owns it; only a refused add
    // leaves it to be freed here.
    if (i < 0)
        delete r.Items;
    return i;
}

int TValueActions::AddUnitChange(int prop, const std::string& unit)
{
    if (!UnitChangeList)
        return -1;
    TActionUnitChange r;
    r.Prop = prop;
    r.Unit = unit;
    return UnitChangeList->Add(r);
}

int TValueActions::AddDecimalChange(int prop, int simple, int decimal)
{
    // The values follow the field order Prop, Offset, Simple, Decimal, AddrOffset; both offsets
    // start at 0.
    return DecimalChangeList ? DecimalChangeList->Add({prop, 0, simple, decimal, 0}) : -1;
}

int TValueActions::AddFormatChange(int prop, const std::string& format1, const std::string& format2)
{
    return FormatChangeList ? FormatChangeList->Add({prop, format1, format2}) : -1;
}

int TValueActions::AddMulti(int prop, int kind)
{
    if (!MultiList)
        return -1;
    auto* m = new TActionMulti;
    m->Prop = prop;
    m->SetKind(kind);
    const int i = MultiList->Add(m);
    if (i < 0)
        delete m;
    return i;
}

int TValueActions::AddIndexChange(int prop)
{
    return IndexChangeList ? IndexChangeList->Add({prop, 0, 0}) : -1;
}

int TValueActions::AddRWMode(int prop, int rwMode, int priority)
{
    // The record holds Priority before RWMode, the reverse of the parameters; all are integers, so
    // a swap would compile unnoticed.
    return RWModeList ? RWModeList->Add({prop, priority, rwMode}) : -1;
}

int TValueActions::AddValueMsg(int prop, int value, const std::string& msg)
{
    return ValueMsgList ? ValueMsgList->Add({prop, value, msg, 0}) : -1;
}

int TwoStatePosition(const TMBParamList* p, int64_t value)
{
    if (value != 0 && value != 1)
        return -1;
    if (p->Values.Count == 0)
        return static_cast<int>(value);
    for (int i = 0; i < p->Values.Count; ++i)
        if (p->Values.Items[i].Value == value)
            return i;
    // Reached when no item has the exact value: with items 0 and 255, a value of 1 gives position
    // 1. Items 1 and 2 have none for 0, so the result is -1.
    for (int i = 0; i < p->Values.Count; ++i)
        if ((p->Values.Items[i].Value != 0) == (value != 0))
            return i;
    return -1;
}

int ListPosition(const TMBParamList* p, const TParamValue* v, int64_t value)
{
    if (v->ListSection == -1) {
        for (int i = 0; i < v->Options.Count; ++i)
            if (v->Options.Items[i] && v->Options.Items[i]->Value == value)
                return i;
        return -1;
    }
    // For values 0, 1, "-", 0, 1 and section 1, the separator sets start to 3; value 1 then
    // matches at i = 4 and gives position 1. The separator's own value is never compared.
    int separators = 0, start = 0;
    for (int i = 0; i < p->Values.Count; ++i) {
        const TListTypeValue& item = p->Values.Items[i];
        if (item.Text == "-") {
            ++separators;
            start = i + 1;
            continue;
        }
        if (separators == v->ListSection && item.Value == value)
            return i - start;
    }
    return -1;
}

}  // namespace mbdev
