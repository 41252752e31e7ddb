#pragma once
// What the master's test and check-sum pages compute, kept apart from their widgets: the
// function list, the request fields each function uses, the hexadecimal inputs and the RTU
// frame preview.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mbm {

// Entries of the function list, in order.
extern const char* const kTestFunctions[8];

// Captions of the address and quantity labels, and which inputs a function uses.
struct TFunctionLayout {
    const char* AddressCaption;
    const char* QuantityCaption;
    bool Quantity;   // edtQuantity
    bool ByteCount;  // Edit2
    bool WriteData;  // Edit1
};

// The function code of a list entry: its first two characters as a decimal number (0: none).
int FunctionOfEntry(const std::string& entry);
// Layout of one of the eight function codes; null for any other code.
const TFunctionLayout* FunctionLayout(int function);

// Longest byte input the pages keep.
inline constexpr int kHexBufferSize = 1024;
// Blank-separated tokens, each trimmed and read as hexadecimal; its low 8 bits give one byte,
// a token that is no number gives 0. At most kHexBufferSize bytes.
std::vector<uint8_t> ParseHexBytes(const std::string& text);
// The whole text as a hexadecimal number, or fallback.
int HexToInt(const std::string& text, int fallback);
// The whole text as a decimal number, or fallback.
int DecToInt(const std::string& text, int fallback);
// Two upper-case hexadecimal digits and one blank per byte.
std::string HexBytesText(const std::vector<uint8_t>& bytes);

// The request fields as the operator typed them.
struct TTestFields {
    std::string Slave, Address, Quantity, ByteCount, WriteData;
};

// The RTU frame of the request (body and CRC-16, low byte first), or nothing when the write
// data are too short for the function (the preview then stays as it was).
std::optional<std::vector<uint8_t>> BuildPreview(int function, const TTestFields& fields);

// The request the test hands to the master.
struct TTestRequest {
    uint8_t Slave = 1;
    uint8_t Function = 0;
    uint16_t Address = 0;
    uint16_t Quantity = 0;
    uint8_t Reserved = 2;
    std::vector<uint8_t> Data;
};
TTestRequest BuildTestRequest(int function, const TTestFields& fields);

// "00 " repeated n times.
std::string ZeroBytesText(int n);
// The check sum of the typed bytes as it goes on the wire: low byte, blank, high byte.
std::string CrcText(const std::string& input, unsigned short* crc = nullptr);

}  // namespace mbm
