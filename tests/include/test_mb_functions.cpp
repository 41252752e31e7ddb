// The Modbus function table every requester sizes its requests by: which function reads or writes
// which object type, how many objects one request may name, and what a request carries.
#include "MbFunctions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the table of Modbus functions from three sides: the codes and limits per object type, the
// wording when a quantity is refused, and the bytes and reply length of a request. The lookups
// share the function code as their key: the object type gives a code, and the code gives the
// limit, the refusal or the table entry from which requests are built.
TEST(MbFunctions, EachObjectTypeHasItsReadAndWriteFunctionsAndTheirLimits)
{
    struct Case {
        TMbObject Object;
        int Read, WriteOne, WriteSeveral;  // function codes, 0: none
        int ReadMost, WriteMost;           // objects per request
    };
    // The limits follow from the data bytes: 2000 bits and 125 registers both fill 250 bytes in a
    // reply, 1968 coils and 123 registers both fill 246 in a request.
    const Case cases[] = {
        {TMbObject::Coil, 1, 5, 15, 2000, 1968},
        {TMbObject::DiscreteInput, 2, 0, 0, 2000, 0},
        {TMbObject::Holding, 3, 6, 16, 125, 123},
        {TMbObject::Input, 4, 0, 0, 125, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Object));
        EXPECT_EQ(MbReadFunction(c.Object), c.Read);
        EXPECT_EQ(MbWriteFunction(c.Object, false), c.WriteOne);
        EXPECT_EQ(MbWriteFunction(c.Object, true), c.WriteSeveral);
        EXPECT_EQ(MbMostQuantity(static_cast<unsigned>(c.Read)), c.ReadMost);
        // For the read-only types this asks for code 0, which must give a limit of 0 and not that
        // of some real function.
        EXPECT_EQ(MbMostQuantity(static_cast<unsigned>(c.WriteSeveral)), c.WriteMost);
        if (c.WriteOne) {
            EXPECT_EQ(MbMostQuantity(static_cast<unsigned>(c.WriteOne)), 1) << "a single write names one object";
        }
    }
    EXPECT_EQ(FindMbFunction(7), nullptr);
    // 0x83 is function 3 with the high bit set, so a lookup that dropped that bit would wrongly
    // find the read function.
    EXPECT_EQ(FindMbFunction(0x83), nullptr) << "an exception code is no function";
}

TEST(MbFunctions, ARequestBeyondItsLimitIsRefusedNamingTheLimit)
{
    struct Case {
        unsigned Code;
        int Quantity;
        const char* Refusal;  // empty: one request carries it
    };
    // Zero is refused with the same sentence as too many. The verb, the noun and its singular, as
    // in "1 register", vary with the function and its limit.
    const Case cases[] = {
        {16, 1, ""},
        {16, 123, ""},
        {16, 124, "function 16 writes at most 123 registers in one request, 124 asked"},
        {16, 127, "function 16 writes at most 123 registers in one request, 127 asked"},
        {16, 0, "function 16 writes at most 123 registers in one request, 0 asked"},
        {3, 125, ""},
        {3, 126, "function 3 reads at most 125 registers in one request, 126 asked"},
        {1, 2000, ""},
        {2, 2001, "function 2 reads at most 2000 inputs in one request, 2001 asked"},
        {15, 1969, "function 15 writes at most 1968 coils in one request, 1969 asked"},
        {6, 1, ""},
        {6, 2, "function 6 writes at most 1 register in one request, 2 asked"},
        {9, 1, "function 9 is not a Modbus function spoken here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MbQuantityRefusal(c.Code, c.Quantity), c.Refusal) << c.Code << " x " << c.Quantity;
}

TEST(MbFunctions, RequestDataAndReplyLengthFollowTheFunctionsShape)
{
    struct Case {
        unsigned Code;
        uint16_t Quantity;
        std::vector<uint8_t> Data;
        size_t ByteCount;
        std::vector<uint8_t> After;  // what follows the address
        int ReplyLength;             // whole RTU reply
    };
    // Ten coils need two bytes, so with a ByteCount of 2 the third data byte, 0x77, is left out.
    // With a ByteCount of 0 the function 16 row sends all four bytes and counts them itself.
    // Function 5 carries its value alone, without a quantity.
    const Case cases[] = {
        {3, 10, {}, 0, {0x00, 0x0A}, 25},
        {1, 10, {}, 0, {0x00, 0x0A}, 7},
        {5, 0, {0xFF, 0x00}, 0, {0xFF, 0x00}, 8},
        {15, 10, {0x55, 0x01, 0x77}, 2, {0x00, 0x0A, 0x02, 0x55, 0x01}, 8},
        {16, 2, {1, 2, 3, 4}, 0, {0x00, 0x02, 0x04, 1, 2, 3, 4}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        const TMbFunction* f = FindMbFunction(c.Code);
        // Stops here on a missing entry, because the calls below dereference the pointer.
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> frame;
        AppendMbRequestData(frame, *f, c.Quantity, c.Data.data(), c.Data.size(), c.ByteCount);
        EXPECT_EQ(frame, c.After);
        // A read reply is address, function, byte count, data and two CRC bytes: ten registers
        // give 3 + 20 + 2 = 25, ten coils 3 + 2 + 2 = 7. Write replies are 8 bytes whatever the
        // quantity.
        EXPECT_EQ(MbReplyLength(*f, c.Quantity), c.ReplyLength);
    }
}

}  // namespace
