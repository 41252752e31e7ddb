/*
 * Checks the conversion of a calendar date and time to a day number with a fraction: known values,
 * refused input, and calls from several threads at once.
 */
#include "MakeDateTime.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(MakeDateTime, ComposesDaysSince1899WithTheTimeAsFraction)
{
    struct Case {
        int y, mo, d, h, mi, s, ms;
        double expected;
    };
    // 1 January 1900 is two days after day zero and noon adds a half, giving 2.5. 29 February 2000
    // is 59 days after 36526, and six hours add a quarter.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1900, 1, 1, 12, 0, 0, 0, 2.5},
        {2000, 1, 1, 0, 0, 0, 0, 36526.0},
        {2000, 2, 29, 6, 0, 0, 0, 36585.25},
        {2026, 12, 12, 23, 59, 59, 999, 46368.0 + (86399999.0 / 86400000.0)},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(MakeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.expected) << c.y << '-' << c.mo << '-' << c.d;
}

TEST(MakeDateTime, DaysAndTimesThatDoNotExistFailWithAConversionError)
{
    // Each row breaks one field. 2100 is no leap year, being divisible by 100 but not by 400.
    const int bad[][7] = {
        {2009, 4, 31, 0, 0, 0, 0}, {2100, 2, 29, 0, 0, 0, 0}, {2009, 13, 1, 0, 0, 0, 0}, {2009, 1, 0, 0, 0, 0, 0},
        {2009, 1, 1, 24, 0, 0, 0}, {2009, 1, 1, 0, 60, 0, 0}, {2009, 1, 1, 0, 0, 60, 0}, {2009, 1, 1, 0, 0, 0, 1000},
        {2009, 1, 1, -1, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& b : bad)
        EXPECT_THROW(MakeDateTime(b[0], b[1], b[2], b[3], b[4], b[5], b[6]), EConvertError)
            << b[0] << '-' << b[1] << '-' << b[2] << ' ' << b[3] << ':' << b[4] << ':' << b[5] << '.' << b[6];
}

TEST(MakeDateTime, SafeFromSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // Each thread counts in its own element and the vector is never resized, so no lock is needed;
    // the counts are read after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i)
                if (MakeDateTime(2000 + t, 1, 1, 0, 0, 0, 0) != MakeDateTime(2000 + t, 1, 1, 0, 0, 0, 0))
                    ++wrong[t];
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
