#include "Modbusm.h"

namespace {

struct TCrcTables {
    unsigned char Hi[256];
    unsigned char Lo[256];
};

// The two 256-byte tables of the Modbus serial line standard, made from the reflected
// polynomial 0xA001 rather than typed in: "Hi" holds the byte that goes first on the wire.
constexpr TCrcTables MakeCrcTables()
{
    TCrcTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        t.Hi[i] = static_cast<unsigned char>(c & 0xFF);
        t.Lo[i] = static_cast<unsigned char>(c >> 8);
    }
    return t;
}

constexpr TCrcTables kCrc = MakeCrcTables();
static_assert(kCrc.Hi[1] == 0xC1 && kCrc.Lo[1] == 0xC0 && kCrc.Hi[255] == 0x40 && kCrc.Lo[255] == 0x40);

}  // namespace

unsigned short CRC16(const unsigned char* data, unsigned short length)
{
    unsigned char hi = 0xFF;
    unsigned char lo = 0xFF;
    for (unsigned short i = 0; i < length; ++i) {
        const unsigned idx = hi ^ data[i];
        hi = static_cast<unsigned char>(lo ^ kCrc.Hi[idx]);
        lo = kCrc.Lo[idx];
    }
    // The table pair yields the register with its bytes swapped; the low byte is sent first.
    return static_cast<unsigned short>((lo << 8) | hi);
}

unsigned short AppendCRC16(unsigned char* buffer, unsigned short length)
{
    const unsigned short crc = CRC16(buffer, length);
    buffer[length] = static_cast<unsigned char>(crc & 0xFF);
    buffer[length + 1] = static_cast<unsigned char>(crc >> 8);
    return static_cast<unsigned short>(length + 2);
}

unsigned char LRC(const unsigned char* data, unsigned short length)
{
    unsigned char sum = 0;
    for (unsigned short i = 0; i < length; ++i)
        sum = static_cast<unsigned char>(sum + data[i]);
    return static_cast<unsigned char>(-sum);
}
