#include "AddressRoom.h"
#include "ChildProcess.h"
#include "PinzLoader.h"
#include "TraceViewer.h"
#include "WaitFor.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class TraceViewer {
public:
    // A line that must come may be held back long on a loaded machine: the bound only costs
    // time when it never comes.
    TraceViewer() : fd(vqxtest::BindOwnTraceSocket(60000)), bound(fd >= 0) {}
    ~TraceViewer() { vqxtest::UnbindOwnTraceSocket(fd); }
    // The next line that carries token; lines that other test processes trace meanwhile are skipped.
    std::string Receive(const std::string& token)
    {
        bool zero = true;
        std::string line = vqxtest::ReceiveTraceLine(fd, token, &zero);
        EXPECT_TRUE(zero) << "the line is sent with its terminating zero";
        return line;
    }
    int fd;
    bool bound;
};

}  // namespace

// One process binds the viewer's socket for all its cases: test processes run side by side.
TEST(Trace, PlaceSuffixAndLengthReachTheViewer)
{
    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound) << "another trace viewer is running";
    const std::string tok = "T" + std::to_string(getpid());

    TraceSetPlace(117, "TPinzMgr::GetDevPinzList", "ClsPinzMgr");
    TraceMessage(0, "%s Load DevPin : %s", tok.c_str(), "VqxmbDevice.dll");
    EXPECT_EQ(viewer.Receive(tok),
              tok + " Load DevPin : VqxmbDevice.dll|14|Veltrisan|0|0|-1|117|TPinzMgr::GetDevPinzList|ClsPinzMgr");
    TraceMessage(4, "%s second %d", tok.c_str(), 2);
    EXPECT_EQ(viewer.Receive(tok), tok + " second 2") << "the place goes with the first line only";

    TraceSetPlace(12, "ClsMbm::SendData", "ClsMbm");
    TraceMessageEx(1, 0, "%s TX %s", tok.c_str(), "01 03");
    EXPECT_EQ(viewer.Receive(tok), tok + " TX 01 03|14|Veltrisan|1|0|-1|12|ClsMbm::SendData|ClsMbm");

    const std::string big(6000, 'x');
    TraceSetPlace(1, "F", "G");
    TraceMessage(2, "%s %s", tok.c_str(), big.c_str());
    const std::string got = viewer.Receive(tok);
    EXPECT_EQ(got.size(), static_cast<size_t>(kTraceBufferSize - 1)) << "the line and its suffix fill the buffer";
    const std::string suffix = "|14|Veltrisan|0|2|-1|1|F|G";
    EXPECT_EQ(got.substr(got.size() - suffix.size()), suffix);
}

// A library the loader refuses is named with the loader's reason; a missing export is silent.
TEST(Trace, LoaderNamesALibraryThatFailsToLoad)
{
    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound);
    const std::string dir = ::testing::TempDir();
    const std::string bad = dir + "NotAnObject" + std::to_string(getpid()) + ".so";
    FILE* f = std::fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not an object file", f);
    std::fclose(f);

    EXPECT_EQ(PINZ_LoadDll(bad.c_str()), nullptr);
    const std::string line = viewer.Receive("Loading Fail : " + bad + ", ");
    EXPECT_NE(line.find("|14|Veltrisan|0|2|-1|"), std::string::npos) << line;
    EXPECT_NE(line.find("|PINZ_LoadDll|PinzLoader"), std::string::npos) << line;
    std::remove(bad.c_str());

    const std::string noDelete = std::string(VQX_FIXTURE_DIR) + "/FixtureNoDelete.so";
    EXPECT_EQ(PINZ_LoadDll(noDelete.c_str()), nullptr);
    TraceMessage(0, "Loading Fail marker %d", getpid());
    EXPECT_EQ(viewer.Receive("Loading Fail"), "Loading Fail marker " + std::to_string(getpid()))
        << "a missing export is not traced";
}

// A viewer that reads slower than four threads trace still gets every line, each thread's in order.
TEST(Trace, ASlowViewerGetsEveryLineInOrder)
{
    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound) << "another trace viewer is running";
    const std::string tok = "S" + std::to_string(getpid()) + " ";
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t)
        tracers.emplace_back([&tok, t] {
            for (int i = 0; i < kLines; ++i)
                TraceMessage(1, "%s%d %d", tok.c_str(), t, i);
        });
    int next[kThreads] = {};
    int received = 0;
    bool inOrder = true;
    for (;;) {
        const std::string line = viewer.Receive(tok);
        if (line == "<nothing>")
            break;  // nothing for the viewer's whole time-out
        int t = -1, i = -1;
        if (std::sscanf(line.c_str() + tok.size(), "%d %d", &t, &i) != 2 || t < 0 || t >= kThreads)
            continue;
        inOrder = inOrder && i == next[t];
        next[t] = i + 1;
        if (++received == kThreads * kLines)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // the viewer's own work per line
    }
    for (auto& th : tracers)
        th.join();
    EXPECT_EQ(received, kThreads * kLines);
    EXPECT_TRUE(inOrder);
}

