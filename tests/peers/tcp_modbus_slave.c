/* A Modbus TCP slave on libmodbus for tests and benchmarks, on loopback only.
 *
 *   tcp_modbus_slave [listen] [--port N] [--close-after N] [--demo] [--model TEXT] [--items N]
 *       listens on 127.0.0.1 (a free port unless --port names one; options given without the
 *       command and --demo without --port: the demo project's 15020), prints "PORT <n>" and
 *       serves one connection after another; a port in use ends it with one line naming the port
 *       (exit 3)
 *   tcp_modbus_slave connect <port>
 *       connects out to 127.0.0.1:<port> (a master's listening port), prints "CONNECTED" and
 *       serves it
 *
 * Every unit address has a map of its own (2000 coils, discrete inputs, holding and input
 * registers, made when first used; --items N makes it N of each, at most 65536): coil i off, discrete input i on when i % 3 == 0, holding
 * register i = 3i + 1, input register i = 1000 + i. Requests for unit 99 get no answer (a silent
 * device). With --close-after N the slave closes the connection after N replies, then accepts the
 * next one.
 *
 * With --demo every unit U also behaves like the demo meter (registers 0-based), and its maps
 * cover the whole address range (65536 of each, unless --items says otherwise), so that every
 * sample description's addresses answer:
 *   holding 0, 1      hardware version 2, software version 10 + U (the connection check)
 *   holding 2..5      model text "DM-200", or the --model text (at most 8 characters; two
 *                     characters a register, high byte first)
 *   input 0           counter, +1 a second, 0 to 99 and round again
 *   input 1           constant 40 + 10 U
 *   input 2, 3        32-bit counter, +1000 a second, high word first
 *   input 4, 5        32-bit constant 100000 + U, high word first
 *   discrete input 0  on in even seconds
 *
 * Commands on standard input, one a line, each answered "ok" (or "value V", "frames N") once it
 * has taken effect:
 *   set c|d|h|i A V [U]  set a coil, discrete input, holding or input register of unit U (1)
 *   get c|d|h|i A [U]    print "value V"
 *   silent N             leave the next N requests unanswered
 *   busy N               answer the next N requests with exception 6 (slave device busy)
 *   except N C           answer the next N requests with exception code C (1 to 11)
 *   delay MS             wait MS milliseconds before each reply
 *   late MS              wait MS milliseconds before the next reply only
 *   crc N                the next N replies carry a transaction id that is not the request's
 *   stale N              send each of the next N replies twice: first with a stale id, then right
 *   prefix HEX..         write these bytes in front of the next reply
 *   split N MS           write the next reply in two parts: N bytes, a pause of MS, the rest
 *   fn X                 the next reply carries function code X (hexadecimal)
 *   short N              the next reply lacks its last N bytes (the MBAP length follows)
 *   close                close the connection when the next request arrives, without a reply
 *   hold N [U]           answer N more requests (of unit U; of any unit without U), then keep
 *                        the reply to the next one, and every request after it, until "release";
 *                        commands are still answered meanwhile. N < 0 drops a hold not yet reached
 *   release              send the reply kept back and serve on; with none kept, drop the hold
 *   held                 print "held 1" while a reply is kept back, else "held 0"
 *   frames [U]           print "frames N": the requests received so far (for unit U only)
 *   answer [U..]         only the units listed answer, the rest stay silent ("answer": all)
 *   writes               print "writes L" and forget L: the register writes received since the
 *                        last "writes", each "6:A=V;" or "16:A=V,V...;" (decimal)
 *   quit
 * The program ends when its standard input closes, so a test that dies never leaves it behind.
 */
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "PeerCommandLines.h"

enum { kSilentUnit = 99 };

static int g_items = 2000;

static modbus_mapping_t* g_maps[256];
static int g_busy;
static int g_except, g_exceptCode;
static int g_silent, g_delay, g_late, g_wrongId, g_stale, g_splitAt = -1, g_splitMs, g_fn = -1, g_short, g_close;
static int g_frames;
static int g_unitFrames[256];
static int g_onlyUnits;              /* set: only the units in g_answers answer */
static unsigned char g_answers[256];
static char g_writes[1 << 17]; /* a boot image of a recorder is 48 writes of 50 registers */
static int g_demo;
static char g_model[9] = "DM-200";
static time_t g_demoStart;
static long g_demoTicks = -1;
static unsigned char g_prefix[64];
static int g_prefixLen;
/* A hold: replies still to send before it (-1: none armed), whose unit (-1: any), and whether a
 * reply is kept back now. */
static int g_holdAfter = -1, g_holdUnit = -1, g_holding;

