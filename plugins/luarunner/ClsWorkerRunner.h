#pragma once
// The runner the library hands out: every call into the script runs in a worker process of the
// program's own ("VqxLuaWorker" in the program folder), which holds the Lua state. A call waits
// for the worker until the worker has used the call's share of processor time, or at most a
// deadline a few times longer on the wall clock; past either the worker is killed and the call
// fails, traced, and the next call starts a fresh worker. What the worker sends back is checked
// before use.
#include "ScriptRecords.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace luarun {

namespace wire {
class TOut;
class TIn;
struct TArea;
}  // namespace wire

// Time a worker is given on top of its calls' bounds: the exchange itself, and a start.
inline constexpr std::chrono::milliseconds kWorkerSlack{1000};
inline constexpr std::chrono::milliseconds kWorkerStart{3000};

// The worker's executable: next to the program (the library's folder's parent when the library
// is in the plug-in folder, else the program folder), unless set here (tests).
std::string WorkerPath();
void SetWorkerPath(const std::string& path);  // empty: back to the default

// Traces a runner's line in the program's trace (an in-process runner's sink: tests, benches).
void TraceScriptLine(const std::string& line);

class TWorkerRunner final : public TLuaRunner {
public:
    TWorkerRunner();
    ~TWorkerRunner();
    TWorkerRunner(const TWorkerRunner&) = delete;
    TWorkerRunner& operator=(const TWorkerRunner&) = delete;

    VQX_SCRIPT_RUNNER_OVERRIDES
    void Abandon() override;
    void YieldToProgram() override;
    void LimitCalls(int ms) override;
    int CallsStopped() override;

    std::string LastError();
    void SetLimits(long instructions, std::chrono::milliseconds time);
    // The worker's process while one runs (tests), else -1.
    pid_t WorkerPid();

private:
    using TPayload = void (*)(wire::TOut&, const void*);
    // One call: the script's text, the worker, the request and its reply; false (traced) when the
    // call failed. reply holds the payload of a call the worker answered.
    bool Exchange(uint8_t op, const char* what, uint8_t fromFile, const char* text, TPayload put, const void* arg,
                  std::string& reply);
    bool Source(uint8_t fromFile, const char* text, const std::string*& source);
    bool Start(std::string& why);
    void Stop();
    void DropArea();
    // Both move deadline on by the worker's waits for a processor (GiveProcessorWait).
    bool Send(const std::string& data, std::chrono::steady_clock::time_point& deadline, std::string& why);
    bool Receive(std::string& body, std::chrono::steady_clock::time_point& deadline, std::string& why);
    // One request and its reply through the shared area (the channel for a record too large).
    bool Call(const std::string& record, std::chrono::steady_clock::time_point deadline, std::string& why,
              std::string& reply);
    // The worker's processor time (ns, -1 unknown), and whether this call has spent its share.
    long long WorkerCpuNs() const;
    bool WorkerOverTime();
    // Whether the worker is held stopped (a stop signal from outside) past the call's share of
    // time on the wall clock: it would never answer, and it is no fault of the script's.
    bool WorkerHeldStopped();
    // Moves the call's wall-clock deadline on by the time its worker has waited for a processor
    // since the call began (a busy machine, or the low priority of a probe's worker), up to
    // kMostProcessorWait in all; false when there is no new wait to give.
    bool GiveProcessorWait(std::chrono::steady_clock::time_point& deadline);
    void Fail(const char* what, const std::string& message);
    void Trace(const std::string& line);
    // The list a call's reply gives, whole or not at all.
    template <class T>
    bool TakeReply(const char* what, const std::string& reply, bool (*take)(wire::TIn&, std::vector<T>&),
                   std::vector<T>& into);
    // The error of this call, also kept for the calling thread's ScriptError.
    void SetError(const std::string& message);

    // One entry's hold of the runner, with the count of stopped calls when it began to wait.
    class TTurn {
    public:
        explicit TTurn(TWorkerRunner& runner);

    private:
        uint64_t Stops;  // taken before the lock
        std::lock_guard<std::mutex> Guard;
    };

    const uint64_t FSerial;  // this runner's key of the calling thread's last error
    std::mutex FLock;  // one call at a time; each ends at its deadline, so a waiter's wait has one
    std::atomic<uint64_t> FStops{0};  // calls stopped at their bound
    uint64_t FTurnStops = 0;          // FStops when the call that holds the runner began to wait
    std::string FStopWhy;             // the last stopped call's reason
    pid_t FPid = -1;
    clockid_t FCpuClock{};
    bool FHasCpuClock = false;
    long long FCpuDue = -1;  // the worker's processor time at which this call is over its bound
    std::chrono::steady_clock::time_point FCpuLook;
    std::chrono::steady_clock::time_point FStopLook;  // the next look at whether the worker is stopped
    long long FWaitAtCall = -1;  // the worker's wait for a processor (ns) read at or before this call; -1 unknown
    std::chrono::steady_clock::time_point FWaitRead;  // when FWaitAtCall was read
    long long FWaitGiven = 0;    // of it, what this call's deadline has been moved on by
    bool FOutside = false;  // the last call failed for what was done to its worker from outside
    std::atomic<bool> FAbandoned{false};
    std::atomic<bool> FYields{false};  // its workers run at the lowest priority (nice 19)
    std::atomic<pid_t> FPidSeen{-1};  // FPid for a look from outside the lock
    int FFd = -1;
    wire::TArea* FArea = nullptr;  // this worker's shared area, mapped while it runs
    uint32_t FCall = 0;
    std::string FWorkerSource;  // the text the worker has, and its name
    std::string FWorkerName;
    bool FWorkerHas = false;
    std::unique_ptr<char[]> FRx;  // the head of each reply is read into this
    std::unique_ptr<wire::TOut> FOut;  // each call's request, kept with its room
    std::string FReply;  // the reply of each unit-run call, kept with its room
    std::string FFilePath, FFileText;  // a linked file, read once for this runner
    bool FFileRead = false;
    std::string FInline;
    std::string FInlineKey;  // FInline's key in the process's refusals
    uint8_t FLastFromFile = 0;  // which of the two the last call used
    bool FHasLast = false;
    std::atomic<long> FMaxInstructions{kMaxInstructions};
    std::atomic<long long> FTimeLimitMs{kDefaultTimeLimitMs};
    std::atomic<long long> FSlackMs{kWorkerSlack.count()};  // kWorkerSlack, or a short turn's limit
    std::string FError;
    std::string FName;
    TScriptSteps FLists;  // the lists the last calls gave: a step never waits on a call
};

}  // namespace luarun
