/*
 * Implements a property row with fixed-size text fields and an optional list of choices that it
 * owns. Text goes through the setters, which pass the field array itself to CopyToField. The list
 * is allocated only when List or SetItems first needs it, so readers must allow for a null Items.
 */
#include "PropValue.h"

#include "FieldText.h"

TPropValue::TPropValue(int kind, int category, std::string_view name, std::string_view value)
    : Kind(kind), Category(category)
{
    SetName(name);
    SetValue(value);
}

TPropValue::~TPropValue() { delete Items; }

void TPropValue::Assign(const TPropValue& s)
{
    // Without this test, self-assignment would delete Items and then copy from the freed list.
    if (this == &s)
        return;
    Kind = s.Kind;
    Expanded = s.Expanded;
    Category = s.Category;
    ItemIndex = s.ItemIndex;
    Reserved1 = s.Reserved1;
    Reserved2 = s.Reserved2;
    Reserved3 = s.Reserved3;
    Reserved4 = s.Reserved4;
    Checked = s.Checked;
    Enabled = s.Enabled;
    Bold = s.Bold;
    MaxLength = s.MaxLength;
    ListIndex = s.ListIndex;
    Visible = s.Visible;
    ReadOnly = s.ReadOnly;
    Marked = s.Marked;
    // Copies the whole array, including what follows the terminator.
    std::copy(std::begin(s.Name), std::end(s.Name), Name);
    std::copy(std::begin(s.Value), std::end(s.Value), Value);
    std::copy(std::begin(s.Min), std::end(s.Min), Min);
    std::copy(std::begin(s.Max), std::end(s.Max), Max);
    std::copy(std::begin(s.Unit), std::end(s.Unit), Unit);
    // The old list is freed first, so references obtained earlier from List on this row are
    // dangling afterwards.
    delete Items;
    Items = s.Items ? new TStrings(*s.Items) : nullptr;
}

void TPropValue::SetName(std::string_view t) { vqx::CopyToField(Name, t); }
void TPropValue::SetValue(std::string_view t) { vqx::CopyToField(Value, t); }
void TPropValue::SetMin(std::string_view t) { vqx::CopyToField(Min, t); }
void TPropValue::SetMax(std::string_view t) { vqx::CopyToField(Max, t); }
void TPropValue::SetUnit(std::string_view t) { vqx::CopyToField(Unit, t); }
void TPropValue::SetEditMask(std::string_view t) { vqx::CopyToField(EditMask, t); }
void TPropValue::SetSavedValue(std::string_view t) { vqx::CopyToField(SavedValue, t); }

TStrings& TPropValue::List()
{
    if (!Items)
        Items = new TStrings;
    return *Items;
}

void TPropValue::SetItems(const TStrings& items) { List() = items; }

std::string TPropValue::SelectedItem() const
{
    // The size is cast to the signed type so that the comparison stays signed. With three items,
    // indexes 0 to 2 pass, while -1 and 3 give an empty text.
    if (!Items || ItemIndex < 0 || ItemIndex >= static_cast<intptr_t>(Items->size()))
        return {};
    return (*Items)[static_cast<size_t>(ItemIndex)];
}
