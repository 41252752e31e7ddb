/* The command channel of the test peers: whole lines from standard input, one call each. */
#ifndef PEER_COMMAND_LINES_H
#define PEER_COMMAND_LINES_H

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Answers non-zero when the peer is to end. */
typedef int (*PeerCommandFn)(const char* line);

/* Reads what waits on standard input and runs every whole line; ends the program when input
   closed or a command says so. A line longer than the buffer is dropped. */
static void PeerReadCommands(PeerCommandFn command)
{
    static char line[512];
    static size_t length;
    ssize_t r = read(0, line + length, sizeof line - 1 - length);
    if (r <= 0)
        exit(0);
    length += (size_t)r;
    for (;;) {
        char* nl = memchr(line, '\n', length);
        if (!nl)
            break;
        *nl = 0;
        if (command(line))
            exit(0);
        const size_t used = (size_t)(nl - line) + 1;
        memmove(line, nl + 1, length - used);
        length -= used;
    }
    if (length == sizeof line - 1)
        length = 0;
}

#endif
