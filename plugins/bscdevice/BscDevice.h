#pragma once
// A BSC device description: one instrument family read from its ".dev" file, with the parameter
// definitions, the selector expansion into four parameter groups, the IO parameters and the
// template and display rows of the property grid. Read once on the main thread; the unit threads
// only read it afterwards.
#include "PropValue.h"
#include "TTList.h"

#include <pugixml.hpp>

#include <cstdint>
#include <mutex>
#include <string>

class TPinzVqx;

namespace bscdev {

struct TBscParamList;

// One value of a value list.
struct TListTypeValue {
    std::string Name;
    int32_t Data = 0;
};

// One value of a parameter in a unit.
struct TParamValue {
    TBscParamList* Param = nullptr;
    int32_t State = 0;       // 0 not read, 1 read, 2 failed
    int32_t Active = -1;     // activity word of the IO item: 0 given up, else polled
    int32_t GroupSlot = -1;  // position among the members of its row
    bool RangeSet = false;
    float RangeMin = 0;
    float RangeMax = 0;
    std::string Text;
    std::string Text2;
    std::string Text3;
    int64_t RawValue = 0;
    int64_t Value = 0;
    bool NoScale = false;
    int32_t Decimals = 0;
};

// One parameter row of a unit; a parameter that follows a selector has a member per selector value.
struct TParamValues {
    int32_t Row = 0;
    int32_t ParamType = 0;
    bool Grouped = false;
    TBscParamList* Param = nullptr;
    TParamValue Own;
    TTList<TParamValue*> Members;  // owned

    TParamValues() = default;
    ~TParamValues();
    TParamValues(const TParamValues&) = delete;
    TParamValues& operator=(const TParamValues&) = delete;
};

enum : int { ptCategory = 0, ptSelector = 1, ptParameter = 2, ptCommand = 3 };

struct TBscParamList {
    std::string ValueText;
    int32_t ParamIndex = 0;
    int32_t RowIndex = 0;
    int32_t GroupPos = 0;  // position of the parameter's last entry in group 0
    bool IsIO = false;
    std::string ExecutePath;
    TBscParamList* Selector = nullptr;
    int32_t PropType = 0;
    std::string Name;
    int32_t SigType = 0;
    int32_t StringSize = 0;
    int32_t FollowsSelector = 0;
    int32_t ParamType = 1;
    TTList<TListTypeValue> ListValues;
    TParamValue Min, Max, Default;
    std::string Unit;
    std::string Description;
    bool Write = false;
    bool Read = false;
    std::string CMD;
    int32_t Bank = 0;
};

// One entry of a parameter group.
struct TParamUI {
    int32_t SelectorIndex = -1;  // -1: the parameter follows no selector
    int32_t ParamIndex = 0;
    std::string SelectorName;
    int32_t Group0Pos = 0;
};

struct TParamProp {
    TTList<TBscParamList*> Params;
    TTList<TParamUI> Rows;
    void Clear()
    {
        Params.Clear();
        Rows.Clear();
    }
};

struct TBscScanSetting {
    int32_t Start = 1;
    int32_t End = 1;
    int32_t Retry = 2;
};

// Rows at the head of the template and display rows.
enum : int {
    GROW_GENERAL = 0, GROW_DEVICE_NAME, GROW_ADDRESS, GROW_MODEL, GROW_REPEAT, GROW_FRAME_TIME,
    GROW_UNIT_NAME, GROW_VERSION, GROW_PROTOCOL, GROW_COUNT
};

class TBSCDevice {
public:
    TBSCDevice();
    ~TBSCDevice();
    TBSCDevice(const TBSCDevice&) = delete;
    TBSCDevice& operator=(const TBSCDevice&) = delete;

    std::string Path;
    std::string Descript, CreateDate, FileCreation, ModifyDate, Modify, Revision, Vendor, ProductName, MajorRev,
        MinorRev;
    int32_t MaxAddress = 1;
    int32_t ManualModelCheck = 0;
    int32_t StartAddress = 0;
    int32_t ReadAllIO = 0;
    int32_t FrameInterval = 500;
    std::string IconText;
    bool Running = false;
    int32_t GeneralRowCount = 0;
    intptr_t Node = 0;
    std::string PreDef;
    void* PropertyGrid = nullptr;
    // The plug-in's rows the grid shows for the device's units: their lock is theirs alone.
    const TPropList* GridRows = nullptr;
    pugi::xml_node LanguageNode;
    TTList<std::string> ModelNames;
    TPinzVqx* Owner = nullptr;
    TPropList* HostRows = nullptr;
    TPropList TemplateRows;  // owned
    TPropList DisplayRows;   // owned
    void* HostDevice = nullptr;
    TTList<std::string>* LanguageTexts = nullptr;
    TTList<TBscParamList*> Params;    // owned
    TTList<TBscParamList*> IOParams;  // not owned
    TParamProp Groups[4];
    int32_t ProtocolMode = 0;
    TBscScanSetting ScanSetting;
    // Why the last load failed; empty after a good one.
    std::string LoadError;

    bool Load(const std::string& path);
    void SetClearParams();
    bool ResetPropValues();
    void DelLastPropGroup();
    void SetGeneralCaptions(TTList<std::string>* texts);
    void SetRunning(bool running) { Running = running; }
    TParamProp* GetScanParams() { return &Groups[3]; }
    TBscScanSetting* GetScanSetting() { return &ScanSetting; }

    // A parameter write stored by a unit while it acquires (its data is that unit); an
    // acquisition thread runs it before its next request.
    using TPendingWrite = TClosure<void(void* thread)>;
    void SetPendingWrite(TPendingWrite write);
    bool HasPendingWrite() const;
    // Takes the pending write and runs it; false when there was none. The caller holds the port.
    bool RunPendingWrite();
    // Drops the pending write when owner stored it; true when one was dropped.
    bool DropPendingWrite(const void* owner);
    // Returns once no pending write runs any more (one that runs now is waited for).
    void AwaitPendingWriteRun();

private:
    int LoadParam(pugi::xml_node node, TBscParamList* p, int followsSelector);
    void MakePropValues();
    void MakeGeneralProps();
    void AddParamProp(TBscParamList* p);
    void MakeParamGroups();
    void AddGroupParam(int k, int paramIndex, const std::string& name, TBscParamList* p);
    void FreeParams();

    mutable std::mutex m_pendingLock;
    TPendingWrite m_pending;
    std::mutex m_runLock;  // held while a pending write runs
};

// A parameter code as frames carry it: exactly two printable, non-blank ASCII characters.
bool ValidCode(const std::string& code);

// Integer text with a default: blanks around it allowed, nothing else.
int32_t IntDef(const std::string& text, int32_t fallback);

}  // namespace bscdev
