#pragma once
// What the screen tests and the benchmark put around a screen: a small DAQ list tag tree and
// sample maps written the way the unit plug-in writes them.
#include "ClsDaqMM.h"
#include "DeviceXMLData.h"
#include "IONodeData.h"
#include "IOList.h"
#include "LinkData.h"
#include "MakeDateTime.h"
#include "PinzRxData.h"
#include "PropValue.h"
#include "TraceViewer.h"
#include "Tracedaq.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace screentest {

// The DAQ list's tree: two groups, the tags below them, a selection.
class TFakeDAQTree final : public IDAQTree {
public:
    TFakeDAQTree()
    {
        Standard.NodeKind = TIONodeData::Group;
        Advanced.NodeKind = TIONodeData::Group;
    }
    int TreeTag() const override { return Tag; }
    QWidget* View() const override { return Widget; }
    std::vector<TIONodeData*> Groups() const override
    {
        return {const_cast<TIONodeData*>(&Standard), const_cast<TIONodeData*>(&Advanced)};
    }
    std::vector<TIONodeData*> Tags(const TIONodeData* group) const override
    {
        return group == &Standard ? StandardTags : group == &Advanced ? AdvancedTags : std::vector<TIONodeData*>();
    }
    std::vector<TIONodeData*> Selected() const override { return Selection; }
    virtual ~TFakeDAQTree() = default;

    int Tag = IDAQTree::kTreeTag;
    QWidget* Widget = nullptr;
    TIONodeData Standard, Advanced;
    std::vector<TIONodeData*> StandardTags, AdvancedTags, Selection;
};

// One unit of one device, with its tags.
struct TFakeUnit {
    TDeviceXMLData Description;
    TLinkData Link;
    int State = 1;
    std::vector<std::unique_ptr<TIOList>> Points;
    std::vector<std::unique_ptr<TIONodeData>> Records;
    std::vector<std::unique_ptr<TTList<TIOListItem>>> Lists;
    std::vector<std::unique_ptr<int32_t>> Enables;

    TFakeUnit(const std::string& vendor, const std::string& product, const std::string& address)
    {
        Description.Vendor = vendor;
        Description.ProductName = product;
        Link.Description = &Description;
        Link.Text = address;
        Link.State = &State;
    }
    // A tag with its IO number, signal kind (0 AI, 2 DI, 5 video) and decimals.
    TIONodeData* AddTag(const std::string& name, int number, int kind = 0, int decimals = 1,
                        std::vector<std::pair<std::string, int>> list = {})
    {
        auto io = std::make_unique<TIOList>();
        io->TagName = name;
        io->ParamIndex = number;
        io->SignalKind = kind;
        io->Decimals = decimals;
        io->UnitText = "V";
        io->MapName = "-1";
        Enables.push_back(std::make_unique<int32_t>(1));
        io->EnableState = Enables.back().get();
        if (!list.empty()) {
            auto items = std::make_unique<TTList<TIOListItem>>();
            for (auto& [text, value] : list) {
                TIOListItem it;
                it.Text = text;
                it.Value = value;
                items->Add(it);
            }
            io->ListItems = items.get();
            io->ReadListItem = &ReadTTListItem<TIOListItem>;
            Lists.push_back(std::move(items));
        }
        auto rec = std::make_unique<TIONodeData>();
        rec->NodeKind = TIONodeData::IO;
        rec->LinkData = &Link;
        rec->IOPoint = io.get();
        Points.push_back(std::move(io));
        Records.push_back(std::move(rec));
        return Records.back().get();
    }
};

// What a screen under test stands on: a canvas, one unit and the DAQ list's tree.
struct TScreenFixture {
    QWidget Canvas;
    TFakeUnit Unit{"Acme", "PM100", "1"};
    TFakeDAQTree Tree;

