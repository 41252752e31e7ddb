#pragma once
// Records, enumerations and the command table shared by the host and every plug-in library.
#include "Closure.h"
#include "PropValue.h"
#include "TTList.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TPinzVqx;
class TDeviceXMLData;  // device description header, read by the host's catalogue
struct TLinkData;      // the host's record of one device-tree node
#include "IOList.h"
class TWzTrace;        // the host's status-message sender

// ---------------------------------------------------------------- enumerations of the interface

enum TTreeNodeType : int {
    tntDeviceTree = 2,  // a device-tree node or the DAQ pin of one
    tntRunScreen = 3,   // a runtime screen made by the screen host
    tntTopLevel = 4,    // a top-level instance without parent
    tntStandAlone = 5,  // probe, add-ons, package plug-ins, plug-ins made by plug-ins
};

enum TPinReadType : int {
    prtDeviceTree = 0,
    prtRunScreen = 1,
};

enum TDaqRunType : int {
    drtAcquire = 0,  // devices start or stop reading
    drtView = 1,     // screens, pages and lists start or stop
};

// Info.Group
enum : int { pgOrdinary = 0, pgRelay = 1, pgGraphScreen = 2 };

// Info.NodeClass: what kind of device-tree node an instance makes.
enum : int {
    ncDeviceWithUnits = 0,  // units are nodes with their address as link text
    ncContainer = 1,        // ports, Modbus master, DAQ pin
    ncLinkTextDevice = 2,   // device and unit nodes told apart by their link text
    ncSingleUnit = 3,       // the instance itself is one unit
};

// Plug-in type ids.
enum : int {
    PT_SERIAL = 0,
    PT_TCPIP = 1,
    PT_MODBUS_MASTER = 2,
    PT_MODBUS_DEVICE = 8,
    PT_MODBUS_UNIT = 9,
    PT_BSC_DEVICE = 10,
    PT_RECORDER_ZT8 = 80,
    PT_RECORDER_DATA = 81,
    PT_RECORDER_GRAPH = 82,
    PT_RECORDER_ZQ9 = 84,
    PT_DAQ_PIN = 200,
    PT_LINE_GRAPH = 1002,
    PT_PANEL = 1014,
    PT_GRID = 1015,
    PT_BAR_GRAPH = 1017,
    PT_GAUGE = 1018,
    PT_RESERVED_1020 = 1020,
    PT_DISPLAY_UNIT = 1022,
    PT_TIME_TOOL = 1024,
    PT_COLOR_GRAPH = 1029,
};

// ---------------------------------------------------------------- command channel

struct TPinzSendParam {
    int Reserved1 = 0;
    int Reserved2 = 0;
    int Code = 0;
    void* Data = nullptr;
};

// Same shape as TPinzSendParam; Data serves for in and out.
struct TPinzReadParam {
    int Reserved1 = 0;
    int Reserved2 = 0;
    int Code = 0;
    void* Data = nullptr;
};

// Top-level codes of TPinzSendParam::Code.
enum : int {
    SP_MAIN_FORM = 7,
    SP_RELAY = 21,
    SP_RELAY_ENABLE = 40,
    SP_PIN_DEVICE = 54,
    SP_IO_DELETED = 83,
};

// Sub-commands of code 54 (TPinDevice::Cmd).
enum : int {
    PD_INIT = 0,
    PD_ADD_DEVICE = 1,
    PD_ADD_UNIT = 2,
    PD_SET_UNIT_PANEL = 3,
    PD_SET_PROPERTY_GRID = 4,
    PD_SELECT = 5,
    PD_DELETE = 6,
    PD_GET_DEVICE_NAMES = 7,
    PD_SET_DEVICE_LINKS = 8,
    PD_GET_UNIT_INFO = 9,
    PD_SET_UNIT = 10,
    PD_GET_POPUP_MENU = 11,
    PD_SET_HOST_LIST = 12,
    PD_SET_OWNER = 13,
    PD_SET_RECORD_LIST = 14,
    PD_SET_LANGUAGE = 15,
    PD_CHANGE_LANGUAGE = 16,
    PD_SET_IO_TREE = 17,
    PD_LOG = 18,
    PD_GET_CAPTION = 19,
    PD_GET_STATE = 20,
    PD_GET_UNIT_HANDLE = 21,
    PD_GET_PROGRESS = 22,
    PD_CHECK_CONNECT = 23,
    PD_GET_MODEL_NAMES = 24,
    PD_CHANGE_UNIT = 25,
    PD_SET_DEVICE_EVENT = 26,
    PD_SET_CLOSE_EVENT = 27,
    PD_SET_IO_EVENT = 28,
    PD_RELEASE_PANEL = 29,
    PD_PROJECT_FILE = 30,
    PD_LOG_STATE = 31,
    PD_SET_WRITE_EVENT = 32,
    PD_SET_LOCK_EVENT = 33,
    PD_SET_UNLOCK_EVENT = 34,
    PD_SET_DEVICE_NOTIFY = 35,
    PD_SET_CLOSE_NOTIFY = 36,
    PD_GET_TIME_COUNTER = 37,
    PD_PROJECT_CLOSE = 38,
    PD_SET_OWNER_EVENT = 39,
    PD_SET_WRITE_REQUEST = 40,
    PD_SET_READ_REQUEST = 41,
    PD_SET_STATE_PTR = 42,
    PD_SET_STATE_PTR2 = 43,
    PD_SET_SELECT_EVENT = 44,
    PD_ADD_TAGS = 45,
    PD_GET_UNIT_MASK = 46,
    PD_CREATE_VIEW = 47,
    PD_SET_TRACE = 49,
    // Our own: a command page's view of its unit (TPageUnitInfo, UnitPages.h), right after PD_SET_UNIT.
    PD_SET_UNIT_INFO = 60,
};

