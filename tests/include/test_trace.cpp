#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Plays the trace viewer on a socket of this process's own, so that test processes running side
// by side neither share the viewer nor fill its short queue.
class TraceViewer {
public:
    TraceViewer()
    {
        const std::string name = std::string(kTraceSocketName) + "." + std::to_string(getpid());
        setenv("VQX_TRACE_SOCKET", name.c_str(), 1);
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + 1 + name.size()) == 0;
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TraceViewer()
    {
        unsetenv("VQX_TRACE_SOCKET");
        close(fd);
    }
    // The next line that carries token; lines that other test processes trace meanwhile are skipped.
    std::string Receive(const std::string& token)
    {
        char buf[8192];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return "<nothing>";
            std::string line(buf, static_cast<size_t>(n - 1));
            if (line.find(token) == std::string::npos)
                continue;
            EXPECT_EQ(buf[n - 1], '\0') << "the line is sent with its terminating zero";
            return line;
        }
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

TEST(Trace, NobodyListeningIsSilent)
{
    TraceMessage(4, "dropped %d", 1);
    SUCCEED();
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
