#pragma once
#include <utility>
// One description of a device description file: identity, family settings, models, masks, user
// groups, parameters (with the named data types), the template property rows and the parameter
// groups 0 to 4. Units, the unit plug-in and the recorder pages read it in place, so every
// library that links the model shares this declaration.
#include "ClsValueActions.h"
#include "PropValue.h"
#include "TTList.h"

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <chrono>
#include <string>
#include <vector>

#include "ClsScriptProbe.h"
#include "LuaScriptRunner.h"

#include <memory>
#include <mutex>

namespace mbdev {

struct TScriptProbe;

class TDeviceBase;

class TDeviceXML;
using ::TLuaRunner;

// One bit of a bit field.
struct TMbParamBit {
    std::string Name;
    bool Use = false;
    std::string Off;
    std::string On;
    bool Default = false;
    std::string Description;
};

// One value-list item; owns its actions.
struct TListTypeValue {
    TValueActions* Actions = nullptr;
    std::string Text;
    int32_t Value = 0;
};

// Parameter kinds ("PropType").
enum : int { ptCategory = 0, ptSelector = 1, ptRegister = 2, ptPage = 3 };
// Data types of a parameter ("ParamType", and "ReadType" when it is not dtByParamType): every
// reader and writer of a value decodes, encodes and shows it by these names. dtBitWord is a data
// type of the IO record only (a 16-bit word shown bit by bit); descriptions give it no parameter.
enum : int {
    dtList = 0,
    dtInt8 = 1,
    dtUInt8 = 2,
    dtInt16 = 3,
    dtUInt16 = 4,
    dtInt32 = 5,
    dtUInt32 = 6,
    dtFloat = 7,
    dtString = 8,
    dtTwoState = 9,
    dtBitField = 10,
    dtOneBit = 11,
    dtBitWord = 12,
    dtByParamType = 100,  // ReadType: decode by ParamType
};

// Registers from First on, Count of them. Held: the parameter has a register address and every
// one of them lies in 0 ~ 65535; a span not held is neither read nor written.
struct TRegisterSpan {
    int64_t First = 0;
    int Count = 1;
    bool Held = false;
};
// The one reckoning of the registers an address names: count of them (one at least) from it up,
// or with upDown from it down.
TRegisterSpan RegisterSpanOf(int64_t address, int count, bool upDown);

// One parameter of a description.
struct TMBParamList {
    int32_t ValueAct = 0;
    std::string Data;
    int32_t ParamIndex = 0;
    int32_t PropIndex = 0;
    int32_t GroupIndex = 0;
    bool IsIO = false;
    std::string ExecutePath;
    TMBParamList* Selector = nullptr;
    int32_t PropType = 0;
    std::string Name;
    int32_t MbRef = 0;
    int32_t Address = 0;
    int32_t R = 0;
    int32_t W = 0;
    int32_t SigType = 0;
    int32_t Size = 0;
    int32_t AddrUpDown = 0;
    bool FollowsSelector = false;
    int32_t ParamType = dtList;
    int32_t ReadType = dtByParamType;
    int32_t ValueInv = 1;
    TTList<TListTypeValue> Values;
    TValueActions* Actions = nullptr;
    TMbParamBit Bits[16];
    int32_t BitIndex = 0;
    TParamValue MinValue;
    TParamValue MaxValue;
    TParamValue DefValue;
    std::string Unit;
    int32_t Decimal = 0;
    bool AutoDecimal = false;
    std::string Description;
    int32_t BitCount = 0;
    int32_t FormMode = 0;
    bool CheckRange = true;
    // The description gives its address or its register count as no number: it has no register.
    bool NoRegister = false;

    TMBParamList() = default;
    ~TMBParamList();
    // The data type a reply is decoded and a write encoded by.
    int DataType() const { return ReadType == dtByParamType ? ParamType : ReadType; }
    TMBParamList(const TMBParamList&) = delete;
    TMBParamList& operator=(const TMBParamList&) = delete;

