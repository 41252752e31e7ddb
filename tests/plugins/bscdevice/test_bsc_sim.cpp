// The protocol and the unit against our instrument simulator, through the real serial port
// plug-in on a pseudo-terminal pair.
#include "BscDevice.h"
#include "BscProtocol.h"
#include "BscTestSupport.h"
#include "BscUnit.h"
#include "ChildProcess.h"
#include "ClsReadMapFile.h"
#include "CommTestSupport.h"
#include "TraceViewer.h"
#include "Tracedaq.h"
#include "WaitFor.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

using namespace bscdev;

namespace {

// Collects the host messages (level|source|text|) on the main thread.
struct TMessages {
    std::vector<std::string> Lines;
    void Receive(const char* line) { Lines.push_back(line); }
    bool Has(const std::string& part) const
    {
        for (const std::string& l : Lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

std::vector<long> Values(const std::string& line)
{
    std::vector<long> v;
    std::istringstream in(line);
    std::string word;
    in >> word;
    long x;
    while (in >> x)
        v.push_back(x);
    return v;
}

// Reply waits: an answering instrument is never timed out on a loaded machine; a silent one
// is given up on quickly.
constexpr int kAnswerMs = 30000;
constexpr int kSilenceMs = 300;

class BscSim : public ::testing::Test {
protected:
    void Start(const char* mode)
    {
        ASSERT_TRUE(pair.Ok());
        ASSERT_TRUE(sim.Start({VQX_BSC_SIM, pair.A(), mode, "1,2"}));
        ASSERT_EQ(sim.ReadLine(60000), "ready");
        // The serial finder looks for the other end in a /dev of our own.
        const std::string dev = pair.Dir() + "/dev";
        std::filesystem::create_directories(dev + "/serial/by-id");
        std::filesystem::create_symlink(pair.B(), dev + "/serial/by-id/usb-Test_Adapter-if00-port0");
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
        serial->PortFinder->SetRoots(dev, dev + "/none");
        serial->OnWMChange(rs232::DC_RESCAN);
        ASSERT_EQ(port->PropList->Items[rs232::ROW_PORT]->ItemCount(), 1);
        port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;
        protocol.Port = port;
        ASSERT_TRUE(protocol.Connect());
        ASSERT_NE(protocol.PortStopwatch, nullptr);
        EXPECT_TRUE(protocol.Rows.Items[PROW_RETRY]->ReadOnly);
        protocol.Timeout = kAnswerMs;
    }
    void TearDown() override
    {
        protocol.Disconnect();
        EXPECT_FALSE(protocol.Rows.Items[PROW_RETRY]->ReadOnly);
        protocol.Port = nullptr;
        delete port;
        vqxtest::RunPosted();
    }
    // One request from the main thread; true when a hand-over came within the wait.
    bool Ask(bool crc, const std::string& code, int waitMs = 60000)
    {
        rec = {};
        rec.Arm(protocol);
        protocol.LockPort();
        if (crc)
            protocol.ReadDataCRC(1, 0, code);
        else
            protocol.ReadDataBCC(1, code);
        const bool handed = vqxtest::WaitFor([&] { return !rec.Log.empty(); }, waitMs);
        if (!handed)
            protocol.SetTimeout();
        protocol.UnlockPort();
        return handed;
    }

    commtest::TPtyPair pair;
    commtest::TChild sim;
    TPinzVqx* port = nullptr;
    TBSCProtocol protocol;
    bsctest::TRecorder rec;
};

TEST_F(BscSim, CrcRepliesThroughTheSerialPort)
{
    Start("crc");
    ASSERT_EQ(sim.Command("set 1 X1 250 2"), "ok");
    // The port's stopwatch runs since the connect; the accepted reply restarts it, after this
    // watch started.
    TTimeCounter sinceAsked;
    ASSERT_TRUE(Ask(true, "X1"));
    EXPECT_EQ(rec.Log, "R");
    EXPECT_EQ(rec.Value, 250);
    EXPECT_EQ(rec.Decimals, 2);
    EXPECT_EQ(rec.Text, "+000250");
    const double sinceAccepted = protocol.PortStopwatch->GetElapsed();
    EXPECT_LT(sinceAccepted, sinceAsked.GetElapsed()) << "the accepted reply restarts the port's stopwatch";

    ASSERT_EQ(sim.Command("pieces 1 3"), "ok");  // one byte per batch
    ASSERT_TRUE(Ask(true, "X1"));
    EXPECT_EQ(rec.Log, "R");
    EXPECT_EQ(rec.Value, 250);

    for (const char* field : {"addr", "cmd", "code"}) {
        SCOPED_TRACE(field);
        ASSERT_EQ(sim.Command(std::string("wrong ") + field + " 1"), "ok");
        ASSERT_TRUE(Ask(true, "X1"));
        EXPECT_EQ(rec.Log, "R");  // the wrong frame was passed over, the right one taken
        EXPECT_EQ(rec.Value, 250);
    }

    // A NAK is handed over as a failure; a request left unanswered gets no hand-over at all
    // (the "silent" case below).
    ASSERT_EQ(sim.Command("nak 1"), "ok");
    ASSERT_TRUE(Ask(true, "X1"));
    EXPECT_EQ(rec.Log, "F");

    ASSERT_EQ(sim.Command("badcheck 1"), "ok");
    ASSERT_TRUE(Ask(true, "X1"));
    EXPECT_EQ(rec.Log, "F");

    ASSERT_EQ(sim.Command("text 1 X1 +12AB34"), "ok");
    ASSERT_TRUE(Ask(true, "X1"));
    EXPECT_EQ(rec.Value, kNotANumber);
    EXPECT_EQ(rec.Text, "+12AB34");

    ASSERT_EQ(sim.Command("silent 1"), "ok");
    EXPECT_FALSE(Ask(true, "X1", 400));
}

TEST_F(BscSim, BccRepliesThroughTheSerialPort)
{
    Start("bcc");
    ASSERT_EQ(sim.Command("set 1 X1 -12 1"), "ok");
    ASSERT_TRUE(Ask(false, "X1"));
    EXPECT_EQ(rec.Value, -12);
    EXPECT_EQ(rec.Decimals, 1);
    EXPECT_EQ(rec.Text, "-0012");

    ASSERT_EQ(sim.Command("set 1 X1 7 -1"), "ok");  // ETX at 13, no check byte
    ASSERT_TRUE(Ask(false, "X1"));
    EXPECT_EQ(rec.Value, 7);
    EXPECT_EQ(rec.Decimals, -1);

    ASSERT_EQ(sim.Command("set 1 X1 33 0"), "ok");
    ASSERT_EQ(sim.Command("badcheck 1"), "ok");
    ASSERT_TRUE(Ask(false, "X1"));
    EXPECT_EQ(rec.Log, "F");

    // A NAK is no reply in this mode: the request runs into its time-out.
    ASSERT_EQ(sim.Command("nak 1"), "ok");
    EXPECT_FALSE(Ask(false, "X1", 500));
    EXPECT_EQ(rec.Log, "");
}

// ---------------------------------------------------------------- unit acquisition

std::string Param(const std::string& name, const std::string& cmd, int sig = 0)
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>3</ParamType><Read>1</Read><SigType>" +
           std::to_string(sig) + "</SigType><CMD>" + cmd + "</CMD></P>";
}

class BscSimUnit : public BscSim {
protected:
    // Requests the instrument has received so far.
    int Requests()
    {
        const std::vector<std::string> w = commtest::Words(sim.Command("requests"));
        return w.empty() ? -1 : std::stoi(w[0]);
    }
    void SetUpUnit(int retry = 3)
    {
        Start("crc");
        ASSERT_TRUE(dev.Load(file.Path())) << dev.LoadError;
        unit = std::make_unique<TBSCUnit>(1, &dev, 0);
        ASSERT_EQ(unit->IOItems.Count, 3);
        unit->Protocol = &protocol;
        unit->Trace = &trace;
        unit->RepeatInterval = 20;
        unit->FrameTime = 0;
        protocol.Retry = retry;
        for (int i = 0; i < unit->IOItems.Count; ++i)
            unit->IOItems.Items[i].TagName = "1_" + unit->IOItems.Items[i].SourceName;
        unit->SetConnect(true);
    }
    void TearDown() override
    {
        if (unit)
            unit->SetDAQRun(false);
        unit.reset();
        BscSim::TearDown();
    }
    void Choose(std::initializer_list<int> items)
    {
        for (int i : items)
            unit->IOItems.Items[i].InDaqList = 1;
    }
    // The records of item i written so far (the reader keeps its place between calls).
    void Read(int entry, std::vector<TDAQData>& out)
    {
        int length = 0;
        const uint8_t* bytes = reader.GetData(entry, length);
        for (int k = DaqBatchSkip(length); k + int(sizeof(TDAQData)) <= length; k += sizeof(TDAQData)) {
            TDAQData d;
            std::memcpy(&d, bytes + k, sizeof d);
            out.push_back(d);
        }
    }

    bsctest::TTempFile file{bsctest::Description(Param("PV", "X1") + Param("SV", "X2") + Param("OUT", "Y1", 1),
                                                 "<IO>0</IO><IO>1</IO><IO>2</IO>")};
    TBSCDevice dev;
    TMessages messages;
    TWzTrace trace{TWzTrace::Receiver::Of<&TMessages::Receive>(&messages)};
    std::unique_ptr<TBSCUnit> unit;
    vqx::TReadMapFile reader;
};

TEST_F(BscSimUnit, ChosenItemsAcquireIntoTheirSampleMaps)
{
    SetUpUnit();
    ASSERT_EQ(sim.Command("set 1 X1 1000 1"), "ok");
    ASSERT_EQ(sim.Command("step 1 X1 5"), "ok");
    ASSERT_EQ(sim.Command("text 1 X2 LLLLLLL"), "ok");
    Choose({0, 1});
    ASSERT_TRUE(unit->SetDAQRun(true));
    EXPECT_EQ(unit->RunState, 0);
    EXPECT_NE(unit->IOItems.Items[0].MapName, "-1");
    reader.Add(&unit->IOItems.Items[0]);
    reader.Add(&unit->IOItems.Items[1]);
    ASSERT_EQ(reader.Open(), 2);
    TDAQMapHeader* header = reader.GetHeader(0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(+header->TypeId, 10);
    EXPECT_EQ(+header->RingSize, 2048);

    std::vector<TDAQData> pv, sv;
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        Read(0, pv);
        Read(1, sv);
        return pv.size() >= 4 && sv.size() >= 2;
    }, 60000));
    unit->SetDAQRun(false);
    const std::vector<long> sent = Values(sim.Command("history 1 X1"));
    ASSERT_GE(sent.size(), pv.size());
    for (size_t k = 0; k < pv.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(+pv[k].Value, sent[k] / 10.0);
        EXPECT_EQ(+pv[k].Decimals, 1);
        EXPECT_EQ(+pv[k].Valid, 1);
    }
    EXPECT_EQ(+sv[0].Decimals, -1);
    EXPECT_EQ(std::string(sv[0].Text, 7), "LLLLLLL");
    EXPECT_EQ(unit->IOItems.Items[1].Decimals, -1);
    EXPECT_EQ(unit->Maps.Count, 0);  // gone with the stop
}

TEST_F(BscSimUnit, AnOutputItemIsReadOncePerRun)
{
    SetUpUnit();
    Choose({0, 2});
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Values(sim.Command("history 1 X1")).size() >= 4; }, 60000));
    unit->SetDAQRun(false);
    EXPECT_EQ(Values(sim.Command("history 1 Y1")).size(), 1u);
    // A new run reads it once more.
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Values(sim.Command("history 1 Y1")).size() == 2; }, 60000));
}