    explicit TScreenFixture(int height) { Canvas.resize(1000, height); }
    // A tag of the unit (see TFakeUnit::AddTag), listed in the tree's standard group.
    TIONodeData* Tag(const std::string& name, int number, int kind, int decimals,
                     std::vector<std::pair<std::string, int>> list = {})
    {
        TIONodeData* t = Unit.AddTag(name, number, kind, decimals, std::move(list));
        Tree.StandardTags.push_back(t);
        return t;
    }
};

// The same with a screen of type V made on the canvas, reading the tree.
template <typename V>
struct TViewFixture : TScreenFixture {
    using TScreenFixture::TScreenFixture;
    std::unique_ptr<V> View()
    {
        auto v = std::make_unique<V>(&Canvas);
        v->SetIOTree(&Tree);
        return v;
    }
};

// A sample map of one tag, made and written as the unit plug-in does.
class TMapWriter {
public:
    explicit TMapWriter(TIOList& io)
    {
        static int counter = 0;
        const std::string name =
            "t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + io.TagName;
        TDAQMapHeader header;
        std::memset(&header, 0, sizeof header);
        vqx::CopyToField(header.MapName, name);
        header.TypeId = 9;
        header.RingSize = kDaqMapRingSize;
        Ok = m_creator.MakeMapFile(header) && m_writer.SetOpenMemory(true, name);
        io.MapName = name;
    }
    ~TMapWriter()
    {
        m_writer.SetOpenMemory(false, {});
        m_creator.CloseMapFile();
    }
    void Write(TDateTime t, double value, int decimals = 1, const char* text = "", uint8_t valid = 1)
    {
        TDAQData d;
        d.Time = t;
        d.Value = value;
        d.Decimals = decimals;
        std::memset(d.Text, 0, sizeof d.Text);
        std::memcpy(d.Text, text, std::min(std::strlen(text), sizeof d.Text));  // no end mark when full
        d.Valid = valid;
        m_writer.WriteData(sizeof d, &d);
    }
    void WriteRaw(const void* bytes, int n) { m_writer.WriteData(n, bytes); }
    bool Ok = false;

private:
    TSharedMem m_creator;
    TClsDaqMM m_writer;
};

// Plays the trace viewer for one test on a socket of this process's own.
class TTraceCollector {
public:
    TTraceCollector() : m_fd(vqxtest::BindOwnTraceSocket(2000)) { Lines(); }  // drops earlier tests' lines
    ~TTraceCollector() { vqxtest::UnbindOwnTraceSocket(m_fd); }
    TTraceCollector(const TTraceCollector&) = delete;
    TTraceCollector& operator=(const TTraceCollector&) = delete;

