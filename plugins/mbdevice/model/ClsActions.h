#pragma once
// The rules engine of a unit: finds the action set of a value and runs it over the unit's values.
#include "ClsActionBase.h"

namespace mbdev {

class TParamAction : public TActionBase {
public:
    // Cascaded runs deeper than this are cut off: rules that form a cycle end there.
    static constexpr int kMaxDepth = 32;

    TClosure<void(int)> OnReadParamLater;
    int LastPassIndex = 0;

    // -2 every ruled entry, -1 enabled entries of the current selector choice, else one entry.
    void SetActionsPropAll(int start);
    void SetActionRun(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions, int ownerGroup,
                      bool applyValue, TMBParamList* editedParam, TMBParamList* originParam);
    void SetMultiWordActionRun(TMBParamList* param, TParamValue* value, TValueActions* actions);
    // Multi, list and range runs; they come with the multi rules and do nothing yet.
    void SetMultiActionRun(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions, int ownerGroup,
                           bool applyValue, TMBParamList* editedParam, TMBParamList* originParam);
    void SetListActionRun(TMBParamList* param, TParamValue* value, TValueActions* actions, int ownerGroup);
    void SetRangeActionRun(TMBParamList* param, TParamValue* value, TValueActions* actions, int ownerGroup);
    // Whether the value of entry may be written; every write is allowed until the write rules exist.
    bool GetWriteParam(int entry, TParamValue* value);

    TValueActions* GetAction(TParamValue* value, TMBParamList* param);
    int GetAction2(TParamValue* value, TMBParamList* param);
    int FindRWModeParam() const;
    static bool SameListItems(const TPropValue* row,
                              const TTList<TValueActions::TActionListChange::TListTypeAction>& items);
    static void AddListItem(TMBParamList* param, const std::string& text, int value) { param->AddListItem(text, value); }

private:
    // The group-0 entry of position b of group 1 (b itself when the groups agree).
    int EntryOfGroup1(int b) const;
    void StartReadProps(int& readIndex);
    int FDepth = 0;
    bool FCutOff = false;      // the current cascade reached the bound
    bool FCycleTraced = false;  // this pass has reported a cut cascade
};

}  // namespace mbdev
