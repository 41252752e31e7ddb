#pragma once
// Modbus check sums, shared by the master and by pages that build their own frames.
#include <cstdint>

// CRC-16/MODBUS of the bytes (0xFFFF for none). On the wire the low byte goes first.
unsigned short CRC16(const unsigned char* data, unsigned short length);
// Writes the CRC-16 of the first length bytes behind them, low byte first; answers length + 2.
unsigned short AppendCRC16(unsigned char* buffer, unsigned short length);
// Modbus ASCII LRC: the two's complement of the 8-bit sum of the bytes (0 for none).
unsigned char LRC(const unsigned char* data, unsigned short length);
