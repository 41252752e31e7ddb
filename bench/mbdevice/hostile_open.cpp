// The open of a project whose first description holds 120 elements whose scripts never leave one
// step of the VM and one sound one, beside the open of a project whose first description holds 121
// sound scripts; the rest of each project is the same: descriptions without scripts, which the
// main thread parses while the first one's probes run. The machine's every processor also runs a
// busy loop (a busy desktop). Prints, round by round, how long each open took on the main thread
// and how long after its start the first description's last (sound) script was answered; the ratio
// of the two opens comes last (the median of the rounds).
//   hostile_open [--rounds=N] [--hostile=N] [--rest=N] [--no-busy]
#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "model/ClsDeviceBase.h"
#include "model/ClsScriptProbe.h"
#include "runtime/ClsDeviceXML.h"

#include <QCoreApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace mbdev;
using Clock = std::chrono::steady_clock;

namespace {

// Minutes inside one instruction of the VM: one insert resizes a table whose keys share a chain.
const char* const kHostile =
    "local M = (1 << 19) - 1 local t = {} for i = 1, (1 << 18) + 1 do t[i * M] = true end";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A description of count elements, each its own script; the first hostile ones never end.
std::string Description(int count, int hostile, const std::string& tag)
{
    std::string elements;
    for (int i = 0; i < count; ++i) {
        std::string script = "-- " + tag + " " + std::to_string(i) + "\nfunction read_items() return {} end\n";
        if (i < hostile)
            script += kHostile;
        const std::string name = "V" + std::to_string(i);
        elements += "<" + name + " HWVer=\"" + std::to_string(i) + "\" SWVer=\"0\"><LUA>" +
                    QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA></" + name + ">";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>" + elements + "</Version></Dev>";
}

// A description without scripts of the given parameters, as a large device has.
std::string Plain(int params)
{
    std::string list;
    for (int i = 0; i < params; ++i)
        list += "<P><PropType>2</PropType><Name>p" + std::to_string(i) + "</Name><ParamType>4</ParamType><Address>" +
                std::to_string(i) + "</Address><R>3</R><W>0</W><Size>1</Size></P>";
    return "<?xml version=\"1.0\"?><Dev><Params><Param>" + list + "</Param></Params></Dev>";
}

struct TOpen {
    double HeldMs = 0;      // the first description's load and the rest's, on the main thread
    double AnsweredMs = -1; // the first one's last element's answer after the open's start; -1 none in the bound
};

TOpen Open(const std::string& path, const std::string& plain, int rest)
{
    QCoreApplication::processEvents();
    TOpen out;
    const auto t0 = Clock::now();
    TDeviceXML entry;
    if (!entry.Load(path) || entry.Bases.Count == 0)
        return out;
    for (int i = 0; i < rest; ++i) {
        TDeviceXML other;
        other.Load(plain);
        QCoreApplication::processEvents();
    }
    out.HeldMs = Ms(Clock::now() - t0);
    const TDeviceBase* last = entry.Bases.Items[entry.Bases.Count - 1];
    const auto bound = t0 + std::chrono::minutes(10);
    while (last->ScriptProbePutOff() && Clock::now() < bound) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!last->ScriptProbePutOff())
        out.AnsweredMs = Ms(Clock::now() - t0);
    return out;  // the probes still under way end with the description
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 3, hostile = 120, rest = 40;
    bool busy = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--hostile=", 10) == 0)
            hostile = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strncmp(argv[i], "--rest=", 7) == 0)
            rest = std::max(0, std::atoi(argv[i] + 7));
        else if (std::strcmp(argv[i], "--no-busy") == 0)
            busy = false;
        else {
            std::fprintf(stderr, "usage: hostile_open [--rounds=N] [--hostile=N] [--rest=N] [--no-busy]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::filesystem::create_directories(folder + "Plugin");
    std::filesystem::create_directories(folder + "Device");
    std::filesystem::copy_file(std::string(VQX_BENCH_BIN) + "/Plugin/Vqx_LuaRunner.so", folder + "Plugin/Vqx_LuaRunner.so");
    std::filesystem::create_symlink(std::string(VQX_BENCH_BIN) + "/VqxLuaWorker", folder + "VqxLuaWorker");
    vqx::SetProgramFolder(folder);

    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    const vqxtest::TBusyLoops machine(busy ? cores : 0);
    std::printf("hostile_open: %d hostile scripts and one sound one against %d sound ones, then %d descriptions "
                "without scripts, %d busy loops on %d processors, probes at once %d, at most %d\n",
                hostile, hostile + 1, rest, machine.Running(), cores, TScriptProbeWindow::MostAtOnce(),
                TScriptProbeWindow::MostLive());
    const std::string plain = folder + "Device/plain.dev";
    std::ofstream(plain) << Plain(2000);
    // The first open also loads the runner's library: one of a sound file, untimed.
    {
        const std::string warm = folder + "Device/warm.dev";
        std::ofstream(warm) << Description(4, 0, "warm");
        Open(warm, plain, 1);
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        // Each round's scripts are new to the program: no answer is taken from an earlier one.
        const std::string soundPath = folder + "Device/sound" + std::to_string(r) + ".dev";
        const std::string hostilePath = folder + "Device/hostile" + std::to_string(r) + ".dev";
        std::ofstream(soundPath) << Description(hostile + 1, 0, "sound " + std::to_string(r));
        std::ofstream(hostilePath) << Description(hostile + 1, hostile, "hostile " + std::to_string(r));
        // In turns, the hostile file first or second.
        TOpen sound, bad;
        if (r % 2 == 0) {
            bad = Open(hostilePath, plain, rest);
            sound = Open(soundPath, plain, rest);
        } else {
            sound = Open(soundPath, plain, rest);
            bad = Open(hostilePath, plain, rest);
        }
        const double ratio = sound.HeldMs > 0 ? bad.HeldMs / sound.HeldMs : 0;
        ratios.push_back(ratio);
        std::printf("round %d: open %.1f ms (hostile) vs %.1f ms (sound), ratio %.2f; "
                    "the last sound script answered after %.0f ms (hostile) vs %.0f ms (sound)\n",
                    r + 1, bad.HeldMs, sound.HeldMs, ratio, bad.AnsweredMs, sound.AnsweredMs);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio hostile/sound open (median of %d): %.2f\n", rounds, ratios[ratios.size() / 2]);
    return 0;
}
