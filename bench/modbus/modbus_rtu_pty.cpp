// Modbus RTU over a pseudo-terminal pair against a plain libmodbus server loop in its own process: our
// serial port and master driven from a worker thread as a device plug-in drives them, beside
// libmodbus's own client from the same kind of thread. Rounds alternate on the same line; the
// median of three ratios is printed, beside what each client's process spent per request.
//   modbus_rtu_pty [--pin[=CPU]] [--seconds=S] [--registers=N]
#include "BenchSupport.h"
#include "MbRequest.h"
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/Library.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <QApplication>

#include <modbus/modbus.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {


int RegistersFromArgs(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--registers=", 12) == 0)
            return std::atoi(argv[i] + 12);
    return 10;
}

}  // namespace

int main(int argc, char** argv)
{
    int cpu = -1;
    const bool pinned = bench::PinFromArgs(argc, argv, &cpu);
    const double seconds = bench::SecondsFromArgs(argc, argv, 3.0);
    const int registers = RegistersFromArgs(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::TPtyPair pair;
    bench::TPeer slave;
    if (!pair.Ok || !slave.Start({VQX_BENCH_SERVER, "rtu", pair.A()}) || slave.WaitLine("ready") != "") {
        std::fprintf(stderr, "socat or the libmodbus slave did not start\n");
        return 1;
    }
    // The serial finder lists the ports of a device folder; ours holds end B.
    const std::string devRoot = pair.Dir + "/dev";
    std::filesystem::create_directories(devRoot + "/serial/by-id");
    std::filesystem::create_symlink(pair.B(), devRoot + "/serial/by-id/usb-Bench_Adapter-if00-port0");

    TPinzVqx* port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
    auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
    serial->PortFinder->SetRoots(devRoot, devRoot + "/none");
    serial->OnWMChange(rs232::DC_RESCAN);
    port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;
    TPinzVqx* master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
    port->SetAddChildPinz(master);

    std::printf("Modbus RTU over a pty, reads of %d holding registers from a worker thread, %s, %.1f s a round\n",
                registers, pinned ? ("all on CPU " + std::to_string(cpu)).c_str() : "not pinned", seconds);
    std::printf("%5s %14s %16s %8s %20s %20s\n", "run", "ours req/s", "libmodbus req/s", "ratio",
                "ours us/sw per req", "libmodbus us/sw");
    std::vector<double> ratios, ourCpu, theirCpu, ourSw, theirSw;
    bool allOk = true;
    for (int run = 1; run <= 3; ++run) {
        if (!master->Connect(nullptr)) {
            std::fprintf(stderr, "the serial port did not open\n");
            return 1;
        }
        bench::TMasterReader reader(port, master);
        int ourFailed = 0;
        const bench::TCostMeter ourMeter;
        const double ours = bench::Rate([&] { return reader.Read(registers); }, seconds, &ourFailed);
        const bench::TCost ourCost = ourMeter.PerRequest(ours * seconds);
        master->Disconnect();  // frees the line for the other client

        modbus_t* ctx = modbus_new_rtu(pair.B().c_str(), 9600, 'N', 8, 1);
        if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
            std::fprintf(stderr, "libmodbus could not open the line\n");
            return 1;
        }
        uint16_t values[125];
        int theirFailed = 0;
        const bench::TCostMeter theirMeter;
        const double theirs = bench::Rate(
            [&] { return modbus_read_registers(ctx, 0, registers, values) == registers; }, seconds, &theirFailed);
        const bench::TCost theirCost = theirMeter.PerRequest(theirs * seconds);
        modbus_close(ctx);
        modbus_free(ctx);
        ratios.push_back(theirs > 0 ? ours / theirs : 0.0);
        ourCpu.push_back(ourCost.CpuUs);
        theirCpu.push_back(theirCost.CpuUs);
        ourSw.push_back(ourCost.Switches);
        theirSw.push_back(theirCost.Switches);
        std::printf("%5d %14.0f %16.0f %8.2f %13.1f / %4.1f %13.1f / %4.1f%s\n", run, ours, theirs, ratios.back(),
                    ourCost.CpuUs, ourCost.Switches, theirCost.CpuUs, theirCost.Switches,
                    ourFailed || theirFailed ? "  (failures)" : "");
        allOk = allOk && !ourFailed && !theirFailed;
    }
    std::printf("%5s %14s %16s %8.2f %13.1f / %4.1f %13.1f / %4.1f\n", "median", "", "", bench::Median(ratios),
                bench::Median(ourCpu), bench::Median(ourSw), bench::Median(theirCpu), bench::Median(theirSw));
    delete master;
    delete port;
    return allOk ? 0 : 2;
}
