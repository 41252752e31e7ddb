/* Instrument simulator of the vendor ASCII protocol, for tests: several unit addresses on one line,
 * CRC-8 frames ("crc") or BCC frames ("bcc"). Check bytes are computed bit by bit here.
 *
 * Usage: bsc_sim <tty> crc|bcc <address>[,<address>...]
 * Prints "ready" once the line is open. Reads commands from stdin, one a line, and answers each
 * with "ok" (or the line named) so that a test knows it took effect:
 *   set A CODE V D     parameter CODE of unit A holds V with decimal point D (-1: a BCC reply
 *                      without decimal point digit)
 *   step A CODE N      after every read reply of that parameter its value grows by N
 *   text A CODE CHARS  the value characters of its replies are CHARS ("-" clears)
 *   history A CODE     "values V1 V2 ..." : the values of the read replies sent for it
 *   writes A CODE      "writes W1 W2 ..." : the values its write requests carried (CRC frames:
 *                      value/decimal point)
 *   silent N [A]       leave the next N requests unanswered (with A: the next N to unit A; the
 *                      others are answered)
 *   nak N              answer the next N requests with NAK
 *   badcheck N         corrupt the check byte of the next N replies
 *   wrong addr|cmd|code N  send, before each of the next N replies, a reply with that field wrong
 *   pieces N MS        write the next N replies byte by byte, MS between the bytes
 *   late N             keep back the next N replies, each until the request after it comes:
 *                      then it goes out first, ahead of that request's own reply
 *   lates              "lates N": the replies kept back that went out so far
 *   requests           "requests N": the requests received so far
 *   bytes              "bytes N": the bytes received on the line so far, frames or not
 *   quit
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { MAX_PARAMS = 256, MAX_HISTORY = 4096, MAX_UNITS = 32 };

struct param {
    int addr;
    char code[3];
    long value;
    int dec;
    long step;
    char text[16];
    long history[MAX_HISTORY];
    int nhistory;
    long written[64];
    int written_dec[64];
    int nwritten;
};

static struct param params[MAX_PARAMS];
static int nparams;
static int units[MAX_UNITS], nunits;
static int crc_mode;
static int silent_addr = -1;
static int silent_left, nak_left, badcheck_left, wrong_left, pieces_left, pieces_ms, requests;
static long rx_bytes;
static int late_left, lates_sent, held_n;
static unsigned char held[64];
static char wrong_kind[8];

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

static unsigned char crc8(const unsigned char *p, int n)
{
    unsigned char crc = 0;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (unsigned char)((crc >> 1) ^ 0x8C) : (unsigned char)(crc >> 1);
    }
    return crc;
}

static unsigned char bcc(const unsigned char *p, int n)
{
    unsigned char x = 0;
    for (int i = 0; i < n; ++i)
        x ^= p[i];
    return x;
}

static int known_unit(int addr)
{
    for (int i = 0; i < nunits; ++i)
        if (units[i] == addr) return 1;
    return 0;
}

static struct param *find_param(int addr, const char *code, int create)
{
    for (int i = 0; i < nparams; ++i)
        if (params[i].addr == addr && strncmp(params[i].code, code, 2) == 0) return &params[i];
    if (!create || nparams >= MAX_PARAMS) return NULL;
    struct param *p = &params[nparams++];
    memset(p, 0, sizeof *p);
    p->addr = addr;
    memcpy(p->code, code, 2);
    p->value = addr * 100 + (unsigned char)code[0] + (unsigned char)code[1];
    p->dec = 1;
    return p;
}

/* Builds a reply into out; answers its length. field: 0 none wrong, 1 address, 2 command, 3 code. */
static int build_reply(unsigned char *out, int addr, int write, char bank, const char *code, const struct param *p,
                       int wrong)
{
    char chars[32];
    int n = 0;
    const int a = wrong == 1 ? (addr + 1) % 100 : addr;
    const char *cmd = wrong == 2 ? (write ? "RD" : "WD") : (write ? "WD" : "RD");
    char c[3] = { code[0], code[1], 0 };
    if (wrong == 3) c[1] = c[1] == 'Z' ? 'Y' : 'Z';
    out[n++] = 0x06;
    out[n++] = 0x02;
    if (crc_mode) {
        long v = p->value;
        if (p->text[0])
            snprintf(chars, sizeof chars, "%.7s", p->text);
        else
            snprintf(chars, sizeof chars, "%c%06ld", v < 0 ? '-' : '+', v < 0 ? -v : v);
        n += sprintf((char *)out + n, "%02d%s%c%s%s%d", a, cmd, bank, c, chars, p->dec < 0 ? 0 : p->dec);
        out[n++] = 0x03;
        out[n] = crc8(out + 2, n - 2);
        ++n;
    } else {
        long v = p->value;
        if (p->text[0])
            snprintf(chars, sizeof chars, "%.5s", p->text);
        else
            snprintf(chars, sizeof chars, "%c%04ld", v < 0 ? '-' : ' ', v < 0 ? -v : v);
        n += sprintf((char *)out + n, "%02d%s%s%s", a, cmd, c, chars);
        if (p->dec < 0) {
            out[n++] = 0x03; /* no decimal point, no check byte */
            return n;
        }
        out[n++] = (unsigned char)('0' + p->dec);
        out[n++] = 0x03;
        out[n] = bcc(out, n);
        ++n;
    }
    return n;
}

