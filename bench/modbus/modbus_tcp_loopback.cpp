// Requests per second of Modbus TCP reads on loopback: our TCP/IP port and master, called from a
// worker thread as a device plug-in calls them, beside libmodbus's own client, both against one
// libmodbus slave served in this process.
#include "MbRequest.h"
#include "PinzLoader.h"
#include "PinzVqx.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

// Serves one connection after another until told to stop.
void RunSlave(int* portOut, std::atomic<bool>* ready)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 200, 0);
    const int server = modbus_tcp_listen(ctx, 2);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    *portOut = ntohs(a.sin_port);
    *ready = true;
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!g_stop) {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        int s = server;
        if (modbus_tcp_accept(ctx, &s) < 0)
            continue;
        for (;;) {
            pollfd c{modbus_get_socket(ctx), POLLIN, 0};
            if (poll(&c, 1, 100) == 0) {
                if (g_stop)
                    break;
                continue;
            }
            const int rc = modbus_receive(ctx, q);
            if (rc < 0)
                break;
            if (rc > 0)
                modbus_reply(ctx, q, rc, map);
        }
        close(modbus_get_socket(ctx));
    }
    close(server);
    modbus_mapping_free(map);
    modbus_free(ctx);
}

struct Counter {
    int ok = 0;
    void OnRead(void*, int, int length, const void*)
    {
        if (length >= 0)
            ++ok;
    }
};

double OurStack(TPinzVqx* master, TPinzVqx* port, int quantity, int requests)
{
    Counter counter;
    std::atomic<bool> done{false};
    double seconds = 0;
    std::thread worker([&] {
        const DoNotifyUpdate ev = DoNotifyUpdate::Of<&Counter::OnRead>(&counter);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < requests; ++i) {
            port->SetLock();
            master->SetAddReadEvent(master, ev);
            TMbRequest r{1, 3, 0, static_cast<uint16_t>(quantity), 0, 0, nullptr};
            TPinzSendParam block;
            block.Data = &r;
            master->SendData(&block, sizeof block);
            master->SetDelReadEvent(master, ev);
            port->SetUnLock();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        done = true;
    });
    while (!done) {
        QTimer tick;
        tick.start(1);
        QEventLoop loop;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    worker.join();
    if (counter.ok != requests)
        std::printf("  (our stack: %d of %d requests answered)\n", counter.ok, requests);
    return requests / seconds;
}

double LibmodbusClient(int port, int quantity, int requests)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (modbus_connect(ctx) != 0)
        return 0;
    uint16_t regs[125];
    int ok = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i)
        ok += modbus_read_registers(ctx, 0, quantity, regs) == quantity;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    modbus_close(ctx);
    modbus_free(ctx);
    if (ok != requests)
        std::printf("  (libmodbus: %d of %d requests answered)\n", ok, requests);
    return requests / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    // The information forms are widgets; a bench needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 3000;
    int slavePort = 0;
    std::atomic<bool> ready{false};
    std::thread slave(RunSlave, &slavePort, &ready);
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string dir = VQX_PLUGIN_DIR;
    TModuleHandle portLib = PINZ_LoadDll((dir + "/Vqxtcpip.so").c_str());
    TCreatePinzInstance createPort = PinzCreateFunc;
    TDeletePinzInstance deletePort = PinzDeleteFunc;
    TModuleHandle masterLib = PINZ_LoadDll((dir + "/Vqxmodbusmaster.so").c_str());
    TCreatePinzInstance createMaster = PinzCreateFunc;
    TDeletePinzInstance deleteMaster = PinzDeleteFunc;
    if (!portLib || !masterLib) {
        std::fprintf(stderr, "plug-ins not found in %s\n", dir.c_str());
        g_stop = true;
        slave.join();
        return 1;
    }
    TPinzVqx* port = createPort(&app, nullptr, tntDeviceTree, false, nullptr);
    TPinzVqx* master = createMaster(&app, port, tntDeviceTree, false, nullptr);
    port->PropList->Items[7]->SetValue(std::to_string(slavePort));
    master->PropList->Items[5]->ItemIndex = 2;  // ModBus TCP

    std::printf("Modbus TCP on loopback, %d reads of holding registers each\n", requests);
    std::printf("%-14s %14s %14s %8s\n", "registers", "ours req/s", "libmodbus req/s", "ratio");
    for (int quantity : {1, 100}) {
        // The slave serves one connection at a time: ours first, then libmodbus's client.
        if (!master->Connect(nullptr)) {
            std::fprintf(stderr, "no connection to the slave\n");
            return 1;
        }
        OurStack(master, port, quantity, requests / 10);  // warm up
        const double ours = OurStack(master, port, quantity, requests);
        master->Disconnect();
        const double theirs = LibmodbusClient(slavePort, quantity, requests);
        std::printf("%-14d %14.0f %14.0f %8.2f\n", quantity, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    }

    deleteMaster(master);
    deletePort(port);
    FreeDllHandle(&masterLib);
    FreeDllHandle(&portLib);
    g_stop = true;
    slave.join();
    return 0;
}
