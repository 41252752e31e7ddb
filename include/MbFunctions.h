#pragma once
// The Modbus functions the suite speaks, one row each: what a request carries after the address,
// what its reply carries, how many objects one request may name and which object type it reads
// or writes. The master frames and checks by these rows; every requester sizes its requests by
// them, so a request is refused where it is built, with the limit named, never later.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What follows the address in a request.
enum class TRequestShape {
    Quantity,   // the quantity alone (reads)
    OneValue,   // two data bytes (single writes)
    Coils,      // quantity, byte count, the coils packed eight to a byte
    Registers,  // quantity, byte count, two bytes per register
};

// What a reply carries after the function code.
enum class TReplyShape {
    Bits,   // byte count, then the bits packed eight to a byte
    Words,  // byte count, then UnitSize bytes per quantity
    Echo,   // four bytes echoed from the request
};

// The four object types of a slave; each number is the code of the function that reads it.
enum class TMbObject : uint8_t { Coil = 1, DiscreteInput = 2, Holding = 3, Input = 4 };

struct TMbFunction {
    uint8_t Code;
    TMbObject Object;
    bool Write;
    TRequestShape Request;
    uint8_t UnitSize;
    uint16_t MostQuantity;  // the protocol's limit per request; 0: no quantity is sent (one object)
    TReplyShape Reply;
    int EchoFrom;  // first frame byte an echo reply hands on (the slave byte is 0)
};

// Adding a function is adding a row here.
inline constexpr TMbFunction kMbFunctions[] = {
    {1, TMbObject::Coil, false, TRequestShape::Quantity, 1, 2000, TReplyShape::Bits, 0},
    {2, TMbObject::DiscreteInput, false, TRequestShape::Quantity, 1, 2000, TReplyShape::Bits, 0},
    {3, TMbObject::Holding, false, TRequestShape::Quantity, 2, 125, TReplyShape::Words, 0},
    {4, TMbObject::Input, false, TRequestShape::Quantity, 2, 125, TReplyShape::Words, 0},
    {5, TMbObject::Coil, true, TRequestShape::OneValue, 2, 0, TReplyShape::Echo, 4},
    {6, TMbObject::Holding, true, TRequestShape::OneValue, 2, 0, TReplyShape::Echo, 4},
    {15, TMbObject::Coil, true, TRequestShape::Coils, 2, 1968, TReplyShape::Echo, 2},
    {16, TMbObject::Holding, true, TRequestShape::Registers, 2, 123, TReplyShape::Echo, 4},
};

// The name the Modbus protocol gives an exception code a device answers; empty for a code it
// does not name.
constexpr const char* MbExceptionName(unsigned code)
{
    switch (code) {
    case 1: return "Illegal Function";
    case 2: return "Illegal Data Address";
    case 3: return "Illegal Data Value";
    case 4: return "Slave Device Failure";
    case 5: return "Acknowledge";
    case 6: return "Slave Device Busy";
    case 8: return "Memory Parity Error";
    case 10: return "Gateway Path Unavailable";
    case 11: return "Gateway Target Device Failed to Respond";
    default: return "";
    }
}

// A device's exception as lines name it: "exception code 4 (Slave Device Failure)".
inline std::string MbExceptionText(unsigned code)
{
    const std::string name = MbExceptionName(code);
    return "exception code " + std::to_string(code) + (name.empty() ? "" : " (" + name + ")");
}

// The row of a function code; null for a function not spoken.
constexpr const TMbFunction* FindMbFunction(unsigned code)
{
    for (const TMbFunction& f : kMbFunctions)
        if (f.Code == code)
            return &f;
    return nullptr;
}

// The function that reads an object type (0 for none).
constexpr uint8_t MbReadFunction(TMbObject object)
{
    for (const TMbFunction& f : kMbFunctions)
        if (!f.Write && f.Object == object)
            return f.Code;
    return 0;
}

