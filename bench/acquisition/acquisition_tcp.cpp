// Samples per second of one unit polling its IO points in block reads of 10 and of 100 registers
// against the plain libmodbus server on loopback (one request, one reply, nothing else, as the
// Modbus benches use), frame and repeat interval 0; requests per second beside libmodbus's own
// client reading the same blocks. Rounds alternate, three of each; the
// median ratio is printed last. A third case has the unit's description script turn each block
// reply of 10 registers into the points' values (io_data), as a scripted unit runs. Samples are counted through the unit's log, which keeps every
// one of them in memory as a logging run does.
// --pin with --peer-pin gives the client and the server a fixed CPU each, so that every request
// and reply crosses between the two; a run with neither mixes that road with the one where both
// share a CPU, in whatever share the scheduler places them.
// --script measures the scripted case against the same script in the in-process runner, round by
// round; --worker-pin gives the script worker a CPU of its own.
//   acquisition_tcp [--seconds=S] [--pin[=CPU]] [--peer-pin=CPU] [--worker-pin=CPU] [--registers=N] [--script]
#include "BenchSupport.h"
#include "ClsInterface.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "model/ClsDeviceBase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace mbdev;

namespace {

std::string Description(int points)
{
    std::string params, list;
    for (int i = 0; i < points; ++i) {
        params += "<P><PropType>2</PropType><Name>p" + std::to_string(i) + "</Name><ParamType>4</ParamType><Address>" +
                  std::to_string(i) + "</Address><R>3</R><W>0</W><Size>1</Size></P>";
        list += "<I>" + std::to_string(i) + "</I>";
    }
    return "<?xml version=\"1.0\"?><Dev><Params><Device><ReadAllIO>1</ReadAllIO></Device><Param>" + params +
           "</Param><IOList>" + list + "</IOList></Params></Dev>";
}

// Each register as one point's value, as a description script converts a block reply.
const char* const kIOScript =
    "function io_data(r, m) local t = {} for i = 1, #r // 2 do t[i] = {true, string.unpack('>I2', r, 2 * i - 1), 0}"
    " end return t end";

// The script worker this process started runs on cpu alone (--worker-pin): looked for a while,
// as the unit starts it at its first call.
void PinWorker(int cpu)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(e.path() / "stat");
            std::string stat;
            std::getline(in, stat);
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos ||
                stat.substr(open + 1, close - open - 1) != "VqxLuaWorker")
                continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid() &&
                bench::PinTo(std::atoi(name.c_str()), cpu))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    std::fprintf(stderr, "no script worker to pin\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int cpu = -1;
    const bool pinned = bench::PinFromArgs(argc, argv, &cpu);
    const double seconds = bench::SecondsFromArgs(argc, argv, 3.0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::TPeer slave;
    if (!slave.Start({VQX_BENCH_SERVER, "tcp"}))
        return 1;
    const int slavePort = std::atoi(slave.WaitLine("PORT ").c_str());
    int peerCpu = -1;
    const bool peerPinned = bench::PinPeerFromArgs(argc, argv, slave.Pid(), &peerCpu);
    const std::string dir = VQX_PLUGIN_DIR;
    // The script runner is found as the program finds it: in the plug-in folder of its folder.
    vqx::SetProgramFolder(dir + "/../");
    TModuleHandle portLib = PINZ_LoadDll((dir + "/Vqxtcpip.so").c_str());
    TCreatePinzInstance createPort = PinzCreateFunc;
    TDeletePinzInstance deletePort = PinzDeleteFunc;
    TModuleHandle masterLib = PINZ_LoadDll((dir + "/Vqxmodbusmaster.so").c_str());
    TCreatePinzInstance createMaster = PinzCreateFunc;
    TDeletePinzInstance deleteMaster = PinzDeleteFunc;
    if (!portLib || !masterLib || slavePort <= 0)
        return 1;
    TPinzVqx* port = createPort(&app, nullptr, tntDeviceTree, false, nullptr);
    TPinzVqx* master = createMaster(&app, port, tntDeviceTree, false, nullptr);
    port->SetAddChildPinz(master);
    port->PropList->Items[7]->SetValue(std::to_string(slavePort));
    master->PropList->Items[5]->ItemIndex = 2;  // ModBus TCP

    std::string placement = pinned ? "on CPU " + std::to_string(cpu) : "not pinned";
    placement += peerPinned ? ", the server on CPU " + std::to_string(peerCpu) : pinned ? ", the server with it" : "";
    std::printf("one unit, block reads, frame and repeat interval 0, %s, %.1f s a round\n", placement.c_str(), seconds);
    std::printf("%-10s %5s %14s %12s %16s %8s %12s %12s\n", "registers", "run", "samples/s", "req/s", "libmodbus req/s",
                "ratio", "cpu us/req", "libmodbus");
    struct TCase {
        int Points;
        bool Script;
        bool InProcess;  // the script runs in this process, not in the worker
    };
    std::vector<TCase> cases{{10, false, false}, {100, false, false}, {10, true, false}};
    int workerCpu = -1;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--registers=", 12) == 0)
            cases = {{std::clamp(std::atoi(argv[i] + 12), 1, 125), false, false}};
        else if (std::strcmp(argv[i], "--script") == 0)
            cases = {{10, true, false}};
        else if (std::strncmp(argv[i], "--worker-pin=", 13) == 0)
            workerCpu = std::atoi(argv[i] + 13);
#ifdef VQX_BENCH_INPROCESS
    // Every scripted case is measured beside the in-process runner, round by round.
    for (size_t i = 0, n = cases.size(); i < n; ++i)
        if (cases[i].Script)
            cases.push_back({cases[i].Points, true, true});
#endif
    QTemporaryDir tmp;
    std::vector<std::unique_ptr<TDeviceXML>> entries;
    std::vector<std::string> labels;
    for (const TCase& c : cases) {
        const int points = c.Points;
        const std::string path = tmp.path().toStdString() + "/d" + std::to_string(points) + ".dev";
        std::ofstream(path) << Description(points);
        auto entry = std::make_unique<TDeviceXML>();
        if (!entry->Load(path))
            return 1;
        labels.push_back(std::to_string(points) + (c.Script ? c.InProcess ? " inproc" : " script" : ""));
        if (c.Script) {
            TDeviceBase* base = entry->Bases.Items[0];
#ifdef VQX_BENCH_INPROCESS
            if (c.InProcess)
                base->PluginPath = VQX_BENCH_INPROCESS;
#endif
            base->LuaScript = kIOScript;
            base->LuaSource = 2;
            base->LuaEnable = true;
        }
        entries.push_back(std::move(entry));
    }
    // Rounds alternate the cases, so that each scripted pair is measured in the same moment.
    std::vector<std::vector<double>> ratios(cases.size()), rates(cases.size());
    for (int run = 1; run <= 3; ++run) {
        for (size_t k = 0; k < cases.size(); ++k) {
            const TCase& c = cases[k];
            const int points = c.Points;
            TDeviceXML& entry = *entries[k];
            // The program binds one runner library at a time: each scripted round loads its own
            // and lets it go at the round's end.
            TDeviceBase* base = entry.Bases.Items[0];
            if (c.Script) {
                base->SetLuaDll(true);
                if (!base->LuaRunner)
                    return 1;
            }
            auto proc = std::make_unique<TMbmCommProc>();
            proc->SetMaster(master);
            if (!proc->Connect())
                return 1;
            auto unit = std::make_unique<TDeviceUnit>(&entry, 1, -1, std::string{}, -1, -1);
            unit->SetCommProc(proc.get());
            unit->FrameTime = 0;
            unit->RepeatInterval = 0;
            for (TIOList& io : unit->IOList) {
                io.InDaqList = 1;
                io.TagName = "1_" + io.SourceName;
            }
            auto plugin = std::make_unique<mbunit::ClsInterface>();
            TPinDevice d(PD_SET_UNIT, 0, 0, {}, 0, unit.get());
            TPinzSendParam sp;
            sp.Code = SP_PIN_DEVICE;
            sp.Data = &d;
            plugin->SendParam(&sp);
            TLogSaveParam start;
            start.Command = LOG_START;
            plugin->Log.SetSaveDataFile(&start);
            const bench::TCostMeter ourCost;
            plugin->DAQRun(drtAcquire);
            if (c.Script && !c.InProcess && workerCpu >= 0)
                PinWorker(workerCpu);
            QElapsedTimer t;
            t.start();
            // The main thread only waits for what the unit posts to it, as in the program.
            QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
            app.exec();
            plugin->DAQStop(drtAcquire);
            const double s = t.elapsed() / 1000.0;
            long samples = 0;
            for (mbunit::TDAQDataCh* ch : plugin->Log.LogChannels)
                samples += ch->Samples.Count;
            const double requestsMade = samples / double(points);
            const bench::TCost ours = ourCost.PerRequest(requestsMade);
            plugin.reset();
            unit.reset();
            proc.reset();
            master->Disconnect();
            if (c.Script)
                base->SetLuaDll(false);

            modbus_t* ctx = modbus_new_tcp("127.0.0.1", slavePort);
            if (modbus_connect(ctx) != 0)
                return 1;
            uint16_t regs[125];
            int failed = 0;
            const bench::TCostMeter theirCost;
            const double theirs = bench::Rate(
                [&] { return modbus_read_registers(ctx, 0, points, regs) == points; }, seconds, &failed);
            const bench::TCost their = theirCost.PerRequest(theirs * seconds);
            modbus_close(ctx);
            modbus_free(ctx);
            const double requests = requestsMade / s;
            rates[k].push_back(requests);
            ratios[k].push_back(theirs > 0 ? requests / theirs : 0.0);
            std::printf("%-10s %5d %14.0f %12.0f %16.0f %8.2f %12.2f %12.2f\n", labels[k].c_str(), run, samples / s,
                        requests, theirs, ratios[k].back(), ours.CpuUs, their.CpuUs);
        }
    }
    for (size_t k = 0; k < cases.size(); ++k)
        std::printf("%-10s %5s %14s %12s %16s %8.2f\n", labels[k].c_str(), "median", "", "", "", bench::Median(ratios[k]));
    // The worker's runner against the in-process one, round by round.
    for (size_t k = 0; k < cases.size(); ++k) {
        if (!cases[k].Script || cases[k].InProcess)
            continue;
        for (size_t m = 0; m < cases.size(); ++m) {
            if (!cases[m].InProcess || cases[m].Points != cases[k].Points)
                continue;
            std::vector<double> rel;
            for (size_t r = 0; r < rates[k].size(); ++r)
                rel.push_back(rates[m][r] > 0 ? rates[k][r] / rates[m][r] : 0.0);
            std::printf("worker/in-process %d registers: %.2f %.2f %.2f, median %.2f\n", cases[k].Points, rel[0],
                        rel[1], rel[2], bench::Median(rel));
        }
    }
    deleteMaster(master);
    deletePort(port);
    FreeDllHandle(&masterLib);
    FreeDllHandle(&portLib);
    return 0;
}
