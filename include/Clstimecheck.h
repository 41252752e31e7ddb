#pragma once
// High-resolution stopwatch in milliseconds. One stopwatch may be shared by every requester on
// a port (they hold the port lock while they time their frames with it).
#include <atomic>
#include <chrono>
#include <cstdint>

class TTimeCounter {
public:
    // Where readings come from: the steady clock in ns, or a clock a test sets for the process.
    using TClock = int64_t (*)();
    static void SetClock(TClock clock) { ClockSource().store(clock); }

    // A port's stopwatch is restarted by the connect on the main thread while a requester's
    // worker reads it under the port lock, which the connect does not take (a worker holds it
    // through a reply's time-out): every field is one atomic word.
    std::atomic<int64_t> Start{0};      // counter value at start (ns of the steady clock)
    std::atomic<int64_t> Now{0};        // counter value at the last reading
    std::atomic<int64_t> Frequency{0};  // counts per second at the last reading
    std::atomic<double> Elapsed{0};     // ms at the last reading

    TTimeCounter() { Start = Counter(); }

    void Restart() { Start = Counter(); }

    double GetElapsed() { return GetElapsedRestart(false); }

    // As GetElapsed; with restart the next interval starts at the same reading.
    double GetElapsedRestart(bool restart)
    {
        // A plain reading takes the start before the clock, so that a restart on another thread
        // meanwhile cannot make it negative.
        const int64_t start = restart ? 0 : Start.load();
        const int64_t now = Counter();
        const int64_t from = restart ? Start.exchange(now) : start;
        constexpr int64_t frequency = 1000000000;
        const double elapsed = static_cast<double>(now - from) / static_cast<double>(frequency) * 1000.0;
        Now = now;
        Frequency = frequency;
        Elapsed = elapsed;
        return elapsed;
    }

private:
    static std::atomic<TClock>& ClockSource()
    {
        static std::atomic<TClock> clock{nullptr};
        return clock;
    }
    static int64_t Counter()
    {
        if (const TClock clock = ClockSource().load())
            return clock();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