static void send_reply(int fd, const unsigned char *r, int n, int check_at)
{
    unsigned char buf[64];
    memcpy(buf, r, (size_t)n);
    if (badcheck_left > 0 && check_at >= 0) {
        --badcheck_left;
        buf[check_at] ^= 0x5A;
    }
    if (late_left > 0 && held_n == 0) {
        --late_left;
        memcpy(held, buf, (size_t)n);
        held_n = n;
        return;
    }
    if (pieces_left > 0) {
        --pieces_left;
        for (int i = 0; i < n; ++i) {
            write_all(fd, buf + i, 1);
            tcdrain(fd);
            sleep_ms(pieces_ms);
        }
    } else {
        write_all(fd, buf, n);
    }
}

/* One whole request frame, STX to the check byte. */
static void handle_request(int fd, const unsigned char *f, int n)
{
    ++requests;
    if (held_n > 0) {
        write_all(fd, held, held_n);
        held_n = 0;
        ++lates_sent;
    }
    const int etx = n - 2;
    if (crc_mode) {
        if (n != 18 || f[etx] != 0x03 || crc8(f + 1, 16) != f[17]) return;
    } else {
        if ((n != 9 && n != 14) || f[etx] != 0x03 || bcc(f, n - 1) != f[n - 1]) return;
    }
    const int addr = (f[1] - '0') * 10 + (f[2] - '0');
    if (!known_unit(addr)) return;
    const int write = f[3] == 'W';
    char bank = '0';
    const unsigned char *code = f + 5;
    if (crc_mode) {
        bank = (char)f[5];
        code = f + 6;
    }
    struct param *p = find_param(addr, (const char *)code, 1);
    if (!p) return;
    if (silent_left > 0 && (silent_addr < 0 || silent_addr == addr)) {
        --silent_left;
        return;
    }
    if (nak_left > 0) {
        --nak_left;
        unsigned char nak = 0x15;
        write_all(fd, &nak, 1);
        return;
    }
    if (write) {
        char digits[16] = { 0 };
        if (crc_mode) {
            memcpy(digits, f + 8, 7);
            p->value = strtol(digits, NULL, 10);
            p->dec = f[15] - '0';
        } else {
            memcpy(digits, f + 7, 5);
            p->value = strtol(digits[0] == ' ' ? digits + 1 : digits, NULL, 10);
        }
        if (p->nwritten < 64) {
            p->written[p->nwritten] = p->value;
            p->written_dec[p->nwritten++] = crc_mode ? p->dec : -1;
        }
    }
    unsigned char r[64];
    if (wrong_left > 0) {
        --wrong_left;
        const int kind = strcmp(wrong_kind, "addr") == 0 ? 1 : strcmp(wrong_kind, "cmd") == 0 ? 2 : 3;
        const int wn = build_reply(r, addr, write, bank, (const char *)code, p, kind);
        write_all(fd, r, wn);
    }
    const int rn = build_reply(r, addr, write, bank, (const char *)code, p, 0);
    if (!write && p->nhistory < MAX_HISTORY) p->history[p->nhistory++] = p->value;
    send_reply(fd, r, rn, (!crc_mode && p->dec < 0) ? -1 : rn - 1);
    if (!write) p->value += p->step;
}

