// The numbered names a log takes where its name is taken: "_2", "_3", ... before the extension,
// the name cut to the 255 bytes a folder allows, a cut name's mark kept whole.
#include "ClsLogControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case hands a full path and a number to NumberedLogName and compares the whole returned
// path; lengths are chosen to sit at or just past the limit.
TEST(NumberedLogName, TheNumberGoesBeforeTheExtensionAndACutNamesMarkStaysWhole)
{
    // 242 letters, a nine-byte mark and ".ddf" make exactly 255 bytes, so adding "_2" must take
    // two letters and leaves 240.
    const std::string a240(240, 'a'), a242(242, 'a'), a246(246, 'a');
    // 80 and 79 three-byte characters: 240 and 237 bytes.
    std::string korean80, korean79;
    for (int i = 0; i < 80; ++i)
        korean80 += "\xEC\xB8\xA1";
    korean79 = korean80.substr(0, 237);
    // The limit counts the file name alone: the leading "/d/" comes on top of the 255 bytes.
    struct Case {
        const char* name;
        std::string path;
        int n;
        std::string expected;
    };
    // With "_10" the Korean name would have 240 + 9 + 3 + 4 = 256 bytes; dropping one byte would
    // split a character, so three go. The capitals are cut like plain letters: 251 bytes become
    // 249, ending in "~ABCDEF".
    const Case cases[] = {
        {"the first is the name itself", "/d/P1_0000.ddf", 1, "/d/P1_0000.ddf"},
        {"the second", "/d/P1_0000.ddf", 2, "/d/P1_0000_2.ddf"},
        {"a CSV log", "/d/P1_0000.csv", 17, "/d/P1_0000_17.csv"},
        {"no extension", "/d/P1", 3, "/d/P1_3"},
        {"a name that fits whole with its number", "/d/" + a246 + ".ddf", 2, "/d/" + a246 + "_2.ddf"},
        {"a long name cut by its number", "/d/" + std::string(251, 'b') + ".ddf", 2,
         "/d/" + std::string(249, 'b') + "_2.ddf"},
        {"a cut name keeps its whole mark", "/d/" + a242 + "~00855429.ddf", 2, "/d/" + a240 + "~00855429_2.ddf"},
        {"a cut name, a number of four digits", "/d/" + a242 + "~0a1b2c3d.ddf", 1000,
         "/d/" + std::string(237, 'a') + "~0a1b2c3d_1000.ddf"},
        {"a cut CSV name keeps its whole mark", "/d/" + a242 + "~ffffffff.csv", 9, "/d/" + a240 + "~ffffffff_9.csv"},
        {"a cut Korean name with its number fits whole", "/d/" + korean80 + "~12345678.ddf", 2,
         "/d/" + korean80 + "~12345678_2.ddf"},
        {"a cut Korean name is cut before a whole character", "/d/" + korean80 + "~12345678.ddf", 10,
         "/d/" + korean79 + "~12345678_10.ddf"},
        {"a short name ending in a mark keeps it", "/d/run~12345678.ddf", 2, "/d/run~12345678_2.ddf"},
        {"no mark: a tilde with capitals is the name's own", "/d/" + a242 + "~ABCDEF12.ddf", 2,
         "/d/" + a242 + "~ABCDEF_2.ddf"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, since EXPECT_EQ lets the loop go on.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vqx::daq::NumberedLogName(c.path, c.n), c.expected);
    }
}

}  // namespace
