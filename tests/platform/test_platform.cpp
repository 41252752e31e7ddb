#include "CriticalSection.h"
#include "DynLib.h"
#include "Event.h"
#include "FixedText.h"
#include "IniFile.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace vqx;

namespace {

std::string TempPath(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("vqx_platform_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(IniFile, KeepsSectionAndKeyOrderAcrossRewrite)
{
    const std::string path = TempPath("order.ini");
    {
        std::ofstream f(path);
        f << "[Zeta]\nb=2\na=1\n\n[Alpha]\nz=26\ny=25\nx=24\n";
    }
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("Alpha", "y", "changed"));
    ASSERT_TRUE(ini.WriteString("Alpha", "new", "last"));
    ASSERT_TRUE(ini.WriteString("Beta", "k", "v"));

    TIniFile again(path);
    EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"Zeta", "Alpha", "Beta"}));
    EXPECT_EQ(again.ReadSection("Zeta"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(again.ReadSection("alpha"), (std::vector<std::string>{"z", "y", "x", "new"}));
    EXPECT_EQ(again.ReadString("ALPHA", "Y", ""), "changed");
    EXPECT_EQ(ReadAll(path), "[Zeta]\nb=2\na=1\n\n[Alpha]\nz=26\ny=changed\nx=24\nnew=last\n\n[Beta]\nk=v\n");
}

TEST(IniFile, IntegersAndDefaults)
{
    const std::string path = TempPath("ints.ini");
    {
        std::ofstream f(path);
        f << "[C]\ndec=42\nneg=-7\nhex=0x1F\ndollar=$10\ntext=abc\nempty=\nhuge=99999999999\nmixed=12ab\n";
    }
    TIniFile ini(path);
    struct Case {
        const char* key;
        int expected;
    } cases[] = {{"dec", 42},   {"neg", -7},   {"hex", 31},    {"dollar", 16}, {"text", 2},
                 {"empty", 2}, {"huge", 2},   {"mixed", 2},   {"missing", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadInteger("C", c.key, 2), c.expected) << c.key;
    EXPECT_EQ(TIniFile(TempPath("none.ini")).ReadString("C", "x", "def"), "def");
}

TEST(IniFile, EraseAndDelete)
{
    const std::string path = TempPath("erase.ini");
    std::remove(path.c_str());
    TIniFile ini(path);
    ini.WriteString("A", "1", "x");
    ini.WriteString("A", "2", "y");
    ini.WriteString("B", "1", "z");
    ini.DeleteKey("A", "1");
    ini.EraseSection("B");
    TIniFile again(path);
    EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"A"});
    EXPECT_EQ(again.ReadSection("A"), std::vector<std::string>{"2"});
}

TEST(FixedText, CutsAtWidthLessOneNeverInsideACharacter)
{
    struct Case {
        std::string text;
        size_t width;
        std::string expected;
    } cases[] = {
        {"abc", 8, "abc"},
        {"abcdefgh", 8, "abcdefg"},
        {"abcdefg", 8, "abcdefg"},
        {"", 4, ""},
        // "한" is three bytes: a field of 5 holds one of them and not half of the next.
        {"한한", 5, "한"},
        {"a한", 5, "a한"},
        {"a한", 4, "a"},
        {"ab한", 4, "ab"},
        {"x", 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> field(c.width, 'Z');
        CopyToField(field.data(), field.size(), c.text);
        EXPECT_EQ(FieldText(field.data(), field.size()), c.expected) << c.text << " in " << c.width;
        for (size_t i = c.expected.size(); i < field.size(); ++i)
            EXPECT_EQ(field[i], 0) << "zero fill at " << i;
    }
}

TEST(CriticalSection, ReleaseIsRefusedForAThreadThatDoesNotHoldIt)
{
    TCriticalSection cs;
    EXPECT_FALSE(cs.Leave());
    cs.Enter();
    cs.Enter();
    EXPECT_TRUE(cs.HeldByCurrentThread());
    EXPECT_EQ(cs.Depth(), 2);
    bool otherLeft = true, otherHeld = true, otherTook = true;
    std::thread t([&] {
        otherHeld = cs.HeldByCurrentThread();
        otherLeft = cs.Leave();
        otherTook = cs.TryEnter();
    });
    t.join();
    EXPECT_FALSE(otherHeld);
    EXPECT_FALSE(otherLeft);
    EXPECT_FALSE(otherTook);
    EXPECT_TRUE(cs.Leave());
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.HeldByCurrentThread());
    std::thread t2([&] {
        otherTook = cs.TryEnter();
        cs.Leave();
    });
    t2.join();
    EXPECT_TRUE(otherTook);
}

TEST(Event, AutoResetWakesOneWaitManualResetStays)
{
    TEvent autoEv(false, false);
    EXPECT_FALSE(autoEv.WaitFor(10));
    autoEv.Set();
    EXPECT_TRUE(autoEv.WaitFor(0));
    EXPECT_FALSE(autoEv.WaitFor(0));

    TEvent manual(true, true);
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(manual.WaitFor(0));
    manual.Reset();
    EXPECT_FALSE(manual.WaitFor(0));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        autoEv.Set();
    });
    EXPECT_TRUE(autoEv.WaitFor(5000));
    setter.join();
}

TEST(DynLib, DllNamesAreLookedUpAsSharedObjects)
{
    EXPECT_EQ(NativeLibraryName("Plugin/Vqxrs232.dll"), "Plugin/Vqxrs232.so");
    EXPECT_EQ(NativeLibraryName("Plugin/VQX.DLL"), "Plugin/VQX.so");
    EXPECT_EQ(NativeLibraryName("Plugin/VqxRgraph.rpu"), "Plugin/VqxRgraph.rpu");
    EXPECT_EQ(LoadLibraryFile("/nonexistent/x.so"), nullptr);
    EXPECT_FALSE(LastLibraryError().empty());
}

class WorkerThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char arg0[] = "test";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
};

TEST_F(WorkerThreadTest, SynchronizeRunsOnTheMainThreadWhileItWaits)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<int> loops{0};
    TWorkerThread worker([&](TWorkerThread& self) {
        self.Synchronize([&] { ranOnMain = IsMainThread(); });
        while (!self.Terminated()) {
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    QTimer::singleShot(50, [&] { worker.Terminate(); });
    EXPECT_TRUE(worker.WaitFor(5000));
    EXPECT_TRUE(ranOnMain);
    EXPECT_GT(loops.load(), 0);
    EXPECT_FALSE(worker.Running());
}

TEST_F(WorkerThreadTest, TerminateCancelsASynchronizeTheMainThreadNeverTook)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> answered{true};
    TWorkerThread worker([&](TWorkerThread& self) { answered = self.Synchronize([&] { ran = true; }); });
    worker.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // main thread does not pump
    worker.Terminate();
    while (worker.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QCoreApplication::processEvents();  // the posted call now finds itself cancelled
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
}

TEST_F(WorkerThreadTest, PostToMainThreadKeepsOrder)
{
    std::vector<int> order;
    std::thread t([&] {
        for (int i = 0; i < 5; ++i)
            PostToMainThread([&order, i] { order.push_back(i); });
    });
    t.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}