// The unit's run thread traces "THREAD 1" once a cycle: these counts take the lines from this
// process's own viewer socket, each look waiting at most the socket's time-out (the lines keep
// coming while the run lasts: only a fault waits it out).
class TCycleLines {
public:
    TCycleLines() : m_fd(vqxtest::BindOwnTraceSocket(60000)) {}
    ~TCycleLines() { vqxtest::UnbindOwnTraceSocket(m_fd); }
    bool Bound() const { return m_fd >= 0; }
    // Sends marker lines until one arrives: every line sent before it has been taken.
    bool Mark(const std::string& name)
    {
        for (int i = 0; i < 20; ++i) {
            const std::string marker = name + " " + std::to_string(i);
            TraceMessage(0, "%s", marker.c_str());
            if (Count(marker) >= 0)
                return true;
        }
        return false;
    }
    // The cycles traced before the line carrying token; -1 when it did not come.
    int Count(const std::string& token)
    {
        int cycles = 0;
        for (int lines = 0; lines < 100000; ++lines) {
            const std::string l = vqxtest::ReceiveTraceLine(m_fd, "");
            if (l == "<nothing>")
                return -1;
            if (l.find(token) != std::string::npos)
                return cycles;
            cycles += IsCycle(l) ? 1 : 0;
        }
        return -1;
    }
    // Takes the next line, if one comes within the socket's time-out: 1 for a cycle's.
    int TakeOne()
    {
        const std::string line = vqxtest::ReceiveTraceLine(m_fd, "");
        if (IsCycle(line))
            return 1;
        ++m_others;
        if (m_seen.size() < 8)
            m_seen.push_back(line);
        return 0;
    }
    // What came that was no cycle's line, for a failure's message.
    std::string Others() const
    {
        std::string text = std::to_string(m_others) + " other lines (\"<nothing>\": none within the time-out)";
        for (const std::string& l : m_seen)
            text += "\n  " + l;
        return text;
    }

private:
    static bool IsCycle(const std::string& line) { return line.rfind("THREAD 1|", 0) == 0; }
    int m_fd;
    int m_others = 0;
    std::vector<std::string> m_seen;
};

