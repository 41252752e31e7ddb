#pragma once
// The request a Modbus requester hands to the master's SendData, as the pointer in the fourth
// field of a TPinzSendParam-shaped block. The master copies it at once.
#include <cstdint>

#pragma pack(push, 1)
struct TMbRequest {
    uint8_t Slave;      // slave address (RTU, ASCII) or unit identifier (TCP)
    uint8_t Function;   // 1 to 6, 15 or 16
    uint16_t Address;   // start address in memory order; sent high byte first
    uint16_t Quantity;  // coils, inputs or registers
    uint8_t Reserved;   // not read by the master
    uint8_t Length;     // data bytes at Data
    const uint8_t* Data;  // write data in wire order (registers high byte first, coil on = FF 00)
};
#pragma pack(pop)
static_assert(sizeof(TMbRequest) == 8 + sizeof(void*), "TMbRequest is packed");

// A failed request reaches the read-event closures with length -1 and data pointing at one byte:
// one of these codes, the master's own failure, on channel 0; or the exception code the device
// answered (which may be any of the same numbers) on channel MBF_DEVICE_EXCEPTION.
enum : uint8_t {
    MBF_FUNCTION = 1,  // unsupported function code
    MBF_VALUE = 3,     // too few write data bytes
    MBF_SIZE = 4,      // short send or wrong reply length
    MBF_TIMEOUT = 7,   // no reply in time, or an unlisted reply function code
    MBF_CRC = 9,       // reply check sum wrong
    MBF_OFFLINE = 10,  // master disconnected or busy
};

// The read event's channel of a failure whose code is the device's exception code.
inline constexpr int MBF_DEVICE_EXCEPTION = 1;
