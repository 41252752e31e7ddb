/* The plainest libmodbus server, for benchmarks: receive a request, reply, nothing else, so that
 * the peer costs both clients as little as it can.
 *
 *   mb_plain_server tcp          listens on 127.0.0.1 (a free port), prints "PORT <n>", then
 *                                serves one connection after another
 *   mb_plain_server rtu <tty>    serves unit 1 on the tty at 9600 8N1 (a pty ignores the rate), prints "ready"
 *
 * 2000 coils, discrete inputs, holding and input registers from address 0, all zero. The
 * server ends with its parent (the benchmark), or on SIGTERM.
 */
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kItems = 2000 };

static int Serve(modbus_t* ctx, modbus_mapping_t* map)
{
    uint8_t query[MODBUS_MAX_ADU_LENGTH];
    for (;;) {
        const int n = modbus_receive(ctx, query);
        if (n > 0)
            modbus_reply(ctx, query, n, map);
        else if (n == -1)
            return -1; /* connection closed or line error */
    }
}

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (argc < 2)
        return 2;
    modbus_mapping_t* map = modbus_mapping_new(kItems, kItems, kItems, kItems);
    if (!map)
        return 1;
    if (strcmp(argv[1], "rtu") == 0 && argc >= 3) {
        modbus_t* ctx = modbus_new_rtu(argv[2], 9600, 'N', 8, 1);
        if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0)
            return 1;
        printf("ready\n");
        fflush(stdout);
        for (;;)
            if (Serve(ctx, map) < 0)
                modbus_flush(ctx);
    }
    if (strcmp(argv[1], "tcp") != 0)
        return 2;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!ctx || listener < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, (struct sockaddr*)&a, &len) != 0)
        return 1;
    printf("PORT %d\n", ntohs(a.sin_port));
    fflush(stdout);
    int listenerFd = listener;
    for (;;) {
        if (modbus_tcp_accept(ctx, &listenerFd) < 0)
            return 1;
        Serve(ctx, map);
        close(modbus_get_socket(ctx));
        modbus_set_socket(ctx, -1);
    }
}
