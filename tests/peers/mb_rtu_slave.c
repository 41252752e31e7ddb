/* Modbus RTU slave for tests and benchmarks, built on libmodbus.
 *
 * Usage: mb_rtu_slave <tty> <slave-id>
 * Serves 1000 coils, discrete inputs, holding and input registers from address 0 at 8N1.
 * Prints "ready" once the line is open. Reads commands from stdin, one a line, and answers
 * each with "ok" (or "value N" for get) so that a test knows it took effect:
 *   crc N            corrupt the check sum of the next N replies
 *   silent N         leave the next N requests unanswered
 *   delay MS         wait MS milliseconds before each reply
 *   late MS          wait MS milliseconds before the next reply only
 *   prefix HEX..     write these bytes in front of the next reply
 *   split N MS       write the next reply in two parts: N bytes, a pause of MS, the rest
 *   raw HEX..        write these bytes on the line now
 *   fn X             the next reply carries function code X (hexadecimal), with a right check sum
 *   short N          the next reply lacks N bytes before its check sum
 *   set c|d|h|i A V  set a coil, discrete input, holding or input register
 *   get c|d|h|i A    print "value V"
 *   frames           print "frames N": the frames (good or bad) received so far
 *   recmem HEX..     append these bytes to the record memory (recclear empties it)
 *   recblock N       answer each record request (function 0x30) with up to N bytes of it
 *   recremain V..    the remaining counts of the next record replies (then: the bytes still unsent)
 *   recanswers N     answer only the next N record requests, leave the later ones unanswered
 *   quit
 * A record request (address, 0x30, check sum) is answered with address, 0x30, N, N bytes of the
 * record memory from where the last reply ended, the remaining count (4 bytes, most significant
 * first) and a check sum. The setting-lock parameter and registers 89 to 97 are holding
 * registers set with "set h".
 */
#include <errno.h>
#include <modbus/modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

enum { ITEMS = 1000 };

static int late_ms;
static int corrupt_left, silent_left, delay_ms, split_at = -1, split_ms, fn_next = -1, short_next, frames_seen;
static unsigned char prefix[64];
static int prefix_len;
static unsigned char recmem[65536];
static int recmem_len, recmem_pos, rec_block = 63;
static long rec_remain[64];
static int rec_remain_len;
static int rec_answers = -1;

static void sleep_ms(int ms)
{
    struct timespec ts = { ms / 1000, (long)(ms % 1000) * 1000000L };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static void write_all(int fd, const unsigned char *p, int n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, (size_t)n);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        p += w;
        n -= (int)w;
    }
}

static int parse_hex(const char *s, unsigned char *out, int max)
{
    int n = 0;
    while (*s && n < max) {
        char *end;
        long v = strtol(s, &end, 16);
        if (end == s) break;
        out[n++] = (unsigned char)v;
        s = end;
    }
    return n;
}

