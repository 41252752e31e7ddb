#pragma once
// The rules engine of a unit: finds the action set of a value and runs it over the unit's values.
#include "ClsActionBase.h"

#include <vector>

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
    void SetMultiActionRun(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions, int ownerGroup,
                           bool applyValue, TMBParamList* editedParam, TMBParamList* originParam);
    // One range entry of a multi run on target (row null under Mode 0).
    void SetRangeActionRun(TParamValues* row, TParamValue* target, TMBParamList* originParam, TParamValue* runValue,
                           TMBParamList* editedParam, bool applyValue, int ownerGroup, int propMode,
                           TValueActions* actions, TValueActions::TActionMulti* entry);
    // Rebuilds the lists that depend on the current item of a list parameter.
    void SetListActionRun(TMBParamList* param, TParamValue* value);
    // Whether entry may be written now; running is the unit's acquisition flag.
    bool GetWriteParam(int entry, bool running);

    TValueActions* GetAction(TParamValue* value, TMBParamList* param);
    int GetAction2(TParamValue* value, TMBParamList* param);
    int FindRWModeParam() const;
    static bool SameListItems(const TPropValue* row,
                              const TTList<TValueActions::TActionListChange::TListTypeAction>& items);
    static void AddListItem(TMBParamList* param, const std::string& text, int value) { param->AddListItem(text, value); }

    // Kind-41 extreme lists stop after this many parameters.
    static constexpr int kMaxExtremeParams = 10;

private:
    struct TRunScope;
    struct TMultiStep;
    void RunMultiEntry(TMBParamList* param, TParamValue* value, int kind, TValueActions* actions, int ownerGroup,
                       bool applyValue, TMBParamList* editedParam, TMBParamList* originParam,
                       TValueActions::TActionMulti* e);
    void RunRangeValueKind(TParamValues* row, TParamValue* target, TParamValue* runValue, TMBParamList* editedParam,
                           bool applyValue, int ownerGroup, int propMode, TValueActions::TActionMulti* e);
    // Empties and refills the value list of p; the old items' actions live until the outermost run ends.
    void RefillList(TMBParamList* p, const TTList<TValueActions::TActionListChange::TListTypeAction>& items,
                    bool scale, const TParamValue* by);
    void GroupFilter(TMBParamList* p, TParamValue* v, TPropValue* row);
    // The value of a rule's parameter n: PropMode 0 by entry, else by relative row at sub.
    TParamValue* ControlValue(int propMode, int n, int sub);
    TPropValue* RowOf(const TMBParamList* p) const;
    int FRunDepth = 0;
    int FPassDepth = 0;
    std::vector<TValueActions*> FRetired;
    // The group-0 entry of position b of group 1 (b itself when the groups agree).
    int EntryOfGroup1(int b) const;
    void StartReadProps(int& readIndex);
    int FDepth = 0;
    bool FCutOff = false;      // the current cascade reached the bound
    bool FCycleTraced = false;  // this pass has reported a cut cascade
};

}  // namespace mbdev
