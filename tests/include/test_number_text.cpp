#include "CommaLocale.h"
#include "NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

using vqxtest::TCommaLocale;

TEST(NumberText, RoundsTheTenDigitValueHalfAwayFromZero)
{
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // Binary values just below the half: the ten-digit text decides.
        {2.675, 2, "2.68"},
        {1.005, 2, "1.01"},
        {0.125, 2, "0.13"},
        {-2.675, 2, "-2.68"},
        {-1.005, 2, "-1.01"},
        {-0.125, 2, "-0.13"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.4, 0, "0"},
        {1234.5, 0, "1235"},
        {0, 2, "0.00"},
        {99.995, 2, "100.00"},
        {9.99, 1, "10.0"},
        {3, 3, "3.000"},
        // A value that rounds to nothing has no sign.
        {-0.0001, 3, "0.000"},
        {-0.4, 0, "0"},
        // Beyond ten integer digits: scientific, ten significant digits.
        {12345678901.0, 2, "1.234567890E+10"},
        {-12345678901.0, 0, "-1.234567890E+10"},
        {9999999999.0, 1, "9999999999.0"},
        // Digits past the tenth significant one are not invented.
        {123456.789012, 6, "123456.789000"},
        {std::nan(""), 2, "NAN"},
        {inf, 2, "INF"},
        {-inf, 2, "-INF"},
        // Decimals outside 0..18 are clamped.
        {1.25, -1, "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberText(c.value, c.decimals), c.expected) << c.value << " with " << c.decimals;
}

TEST(NumberText, ReadersTakeOnlyWholeNumbers)
{
    struct IntCase {
        const char* text;
        int expected;  // with default -7
    };
    const IntCase ints[] = {{"42", 42},       {"-3", -3},        {"+5", 5},   {"", -7},     {"4x", -7},
                            {" 4", -7},       {"2147483647", 2147483647}, {"2147483648", -7}, {"1.0", -7},
                            {"-2147483648", -2147483647 - 1}};
    for (const IntCase& c : ints)
        EXPECT_EQ(IntOr(c.text, -7), c.expected) << c.text;
    int v = 9;
    EXPECT_FALSE(StrictInt("x", v));
    EXPECT_EQ(v, 9);

    struct RealCase {
        const char* text;
        double expected;  // with default -1.5
    };
    const RealCase reals[] = {{"12.35", 12.35}, {"12,35", 12.35}, {" -0.5 ", -0.5}, {"1E3", 1000},
                              {"abc", -1.5},    {"", -1.5},       {"1.2.3", -1.5},  {"inf", -1.5},
                              {"nan", -1.5},    {"1e999", -1.5},  {"+2", 2}};
    for (const RealCase& c : reals)
        EXPECT_EQ(RealOr(c.text, -1.5), c.expected) << c.text;
}

// A typed or stored whole number: blanks around it allowed, nothing else; a whole number past
// the field's range, even one past an int, is out of range rather than unreadable.
TEST(NumberText, TypedWholeNumbersAreReadOneWayAndCheckedAgainstTheirRange)
{
    struct TCase {
        const char* Text;
        int Or;         // TypedIntOr with default -7
        TIntRead In;    // ReadIntIn within 1..255
        int InValue;    // the value after ReadIntIn (starting at -9)
    };
    const TCase cases[] = {
        {" 5", 5, TIntRead::Ok, 5},
        {"5 ", 5, TIntRead::Ok, 5},
        {"\t5\r\n", 5, TIntRead::Ok, 5},
        {"+5", 5, TIntRead::Ok, 5},
        {"2,5", -7, TIntRead::NotANumber, -9},
        {"1e3", -7, TIntRead::NotANumber, -9},
        {"0x10", -7, TIntRead::NotANumber, -9},
        {"", -7, TIntRead::NotANumber, -9},
        {" ", -7, TIntRead::NotANumber, -9},
        {"5 5", -7, TIntRead::NotANumber, -9},
        {"+-5", -7, TIntRead::NotANumber, -9},
        {"-", -7, TIntRead::NotANumber, -9},
        {"-0", 0, TIntRead::OutOfRange, -9},
        {"0", 0, TIntRead::OutOfRange, -9},
        {"255", 255, TIntRead::Ok, 255},
        {"256", 256, TIntRead::OutOfRange, -9},
        {"-1", -1, TIntRead::OutOfRange, -9},
        {"99999999999", -7, TIntRead::OutOfRange, -9},
        {"-99999999999", -7, TIntRead::OutOfRange, -9},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        EXPECT_EQ(TypedIntOr(c.Text, -7), c.Or);
        int v = -9;
        EXPECT_EQ(ReadIntIn(c.Text, 1, 255, v), c.In);
        EXPECT_EQ(v, c.InValue);
    }
}

// A typed value as steps of its decimals: read whole, never cut; each refusal has its words.
TEST(NumberText, TypedStepsAreReadWholeOrRefused)
{
    struct TCase {
        const char* Text;
        int Decimals;
        TStepsRead Read;
        int64_t Steps;    // after the read, starting at -7
        const char* Why;  // TypedStepsRefusal
    };
    const TCase cases[] = {
        {"1.2", 1, TStepsRead::Ok, 12, ""},
        {"1.20", 1, TStepsRead::Ok, 12, ""},
        {"1.25", 1, TStepsRead::TooManyDecimals, -7, "has more than 1 decimals"},
        {"0.05", 1, TStepsRead::TooManyDecimals, -7, "has more than 1 decimals"},
        {"2.6751", 2, TStepsRead::TooManyDecimals, -7, "has more than 2 decimals"},
        {"2.675", 2, TStepsRead::Grouped, -7, "may hold a thousands separator: type the number without one"},
        {"2.67", 2, TStepsRead::Ok, 267, ""},
        {"1.5", 0, TStepsRead::TooManyDecimals, -7, "is not a whole number"},
        {"1.5", -1, TStepsRead::TooManyDecimals, -7, "is not a whole number"},
        {"-0.5", 1, TStepsRead::Ok, -5, ""},
        {"-0", 0, TStepsRead::Ok, 0, ""},
        {"2,5", 1, TStepsRead::Ok, 25, ""},
        {" 3.4 ", 1, TStepsRead::Ok, 34, ""},
        {"+7", 2, TStepsRead::Ok, 700, ""},
        {"1e1", 1, TStepsRead::Ok, 100, ""},
        {"4294967296", 0, TStepsRead::Ok, 4294967296LL, ""},
        {"abc", 1, TStepsRead::NotANumber, -7, "is not a number"},
        {"", 1, TStepsRead::NotANumber, -7, "is not a number"},
        {" ", 1, TStepsRead::NotANumber, -7, "is not a number"},
        {"1.2.3", 1, TStepsRead::NotANumber, -7, "is not a number"},
        {"12a", 0, TStepsRead::NotANumber, -7, "is not a number"},
        {"inf", 0, TStepsRead::NotANumber, -7, "is not a number"},
        {"1e19", 0, TStepsRead::OutOfRange, -7, "is out of range"},
        {"-1e19", 0, TStepsRead::OutOfRange, -7, "is out of range"},
        // Decimals are counted on the text: eleven digits have none, 0.29 has two.
        {"12345678901", 2, TStepsRead::Ok, 1234567890100LL, ""},
        {"123456789.12", 2, TStepsRead::Ok, 12345678912LL, ""},
        {"0.29", 2, TStepsRead::Ok, 29, ""},
        {"1.5e1", 0, TStepsRead::Ok, 15, ""},
        {"15e-1", 0, TStepsRead::TooManyDecimals, -7, "is not a whole number"},
        {"0.000", 0, TStepsRead::Ok, 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\" at " + std::to_string(c.Decimals));
        int64_t steps = -7;
        const TStepsRead read = ReadTypedSteps(c.Text, c.Decimals, steps);
        EXPECT_EQ(read, c.Read);
        EXPECT_EQ(steps, c.Steps);
        EXPECT_EQ(TypedStepsRefusal(read, c.Decimals), c.Why);
    }
    EXPECT_EQ(StepsText(-999999, 1), "-99999.9");
    EXPECT_EQ(StepsText(9999, 0), "9999");
    EXPECT_EQ(StepsText(5, -1), "5");
}

// A text a desktop may have written with grouped thousands is never read as a fraction 1000 times
// smaller: one mark before exactly three digits after 1 to 3 leading digits, several such groups,
// or groups and a fraction after the other mark. On a row of 3 decimals or more one mark before
// three digits is the row's decimal point. Everything else reads as before, whatever the locale.
TEST(NumberText, TextsThatMayGroupThousandsAreRefused)
{
    struct TCase {
        const char* Text;
        int Decimals;
        int64_t Steps;  // -7: refused as grouped
    };
    const TCase cases[] = {
        {"1.000", 0, -7},   {"1,000", 0, -7},    {"2.000", 0, -7},     {"1.500", 0, -7},  {"-1.000", 0, -7},
        {"1.000", 1, -7},   {"10.000", 1, -7},   {"999,999", 2, -7},   {" 1.000 ", 0, -7},
        {"1.234.567", 0, -7}, {"1.000,5", 1, -7}, {"1,000.5", 1, -7},  {"1.000.000", 3, -7},
        {"1.000,5", 3, -7},
        // The row's own decimal point at 3 decimals and more.
        {"1.500", 3, 1500}, {"1,500", 3, 1500},  {"1.000", 4, 10000},  {"2.675", 3, 2675},
        // Not a desktop's grouping: read as before.
        {"1000", 0, 1000},  {"2,5", 1, 25},      {"2.5", 1, 25},       {"1.0000", 0, 1},  {"0.500", 3, 500},
        {"1000.000", 0, 1000}, {"12345.000", 0, 12345}, {"1.00", 0, 1}, {"1.000e3", 0, 1000},
    };
    auto run = [&](const char* locale) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(locale) + " \"" + c.Text + "\" at " + std::to_string(c.Decimals));
            int64_t steps = -7;
            const TStepsRead read = ReadTypedSteps(c.Text, c.Decimals, steps);
            EXPECT_EQ(read, c.Steps == -7 ? TStepsRead::Grouped : TStepsRead::Ok);
            EXPECT_EQ(steps, c.Steps);
        }
    };
    run("as the suite runs");
    {
        const TCommaLocale comma;
        run(comma.Name().c_str());
    }
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "C.UTF-8"))
        run("C.UTF-8");
    std::setlocale(LC_ALL, old.c_str());
}