    void SetValueAct(int kind);
    void AddListItem(const std::string& text, int value);
    void UpdateMbRef();
    // The registers a row of it at rowAddress reads and writes (the load checks the same).
    TRegisterSpan Registers(int64_t rowAddress) const;
};
// The Min and Max of p that are no number, named alike by the load and the write ("its Max
// \"20,9\" is not a number"); empty when neither is.
std::string UnreadLimitsText(const TMBParamList& p, bool minUnread, bool maxUnread);

// One row of a parameter group.
struct TParamUI {
    int32_t ItemIndex = -1;
    int32_t ParamIndex = -1;
    int32_t Address = 0;
    std::string ValueText;
    std::string ItemText;
    int32_t GroupIndex = 0;
};

// A parameter group: parameters and their rows, side by side.
struct TParamProp {
    TTList<TMBParamList*> Params;
    TTList<TParamUI> Rows;
    void Clear()
    {
        Params.Clear();
        Rows.Clear();
    }
};

enum : int { pgAll = 0, pgNotIO = 1, pgIO = 2, pgCheck = 3, pgAfterCheck = 4 };

struct TDevInfo {
    std::string FilePath;
    std::string Descript, CreateDate, FileCreation, ModifyDate, Modify, Revision;
    std::string Vendor, ProductName, MajorRev, MinorRev;
    int32_t MaxAddress = 0;
    int32_t ManualModelCheck = 0, ParameterCopy = 0, ParameterMask = 0, StartAddress = 0, ReadAllIO = 0;
    int32_t FrameInterval = 0;
    std::string DefaultPrx;
};

using TDeviceID = int32_t;

struct TAct {
    int32_t Index = 0;
    int32_t Mode = 0;
    int32_t Count = 0;
    int32_t Values[40] = {};
    std::string Names[40];
    std::string Texts[40];
};

struct TMBModelInfo {
    struct TDetail {
        std::string Name;
        int32_t ActMode = 0;
        int32_t Mode = 0;
        TTList<TAct>* Acts = nullptr;  // owned
    };
    std::string Name;
    int32_t Type = 0;
    TTList<TDetail>* Details = nullptr;  // owned
};

struct TMBParaMaskList {
    int32_t Type = 0;
    std::string FullName;
    std::string DevName;
    uint8_t Hide = 0;
    uint8_t UnitHide = 0;
    int32_t Addr = 0;
    int32_t Bit = 0;
};

struct TMBUserGroupList {
    int32_t Type = 0;
    std::string FullName;
    std::string DevName;
    int32_t Value = 0;
    uint8_t InGroup = 0;
    uint8_t UnitInGroup = 0;
    int32_t Priority = 0;
};

// The rows every unit shows before its parameters.
inline constexpr int kGeneralRowCount = 8;
// Most items a model act keeps.
inline constexpr int kMaxActItems = 40;


class TDeviceBase {
public:
    explicit TDeviceBase(TDeviceXML* owner = nullptr);
    virtual ~TDeviceBase();
    TDeviceBase(const TDeviceBase&) = delete;
    TDeviceBase& operator=(const TDeviceBase&) = delete;

    int32_t SWVer = 0;
    int32_t HWVer = 0;
    std::string Check;
    std::string PluginPath;
    std::string PreDef;
    std::string Icon;
    std::string LuaScript;
    std::string LuaFile;
    TTList<TDeviceID> Supported;
    TTList<int> SyncProp;
    TTList<int> ActProp;
    bool Adapt = false;
    TMBParamList ParamChk1;
    TMBParamList ParamChk2;
    void* LuaDll = nullptr;
    TLuaRunner* LuaRunner = nullptr;  // changed under the description's own lock (SetLuaDll)
    int LuaUsers = 0;  // loads not yet paired with a free: units of the description share the runner (set by SetLuaDll, from any thread)
    // The runner and its users as one reading, under the lock that changes them (for a thread
    // other than the units' own).
    std::pair<TLuaRunner*, int> LuaHeld() const;
    bool LuaReadItems = false;
    bool LuaWriteItems = false;
    bool LuaDAQRun = false;
    bool LuaIOGroup = false;
    bool LuaIOGroupResult = false;
    // What a starting script write reads the copied values through (the copy dialog sets it).
    TClosure<bool(int position, int64_t* value)> LuaValueOf;
    int32_t ScanStart = 0;
    int32_t ScanEnd = 0;
    int32_t ScanRetry = 0;
    TTList<std::string>* LinkInfo = nullptr;
    bool LuaEnable = false;
    TDevInfo* DevInfo = nullptr;
    TPropList* DeviceRows = nullptr;
    TPropList TemplateProps;
    TPropList PropValues;
    TTList<TMBParamList*> Params;
    TTList<TMBParamList*> IOParams;
    TTList<TMBModelInfo> Models;
    TTList<std::string> ModelNames;
    TParamProp ParamProps[5];
    int32_t LuaSource = 0;
    int32_t MaskAddr = 0;
    int32_t MaskPassword = 0;
    int32_t MaskAccessEnd = 0;
    TTList<TMBParaMaskList> Masks;
    int32_t UserGroupAddr = 0;
    int32_t UserGroupNum = 0;
    TTList<TMBUserGroupList> UserGroups;
    int32_t GeneralRowCount = 0;

    TDeviceXML* Owner = nullptr;