/* CRC-16/MODBUS, bit by bit: the slave needs it only for the replies it changes. */
static uint16_t crc16(const unsigned char *p, int n)
{
    uint16_t crc = 0xFFFF;
    int i, b;
    for (i = 0; i < n; ++i) {
        crc ^= p[i];
        for (b = 0; b < 8; ++b) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    return crc;
}

static void answer(const char *text)
{
    printf("%s\n", text);
    fflush(stdout);
}

static int table_get(modbus_mapping_t *map, char kind, int addr, int *value)
{
    if (addr < 0 || addr >= ITEMS) return -1;
    switch (kind) {
    case 'c': *value = map->tab_bits[addr]; return 0;
    case 'd': *value = map->tab_input_bits[addr]; return 0;
    case 'h': *value = map->tab_registers[addr]; return 0;
    case 'i': *value = map->tab_input_registers[addr]; return 0;
    }
    return -1;
}

static int table_set(modbus_mapping_t *map, char kind, int addr, int value)
{
    if (addr < 0 || addr >= ITEMS) return -1;
    switch (kind) {
    case 'c': map->tab_bits[addr] = value ? 1 : 0; return 0;
    case 'd': map->tab_input_bits[addr] = value ? 1 : 0; return 0;
    case 'h': map->tab_registers[addr] = (uint16_t)value; return 0;
    case 'i': map->tab_input_registers[addr] = (uint16_t)value; return 0;
    }
    return -1;
}

/* Returns 0 to go on, 1 to quit. */
static int command(const char *line, modbus_mapping_t *map, int line_fd)
{
    char kind;
    int a, b;
    unsigned char bytes[256];
    if (sscanf(line, "crc %d", &a) == 1) corrupt_left = a;
    else if (sscanf(line, "silent %d", &a) == 1) silent_left = a;
    else if (sscanf(line, "delay %d", &a) == 1) delay_ms = a;
    else if (sscanf(line, "late %d", &a) == 1) late_ms = a;
    else if (sscanf(line, "split %d %d", &a, &b) == 2) { split_at = a; split_ms = b; }
    else if (sscanf(line, "fn %x", &a) == 1) fn_next = a;
    else if (sscanf(line, "short %d", &a) == 1) short_next = a;
    else if (strncmp(line, "prefix ", 7) == 0) prefix_len = parse_hex(line + 7, prefix, (int)sizeof prefix);
    else if (strncmp(line, "raw ", 4) == 0) write_all(line_fd, bytes, parse_hex(line + 4, bytes, (int)sizeof bytes));
    else if (strncmp(line, "recmem ", 7) == 0) {
        int n = parse_hex(line + 7, bytes, (int)sizeof bytes);
        if (recmem_len + n > (int)sizeof recmem) { answer("error"); return 0; }
        memcpy(recmem + recmem_len, bytes, (size_t)n);
        recmem_len += n;
    } else if (strncmp(line, "recclear", 8) == 0) recmem_len = recmem_pos = rec_remain_len = 0;
    else if (sscanf(line, "recanswers %d", &a) == 1) rec_answers = a;
    else if (sscanf(line, "recblock %d", &a) == 1) {
        if (a < 0 || a > 255) { answer("error"); return 0; }
        rec_block = a;
    } else if (strncmp(line, "recremain ", 10) == 0) {
        const char *s = line + 10;
        char *end;
        rec_remain_len = 0;
        for (;;) {
            long v = strtol(s, &end, 10);
            if (end == s || rec_remain_len == (int)(sizeof rec_remain / sizeof rec_remain[0])) break;
            rec_remain[rec_remain_len++] = v;
            s = end;
        }
    }
    else if (sscanf(line, "set %c %d %d", &kind, &a, &b) == 3) {
        if (table_set(map, kind, a, b) != 0) { answer("error"); return 0; }
    } else if (sscanf(line, "get %c %d", &kind, &a) == 2) {
        int v;
        char text[32];
        if (table_get(map, kind, a, &v) != 0) { answer("error"); return 0; }
        snprintf(text, sizeof text, "value %d", v);
        answer(text);
        return 0;
    } else if (strncmp(line, "frames", 6) == 0) {
        char text[32];
        snprintf(text, sizeof text, "frames %d", frames_seen);
        answer(text);
        return 0;
    } else if (strncmp(line, "quit", 4) == 0) return 1;
    else { answer("error"); return 0; }
    answer("ok");
    return 0;
}

/* The next block of the record memory, with the faults asked for. */
static void send_record_reply(int line_fd, const uint8_t *req)
{
    unsigned char reply[256 + 9];
    int n = recmem_len - recmem_pos;
    long remain;
    uint16_t crc;
    if (rec_answers == 0) return;
    if (rec_answers > 0) rec_answers--;
    if (n > rec_block) n = rec_block;
    reply[0] = req[0];
    reply[1] = (unsigned char)(fn_next >= 0 ? fn_next : 0x30);
    fn_next = -1;
    reply[2] = (unsigned char)n;
    memcpy(reply + 3, recmem + recmem_pos, (size_t)n);
    recmem_pos += n;
    if (rec_remain_len > 0) {
        remain = rec_remain[0];
        memmove(rec_remain, rec_remain + 1, (size_t)(rec_remain_len - 1) * sizeof rec_remain[0]);
        rec_remain_len--;
    } else {
        remain = recmem_len - recmem_pos;
    }
    reply[3 + n] = (unsigned char)((unsigned long)remain >> 24);
    reply[4 + n] = (unsigned char)((unsigned long)remain >> 16);
    reply[5 + n] = (unsigned char)((unsigned long)remain >> 8);
    reply[6 + n] = (unsigned char)remain;
    crc = crc16(reply, n + 7);
    reply[7 + n] = (unsigned char)(crc & 0xFF);
    reply[8 + n] = (unsigned char)(crc >> 8);
    if (delay_ms > 0) sleep_ms(delay_ms);
    if (late_ms > 0) {
        sleep_ms(late_ms);
        late_ms = 0;
    }
    if (prefix_len > 0) {
        write_all(line_fd, prefix, prefix_len);
        prefix_len = 0;
    }
    if (split_at > 0 && split_at < n + 9) {
        write_all(line_fd, reply, split_at);
        sleep_ms(split_ms);
        write_all(line_fd, reply + split_at, n + 9 - split_at);
        split_at = -1;
    } else {
        write_all(line_fd, reply, n + 9);
    }
}

/* Lets libmodbus build the reply into a pipe so that faults can be put into it on its way out. */
static void send_reply(modbus_t *ctx, int line_fd, const uint8_t *req, int req_len, modbus_mapping_t *map)
{
    int pipe_fd[2];
    unsigned char reply[MODBUS_MAX_ADU_LENGTH + 8];
    int n;
    if (pipe(pipe_fd) != 0) return;
    modbus_set_socket(ctx, pipe_fd[1]);
    modbus_reply(ctx, req, req_len, map);
    modbus_set_socket(ctx, line_fd);
    close(pipe_fd[1]);
    n = (int)read(pipe_fd[0], reply, sizeof reply);
    close(pipe_fd[0]);
    if (n <= 0) return;
    if (fn_next >= 0 || (short_next > 0 && short_next < n - 4)) {
        uint16_t crc;
        if (fn_next >= 0) reply[1] = (unsigned char)fn_next;
        if (short_next > 0 && short_next < n - 4) n -= short_next;
        crc = crc16(reply, n - 2);
        reply[n - 2] = (unsigned char)(crc & 0xFF);
        reply[n - 1] = (unsigned char)(crc >> 8);
        fn_next = -1;
        short_next = 0;
    }
    if (corrupt_left > 0) {
        reply[n - 1] ^= 0x5A;
        corrupt_left--;
    }
    if (delay_ms > 0) sleep_ms(delay_ms);
    if (late_ms > 0) {
        sleep_ms(late_ms);
        late_ms = 0;
    }
    if (prefix_len > 0) {
        write_all(line_fd, prefix, prefix_len);
        prefix_len = 0;
    }
    if (split_at > 0 && split_at < n) {
        write_all(line_fd, reply, split_at);
        sleep_ms(split_ms);
        write_all(line_fd, reply + split_at, n - split_at);
        split_at = -1;
    } else {
        write_all(line_fd, reply, n);
    }
}

int main(int argc, char **argv)
{
    modbus_t *ctx;
    modbus_mapping_t *map;
    int fd, i;
    char line[512];
    size_t line_len = 0;

    if (argc < 3) {
        fprintf(stderr, "usage: %s <tty> <slave-id>\n", argv[0]);
        return 2;
    }
    ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, atoi(argv[2])) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    map = modbus_mapping_new_start_address(0, ITEMS, 0, ITEMS, 0, ITEMS, 0, ITEMS);
    for (i = 0; i < ITEMS; ++i) {
        map->tab_bits[i] = (i % 3) == 0;
        map->tab_input_bits[i] = (i % 2) == 1;
        map->tab_registers[i] = (uint16_t)(i * 3 + 7);
        map->tab_input_registers[i] = (uint16_t)(1000 + i);
    }
    fd = modbus_get_socket(ctx);
    answer("ready");

    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(0, &set);
        FD_SET(fd, &set);
        if (select(fd + 1, &set, NULL, NULL, NULL) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (FD_ISSET(0, &set)) {
            ssize_t r = read(0, line + line_len, sizeof line - 1 - line_len);
            if (r <= 0) break; /* the test went away */
            line_len += (size_t)r;
            for (;;) {
                char *nl = memchr(line, '\n', line_len);
                size_t used;
                if (!nl) break;
                *nl = 0;
                if (command(line, map, fd)) goto done;
                used = (size_t)(nl - line) + 1;
                memmove(line, nl + 1, line_len - used);
                line_len -= used;
            }
            if (line_len == sizeof line - 1) line_len = 0;
        }
        if (FD_ISSET(fd, &set)) {
            uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
            int rc = modbus_receive(ctx, req);
            if (rc != 0) frames_seen++;
            if (rc > 0) {
                if (silent_left > 0) silent_left--;
                else if (req[1] == 0x30) send_record_reply(fd, req);
                else send_reply(ctx, fd, req, rc, map);
            } else if (rc < 0 && errno != EMBBADCRC && errno != ETIMEDOUT && errno != EMBBADDATA) {
                if (errno == EIO || errno == EBADF) break;
                modbus_flush(ctx);
            }
        }
    }
done:
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