static void DemoFill(int unit, modbus_mapping_t* m, long ticks)
{
    m->tab_registers[0] = 2;
    m->tab_registers[1] = (uint16_t)(10 + unit);
    for (int i = 0; i < 4; ++i)
        m->tab_registers[2 + i] = (uint16_t)(((uint8_t)g_model[2 * i] << 8) | (uint8_t)g_model[2 * i + 1]);
    const uint32_t big = (uint32_t)(ticks * 1000);
    const uint32_t fixed = 100000u + (uint32_t)unit;
    m->tab_input_registers[0] = (uint16_t)(ticks % 100);
    m->tab_input_registers[1] = (uint16_t)(40 + 10 * unit);
    m->tab_input_registers[2] = (uint16_t)(big >> 16);
    m->tab_input_registers[3] = (uint16_t)(big & 0xFFFF);
    m->tab_input_registers[4] = (uint16_t)(fixed >> 16);
    m->tab_input_registers[5] = (uint16_t)(fixed & 0xFFFF);
    m->tab_input_bits[0] = (uint8_t)(ticks % 2 == 0);
}

static modbus_mapping_t* MapOf(int unit)
{
    unit &= 0xFF;
    if (!g_maps[unit]) {
        modbus_mapping_t* m = modbus_mapping_new(g_items, g_items, g_items, g_items);
        if (!m)
            exit(1);
        for (int i = 0; i < g_items; ++i) {
            m->tab_input_bits[i] = (uint8_t)(i % 3 == 0);
            m->tab_registers[i] = (uint16_t)(i * 3 + 1);
            m->tab_input_registers[i] = (uint16_t)(1000 + i);
        }
        g_maps[unit] = m;
        if (g_demo)
            DemoFill(unit, m, g_demoTicks < 0 ? 0 : g_demoTicks);
    }
    return g_maps[unit];
}

/* Advances the demo registers of every unit once a second. */
static void DemoTick(void)
{
    if (!g_demo)
        return;
    const long ticks = (long)(time(NULL) - g_demoStart);
    if (ticks == g_demoTicks)
        return;
    g_demoTicks = ticks;
    for (int u = 0; u < 256; ++u)
        if (g_maps[u])
            DemoFill(u, g_maps[u], ticks);
}

static void SleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static void WriteAll(int fd, const unsigned char* p, int n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, (size_t)n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        p += w;
        n -= (int)w;
    }
}

static int ParseHex(const char* s, unsigned char* out, int max)
{
    int n = 0;
    while (*s && n < max) {
        char* end;
        long v = strtol(s, &end, 16);
        if (end == s)
            break;
        out[n++] = (unsigned char)v;
        s = end;
    }
    return n;
}

static void Answer(const char* text) { printf("%s\n", text); }

static uint8_t* Cell(char kind, int addr, int unit, int* isBit)
{
    modbus_mapping_t* m = MapOf(unit);
    if (addr < 0 || addr >= g_items)
        return NULL;
    *isBit = kind == 'c' || kind == 'd';
    switch (kind) {
    case 'c': return &m->tab_bits[addr];
    case 'd': return &m->tab_input_bits[addr];
    case 'h': return (uint8_t*)&m->tab_registers[addr];
    case 'i': return (uint8_t*)&m->tab_input_registers[addr];
    }
    return NULL;
}

