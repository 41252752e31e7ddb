// Requests per second of Modbus TCP reads on loopback: our TCP/IP port and master, driven from a
// worker thread as a device plug-in drives them, beside libmodbus's own client driven from the
// same kind of thread, both against a plain libmodbus server loop in its own process (a slow
// peer would take the same time from both and push the ratio towards 1). Rounds alternate;
// the median of three ratios is printed.
//   modbus_tcp_loopback [--pin[=CPU]] [--seconds=S]
#include "BenchSupport.h"
#include "MbRequest.h"
#include "PinzLoader.h"
#include "PinzVqx.h"

#include <QApplication>

#include <modbus/modbus.h>

#include <cstdio>
#include <string>

namespace {


}  // namespace

int main(int argc, char** argv)
{
    int cpu = -1;
    const bool pinned = bench::PinFromArgs(argc, argv, &cpu);
    const double seconds = bench::SecondsFromArgs(argc, argv, 3.0);
    // The information forms are widgets; a bench needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::TPeer slave;
    if (!slave.Start({VQX_BENCH_SERVER, "tcp"})) {
        std::fprintf(stderr, "the slave did not start\n");
        return 1;
    }
    const int slavePort = std::atoi(slave.WaitLine("PORT ").c_str());
    if (slavePort <= 0) {
        std::fprintf(stderr, "the slave gave no port\n");
        return 1;
    }

    const std::string dir = VQX_PLUGIN_DIR;
    TModuleHandle portLib = PINZ_LoadDll((dir + "/Vqxtcpip.so").c_str());
    TCreatePinzInstance createPort = PinzCreateFunc;
    TDeletePinzInstance deletePort = PinzDeleteFunc;
    TModuleHandle masterLib = PINZ_LoadDll((dir + "/Vqxmodbusmaster.so").c_str());
    TCreatePinzInstance createMaster = PinzCreateFunc;
    TDeletePinzInstance deleteMaster = PinzDeleteFunc;
    if (!portLib || !masterLib) {
        std::fprintf(stderr, "plug-ins not found in %s\n", dir.c_str());
        return 1;
    }
    TPinzVqx* port = createPort(&app, nullptr, tntDeviceTree, false, nullptr);
    TPinzVqx* master = createMaster(&app, port, tntDeviceTree, false, nullptr);
    port->SetAddChildPinz(master);
    port->PropList->Items[7]->SetValue(std::to_string(slavePort));
    master->PropList->Items[5]->ItemIndex = 2;  // ModBus TCP

    std::printf("Modbus TCP on loopback, reads of holding registers from a worker thread, %s, %.1f s a round\n",
                pinned ? ("all on CPU " + std::to_string(cpu)).c_str() : "not pinned", seconds);
    std::printf("%-10s %5s %14s %16s %8s\n", "registers", "run", "ours req/s", "libmodbus req/s", "ratio");
    bool allOk = true;
    for (int quantity : {1, 100}) {
        std::vector<double> ratios;
        for (int run = 1; run <= 3; ++run) {
            // The slave serves one connection at a time: ours, then libmodbus's client.
            if (!master->Connect(nullptr)) {
                std::fprintf(stderr, "no connection to the slave\n");
                return 1;
            }
            bench::TMasterReader reader(port, master);
            int ourFailed = 0;
            const double ours = bench::Rate([&] { return reader.Read(quantity); }, seconds, &ourFailed);
            master->Disconnect();

            modbus_t* ctx = modbus_new_tcp("127.0.0.1", slavePort);
            if (modbus_connect(ctx) != 0) {
                std::fprintf(stderr, "libmodbus could not connect\n");
                return 1;
            }
            uint16_t regs[125];
            int theirFailed = 0;
            const double theirs = bench::Rate(
                [&] { return modbus_read_registers(ctx, 0, quantity, regs) == quantity; }, seconds, &theirFailed);
            modbus_close(ctx);
            modbus_free(ctx);
            ratios.push_back(theirs > 0 ? ours / theirs : 0.0);
            std::printf("%-10d %5d %14.0f %16.0f %8.2f%s\n", quantity, run, ours, theirs, ratios.back(),
                        ourFailed || theirFailed ? "  (failures)" : "");
            allOk = allOk && !ourFailed && !theirFailed;
        }
        std::printf("%-10d %5s %14s %16s %8.2f\n", quantity, "median", "", "", bench::Median(ratios));
    }

    deleteMaster(master);
    deletePort(port);
    FreeDllHandle(&masterLib);
    FreeDllHandle(&portLib);
    return allOk ? 0 : 2;
}
