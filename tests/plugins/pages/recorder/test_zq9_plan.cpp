// Register writes of the second family's image page.
#include "ZQ9Plan.h"

#include <gtest/gtest.h>

using namespace recorder;

// The 576-byte block goes out at most 100 bytes to a write. Two bytes fill one register, so each
// write starts 50 registers after the one before. 576 is 5 x 100 + 76, which puts the last, short
// write at 6300 + 5 x 50 = 6550.
TEST(ZQ9Plan, UnitDownloadOfPositionThree)
{
    const std::vector<uint8_t> small(40, 0x11), middle(48, 0x22);
    std::vector<uint8_t> big(576);
    // The pattern repeats every 256 bytes, so byte 500 holds 244 and byte 575 holds 63, the two
    // ends checked on the last write.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i);
    const auto plan = ZQ9UnitDownload(3, small, middle, big);
    const std::vector<std::pair<int, size_t>> expected = {{6000, 2},   {6100, 40},  {6200, 48},  {6300, 100}, {6350, 100},
                                                          {6400, 100}, {6450, 100}, {6500, 100}, {6550, 76}};
    ASSERT_EQ(plan.size(), expected.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].Register, expected[i].first) << i;
        EXPECT_EQ(plan[i].Data.size(), expected[i].second) << i;
    }
    // The position goes out as one word, high byte first.
    EXPECT_EQ(plan[0].Data, (std::vector<uint8_t>{0x00, 0x03}));
    EXPECT_EQ(plan[8].Data.front(), uint8_t(500));
    EXPECT_EQ(plan[8].Data.back(), uint8_t(575));
}

TEST(ZQ9Plan, BootDownloadIs48WritesOf50Registers)
{
    const auto plan = ZQ9BootDownload(std::vector<uint8_t>(4800, 0x5A));
    ASSERT_EQ(plan.size(), 48u);
    for (size_t n = 0; n < plan.size(); ++n) {
        // 4800 bytes in writes of 100 make 48, the last at 7000 + 50 x 47 = 9350.
        EXPECT_EQ(plan[n].Register, 7000 + 50 * int(n));
        EXPECT_EQ(plan[n].Data.size(), 100u);
    }
    EXPECT_EQ(plan.back().Register, 9350);
}

TEST(ZQ9Plan, DeletesWriteTheTriggerWord)
{
    const auto unit = ZQ9UnitDelete(7, 0xA5C3);
    ASSERT_EQ(unit.size(), 2u);
    EXPECT_EQ(unit[0].Register, 6000);
    EXPECT_EQ(unit[0].Data, (std::vector<uint8_t>{0x00, 0x07}));
    EXPECT_EQ(unit[1].Register, 6004);
    EXPECT_EQ(unit[1].Data, (std::vector<uint8_t>{0xA5, 0xC3}));
    const auto boot = ZQ9BootDelete(0x0102);
    ASSERT_EQ(boot.size(), 1u);
    EXPECT_EQ(boot[0].Register, 9500);
    EXPECT_EQ(boot[0].Data, (std::vector<uint8_t>{0x01, 0x02}));
}
