#pragma once
// The base of a unit's three rule runners: the unit's lists and what the runners share.
#include "ClsDeviceBase.h"
#include "Closure.h"
#include "IOList.h"

#include <cstdint>
#include <string>

namespace mbdev {

struct TParamValues;
class TReadProp;

class TActionBase {
public:
    TActionBase() = default;
    virtual ~TActionBase() = default;
    TActionBase(const TActionBase&) = delete;
    TActionBase& operator=(const TActionBase&) = delete;

    TDeviceBase* Device = nullptr;
    TDeviceXML* DeviceEntry = nullptr;
    TTList<TParamValues*>* ParamValues = nullptr;  // ascending by row
    TTList<TParamValue*>* Values = nullptr;        // by entry of parameter group 0
    TTList<TIOList>* IOList = nullptr;
    TTList<TReadProp*>* ReadProps = nullptr;
    TClosure<TReadProp*()> OnMakeReadProp;
    TReadProp* OneTimeReadProp = nullptr;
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