// A viewer far slower than four tracing threads: what waits for it is bounded. Lines past the
// bound are dropped, and one line after those that were kept says how many; every line is
// either received, in its thread's order, or counted in such a line.
TEST(Trace, AFloodedSlowViewerKeepsTheQueueBoundedAndCountsWhatItDropped)
{
    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound) << "another trace viewer is running";
    const std::string tok = "F" + std::to_string(getpid()) + " ";
    const std::string pad(3800, 'x');
    constexpr int kThreads = 4, kLines = 3000;
    const int lineCost = static_cast<int>(tok.size() + 12 + pad.size() + kTraceLineOverhead);
    const int boundLines = static_cast<int>(kTraceQueueBytes) / lineCost;
    std::atomic<int> tracing{kThreads};
    std::atomic<int> traced{0};
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t)
        tracers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                TraceMessage(1, "%s%d %d %s", tok.c_str(), t, i, pad.c_str());
                ++traced;
            }
            --tracing;
        });
    // The viewer starts reading once twice the bound's worth has been traced: past the bound
    // whatever the machine's speed, with the tracing still going on while it reads.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return traced >= 2 * boundLines || tracing == 0; }));
    int next[kThreads] = {};
    int received = 0, receivedWhileTracing = 0, beforeMarker = -1, dropped = 0, markers = 0;
    bool inOrder = true;
    while (received + dropped < kThreads * kLines) {
        const std::string line = viewer.Receive("");  // the count comes without the token
        if (line == "<nothing>")
            break;  // nothing for the viewer's whole time-out
        int count = 0;
        if (std::sscanf(line.c_str(), "Trace : %d lines dropped, the viewer was too slow", &count) == 1) {
            dropped += count;
            ++markers;
            if (beforeMarker < 0)
                beforeMarker = received;
            continue;
        }
        if (line.compare(0, tok.size(), tok) != 0)
            continue;  // another test's late line
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + tok.size(), "%d %d", &t, &i), 2) << line.substr(0, 40);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        inOrder = inOrder && i >= next[t];
        next[t] = i + 1;
        ++received;
        if (tracing > 0)
            ++receivedWhileTracing;
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // the viewer's own work per line
    }
    for (auto& th : tracers)
        th.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received + dropped, kThreads * kLines) << "every line is received or counted";
    ASSERT_GE(markers, 1) << "a flood this size passes the bound";
    // Lines still held when the first drop came: at most the bound's worth, besides the few that
    // already sat in the socket.
    EXPECT_LE(beforeMarker - receivedWhileTracing, boundLines + 64);
    EXPECT_GT(dropped, 0);
}

// With no viewer, lines are dropped at once: the caller's errno is kept, nothing is written to the
// console, and nothing waits for a viewer, so one that comes later gets its lines at once.
TEST(Trace, NobodyListeningIsSilent)
{
    const std::string nobody = "TFormTrace.nobody." + std::to_string(getpid());
    setenv("VQX_TRACE_SOCKET", nobody.c_str(), 1);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    errno = EDOM;
    for (int i = 0; i < 5000; ++i)
        TraceMessage(4, "dropped %d", i);
    EXPECT_EQ(errno, EDOM);

    // A line waiting 500 ms on a missing viewer would keep the marker for 40 minutes; the viewer
    // gives up after 2 s.
    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound) << "another trace viewer is running";
    const std::string tok = "N" + std::to_string(getpid()) + " ";
    TraceMessage(0, "%smarker", tok.c_str());
    EXPECT_EQ(viewer.Receive(tok), tok + "marker");
    // The marker went out after every dropped line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A line that finds nobody tells hot paths to make none; a viewer that binds later under the
