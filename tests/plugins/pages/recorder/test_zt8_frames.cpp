// Frames of the first family's download exchange and the machines that read its replies.
#include "ZT8Protocol.h"
#include "Modbusm.h"

#include <gtest/gtest.h>

using namespace recorder;

namespace {

// A frame with its CRC low byte first checks to zero.
bool CrcHolds(const TBytes& frame)
{
    // The CRC runs over the whole frame including its own two bytes, so the check needs no
    // knowledge of where the data ends.
    return CRC16(frame.data(), static_cast<unsigned short>(frame.size())) == 0;
}

}  // namespace

TEST(ZT8Frames, UnlockAndInitMode)
{
    const TBytes unlock = UnlockFrame(5, 0x1234);
    ASSERT_EQ(unlock.size(), 6u);
    // Address, function, then the code with its high byte first: 0x1234 goes out as 0x12, 0x34.
    // The remaining two bytes are the CRC.
    EXPECT_EQ(TBytes(unlock.begin(), unlock.begin() + 4), (TBytes{5, 0x61, 0x12, 0x34}));
    EXPECT_TRUE(CrcHolds(unlock));
    for (uint8_t area : {0, 1, 2}) {
        const TBytes init = InitModeFrame(5, area);
        ASSERT_EQ(init.size(), 6u);
        EXPECT_EQ(TBytes(init.begin(), init.begin() + 4), (TBytes{5, 0x62, 0x01, area}));
        EXPECT_TRUE(CrcHolds(init));
    }
}

TEST(ZT8Frames, GlyphOfSlotNineWithUnitCode)
{
    TBytes glyph(32);
    // The bytes run from 0xA0 to 0xBF without a repeat, so a shifted or swapped glyph byte shows.
    for (size_t i = 0; i < glyph.size(); ++i)
        glyph[i] = uint8_t(0xA0 + i);
    const TBytes frame = GlyphFrame(1, 9, glyph, "1207");
    // 7 header bytes, 32 glyph bytes, 2 bytes of unit code and 2 of CRC make 43.
    ASSERT_EQ(frame.size(), 43u);
    // 2000 + 17 x 9 = 2153 = 0x0869, 17 registers, 34 bytes.
    EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 7), (TBytes{1, 0x10, 0x08, 0x69, 0x00, 0x11, 0x22}));
    EXPECT_EQ(TBytes(frame.begin() + 7, frame.begin() + 39), glyph);
    // The unit code follows the glyph at 7 + 32 = 39. Its digits are taken as hexadecimal ones:
    // "1207" gives 0x12, 0x07, while decimal 1207 would be 0x04, 0xB7.
    EXPECT_EQ(frame[39], 0x12);
    EXPECT_EQ(frame[40], 0x07);
    EXPECT_TRUE(CrcHolds(frame));
    // Slot 0 starts at register 2000 = 0x07D0, so byte 3 is 0xD0.
    EXPECT_EQ(GlyphFrame(1, 0, glyph, "0104")[3], 2000 & 0xFF);
}

TEST(ZT8Frames, BlocksOfLogoBuffer)
{
    TBytes logo(4096, 0);
    for (size_t i = 0; i < 3840; ++i)
        logo[i] = uint8_t(i / 256 + 1);
    for (int block = 0; block < 16; ++block) {
        const TBytes frame = BlockFrame(3, ZT8_FC_LOGO_BLOCK, block, logo);
        // 6 header bytes, 256 data bytes and 2 of CRC make 264.
        ASSERT_EQ(frame.size(), 264u);
        EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 6), (TBytes{3, 0x63, uint8_t(block), 0, 1, 0}));
        // Bytes 6 and 261 are the first and last data bytes, so both edges of the 256-byte slice
        // are checked. Block 14 covers 3584 to 3839 and gives 15; block 15 starts at 3840, where
        // the buffer is zero.
        EXPECT_EQ(frame[6], block < 15 ? block + 1 : 0) << block;
        EXPECT_EQ(frame[261], block < 15 ? block + 1 : 0) << block;
        EXPECT_TRUE(CrcHolds(frame));
    }
    EXPECT_EQ(BlockFrame(3, ZT8_FC_BOOT_BLOCK, 1, TBytes(512, 7))[1], 0x60);
}