// The function that writes one (several false) or several objects of a type (0 for none).
constexpr uint8_t MbWriteFunction(TMbObject object, bool several)
{
    for (const TMbFunction& f : kMbFunctions)
        if (f.Write && f.Object == object && (f.Request != TRequestShape::OneValue) == several)
            return f.Code;
    return 0;
}

// The most objects one request of the function names (1 for a single write, 0 for none).
constexpr int MbMostQuantity(unsigned code)
{
    const TMbFunction* f = FindMbFunction(code);
    return !f ? 0 : f->MostQuantity ? f->MostQuantity : 1;
}

// The limits the requesters size their blocks by.
inline constexpr int kMbMostReadBits = MbMostQuantity(MbReadFunction(TMbObject::Coil));
inline constexpr int kMbMostReadRegisters = MbMostQuantity(MbReadFunction(TMbObject::Holding));
inline constexpr int kMbMostWriteRegisters = MbMostQuantity(MbWriteFunction(TMbObject::Holding, true));
inline constexpr int kMbMostWriteBytes = 2 * kMbMostWriteRegisters;
static_assert(kMbMostReadBits == 2000 && kMbMostReadRegisters == 125 && kMbMostWriteRegisters == 123);

// The whole RTU reply length of a request, counted from the slave byte with two check places.
constexpr int MbReplyLength(const TMbFunction& f, unsigned quantity)
{
    switch (f.Reply) {
    case TReplyShape::Bits: return static_cast<int>((quantity + 7) / 8 + 5);
    case TReplyShape::Words: return static_cast<int>(quantity * f.UnitSize + 5);
    case TReplyShape::Echo: return 8;
    }
    return -1;
}

// What one request of the function names, as the refusal says it ("registers", "coils" ...).
inline const char* MbObjectWord(const TMbFunction& f)
{
    switch (f.Object) {
    case TMbObject::Coil: return "coils";
    case TMbObject::DiscreteInput: return "inputs";
    case TMbObject::Holding:
    case TMbObject::Input: return "registers";
    }
    return "objects";
}

// Empty when one request of the function may name quantity objects; else the refusal, naming the
// limit: "function 16 writes at most 123 registers in one request, 124 asked".
inline std::string MbQuantityRefusal(unsigned code, int quantity)
{
    const TMbFunction* f = FindMbFunction(code);
    if (!f)
        return "function " + std::to_string(code) + " is not a Modbus function spoken here";
    const int most = MbMostQuantity(code);
    if (quantity >= 1 && quantity <= most)
        return {};
    std::string objects = MbObjectWord(*f);
    if (most == 1)
        objects.pop_back();
    return "function " + std::to_string(code) + (f->Write ? " writes" : " reads") + " at most " +
           std::to_string(most) + " " + objects + " in one request, " + std::to_string(quantity) + " asked";
}

// The request's bytes after the address, by the function's shape: the quantity, then for a
// multiple write its byte count and data. data holds at least two bytes for a single write,
// byteCount bytes for coils; registers carry all n bytes, with n's low byte as their count.
// The callers check the sizes: the master refuses short data, the test page shows what is typed.
inline void AppendMbRequestData(std::vector<uint8_t>& frame, const TMbFunction& f, uint16_t quantity,
                                const uint8_t* data, size_t n, size_t byteCount)
{
    const uint8_t q[2] = {static_cast<uint8_t>(quantity >> 8), static_cast<uint8_t>(quantity & 0xFF)};
    switch (f.Request) {
    case TRequestShape::Quantity:
        frame.push_back(q[0]);
        frame.push_back(q[1]);
        break;
    case TRequestShape::OneValue: frame.insert(frame.end(), data, data + 2); break;
    case TRequestShape::Coils:
        frame.insert(frame.end(), {q[0], q[1], static_cast<uint8_t>(byteCount & 0xFF)});
        frame.insert(frame.end(), data, data + byteCount);
        break;
    case TRequestShape::Registers:
        frame.insert(frame.end(), {q[0], q[1], static_cast<uint8_t>(n & 0xFF)});
        frame.insert(frame.end(), data, data + n);
        break;
    }
}
