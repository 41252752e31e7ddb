// "config.ini" keys of the main program.
#include "AppTestSupport.h"
#include "ClsMainSettings.h"

#include <gtest/gtest.h>

using namespace vqx::app;

// Each row is loaded into a new settings object. Text that is no whole number, an empty value and
// a key under another section all leave the defaults: 2 for ShowMode, false for the tray, 0 for
// the monitor.
TEST(SettingsTest, KeysReadWithTheirDefaults)
{
    struct Case {
        // Null means that no config.ini is written at all, so Load is given the path of a missing
        // file.
        const char* Ini;
        const char* LastPath;
        int ShowMode;
        bool Tray;
        int Monitor;
    };
    const Case cases[] = {
        {nullptr, "", 2, false, 0},
        {"[Config]\nShowMode=abc\nTrayIcon=x\nWorkMonitor=\n", "", 2, false, 0},
        {"[Config]\nShowMode=2.5\n", "", 2, false, 0},
        {"[Config]\nLastPath=/data/prj/\nShowMode=0\nTrayIcon=1\nWorkMonitor=1\n", "/data/prj/", 0, true, 1},
        {"[Other]\nShowMode=1\n", "", 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ini ? c.Ini : "<no file>");
        // Made anew for each row, so the file of one row cannot be read by the next.
        apptest::TProgramFolder folder;
        if (c.Ini)
            folder.Write("config.ini", c.Ini);
        TMainSettings s;
        s.Load(folder.Path() + "config.ini");
        EXPECT_EQ(s.LastPath, c.LastPath);
        EXPECT_EQ(s.ShowMode, c.ShowMode);
        EXPECT_EQ(s.TrayIconOn, c.Tray);
        EXPECT_EQ(s.WorkMonitor, c.Monitor);
    }
}

TEST(SettingsTest, SaveWritesItsKeysButNeverTheTrayKey)
{
    apptest::TProgramFolder folder;
    // Language is never set through s, so finding it after Save shows that keys already in the
    // file are kept.
    folder.Write("config.ini", "[Config]\nLanguage=Korean\n");
    TMainSettings s;
    s.LastPath = "/p/";
    s.ShowMode = 1;
    // Set away from its default of false, so the missing key cannot be put down to an unchanged
    // value.
    s.TrayIconOn = true;
    s.WorkMonitor = 1;
    ASSERT_TRUE(s.Save(folder.Path() + "config.ini"));
    const QString ini = QString::fromUtf8(folder.Read("config.ini"));
    EXPECT_TRUE(ini.contains("LastPath=/p/"));
    EXPECT_TRUE(ini.contains("ShowMode=1"));
    EXPECT_TRUE(ini.contains("WorkMonitor=1"));
    EXPECT_TRUE(ini.contains("Language=Korean"));
    EXPECT_FALSE(ini.contains("TrayIcon"));
    // A second object, so the values compared can only come from the file; ShowMode 1 also differs
    // from the default 2.
    TMainSettings back;
    back.Load(folder.Path() + "config.ini");
    EXPECT_EQ(back.LastPath, "/p/");
    EXPECT_EQ(back.ShowMode, 1);
}

TEST(SettingsTest, NameRuleTemplatesKeepFileOrder)
{
    apptest::TProgramFolder folder;
    // The keys z, a, m are out of alphabetical order on purpose: sorting by key would put
    // Project-Seq first, while the expected numbers follow the lines.
    folder.Write("config.ini", "[Config]\nShowMode=1\n[TempleteNameRule]\nz=Date_Project\na=Project-Seq\nm=Ask\n");
    EXPECT_EQ(ReadNameRuleTemplates(folder.Path() + "config.ini"),
              (std::vector<std::string>{"1. Date_Project", "2. Project-Seq", "3. Ask"}));
    EXPECT_TRUE(ReadNameRuleTemplates(folder.Path() + "missing.ini").empty());
}

// A key given again is another template: every line counts, in the order of the file.
TEST(SettingsTest, NameRuleTemplatesUnderRepeatedKeysAreAllKept)
{
    struct Case {
        // Text placed right after the section header. In the third row the commented and blank
        // lines take no number, so b becomes "2. b", and [Next] ends the list.
        const char* Section;
        std::vector<std::string> Expected;
    } cases[] = {
        {"A=first\nB=second\nA=again\n", {"1. first", "2. second", "3. again"}},
        {"x=one\nX=two\n", {"1. one", "2. two"}},  // key names compare without case
        {"k=a\n; k=commented\n\nk = b \n[Next]\nk=other\n", {"1. a", "2. b"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        apptest::TProgramFolder folder;
        folder.Write("config.ini", QByteArray("[Config]\nShowMode=1\n[TempleteNameRule]\n") + c.Section);
        EXPECT_EQ(ReadNameRuleTemplates(folder.Path() + "config.ini"), c.Expected) << c.Section;
    }
}

TEST(SettingsTest, WorkMonitorIsTheRightMostMonitorLeftOfTheWindow)
{
    struct Case {
        int Left;
        // Left edges of the monitors, ascending in each row; Expected is an index into them. For
        // Left 3000 and {-1280, 0, 1920} the last edge not beyond it is 1920, index 2; with no
        // such edge the answer is 0.
        std::vector<int> Monitors;
        int Expected;
    };
    const Case cases[] = {
        {2500, {0}, 0},               // one monitor
        {2500, {0, 1920}, 1},         // on the right monitor
        {100, {0, 1920}, 0},
        {1920, {0, 1920}, 1},         // exactly on the edge
        {-500, {0, 1920}, 0},         // left of every monitor
        {-500, {-1280, 0, 1920}, 0},  // a monitor left of the primary
        {3000, {-1280, 0, 1920}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkMonitorFor(c.Left, c.Monitors), c.Expected) << c.Left;
}