// Once its only item, an output, has been read, a run has nothing to ask: its thread waits
// between cycles instead of spinning. Each cycle waits the repeat interval, so a span of wall
// time holds at most one cycle for each interval in it (a loaded machine runs fewer); a thread
// that spins runs hundreds.
TEST_F(BscSimUnit, ARunWithNothingLeftToAskDoesNotSpin)
{
    TCycleLines lines;
    ASSERT_TRUE(lines.Bound());
    SetUpUnit();
    constexpr int kIntervalMs = 50;
    unit->RepeatInterval = kIntervalMs;
    Choose({2});
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Values(sim.Command("history 1 Y1")).size() == 1; }, 60000));
    // Its reply is handed over on this thread's event loop, which the counts below do not run:
    // the cycle that read it waits for that hand-over (up to the protocol's time-out).
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] { return std::atomic_ref<uint8_t>(unit->IOItems.Items[2].ReadOnce).load() != 0; }, 60000));
    // The cycle that read it ends; the span starts with the cycles after it.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return lines.TakeOne() == 1; }, 60000)) << "the run's cycles are traced";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(lines.Mark("spin span start"));
    // The cycles of the span are counted as they come, so none waits in a full socket. The span
    // lasts until it holds a few intervals and two cycles at least (they show the lines come).
    int cycles = 0;
    const auto since = [&] { return std::chrono::steady_clock::now() - start; };
    while ((cycles < 2 || since() < std::chrono::milliseconds(600)) && since() < std::chrono::seconds(30))
        cycles += lines.TakeOne();
    ASSERT_GE(cycles, 2) << "the run's cycles are traced; run state " << int(unit->RunState) << ", "
                         << lines.Others();
    TraceMessage(0, "spin span end");
    const auto span = std::chrono::steady_clock::now() - start;
    const int rest = lines.Count("spin span end");
    ASSERT_GE(rest, 0) << "the span's end was traced";
    cycles += rest;
    const long spanMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
    EXPECT_LE(cycles, spanMs / kIntervalMs + 2) << "cycles in " << spanMs << " ms";
    EXPECT_EQ(unit->RunState, 0);
    EXPECT_EQ(Values(sim.Command("history 1 Y1")).size(), 1u);
}

