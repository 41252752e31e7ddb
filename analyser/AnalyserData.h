#pragma once
// What the analyser keeps of the files it opens: data files (".ddf", written by logging) and
// recorder files (".zqd", the second recorder family's record files), read whole into memory.
#include "DAQData.h"
#include "MakeDateTime.h"
#include "MemoryRoom.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vqx::analyser {

// Kind of a loaded file and of a channel row.
enum TFileKind : int32_t { fkDataFile = 0, fkRecorder = 1 };

// The samples of one channel kept as they lie in the file, 31 bytes each, so that a large file
// is read with one request per channel; a sample is copied out when asked for.
class TSampleList {
public:
    size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    TDAQData operator[](size_t i) const
    {
        std::array<char, sizeof(TDAQData)> raw;
        std::memcpy(raw.data(), FBytes.get() + i * sizeof(TDAQData), raw.size());
        return std::bit_cast<TDAQData>(raw);
    }
    TDAQData front() const { return (*this)[0]; }
    TDAQData back() const { return (*this)[FCount - 1]; }
    // Room for count samples, not initialised; the reader fills it. Null when there is no memory.
    char* Allocate(size_t count);

private:
    struct TFree {
        void operator()(char* p) const;
    };
    std::unique_ptr<char[], TFree> FBytes;
    size_t FCount = 0;
};

// One channel of a data file: its block as read and its samples.
struct TChData_Info {
    TDataFileChannel Block{};
    int32_t Role = 1;  // 1 a channel, 0 the copy that stands for the whole file
    std::string Path;
    // Owned by the loaded file's channel; the copies of the channel list and the graph borrow it.
    const TSampleList* Records = nullptr;
    uint8_t CursorFlag = 0;

    int Count() const { return Records ? int(Records->size()) : 0; }
};

// One loaded data file.
struct TChData_List {
    uint8_t Listed = 0;
    TDataFileHeader Header{};
    std::vector<std::unique_ptr<TChData_Info>> Channels;
    std::vector<std::unique_ptr<TSampleList>> RecordLists;  // one per channel
    std::string Path;
};

constexpr int kRecorderHeaderSize = 1464;
constexpr int kRecorderChannels = 12;
constexpr int kRecorderEntrySize = 68;
constexpr int kRecorderEntriesAt = 648;

// One record slot: the record's bytes, then zeros up to 68.
struct TZQ9Data {
    uint8_t Bytes[68];
};

// One loaded recorder file.
struct TZQ9DataFile {
    uint8_t Listed = 0;
    uint8_t Header[kRecorderHeaderSize]{};
    std::vector<TZQ9Data> Records;
    std::string Path;
};

// A channel-list row of a recorder file (also referenced by graph and spreadsheet rows).
struct TZQ9DataList {
    int32_t Channel = 0;
    int32_t Column = 0;
    int32_t Role = 1;
    const uint8_t* Header = nullptr;                // borrowed from the loaded file
    const std::vector<TZQ9Data>* Records = nullptr;  // borrowed from the loaded file
    std::string Path;

    int Count() const { return Records ? int(Records->size()) : 0; }
};

// One entry of the loaded-file list.
struct TDAQData_List {
    TFileKind Kind = fkDataFile;
    std::unique_ptr<TChData_List> Data;
    std::unique_ptr<TZQ9DataFile> Recorder;
};

using TLoadedFiles = std::vector<TDAQData_List>;

// --- data files ---------------------------------------------------------------------------

// Reads a whole data file. False with a sentence naming the file and the reason when the file
// cannot be opened or ends inside its header, a channel block or the samples, or a channel
// block holds a negative sample count; nothing is kept of such a file.
bool ReadDDFFile(const std::string& path, std::unique_ptr<TChData_List>& out, std::string& error);

// A text field of a channel block in UTF-8: the bytes as they are when they are UTF-8, otherwise
// taken as CP949, the code page older writers used.
std::string FieldUtf8(const char* field, size_t width);
template <size_t N>
std::string FieldUtf8(const char (&field)[N])
{
    return FieldUtf8(field, N);
}

