/* A second-family recorder's log-file registers on libmodbus, over Modbus TCP on loopback only.
 *
 *   zq9_files_slave <folder> [--port N]
 *       listens on 127.0.0.1 (a free port unless --port names one), prints "PORT <n>" and serves
 *       one connection after another, for any unit address
 *
 * The log files are the files of <folder>/<a>/<b>/<c>/, where a, b and c are folders named by
 * numbers. After each write that reaches register 2000 the command there is carried out:
 *   2 list the numbered folders of <folder>             count at 2001 (low word first),
 *   3 ... of <folder>/<2005>                              numbers at 2100 + i
 *   4 ... of <folder>/<2005>/<2006>
 *   5 list the files of <folder>/<2005>/<2006>/<2007>   count at 2001, name i (CP949, 26 bytes)
 *                                                        at 3000 + 13 i
 *   6 information of the file named at 2008 (13 registers) in that folder, at 2021: size (low
 *     word first), channels, start and end (year, month, day, hour, minute, second), read
 *     from the recorder file's header
 *   7 select that file for download: its size at 2001, its first four 64-byte blocks at 5000,
 *     5032, 5064 and 5096; once a block has been read, its place gets the block four further
 *     on. Bytes past the file's end read 0xEE.
 * Folders and files are listed in ascending order.
 *
 * Commands on standard input, one a line, each answered "ok" (or "log L"):
 *   silent N        leave the next N requests unanswered
 *   late MS         answer the next request only after MS milliseconds
 *   fail N          answer the next N requests with exception 4
 *   failreg R       answer the next request for register R with exception 4
 *   extra N         the root listing gets N more folders, numbered 1000 on
 *   size N          commands 6 and 7 report N as the file size (-1: the real size again)
 *   rename A B      the file named A is listed, and selected, as B
 *   log             print "log L" and forget L: the requests since the last "log", each
 *                   "W<reg>=<value>;" (function 6), "W<reg>*<count>;" (16) or "R<reg>x<count>;"
 *   quit
 * The program ends when its standard input closes.
 */
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <iconv.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "PeerCommandLines.h"

enum { kRegisters = 5200, kMaxEntries = 512, kNameBytes = 26, kBlock = 64, kHeader = 1464 };

static modbus_mapping_t* g_map;
static const char* g_root;
static int g_silent, g_fail, g_extra, g_failReg = -1, g_lateMs;
static long g_size = -1;
static char g_renameFrom[256], g_renameTo[256];
static char g_log[65536];

static unsigned char* g_data;  /* the file selected for download */
static long g_dataSize;
static int g_slotBlock[4];

static uint16_t* Reg(int address) { return &g_map->tab_registers[address]; }

static void Log(const char* item)
{
    if (strlen(g_log) + strlen(item) < sizeof g_log)
        strcat(g_log, item);
}

static void PutInt32(int address, long value)
{
    const uint32_t v = (uint32_t)value;
    *Reg(address) = (uint16_t)(v & 0xFFFF);
    *Reg(address + 1) = (uint16_t)(v >> 16);
}

/* Bytes into registers, two a register, high byte first, zero filled up to count registers. */
static void PutBytes(int address, const unsigned char* bytes, int length, int count)
{
    for (int i = 0; i < count; ++i) {
        const int hi = 2 * i < length ? bytes[2 * i] : 0;
        const int lo = 2 * i + 1 < length ? bytes[2 * i + 1] : 0;
        *Reg(address + i) = (uint16_t)(hi << 8 | lo);
    }
}

static int IsNumber(const char* s)
{
    if (!*s)
        return 0;
    if (*s == '-')
        ++s;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return 0;
    return 1;
}

