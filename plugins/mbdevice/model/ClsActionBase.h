#pragma once
// The base of a unit's three rule runners: the unit's lists and what the runners share.
#include "ClsDeviceBase.h"
#include "ClsReadQueue.h"
#include "Closure.h"
#include "IOList.h"

#include <cstdint>
#include <string>

namespace mbdev {

// The values of one property row: one value, or one member per selector item.
struct TParamValues {
    int32_t RowIndex = 0;
    int32_t ParamType = dtList;
    uint8_t Grouped = 0;
    TMBParamList* Param = nullptr;
    TParamValue Value;
    TTList<TParamValue*> Members;  // owned
};

class TActionBase {
public:
    TActionBase() = default;
    virtual ~TActionBase() = default;
    TActionBase(const TActionBase&) = delete;
    TActionBase& operator=(const TActionBase&) = delete;

    TDeviceBase* Device = nullptr;
    TTList<std::string>* const* Texts = nullptr;  // where the device keeps its language texts
    TTList<TParamValues*>* ParamValues = nullptr;  // ascending by row
    TTList<TParamValue*>* Values = nullptr;        // by entry of parameter group 0
    TTList<TIOList>* IOList = nullptr;
    TTList<TReadQueue*>* ReadProps = nullptr;
    TClosure<TReadQueue*()> OnMakeReadProp;
    TReadQueue* OneTimeReadProp = nullptr;
    TClosure<void()> OnGetReadItem;
    uint8_t ReadQueueOff = 0;

    // The values of relative row r, or null.
    TParamValues* FindParamValues(int r) const;
    // value by a dotted digit pattern such as "00.00"; empty when a group is not 1 to 3 wide.
    static std::string FormatDotPattern(const std::string& pattern, int32_t value);
    static std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void SetIOActive(TParamValue* value, bool active);
    void SetIOUnit(TParamValue* value, const std::string& text);
};

// Applies the model-dependent acts of the description for a model code.
class TDeviceModelAction : public TActionBase {
public:
    void Action(int modelIndex, const std::string& modelName);

private:
    void ApplyDetail(const TMBModelInfo::TDetail& detail);
};

// Shows and activates only as many group rows as a group-count parameter says.
class TGroupPropAction : public TActionBase {
public:
    void Action(int entry, bool keepGroups);
};

}  // namespace mbdev
