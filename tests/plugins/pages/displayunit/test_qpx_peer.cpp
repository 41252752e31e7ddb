// The display-unit page as a Modbus device unit loads it from its description, writing through
// our TCP/IP port and Modbus master to the libmodbus TCP slave: the line at register 1, failures
// against the master's "Retry", the wait bound from the master's "Timeout", a stop during a write,
// the page closed during a write.
// The page runs from its library and is watched from outside: the slave's frames and write log
// and the unit's check result.
#include "ModbusPeer.h"

#include "ChildProcess.h"
#include "DynLib.h"
#include "PanelLines.h"

#include "MasterTimeout.h"
#include "ProgramFolder.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsPropUIManage.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tcptest;
using namespace mbdev;

namespace {

constexpr int kUnitAddress = 3;
constexpr int kMasterRetryRow = 7;

// The page's project element: digit count, update interval and one user text "12" two wide.
std::string Settings(int digit, int intervalMs)
{
    return "<RUI File=\"VqxQPXsetProp.pop\"><Caption>QPX</Caption><Interval>" + std::to_string(intervalMs) +
           "</Interval><Digit>" + std::to_string(digit) +
           "</Digit><SHOWMODE>0</SHOWMODE><DAQList><DAQ><TYPE>3</TYPE><ALIGN>1</ALIGN><USERTEXT>12</USERTEXT>"
           "<NUM>2</NUM></DAQ></DAQList></RUI>";
}

// The slave's write log ("16:1=258,16191;6:1=258;") as its items.
std::vector<std::string> Items(const std::string& answer)
{
    std::vector<std::string> out;
    std::istringstream in(answer.rfind("writes ", 0) == 0 ? answer.substr(7) : std::string());
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

class QPXPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    // The program folder with the page library and a unit description whose page row names it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::string folder = dir.path().toStdString() + "/";
        std::filesystem::create_directories(folder + "Plugin/Prop");
        std::filesystem::copy_file(std::string(VQX_PLUGIN_DIR) + "/Prop/VqxQPXsetProp.pop",
                                   folder + "Plugin/Prop/VqxQPXsetProp.pop");
        // The page finds the sample-map reader beside the programs, as in the output folder.
        std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/libVqxreadMap.so", folder + "libVqxreadMap.so");
        vqx::SetProgramFolder(folder);
        std::ofstream(folder + "Display.dev")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Params><Param>"
               "<C><PropType>0</PropType><Name>Pages</Name></C>"
               "<P><PropType>3</PropType><Name>Display</Name>"
               "<ExecutePath>Plugin\\Prop\\VqxQPXsetProp.pop</ExecutePath><FormMode>2</FormMode></P>"
               "</Param></Params></Dev>";
        entry = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(entry->Load(folder + "Display.dev"));
    }
    void TearDown() override
    {
        UnloadUnit();
        entry.reset();
        proc.reset();
        vqx::SetProgramFolder({});
    }
    // The port and master with the master's "Timeout" row, its caption renamed as a language
    // section renames it.
    void OpenRig(const char* timeoutMs)
    {
        ASSERT_TRUE(rig.Open(slave.Port(), timeoutMs));
        rig.Master->PropList->Items[vqx::kMasterTimeoutRow]->SetName("Antwortzeit");
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(rig.Master);
        ASSERT_TRUE(proc->Connect());
    }
    // A unit below the master with the master's "Retry" row set; the page loaded through the
    // unit's page button, given its settings and connected.
    void LoadUnit(const char* retry, int digit, int intervalMs)
    {
        rig.Master->PropList->Items[kMasterRetryRow]->SetValue(retry);
        checks = 0;
        unit = std::make_unique<TDeviceUnit>(entry.get(), kUnitAddress, -1, std::string(), -1, -1);
        unit->SetCommProc(proc.get());
        ASSERT_TRUE(unit->WriteProp);
        // Counted on the way to the unit's own check result.
        unit->PageManager->OnCheckResult = TCheckResultEvent::Of<&QPXPeer::OnCheck>(this);
        ASSERT_TRUE(unit->DeviceBase && unit->DeviceBase->ResetPropValues());
        const TPropList& rows = *unit->DeviceBase->GetPropValues();
        int button = -1;
        for (int i = 0; i < rows.Count; ++i)
            if (std::string(rows.Items[i]->Name) == "Display")
                button = i;
        ASSERT_GE(button, 0);
        unit->OnPropertyChange(rows.Items[button], button, pctButton, nullptr);
        ASSERT_EQ(unit->PageManager->Pages.Count, 1);
        page = unit->PageManager->Pages.Items[0]->Instance;
        ASSERT_EQ(page->Info.Type, PT_DISPLAY_UNIT);

        pugi::xml_document settings;
        ASSERT_TRUE(settings.load_string(Settings(digit, intervalMs).c_str()));
        unit->PageManager->ReadConfig(settings.first_child(), TPinReadType(0));
        page->ReadConfig(settings.first_child(), TPinReadType(1));
        unit->ConnectState = 1;
        unit->PageManager->Connect();
    }
    void UnloadUnit()
    {
        if (unit && unit->ConnectState == 1)
            Stop();
        page = nullptr;
        unit.reset();  // the page goes with the unit, its loop ended
        slave.Command("silent 0");
        slave.Command("writes");
        writes.clear();
    }
    void OnCheck(int state, const std::string& model, int sw, int hw)
    {
        ++checks;
        unit->SetConnectCheckResult(state, model, sw, hw);
    }
    void Run() { unit->SetDAQRun(true, drtView); }
    void Stop() { unit->SetDAQRun(false, drtView); }
    // The writes the slave took since the last call, added to those kept.
    std::vector<std::string>& Writes()
    {
        for (const std::string& item : Items(slave.Command("writes")))
            writes.push_back(item);
        return writes;
    }
    int Frames() { return std::atoi(slave.Command("frames").substr(7).c_str()); }

