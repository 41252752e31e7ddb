/* A first-family recorder on a serial line, for the image page tests: answers the unlock,
 * init-mode, glyph and block frames and prints one line per frame it took.
 *   zt8_sim <tty> <slave id> <access code hex> [split] [stray] [wrongack] [silent]
 * split: the unlock reply leaves in two writes; stray: two stray bytes before it; wrongack: every
 * block is first acknowledged with the wrong function code; silent: nothing is answered. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Takes a byte stream from the tty, cuts it into CRC-checked request frames and answers each
   according to its function code. main reads into one buffer, looks for the slave id, asks
   frame_length how long the request must be and checks it with crc16 before acting on it. Most
   replies leave through send_frame, which appends the CRC and writes to the shared fd, so main
   must open fd first. The unlock reply is assembled by hand because it may have to leave in
   pieces. */
static unsigned short crc16(const unsigned char* p, int n)
{
    unsigned short crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (unsigned short)((crc >> 1) ^ 0xA001) : (unsigned short)(crc >> 1);
    }
    return crc;
}

static int fd;
static void nap(int ms)
{
    /* Only tv_nsec is filled, so ms must stay below 1000; nanosleep rejects a larger value. */
    struct timespec t = {0, ms * 1000000L};
    nanosleep(&t, NULL);
}
/* Appends the CRC low byte first, so f needs room for n + 2 bytes. Bytes 0 to n - 1 stay as they
   were, which lets a caller change one and send again. */
static void send_frame(unsigned char* f, int n)
{
    unsigned short c = crc16(f, n);
    f[n] = (unsigned char)(c & 0xFF);
    f[n + 1] = (unsigned char)(c >> 8);
    if (write(fd, f, (size_t)n + 2) < 0)
        perror("write");
}

/* Length of a whole request, slave id and two CRC bytes included, or 0 for an unknown function
   code. A block's 264 are 6 leading bytes, 256 of data and 2 of CRC. */
static int frame_length(unsigned char fc)
{
    switch (fc) {
    case 0x61: case 0x62: return 6;
    case 0x10: return 43;
    case 0x60: case 0x63: return 264;
    default: return 0;
    }
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: zt8_sim tty slave code [split] [stray] [wrongack] [silent]\n");
        return 2;
    }
    int slave = atoi(argv[2]);
    unsigned code = (unsigned)strtoul(argv[3], NULL, 16);
    int split = 0, stray = 0, wrongack = 0, silent = 0;
    for (int i = 4; i < argc; ++i) {
        split |= !strcmp(argv[i], "split");
        stray |= !strcmp(argv[i], "stray");
        wrongack |= !strcmp(argv[i], "wrongack");
        silent |= !strcmp(argv[i], "silent");
    }
    fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        /* Without raw mode the terminal layer could echo, translate or hold back binary bytes
           until a line end. */
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    printf("ready\n");
    fflush(stdout);
    unsigned char buf[1024];
    int have = 0;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof buf - (size_t)have);
        if (n <= 0)
            break;
        have += (int)n;
        /* One read may bring part of a frame or several, so this loop runs until what is left is
           incomplete. That rest is always shorter than 264 bytes, so the next read has room. */
        for (;;) {
            while (have > 0 && buf[0] != slave) {
                memmove(buf, buf + 1, (size_t)--have);
            }
            if (have < 2)
                break;
            int len = frame_length(buf[1]);
            if (!len) {
                memmove(buf, buf + 1, (size_t)--have);
                continue;
            }
            if (have < len)
                break;
            if (crc16(buf, len - 2) != (unsigned short)(buf[len - 2] | (buf[len - 1] << 8))) {
                /* Only one byte is dropped, not len: the id may have matched inside other data,
                   and a real frame may start within these bytes. */
                memmove(buf, buf + 1, (size_t)--have);
                continue;
            }
            unsigned char f[300];
            unsigned char fc = buf[1];
            if (fc == 0x61) {
                /* High byte first: 0x12 0x34 matches the argument 1234. A refused code gets a
                   printed line but no reply. */
                unsigned got = (unsigned)(buf[2] << 8 | buf[3]);
                printf("unlock %s\n", got == code ? "ok" : "refused");
                if (got == code && !silent) {
                    unsigned char r[8] = {(unsigned char)slave, 0x61, buf[2], buf[3]};
                    unsigned short c = crc16(r, 4);
                    r[4] = (unsigned char)(c & 0xFF);
                    r[5] = (unsigned char)(c >> 8);
                    if (stray && write(fd, "\xFF\x00", 2) < 0)
                        perror("write");
                    if (split) {
                        if (write(fd, r, 3) < 0)
                            perror("write");
                        nap(30);
                        if (write(fd, r + 3, 3) < 0)
                            perror("write");
                    } else if (write(fd, r, 6) < 0) {
                        perror("write");
                    }
                }
            } else if (fc == 0x62) {
                printf("init %d\n", buf[3]);
                f[0] = (unsigned char)slave; f[1] = 0x62; f[2] = 1; f[3] = buf[3];
                if (!silent)
                    send_frame(f, 4);
            } else if (fc == 0x10) {
                printf("glyph %d %02X%02X\n", buf[2] << 8 | buf[3], buf[39], buf[40]);
                f[0] = (unsigned char)slave; f[1] = 0x10; f[2] = buf[2]; f[3] = buf[3]; f[4] = 0; f[5] = 0x11;
                if (!silent)
                    send_frame(f, 6);
            } else {
                int zeros = 1;
                /* Bytes 6 to 261 are the data; a single nonzero one clears the flag for good. */
                for (int i = 6; i < 262; ++i)
                    zeros &= buf[i] == 0;
                printf("block %02X %d%s\n", fc, buf[2], zeros ? " zero" : "");
                f[0] = (unsigned char)slave; f[2] = buf[2]; f[3] = 0; f[4] = 1;
                if (!silent && wrongack) {
                    /* The CRC of this acknowledgement is valid, so the function code alone is
                       wrong: 0x63 is answered as 0x60, any other block as 0x63. The right one
                       follows 30 ms later. */
                    f[1] = fc == 0x63 ? 0x60 : 0x63;
                    send_frame(f, 5);
                    nap(30);
                }
                f[1] = fc;
                if (!silent)
                    send_frame(f, 5);
            }
            /* Output to a pipe is block buffered, so without this a reading test would not see the
               line in time. */
            fflush(stdout);
            memmove(buf, buf + len, (size_t)(have - len));
            have -= len;
        }
    }
    return 0;
}