static void command(char *line)
{
    char a[64] = "", b[64] = "", c[64] = "", d[64] = "";
    const int n = sscanf(line, "%63s %63s %63s %63s", a, b, c, d);
    if (n < 1) return;
    if (strcmp(a, "set") == 0 && n >= 4) {
        struct param *p = find_param(atoi(b), c, 1);
        if (p) {
            p->value = atol(d);
            char e[64] = "";
            sscanf(line, "%*s %*s %*s %*s %63s", e);
            p->dec = e[0] ? atoi(e) : 0;
        }
        puts("ok");
    } else if (strcmp(a, "step") == 0 && n >= 4) {
        struct param *p = find_param(atoi(b), c, 1);
        if (p) p->step = atol(d);
        puts("ok");
    } else if (strcmp(a, "text") == 0 && n >= 4) {
        struct param *p = find_param(atoi(b), c, 1);
        if (p) snprintf(p->text, sizeof p->text, "%.15s", strcmp(d, "-") == 0 ? "" : d);
        puts("ok");
    } else if (strcmp(a, "history") == 0 && n >= 3) {
        struct param *p = find_param(atoi(b), c, 0);
        printf("values");
        for (int i = 0; p && i < p->nhistory; ++i) printf(" %ld", p->history[i]);
        printf("\n");
    } else if (strcmp(a, "writes") == 0 && n >= 3) {
        struct param *p = find_param(atoi(b), c, 0);
        printf("writes");
        for (int i = 0; p && i < p->nwritten; ++i) {
            if (p->written_dec[i] >= 0)
                printf(" %ld/%d", p->written[i], p->written_dec[i]);
            else
                printf(" %ld", p->written[i]);
        }
        printf("\n");
    } else if (strcmp(a, "silent") == 0) {
        silent_left = atoi(b);
        silent_addr = n >= 3 ? atoi(c) : -1;
        puts("ok");
    } else if (strcmp(a, "nak") == 0) {
        nak_left = atoi(b);
        puts("ok");
    } else if (strcmp(a, "badcheck") == 0) {
        badcheck_left = atoi(b);
        puts("ok");
    } else if (strcmp(a, "wrong") == 0 && n >= 3) {
        snprintf(wrong_kind, sizeof wrong_kind, "%.7s", b);
        wrong_left = atoi(c);
        puts("ok");
    } else if (strcmp(a, "pieces") == 0 && n >= 3) {
        pieces_left = atoi(b);
        pieces_ms = atoi(c);
        puts("ok");
    } else if (strcmp(a, "late") == 0 && n >= 2) {
        late_left = atoi(b);
        puts("ok");
    } else if (strcmp(a, "lates") == 0) {
        printf("lates %d\n", lates_sent);
    } else if (strcmp(a, "requests") == 0) {
        printf("requests %d\n", requests);
    } else if (strcmp(a, "bytes") == 0) {
        printf("bytes %ld\n", rx_bytes);
    } else if (strcmp(a, "quit") == 0) {
        exit(0);
    } else {
        puts("unknown");
    }
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: bsc_sim <tty> crc|bcc <address>[,<address>...]\n");
        return 2;
    }
    crc_mode = strcmp(argv[2], "crc") == 0;
    for (char *s = strtok(argv[3], ","); s && nunits < MAX_UNITS; s = strtok(NULL, ","))
        units[nunits++] = atoi(s);
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    puts("ready");
    fflush(stdout);

    unsigned char frame[64];
    int flen = 0, want = 0;
    char line[512];
    int llen = 0;
    for (;;) {
        struct pollfd pf[2] = { { fd, POLLIN, 0 }, { 0, POLLIN, 0 } };
        if (poll(pf, 2, 1000) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (pf[1].revents & (POLLIN | POLLHUP)) {
            char ch;
            const ssize_t r = read(0, &ch, 1);
            if (r <= 0) return 0;
            if (ch == '\n') {
                line[llen] = 0;
                command(line);
                llen = 0;
            } else if (llen < (int)sizeof line - 1) {
                line[llen++] = ch;
            }
        }
        if (pf[0].revents & POLLIN) {
            unsigned char buf[256];
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) rx_bytes += r;
            for (ssize_t i = 0; i < r; ++i) {
                const unsigned char ch = buf[i];
                if (flen == 0 && ch != 0x02) continue;
                frame[flen++] = ch;
                /* The frame's length shows once the command letter is in (position 3). */
                if (flen == 4) want = crc_mode ? 18 : (ch == 'W' ? 14 : 9);
                if (want && flen == want) {
                    handle_request(fd, frame, flen);
                    flen = 0;
                    want = 0;
                } else if (flen >= (int)sizeof frame) {
                    flen = 0;
                    want = 0;
                }
            }
        }
    }
}
