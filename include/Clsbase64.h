#pragma once
// Base64 of byte blocks (RFC 4648 alphabet and "=" padding, no line breaks).
#include <cstddef>

// Text length plus its terminating zero; 0 for n = 0.
size_t Base64EncodeSize(size_t n);
// 1 on success; refuses a buffer smaller than Base64EncodeSize(n) (and a zero-sized one).
// The terminating zero follows the text.
int Base64Encode(const unsigned char* bytes, size_t n, char* buffer, size_t bufferSize);
// Number of trailing "=": 0, 1 or 2; -1 for three or more (or no text).
int Base64PadCount(const char* text);
size_t Base64DecodedSize(size_t length, int padding);
// 1 on success; 0 for an empty text, a length not a multiple of 4, bad padding, a character
// outside the alphabet, "=" before the last group or a buffer too small.
int Base64Decode(const char* text, unsigned char* buffer, size_t bufferSize);
