#pragma once
// Rule records of a description (one TValueActions per parameter or value-list item) and the
// run-time value of one parameter entry of a unit. The unit plug-in and the recorder pages work
// on these records in place, so the field order is shared by every library that links the model.
#include "TTList.h"

#include <cstdint>
#include <string>

namespace mbdev {

struct TMBParamList;
struct TListTypeValue;

class TValueActions {
public:
    struct TActionEnDi {
        int32_t Prop = 0;
        uint8_t Enable = 1;
    };
    struct TActionListChange {
        struct TListTypeAction {
            std::string Name;
            int32_t Value = 0;
        };
        int32_t Prop = -1;
        int32_t ListType = 0;
        TTList<TListTypeAction>* Items = nullptr;  // owned
    };
    struct TActionUnitChange {
        int32_t Prop = 0;
        int32_t Offset = 0;
        std::string Unit;
        int32_t AddrOffset = 0;
    };
    struct TActionDecimalChange {
        int32_t Prop = 0;
        int32_t Offset = 0;
        int32_t Simple = 0;
        int32_t Decimal = 0;
        int32_t AddrOffset = 0;
    };
    struct TActionFormatChange {
        int32_t Prop = 0;
        std::string Format1;
        std::string Format2;
    };
    struct TActionReadTogether {
        int32_t Prop = 0;
        int32_t Reserved1 = 0;
        int32_t Reserved2 = 0;
    };
    struct TActionIndexChange {
        int32_t Prop = 0;
        int32_t Index = 0;
        int32_t Offset = 0;
    };
    struct TActionRWMode {
        int32_t Prop = 0;
        int32_t Priority = 0;
        int32_t RWMode = 0;
    };
    struct TActionValueMsg {
        int32_t Prop = 0;
        int32_t Value = 0;
        std::string Msg;
        int32_t Priority = 0;
    };
    struct TActionConditionEnDi {
        int32_t Prop = 0;
        std::string sIndex;
        int32_t pIndex = 0;
        uint8_t Enable = 0;
        std::string Condition;
        std::string Group;
    };
    struct TActionMinMaxRange {
        int32_t Prop = 0;
        std::string sIndex;
        int32_t PropMode = 0;
        int32_t pIndex = -1;
        std::string UnitIndex = "0";
        int32_t Use1 = 0, Use2 = 1, Use3 = 1;
        std::string Min1, Min2, Min3;
        std::string Max1, Max2, Max3;
        int32_t Simple = 0, Simple2 = 0, Simple3 = 0;
        int32_t Decimal = 0, Decimal2 = 0, Decimal3 = 0;
    };
    struct TActionTextCheck {
        int32_t Prop = 0;
        std::string Text;
    };
    // One entry of a kind-11 action; owns its one record.
    struct TActionMulti {
        int32_t Prop = 0;
        int32_t Kind = 0;
        TActionEnDi* EnDi = nullptr;
        TActionListChange* ListChange = nullptr;
        TActionUnitChange* UnitChange = nullptr;
        TActionDecimalChange* DecimalChange = nullptr;
        TActionFormatChange* FormatChange = nullptr;
        TActionReadTogether* ReadTogether = nullptr;
        TActionIndexChange* IndexChange = nullptr;
        TActionConditionEnDi* ConditionEnDi = nullptr;
        TActionMinMaxRange* MinMaxRange = nullptr;
        TActionTextCheck* TextCheck = nullptr;
        TActionValueMsg* ValueMsg = nullptr;

        TActionMulti() = default;
        ~TActionMulti();
        TActionMulti(const TActionMulti&) = delete;
        TActionMulti& operator=(const TActionMulti&) = delete;
        void SetKind(int kind);
        void ReleaseRecord();
    };

    TTList<TActionEnDi>* EnDiList = nullptr;
    TTList<TActionListChange>* ListChangeList = nullptr;
    TTList<TActionUnitChange>* UnitChangeList = nullptr;
    TTList<TActionDecimalChange>* DecimalChangeList = nullptr;
    TTList<TActionFormatChange>* FormatChangeList = nullptr;
    TTList<TActionReadTogether>* ReadTogetherList = nullptr;
    TTList<TActionMulti*>* MultiList = nullptr;  // owns its entries
    TTList<TActionIndexChange>* IndexChangeList = nullptr;
    TTList<TActionRWMode>* RWModeList = nullptr;
    TTList<TActionValueMsg>* ValueMsgList = nullptr;
    int32_t Type = 0;
    int32_t Mode = 0;
    int32_t GroupMode = 0;

    TValueActions() = default;
    ~TValueActions();
    TValueActions(const TValueActions&) = delete;
    TValueActions& operator=(const TValueActions&) = delete;

    void SetType(int kind);
    void ReleaseLists();
    int AddEnDi(int prop, bool enable);
    int AddListChange(int prop);
    int AddUnitChange(int prop, const std::string& unit);
    int AddDecimalChange(int prop, int simple, int decimal);
    int AddFormatChange(int prop, const std::string& format1, const std::string& format2);
    int AddMulti(int prop, int kind);
    int AddIndexChange(int prop);
    int AddRWMode(int prop, int rwMode, int priority);
    int AddValueMsg(int prop, int value, const std::string& msg);
};

// Run-time value of one parameter entry of a unit (one per selector item after a selector).
struct TParamValue {
    TMBParamList* Param = nullptr;
    uint8_t Active = 0;
    int32_t ActionState = 0;
    int32_t EnableState = -1;  // -1 undecided, 0 off, 1 on, 2 hidden by the model, 3 read-only
    int32_t RWPriority = 0;
    uint8_t Visible = 1;
    int32_t RWLevel = 0;
    int32_t SubIndex = -1;
    int32_t ListSection = 0;
    TTList<TListTypeValue*> Options;  // points into the parameter's value list
    uint8_t RangeSet = 0;
    float Min = 0;
    float Max = 0;
    float Span = 0;
    std::string AltText;
    std::string Text;
    std::string PatternMin;
    std::string Pattern;
    int64_t ReadValue = 0;
    int64_t Value = 0;
    uint8_t Simple = 0;
    int32_t Decimals = 0;
    // Unit side: 0 pending, 1 read or written, 2 read failed.
    int32_t ReadState = 0;
    uint8_t WriteFlag = 1;
    // A value of two registers as it was sent; the echo of a multiple write carries no value.
    int64_t WriteValue = 0;
};

}  // namespace mbdev
