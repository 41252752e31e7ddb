/*
 * Loads two binary recording formats whole into memory and turns their raw fields into numbers and
 * display text. ReadDDFFile alternates between a channel block and that channel's samples until
 * the file ends, while ReadRecorderFile derives one record length from the channel flags in a
 * fixed header. Both build the result in a local object and hand it over after the last read, so a
 * failed load leaves the caller's pointer empty. The decoding functions then pick fields from
 * header and record bytes at fixed offsets, and the text functions combine them. Rows that borrow
 * header or record pointers must not outlive the loaded file.
 */
#include "AnalyserData.h"

#include "FieldText.h"
#include "LegacyText.h"
#include "NumberText.h"

#include <QDate>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqx::analyser {

namespace {

// Closes the file on every way out of a reader.
struct TFileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// The size is set on success alone. The regular-file test matters because both readers calculate
// from that size, which a directory or a pipe does not give in a usable form.
bool OpenForReading(const std::string& path, TFilePtr& f, long long& size, std::string& error)
{
    f.reset(std::fopen(path.c_str(), "rb"));
    struct stat st {};
    if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": cannot be opened (" + (f ? std::string("not a file") : std::strerror(errno)) + ")";
        f.reset();
        return false;
    }
    size = st.st_size;
    return true;
}

// Decides in FieldUtf8 whether bytes are kept or converted. Empty and pure ASCII text pass.
bool IsUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes the lead byte calls for; 4 marks a byte that cannot start a
        // character. 0xC0 and 0xC1 are refused because they could only encode ASCII in two bytes.
        const size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 1 : (c & 0xF0) == 0xE0 ? 2
                          : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 3 : 4;
        // A character cut off by the end of the text fails here, which also keeps the loop below
        // inside the string: with 2 bytes, i = 1 and more = 1, 1 + 1 >= 2 refuses it.
        if (more == 4 || (more > 0 && i + more >= s.size()))
            return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// Indexed directly by the input type code, so the order is part of the file format. Entry 0 is a
// placeholder, as InputTypeText accepts codes from 1.
constexpr const char* kInputTypes[28] = {"",       "TC-B",   "TC-C",   "TC-E",   "TC-G",   "TC-J",  "TC-K",
                                         "TC-L",   "TC-L(Russia)", "TC-N", "TC-P", "TC-R", "TC-S", "TC-T",
                                         "TC-U",   "JPT100", "DPT100", "DPT50",  "CU100",  "CU50",  "±60mV",
                                         "±200mV", "±2V",    "±1~5V",  "±5V",    "±10V",   "0~20mA", "4~10mA"};

constexpr const char* kBlank8 = "        ";

// The position is the unit code: 16 is "%", 32 is "V", 64 is "User0". Codes 15, 23 and 63 hold
// blanks and must stay, or every later unit would shift.
constexpr const char* kChannelListUnits[74] = {
    "ºC",    "ºF",    "ºK",    "Kcal/m3", "Kcal",  "cal",  "j",     "Btu",   "i",     "ml",     "t",     "gal",
    "lb",    "oz",    "barrel", kBlank8,  "%",     "Wt%",  "mass%", "Vol%",  "ppm",   "ppb",    "mol",   kBlank8,
    "lx",    "cd",    "lm",    "cd/m2",   "rpm",   "Hz",   "m2/s",  "cp",    "V",     "mV",     "uV",    "kV",
    "Ohm",   "mOhm",  "uOhm",  "s",       "us",    "VA",   "W",     "kW",    "MW",    "Var",    "kVar",  "MVar",
    "mA",    "A",     "kg/cm2", "Pa",     "kPa",   "MPa",  "N/m2",  "N/mm2", "inH20", "mmH20",  "bar",   "Torr",
    "mmHg",  "mmAq",  "psi",   kBlank8,   "User0", "User1", "User2", "User3", "User4", "User5", "User6", "User7",
    "User8", "User9"};

constexpr const char* kAlarmTypes[7] = {"Off", "PV.Hi", "PV.Lo", "DV.Hi", "DV.Lo", "SBA", "P.END"};

}  // namespace

// --- data files ---------------------------------------------------------------------------

