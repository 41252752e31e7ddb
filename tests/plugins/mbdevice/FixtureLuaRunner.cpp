// A script runner as the description loader meets it: the flags say which words the script
// holds, and the runner counts how many runners live.
#include "model/LuaRunner.h"

#include <string>

namespace {

int g_alive = 0;

struct TFixtureRunner final : mbdev::TLuaRunner {
    void LoadScript(uint8_t fromFile, const char* text) override
    {
        const std::string t = text ? text : "";
        ReadItemsFlag = t.find("read") != std::string::npos;
        WriteItemsFlag = t.find("write") != std::string::npos;
        DAQRunFlag = t.find("daq") != std::string::npos;
        IOGroupFlag = fromFile;  // tells the test which road the script came by
        IOGroupResultFlag = t.find("group") != std::string::npos;
    }
    int ReadItems(uint8_t start, uint8_t, const char*) override { return start ? 7 : 0; }
    void Slot2() override {}
    void Slot3() override {}
    void Slot4() override {}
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