TEST_F(BscSimUnit, NoChosenItemStartsNothing)
{
    SetUpUnit();
    EXPECT_FALSE(unit->SetDAQRun(true));
    EXPECT_EQ(unit->RunState, 1);
    EXPECT_EQ(unit->Maps.Count, 0);
    EXPECT_EQ(unit->IOItems.Items[0].MapName, "-1");
    // An offline unit does not start either.
    Choose({0});
    unit->SetConnect(false);
    EXPECT_FALSE(unit->SetDAQRun(true));
    EXPECT_EQ(sim.Command("requests"), "requests 0");
}

TEST_F(BscSimUnit, TwoSilencesThenAReplyGiveOneSampleAndThreeGiveUp)
{
    SetUpUnit(3);
    ASSERT_EQ(sim.Command("set 1 X1 77 0"), "ok");
    ASSERT_EQ(sim.Command("silent 2"), "ok");
    // The two silent requests wait the short time; once the second is at the instrument, the
    // answered third gets the long wait. Each request reads the wait as it starts: should the
    // second not have started its own yet, it waits the long one out, later but alike.
    protocol.Timeout = kSilenceMs;
    Choose({0});
    TLogSaveParam start;
    start.Command = LOG_START;
    ASSERT_TRUE(unit->SetSaveDataFile(&start));
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Requests() >= 2; }, 60000));
    protocol.Timeout = kAnswerMs;
    reader.Add(&unit->IOItems.Items[0]);
    ASSERT_EQ(reader.Open(), 1);
    std::vector<TDAQData> pv;
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        Read(0, pv);
        return !pv.empty();
    }, 2 * kAnswerMs + 60000));
    EXPECT_EQ(+pv[0].Value, 77);
    EXPECT_TRUE(messages.Has("|1, Unit Timeout! 1, BSC-T|"));
    EXPECT_TRUE(messages.Has("|1, Unit Timeout! 2, BSC-T|"));
    EXPECT_FALSE(messages.Has("Unit Timeout! 3"));
    EXPECT_EQ(unit->ConnectState, 1);

    protocol.Timeout = kSilenceMs;
    ASSERT_EQ(sim.Command("silent 3"), "ok");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return messages.Has("|1, Unit Disconnected! BSC-T|"); }, 3 * kAnswerMs + 60000));
    EXPECT_EQ(unit->ConnectState, -1);
    EXPECT_EQ(unit->RunState, 2);
    EXPECT_EQ(*unit->IOItems.Items[0].EnableState, 0);
    EXPECT_EQ(unit->IOItems.Items[0].PendingEnable, 1);
    {
        // The thread that gave up left a failed sample in the log, after the good ones.
        std::lock_guard<std::mutex> g(unit->LogLock);
        const TTList<TDAQData>& logged = unit->LogChannels.Items[0]->Samples;
        ASSERT_GE(logged.Count, 2);
        EXPECT_EQ(+logged.Items[0].Valid, 1);
        EXPECT_EQ(+logged.Items[logged.Count - 1].Valid, 0);
    }
    // A failed unit stays stopped until it is connected again; its stop still frees its map.
    EXPECT_FALSE(unit->SetDAQRun(true));
    unit->SetDAQRun(false);
    EXPECT_EQ(unit->Maps.Count, 0);
    EXPECT_EQ(unit->IOItems.Items[0].MapWriter, nullptr);
    unit->SetConnect(true);
    ASSERT_TRUE(unit->SetDAQRun(true));
    EXPECT_EQ(*unit->IOItems.Items[0].EnableState, 1);
    EXPECT_EQ(unit->Maps.Count, 1);
    // Disconnecting stops the run and frees the map.
    unit->SetConnect(false);
    EXPECT_EQ(unit->RunState, 1);
    EXPECT_EQ(unit->Maps.Count, 0);
}

