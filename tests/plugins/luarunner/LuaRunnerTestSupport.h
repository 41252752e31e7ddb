// What the script runner's test programs share: the entries a hostile body can sit in, the
// runner library in a program folder, the worker this build made and what a call to it may take.
#pragma once

#include "MbDeviceTestSupport.h"

#include "ClsWorkerRunner.h"
#include "LuaScriptRunner.h"
#include "ProgramFolder.h"
#include "TTList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace luatest {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Where a hostile body can sit: each entry of the runner that runs script code. The body is on
// line 2 of the script; the entry's own function is named first.
enum class EEntry { Load, ReadItems, WriteSteps, IOGroups, BeforeGroup, AfterGroup, IOData };

struct TEntryCase {
    EEntry Entry;
    const char* Function;  // as the trace line names it
};

inline const TEntryCase kEntries[] = {
    {EEntry::Load, "load"},
    {EEntry::ReadItems, "read_items"},
    {EEntry::WriteSteps, "write_steps"},
    {EEntry::IOGroups, "io_groups"},
    {EEntry::BeforeGroup, "before_group"},
    {EEntry::AfterGroup, "after_group"},
    {EEntry::IOData, "io_data"},
};

inline std::string HostileScript(EEntry e, const std::string& body)
{
    // A plain function beside the hostile one, for the second caller.
    const std::string plain = e == EEntry::IOData ? "\nfunction read_items() return {{3, 1, 1, {0}}} end"
                                                  : "\nfunction io_data(r, m) return {{true, 42}} end";
    switch (e) {
    case EEntry::Load: return "local x = 0\n" + body + plain;
    case EEntry::ReadItems: return "function read_items()\n" + body + "\nreturn {{3, 1, 1, {0}}} end" + plain;
    case EEntry::WriteSteps: return "function write_steps(v)\n" + body + "\nreturn {{6, 1, {0}}} end" + plain;
    case EEntry::IOGroups: return "function io_groups(a)\n" + body + "\nreturn {{3, 1, 1}} end" + plain;
    case EEntry::BeforeGroup: return "function before_group(r)\n" + body + "\nend" + plain;
    case EEntry::AfterGroup: return "function after_group(r)\n" + body + "\nend" + plain;
    case EEntry::IOData: return "function io_data(r, m)\n" + body + "\nreturn {{true, 1}} end" + plain;
    }
    return {};
}

// Runs the entry; false when it ended as a failure, as a hostile body must make it.
template <class TRunner>
inline bool RunEntry(TRunner& r, EEntry e, const std::string& script)
{
    const uint8_t reply[] = {0, 1};
    TTList<int> addresses;
    addresses.Add(1);
    switch (e) {
    case EEntry::Load: r.LoadScript(0, script.c_str()); return r.ReadItemsFlag || r.DAQRunFlag;
    case EEntry::ReadItems: return r.ReadItems(1, 0, script.c_str()) != 0;
    case EEntry::WriteSteps: return r.WriteItems(1, 0, script.c_str()) != 0;
    case EEntry::IOGroups: return r.StartGroups(1, 0, &addresses, script.c_str()) != 0;
    case EEntry::BeforeGroup:
    case EEntry::AfterGroup:
        // These hooks give nothing back, and the runner's last error is shared with the other
        // thread's call: their trace line is what tells.
        r.LoadScript(0, script.c_str());
        if (e == EEntry::BeforeGroup)
            r.BeforeGroupData(2, reply);
        else
            r.AfterGroupData(2, reply);
        return false;
    case EEntry::IOData: {
        TTList<TDAQDataLua*> list;
        r.GetIOData(0, script.c_str(), reply, &list, 2, "m");
        const bool any = list.Count > 0;
        for (TDAQDataLua* d : list)
            std::free(d);
        return any;
    }
    }
    return true;
}

// The plain function of the same script, called from a second thread while the hostile one
// runs: it waits for the runner, then completes with its own result.
template <class TRunner>
inline std::string RunPlain(TRunner& r, EEntry e, const std::string& script)
{
    if (e == EEntry::IOData)
        return "read_items " + std::to_string(r.ReadItems(1, 0, script.c_str()));
    TTList<TDAQDataLua*> list;
    const uint8_t reply[] = {0, 1};
    r.GetIOData(0, script.c_str(), reply, &list, 2, "m");
    std::string got = "io_data";
    for (TDAQDataLua* d : list) {
        const double v = d->Value;
        got += " " + std::to_string(static_cast<int>(v));
        std::free(d);
    }
    return got;
}

// The case's name as a test name: its letters and digits.
template <class TCase>
inline std::string CaseName(const ::testing::TestParamInfo<TCase>& info)
{
    std::string name;
    bool upper = true;
    for (const char ch : std::string(info.param.Name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// A program folder that holds the real runner library, the program's folder while it lives.
struct TProgramWithRunner : mbtest::TDevFolder {
    TProgramWithRunner()
    {
        std::filesystem::create_directories(Folder + "Plugin");
        std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/Plugin/Vqx_LuaRunner.so",
                                   Folder + "Plugin/Vqx_LuaRunner.so");
        // The runner calls its scripts through the worker beside the program.
        std::filesystem::create_symlink(std::string(VQX_BIN_DIR) + "/VqxLuaWorker", Folder + "VqxLuaWorker");
        vqx::SetProgramFolder(Folder);
        // The script probes' time of an earlier case's loads ends with the event loop's turn, as
        // an operator's open comes after one.
        QCoreApplication::processEvents();
    }
    ~TProgramWithRunner() { vqx::SetProgramFolder({}); }
};

// The lines a description load sends the message panel.
struct TPanelLines {
    std::vector<std::string> Lines;
    void Take(const char* m) { Lines.push_back(m); }
};

// The runner the library hands out, over the worker this build made.
inline void UseBuiltWorker() { luarun::SetWorkerPath(std::string(VQX_BIN_DIR) + "/VqxLuaWorker"); }

// The processor-time limit of a call that must succeed: a loaded virtual machine charges its
// stalls to the running thread, so a sound call is no test of the machine's speed. Only a call
// that must end at its limit gets a short one.
inline const milliseconds kSoundCallMs(60000);

// What a worker is given for the exchange of one call, on top of the call's own bounds.
inline const milliseconds kExchangeMs(1000);
// A wall-clock bound that only keeps a broken build from hanging, far above what any load makes of
// a call that ends at its limits (the scripts below run on for minutes when nothing ends them):
// what ended a call is told by its reason, never by its speed.
inline const milliseconds kBackstop(180000);

// One insert resizes a table whose integer keys all fall in one hash chain: minutes inside one
// instruction of the VM, where no hook runs.
inline const char* const kHashChain =
    "local M = (1 << 19) - 1 local t = {} for i = 1, (1 << 18) + 1 do t[i * M] = true end";

}  // namespace luatest
