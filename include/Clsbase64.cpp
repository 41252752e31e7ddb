/*
 * Converts between raw bytes and NUL-terminated Base64 text in buffers the caller supplies. The
 * converters check capacity with the same size helpers a caller can use beforehand, so a short
 * buffer is refused before anything is written. Decoding counts the trailing padding first, and
 * that count fixes both the output length and where '=' may stand.
 */
#include "Clsbase64.h"

#include <cstring>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

// Rounds up to whole groups and adds the terminator: 4 bytes give 6 / 3 * 4 + 1 = 9. Zero bytes
// give 0, yet Base64Encode still needs one byte of room for the terminator.
size_t Base64EncodeSize(size_t n) { return n == 0 ? 0 : (n + 2) / 3 * 4 + 1; }

int Base64Encode(const unsigned char* bytes, size_t n, char* buffer, size_t bufferSize)
{
    if (!bytes || !buffer || bufferSize == 0 || bufferSize < Base64EncodeSize(n))
        return 0;
    char* out = buffer;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        // One leftover byte fills two characters, the second padded with zero bits: 0x4D becomes
        // "TQ==".
        const unsigned v = bytes[i] << 16;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out = 0;
    return 1;
}

int Base64PadCount(const char* text)
{
    if (!text)
        return -1;
    const size_t len = std::strlen(text);
    int pad = 0;
    // The length bound keeps the index from wrapping below zero when the text is empty or all '='.
    while (pad < static_cast<int>(len) && text[len - 1 - pad] == '=')
        ++pad;
    return pad > 2 ? -1 : pad;
}

size_t Base64DecodedSize(size_t length, int padding)
{
    if (length == 0 || length % 4 != 0 || padding < 0 || padding > 2)
        return 0;
    return length / 4 * 3 - static_cast<size_t>(padding);
}

// A bad character in a later group returns 0 with earlier groups already written to the buffer.
// The output gets no terminator.
int Base64Decode(const char* text, unsigned char* buffer, size_t bufferSize)
{
    if (!text || !buffer)
        return 0;
    const size_t len = std::strlen(text);
    const int pad = Base64PadCount(text);
    if (len == 0 || len % 4 != 0 || pad < 0)
        return 0;
    if (bufferSize < Base64DecodedSize(len, pad))
        return 0;
    unsigned char* out = buffer;
    for (size_t g = 0; g < len; g += 4) {
        const bool last = g + 4 == len;
        int s[4];
        for (int k = 0; k < 4; ++k) {
            const char c = text[g + k];
            // Tested before Sextet, which would reject '=' as -1.
            if (c == '=') {
                // Padding only at the end of the last group.
                if (!last || k < 4 - pad)
                    return 0;
                s[k] = 0;
            } else {
                s[k] = Sextet(c);
                if (s[k] < 0)
                    return 0;
            }
        }
        const unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
        *out++ = static_cast<unsigned char>(v >> 16);
        // Padding drops bytes from the last group only, matching Base64DecodedSize: "TQ==" writes
        // 4 / 4 * 3 - 2 = 1 byte.
        if (!last || pad < 2)
            *out++ = static_cast<unsigned char>(v >> 8);
        if (!last || pad == 0)
            *out++ = static_cast<unsigned char>(v);
    }
    return 1;
}