void TSampleList::TFree::operator()(char* p) const
{
    // Matches both malloc and aligned_alloc in Allocate; the default delete[] would be undefined
    // behaviour on such memory.
    std::free(p);
}

// Replaces any earlier block, so pointers into the old one become invalid. On failure the list
// ends up empty instead of keeping its former samples.
char* TSampleList::Allocate(size_t count)
{
    // Large lists take whole huge pages: filling them costs far fewer page faults than 4 KiB pages.
    constexpr size_t kHugePage = size_t(2) << 20;
    // At least one byte is requested, because malloc(0) may return null and a channel without
    // samples would then look like a lack of memory.
    const size_t bytes = std::max<size_t>(count * sizeof(TDAQData), 1);
    char* p = nullptr;
    if (bytes >= kHugePage) {
        // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100000
        // samples of 31 bytes are 3100000 bytes and take 4194304. The madvise that follows is just
        // a hint, so its result does not matter.
        p = static_cast<char*>(std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage));
        if (p)
            madvise(p, bytes, MADV_HUGEPAGE);
    } else {
        p = static_cast<char*>(std::malloc(bytes));
    }
    FBytes.reset(p);
    FCount = p ? count : 0;
    return p;
}

// A file that holds nothing after its header loads successfully with no channels. Channel numbers
// in the messages count from 1.
bool ReadDDFFile(const std::string& path, std::unique_ptr<TChData_List>& out, std::string& error)
{
    out.reset();
    TFilePtr f;
    long long size = 0;
    if (!OpenForReading(path, f, size, error))
        return false;
    // setvbuf has to come before the first read on the stream. The 1 MiB buffer keeps the small
    // header and block reads from each costing a system call.
    std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);

    auto file = std::make_unique<TChData_List>();
    file->Path = path;
    const size_t headerRead = std::fread(&file->Header, 1, sizeof file->Header, f.get());
    if (headerRead != sizeof file->Header) {
        error = path + ": the file ends inside its header (" + std::to_string(headerRead) + " of " +
                std::to_string(sizeof file->Header) + " bytes)";
        return false;
    }
    // Tracks the read position by calculation; it has to advance by exactly what each fread takes,
    // since both the loop end and the check of the announced samples rest on it.
    long long pos = static_cast<long long>(sizeof(TDataFileHeader));
    while (pos < size) {
        const int number = int(file->Channels.size()) + 1;
        auto ch = std::make_unique<TChData_Info>();
        ch->Path = path;
        if (std::fread(&ch->Block, 1, sizeof ch->Block, f.get()) != sizeof ch->Block) {
            error = path + ": the file ends inside the block of channel " + std::to_string(number);
            return false;
        }
        pos += static_cast<long long>(sizeof(TDataFileChannel));
        const int32_t n = ch->Block.SampleCount;
        // Must precede the size calculation: a negative count would pass the comparison with the
        // file's remainder and turn into a huge size_t in Allocate.
        if (n < 0) {
            error = path + ": channel " + std::to_string(number) + " holds a negative sample count (" +
                    std::to_string(n) + ")";
            return false;
        }
        // Calculated in 64 bits, because 31 times a large 32-bit count overflows an int. The 31
        // has to equal sizeof(TDAQData), which the allocation and the fread use.
        const long long bytes = 31LL * n;
        if (bytes > size - pos) {
            error = path + ": channel " + std::to_string(number) + " announces " + std::to_string(n) +
                    " samples, but the file ends after " + std::to_string((size - pos) / 31) + " of them";
            return false;
        }
        // Checked before the samples are read: memory the machine does not have would be taken
        // page by page, and the program ended by the kernel on the way.
        const long long free = RecordRoom();
        // A negative room means no limit is known, and the check is skipped.
        if (free >= 0 && bytes > free) {
            error = path + ": too large to load: channel " + FieldUtf8(ch->Block.TagName) + " (" +
                    std::to_string(number) + ") has " + std::to_string(n) + " samples that need " + Megabytes(bytes) +
                    " of memory, " + Megabytes(free) + " are free";
            return false;
        }
        auto records = std::make_unique<TSampleList>();
        char* room = records->Allocate(size_t(n));
        if (!room) {
            error = path + ": no memory for the " + std::to_string(n) + " samples of channel " + std::to_string(number);
            return false;
        }
        // With no samples the read is left out, yet the channel still gets a list, so Records is
        // non-null and Count() gives 0.
        if (n > 0 && std::fread(room, sizeof(TDAQData), size_t(n), f.get()) != size_t(n)) {
            error = path + ": channel " + std::to_string(number) + " cannot be read whole";
            return false;
        }
        pos += bytes;
        // The raw pointer stays valid when the unique_ptr moves into RecordLists, since the list
        // object itself does not move. Both vectors grow together, so entry i of one belongs to
        // entry i of the other.
        ch->Records = records.get();
        file->RecordLists.push_back(std::move(records));
        file->Channels.push_back(std::move(ch));
    }
    out = std::move(file);
    return true;
}