    bool Bound() const { return m_fd >= 0; }
    // The lines traced since the last call: this sends a line of its own and takes every line up
    // to it.
    std::vector<std::string> Lines()
    {
        static int calls = 0;
        const std::string sync = "screen test sync " + std::to_string(++calls) + ";";
        TraceMessage(0, "%s", sync.c_str());
        std::vector<std::string> lines;
        for (;;) {
            std::string line = vqxtest::ReceiveTraceLine(m_fd, "");
            if (line == "<nothing>" || line.find(sync) != std::string::npos)
                return lines;
            lines.push_back(std::move(line));
        }
    }
    // How many lines traced since the last call name key.
    int Naming(const std::string& key)
    {
        int n = 0;
        for (const std::string& line : Lines())
            n += line.find(key) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    int m_fd;
};

// Puts text as the only child key of node; a null text leaves the key missing.
inline void ReplaceChild(TXmlNode node, const char* key, const char* text)
{
    while (node.remove_child(key)) {
    }
    if (text)
        node.append_child(key).text() = text;
}

// Writes the values 0 to 99 a second apart from t0 before any reader pass: 100 records are
// 3100 bytes, more than the ring holds, so the reader falls a lap behind and its first batch
// begins inside a record. The newest sample is 99 at t0 + 99 s.
inline constexpr int kLappedRecords = 100;
inline void WriteLappedRing(TMapWriter& map, TDateTime t0)
{
    static_assert(kLappedRecords * int(sizeof(TDAQData)) > kDaqMapRingSize);
    for (int i = 0; i < kLappedRecords; ++i)
        map.Write(t0 + i / 86400.0, i);
}

// The benchmarks' writer: every map gets a sample (a sine a tag) every 10 ms for the given
// seconds, on a thread of its own; written counts the records, done is set at the end.
class TPacedWriter {
public:
    TPacedWriter(std::vector<std::unique_ptr<TMapWriter>>& writers, int seconds)
        : m_thread([&writers, seconds, this] {
              auto next = std::chrono::steady_clock::now();
              const auto end = next + std::chrono::seconds(seconds);
              long long n = 0;
              while (next < end) {
                  const double t = PinzNowAsDateTime();
                  for (size_t i = 0; i < writers.size(); ++i)
                      writers[i]->Write(t, std::sin(double(n) / 50.0 + double(i)) * 100.0, 2);
                  Written += (long long)writers.size();
                  ++n;
                  next += std::chrono::milliseconds(10);
                  std::this_thread::sleep_until(next);
              }
              Done = true;
          })
    {
    }
    ~TPacedWriter() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<long long> Written{0};
    std::atomic<bool> Done{false};

private:
    std::thread m_thread;
};

// Counts the change notices a screen sends its host.
template <typename V>
void CountNotices(V& v, int& notices)
{
    notices = 0;
    v.OnPropChangeResult = TPropChangeEvent(
        [](void* self, TPropValue*, int index, TPropChangeType, void*) {
            if (index == -2)
                ++*static_cast<int*>(self);
            return pcrOk;
        },
        &notices);
}

// A paint device that keeps every text painted on it: the text, its font, where its baseline
// starts and the clip it was painted under. Whether a text shows whole is told from the font's
// own measures, not from pixels.
class TTextRecorder : public QPaintDevice {
public:
    struct TText {
        QString Text;
        QFont Font;
        QPointF At;
        bool Clipped = false;
        QRectF Clip;
    };
    TTextRecorder(QSize size) : m_size(size), m_engine(this) {}
    QPaintEngine* paintEngine() const override { return const_cast<TEngine*>(&m_engine); }

    // The texts whose extent, measured with the font they were painted in, reaches past their clip.
    std::vector<std::string> Cut() const
    {
        std::vector<std::string> cut;
        for (const TText& t : Texts) {
            if (!t.Clipped)
                continue;
            const QFontMetricsF fm(t.Font);
            const QRectF extent(t.At.x(), t.At.y() - fm.ascent(), fm.horizontalAdvance(t.Text), fm.ascent() + fm.descent());
            // Half a pixel for the rounding of the clip.
            if (!t.Clip.adjusted(-0.5, -0.5, 0.5, 0.5).contains(extent))
                cut.push_back(t.Text.toStdString());
        }
        return cut;
    }
    // The texts painted, by text.
    const TText* Find(const QString& text) const
    {
        for (const TText& t : Texts)
            if (t.Text == text)
                return &t;
        return nullptr;
    }

    std::vector<TText> Texts;

protected:
    int metric(PaintDeviceMetric m) const override
    {
        const int dpi = 96;
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / (10 * dpi);
        case PdmHeightMM: return m_size.height() * 254 / (10 * dpi);
        case PdmNumColors: return 1 << 24;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return dpi;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class TEngine : public QPaintEngine {
    public:
        explicit TEngine(TTextRecorder* owner) : QPaintEngine(AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            TText t{item.text(), item.font(), p, false, {}};
            t.Clipped = painter()->hasClipping();
            if (t.Clipped)
                t.Clip = painter()->clipBoundingRect();
            m_owner->Texts.push_back(t);
        }
        Type type() const override { return User; }

    private:
        TTextRecorder* m_owner;
    };
    QSize m_size;
    TEngine m_engine;
};

}  // namespace screentest