/* Returns 1 to quit. */
static int Command(const char* line)
{
    char kind;
    int a, b, u = 1;
    char text[64];
    if (sscanf(line, "set %c %d %d %d", &kind, &a, &b, &u) >= 3) {
        int bit;
        uint8_t* c = Cell(kind, a, u, &bit);
        if (!c) {
            Answer("error");
            return 0;
        }
        if (bit)
            *c = b ? 1 : 0;
        else
            *(uint16_t*)c = (uint16_t)b;
    } else if (sscanf(line, "get %c %d %d", &kind, &a, &u) >= 2) {
        int bit;
        uint8_t* c = Cell(kind, a, u, &bit);
        if (!c) {
            Answer("error");
            return 0;
        }
        snprintf(text, sizeof text, "value %d", bit ? *c : *(uint16_t*)c);
        Answer(text);
        return 0;
    } else if (sscanf(line, "silent %d", &a) == 1)
        g_silent = a;
    else if (sscanf(line, "busy %d", &a) == 1)
        g_busy = a;
    else if (sscanf(line, "except %d %d", &a, &b) == 2 && b >= 1 && b <= MODBUS_EXCEPTION_GATEWAY_TARGET) {
        g_except = a;
        g_exceptCode = b;
    }
    else if (sscanf(line, "hold %d", &a) == 1) {
        u = -1;
        sscanf(line, "hold %d %d", &a, &u);
        g_holdAfter = a < 0 ? -1 : a;
        g_holdUnit = u;
    } else if (strncmp(line, "release", 7) == 0) {
        if (g_holding)
            g_holding = 0;
        else
            g_holdAfter = -1;
    } else if (strncmp(line, "held", 4) == 0) {
        Answer(g_holding ? "held 1" : "held 0");
        return 0;
    } else if (sscanf(line, "delay %d", &a) == 1)
        g_delay = a;
    else if (sscanf(line, "late %d", &a) == 1)
        g_late = a;
    else if (sscanf(line, "crc %d", &a) == 1)
        g_wrongId = a;
    else if (sscanf(line, "stale %d", &a) == 1)
        g_stale = a;
    else if (sscanf(line, "split %d %d", &a, &b) == 2) {
        g_splitAt = a;
        g_splitMs = b;
    } else if (sscanf(line, "fn %x", &a) == 1)
        g_fn = a;
    else if (sscanf(line, "short %d", &a) == 1)
        g_short = a;
    else if (strncmp(line, "prefix ", 7) == 0)
        g_prefixLen = ParseHex(line + 7, g_prefix, (int)sizeof g_prefix);
    else if (strncmp(line, "close", 5) == 0)
        g_close = 1;
    else if (strncmp(line, "answer", 6) == 0) {
        const char* at = line + 6;
        int n = 0;
        memset(g_answers, 0, sizeof g_answers);
        g_onlyUnits = 0;
        while (sscanf(at, " %d%n", &a, &n) == 1) {
            g_answers[a & 0xFF] = 1;
            g_onlyUnits = 1;
            at += n;
        }
    } else if (strncmp(line, "frames", 6) == 0) {
        if (sscanf(line, "frames %d", &a) == 1)
            snprintf(text, sizeof text, "frames %d", g_unitFrames[a & 0xFF]);
        else
            snprintf(text, sizeof text, "frames %d", g_frames);
        Answer(text);
        return 0;
    } else if (strncmp(line, "writes", 6) == 0) {
        printf("writes %s\n", g_writes);
        g_writes[0] = 0;
        return 0;
    } else if (strncmp(line, "quit", 4) == 0)
        return 1;
    else {
        Answer("error");
        return 0;
    }
    Answer("ok");
    return 0;
}

/* Lets libmodbus build the reply into a socket pair so that faults can be put into it on its way out. */
static void SendReply(modbus_t* ctx, int fd, const uint8_t* req, int reqLen)
{
    int pair[2];
    unsigned char reply[MODBUS_TCP_MAX_ADU_LENGTH + 8];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    modbus_set_socket(ctx, pair[1]);
    modbus_reply(ctx, req, reqLen, MapOf(req[6]));
    modbus_set_socket(ctx, fd);
    close(pair[1]);
    int n = (int)read(pair[0], reply, sizeof reply);
    close(pair[0]);
    if (n < 8)
        return;
    if (g_fn >= 0) {
        reply[7] = (unsigned char)g_fn;
        g_fn = -1;
    }
    if (g_short > 0 && g_short < n - 7) {
        n -= g_short;
        reply[4] = (unsigned char)((n - 6) >> 8);
        reply[5] = (unsigned char)((n - 6) & 0xFF);
        g_short = 0;
    }
    if (g_delay > 0)
        SleepMs(g_delay);
    if (g_late > 0) {
        SleepMs(g_late);
        g_late = 0;
    }
    if (g_stale > 0) {
        unsigned char old[2] = {reply[0], reply[1]};
        reply[0] ^= 0x80;
        WriteAll(fd, reply, n);
        reply[0] = old[0];
        reply[1] = old[1];
        g_stale--;
    }
    if (g_wrongId > 0) {
        reply[0] ^= 0x40;
        g_wrongId--;
    }
    if (g_prefixLen > 0) {
        WriteAll(fd, g_prefix, g_prefixLen);
        g_prefixLen = 0;
    }
    if (g_splitAt > 0 && g_splitAt < n) {
        WriteAll(fd, reply, g_splitAt);
        SleepMs(g_splitMs);
        WriteAll(fd, reply + g_splitAt, n - g_splitAt);
        g_splitAt = -1;
    } else {
        WriteAll(fd, reply, n);
    }
}