// The UTF-8 test comes first, so CP949 bytes that happen to form valid UTF-8 are kept unchanged.
// If the conversion fails too, the raw bytes are returned, and the result is then not valid UTF-8.
std::string FieldUtf8(const char* field, size_t width)
{
    const std::string raw = FieldText(field, width);
    if (IsUtf8(raw))
        return raw;
    std::string converted;
    if (LegacyToUtf8(raw, "cp949", converted))
        return converted;
    return raw;
}

// When a value occurs twice, the first entry wins. The found flag tells a missing value from one
// whose name is empty, as both return an empty string.
std::string ListNameOf(const TDataFileChannel& block, int value, bool* found)
{
    // The count comes from the file, so it is capped at 16 entries; a count of zero or less skips
    // the loop.
    const int n = std::min<int>(block.ListCount, 16);
    for (int i = 0; i < n; ++i)
        if (int(block.ListValues[i]) == value) {
            if (found)
                *found = true;
            return FieldUtf8(block.ListNames[i]);
        }
    if (found)
        *found = false;
    return {};
}

// --- recorder files -----------------------------------------------------------------------

int32_t HeaderInt(const uint8_t* header, int offset)
{
    int32_t v;
    std::memcpy(&v, header + offset, 4);
    return v;
}

uint32_t HeaderUInt(const uint8_t* header, int offset)
{
    uint32_t v;
    std::memcpy(&v, header + offset, 4);
    return v;
}

uint16_t HeaderUShort(const uint8_t* header, int offset)
{
    uint16_t v;
    std::memcpy(&v, header + offset, 2);
    return v;
}

// The twelve 68-byte entries run from byte 648 to the header's end: 648 + 68 × 12 = 1464. The
// channel is not checked and must be 0..11.
const uint8_t* RecorderEntry(const uint8_t* header, int channel)
{
    return header + kRecorderEntriesAt + kRecorderEntrySize * channel;
}

// Both leading integers of the entry must be exactly 1; any other non-zero value counts as unused.
// This decides the record length, so a change here alters how the whole file is cut into records.
bool RecorderChannelUsed(const uint8_t* header, int channel)
{
    const int at = kRecorderEntriesAt + kRecorderEntrySize * channel;
    return HeaderInt(header, at) == 1 && HeaderInt(header, at + 4) == 1;
}

int RecorderUsedCount(const uint8_t* header)
{
    int used = 0;
    for (int c = 0; c < kRecorderChannels; ++c)
        used += RecorderChannelUsed(header, c) ? 1 : 0;
    return used;
}

// Three used channels give 20 + 12 = 32 bytes, all twelve give 68, which is exactly the size of
// TZQ9Data::Bytes. The result is at least 20, so ReadRecorderFile can divide by it.
int RecorderRecordLength(const uint8_t* header)
{
    return 20 + 4 * RecorderUsedCount(header);
}

// The text fills the first 36 bytes, right up to the start time that RecorderRecordTime reads at
// offset 36.
std::string RecorderDeviceText(const uint8_t* header)
{
    return FieldUtf8(reinterpret_cast<const char*>(header), 36);
}

// The name follows the two 4-byte flags of the entry and is 8 bytes wide; input type, unit and
// decimals come right behind it at bytes 16, 17 and 18.
std::string RecorderChannelName(const uint8_t* header, int channel)
{
    return FieldUtf8(reinterpret_cast<const char*>(RecorderEntry(header, channel) + 8), 8);
}

