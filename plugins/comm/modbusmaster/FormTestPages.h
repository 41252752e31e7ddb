#pragma once
// What the master's test and check-sum pages compute, kept apart from their widgets: the
// function list, the request fields each function uses, the hexadecimal inputs and the RTU
// frame preview.
#include "Closure.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QObject;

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

// Why the fields make no request of the function, naming the field, the text and what fits it;
// empty when they make one. The slave is 1 to 255, or 0 typed as "0": a broadcast, which only a
// write may be; the address four hexadecimal digits; the quantity 1 to the function's limit; each
// data byte two hexadecimal digits, at most kMbMostWriteBytes of them.
std::string TestFieldsRefusal(int function, const TTestFields& fields);
// Slave 0: the request goes to every instrument on the line.
bool IsBroadcast(const TTestFields& fields);

// The RTU frame of the request (body and CRC-16, low byte first), or nothing when the fields are
// refused or the write data are too short for the function (the preview then stays as it was).
std::optional<std::vector<uint8_t>> BuildPreview(int function, const TTestFields& fields);
// What the preview line shows: the frame's bytes, a broadcast named after them; the refusal; or
// nothing when the preview stays as it was.
std::optional<std::string> PreviewLine(int function, const TTestFields& fields);

// The request the test hands to the master.
struct TTestRequest {
    uint8_t Slave = 1;
    uint8_t Function = 0;
    uint16_t Address = 0;
    uint16_t Quantity = 0;
    uint8_t Reserved = 2;
    std::vector<uint8_t> Data;
};
// Nothing when the fields are refused (TestFieldsRefusal).
std::optional<TTestRequest> BuildTestRequest(int function, const TTestFields& fields);

// "00 " repeated n times.
std::string ZeroBytesText(int n);
// The check sum of the typed bytes as it goes on the wire: low byte, blank, high byte.
std::string CrcText(const std::string& input, unsigned short* crc = nullptr);

// What the master answered one test: the reply data, or the failure code.
struct TTestOutcome {
    bool Reported = false;
    bool Ok = false;
    std::vector<uint8_t> Data;
    unsigned char Code = 0;
    bool FromDevice = false;  // Code is the device's exception code
};

// Runs one exchange of the test page on a thread of its own, so that the window keeps painting
// while the master waits and no event loop runs inside the exchange. The closures it hands out
// note the answer on that thread; the page hears of it on its own thread once the exchange ended.
class TTestExchange {
public:
    using TResultClosure = TClosure<void(void* sender, int channel, int length, const void* data)>;
    using TFailClosure = TClosure<void(unsigned char code, bool fromDevice)>;

    TTestExchange() = default;
    ~TTestExchange() { Join(); }
    TTestExchange(const TTestExchange&) = delete;
    TTestExchange& operator=(const TTestExchange&) = delete;

    // To register on the master in place of the page's own handlers.
    TResultClosure ResultClosure() { return TResultClosure::Of<&TTestExchange::OnResult>(this); }
    TFailClosure FailClosure() { return TFailClosure::Of<&TTestExchange::OnFail>(this); }

    // Runs send on the exchange's thread; done runs on context's thread after send returned
    // (not at all when context is gone by then).
    void Start(QObject* context, std::function<void()> send, std::function<void(const TTestOutcome&)> done);
    bool Running() const { return m_running.load(); }
    // Waits for the exchange's thread (the master's time-out bounds it).
    void Join();

private:
    void OnResult(void* sender, int channel, int length, const void* data);
    void OnFail(unsigned char code, bool fromDevice);

    std::mutex m_lock;
    TTestOutcome m_outcome;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

}  // namespace mbm
