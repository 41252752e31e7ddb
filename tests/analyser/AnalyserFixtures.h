/*
 * Builds the analyser's input files in memory and writes them to a temporary directory. Data files
 * come either from UnitDataFile, which runs samples through the real unit log, or from FileHeader,
 * Block and Sample pieces that a test joins, cuts or falsifies. Recorder files are set up in a
 * TRecorder: its setters place values at fixed offsets in the header, Add appends records, and
 * Bytes joins the two. Write then stores the bytes and answers the path the readers take.
 */
#pragma once
// Files for the analyser's tests: data files written by the unit's log write-out behind the
// host's 1300-byte header, hand-made data-file pieces, and recorder files built byte by byte.
#include "AnalyserData.h"
#include "DataFile.h"
#include "ClsUnitLog.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Set where a sanitizer reserves more address space than a test's limit allows. Clang names
// its sanitizers only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQX_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VQX_TEST_UNDER_SANITIZER 1
#endif
#endif

namespace fixtures {

// Samples are pairs of time and value, ListItems pairs of number and text. Tests fill this by
// position, so the order of the members matters.
struct TChannelSpec {
    std::string Tag;
    int SignalKind = 0;
    int VarType = 7;
    std::string Unit = "degC";
    std::vector<std::pair<TDateTime, double>> Samples;
    std::vector<std::pair<int, std::string>> ListItems;
};

inline QByteArray FileHeader()
{
    TDataFileHeader h;
    std::memset(&h, 0, sizeof h);
    h.Version = 1.0;
    vqx::CopyToField(h.ProjectName, "analyser test");
    return QByteArray(reinterpret_cast<const char*>(&h), sizeof h);
}

// A data file as logging writes it: the header, then one unit's channel blocks and samples.
inline QByteArray UnitDataFile(const std::vector<TChannelSpec>& channels, const std::string& model = "MODEL-X",
                               int address = 5)
{
    TTList<TIOList> ios;
    for (const TChannelSpec& c : channels) {
        TIOList io;
        io.SourceName = "src_" + c.Tag;
        io.TagName = c.Tag;
        io.UnitText = c.Unit;
        io.Description = "probe " + c.Tag;
        io.InDaqList = 1;
        io.SignalKind = c.SignalKind;
        io.VarType = c.VarType;
        io.Decimals = 1;
        ios.Add(io);
    }
    mbunit::TUnitLog log(9);
    log.UnitAddress = address;
    log.DeviceModel = model;
    log.IOList = &ios;
    // The channel is found by the address of io, which works because ios was filled in the order
    // of channels and is not changed afterwards; a copy of an item would find no list. Each pair
    // is turned round, as the log's item takes the text first.
    log.GetListItems = [&channels, &ios](const TIOList& io, TTList<mbunit::TLogListItem>& out) {
        for (int i = 0; i < ios.Count; ++i)
            if (&ios.Items[i] == &io)
                for (const auto& item : channels[size_t(i)].ListItems)
                    out.Add({item.second, item.first});
    };
    TLogSaveParam p{};
    p.Command = LOG_START;
    // p serves two commands: the start, before samples are appended, and later the write-out,
    // which also needs the stream.
    log.SetSaveDataFile(&p);
    for (size_t i = 0; i < channels.size(); ++i)
        for (const auto& s : channels[i].Samples) {
            TDAQData d;
            d.Time = s.first;
            d.Value = s.second;
            d.Decimals = 1;
            d.Valid = 1;
            log.Append(int(i), d);
        }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    p.Command = LOG_WRITE_STOP;
    p.Kind = LOG_KIND_DATAFILE;
    TDataFileDevice sink(&buffer);
    p.Stream = &sink;
    log.SetSaveDataFile(&p);
    // The write-out in the buffer has no file header, so it is put in front here.
    return FileHeader() + buffer.data();
}

// A hand-made channel block with a sample count (any value, also a wrong one).
inline QByteArray Block(const char* tag, int32_t count, int signalKind = 0)
{
    TDataFileChannel b;
    // Zeroed whole, so that fields not set below, and the bytes behind short texts, have a known
    // value.
    std::memset(&b, 0, sizeof b);
    b.TypeId = 9;
    b.UnitAddress = 1;
    vqx::CopyToField(b.DeviceModel, "HAND");
    vqx::CopyToField(b.TagName, tag);
    b.SignalKind = signalKind;
    b.SampleCount = count;
    return QByteArray(reinterpret_cast<const char*>(&b), sizeof b);
}

inline QByteArray Sample(TDateTime t, double v, int decimals = 1, const char* text = nullptr, uint8_t valid = 1)
{
    TDAQData d;
    d.Time = t;
    d.Value = v;
    d.Decimals = decimals;
    std::memset(d.Text, 0, sizeof d.Text);
    // A text as long as the field or longer fills it without a closing zero.
    if (text)
        std::memcpy(d.Text, text, std::min(std::strlen(text), sizeof d.Text));
    d.Valid = valid;
    return QByteArray(reinterpret_cast<const char*>(&d), sizeof d);
}

// A recorder file, built field by field.
struct TRecorder {
    QByteArray Header = QByteArray(vqx::analyser::kRecorderHeaderSize, '\0');
    QByteArray Records;

