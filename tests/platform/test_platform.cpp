#include "ChildProcess.h"
#include "CriticalSection.h"
#include "DynLib.h"
#include "Event.h"
#include "FieldText.h"
#include "FullDisk.h"
#include "IniFile.h"
#include "SaveWhole.h"
#include "SharedMemory.h"
#include "TraceViewer.h"
#include "WaitFor.h"
#include "WaitUntil.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

// A settings save touches only the lines it changes: comments, repeated keys, spacing and line
// ends of the rest come back as they were.
TEST(IniFile, KeepsEveryLineItDoesNotChange)
{
    struct Case {
        const char* name;
        const char* before;
        const char* after;  // after Config/Language := kor, Config/ShowMode := 2
    } cases[] = {
        {"comments and repeated keys",
         "; settings\n[Config]\n# chosen by the operator\nLanguage = eng \n\n[TempleteNameRule]\nA=first\nB=second\n"
         "A=again\n;end\n",
         "; settings\n[Config]\n# chosen by the operator\nLanguage =kor\nShowMode=2\n\n[TempleteNameRule]\nA=first\n"
         "B=second\nA=again\n;end\n"},
        {"untouched values keep their spaces",
         "[Other]\n  spaced =  two words  \n[Config]\nShowMode=0\n",
         "[Other]\n  spaced =  two words  \n[Config]\nShowMode=2\nLanguage=kor\n"},
        {"CR LF line ends and a byte order mark",
         "\xEF\xBB\xBF[Config]\r\nLanguage=eng\r\n;x\r\n",
         "\xEF\xBB\xBF[Config]\r\nLanguage=kor\r\nShowMode=2\r\n;x\r\n"},
        {"a section that is not there yet", ";only a comment\n", ";only a comment\n\n[Config]\nLanguage=kor\nShowMode=2\n"},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("lines.ini");
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << c.before;
        }
        TIniFile ini(path);
        ASSERT_TRUE(ini.WriteString("Config", "Language", "kor")) << c.name;
        ASSERT_TRUE(ini.WriteInteger("config", "ShowMode", 2)) << c.name;
        EXPECT_EQ(ReadAll(path), c.after) << c.name;
    }
}

TEST(IniFile, RepeatedKeysReadAsTheLastAndAWriteChangesThatLine)
{
    const std::string path = TempPath("repeat.ini");
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << "[T]\nA=first\nB=second\nA=again\n";
    }
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("T", "A", ""), "again");
    EXPECT_EQ(ini.ReadSection("T"), (std::vector<std::string>{"A", "B"}));
    ASSERT_TRUE(ini.WriteString("T", "a", "third"));
    EXPECT_EQ(ReadAll(path), "[T]\nA=first\nB=second\nA=third\n");
    ASSERT_TRUE(ini.DeleteKey("T", "A"));
    EXPECT_EQ(ReadAll(path), "[T]\nB=second\n");
}