    SlaveProcess slave{QStringList{"listen"}};
    TcpMasterRig rig;
    std::unique_ptr<TMbmCommProc> proc;
    QTemporaryDir dir;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
    TPinzVqx* page = nullptr;
    int checks = 0;
    std::vector<std::string> writes;
};

// "12" is 01 02, the blanks 3F: register 1 on gets 0x0102, then 0x3F3F for each further pair.
TEST_F(QPXPeer, TheLineReachesRegisterOneOncePerInterval)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("10000"));  // every write is answered: no reply may run out
    struct Case {
        int digit;
        const char* write;
    } cases[] = {
        {7, "16:1=258,16191,16191,16191"},  // 8 bytes: function 16 with 4 registers
        {2, "6:1=258"},                     // one register: function 6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        UnloadUnit();
        ASSERT_NO_FATAL_FAILURE(LoadUnit("3", c.digit, 200));
        QElapsedTimer clock;
        clock.start();
        Run();
        ASSERT_TRUE(WaitUntil([&] { return Writes().size() >= 4; }, 60000));
        Stop();
        const qint64 elapsed = clock.elapsed();
        Writes();
        for (const std::string& w : writes)
            EXPECT_EQ(w, c.write);
        // Never more than one write an interval (a late cycle is not caught up): the n writes
        // made between the start and the stop took n - 2 intervals at least, the first going
        // out at once and one more perhaps on its way at the stop. A floor on the time taken:
        // a slow machine only adds to it.
        EXPECT_GE(elapsed, (static_cast<qint64>(writes.size()) - 2) * 200) << writes.size() << " writes";
        EXPECT_EQ(checks, 0);
        EXPECT_EQ(unit->ConnectState, 1);
    }
}

// Holds the port's lock on a thread of its own, as another requester on the port would.
class TPortHolder {
public:
    explicit TPortHolder(TPinzVqx* port)
        : m_thread([this, port] {
              port->Lock.Enter();
              m_held = true;
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
              while (!m_release && std::chrono::steady_clock::now() < end)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              port->Lock.Leave();
          })
    {
        WaitUntil([this] { return m_held.load(); }, 60000);
    }
    ~TPortHolder()
    {
        m_release = true;
        m_thread.join();
    }
    bool Held() const { return m_held; }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

// A slave that does not answer: "Retry" 3 gives up at the third failure and tells the unit once;
// -1 never gives up and writes on once the slave answers again. The slave falls silent before
// the start, so every frame it counts is one of the page's writes.
TEST_F(QPXPeer, ASilentSlaveCountsAgainstTheRetrySetting)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("300"));
    struct Case {
        const char* retry;
        const char* silence;
        bool stops;
    } cases[] = {
        {"3", "silent 100", true},
        {"-1", "silent 5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retry);
        UnloadUnit();
        ASSERT_NO_FATAL_FAILURE(LoadUnit(c.retry, 7, 100));
        const int before = Frames();
        ASSERT_EQ(slave.Command(c.silence), "ok");
        Run();
        if (c.stops) {
            ASSERT_TRUE(WaitUntil([&] { return checks == 1; }, 60000));
            EXPECT_EQ(unit->ConnectState, -1);
            // Nothing further goes out and the unit hears of it once. On a slow machine a write
            // the page counted as failed by its own bound, before the master had sent it, may never
            // go out: at most the three writes reach the slave (the exact count of writes is
            // checked against a unit of the test's own in test_qpx_page).
            EXPECT_FALSE(WaitUntil([&] { return checks > 1 || Frames() > before + 3; }, 1000));
            EXPECT_EQ(checks, 1);
            EXPECT_LE(Frames() - before, 3);
        } else {
            // Past the five silent writes the line is written again.
            ASSERT_TRUE(WaitUntil([&] { return Frames() >= before + 8; }, 60000));
            Writes();
            ASSERT_GE(writes.size(), 8u);
            EXPECT_EQ(writes.back(), "16:1=258,16191,16191,16191");
            EXPECT_EQ(checks, 0);
            EXPECT_EQ(unit->ConnectState, 1);
        }
    }
}