/* Adds a register write (function 6 or 16) of the TCP frame to the write log. */
static void LogWrite(const uint8_t* q, int len)
{
    char item[1024];
    size_t n = 0;
    const int fc = q[7], addr = len >= 10 ? q[8] << 8 | q[9] : 0;
    if (fc == 6 && len >= 12)
        n = (size_t)snprintf(item, sizeof item, "6:%d=%d;", addr, q[10] << 8 | q[11]);
    else if (fc == 16 && len >= 13) {
        const int count = q[10] << 8 | q[11];
        n = (size_t)snprintf(item, sizeof item, "16:%d=", addr);
        for (int k = 0; k < count && 13 + 2 * k + 1 < len && n < sizeof item - 16; ++k)
            n += (size_t)snprintf(item + n, sizeof item - n, "%s%d", k ? "," : "", q[13 + 2 * k] << 8 | q[14 + 2 * k]);
        n += (size_t)snprintf(item + n, sizeof item - n, ";");
    }
    if (n > 0 && strlen(g_writes) + n < sizeof g_writes)
        strcat(g_writes, item);
}

/* Keeps the reply to this request back when a hold is reached: only commands are served until
 * "release" (the requests behind it wait in the socket). */
static void HoldIfDue(int unit)
{
    if (g_holdAfter < 0 || (g_holdUnit >= 0 && g_holdUnit != unit))
        return;
    if (g_holdAfter > 0) {
        g_holdAfter--;
        return;
    }
    g_holdAfter = -1;
    g_holding = 1;
    while (g_holding) {
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, 200) < 0 && errno != EINTR)
            return;
        DemoTick();
        if (p.revents)
            PeerReadCommands(Command);
    }
}

/* Serves requests on the context's socket until the peer closes, a close was asked for, or
 * closeAfter replies were sent. */
static void Serve(modbus_t* ctx, int closeAfter)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    int replies = 0;
    const int fd = modbus_get_socket(ctx);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR)
            return;
        DemoTick();
        if (p[1].revents)
            PeerReadCommands(Command);
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const int rc = modbus_receive(ctx, query);
        if (rc < 0)
            return;
        if (rc == 0)
            continue;
        g_frames++;
        g_unitFrames[query[6]]++;
        LogWrite(query, rc);
        if (g_close) {
            g_close = 0;
            return;
        }
        if (query[6] == kSilentUnit || (g_onlyUnits && !g_answers[query[6]]))
            continue;
        if (g_silent > 0) {
            g_silent--;
            continue;
        }
        if (g_busy > 0) {
            g_busy--;
            modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
            continue;
        }
        if (g_except > 0) {
            g_except--;
            modbus_reply_exception(ctx, query, (unsigned int)g_exceptCode);
            continue;
        }
        HoldIfDue(query[6]);
        SendReply(ctx, fd, query, rc);
        if (closeAfter > 0 && ++replies >= closeAfter)
            return;
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Options without a command ("tcp_modbus_slave --demo") listen. */
    const int first = strncmp(argv[1], "--", 2) == 0 ? 1 : 2;
    int closeAfter = 0, fixedPort = 0;
    for (int i = first; i < argc; ++i)
        if (strcmp(argv[i], "--demo") == 0) {
            g_demo = 1;
            g_items = 65536;
            g_demoStart = time(NULL);
            g_demoTicks = 0;
        }
    for (int i = first; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--close-after") == 0)
            closeAfter = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--port") == 0)
            fixedPort = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--model") == 0) {
            memset(g_model, 0, sizeof g_model);
            strncpy(g_model, argv[i + 1], sizeof g_model - 1);
        } else if (strcmp(argv[i], "--items") == 0 && atoi(argv[i + 1]) > 0 && atoi(argv[i + 1]) <= 65536)
            g_items = atoi(argv[i + 1]);
    }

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
        Serve(ctx, closeAfter);
        close(fd);
        modbus_free(ctx);
        return 0;
    }

    /* The demo as the README starts it, without a command: the demo project's port. */
    if (first == 1 && g_demo && fixedPort == 0)
        fixedPort = 15020;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", fixedPort);
    const int server = modbus_tcp_listen(ctx, 4);
    if (server < 0) {
        if (errno == EADDRINUSE) {
            fprintf(stderr, "tcp_modbus_slave: port %d on 127.0.0.1 is already in use\n", fixedPort);
            return 3;
        }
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
        DemoTick();
        if (p[1].revents)
            PeerReadCommands(Command);
        if (!(p[0].revents & POLLIN))
            continue;
        int s = server;
        if (modbus_tcp_accept(ctx, &s) < 0)
            continue;
        Serve(ctx, closeAfter);
        close(modbus_get_socket(ctx));
        modbus_set_socket(ctx, -1);
    }
    close(server);
    modbus_free(ctx);
    return 0;
}