// Bytes a write may put in a file, as a full disk allows: the save fails and the old file stays.
TEST(SaveWholeFile, AFailedWriteLeavesTheOldFileAndSaysWhy)
{
    const std::string path = TempPath("whole.ini");
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << "[Config]\nLanguage=eng\n";
    }
    TIniFile ini(path);
    bool ok = true;
    {
        const fixture::TFileSizeLimit full(8);
        ok = ini.WriteString("Config", "Language", std::string(200, 'k'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadAll(path), "[Config]\nLanguage=eng\n");
    std::string why;
    {
        const fixture::TFileSizeLimit full(8);
        ok = SaveWholeFile(path, std::string(100, 'x'), &why);
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ReadAll(path), "[Config]\nLanguage=eng\n");
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(e.path().filename().string().find("whole.ini."), std::string::npos) << "a temporary file stays";
    EXPECT_TRUE(SaveWholeFile(path, "new", &why));
    EXPECT_EQ(ReadAll(path), "new");
}

// A file written only where no file has its name: made as any new file is (0666 less the umask,
// as a log a colleague reads must be), never over a file that is there, and nothing left beside.
TEST(SaveWholeFile, ANewFileTakesTheUmasksModeAndNeverReplacesOne)
{
    const std::string path = TempPath("new.csv");
    std::filesystem::remove(path);
    const struct {
        mode_t Umask;
        fs::perms Mode;
    } cases[] = {
        {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
        {077, fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Umask);
        fs::remove(path);
        const mode_t was = ::umask(c.Umask);
        std::string why;
        const bool ok = SaveNewWholeFile(path, "a;b\n", &why);
        ::umask(was);
        ASSERT_TRUE(ok) << why;
        EXPECT_EQ(ReadAll(path), "a;b\n");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, c.Mode);
    }
    std::string why;
    EXPECT_FALSE(SaveNewWholeFile(path, "other", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ReadAll(path), "a;b\n");
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_TRUE(e.path().filename() == "new.csv" || e.path().filename().string().find("new.csv.") == std::string::npos)
            << "a temporary file stays: " << e.path();
}

// A log's name may take all 255 bytes a folder allows: its temporary file's name fits all the
// same (cut, never inside a character), the file goes in whole by either road, the folder holds
// nothing else after, and a replace keeps the old file's permissions.
TEST(SaveWholeFile, ANameOfUpTo255BytesIsWrittenWholeWithNothingLeftBeside)
{
    const std::string folder = TempPath("long");
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string korean = "\xea\xb0\x80";  // one character of three bytes
    struct Case {
        const char* Name;
        std::string File;
    };
    std::string wide;
    while (wide.size() + korean.size() + 4 <= 255)
        wide += korean;
    const Case cases[] = {
        {"240 bytes", std::string(236, 'a') + ".csv"},
        {"248 bytes", std::string(244, 'b') + ".csv"},
        {"255 bytes", std::string(251, 'c') + ".csv"},
        {"three-byte characters to 253 bytes", wide + ".csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_LE(c.File.size(), 255u);
        const std::string path = folder + "/" + c.File;
        std::string why;
        ASSERT_TRUE(PutWholeFile(path, "first", false, &why)) << why;
        EXPECT_EQ(ReadAll(path), "first");
        EXPECT_FALSE(PutWholeFile(path, "second", false, &why)) << "never over a file there";
        EXPECT_EQ(why, std::strerror(EEXIST));
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_TRUE(PutWholeFile(path, "third", true, &why)) << why;
        EXPECT_EQ(ReadAll(path), "third");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{c.File});
        fs::remove(path);
    }
    // The temporary file's own name: within the limit, and whole characters of the log's name.
    const std::string beside = NameBeside(folder + "/" + wide + ".csv", ".123456.7.new");
    const std::string name = beside.substr(folder.size() + 1);
    EXPECT_EQ(name, wide.substr(0, 240) + ".123456.7.new");
    EXPECT_EQ(NameBeside(folder + "/short.csv", ".1.new"), folder + "/short.csv.1.new");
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

TEST(FieldText, CutsAtWidthLessOneNeverInsideACharacter)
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

TEST(FieldText, AnOpenFieldTakesItsWholeWidthNeverInsideACharacter)
{
    // A sample's 10-byte status text: a text of 10 bytes fills it without a terminating zero.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"abcdefghij", "abcdefghij"},
        {"abcdefghijk", "abcdefghij"},
        {"abcdefg한", "abcdefg한"},   // 7 + 3 bytes: exactly full
        {"abcdefgh한", "abcdefgh"},   // 8 + 3 bytes: the character does not fit, and is not halved
        {"한한한한", "한한한"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char field[10];
        std::memset(field, 'Z', sizeof field);
        EXPECT_EQ(CopyToField(field, c.text, TFieldEnd::Open), c.expected.size()) << c.text;
        EXPECT_EQ(std::string(field, strnlen(field, sizeof field)), c.expected) << c.text;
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
    EXPECT_TRUE(autoEv.WaitFor(60000));
    setter.join();
}

TEST(Event, EachSetOfAnAutoResetEventLetsExactlyOneOfManyWaitsThrough)
{
    // Waits that find the event set and waits that sleep on it, side by side: every Set is
    // taken once, never twice. A manual-reset event lets every wait through until reset.
    constexpr int kWaiters = 4, kSets = 2000;
    TEvent ev(false, false);
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w)
        waiters.emplace_back([&, w] {
            while (!stop.load()) {
                if (ev.WaitFor(w % 2 == 0 ? 0 : 20))
                    ++taken;
                else if (w % 2 == 0)
                    std::this_thread::yield();
            }
        });
    int lost = 0;
    for (int i = 1; i <= kSets; ++i) {
        ev.Set();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (taken.load() < i && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        if (taken.load() < i) {
            ++lost;
            break;
        }
    }
    stop = true;
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(taken.load(), kSets);
    EXPECT_FALSE(ev.IsSet());

    TEvent manual(true, false);
    std::atomic<int> through{0};
    std::vector<std::thread> all;
    for (int w = 0; w < kWaiters; ++w)
        all.emplace_back([&] {
            if (manual.WaitFor(60000))
                ++through;
        });
    manual.Set();
    manual.Set();
    for (std::thread& t : all)
        t.join();
    EXPECT_EQ(through.load(), kWaiters);
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    manual.Reset();
    EXPECT_FALSE(manual.WaitFor(0));
}

TEST(DynLib, DllNamesAreLookedUpAsSharedObjects)
{
    EXPECT_EQ(NativeLibraryName("Plugin/Vqxrs232.dll"), "Plugin/Vqxrs232.so");
    EXPECT_EQ(NativeLibraryName("Plugin/VQX.DLL"), "Plugin/VQX.so");
    EXPECT_EQ(NativeLibraryName("Plugin/VqxRgraph.rpu"), "Plugin/VqxRgraph.rpu");
    EXPECT_EQ(LoadLibraryFile("/nonexistent/x.so"), nullptr);
    EXPECT_FALSE(LastLibraryError().empty());
}

// A library named by a file is taken only as a bare file name of the plug-in folder; a file
// of the same name beside the folder or on the system's paths is never reached.
TEST(DynLib, OnlyABareNameOfAFileInThePluginFolderIsTaken)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vqx_plugin_names_" + std::to_string(getpid()));
    fs::create_directories(root / "Plugin");
    fs::create_directories(root / "evil");
    for (const char* f : {"Plugin/Good.so", "evil/fake.so", "Outside.so"})
        std::ofstream(root / f) << "x";
    const std::string folder = (root / "Plugin").string() + "/";
    struct Case {
        const char* Entry;
        const char* Refusal;  // empty: taken
        const char* File;     // the file taken, below the plug-in folder
    };
    const std::string missing = "no such file in the plug-in folder " + folder;
    const Case cases[] = {
        {"Good.so", "", "Good.so"},
        {"Good.dll", "", "Good.so"},
        {".\\Good.dll", "", "Good.so"},
        {"./Good.so", "", "Good.so"},
        {"../evil/fake.so", "a path that leaves the plug-in folder", ""},
        {"..\\..\\evil\\fake.so", "a path that leaves the plug-in folder", ""},
        {"../Outside.so", "a path that leaves the plug-in folder", ""},
        {"..", "a path that leaves the plug-in folder", ""},
        {"sub/../Good.so", "a path that leaves the plug-in folder", ""},
        {"evil/fake.so", "a path, not a bare file name", ""},
        {"C:fake.so", "an absolute path", ""},
        {"c:\\evil\\fake.dll", "an absolute path", ""},
        {"", "no file name", ""},
        {".", "no file name", ""},
        {"Outside.so", missing.c_str(), ""},
        {"libc.so.6", missing.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry);
        std::string path = "untouched";
        EXPECT_EQ(PluginFileRefusal(folder, c.Entry, &path), c.Refusal);
        EXPECT_EQ(path, *c.Refusal ? std::string("untouched") : folder + c.File);
    }
    const std::string absolute = (root / "evil" / "fake.so").string();
    EXPECT_EQ(PluginFileRefusal(folder, absolute, nullptr), "an absolute path");
    fs::remove_all(root);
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
    // The test stands in for the event loop until the call has run.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return ranOnMain.load() && loops.load() > 0; }));
    worker.Terminate();
    EXPECT_TRUE(worker.WaitFor(60000));
    EXPECT_TRUE(ranOnMain);
    EXPECT_GT(loops.load(), 0);
    EXPECT_FALSE(worker.Running());
}

TEST_F(WorkerThreadTest, TerminateCancelsASynchronizeTheMainThreadNeverTook)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> answered{true};
    std::atomic<bool> synchronizing{false};
    TWorkerThread worker([&](TWorkerThread& self) {
        synchronizing = true;
        answered = self.Synchronize([&] { ran = true; });
    });
    ASSERT_TRUE(worker.Start());
    // The main thread does not pump from here on: the call is posted and never taken.
    ASSERT_TRUE(WaitUntil([&] { return synchronizing.load(); }, 60000));
    worker.Terminate();
    ASSERT_TRUE(WaitUntil([&] { return !worker.Running(); }, 60000)) << "the worker still waits for the main thread";
    QCoreApplication::processEvents();  // the posted call now finds itself cancelled
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
}

// A thread that ignores its terminate flag costs its owner the stop time-out, not a hang; the
// thread goes on with its own state (the object is gone) and the line names what happened.
TEST_F(WorkerThreadTest, AThreadThatDoesNotStopIsLetGoAfterTheStopTimeOut)
{
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto sawTerminate = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto t0 = std::chrono::steady_clock::now();
    {
        TWorkerThread worker([release, sawTerminate, ended](TWorkerThread& self) {
            // Let go by the test only after the owner is gone; the deadline turns an owner that
            // waits for it into a failure rather than a hang.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
            while (!release->load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawTerminate->store(self.Terminated() && self.Running());
            ended->store(true);
        });
        worker.StopTimeoutMs = 100;
        ASSERT_TRUE(worker.Start());
    }
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(ended->load()) << "the owner waited for the thread's end";
    EXPECT_GE(waited, std::chrono::milliseconds(100)) << "the owner gave the thread its stop time-out";
    EXPECT_LT(waited, std::chrono::seconds(120)) << "backstop: the owner hung on the thread";
    const std::string line = vqxtest::ReceiveTraceLine(fd, "TWorkerThread");
    EXPECT_EQ(line.rfind("TWorkerThread : thread did not stop within 100 ms, detached|14|Veltrisan|0|2|-1|", 0), 0u)
        << line;
    vqxtest::UnbindOwnTraceSocket(fd);

    release->store(true);
    EXPECT_TRUE(WaitUntil([&] { return ended->load(); }, 60000));
    EXPECT_TRUE(sawTerminate->load()) << "the let-go thread still reads its own flags";
}

// The shared wait: answers as soon as the condition holds and is bounded; on no thread does it run
// a posted call, so the caller's state stays as it was while it waits.
TEST_F(WorkerThreadTest, WaitUntilIsBoundedAndNeverRunsPostedCalls)
{
    bool ran = false;
    PostToMainThread([&] { ran = true; });
    EXPECT_FALSE(WaitUntil([&] { return ran; }, 30)) << "the main thread's wait ran a posted call";

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitUntil([] { return false; }, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    // Answers at the look that finds the condition, long before the bound.
    int asked = 0;
    t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return ++asked == 3; }, 180000));
    EXPECT_EQ(asked, 3) << "looked again after the condition held";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120)) << "backstop: waited out the bound";

    std::atomic<bool> sawPosted{true};
    std::thread worker([&] { sawPosted = WaitUntil([&] { return ran; }, 50); });
    worker.join();
    EXPECT_FALSE(sawPosted) << "a worker's wait ran the main thread's call";
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran) << "the call runs when the event loop takes it";
}

