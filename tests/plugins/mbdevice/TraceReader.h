#pragma once
// This process's trace viewer for one case, for the lines of both trace senders of a test program
// that links the device's runtime.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mbtest {

// Binds the process's own viewer socket (vqxtest::BindOwnTraceSocket) and takes every line as it
// comes, on a thread of its own, so that no sender finds the short queue full and drops a line
// while the case works. The lines come from two senders: the test program's own copy of the trace
// code (the device's runtime traces there) and the model library's (descriptions, rules, model
// actions). Each sends its own lines in order; neither keeps order with the other, and the model's
// may not have seen this viewer yet. So a case waits for a mark sent through the sender that makes
// the lines it looks for. Every wait is bounded by kBoundMs.
class TTraceReader {
public:
    static constexpr int kBoundMs = 60000;

    TTraceReader();
    ~TTraceReader();
    TTraceReader(const TTraceReader&) = delete;
    TTraceReader& operator=(const TTraceReader&) = delete;

    bool Bound() const { return m_fd >= 0; }
    // Passes over every line that either sender made before the call; false when a mark did not
    // come within the bound.
    bool Sync();
    // The lines up to a mark the model library sends now: every line the model made since the
    // last mark (with the test's own lines that came meanwhile), then the mark, or "<nothing>" in
    // its place when it did not come within the bound.
    std::vector<std::string> ModelLines();
    // The same with a mark of the test program's own sender.
    std::vector<std::string> OwnLines();
    // The lines up to and including the next one that carries token; the last is "<nothing>" when
    // none came within the bound.
    std::vector<std::string> Until(const std::string& token);
    // The next line that carries token (those before it passed over); "<nothing>" when none came
    // within the bound.
    std::string Next(const std::string& token);

private:
    void Read();
    bool Take(std::string& line, std::chrono::steady_clock::time_point until);
    std::vector<std::string> UntilMark(const char* sender, void (*send)(const std::string&), int count);

    int m_fd = -1;
    bool m_stop = false;
    std::mutex m_lock;
    std::condition_variable m_came;
    std::deque<std::string> m_lines;
    std::thread m_reader;
};

// How many of lines carry token.
int Count(const std::vector<std::string>& lines, const std::string& token);

}  // namespace mbtest