// The list name whose list value equals value among the block's first list-count entries.
std::string ListNameOf(const TDataFileChannel& block, int value, bool* found = nullptr);

// --- recorder files -----------------------------------------------------------------------

// Reads a whole recorder file: the header and every whole record after it. False with a
// sentence naming the file and the reason when it cannot be opened, is shorter than its header
// or needs more memory for its records than is left.
bool ReadRecorderFile(const std::string& path, std::unique_ptr<TZQ9DataFile>& out, std::string& error);
// The memory the recorder reader and the graph may use, in bytes; -1 (the default) takes the
// room left under the process's address-space limit. For tests.
void SetRecorderMemoryRoom(long long bytes);
using vqx::Megabytes;
using vqx::MemoryRoom;
using vqx::RecordRoom;
using vqx::RoomFor;

int32_t HeaderInt(const uint8_t* header, int offset);
uint32_t HeaderUInt(const uint8_t* header, int offset);
uint16_t HeaderUShort(const uint8_t* header, int offset);
const uint8_t* RecorderEntry(const uint8_t* header, int channel);
bool RecorderChannelUsed(const uint8_t* header, int channel);
int RecorderUsedCount(const uint8_t* header);
// Bytes of one record: 20 + 4 per used channel.
int RecorderRecordLength(const uint8_t* header);
std::string RecorderDeviceText(const uint8_t* header);
std::string RecorderChannelName(const uint8_t* header, int channel);
int RecorderInputType(const uint8_t* header, int channel);
int RecorderUnitCode(const uint8_t* header, int channel);
int RecorderDecimals(const uint8_t* header, int channel);
int RecorderAlarmType(const uint8_t* header, int channel, int alarm);

struct TCalendarTime {
    int Year, Month, Day, Hour, Minute, Second;
};
// Calendar date and time of a number of seconds since 2000-01-01 00:00:00 (Gregorian).
TCalendarTime DecodeRecorderTime(uint32_t seconds);
// Time of record i of a file: start time + interval × i, taken as an unsigned 32-bit number.
TDateTime RecorderRecordTime(const uint8_t* header, int index);
// Time of the last record; the time of record 0 when there is none.
TDateTime RecorderDataEnd(const uint8_t* header, int recordCount);
// The value of column k in a record.
float RecorderValue(const TZQ9Data& record, int column);
// Alarm bit (0 or 1) of a channel within its 4-bit group of a word.
int AlarmBit(uint32_t word, int channelInWord, int alarm);
// Alarm a (0..3) of channel c (0..11) in a record.
int RecorderAlarm(const TZQ9Data& record, int channel, int alarm);

// Sentinel text of a value ("HHHH", "LLLL", "NONE", "BURN"), or empty when it is a measurement.
std::string SentinelText(float value);
const char* InputTypeText(int code);        // empty for an unknown code
std::string ChannelListUnitText(int code);  // eight blanks for an unknown code
std::string GraphUnitText(int code);        // "℃", "℉", "ºK", or eight blanks
const char* AlarmTypeName(int type);        // empty outside 0..6
// Lines "AL<n>:<type name>" of the set alarms of a channel in a record, each ended by a line
// feed; the last feed is dropped when there is more than one line.
std::string AlarmHintText(const TZQ9DataList& row, int recordIndex);

// --- shared text rules --------------------------------------------------------------------

// Fixed-point text with 10 significant digits and the given decimals; scientific from 1e10.
std::string FixedText(double value, int decimals);
// Value text of a recorder channel's record: sentinel text, else fixed-point with the
// channel's decimals.
std::string RecorderValueText(const TZQ9DataList& row, int recordIndex);
// Date-time text by a format of "dd", "hh", "nn", "ss", "zzz" and literal characters.
std::string FormatDateTimeText(const std::string& format, TDateTime t);
// The file name after the last "/" or "\".
std::string FileNameOf(const std::string& path);

// Signal kind and variable type names ("AI", "Int16", ...); empty outside the tables.
const char* SignalKindText(int kind);
const char* VarTypeText(int type);
// The kind column of a data-file channel: a bit of an analog point shows as "DI" or "DO".
std::string ChannelKindText(const TDataFileChannel& block);

}  // namespace vqx::analyser
