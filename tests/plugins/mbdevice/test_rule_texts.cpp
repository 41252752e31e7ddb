// The texts of rule records as the rules read them: "/"-lists, ","-lists of pairs, integers and
// the one printf format a display rule may fill.
#include "CommaLocale.h"
#include "model/ClsRuleTexts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace mbdev::ruletext;

TEST(RuleTexts, SlashLists)
{
    const struct {
        const char* Text;
        std::vector<int> Ints;  // pieces that are no number read as -1
    } cases[] = {
        {"1/5/7/", {1, 5, 7}},
        {"1/5/7", {1, 5}},  // a piece after the last "/" is none
        {"", {}},
        {"/", {-1}},
        {" 3 /x/-2/", {3, -1, -2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlashInts(c.Text), c.Ints) << c.Text;
    EXPECT_EQ(SlashInts("x/4/", 0), (std::vector<int>{0, 4}));
    EXPECT_EQ(StrictSlashInts("8/9/"), (std::vector<int>{8, 9}));
    EXPECT_THROW(StrictSlashInts("8/x/"), std::invalid_argument);
    EXPECT_TRUE(Holds({2, 4}, 4));
    EXPECT_FALSE(Holds({2, 4}, int64_t{4} + (int64_t{1} << 32))) << "no match by the low 32 bits";
}

TEST(RuleTexts, CommaPairs)
{
    const auto pairs = [](const char* text) {
        std::vector<std::pair<int, int>> out;
        for (const TPair& p : CommaPairs(text))
            out.emplace_back(p.P, p.V);
        return out;
    };
    EXPECT_EQ(pairs("0/2,1/3,"), (std::vector<std::pair<int, int>>{{0, 2}, {1, 3}}));
    EXPECT_EQ(pairs("0/2,1/3"), (std::vector<std::pair<int, int>>{{0, 2}})) << "text after the last comma";
    EXPECT_EQ(pairs("5,x/y,"), (std::vector<std::pair<int, int>>{{5, -100}, {-1, -100}}));
    EXPECT_TRUE(pairs("").empty());
}

TEST(RuleTexts, Numbers)
{
    const struct {
        const char* Text;
        bool Ok;
        int64_t Value;
    } ints[] = {{" 42 ", true, 42}, {"-7", true, -7}, {"4 2", false, 0}, {"", false, 0}, {"0x10", false, 0},
                {"1.5", false, 0}};
    for (const auto& c : ints) {
        int64_t v = 0;
        EXPECT_EQ(ParseInt(c.Text, v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
    EXPECT_EQ(RuleIntOr("x", 9), 9);
    EXPECT_THROW(RuleIntOrThrow("x"), std::invalid_argument);
    EXPECT_EQ(StrictFloat(" 0.5 "), 0.5);
    EXPECT_THROW(StrictFloat("0.5 V"), std::invalid_argument);
    EXPECT_EQ(Trim(" \ta b \t"), "a b");
    EXPECT_EQ(Lower("AbS"), "abs");
    // Whole values by decimals: scaled, unless held unscaled or without decimals.
    EXPECT_EQ(Scaled(5, 2, false), 500);
    EXPECT_EQ(Scaled(-3, 1, false), -30);
    EXPECT_EQ(Scaled(7, 2, true), 7);
    EXPECT_EQ(Scaled(2.7, 0, false), 2);
    EXPECT_EQ(Scaled(-2.7, 0, false), -2);
}

// A rule's limits read the same on a desktop whose locale writes a decimal comma.
TEST(RuleTexts, NumbersUnderADecimalCommaLocale)
{
    const vqxtest::TCommaLocale comma;
    if (comma.Name().empty())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    SCOPED_TRACE(comma.Name());
    EXPECT_EQ(StrictFloat("0.3"), 0.3);
    EXPECT_EQ(StrictFloat(" -20.9 "), -20.9);
    EXPECT_EQ(StrictFloat("1e2"), 100.0);
    EXPECT_THROW(StrictFloat("0,3"), std::invalid_argument);
}

TEST(RuleTexts, OnlyOneIntegerConversionIsASafeFormat)
{
    const struct {
        const char* Format;
        bool Safe;
    } cases[] = {
        {"%d", true},      {"%05.2x mm", true}, {"%%d", true},  {"no number", true}, {"%-+ #8c", true},
        {"%d %d", false},  {"%s", false},       {"%", false},   {"%ld", false},      {"%n", false},
        {"%.*d", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeIntFormat(c.Format), c.Safe) << c.Format;
}
