#include "TraceReader.h"

#include "TraceViewer.h"
#include "Tracedaq.h"
#include "model/ClsDeviceBase.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace mbtest {

namespace {

std::string NextMark(const char* sender)
{
    static int n = 0;
    return std::string("[") + sender + " mark " + std::to_string(++n) + "]";
}

// Two lines of the model library that carry text: a description's load of no runner (its product
// name text) traces one before and one after the load.
void SendModelMark(const std::string& text)
{
    mbdev::TDeviceBase mark;
    mark.PluginPath = "/nonexistent/";
    mark.DevInfo->ProductName = text;
    mark.SetLuaDll(true);
    mark.SetLuaDll(false);
}

void SendOwnMark(const std::string& text)
{
    TRACE_PLACE("TTraceReader::OwnLines", "TraceReader");
    TraceMessage(0, "%s", text.c_str());
}

}  // namespace

TTraceReader::TTraceReader() : m_fd(vqxtest::BindOwnTraceSocket(50))
{
    if (m_fd >= 0)
        m_reader = std::thread([this] { Read(); });
}

TTraceReader::~TTraceReader()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    if (m_reader.joinable())
        m_reader.join();
    vqxtest::UnbindOwnTraceSocket(m_fd);
}

void TTraceReader::Read()
{
    char buf[8192];
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop)
                return;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            continue;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_lines.emplace_back(buf, static_cast<size_t>(n - 1));
        }
        m_came.notify_all();
    }
}

bool TTraceReader::Take(std::string& line, std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_came.wait_until(lock, until, [this] { return !m_lines.empty(); }))
        return false;
    line = std::move(m_lines.front());
    m_lines.pop_front();
    return true;
}

std::vector<std::string> TTraceReader::Until(const std::string& token)
{
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    for (std::string line; Take(line, deadline);) {
        lines.push_back(line);
        if (line.find(token) != std::string::npos)
            return lines;
    }
    lines.push_back("<nothing>");
    return lines;
}

std::string TTraceReader::Next(const std::string& token) { return Until(token).back(); }

// The lines up to and including the first line of a mark sent by send (count lines each), the rest
// of that mark's lines passed over. A mark the sender dropped (it found the queue full for a while
// on a starved machine, and says so in a line) is followed by another one every few seconds.
std::vector<std::string> TTraceReader::UntilMark(const char* sender, void (*send)(const std::string&), int count)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kBoundMs);
    std::vector<std::string> lines, marks;
    std::string mark;
    while (mark.empty()) {
        marks.push_back(NextMark(sender));
        send(marks.back());
        const Clock::time_point again = std::min(deadline, Clock::now() + std::chrono::seconds(3));
        for (std::string line; mark.empty() && Take(line, again);) {
            lines.push_back(line);
            for (const std::string& m : marks)
                if (line.find(m) != std::string::npos)
                    mark = m;
        }
        if (mark.empty() && Clock::now() >= deadline) {
            lines.push_back("<nothing>");
            return lines;
        }
    }
    for (int seen = 1; seen < count;) {
        std::string line;
        if (!Take(line, deadline)) {
            lines.back() = "<nothing>";
            break;
        }
        seen += line.find(mark) != std::string::npos;
    }
    return lines;
}

std::vector<std::string> TTraceReader::ModelLines() { return UntilMark("model", SendModelMark, 2); }

std::vector<std::string> TTraceReader::OwnLines() { return UntilMark("own", SendOwnMark, 1); }

bool TTraceReader::Sync()
{
    const bool model = ModelLines().back() != "<nothing>";
    return OwnLines().back() != "<nothing>" && model;
}

int Count(const std::vector<std::string>& lines, const std::string& token)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l.find(token) != std::string::npos;
    return n;
}

}  // namespace mbtest
