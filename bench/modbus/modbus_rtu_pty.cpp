// Modbus RTU over a pseudo-terminal pair against the libmodbus slave: requests per second of our
// serial port and master, then of libmodbus's own client on the same line, side by side.
//   modbus_rtu_pty [requests] [registers]
#include "CommTestSupport.h"
#include "MbRequest.h"
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/Library.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <QApplication>

#include <modbus/modbus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct TCount {
    int ok = 0;
    int failed = 0;
};

void OnRead(void* o, void*, int, int length, const void*)
{
    auto* c = static_cast<TCount*>(o);
    (length < 0 ? c->failed : c->ok)++;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int registers = argc > 2 ? std::atoi(argv[2]) : 10;

    commtest::TRtuPeer peer;
    if (!peer.Start(1)) {
        std::fprintf(stderr, "socat or the libmodbus slave did not start\n");
        return 1;
    }
    TPinzVqx* port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
    auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
    serial->PortFinder->SetRoots(peer.DevRoot, peer.DevRoot + "/none");
    serial->OnWMChange(rs232::DC_RESCAN);
    port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;
    TPinzVqx* master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
    port->SetAddChildPinz(master);
    if (!master->Connect(nullptr)) {
        std::fprintf(stderr, "the serial port did not open\n");
        return 1;
    }
    TCount count;
    master->SetAddReadEvent(nullptr, DoNotifyUpdate(&OnRead, &count));
    TMbRequest req{1, 3, 0, static_cast<uint16_t>(registers), 0, 0, nullptr};
    TPinzSendParam block{0, 0, 0, &req};
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i)
        master->SendData(&block, sizeof block);
    const double ours = requests / Seconds(t0);
    master->Disconnect();  // frees the line for the other client
    delete master;
    delete port;

    modbus_t* ctx = modbus_new_rtu(peer.Pair.B().c_str(), 9600, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus could not open the line\n");
        return 1;
    }
    uint16_t values[125];
    int theirOk = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i)
        theirOk += modbus_read_registers(ctx, 0, registers, values) == registers;
    const double theirs = requests / Seconds(t0);
    modbus_close(ctx);
    modbus_free(ctx);

    std::printf("modbus_rtu_pty: %d requests of %d holding registers\n", requests, registers);
    std::printf("  Vqxmodbusmaster over Vqxrs232 : %9.1f requests/s (%d ok, %d failed)\n", ours, count.ok, count.failed);
    std::printf("  libmodbus client              : %9.1f requests/s (%d ok)\n", theirs, theirOk);
    std::printf("  ratio ours / libmodbus        : %9.2f\n", ours / theirs);
    return count.failed == 0 && theirOk == requests ? 0 : 2;
}
