#pragma once
// Rule records of a description (one TValueActions per parameter or value-list item) and the
// run-time value of one parameter entry of a unit. The unit plug-in and the recorder pages work
// on these records in place, so the field order is shared by every library that links the model.
#include "TTList.h"

#include <cstdint>
#include <string>
#include <variant>

namespace mbdev {

struct TMBParamList;
struct TListTypeValue;

// The kinds of a parameter's value actions ("ValueAct"): which list of TValueActions its entries
// fill, and how the unit plug-in turns a polled value into a sample.
enum TValueActKind : int32_t {
    vaEnable = 3,          // enable or disable parameters (also 15)
    vaListChange = 4,      // replace a parameter's value list
    vaUnitChange = 5,      // a parameter's unit text
    vaDecimalChange = 6,   // a parameter's decimals; a sample is scaled by them
    vaFormatChange = 7,    // format records
    vaReadTogether = 8,    // read-together records
    vaStatusWord = 9,      // a sample's value, decimals, status and unit packed in two registers
    vaMulti = 11,          // multi rule entries (TRuleKind)
    vaIndexChange = 12,    // index change records
    vaRWMode = 13,         // read/write levels
    vaValueMsg = 14,       // a text shown for a listed value
};

// The kinds of a multi rule entry (a parameter's ValueAct 11 list): what the entry does to its
// targets. Kinds 0, 9 and above 47 do nothing; a description may still name them.
enum TRuleKind : int32_t {
    rkCheck = 1,                // the parameter at Prop is one of the connect check's
    rkAfterCheck = 2,           // the parameter at Prop is read after a passed check
    rkEnable = 3,               // enable or disable the targets
    rkNewList = 4,              // replace the target's value list
    rkUnitFromList = 5,         // the target's unit: the text of the run value's list item
    rkDecimals = 6,             // set or remove the target's decimals
    rkFormat = 7,               // a format record; nothing in a run
    rkReadTogether = 8,         // a read-together record; nothing in a run
    rkClearValue = 10,          // target value 0, the edited parameter too
    rkSetValue = 11,            // target value from the record, scaled; spares the edited parameter
    rkEnableByCondition = 12,   // enable when a condition parameter holds a listed value
    rkRangeBySelector = 13,     // value range chosen by a selector value
    rkRunningWriteLock = 14,    // no write while the unit acquires; an edit asks for a re-read
    rkAllowedChars = 15,        // the characters a text row accepts
    rkTextForValue = 16,        // a text shown instead of a listed value
    rkLimitFollows = 17,        // a limit that follows the run's value
    rkRerunTarget = 18,         // run the target's own rules again
    rkEnableRowsBySub = 19,     // enable rows chosen by the run value's sub-index
    rkListSection = 20,         // the section of the target's list that its row offers
    rkWriteLockByCondition = 21, // write refused (with a message) while a condition holds
    rkEnableOwnGroup = 22,      // enable the target of one sub-value only
    rkRegisterOfValue = 23,     // target value: one register of a multi-register run value
    rkReplaceInText = 24,       // replace a number in the run value's text by a message
    rkReadSchedule = 25,        // start or stop repeat reads, or read once
    rkListSectionByCondition = 26, // list section chosen by a condition
    rkRangeByCondition = 27,    // range chosen by a condition (range rule)
    rkDecimalsFollow = 28,      // decimals follow other parameters (range rule)
    rkCascade = 29,             // run other parameters' rules (range rule)
    rkRefreshAll = 30,          // a refresh pass over every parameter
    rkValueByCondition = 31,    // value chosen by a condition (range rule)
    rkPrintfText = 32,          // a display text by a printf-style format (range rule)
    rkWriteLockByRow = 33,      // write refused while a row shows a listed value
    rkReadWriteLevel = 34,      // read-only or blocked level of the targets
    rkUnitText = 35,            // the target's unit text, also on its IO point
    rkUnitFromListParam = 36,   // unit text from a list parameter (range rule)
    rkCopyFromSource = 37,      // copy range or value from a source parameter (range rule)
    rkCopyEdited = 38,          // copy the edited parameter's value (range rule)
    rkLevelByCondition = 39,    // read/write level by condition (range rule)
    rkRereadByCondition = 40,   // read the target again by condition (range rule)
    rkComputeValue = 41,        // value computed from a reference parameter (range rule)
    rkSignByCondition = 42,     // sign of the value by condition (range rule)
    rkRangeAndUnit = 43,        // range and unit by condition (range rule)
    rkGroupCount = 44,          // a count of groups: its value opens that many members
    rkDottedText = 45,          // a display text by a dotted digit pattern (range rule)
    rkConfirm = 46,             // a confirmation box (range rule)
    rkVisible = 47,             // show or hide the target rows
};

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
    // One entry of a kind-11 action; owns the one record its kind reads.
    struct TActionMulti {
        using TRecord = std::variant<std::monostate, TActionEnDi, TActionListChange, TActionUnitChange,
                                     TActionDecimalChange, TActionFormatChange, TActionReadTogether,
                                     TActionIndexChange, TActionConditionEnDi, TActionMinMaxRange,
                                     TActionTextCheck, TActionValueMsg>;
        int32_t Prop = 0;
        int32_t Kind = 0;
        TRecord Record;