// The unit waits out its frame time of 6 s before each write, more than the master's time-out of
// 3 s and the page's margin of 1 s together, with one attempt allowed: each write is waited for
// and none counts as failed; a silent slave still stops the page. (The time-out is ample for a
// reply that must come: it is the frame time that a bound without it would miss.)
TEST_F(QPXPeer, EachWriteWaitsTheUnitsFrameTimeAsWell)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("3000"));
    ASSERT_NO_FATAL_FAILURE(LoadUnit("1", 7, 100));
    unit->FrameTime = 6000;
    const int before = Frames();
    Run();
    ASSERT_TRUE(WaitUntil([&] { return Frames() >= before + 2; }, 60000));
    EXPECT_EQ(checks, 0) << "no write was taken as failed";
    EXPECT_EQ(unit->ConnectState, 1);

    ASSERT_EQ(slave.Command("silent 100"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return checks == 1; }, 60000));
    EXPECT_EQ(unit->ConnectState, -1);
}

// The port stays taken, so the unit never answers the write: each wait ends after the master's
// time-out for each of the three attempts and a second (1.15 s with 50 ms), far sooner than the
// 4 s without the master's row, and counts as a failure; the third stops the page.
TEST_F(QPXPeer, AWriteWithoutResultFailsAfterTheMastersTimeout)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("50"));
    ASSERT_NO_FATAL_FAILURE(LoadUnit("3", 7, 100));
    const int before = Frames();
    {
        TPortHolder holder(rig.Port);
        ASSERT_TRUE(holder.Held());
        Run();
        EXPECT_TRUE(WaitUntil([&] { return checks == 1; }, 60000));
        EXPECT_EQ(unit->ConnectState, -1);
        EXPECT_EQ(Frames(), before);
    }
    EXPECT_EQ(checks, 1);
}

// Result closures for writes the test makes through the unit's write closure itself.
struct TResults {
    std::vector<int> Got;
    void Done(int ok) { Got.push_back(ok); }
};

// A stop while the write's reply is outstanding ends the page's wait: nothing more is written,
// the late failure stops nothing, and a new start writes again at once. The slave leaves the
// page's write unanswered and the master waits 10 s for it: the stop comes while it is out. The
// test's own write, queued behind it, is answered once its failure has come back.
TEST_F(QPXPeer, AStopDuringAWriteFreesTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("10000"));
    ASSERT_NO_FATAL_FAILURE(LoadUnit("3", 7, 100));
    ASSERT_EQ(slave.Command("silent 1"), "ok");
    const int before = Frames();
    Run();
    ASSERT_TRUE(WaitUntil([&] { return Frames() > before; }, 60000));
    Stop();
    TResults mine;
    const uint8_t line[2] = {0x01, 0x02};
    ASSERT_EQ(unit->OnWriteIOValue(nullptr, -1, TIOWriteDone::Of<&TResults::Done>(&mine), line, 2, 2, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return !mine.Got.empty(); }, 60000));
    EXPECT_EQ(mine.Got, std::vector<int>{1});
    // The page's one write and the test's went out, nothing after them.
    EXPECT_EQ(Frames(), before + 2);
    EXPECT_FALSE(WaitUntil([&] { return Frames() > before + 2; }, 1000));
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(unit->ConnectState, 1);

    ASSERT_EQ(slave.Command("silent 0"), "ok");
    Writes();
    writes.clear();
    Run();
    ASSERT_TRUE(WaitUntil([&] { return !Writes().empty(); }, 60000));
    EXPECT_EQ(writes.front(), "16:1=258,16191,16191,16191");
    EXPECT_EQ(checks, 0);
}

