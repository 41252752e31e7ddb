// A script runner as the description loader meets it: the flags say which words the script
// holds, and the runner counts how many runners live. A script "read:A,B,..." reads the holding
// registers A, B, ... one item each, as read-all positions 0, 1, ...
// A load of a script with "needs:N" is stopped at its bound ("time limit reached") when its call
// is given less than N ms; "hold" keeps the load until FixtureReleaseHolds (60 s at most). Every
// load of a script with "name:X" is logged as "X@ms " (FixtureLoadLog), ms the call's bound.
#include "model/LuaRunner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_alive{0};  // runners are made on the probes' threads too

std::mutex g_lock;
std::condition_variable g_released;
bool g_holdsReleased = false;
std::string g_log;

long NumberAfter(const std::string& t, const char* mark, long otherwise)
{
    const size_t at = t.find(mark);
    return at == std::string::npos ? otherwise : std::strtol(t.c_str() + at + std::strlen(mark), nullptr, 10);
}

struct TFixtureRunner final : mbdev::TLuaRunner {
    std::vector<int> Registers;
    int Index = 0;
    long LimitMs = ScriptTimeLimitMs();
    int Stops = 0;
    std::string Error;
    void LimitCalls(int ms) override { LimitMs = ms; }
    int CallsStopped() override { return Stops; }
    const char* ScriptError() override { return Error.empty() ? nullptr : Error.c_str(); }
    void LoadScript(uint8_t fromFile, const char* text) override
    {
        const std::string t = text ? text : "";
        Error.clear();
        ReadItemsFlag = WriteItemsFlag = DAQRunFlag = IOGroupFlag = IOGroupResultFlag = 0;
        {
            std::unique_lock<std::mutex> lock(g_lock);
            const size_t name = t.find("name:");
            if (name != std::string::npos)
                g_log += t.substr(name + 5, t.find(' ', name) - name - 5) + "@" + std::to_string(LimitMs) + " ";
            if (t.find("hold") != std::string::npos)
                g_released.wait_for(lock, std::chrono::seconds(60), [] { return g_holdsReleased; });
        }
        if (NumberAfter(t, "needs:", 0) > LimitMs) {
            ++Stops;
            Error = "script:1: time limit reached";
            return;
        }
        ReadItemsFlag = t.find("read") != std::string::npos;
        WriteItemsFlag = t.find("write") != std::string::npos;
        DAQRunFlag = t.find("daq") != std::string::npos;
        IOGroupFlag = fromFile;  // tells the test which road the script came by
        IOGroupResultFlag = t.find("group") != std::string::npos;
    }
    int ReadItems(uint8_t start, uint8_t, const char* text) override
    {
        Registers.clear();
        const std::string t = text ? text : "";
        const size_t at = t.find("read:");
        if (!start || at == std::string::npos)
            return start ? 7 : 0;
        for (const char* p = t.c_str() + at + 5; *p;) {
            char* end = nullptr;
            const long v = std::strtol(p, &end, 10);
            if (end == p)
                break;
            Registers.push_back(static_cast<int>(v));
            p = *end == ',' ? end + 1 : end;
        }
        return static_cast<int>(Registers.size());
    }
    void ReadItem(int index, uint8_t) override
    {
        Index = index;
        if (index >= static_cast<int>(Registers.size())) {
            OnItemResult(index, 2);
            return;
        }
        OnItemNext(index, 3, Registers[static_cast<size_t>(index)], 1);
    }
    void CommFail(int, const uint8_t*) override { OnItemFail(); }
    void CommResult(int length, const uint8_t* data) override
    {
        int at = Index;
        OnReadResult(length, data, &at, true);
        OnItemResult(at, at >= static_cast<int>(Registers.size()) ? 2 : 0);
    }
    int WriteItems(uint8_t start, uint8_t, const char*) override { return start ? 9 : 0; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) mbdev::TLuaRunner* CreateLuaRunner()
{
    ++g_alive;
    return new TFixtureRunner;
}

extern "C" __attribute__((visibility("default"))) void DeleteLuaRunner(mbdev::TLuaRunner* r)
{
    --g_alive;
    delete static_cast<TFixtureRunner*>(r);
}

extern "C" __attribute__((visibility("default"))) int FixtureRunnersAlive() { return g_alive; }

extern "C" __attribute__((visibility("default"))) void FixtureReleaseHolds()
{
    const std::lock_guard<std::mutex> guard(g_lock);
    g_holdsReleased = true;
    g_released.notify_all();
}

extern "C" __attribute__((visibility("default"))) void FixtureLoadLog(char* out, int size)
{
    const std::lock_guard<std::mutex> guard(g_lock);
    std::snprintf(out, static_cast<size_t>(size), "%s", g_log.c_str());
}