int RecorderInputType(const uint8_t* header, int channel)
{
    return RecorderEntry(header, channel)[16];
}

int RecorderUnitCode(const uint8_t* header, int channel)
{
    return RecorderEntry(header, channel)[17];
}

int RecorderDecimals(const uint8_t* header, int channel)
{
    return RecorderEntry(header, channel)[18];
}

// Alarm types lie in a table of their own ahead of the channel entries, four integers per channel:
// channel 2, alarm 1 is at 72 + 32 + 4 = 108.
int RecorderAlarmType(const uint8_t* header, int channel, int alarm)
{
    return HeaderInt(header, 72 + 16 * channel + 4 * alarm);
}

void SetRecorderMemoryRoom(long long bytes) { vqx::SetMemoryRoom(bytes); }

bool ReadRecorderFile(const std::string& path, std::unique_ptr<TZQ9DataFile>& out, std::string& error)
{
    out.reset();
    TFilePtr f;
    long long size = 0;
    if (!OpenForReading(path, f, size, error))
        return false;
    std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
    auto file = std::make_unique<TZQ9DataFile>();
    file->Path = path;
    const size_t headerRead = std::fread(file->Header, 1, sizeof file->Header, f.get());
    if (headerRead != sizeof file->Header) {
        error = path + ": the file is shorter than a recorder file's header (" + std::to_string(headerRead) +
                " of " + std::to_string(kRecorderHeaderSize) + " bytes)";
        return false;
    }
    // The length needs the complete header, so it is taken after the header check. With three used
    // channels and a file of 1564 bytes, 100 bytes follow the header: 3 records of 32, and the
    // last 4 bytes are ignored.
    const int length = RecorderRecordLength(file->Header);
    // Every whole record counts, also the one that ends with the file; a cut tail is left out.
    const long long count = (size - kRecorderHeaderSize) / length;
    // The records are read straight into their slots; the slots are known before any is made.
    const long long need = count * static_cast<long long>(sizeof(TZQ9Data));
    // Compared with what the windows may fill, not with all that is free: a file loaded right up
    // to the last byte leaves nothing to paint with.
    const long long room = RecordRoom();
    if (room >= 0 && need > room) {
        error = path + ": too large to load: its " + std::to_string(count) + " records need " + Megabytes(need) +
                " of memory, " + Megabytes(room) + " are free";
        return false;
    }
    try {
        // resize zeroes the slots, and the loop below fills just the first length bytes of each,
        // so columns beyond the used ones read as 0. Memory is counted in full 68-byte slots for
        // the same reason.
        file->Records.resize(size_t(count));
    } catch (const std::exception&) {  // std::bad_alloc, std::length_error
        error = path + ": no memory for its " + std::to_string(count) + " records (" + Megabytes(need) + ")";
        return false;
    }
    for (TZQ9Data& slot : file->Records) {
        if (std::fread(slot.Bytes, 1, size_t(length), f.get()) != size_t(length)) {
            error = path + ": the records cannot be read whole";
            return false;
        }
    }
    out = std::move(file);
    return true;
}

// Splits whole days from the rest: 90061 seconds are 1 day and 3661 seconds, which gives
// 2000-01-02 01:01:01.
TCalendarTime DecodeRecorderTime(uint32_t seconds)
{
    const QDate day = QDate(2000, 1, 1).addDays(qint64(seconds / 86400));
    const uint32_t rest = seconds % 86400;
    return {day.year(), day.month(), day.day(), int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
}

namespace {
TDateTime CalendarToDateTime(const TCalendarTime& c)
{
    return MakeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0);
}
}  // namespace

// The start time is at header offset 36 and the interval in seconds at 46: start 1000, interval 10
// and index 3 give 1030. Unsigned arithmetic makes a sum beyond 32 bits wrap instead of being
// undefined.
TDateTime RecorderRecordTime(const uint8_t* header, int index)
{
    const uint32_t seconds = HeaderUInt(header, 36) + uint32_t(HeaderUShort(header, 46)) * uint32_t(index);
    return CalendarToDateTime(DecodeRecorderTime(seconds));
}