// name lines go to is found without any line, and the lines those paths make from then on reach it.
TEST(Trace, ViewerBoundLaterIsFoundWithoutALine)
{
    const std::string later = "TFormTrace." + std::to_string(getpid());  // the name TraceViewer binds
    setenv("VQX_TRACE_SOCKET", later.c_str(), 1);
    TraceMessage(0, "to nobody");
    EXPECT_TRUE(vqxtest::WaitFor([] { return !TraceListening(); }));

    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound) << "another trace viewer is running";
    EXPECT_TRUE(vqxtest::WaitFor([] { return TraceListening(); }));
    const std::string tok = "L" + std::to_string(getpid()) + " ";
    for (int i = 0; i < 3; ++i) {
        if (TraceListening()) {
            TraceSetPlace(77, "Hot::Path", "Hot");
            TraceMessageEx(1, 0, "%sframe %d", tok.c_str(), i);
        }
    }
    EXPECT_EQ(viewer.Receive(tok), tok + "frame 0|14|Veltrisan|1|0|-1|77|Hot::Path|Hot");
    EXPECT_EQ(viewer.Receive(tok), tok + "frame 1|14|Veltrisan|1|0|-1|77|Hot::Path|Hot");
    EXPECT_EQ(viewer.Receive(tok), tok + "frame 2|14|Veltrisan|1|0|-1|77|Hot::Path|Hot");
}

// A forked child has only the thread that forked, not the trace sender's: its lines go out at
// once and it ends by itself. Forked while the parent's sender is busy with lines, so that some
// forks come while its thread holds its lock.
TEST(Trace, AForkedChildTracesWithoutTheSendersThreadAndEnds)
{
    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound) << "another trace viewer is running";
    const std::string tok = "F" + std::to_string(getpid()) + " ";
    TraceMessage(0, "%sparent", tok.c_str());
    ASSERT_EQ(viewer.Receive(tok), tok + "parent") << "the sender's thread runs";
    const std::string childTok = "C" + std::to_string(getpid()) + " ";
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        // Few enough that the viewer's short queue keeps room for the child's line.
        for (int k = 0; k < 3; ++k)
            TraceMessage(0, "%sbusy %d", tok.c_str(), k);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TraceMessage(0, "%schild %d", childTok.c_str(), i);
            _exit(0);
        }
        const int status = vqxtest::WaitForChild(child, 120);
        ASSERT_NE(status, -1) << "the child did not end in time";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(viewer.Receive(childTok), childTok + "child " + std::to_string(i));
    }
}

TEST(WzTrace, BuildsTheStatusLineAndQueuesFromWorkers)
{
    struct Panel {
        std::vector<std::string> lines;
        std::vector<bool> onMain;
        void Receive(const char* text)
        {
            lines.emplace_back(text);
            onMain.push_back(vqx::IsMainThread());
        }
    } panel;
    TWzTrace none;
    none.Send(2, "a", "b");  // no receiver: nothing, no failure

    TWzTrace trace(TWzTrace::Receiver::Of<&Panel::Receive>(&panel));
    trace.Send(2, "", "Connected");
    std::thread worker([&] { trace.Send(4, "MbDevice", std::string(2000, 'y').c_str()); });
    worker.join();
    ASSERT_EQ(panel.lines.size(), 1u) << "a worker's line waits for the main thread";
    QApplication::processEvents();
    ASSERT_EQ(panel.lines.size(), 2u);
    EXPECT_EQ(panel.lines[0], "2||Connected|");
    EXPECT_EQ(panel.lines[1].size(), 1023u) << "status lines are cut to 1023 characters";
    EXPECT_EQ(panel.lines[1].rfind("4|MbDevice|yyy", 0), 0u);
    EXPECT_TRUE(panel.onMain[0] && panel.onMain[1]);
}

// A trace line whose sender thread cannot start (the address space has no room for its stack) is
// dropped, and the call returns as usual: the caller's work goes on. The next line, with room
// again, starts the thread and reaches the viewer. Run by the case below, in a process where
// this line is the first.
TEST(Trace, DISABLED_AFirstLineWhoseSenderCannotStart)
{
    TraceViewer viewer;
    ASSERT_TRUE(viewer.bound);
    // Only the main thread: the sender has not started.
    int tasks = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            tasks += e->d_name[0] != '.';
        closedir(d);
    }
    ASSERT_EQ(tasks, 1);
    const std::string tok = "N" + std::to_string(getpid()) + " ";
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    // 2 MB more than is mapped: the sender's thread record fits, its 8 MB stack does not.
    ASSERT_TRUE(vqxtest::LimitAddressGrowth(2LL << 20, false));
    EXPECT_NO_THROW(TraceMessage(0, "%sdropped", tok.c_str()));
    EXPECT_NO_THROW(TraceMessageEx(3, 0, "%sdropped too", tok.c_str()));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    TraceMessage(0, "%ssent", tok.c_str());
    EXPECT_EQ(viewer.Receive(tok), tok + "sent");
}

TEST(Trace, AFirstLineWhoseSenderCannotStartIsDroppedNotThrown)
{
    const int status = vqxtest::RunCaseInChild("Trace.DISABLED_AFirstLineWhoseSenderCannotStart", nullptr, nullptr, 60);
    ASSERT_NE(status, -1) << "the child did not end in time";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
