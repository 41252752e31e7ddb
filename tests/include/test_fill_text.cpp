// A language text's places filled by their arguments in one reading of the text.
#include <gtest/gtest.h>

#include "FillText.h"

#include <string>
#include <vector>

namespace {

// Runs rows of text and arguments through vqx::FillText and compares each result with the expected
// string. Fill turns a row's argument vector into a call with a braced list, and the loop in the
// test checks the rows one by one. Many rows put place marks inside the arguments themselves, so
// they pass only if inserted text is not read again for places.
struct TFillCase {
    const char* name;
    std::string text;
    std::vector<std::string> args;
    std::string expected;
};

// A braced list has its length fixed when compiled, so a vector's size can't choose it at run
// time; hence one case per count.
std::string Fill(const std::string& text, const std::vector<std::string>& args)
{
    switch (args.size()) {
        case 0: return vqx::FillText(text, {});
        case 1: return vqx::FillText(text, {args[0]});
        case 2: return vqx::FillText(text, {args[0], args[1]});
        case 3: return vqx::FillText(text, {args[0], args[1], args[2]});
        case 4: return vqx::FillText(text, {args[0], args[1], args[2], args[3]});
        case 9:
            return vqx::FillText(text, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]});
        // A row with five to eight arguments, or more than nine, ends here. ADD_FAILURE doesn't
        // stop the test, so an empty string still has to be returned.
        default: ADD_FAILURE() << "no call for " << args.size() << " arguments"; return {};
    }
}

// Replacing %1 first and then %2 over the result would turn "1 (Meter %2)" into "1 (Meter no
// answer)"; the second row catches that.
TEST(FillText, EveryPlaceIsFilledOnceAndWhatAnArgumentHoldsStaysAsItIs)
{
    // Reading from left to right settles the percent rows: in "%%1" the pair is used up as one
    // percent sign, so the 1 after it is plain text, and "%10" is place 1 followed by a 0.
    const TFillCase cases[] = {
        {"plain", "Unit %1, Read All failed: %2", {"1 (Meter)", "no answer"}, "Unit 1 (Meter), Read All failed: no answer"},
        {"a product name holding the next place", "Unit %1, Read All failed: %2", {"1 (Meter %2)", "no answer"},
         "Unit 1 (Meter %2), Read All failed: no answer"},
        {"a unit name holding a later place", "Unit %1, %2: \"%3\" was not entered: the panel moved to unit %4",
         {"50%4", "Speed", "12", "7"}, "Unit 50%4, Speed: \"12\" was not entered: the panel moved to unit 7"},
        {"an argument holding its own place", "%1 of %2 parameters could not be read", {"%1", "%2"},
         "%1 of %2 parameters could not be read"},
        {"arguments holding every place", "%1|%2|%3|%4|%5|%6|%7|%8|%9",
         {"%9", "%8", "%7", "%6", "%5", "%4", "%3", "%2", "%1"}, "%9|%8|%7|%6|%5|%4|%3|%2|%1"},
        {"an argument holding %%", "value %1 of %2", {"50%%", "x"}, "value 50%% of x"},
        {"places in another order", "%2 before %1", {"a", "b"}, "b before a"},
        {"a repeated place", "%1 ... %1, and %2 ... %1", {"u5", "v"}, "u5 ... u5, and v ... u5"},
        {"a place without its argument stays", "%1 of %2 parameters, %3", {"4", "9"}, "4 of 9 parameters, %3"},
        {"no argument at all", "unit %1 is reading", {}, "unit %1 is reading"},
        {"an argument without its place is left out", "edits wait", {"u5", "v"}, "edits wait"},
        {"%% is one percent sign", "100%% done, %%1 is %1", {"x"}, "100% done, %1 is x"},
        {"a lone percent sign and %0 stay", "Digital Axis(%) %0 50% %", {"x"}, "Digital Axis(%) %0 50% %"},
        {"a place is one digit", "%10 and %1", {"a"}, "a0 and a"},
        {"Korean text and arguments",
         "\xEC\x9C\xA0\xEB\x8B\x9B %1, \xEC\xA0\x84\xEC\xB2\xB4 \xEC\x9D\xBD\xEA\xB8\xB0 \xEC\x8B\xA4\xED\x8C\xA8: %2",
         {"1 (\xEA\xB3\x84\xEC\xB8\xA1\xEA\xB8\xB0 %2)", "\xEC\x9D\x91\xEB\x8B\xB5 \xEC\x97\x86\xEC\x9D\x8C"},
         "\xEC\x9C\xA0\xEB\x8B\x9B 1 (\xEA\xB3\x84\xEC\xB8\xA1\xEA\xB8\xB0 %2), \xEC\xA0\x84\xEC\xB2\xB4 "
         "\xEC\x9D\xBD\xEA\xB8\xB0 \xEC\x8B\xA4\xED\x8C\xA8: \xEC\x9D\x91\xEB\x8B\xB5 \xEC\x97\x86\xEC\x9D\x8C"},
        {"an empty text", "", {"a"}, ""},
        {"a place at the very end", "reading %1", {"unit 5"}, "reading unit 5"},
        {"a percent sign at the very end", "50%", {"x"}, "50%"},
    };
    for (const TFillCase& c : cases) {
        // Every row fails on the same source line, so the trace is what tells which one it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fill(c.text, c.args), c.expected);
    }
}

}  // namespace