// Gives the last second before a further record would be due: start 1000, interval 10 and 3
// records give 1029, while record 2 itself is stamped 1020.
TDateTime RecorderDataEnd(const uint8_t* header, int recordCount)
{
    if (recordCount <= 0)
        return RecorderRecordTime(header, 0);
    const uint32_t seconds = HeaderUInt(header, 36) + uint32_t(HeaderUShort(header, 46)) * uint32_t(recordCount) - 1u;
    return CalendarToDateTime(DecodeRecorderTime(seconds));
}

// Values start at byte 20, four bytes apart. A column outside 0..11 gives 0, so that result alone
// does not prove a measured zero.
float RecorderValue(const TZQ9Data& record, int column)
{
    float v = 0;
    if (column >= 0 && column < kRecorderChannels)
        std::memcpy(&v, record.Bytes + 20 + 4 * column, 4);
    return v;
}

// For word 0x20, group 1 is 2, so alarm 1 is set and alarm 0 is not.
int AlarmBit(uint32_t word, int channelInWord, int alarm)
{
    return int(((word >> (4 * channelInWord)) & 0xF) >> alarm & 1u);
}

// Channels 0..6 share the word at byte 12 and 7..11 the one at byte 16. Channel 8, alarm 2 is
// therefore group 1 of the second word, bit 6. The index is the channel number, not the value
// column.
int RecorderAlarm(const TZQ9Data& record, int channel, int alarm)
{
    uint32_t word;
    std::memcpy(&word, record.Bytes + (channel <= 6 ? 12 : 16), 4);
    return AlarmBit(word, channel <= 6 ? channel : channel - 7, alarm);
}

std::string SentinelText(float value)
{
    // Has to come before the cast below, which is undefined for NaN, infinity and values outside
    // the range of long long.
    if (!std::isfinite(value) || std::fabs(value) > 1e18f)
        return {};
    // The codes compare exactly: each one is representable as a float, and floats of this size are
    // 16 apart, so the cast has no fraction to drop.
    switch (static_cast<long long>(value)) {
    case -210000000: return "HHHH";
    case -220000000: return "LLLL";
    case -240000000: return "NONE";
    case -250000000:
    case -260000000: return "BURN";
    default: return {};
    }
}

const char* InputTypeText(int code)
{
    return code >= 1 && code <= 27 ? kInputTypes[code] : "";
}

std::string ChannelListUnitText(int code)
{
    return code >= 0 && code < 74 ? kChannelListUnits[code] : kBlank8;
}

// Knows three temperature codes; a code such as 32, which ChannelListUnitText shows as "V", comes
// out as blanks here.
std::string GraphUnitText(int code)
{
    switch (code) {
    case 0: return "℃";
    case 1: return "℉";
    case 2: return "ºK";
    default: return kBlank8;
    }
}

const char* AlarmTypeName(int type)
{
    return type >= 0 && type <= 6 ? kAlarmTypes[type] : "";
}

// Alarm states come from the record and alarm names from the header, both by channel number.
// Alarms 0 and 2 set might give "AL1:PV.Hi", a line feed and "AL3:DV.Hi".
std::string AlarmHintText(const TZQ9DataList& row, int recordIndex)
{
    if (!row.Records || recordIndex < 0 || recordIndex >= row.Count())
        return {};
    const TZQ9Data& rec = (*row.Records)[size_t(recordIndex)];
    std::string text;
    int lines = 0;
    for (int a = 0; a < 4; ++a)
        if (RecorderAlarm(rec, row.Channel, a)) {
            text += "AL" + std::to_string(a + 1) + ":" + AlarmTypeName(RecorderAlarmType(row.Header, row.Channel, a)) + "\n";
            ++lines;
        }
    // A single line keeps its line feed. The test also keeps pop_back away from an empty string.
    if (lines > 1)
        text.pop_back();
    return text;
}

// --- shared text rules --------------------------------------------------------------------

std::string FixedText(double value, int decimals)
{
    if (!std::isfinite(value))
        return {};
    return NumberText(value, decimals);
}

