// A script runner as the description loader meets it: the flags say which words the script
// holds, and the runner counts how many runners live. A script "read:A,B,..." reads the holding
// registers A, B, ... one item each, as read-all positions 0, 1, ...
#include "model/LuaRunner.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

int g_alive = 0;

struct TFixtureRunner final : mbdev::TLuaRunner {
    std::vector<int> Registers;
    int Index = 0;
    void LoadScript(uint8_t fromFile, const char* text) override
    {
        const std::string t = text ? text : "";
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