// A stop ends the wait for a reply that never comes. A run started right after it, before the
// reading thread woke, must not take that ended wait for a time-out of its own: with one try
// allowed, the unit would give up, take the item off and ask nothing more. Run by the case below,
// on one core.
TEST_F(BscSimUnit, DISABLED_AStopAndARunRightAfterItCountNoTimeOut)
{
    SetUpUnit(1);
    ASSERT_EQ(sim.Command("silent 100000"), "ok");
    protocol.Timeout = 60000;  // no wait of this test ends by itself
    Choose({0});
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int before = Requests();
        ASSERT_TRUE(unit->SetDAQRun(true));
        // The item's request has reached the instrument, and its reply is awaited.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return Requests() > before; }, 60000));
        unit->SetDAQRun(false);
        ASSERT_TRUE(unit->SetDAQRun(true));
        // The new run asks again.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return Requests() > before + 1; }, 60000));
        unit->SetDAQRun(false);
        ASSERT_EQ(unit->RetryCount.load(), 0);
        ASSERT_NE(*unit->IOItems.Items[0].EnableState, 0);
    }
    EXPECT_FALSE(messages.Has("Unit Timeout!"));
}

TEST(BscSimOnOneCore, AStopAndARunRightAfterItCountNoTimeOut)
{
    const int status = vqxtest::RunCaseOnOneCore("BscSimUnit.DISABLED_AStopAndARunRightAfterItCountNoTimeOut", 300);
    ASSERT_NE(status, -1) << "the case did not end in time";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The second item's request cannot be framed (its bank was set past 15 after loading): right
// after the first item's accepted reply it fails the unit at once, with no sample and no retry.
TEST_F(BscSimUnit, AnUnframeableItemAfterAnAcceptedReplyFailsTheUnit)
{
    SetUpUnit(3);
    ASSERT_EQ(sim.Command("set 1 X1 5 0"), "ok");
    dev.Params.Items[1]->Bank = 16;
    Choose({0, 1});
    ASSERT_TRUE(unit->SetDAQRun(true));
    reader.Add(&unit->IOItems.Items[0]);
    reader.Add(&unit->IOItems.Items[1]);
    ASSERT_EQ(reader.Open(), 2);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return messages.Has("|1, Unit Disconnected! BSC-T|"); }, 60000));
    EXPECT_EQ(unit->RunState, 2);
    EXPECT_EQ(unit->ConnectState, -1);
    EXPECT_EQ(Values(sim.Command("history 1 X1")).size(), 1u) << "the first item was asked once";
    EXPECT_TRUE(Values(sim.Command("history 1 X2")).empty()) << "the second never went out";
    EXPECT_FALSE(messages.Has("Unit Timeout!")) << "an unsent request is not retried";
    std::vector<TDAQData> pv, sv;
    Read(0, pv);
    Read(1, sv);
    EXPECT_EQ(pv.size(), 1u);
    for (const TDAQData& d : sv)
        EXPECT_EQ(+d.Valid, 0) << "nothing was taken as the second item's answer";
}

