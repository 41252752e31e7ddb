#pragma once
// High-resolution stopwatch in milliseconds. One stopwatch may be shared by every requester on
// a port (they hold the port lock while they use it).
#include <atomic>
#include <chrono>
#include <cstdint>

class TTimeCounter {
public:
    // Where readings come from: the steady clock in ns, or a clock a test sets for the process.
    using TClock = int64_t (*)();
    static void SetClock(TClock clock) { ClockSource().store(clock); }

    int64_t Start = 0;      // counter value at start (ns of the steady clock)
    int64_t Now = 0;        // counter value at the last reading
    int64_t Frequency = 0;  // counts per second at the last reading
    double Elapsed = 0;     // ms at the last reading

    TTimeCounter() { Start = Counter(); }

    void Restart() { Start = Counter(); }

    double GetElapsed() { return GetElapsedRestart(false); }

    // As GetElapsed; with restart the next interval starts at the same reading.
    double GetElapsedRestart(bool restart)
    {
        Now = Counter();
        Frequency = 1000000000;
        Elapsed = static_cast<double>(Now - Start) / static_cast<double>(Frequency) * 1000.0;
        if (restart)
            Start = Now;
        return Elapsed;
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