// Uses two different indexes: Column finds the value in the record, Channel finds the decimals in
// the header. Sentinels are tested first, or their codes would be printed as measurements.
std::string RecorderValueText(const TZQ9DataList& row, int recordIndex)
{
    if (!row.Records || recordIndex < 0 || recordIndex >= row.Count())
        return {};
    const float v = RecorderValue((*row.Records)[size_t(recordIndex)], row.Column);
    const std::string sentinel = SentinelText(v);
    if (!sentinel.empty())
        return sentinel;
    return FixedText(v, RecorderDecimals(row.Header, row.Channel));
}

// Letters count in either case, and minutes are 'n'; an 'm' is copied as it stands. One letter
// prints without padding, two pad to two digits, so day 1.5 with "hh.nn" gives "12.00".
std::string FormatDateTimeText(const std::string& format, TDateTime t)
{
    if (!std::isfinite(t) || std::fabs(t) > 3e6)
        return {};
    // floor keeps the time of day positive for times before day 0: -0.25 becomes day -1 and 18:00.
    long long days = static_cast<long long>(std::floor(t));
    long long ms = std::llround((t - double(days)) * 86400000.0);
    // Rounding can reach a full 24 hours, for example just under midnight; without the carry the
    // hour would print as 24.
    if (ms >= 86400000) {
        ++days;
        ms -= 86400000;
    }
    // Day 0 is 1899-12-30, so 1.5 is noon on 1899-12-31.
    const QDate date = QDate(1899, 12, 30).addDays(days);
    const int hour = int(ms / 3600000), minute = int(ms / 60000 % 60), second = int(ms / 1000 % 60),
              milli = int(ms % 1000);
    auto two = [](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02d", v);
        return std::string(b);
    };
    std::string out;
    size_t i = 0;
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < format.size() && (format[i + n] | 0x20) == c)
            ++n;
        return n;
    };
    while (i < format.size()) {
        const char c = char(format[i] | 0x20);
        size_t n = (c == 'd' || c == 'h' || c == 'n' || c == 's' || c == 'z') ? run(c) : 0;
        // Literal characters are copied byte by byte. UTF-8 text passes intact, because bytes from
        // 0x80 up cannot match a format letter.
        if (n == 0) {
            out += format[i++];
            continue;
        }
        switch (c) {
        // Two letters at most are used up per field; a longer run starts a new one, so "ddd" on
        // the 5th prints "055".
        case 'd': out += n >= 2 ? two(date.day()) : std::to_string(date.day()); n = std::min<size_t>(n, 2); break;
        case 'h': out += n >= 2 ? two(hour) : std::to_string(hour); n = std::min<size_t>(n, 2); break;
        case 'n': out += n >= 2 ? two(minute) : std::to_string(minute); n = std::min<size_t>(n, 2); break;
        case 's': out += n >= 2 ? two(second) : std::to_string(second); n = std::min<size_t>(n, 2); break;
        default: {
            char b[8];
            // Three letters pad to "007"; one or two print "7", and both letters of "zz" are used
            // up.
            std::snprintf(b, sizeof b, n >= 3 ? "%03d" : "%d", milli);
            out += b;
            n = std::min<size_t>(n, 3);
        }
        }
        i += n;
    }
    return out;
}

// A path without a separator comes back whole, and one that ends in a separator gives an empty
// name.
std::string FileNameOf(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

const char* SignalKindText(int kind)
{
    static const char* const names[] = {"AI", "AO", "DI", "DO", "String"};
    return kind >= 0 && kind <= 4 ? names[kind] : "";
}

const char* VarTypeText(int type)
{
    static const char* const names[] = {"List", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32",
                                        "Float", "String", "Bool"};
    return type >= 0 && type <= 9 ? names[type] : "";
}

// Type 12 lies outside the VarTypeText table and is handled here: with it, kind 0 shows as "DI"
// instead of "AI" and kind 1 as "DO" instead of "AO".
std::string ChannelKindText(const TDataFileChannel& block)
{
    if (block.VarType == 12 && (block.SignalKind == 0 || block.SignalKind == 1))
        return block.SignalKind == 0 ? "DI" : "DO";
    return SignalKindText(block.SignalKind);
}

}  // namespace vqx::analyser