// A command on the main thread stops a worker that is handing a result over and posting more:
// nothing runs inside the command. The call posted before it runs only after the command has
// returned, the hand-over the main thread never took is given up, and what the worker posted
// for its owner is dropped with the owner.
TEST_F(WorkerThreadTest, StoppingAWorkerFromACommandRunsNoPostedCallInside)
{
    std::vector<std::string> order;
    std::atomic<bool> handedOver{true};
    std::atomic<bool> handingOver{false};
    auto owner = std::make_unique<QObject>();
    auto worker = std::make_unique<TWorkerThread>([&, o = owner.get()](TWorkerThread& self) {
        PostToMainThread(o, [&order] { order.push_back("worker's result"); });
        handingOver = true;
        handedOver = self.Synchronize([&order] { order.push_back("hand-over"); });
        while (!self.Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(WaitUntil([&] { return handingOver.load(); }, 60000));
    PostToMainThread([&order] { order.push_back("posted before"); });

    // The command, as a menu action runs it from the event loop: stop, then delete the owner.
    order.push_back("command begins");
    worker->Terminate();
    EXPECT_TRUE(worker->WaitFor(60000));
    worker.reset();
    owner.reset();
    order.push_back("command ends");

    vqxtest::RunPosted();
    EXPECT_FALSE(handedOver) << "the hand-over the main thread never took is given up";
    EXPECT_EQ(order, (std::vector<std::string>{"command begins", "command ends", "posted before"}));
}

// Off the main thread the join is a plain bounded wait for the thread's end.
TEST_F(WorkerThreadTest, WaitForIsABoundedJoinOnEveryThread)
{
    std::atomic<bool> release{false};
    TWorkerThread worker([&](TWorkerThread& self) {
        while (!release.load() && !self.Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(worker.WaitFor(0)) << "a thread never started has ended";
    ASSERT_TRUE(worker.Start());
    bool endedEarly = true;
    std::thread waiter([&] { endedEarly = worker.WaitFor(20); });
    waiter.join();
    EXPECT_FALSE(endedEarly);
    EXPECT_FALSE(worker.WaitFor(20));
    release = true;
    bool ended = false;
    std::thread joiner([&] { ended = worker.WaitFor(60000); });
    joiner.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(worker.Running());
    release = false;
    ASSERT_TRUE(worker.Start()) << "a thread that ended starts again";
    EXPECT_FALSE(worker.WaitFor(20));
    worker.Terminate();
    EXPECT_TRUE(worker.WaitFor(60000));
}

// A worker whose thread cannot start (no address space left for its stack) is told by Start's
// false, not by an exception: it is not running, a wait for it ends at once, and its callback
// never runs. Once there is room again, the same worker starts. Run in a fresh process: one that
// ran other cases keeps their ended threads' stacks for reuse, and a thread on a kept stack needs
// no new room.
TEST_F(WorkerThreadTest, AThreadThatCannotStartIsToldByStartNotThrown)
{
    VQX_EXPECT_THREAD_CASE_PASSES("WorkerThreadTest.DISABLED_AThreadThatCannotStartIsToldByStartNotThrownInAFreshProcess");
}

// Run by the case above. In a forked child whose address space may grow by 2 MB only, the 8 MB
// stack does not fit.
TEST_F(WorkerThreadTest, DISABLED_AThreadThatCannotStartIsToldByStartNotThrownInAFreshProcess)
{
    const int status = vqxtest::RunWithSoftAddressGrowth(
        2LL << 20,
        [&](const rlimit& old) {
            std::atomic<int> runs{0};
            vqx::TWorkerThread w([&](vqx::TWorkerThread&) { ++runs; });
            bool started = true;
            try {
                started = w.Start();
            } catch (...) {
                return 1;
            }
            if (started || w.Running() || !w.WaitFor(0) || runs != 0)
                return 2;
            if (setrlimit(RLIMIT_AS, &old) != 0)
                return 91;
            if (!w.Start() || !w.WaitFor(60000) || runs != 1)
                return 3;
            return 0;
        },
        60);
    VQX_EXPECT_CHILD_PASSED(status);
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

// A call posted for an object is dropped when the object is deleted first; the calls around it
// keep their order.
TEST_F(WorkerThreadTest, PostToMainThreadForAnObjectGoneByThenIsDropped)
{
    std::vector<int> order;
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    std::thread t([&, k = kept.get(), g = gone.get()] {
        PostToMainThread(k, [&order] { order.push_back(1); });
        PostToMainThread(g, [&order] { order.push_back(2); });
        PostToMainThread(k, [&order] { order.push_back(3); });
    });
    t.join();
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// ---------------------------------------------------------------- shared memory

namespace {
std::string UniqueShareName(const char* what)
{
    return std::string("test.") + what + "." + std::to_string(getpid());
}
}  // namespace

// A process killed while it holds the lock: the other process takes the lock within its
// time-out, learns that the holder died, and finds every byte the holder wrote.
TEST(SharedMemory, HolderKilledInsideIsRecoveredWithTheBytesIntact)
{
    const std::string name = UniqueShareName("killed");
    TSharedMemory creator(name);
    ASSERT_TRUE(creator.Open(256));
    ASSERT_TRUE(creator.Created());

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child uses the mapping it inherited: lock, write, tell the parent, then hang.
        if (creator.Mutex().Lock(60000) != TLockResult::Locked)
            _exit(2);
        auto* bytes = static_cast<unsigned char*>(creator.Data());
        for (int i = 0; i < 256; ++i)
            bytes[i] = static_cast<unsigned char>(i ^ 0x5A);
        const char c = 'x';
        (void)!write(ready[1], &c, 1);
        for (;;)
            pause();
    }
    vqxtest::TChildGuard holder(child);
    close(ready[1]);
    const bool locked = vqxtest::ReadByteWithin(ready[0], 'x', 60000);
    close(ready[0]);
    ASSERT_TRUE(locked) << "the child took the lock";

    TSharedMemory other(name);  // a second mapping, opened by name
    ASSERT_TRUE(other.Open(256));
    EXPECT_FALSE(other.Created());
    EXPECT_EQ(other.Size(), 256u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(other.Mutex().Lock(50), TLockResult::TimedOut) << "held by the live child";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50)) << "gave up before its bound";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << "backstop: waited for the holder";

    kill(child, SIGKILL);
    const int status = holder.Wait(60);
    ASSERT_NE(status, -1) << "the killed child was not reaped in time";
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_EQ(other.Mutex().Lock(60000), TLockResult::Recovered);
    const auto* bytes = static_cast<const unsigned char*>(other.Data());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i ^ 0x5A)) << "byte " << i;
    other.Mutex().Unlock();
    EXPECT_EQ(creator.Mutex().Lock(60000), TLockResult::Locked) << "consistent again for everyone";
    creator.Mutex().Unlock();
}

TEST(SharedMemory, CreatorRemovesTheNameAndOpenersNeedASize)
{
    const std::string name = UniqueShareName("names");
    {
        TSharedMemory a(name);
        EXPECT_FALSE(a.Open(0));
        ASSERT_TRUE(a.Open(64));
        TSharedMemory b(name);
        ASSERT_TRUE(b.Open(16));
        EXPECT_EQ(b.Size(), 64u) << "an opener gets the creator's size";
        static_cast<char*>(a.Data())[63] = 7;
        EXPECT_EQ(static_cast<char*>(b.Data())[63], 7);
    }
    EXPECT_FALSE(fs::exists("/dev/shm" + SharedObjectName(name)));
    EXPECT_FALSE(fs::exists("/dev/shm" + SharedObjectName(name + "_Mutex")));
    EXPECT_EQ(SharedObjectName("COM1/x_DQMutex"), "/vqx.COM1_x_DQMutex");
}