// Answers in TPinDevice::Result.
enum : int { PD_RESULT_DONE = 0, PD_RESULT_FAILED = 1, PD_RESULT_BUSY = 3 };

// The command record of code 54, built on the sender's stack for one call. Arg1 and Arg2 carry
// node keys and other pointers, so they are pointer-sized.
struct TPinDevice {
    int Cmd = 0;
    intptr_t Arg1 = 0;
    intptr_t Arg2 = 0;
    std::string Text;
    int Result = 0;
    void* Data = nullptr;

    TPinDevice() = default;
    TPinDevice(int cmd, intptr_t arg1, intptr_t arg2, std::string text, int result, void* data)
        : Cmd(cmd), Arg1(arg1), Arg2(arg2), Text(std::move(text)), Result(result), Data(data) {}
};

// The command record of a code-54 block; null for any other code or a block without one.
inline TPinDevice* PinDeviceOf(const TPinzSendParam* param)
{
    return param && param->Code == SP_PIN_DEVICE ? static_cast<TPinDevice*>(param->Data) : nullptr;
}

// Sends code 54 with a sub-command to an instance and answers the record as the receiver left
// it (Result preset 0, Data as given).
TPinDevice SendPinDevice(TPinzVqx* target, int cmd, intptr_t arg1 = 0, intptr_t arg2 = 0,
                         const std::string& text = {}, void* data = nullptr);
// Sends a top-level code with its data.
void SendPinzCode(TPinzVqx* target, int code, void* data);

// ---------------------------------------------------------------- closures of the interface

// Read-event closure: (sender, channel (always 0), length (-1: failed Modbus request, data then
// points to the one-byte error code), data).
using DoNotifyUpdate = TClosure<void(void* sender, int channel, int length, const void* data)>;
using TActiveEvent = TClosure<void(void* sender)>;

// ---------------------------------------------------------------- records crossing libraries

#pragma pack(push, 1)
// One received byte as a port hands it to read-event closures; a batch is an array of these.
struct TPinzRxData {
    uint8_t Reserved1;
    double Time;  // days since 1899-12-30, fraction = time of day
    uint8_t Reserved2;
    uint8_t Value;
};
#pragma pack(pop)
static_assert(sizeof(TPinzRxData) == 11, "TPinzRxData is 11 bytes on the wire between libraries");

// One CSV cell of a logged channel.
struct TLogData {
    uint8_t Valid = 0;   // 0: failed read, Value empty
    double Time = 0;     // date-time value
    std::string Value;   // the value as text
};

// The CSV row block of one logged channel; a unit allocates it, the host frees it.
struct TLogDataList {
    char DeviceModel[128] = {};
    int32_t UnitAddress = 0;
    char Source[128] = {};
    char TagName[256] = {};
    char Unit[40] = {};
    char Description[512] = {};
    TTList<TLogData> Cells;
};

class IDataFileSink;