    void Put32(int at, uint32_t v) { std::memcpy(Header.data() + at, &v, 4); }
    void Device(const char* text) { std::memcpy(Header.data(), text, std::strlen(text)); }
    void Start(uint32_t seconds) { Put32(36, seconds); }
    void Interval(uint16_t seconds) { std::memcpy(Header.data() + 46, &seconds, 2); }
    // Four words per channel, with alarm counted from 0: channel 7, alarm 1 lands at 72 + 112 + 4
    // = 188.
    void AlarmType(int channel, int alarm, int type) { Put32(72 + 16 * channel + 4 * alarm, uint32_t(type)); }
    void Use(int channel, const char* name, uint8_t input = 6, uint8_t unit = 0, uint8_t decimals = 1)
    {
        // 68 bytes per channel: channel 11, the last of twelve, starts at 1396 and ends at 1464,
        // where the header ends.
        const int at = 648 + 68 * channel;
        Put32(at, 1);
        Put32(at + 4, 1);
        // At most 8 bytes, or the name would run into the input byte at 16.
        std::memcpy(Header.data() + at + 8, name, std::min<size_t>(std::strlen(name), 8));
        Header[at + 16] = char(input);
        Header[at + 17] = char(unit);
        Header[at + 18] = char(decimals);
    }
    // values holds one number per channel in use, in channel order. The record length follows from
    // the header, so another count would shift the records after it. One channel gives 20 + 4 = 24
    // bytes.
    void Add(uint32_t alarms0to6, uint32_t alarms7to11, const std::vector<float>& values)
    {
        QByteArray r(20, '\0');
        std::memcpy(r.data() + 12, &alarms0to6, 4);
        std::memcpy(r.data() + 16, &alarms7to11, 4);
        for (float v : values)
            r.append(reinterpret_cast<const char*>(&v), 4);
        Records += r;
    }
    QByteArray Bytes() const { return Header + Records; }
};

// The memory the recorder reader and the graph see as left, for the guard's life.
struct TRoomGuard {
    explicit TRoomGuard(long long bytes) { vqx::analyser::SetRecorderMemoryRoom(bytes); }
    // Runs also when a failed ASSERT leaves the test early, so the figure does not reach the next
    // test.
    ~TRoomGuard() { vqx::analyser::SetRecorderMemoryRoom(-1); }
};

inline std::string Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    // f closes as the function returns, so the bytes are in the file before a reader opens it.
    return path.toStdString();
}

inline TDateTime At(int y, int mo, int d, int h, int mi, int s)
{
    return MakeDateTime(y, mo, d, h, mi, s, 0);
}

}  // namespace fixtures