        TActionMulti() = default;
        ~TActionMulti();
        TActionMulti(const TActionMulti&) = delete;
        TActionMulti& operator=(const TActionMulti&) = delete;
        // Makes the empty record of kind; the same kind keeps the record it has.
        void SetKind(int kind);
        void ReleaseRecord();
        // The record when it is of that type, else null.
        TActionEnDi* EnDi() { return std::get_if<TActionEnDi>(&Record); }
        const TActionEnDi* EnDi() const { return std::get_if<TActionEnDi>(&Record); }
        TActionListChange* ListChange() { return std::get_if<TActionListChange>(&Record); }
        const TActionListChange* ListChange() const { return std::get_if<TActionListChange>(&Record); }
        TActionUnitChange* UnitChange() { return std::get_if<TActionUnitChange>(&Record); }
        const TActionUnitChange* UnitChange() const { return std::get_if<TActionUnitChange>(&Record); }
        TActionDecimalChange* DecimalChange() { return std::get_if<TActionDecimalChange>(&Record); }
        const TActionDecimalChange* DecimalChange() const { return std::get_if<TActionDecimalChange>(&Record); }
        TActionFormatChange* FormatChange() { return std::get_if<TActionFormatChange>(&Record); }
        const TActionFormatChange* FormatChange() const { return std::get_if<TActionFormatChange>(&Record); }
        TActionReadTogether* ReadTogether() { return std::get_if<TActionReadTogether>(&Record); }
        const TActionReadTogether* ReadTogether() const { return std::get_if<TActionReadTogether>(&Record); }
        TActionIndexChange* IndexChange() { return std::get_if<TActionIndexChange>(&Record); }
        const TActionIndexChange* IndexChange() const { return std::get_if<TActionIndexChange>(&Record); }
        TActionConditionEnDi* ConditionEnDi() { return std::get_if<TActionConditionEnDi>(&Record); }
        const TActionConditionEnDi* ConditionEnDi() const { return std::get_if<TActionConditionEnDi>(&Record); }
        TActionMinMaxRange* MinMaxRange() { return std::get_if<TActionMinMaxRange>(&Record); }
        const TActionMinMaxRange* MinMaxRange() const { return std::get_if<TActionMinMaxRange>(&Record); }
        TActionTextCheck* TextCheck() { return std::get_if<TActionTextCheck>(&Record); }
        const TActionTextCheck* TextCheck() const { return std::get_if<TActionTextCheck>(&Record); }
        TActionValueMsg* ValueMsg() { return std::get_if<TActionValueMsg>(&Record); }
        const TActionValueMsg* ValueMsg() const { return std::get_if<TActionValueMsg>(&Record); }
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

// The list position whose value is value: in v's own options (section -1), or in section
// ListSection of p's list (the part after that many "-" separators) counted from its start;
// -1 when none.
int ListPosition(const TMBParamList* p, const TParamValue* v, int64_t value);
// The item of an on/off or one-bit row that shows a value read (0 or 1): the item of that value,
// else the first that is on (its value not 0) when the value is, off when it is not, as a pick
// of it writes; without items, the value's own place. -1 for any other value or no such item.
int TwoStatePosition(const TMBParamList* p, int64_t value);

}  // namespace mbdev