    // Reads one description element of the file at path. False, after a trace, when the file
    // is missing or the element cannot be read; what was read stays.
    bool Load(const std::string& path, pugi::xml_node element);
    void Clear();
    // Reads one parameter element; answers the follows-selector flag for the next one.
    bool ReadParam(pugi::xml_node e, TMBParamList& p, bool followsSelector);
    // Reads an "Action" element into actions; the rule parsers fill it.
    void ParseActions(pugi::xml_node action, TValueActions* actions, TMBParamList* param);
    // Reads the kind's attributes of entry index of the multi list of actions.
    void ParseMultiEntry(pugi::xml_node entry, int index, TMBParamList* param, TValueActions* actions);

    // ---- rows and groups
    void MakePropRows();
    void MakeGeneralRows();
    void AddParamRow(TMBParamList* p, TTList<TMBParamList*>& params, int& index);
    void MakeParamProps();
    void AddParamUI(int item, int index, const std::string& text, int address, TMBParamList* p);
    void MakeCheckGroup(const TTList<TMBParamList*>& candidates);
    void MakeAfterCheckGroup(const TTList<TMBParamList*>& candidates);

    // ---- rows of a unit
    int GetSelectorIndex(int n);
    int IndexOfParamByProp(int row) const;
    bool ResetPropValues();
    void DelLastPropGroup();
    void SetGeneralTexts(TTList<std::string>* texts);
    TTList<TMBModelInfo>* GetModels() { return &Models; }
    TTList<std::string>* GetModelNames() { return &ModelNames; }
    TPropList* GetPropValues() { return &PropValues; }
    TPropList* GetTemplateProps() { return &TemplateProps; }

    // ---- script
    void SetLuaDll(bool load);
    bool HasLuaScript() const { return !LuaFile.empty() || !LuaScript.empty(); }
    void EditLuaScript(bool unused);
    int SetLuaReadItems(bool start);
    int SetLuaWriteItems(bool start);
    // The script's read-all list (write: its write steps over values), asked on the calling
    // thread, a unit's request worker: the runner is held for the call itself, so that a release
    // meanwhile cannot end it under the call. error: the call's traced reason, else empty.
    int AskLuaItems(bool write, const std::vector<int64_t>& values, std::string& error);
    void SetLuaEnable(bool enable);
    // Why the runner refused the script at load; empty when it loaded or there is none.
    std::string ScriptRefusal;
    // Told the line (warning) that the description is left without its script, its reason and
    // what the operator can do: when its probe's answer is taken.
    std::function<void(const std::string& line)> OnScriptRefused;
    // Main thread: takes the probe's answer when it has come. True when the script's flags and
    // refusal are known (also without a script); false while the probe runs. Never waits.
    bool EnsureScriptProbed();
    // Whether the probe's answer has not been taken yet.
    bool ScriptProbePutOff() const { return FProbePutOff; }
    // Main thread: then runs on the main thread once the answer is taken, at once when it is
    // known. One call a owner: a later one replaces it; ForgetScriptProbed drops it.
    void WhenScriptProbed(const void* owner, std::function<void()> then);
    void ForgetScriptProbed(const void* owner);
    // What the description asks for that no request can carry, one line each, naming the
    // parameter and what it asked for (a register address outside 0 ~ 65535, a list value wider
    // than its register) and what comes of it; the rest of the description is used.
    std::vector<std::string> LoadRefusals;

private:
    void Refused(const std::string& why, const char* outcome);
    void MakeGroup(int group, const TTList<TMBParamList*>& candidates);
    void ProbeScript();
    void DropProbe();
    void Unlist();
    bool FListed = false;  // in the main thread's list of answers due
    void TakeScriptAnswer(const TScriptProbeWindow::TAnswer& answer);
    void TellScriptRefused();
    int RunLuaItems(bool start, bool write);
    bool FProbePutOff = false;
    std::shared_ptr<TScriptProbe> FProbe;
    std::vector<std::pair<const void*, std::function<void()>>> FWhenProbed;
    // Units of the description take and let go of its runner each from its own thread, and from
    // the device's library or the unit's: the count and the runner change under this one lock,
    // and the runner is made and deleted by the library that loaded it.
    mutable std::mutex FLuaLock;
    TCreateLuaRunner FCreateRunner = nullptr;
    TDeleteLuaRunner FDeleteRunner = nullptr;

public:
    // The probe's answer has come (main thread, from its event).
    void TakeProbe(const std::shared_ptr<TScriptProbe>& probe);

private:
    // Parameters the bit-field expansion freed; candidate lists must not keep them.
    TTList<TMBParamList*> FDiscarded;
};

// Reads a "FileLink" of a description: a relative path without "..", "\" read as "/". Answers
// folder + the link, or false when the link would leave the folder.
bool ResolveDeviceLink(const std::string& folder, const std::string& link, std::string& path);

}  // namespace mbdev
