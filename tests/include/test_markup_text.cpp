// The cell escapes behind every table's HTML and RTF clipboard copies.
#include "MarkupText.h"

#include <gtest/gtest.h>

namespace {

// Runs each text through HtmlEscape and RtfEscape and compares both results, so a row shows how
// the two formats treat the same cell.
struct TEscapeCase {
    const char* text;
    const char* html;
    const char* rtf;
};

TEST(MarkupText, CellTextsEscapeAlikeForEveryTable)
{
    // RTF writes a character beyond ASCII as signed 16-bit units: U+C628 is 50728, less 65536
    // gives -14808. One above U+FFFF takes two surrogate units. Tabs and carriage returns vanish
    // from RTF but stay in HTML.
    const TEscapeCase cases[] = {
        {"", "", ""},
        {"12.50 bar", "12.50 bar", "12.50 bar"},
        {"a<b & \"c\">", "a&lt;b &amp; &quot;c&quot;&gt;", "a<b & \"c\">"},
        {"C:\\{x}", "C:\\{x}", "C:\\\\\\{x\\}"},
        {"line\nbreak", "line<br>break", "line\\line break"},
        {"a\tb\rc", "a\tb\rc", "abc"},
        {"\xEC\x98\xA8{", "\xEC\x98\xA8{", "\\u-14808?\\{"},
        {"25 \xC2\xB0""C", "25 \xC2\xB0""C", "25 \\u176?C"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC", "\\u8364?"},
        {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E", "\\u-10188?\\u-8930?"},
    };
    for (const TEscapeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vqx::HtmlEscape(c.text), c.html);
        EXPECT_EQ(vqx::RtfEscape(c.text), c.rtf);
    }
}

}  // namespace