static int CompareInt(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }
static int CompareText(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static void FolderPath(char* out, size_t size, int levels)
{
    int n = snprintf(out, size, "%s", g_root);
    for (int l = 0; l < levels; ++l)
        n += snprintf(out + n, size - (size_t)n, "/%d", (int16_t)*Reg(2005 + l));
}

static void ListFolders(int levels)
{
    char path[4096];
    int numbers[kMaxEntries], count = 0;
    FolderPath(path, sizeof path, levels);
    DIR* d = opendir(path);
    for (struct dirent* e; d && (e = readdir(d)) != NULL;) {
        char full[4400];
        struct stat st;
        snprintf(full, sizeof full, "%s/%s", path, e->d_name);
        if (IsNumber(e->d_name) && stat(full, &st) == 0 && S_ISDIR(st.st_mode) && count < kMaxEntries)
            numbers[count++] = atoi(e->d_name);
    }
    if (d)
        closedir(d);
    qsort(numbers, (size_t)count, sizeof numbers[0], CompareInt);
    if (levels == 0)
        for (int i = 0; i < g_extra && count < kMaxEntries; ++i)
            numbers[count++] = 1000 + i;
    PutInt32(2001, count);
    for (int i = 0; i < count; ++i)
        *Reg(2100 + i) = (uint16_t)numbers[i];
}

/* The files of the selected third-level folder, sorted; answers their number. */
static int Files(char** names)
{
    char path[4096];
    int count = 0;
    FolderPath(path, sizeof path, 3);
    DIR* d = opendir(path);
    for (struct dirent* e; d && (e = readdir(d)) != NULL;) {
        char full[4400];
        struct stat st;
        snprintf(full, sizeof full, "%s/%s", path, e->d_name);
        if (stat(full, &st) == 0 && S_ISREG(st.st_mode) && count < kMaxEntries)
            names[count++] = strdup(e->d_name);
    }
    if (d)
        closedir(d);
    qsort(names, (size_t)count, sizeof names[0], CompareText);
    return count;
}

/* The name the recorder shows for a file: renamed, in CP949. */
static void ShownName(const char* file, char* out, size_t size)
{
    const char* name = g_renameFrom[0] && strcmp(file, g_renameFrom) == 0 ? g_renameTo : file;
    memset(out, 0, size);
    iconv_t cv = iconv_open("CP949", "UTF-8");
    char* in = (char*)name;
    size_t inLeft = strlen(name), outLeft = size - 1;
    char* at = out;
    if (cv == (iconv_t)-1 || iconv(cv, &in, &inLeft, &at, &outLeft) == (size_t)-1)
        snprintf(out, size, "%s", name);
    if (cv != (iconv_t)-1)
        iconv_close(cv);
}

static void FreeNames(char** names, int count)
{
    for (int i = 0; i < count; ++i)
        free(names[i]);
}

static void ListFiles(void)
{
    char* names[kMaxEntries];
    const int count = Files(names);
    PutInt32(2001, count);
    for (int i = 0; i < count && 3000 + 13 * (i + 1) <= 5000; ++i) {
        char shown[64];
        ShownName(names[i], shown, sizeof shown);
        PutBytes(3000 + 13 * i, (const unsigned char*)shown, (int)strlen(shown), 13);
    }
    FreeNames(names, count);
}

/* The file named at 2008 in the selected folder: its path, or 0. */
static int SelectedFile(char* path, size_t size)
{
    char wanted[kNameBytes + 1] = {0};
    for (int i = 0; i < kNameBytes / 2; ++i) {
        wanted[2 * i] = (char)(*Reg(2008 + i) >> 8);
        wanted[2 * i + 1] = (char)(*Reg(2008 + i) & 0xFF);
    }
    char* names[kMaxEntries];
    const int count = Files(names);
    int found = 0;
    for (int i = 0; i < count && !found; ++i) {
        char shown[64];
        ShownName(names[i], shown, sizeof shown);
        if (strncmp(shown, wanted, kNameBytes) == 0) {
            char folder[4096];
            FolderPath(folder, sizeof folder, 3);
            snprintf(path, size, "%s/%s", folder, names[i]);
            found = 1;
        }
    }
    FreeNames(names, count);
    return found;
}

static unsigned char* ReadWhole(const char* path, long* size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* bytes = malloc((size_t)*size + 1);
    if (bytes && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    return bytes;
}

static uint32_t U32(const unsigned char* b) { return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24; }

/* Year, month, day, hour, minute, second of seconds since 2000-01-01 into six registers. */
static void PutTime(int address, uint32_t seconds)
{
    const time_t t = (time_t)946684800 + (time_t)seconds;
    struct tm tm;
    gmtime_r(&t, &tm);
    const int v[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (int i = 0; i < 6; ++i)
        *Reg(address + i) = (uint16_t)v[i];
}

static void FileInfo(void)
{
    char path[4400];
    long size = 0;
    unsigned char* bytes = SelectedFile(path, sizeof path) ? ReadWhole(path, &size) : NULL;
    for (int i = 0; i < 15; ++i)
        *Reg(2021 + i) = 0;
    if (!bytes)
        return;
    PutInt32(2021, g_size >= 0 ? g_size : size);
    if (size >= kHeader) {
        int used = 0;
        for (int c = 0; c < 12; ++c)
            used += U32(bytes + 648 + 68 * c) == 1 && U32(bytes + 648 + 68 * c + 4) == 1;
        const long length = 20 + 4 * used;
        const long records = (size - kHeader) / length;
        const uint32_t start = U32(bytes + 36);
        const uint32_t interval = (uint32_t)(bytes[46] | bytes[47] << 8);
        *Reg(2023) = (uint16_t)used;
        PutTime(2024, start);
        PutTime(2030, start + interval * (uint32_t)(records > 0 ? records - 1 : 0));
    }
    free(bytes);
}

static void PutBlock(int slot, int block)
{
    unsigned char bytes[kBlock];
    for (int i = 0; i < kBlock; ++i) {
        const long at = (long)block * kBlock + i;
        bytes[i] = g_data && at < g_dataSize ? g_data[at] : 0xEE;
    }
    g_slotBlock[slot] = block;
    PutBytes(5000 + 32 * slot, bytes, kBlock, 32);
}

static void SelectForDownload(void)
{
    char path[4400];
    free(g_data);
    g_data = NULL;
    g_dataSize = 0;
    if (SelectedFile(path, sizeof path))
        g_data = ReadWhole(path, &g_dataSize);
    PutInt32(2001, g_size >= 0 ? g_size : g_dataSize);
    for (int slot = 0; slot < 4; ++slot)
        PutBlock(slot, slot);
}

static void RunCommand(int command)
{
    switch (command) {
    case 2: ListFolders(0); break;
    case 3: ListFolders(1); break;
    case 4: ListFolders(2); break;
    case 5: ListFiles(); break;
    case 6: FileInfo(); break;
    case 7: SelectForDownload(); break;
    default: break;
    }
}

/* Returns 1 to quit. */
static int Command(const char* line)
{
    long a;
    char from[256], to[256];
    if (sscanf(line, "silent %ld", &a) == 1)
        g_silent = (int)a;
    else if (sscanf(line, "late %ld", &a) == 1)
        g_lateMs = (int)a;
    else if (sscanf(line, "fail %ld", &a) == 1)
        g_fail = (int)a;
    else if (sscanf(line, "failreg %ld", &a) == 1)
        g_failReg = (int)a;
    else if (sscanf(line, "extra %ld", &a) == 1)
        g_extra = (int)a;
    else if (sscanf(line, "size %ld", &a) == 1)
        g_size = a;
    else if (sscanf(line, "rename %255s %255s", from, to) == 2) {
        snprintf(g_renameFrom, sizeof g_renameFrom, "%s", from);
        snprintf(g_renameTo, sizeof g_renameTo, "%s", to);
    } else if (strncmp(line, "log", 3) == 0) {
        printf("log %s\n", g_log);
        g_log[0] = 0;
        return 0;
    } else if (strncmp(line, "quit", 4) == 0)
        return 1;
    else {
        printf("error\n");
        return 0;
    }
    printf("ok\n");
    return 0;
}

/* Logs the request of a TCP frame; answers the register and count it touches. */
static void LogRequest(const uint8_t* q, int len, int* address, int* count)
{
    char item[64];
    const int fc = q[7];
    *address = len >= 10 ? q[8] << 8 | q[9] : -1;
    *count = len >= 12 ? q[10] << 8 | q[11] : 0;
    item[0] = 0;
    if (fc == 6) {
        snprintf(item, sizeof item, "W%d=%d;", *address, *count);
        *count = 1;
    } else if (fc == 16)
        snprintf(item, sizeof item, "W%d*%d;", *address, *count);
    else if (fc == 3)
        snprintf(item, sizeof item, "R%dx%d;", *address, *count);
    Log(item);
}

static void Serve(modbus_t* ctx)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int fd = modbus_get_socket(ctx);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            PeerReadCommands(Command);
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const int rc = modbus_receive(ctx, query);
        if (rc < 0)
            return;
        if (rc == 0)
            continue;
        int address, count;
        LogRequest(query, rc, &address, &count);
        if (g_silent > 0) {
            g_silent--;
            continue;
        }
        if (g_lateMs > 0) {
            const struct timespec wait = {g_lateMs / 1000, (long)(g_lateMs % 1000) * 1000000L};
            nanosleep(&wait, NULL);
            g_lateMs = 0;
        }
        if (g_fail > 0 || address == g_failReg) {
            if (address == g_failReg)
                g_failReg = -1;
            else
                g_fail--;
            modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
            continue;
        }
        modbus_reply(ctx, query, rc, g_map);
        const int fc = query[7];
        if ((fc == 6 || fc == 16) && address <= 2000 && 2000 < address + count)
            RunCommand(*Reg(2000));
        if (fc == 3 && address >= 5000 && address < 5128 && (address - 5000) % 32 == 0) {
            const int slot = (address - 5000) / 32;
            PutBlock(slot, g_slotBlock[slot] + 4);
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    setvbuf(stdout, NULL, _IONBF, 0);
    g_root = argv[1];
    int fixedPort = 0;
    for (int i = 2; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--port") == 0)
            fixedPort = atoi(argv[i + 1]);
    g_map = modbus_mapping_new(0, 0, kRegisters, 0);
    if (!g_map)
        return 1;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", fixedPort);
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
        if (p[1].revents)
            PeerReadCommands(Command);
        if (!(p[0].revents & POLLIN))
            continue;
        int s = server;
        if (modbus_tcp_accept(ctx, &s) < 0)
            continue;
        Serve(ctx);
        close(modbus_get_socket(ctx));
        modbus_set_socket(ctx, -1);
    }
    close(server);
    modbus_free(ctx);
    modbus_mapping_free(g_map);
    return 0;
}