TEST_F(BscSimUnit, AReplyTimeBelowZeroStillEndsTheWait)
{
    SetUpUnit(1);
    // The row refuses it now; the wait still ends should one be set all the same.
    protocol.Timeout = -5;
    ASSERT_EQ(sim.Command("silent 1000"), "ok");
    Choose({0});
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return messages.Has("|1, Unit Disconnected! BSC-T|"); }, 60000));
    EXPECT_EQ(unit->RunState, 2);
}

TEST_F(BscSimUnit, NakTwiceThenAReplyRetriesWithoutMessages)
{
    SetUpUnit(3);
    ASSERT_EQ(sim.Command("set 1 X1 5 0"), "ok");
    ASSERT_EQ(sim.Command("nak 2"), "ok");
    Choose({0});
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Values(sim.Command("history 1 X1")).size() >= 1; }, 60000));
    vqxtest::RunPosted();
    EXPECT_EQ(unit->ConnectState, 1);
    EXPECT_FALSE(messages.Has("Timeout!"));

    ASSERT_EQ(sim.Command("nak 3"), "ok");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit->RunState == 2; }, 60000));
    EXPECT_EQ(unit->ConnectState, -1);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return messages.Has("|1, Disconnected! BSC-T|"); }, 60000));
}

// The main thread is busy longer than the reply wait: every request's wait runs out after its
// reply was accepted. Each reply is still published once, for the item it answers.
TEST_F(BscSimUnit, RepliesHandedOverLateArePublishedOnceForTheirOwnItem)
{
    SetUpUnit();
    protocol.Timeout = 10000;  // an instrument that answers is never timed out on a loaded machine
    ASSERT_EQ(sim.Command("set 1 X1 100 0"), "ok");
    ASSERT_EQ(sim.Command("step 1 X1 1"), "ok");
    ASSERT_EQ(sim.Command("set 1 X2 5000 0"), "ok");
    ASSERT_EQ(sim.Command("step 1 X2 1"), "ok");
    Choose({0, 1});
    ASSERT_TRUE(unit->SetDAQRun(true));
    reader.Add(&unit->IOItems.Items[0]);
    reader.Add(&unit->IOItems.Items[1]);
    ASSERT_EQ(reader.Open(), 2);
    // No event loop meanwhile: the main thread stays busy until two replies were sent (a loaded
    // machine sends them later) and for two reply waits at least, so that the waits of both run
    // out before it is free; within a far bound.
    const auto t0 = std::chrono::steady_clock::now();
    size_t busy = 0;
    for (;;) {
        busy = Values(sim.Command("history 1 X1")).size();
        const auto spent = std::chrono::steady_clock::now() - t0;
        if ((busy >= 2 && spent >= std::chrono::milliseconds(2 * protocol.Timeout)) || spent > std::chrono::seconds(90))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(busy, 2u);
    std::vector<TDAQData> pv, sv;
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        Read(0, pv);
        Read(1, sv);
        return pv.size() >= busy;
    }, 60000));
    unit->SetDAQRun(false);
    vqxtest::RunPosted();
    Read(0, pv);
    Read(1, sv);
    const std::vector<long> sentPv = Values(sim.Command("history 1 X1"));
    const std::vector<long> sentSv = Values(sim.Command("history 1 X2"));
    ASSERT_LE(pv.size(), sentPv.size());
    ASSERT_LE(sv.size(), sentSv.size());
    for (size_t k = 0; k < pv.size(); ++k)
        EXPECT_EQ(+pv[k].Value, sentPv[k]) << k;
    for (size_t k = 0; k < sv.size(); ++k)
        EXPECT_EQ(+sv[k].Value, sentSv[k]) << k;
    EXPECT_EQ(unit->ConnectState, 1);
    EXPECT_FALSE(messages.Has("Timeout!"));
}

