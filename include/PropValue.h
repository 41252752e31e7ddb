#pragma once
// One row of a property list: made by a plug-in or the host, shown and edited by the property
// grid, reported back through PropertyChange.
#include "Closure.h"
#include "TTList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TStrings = std::vector<std::string>;

enum TPropKind : int {
    pkCategory = 0,
    pkEditButton = 1,
    pkListEdit = 2,
    pkEdit = 3,
    pkList = 4,
    pkStatic = 5,
    pkButton = 6,
    pkColorList = 7,
    pkColor = 8,
    pkCombo = 9,
    pkDate = 10,
    pkCheckEdit = 11,
    pkCheckList = 12,
    pkListStatic = 13,
    pkMask = 14,
};

enum TPropChangeType : int {
    pctEdit = 0,
    pctSelect = 1,
    pctButton = 2,
    pctDblClick = 3,
    pctListChanged = 4,
    pctDialog = 6,
    pctListOpen = 8,
};

enum TPropChangeResult : int {
    pcrOk = 0,
    pcrReject = 1,
    pcrOutOfRange = 2,
    pcrShowInform = 3,
    pcrRepaint = 4,
    pcrColorDialog = 6,
    pcrFontDialog = 7,
    pcrNewList = 8,
    pcrChanged = 9,
};

struct TPropValue {
    int Kind = pkEdit;
    bool Expanded = true;
    int Category = 0;
    // Selected entry of Items (-1 none). Font rows keep a QFont* here, hence pointer-sized.
    intptr_t ItemIndex = -1;
    char Name[256] = {};
    char Value[256] = {};
    char Min[256] = {};
    char Max[256] = {};
    char Unit[10] = {};
    char EditMask[256] = {};
    int Reserved1 = 0;
    TStrings* Items = nullptr;  // owned by the row
    bool Reserved2 = false;
    bool Checked = false;
    bool Enabled = false;
    bool Bold = false;
    int MaxLength = 256;
    int ListIndex = 0;
    bool Visible = true;
    bool ReadOnly = false;
    bool Marked = false;
    bool Reserved3 = false;
    int Reserved4 = 0;
    intptr_t SavedItemIndex = 0;
    char SavedValue[256] = {};

    TPropValue() = default;
    TPropValue(int kind, int category, std::string_view name, std::string_view value = {});
    ~TPropValue();
    TPropValue(const TPropValue&) = delete;
    TPropValue& operator=(const TPropValue&) = delete;

    // Copies everything but EditMask, SavedItemIndex and SavedValue; the option list is copied
    // into a list of the target's own.
    void Assign(const TPropValue& source);

    // Texts are cut to the field width less one, never inside a UTF-8 character.
    void SetName(std::string_view text);
    void SetValue(std::string_view text);
    void SetMin(std::string_view text);
    void SetMax(std::string_view text);
    void SetUnit(std::string_view text);
    void SetEditMask(std::string_view text);
    void SetSavedValue(std::string_view text);

    // The option list, created on first use.
    TStrings& List();
    void SetItems(const TStrings& items);
    int ItemCount() const { return Items ? static_cast<int>(Items->size()) : 0; }
    // The selected option's text, or empty when ItemIndex is outside the list.
    std::string SelectedItem() const;
};

// Why the grid or a plug-in calls the change closure, and its answer.
using TPropChangeEvent = TClosure<TPropChangeResult(TPropValue* row, int index, TPropChangeType kind, void* data)>;

using TPropList = TTList<TPropValue*>;
