/* A Modbus TCP slave on libmodbus for tests, on loopback only.
 *
 *   tcp_modbus_slave listen [--close-after N]   listens on a free port of 127.0.0.1, prints
 *                                               "PORT <n>" and serves one connection after another
 *   tcp_modbus_slave connect <port>             connects out to 127.0.0.1:<port> (a master's
 *                                               listening port), prints "CONNECTED" and serves it
 *
 * Requests for unit 99 get no answer (a silent device). With --close-after N the slave closes the
 * connection after N replies, then accepts the next one. The program ends when its standard input
 * closes, so a test that dies never leaves it behind.
 */
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kItems = 2000, kSilentUnit = 99 };

static modbus_mapping_t* NewMapping(void)
{
    modbus_mapping_t* m = modbus_mapping_new(kItems, kItems, kItems, kItems);
    if (!m)
        return NULL;
    for (int i = 0; i < kItems; ++i) {
        m->tab_input_bits[i] = (uint8_t)(i % 3 == 0);
        m->tab_registers[i] = (uint16_t)(i * 3 + 1);
        m->tab_input_registers[i] = (uint16_t)(1000 + i);
    }
    return m;
}

static int StdinClosed(void)
{
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return 0;
    char b[64];
    return read(0, b, sizeof b) <= 0;
}

/* Serves requests on the context's socket until the peer closes or closeAfter replies were sent. */
static void Serve(modbus_t* ctx, modbus_mapping_t* map, int closeAfter)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    int replies = 0;
    const int fd = modbus_get_socket(ctx);
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR)
            return;
        if (p[1].revents && StdinClosed())
            exit(0);
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const int rc = modbus_receive(ctx, query);
        if (rc < 0)
            return;
        if (rc == 0)
            continue;
        if (query[6] == kSilentUnit)
            continue;
        if (modbus_reply(ctx, query, rc, map) < 0)
            return;
        if (closeAfter > 0 && ++replies >= closeAfter)
            return;
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    setvbuf(stdout, NULL, _IONBF, 0);
    modbus_mapping_t* map = NewMapping();
    if (!map)
        return 1;
    int closeAfter = 0;
    for (int i = 2; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--close-after") == 0)
            closeAfter = atoi(argv[i + 1]);

    if (strcmp(argv[1], "connect") == 0 && argc >= 3) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to = {0};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)atoi(argv[2]));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0) {
            perror("connect");
            return 1;
        }
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", atoi(argv[2]));
        modbus_set_socket(ctx, fd);
        printf("CONNECTED\n");
        Serve(ctx, map, closeAfter);
        close(fd);
        modbus_free(ctx);
        modbus_mapping_free(map);
        return 0;
    }

    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    const int server = modbus_tcp_listen(ctx, 4);
    if (server < 0) {
        fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    getsockname(server, (struct sockaddr*)&a, &len);
    printf("PORT %d\n", ntohs(a.sin_port));
    for (;;) {
        struct pollfd p[2] = {{server, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR)
            break;
        if (p[1].revents && StdinClosed())
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        int s = server;
        if (modbus_tcp_accept(ctx, &s) < 0)
            continue;
        Serve(ctx, map, closeAfter);
        close(modbus_get_socket(ctx));
        modbus_set_socket(ctx, -1);
    }
    close(server);
    modbus_free(ctx);
    modbus_mapping_free(map);
    return 0;
}