// Two units on one port share the protocol: the port lock keeps one request on the line, and
// each unit's samples come from its own instrument.
TEST_F(BscSimUnit, TwoUnitsShareThePortAndTheProtocol)
{
    SetUpUnit();
    auto second = std::make_unique<TBSCUnit>(2, &dev, 0);
    second->Protocol = &protocol;
    second->RepeatInterval = 20;
    second->FrameTime = 0;
    second->IOItems.Items[0].TagName = "2_PV";
    second->IOItems.Items[0].InDaqList = 1;
    second->SetConnect(true);
    ASSERT_EQ(sim.Command("set 1 X1 100 0"), "ok");
    ASSERT_EQ(sim.Command("step 1 X1 1"), "ok");
    ASSERT_EQ(sim.Command("set 2 X1 9000 0"), "ok");
    ASSERT_EQ(sim.Command("step 2 X1 -1"), "ok");
    Choose({0});
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(second->SetDAQRun(true));
    reader.Add(&unit->IOItems.Items[0]);
    reader.Add(&second->IOItems.Items[0]);
    ASSERT_EQ(reader.Open(), 2);
    std::vector<TDAQData> first, other;
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        Read(0, first);
        Read(1, other);
        return first.size() >= 4 && other.size() >= 4;
    }, 60000));
    unit->SetDAQRun(false);
    second->SetDAQRun(false);
    const std::vector<long> sent1 = Values(sim.Command("history 1 X1"));
    const std::vector<long> sent2 = Values(sim.Command("history 2 X1"));
    ASSERT_LE(first.size(), sent1.size());
    ASSERT_LE(other.size(), sent2.size());
    for (size_t k = 0; k < first.size(); ++k)
        EXPECT_EQ(+first[k].Value, sent1[k]) << k;
    for (size_t k = 0; k < other.size(); ++k)
        EXPECT_EQ(+other[k].Value, sent2[k]) << k;
    EXPECT_FALSE(messages.Has("Timeout!"));
    second.reset();
}

// Logging while acquiring: samples of the chosen items go to their channels.
TEST_F(BscSimUnit, LoggedSamplesFollowTheMaps)
{
    SetUpUnit();
    ASSERT_EQ(sim.Command("set 1 X1 40 1"), "ok");
    Choose({0});
    TLogSaveParam start;
    start.Command = LOG_START;
    ASSERT_TRUE(unit->SetSaveDataFile(&start));
    ASSERT_TRUE(unit->SetDAQRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        std::lock_guard<std::mutex> g(unit->LogLock);
        return unit->LogChannels.Items[0]->Samples.Count >= 3;
    }, 60000));
    unit->SetDAQRun(false);
    std::lock_guard<std::mutex> g(unit->LogLock);
    EXPECT_EQ(unit->LogChannels.Count, 1);
    EXPECT_EQ(+unit->LogChannels.Items[0]->Samples.Items[0].Value, 4.0);
}

}  // namespace