// A description's, a rule's or a file's number is read as in the "C" locale whatever locale the
// process is in: strtod's prefix, blanks before it, end just past it; "," ends the number.
static void ExpectCNumbers()
{
    struct TCase {
        const char* Text;
        double Value;
        int Used;  // characters read, 0 when none
    };
    const TCase cases[] = {
        {"0.5", 0.5, 3},      {"-0.3", -0.3, 4},     {" 20.9", 20.9, 5},  {"1.25 degC", 1.25, 4},
        {"1,5", 1, 1},        {"1e3", 1000, 3},      {"+2.5E-1", 0.25, 7}, {"-9999", -9999, 5},
        {"abc", 0, 0},        {"", 0, 0},            {".5", 0.5, 2},      {"0x10", 16, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        char* end = nullptr;
        EXPECT_EQ(CStrtod(c.Text, &end), c.Value);
        EXPECT_EQ(end - c.Text, c.Used);
        end = nullptr;
        EXPECT_EQ(CStrtof(c.Text, &end), static_cast<float>(c.Value));
        EXPECT_EQ(end - c.Text, c.Used);
    }
    EXPECT_EQ(CStrtod("0.125"), 0.125);
    // The written side: scientific texts keep their "." too.
    EXPECT_EQ(NumberText(12345678901.0, 2), "1.234567890E+10");
    EXPECT_EQ(NumberText(-0.5, 1), "-0.5");
    EXPECT_EQ(NumberText(2.675, 2), "2.68");
}

TEST(NumberText, NumbersReadAndWrittenInTheProcessLocale)
{
    ExpectCNumbers();
}

TEST(NumberText, NumbersReadAndWrittenUnderADecimalCommaLocale)
{
    const TCommaLocale comma;
    if (comma.Name().empty())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    SCOPED_TRACE(comma.Name());
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the locale does not read a decimal comma";
    ExpectCNumbers();
}