// The log request of PD_LOG. Its answer comes back up the same road: Result PD_RESULT_FAILED
// when a unit could not write its samples into the data file or its row blocks, and Text then
// names each such unit (LogUnitName), one line each, so that the log control can tell which.
struct TLogSaveParam {
    int32_t Command = 0;   // 1 start, 2 stop without writing, 0 write out and stop, 3 snapshot,
                           // 4 start keeping the samples no file holds yet, 5 the file is whole
    int32_t SaveMode = 0;  // 0 keep in memory then write, 1 write to the file directly
    int32_t Kind = 0;      // 1 CSV, 2 data file
    // Where the open file used to be handed; always null, so that a unit built for that record
    // finds no file (and reports a failed write) instead of taking the sink below for one.
    void* Retired = nullptr;
    TTList<TLogDataList*>* List = nullptr;      // row blocks of the log data view
    IDataFileSink* Stream = nullptr;            // open data file, after its header (kind 2)
};
// A unit built for the earlier record reads these places: they must not move.
static_assert(sizeof(void*) != 8 || (offsetof(TLogSaveParam, Retired) == 16 && offsetof(TLogSaveParam, List) == 24),
              "TLogSaveParam keeps the places of the earlier record");

// A written-out log stays with the units until LOG_SAVED says a complete file holds it; after a
// save that failed, the next start is LOG_RESUME, so that the next write has every sample.
enum { LOG_WRITE_STOP = 0, LOG_START = 1, LOG_STOP_DISCARD = 2, LOG_SNAPSHOT = 3, LOG_RESUME = 4, LOG_SAVED = 5 };
enum { LOG_KIND_CSV = 1, LOG_KIND_DATAFILE = 2 };

// A unit in a PD_LOG answer, as the device tree shows it: its address, its own name after " - "
// when it has one, and its model in brackets.
inline std::string LogUnitName(const std::string& address, const std::string& name, const std::string& model)
{
    std::string s = address;
    if (!name.empty())
        s += " - " + name;
    if (!model.empty())
        s += " (" + model + ")";
    return s;
}

// Tokens of the data-file name rule.
enum TNameRuleItem : int {
    nriAsk = 0,
    nriSequence = 1,
    nriDateTime = 2,
    nriProjectName = 3,
    nriSeparator = 4,
    nriSpace = 5,
    nriDate = 6,
};

// A device description and its tree node, one per device (PD_SET_DEVICE_LINKS).
struct TPinDevInfo {
    TDeviceXMLData* Device = nullptr;
    intptr_t Node = 0;
};

// One unit of a device plug-in as PD_GET_UNIT_INFO describes it.
struct TPinUnitInfo {
    std::string Address;           // slave address as decimal text
    intptr_t* NodeRef = nullptr;   // the host writes the unit's node key here
    void* IOList = nullptr;        // TTList<TIOList>*
    void* Menu = nullptr;          // unit pop-up menu (QMenu*)
    int* StateRef = nullptr;       // connection state word
    void* UnitPluginState = nullptr;
    void** TreeRef = nullptr;      // the host writes its device tree here
    std::string* ModelNameRef = nullptr;
    std::string* UnitNameRef = nullptr;
    double* ProgressRef = nullptr;
    TClosure<void(TLinkData*)> SetLinkData;
};

// Closures the host hands to device plug-ins by address (PD_SET_IO_EVENT, PD_SET_DEVICE_EVENT,
// PD_SET_DEVICE_NOTIFY); the plug-in copies them.
// A unit's IO points: remove 1 takes them out of the host's IO list, 0 adds the TTList<TIOList>.
using TUnitIOListEvent = TClosure<void(TLinkData* link, int remove, void* ioList)>;
// A device's event: DE_RUN_RESTARTED after acquisition restarted at the end of a read-all,
// DE_RUN_REFUSED when a unit could not run then (the device told why and stopped again).
using TDeviceEvent = TClosure<void(int value)>;
enum : int { DE_RUN_RESTARTED = 0, DE_RUN_REFUSED = 1 };
// A page that a device hosts in a window, announced so the host registers it as a screen.
using TRuiAddedEvent = TClosure<void(void* page)>;

// The record PD_SET_TRACE carries: plug-ins read the first field; a unit added one at a time
// carries its node in Words[0].
struct TPinTraceRecord {
    TWzTrace* Trace = nullptr;
    void* IOTree = nullptr;
    intptr_t Words[5] = {};
};

using TPinzDeleteFunc = void (*)(TPinzVqx*);
using TCloseEvent = TClosure<void(void* sender, int reason)>;

// A loader's record of a page library it loaded.
struct TTagedRUIPin {
    TPinzVqx* Pinz = nullptr;
    void* Module = nullptr;
    TPinzDeleteFunc DeleteFunc = nullptr;
    int Index = 0;
    std::string Path;
    void* OwnerList = nullptr;
    TCloseEvent OnClose;
};