TEST(ZT8Frames, UnitCodeAndSettingWords)
{
    EXPECT_EQ(UnitCodeWord("1207"), 0x1207);
    EXPECT_EQ(UnitCodeWord("4205"), 0x4205);
    EXPECT_EQ(UnitCodeWord(""), 0);
    const struct {
        const char* text;
        // An empty optional keeps unusable text apart from a valid word 0. The text needs exactly
        // four hexadecimal digits of either case once outer blanks are gone; "0x12" has four
        // characters, but x is no digit.
        std::optional<uint16_t> word;
    } cases[] = {{"1A2b", 0x1A2B}, {" 00ff ", 0x00FF}, {"", std::nullopt}, {"123", std::nullopt},
                 {"12345", std::nullopt}, {"12G4", std::nullopt}, {"0x12", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseHexWord(c.text), c.word) << '"' << c.text << '"';
}

TEST(ZT8Machines, UnlockReply)
{
    const struct {
        const char* name;
        TBytes bytes;
        // Strays are skipped until the address comes: 0x61 at index 2 is dropped, 7 at index 3
        // starts the reply and index 8 completes it. In the wrong code case the 0x00 at index 3
        // breaks the reply, 7 at index 4 starts afresh and index 9 completes it.
        int completesAt;  // index of the byte that completes it, -1 none
    } cases[] = {
        {"plain", {7, 0x61, 0xBE, 0xEF, 0x11, 0x22}, 5},
        {"stray bytes first", {0x00, 0xFF, 0x61, 7, 0x61, 0xBE, 0xEF, 0x11, 0x22}, 8},
        {"wrong function", {7, 0x62, 0xBE, 0xEF, 0x11, 0x22}, -1},
        {"wrong code then good", {7, 0x61, 0xBE, 0x00, 7, 0x61, 0xBE, 0xEF, 1, 2}, 9},
        // The byte that breaks the sequence is not tried again as an address.
        {"break on address byte", {7, 7, 0x61, 0xBE, 0xEF, 1, 2}, -1},
    };
    for (const auto& c : cases) {
        TUnlockMachine machine;
        machine.Reset(7, 0xBEEF);
        // Only the first completion is kept, though the whole array is fed.
        int done = -1;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            if (machine.Feed(c.bytes[i]) && done < 0)
                done = int(i);
        EXPECT_EQ(done, c.completesAt) << c.name;
    }
}

TEST(ZT8Machines, UnlockReplyInPiecesKeepsItsState)
{
    TUnlockMachine machine;
    machine.Reset(2, 0x0102);
    EXPECT_FALSE(machine.Feed(2));
    EXPECT_FALSE(machine.Feed(0x61));
    // Step counts the bytes accepted so far, here the address and the function.
    EXPECT_EQ(machine.Step(), 2);
    EXPECT_FALSE(machine.Feed(1));
    EXPECT_FALSE(machine.Feed(2));
    EXPECT_FALSE(machine.Feed(0));
    EXPECT_TRUE(machine.Feed(0));
    // Completion puts the machine back at its first step, ready for another reply without a Reset.
    EXPECT_EQ(machine.Step(), 0);
}

TEST(ZT8Machines, BlockAcknowledge)
{
    TAckMachine machine;
    machine.Reset(4, ZT8_FC_LOGO_BLOCK);
    // A wrong code in byte 1 is ignored.
    for (uint8_t b : TBytes{4, 0x60, 0, 0, 0, 0, 0})
        EXPECT_FALSE(machine.Feed(b));
    // The machine is not reset after the broken reply above: 0x60 threw it back to the start and
    // the zeros are not address 4. The nines show that the last five bytes may hold anything, and
    // that the seventh byte, index 6, completes.
    const TBytes good{4, 0x63, 9, 9, 9, 9, 9};
    for (size_t i = 0; i < good.size(); ++i)
        EXPECT_EQ(machine.Feed(good[i]), i == 6) << i;
}
