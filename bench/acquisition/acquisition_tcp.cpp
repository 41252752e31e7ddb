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
//   acquisition_tcp [--seconds=S] [--pin[=CPU]] [--peer-pin=CPU] [--registers=N] [--script]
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

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
    };
    std::vector<TCase> cases{{10, false}, {100, false}, {10, true}};
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--registers=", 12) == 0)
            cases = {{std::clamp(std::atoi(argv[i] + 12), 1, 125), false}};
        else if (std::strcmp(argv[i], "--script") == 0)
            cases = {{10, true}};
    QTemporaryDir tmp;
    for (const TCase& c : cases) {
        const int points = c.Points;
        const std::string path = tmp.path().toStdString() + "/d" + std::to_string(points) + ".dev";
        std::ofstream(path) << Description(points);
        TDeviceXML entry;
        if (!entry.Load(path))
            return 1;
        const std::string label = std::to_string(points) + (c.Script ? " script" : "");
        if (c.Script) {
            TDeviceBase* base = entry.Bases.Items[0];
            base->LuaScript = kIOScript;
            base->LuaSource = 2;
            base->LuaEnable = true;
            base->SetLuaDll(true);
            if (!base->LuaRunner)
                return 1;
        }
        std::vector<double> ratios;
        for (int run = 1; run <= 3; ++run) {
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
            ratios.push_back(theirs > 0 ? requests / theirs : 0.0);
            std::printf("%-10s %5d %14.0f %12.0f %16.0f %8.2f %12.2f %12.2f\n", label.c_str(), run, samples / s, requests,
                        theirs, ratios.back(), ours.CpuUs, their.CpuUs);
        }
        entry.Bases.Items[0]->SetLuaEnable(false);
        std::printf("%-10s %5s %14s %12s %16s %8.2f\n", label.c_str(), "median", "", "", "", bench::Median(ratios));
    }
    deleteMaster(master);
    deletePort(port);
    FreeDllHandle(&masterLib);
    FreeDllHandle(&portLib);
    return 0;
}