// A page closed while a write is outstanding, its library unloaded: the reply that comes after
// the close, or the master's time-out when none comes, reaches nothing of the page (the sanitizer
// build fails on the freed page); another requester's outstanding write keeps its result; the
// unit's next write is answered to its requester. The page is closed at once (its close timer
// takes 0.1 s), long before the reply 3 s late; the master's 10 s leave that reply ample time.
// (The slave answers no command while it holds a reply back, so it cannot be asked meanwhile.)
TEST_F(QPXPeer, ClosingAPageWithAWriteOutstandingDropsOnlyItsResult)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("10000"));
    const uint8_t line[2] = {0x01, 0x02};
    TResults mine;
    const TIOWriteDone done = TIOWriteDone::Of<&TResults::Done>(&mine);
    struct Case {
        bool pageWrites;    // else the test's own write is the outstanding one
        const char* slave;  // the reply 3 s late, or none
    } cases[] = {
        {true, "late 3000"},
        {true, "silent 1"},
        {false, "late 3000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pageWrites ? "page, " : "test, ") + c.slave);
        UnloadUnit();
        mine.Got.clear();
        ASSERT_NO_FATAL_FAILURE(LoadUnit("3", 7, 100));
        const int before = Frames();
        ASSERT_EQ(slave.Command(c.slave), "ok");
        if (c.pageWrites)
            Run();
        else
            ASSERT_EQ(unit->OnWriteIOValue(nullptr, -1, done, line, 2, 2, 1), 1);
        // The page's own close request; it goes with the close timer, the write still out.
        TPropPluginUI* record = unit->PageManager->Pages.Items[0];
        record->Tag->OnClose(record->Tag->Pinz, 0);
        page = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return unit->PageManager->Pages.Count == 0; }, 60000));

        if (!c.pageWrites) {
            ASSERT_TRUE(WaitUntil([&] { return !mine.Got.empty(); }, 60000));
            EXPECT_EQ(mine.Got, std::vector<int>{1});
        }
        EXPECT_EQ(checks, 0);

        // The unit's next write waits behind the outstanding one's reply or time-out: when it is
        // answered, that one has ended; the closed page's one write went out and nothing after it.
        mine.Got.clear();
        ASSERT_EQ(unit->OnWriteIOValue(nullptr, -1, done, line, 2, 2, 1), 1);
        ASSERT_TRUE(WaitUntil([&] { return !mine.Got.empty(); }, 60000));
        EXPECT_EQ(mine.Got, std::vector<int>{1});
        Writes();
        std::string logged;
        for (const std::string& w : writes)
            logged += w + ";";
        EXPECT_EQ(Frames(), before + 2) << logged;
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "6:1=258");
        EXPECT_EQ(checks, 0);
    }
}

// The unit runs its pages with the device's run kinds in turn, acquisition and then view. The
// page writes in the view phase only: its false for acquisition is no refusal, and the message
// panel names nothing while the line reaches the slave.
TEST_F(QPXPeer, BothRunKindsWriteTheLineAndNameNoPage)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("10000"));  // every write is answered: no reply may run out
    ASSERT_NO_FATAL_FAILURE(LoadUnit("3", 2, 200));
    vqxtest::TPanelLines panel;
    unit->Trace = &panel.Trace;
    unit->SetDAQRun(true, drtAcquire);
    unit->SetDAQRun(true, drtView);
    ASSERT_TRUE(WaitUntil([&] { return Writes().size() >= 2; }, 60000));
    EXPECT_EQ(writes[0], "6:1=258");
    EXPECT_EQ(panel.Lines, std::vector<std::string>{});
    unit->SetDAQRun(false, drtView);
    unit->SetDAQRun(false, drtAcquire);
    unit->Trace = nullptr;
}

// A page whose write thread could not start refuses the view phase it writes in, and only that
// one is named.
TEST_F(QPXPeer, APageWhoseWriteThreadCannotStartIsNamedForItsOwnRunKindOnly)
{
    VQX_EXPECT_THREAD_CASE_PASSES("QPXPeer.DISABLED_APageWhoseWriteThreadCannotStartIsNamedInAFreshProcess");
}

// Run by the case above: the page is loaded while the address space may grow by 6 MB only: room
// for its windows, not for its thread's 8 MB stack. Its library is loaded before, as the
// device's first page of a project loads it.
TEST_F(QPXPeer, DISABLED_APageWhoseWriteThreadCannotStartIsNamedInAFreshProcess)
{
    ASSERT_NO_FATAL_FAILURE(OpenRig("300"));
    vqx::TModuleHandle held = vqx::LoadLibraryFile(dir.path().toStdString() + "/Plugin/Prop/VqxQPXsetProp.pop");
    ASSERT_NE(held, nullptr);
    vqxtest::TPanelLines panel;
    {
        vqxtest::TAddressGrowthLimit tight(6LL << 20);
        ASSERT_TRUE(tight.Set);
        ASSERT_NO_FATAL_FAILURE(LoadUnit("3", 2, 200));
        unit->Trace = &panel.Trace;
        unit->SetDAQRun(true, drtAcquire);
        EXPECT_EQ(panel.Lines, std::vector<std::string>{});
        unit->SetDAQRun(true, drtView);
        EXPECT_EQ(panel.Lines, std::vector<std::string>{"4||3,  : page QPX did not start its run|"});
    }
    unit->SetDAQRun(false, drtView);
    unit->SetDAQRun(false, drtAcquire);
    unit->Trace = nullptr;
    UnloadUnit();
    vqx::UnloadLibrary(held);
}

}  // namespace
