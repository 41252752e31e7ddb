// The log-file registers' encodings: numbers over two registers, sizes in groups of three, the
// information area, names and folder numbers, and the blocks of the data window.
#include "ZQ9LogProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

using namespace recorder;

// Feeds fixed bytes and strings to the protocol's free functions and compares each result with a
// table or literal. Nothing is shared between the cases, so they can run in any order. Throughout,
// a register is two bytes, high byte first.
TEST(ZQ9LogProtocol, RegistersToInt32TakesTheLowRegisterFirst)
{
    // The second case has registers 0xD687 = 54919 and 0x0012 = 18, which give 18 * 65536 + 54919
    // = 1234567. The last two check that the top bit makes the value negative.
    const struct {
        uint8_t bytes[4];
        int32_t value;
    } cases[] = {
        {{0x00, 0x64, 0x00, 0x00}, 100},
        {{0xD6, 0x87, 0x00, 0x12}, 1234567},
        {{0x00, 0x00, 0x00, 0x01}, 65536},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x00, 0x00, 0x80, 0x00}, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegistersToInt32(c.bytes), c.value);
}

TEST(ZQ9LogProtocol, FormatThousands)
{
    // The minus sign is not counted as a digit, so -5 and -1234 group like 5 and 1234. INT64_MIN
    // has no positive counterpart in int64_t, so simply negating it would overflow.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-5, "-5"}, {-1234, "-1,234"},
        {100000, "100,000"}, {INT32_MIN, "-2,147,483,648"}, {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(FormatThousands(n), text) << n;
}

TEST(ZQ9LogProtocol, FileInformation)
{
    // Fifteen registers: two for the size, one for the channels, then six for each time, from year
    // to second (0x07DB = 2011).
    const uint8_t bytes[30] = {0xD6, 0x87, 0x00, 0x12, 0x00, 0x03,                    // size, channels
                               0x07, 0xDB, 0x00, 0x06, 0x00, 0x11, 0x00, 0x09, 0x00, 0x1E, 0x00, 0x00,  // start
                               0x07, 0xDB, 0x00, 0x06, 0x00, 0x11, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x05};
    TZQ9FileInfo info;
    ASSERT_TRUE(DecodeFileInfo(bytes, 30, info));
    EXPECT_EQ(info.Size, 1234567);
    EXPECT_EQ(info.Channels, 3);
    EXPECT_EQ(info.Start, "2011.06.17 09:30:00");
    EXPECT_EQ(info.End, "2011.06.17 10:00:05");
    EXPECT_FALSE(DecodeFileInfo(bytes, 29, info)) << "a short reply carries no information";
}

TEST(ZQ9LogProtocol, NameFieldAndNames)
{
    const std::vector<uint8_t> field = NameField("LOG0001");
    ASSERT_EQ(field.size(), 26u);
    EXPECT_EQ(std::string(field.begin(), field.begin() + 7), "LOG0001");
    EXPECT_EQ(std::count(field.begin() + 7, field.end(), 0), 19);
    EXPECT_EQ(NameField(std::string(30, 'x')).size(), 26u);

    // The name ends at the first zero byte, so what follows it in the field must not leak into the
    // result.
    const uint8_t reply[26] = {'A', '.', 'z', 'q', 'd', 0, 'j', 'u', 'n', 'k'};
    EXPECT_EQ(NameBytesOf(reply, 26), "A.zqd");
    // A name that fills all 26 bytes has no terminator; the length argument has to stop the
    // reading.
    const uint8_t full[26] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                              'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    EXPECT_EQ(NameBytesOf(full, 26), std::string(26, 'a'));
    // "기록" in CP949.
    EXPECT_EQ(NameToUtf8("\xB1\xE2\xB7\xCF.zqd"), "기록.zqd");
}

TEST(ZQ9LogProtocol, PlainFileName)
{
    // Two dots are refused only as the whole name, not inside one; either kind of slash or a line
    // break refuses it.
    const std::pair<const char*, bool> cases[] = {
        {"LOG00001.zqd", true}, {"기록.zqd", true}, {"a..b.zqd", true}, {"", false},      {".", false},
        {"..", false},          {"../x.zqd", false}, {"a/b", false},     {"a\\b", false}, {"/etc", false},
        {"a\nb", false},
    };
    for (const auto& [name, plain] : cases)
        EXPECT_EQ(PlainFileName(name), plain) << name;
}

TEST(ZQ9LogProtocol, FolderNumbers)
{
    const uint8_t reply[6] = {0x07, 0xDB, 0xFF, 0xFF, 0x00, 0x07};
    EXPECT_EQ(FolderNumbers(reply, 6), (std::vector<int>{2011, -1, 7}));
    // The fifth byte is half a register and is dropped.
    EXPECT_EQ(FolderNumbers(reply, 5), (std::vector<int>{2011, -1}));
    EXPECT_EQ(FolderNumberOf("-1"), -1);
    EXPECT_EQ(WordBytes(FolderNumberOf("-1")), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(WordBytes(2011), (std::vector<uint8_t>{0x07, 0xDB}));
    // Text that is not wholly a number, or a number too large for one register, yields 0.
    for (const char* text : {"", "x", "12a", "99999"})
        EXPECT_EQ(FolderNumberOf(text), 0) << text;
}

TEST(ZQ9LogProtocol, BlocksOfTheDataWindow)
{
    // Sizes round up to blocks of 64 bytes: 65 needs 2 and 576 exactly 9. A negative size needs
    // none.
    const std::pair<int64_t, int> counts[] = {{0, 0}, {-3, 0}, {1, 1}, {64, 1}, {65, 2}, {100, 2}, {576, 9}};
    for (const auto& [size, blocks] : counts)
        EXPECT_EQ(BlockCount(size), blocks) << size;
    std::vector<int> registers;
    for (int b = 0; b < 9; ++b)
        registers.push_back(BlockRegister(b));
    // A block covers 32 registers and the window holds four, so block 4 is back at 5000.
    EXPECT_EQ(registers, (std::vector<int>{5000, 5032, 5064, 5096, 5000, 5032, 5064, 5096, 5000}));
}
