// Language tables: file list, loading, fall-backs and the CSV export.
#include "AppTestSupport.h"
#include "ClsLocals.h"
#include "FullDisk.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QDir>

#include <iconv.h>

using namespace vqx::app;

namespace {

// Tests the language tables by writing small .lang files into a fresh program folder and reading
// them through TClsLocals. The constructor lists the files and records the malformed ones,
// LoadLocal fills the tables from one listed file and stores the choice in config.ini, and Text
// and ExportCSV then work on what was loaded. An index passed to LoadLocal refers to the list made
// at construction, so files must be written before the object is created. Lang wraps a body in the
// smallest document that has a display name.
QByteArray Lang(const char* display, const char* body)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Language><local>") + display + "</local>" + body +
           "</Language>";
}

std::string ConfiguredLanguage(const apptest::TProgramFolder& f)
{
    // Opens the ini file anew on each call, so the answer is what is on disk and not what a
    // TClsLocals object holds.
    return vqx::TIniFile(f.Path() + "config.ini").ReadString("Config", "Language", "<none>");
}

}  // namespace

TEST(LocalsTest, ListsWellFormedFilesAndReportsTheOthers)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    // Main and Language are left open, so this file is malformed and belongs in Problems. The .txt
    // file below is passed over without a problem entry, which is why just one is expected.
    folder.Write("lang/Broken.lang", "<Language><local>Broken</local><Main>");
    folder.Write("lang/notes.txt", "not a language");

    TClsLocals locals(folder.Path());
    ASSERT_EQ(locals.Files.Count, 2);
    EXPECT_EQ(locals.Files[0].FileName, "English.lang");
    EXPECT_EQ(locals.Files[0].DisplayName, "English");
    EXPECT_EQ(locals.Files[1].DisplayName, "Korean");
    ASSERT_EQ(locals.Problems.Count, 1);
    EXPECT_NE(locals.Problems[0].find("Broken.lang"), std::string::npos);
    EXPECT_EQ(locals.GetLanguage(), "eng");  // no config.ini yet
    EXPECT_EQ(locals.LanguageName, "eng");
}

TEST(LocalsTest, EmptyFolderGivesNoLanguages)
{
    apptest::TProgramFolder folder;
    TClsLocals locals(folder.Path());
    EXPECT_EQ(locals.Files.Count, 0);
    EXPECT_FALSE(locals.IsLoaded());
    // Text can be called before any language is loaded and then answers the caller's default.
    EXPECT_EQ(locals.Text(ltMain, 0, "built-in"), "built-in");
}

TEST(LocalsTest, LoadingKeepsEveryTableAndThePluginSections)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    TClsLocals locals(folder.Path());
    ASSERT_TRUE(locals.LoadLocal(locals.IndexOfLanguage("Korean")));
    EXPECT_EQ(locals.LanguageName, "Korean");
    EXPECT_EQ(ConfiguredLanguage(folder), "Korean");

    // Every table the windows use, with the entries they look up.
    struct Need {
        TLocalTable Table;
        int Entries;
    };
    // The counts are lower bounds: 83 for ltMain means that indexes 0 to 82 must exist, and a
    // language file may hold more.
    for (const Need n : {Need{ltMain, 83}, Need{ltProject, 51}, Need{ltMySystem, 25}, Need{ltSupportDevice, 8},
                         Need{ltMessage, 20}, Need{ltRunUI, 5}, Need{ltProperty, 15}, Need{ltProjectList, 15},
                         Need{ltAddUnit, 10}, Need{ltInterface, 5}, Need{ltSchedule, 1}, Need{ltIOList, 1},
                         Need{ltDAQList, 1}})
        EXPECT_GE(locals.Table(n.Table).Count, n.Entries) << LocalTableName(n.Table);
    EXPECT_EQ(locals.Table(ltMain)[0], "파일");
    EXPECT_EQ(locals.Table(ltMain)[75], "DAQ 스페이스");
    EXPECT_STREQ(locals.DevicePin.name(), "DevicePin");
    // Plug-in sections stay as XML nodes instead of tables. Their children carry a leading
    // underscore because an XML name cannot begin with a digit.
    EXPECT_TRUE(locals.DevicePin.child("_8"));
    EXPECT_STREQ(locals.RUI.name(), "RUI");
    EXPECT_TRUE(locals.RUI.child("_1002"));
}

TEST(LocalsTest, MissingSectionsAndEntriesFallBackToBuiltInTexts)
{
    apptest::TProgramFolder folder;
    // Entries are numbered by position, not by element name: a, b, c and d become 0 to 3.
    folder.Write("lang/Partial.lang", Lang("Partial", "<Main><a>One</a><b>Two</b><c>Three</c><d/></Main>"));
    TClsLocals locals(folder.Path());
    ASSERT_TRUE(locals.LoadLocal(0));
    // The choice is stored even though sections are missing.
    EXPECT_EQ(ConfiguredLanguage(folder), "Partial");
    ASSERT_EQ(locals.Table(ltMain).Count, 4);  // an empty element is an empty entry
    // Entry 3 exists but is empty, so the empty text is returned and not the default; index 4 is
    // past the end and does take the default.
    EXPECT_EQ(locals.Text(ltMain, 3, "x"), "");
    EXPECT_EQ(locals.Text(ltMain, 4, "built-in"), "built-in");
    EXPECT_EQ(locals.Text(ltProject, 2, "project"), "project");
    EXPECT_FALSE(locals.DevicePin);
}

TEST(LocalsTest, AFileThatBecameUnreadableKeepsThePreviousTexts)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    TClsLocals locals(folder.Path());
    ASSERT_TRUE(locals.LoadLocal(locals.IndexOfLanguage("English")));
    // Korean.lang was well formed when the constructor listed it, so its index still resolves and
    // the failure comes only from LoadLocal. The name, tables and stored choice must all stay as
    // they were.
    folder.Write("lang/Korean.lang", "<Language><local>Korean</local><Main><x>broken");
    EXPECT_FALSE(locals.LoadLocal(locals.IndexOfLanguage("Korean")));
    EXPECT_NE(locals.LastError.find("Korean.lang"), std::string::npos);
    EXPECT_EQ(locals.LanguageName, "English");
    EXPECT_EQ(locals.Table(ltMain)[0], "File");
    EXPECT_EQ(ConfiguredLanguage(folder), "English");
}

TEST(LocalsTest, LegacyCodePageFilesAreReadAsUtf8)
{
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"euc-kr\"?><L><local>Korean</local><Main><t>파일</t></Main></L>";
    iconv_t cd = iconv_open("EUC-KR", "UTF-8");
    ASSERT_NE(cd, iconv_t(-1));
    // Twice the UTF-8 size is ample: the two Hangul syllables shrink from three bytes each to two
    // in EUC-KR.
    std::string out(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* dst = out.data();
    ASSERT_NE(iconv(cd, &in, &inLeft, &dst, &outLeft), size_t(-1));
    iconv_close(cd);
    // iconv lowers outLeft by the bytes it wrote, so the difference is the converted length;
    // without this cut the file would end in null bytes.
    out.resize(out.size() - outLeft);

    apptest::TProgramFolder folder;
    folder.Write("lang/Legacy.lang", QByteArray::fromStdString(out));
    TClsLocals locals(folder.Path());
    ASSERT_EQ(locals.Files.Count, 1);
    ASSERT_TRUE(locals.LoadLocal(0));
    EXPECT_EQ(locals.Table(ltMain)[0], "파일");
}

TEST(LocalsTest, CsvExportWritesSectionsAndPluginTablesAsTheyStand)
{
    struct Case {
        const char* Name;
        const char* Body;
        const char* Expected;
    };
    // Rows are the index, a comma and the text, unquoted even when the text holds a comma. Fixed
    // tables come in a set order and keep their heading when empty, while Schedule is left out.
    // Plug-in tables follow as section-child, such as DevicePin-_8, and empty plug-in sections add
    // nothing.
    const Case cases[] = {
        {"plug-in sections",
         "<Main><a>File</a><b>View</b><c>Open, then run</c></Main><Interface><i>Port</i></Interface>"
         "<Schedule><s>not exported</s></Schedule>"
         "<DevicePin><_8><x>Device</x><y>Unit</y></_8></DevicePin><RUI><_1002><g>Graph</g></_1002></RUI>"
         "<Quorvane><Main><q>Analyser</q></Main></Quorvane>",
         "Main\r\n0,File\r\n1,View\r\n2,Open, then run\r\n\r\n"
         "Project\r\n\r\nMySystem\r\n\r\nSupportDevice\r\n\r\nIOList\r\n\r\nDAQList\r\n\r\nRunUI\r\n\r\n"
         "Message\r\n\r\nProperty\r\n\r\nProjectList\r\n\r\nAddUnit\r\n\r\n"
         "Interface\r\n0,Port\r\n"
         "\r\nDevicePin-_8\r\n0,Device\r\n1,Unit\r\n"
         "\r\nRUI-_1002\r\n0,Graph\r\n"
         "\r\nQuorvane-Main\r\n0,Analyser\r\n"},
        {"no plug-in sections",
         "<Interface><i>A</i><j>B</j></Interface><DevicePin/><RUI/>",
         "Main\r\n\r\nProject\r\n\r\nMySystem\r\n\r\nSupportDevice\r\n\r\nIOList\r\n\r\nDAQList\r\n\r\nRunUI\r\n\r\n"
         "Message\r\n\r\nProperty\r\n\r\nProjectList\r\n\r\nAddUnit\r\n\r\n"
         "Interface\r\n0,A\r\n1,B\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        apptest::TProgramFolder folder;
        folder.Write("lang/X.lang", Lang("X", c.Body));
        TClsLocals locals(folder.Path());
        ASSERT_TRUE(locals.LoadLocal(0));
        ASSERT_TRUE(locals.ExportCSV(folder.Path() + "out.csv"));
        EXPECT_EQ(folder.Read("out.csv").toStdString(), c.Expected);
    }
    apptest::TProgramFolder folder;
    TClsLocals locals(folder.Path());
    // The target folder does not exist, and the export has to report this by its return value.
    EXPECT_FALSE(locals.ExportCSV(folder.Path() + "no/such/folder/out.csv"));
}

// An export that fills the disk on the way fails and leaves the file that was there, with no
// temporary file beside it.
TEST(LocalsTest, CsvExportOntoAFullDiskKeepsTheOldFile)
{
    apptest::TProgramFolder folder;
    folder.Write("lang/X.lang", Lang("X", "<Main><a>File</a></Main><Interface><i>Port</i></Interface>"));
    TClsLocals locals(folder.Path());
    ASSERT_TRUE(locals.LoadLocal(0));
    const QByteArray old("old\r\nexport");
    folder.Write("out.csv", old);
    bool ok = true;
    {
        // The limit ends with this block, so the checks and the second export run without it. The
        // first two lines of the export alone take 14 bytes, so 16 cannot hold all of it.
        const fixture::TFileSizeLimit full(16);
        ok = locals.ExportCSV(folder.Path() + "out.csv");
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(folder.Read("out.csv"), old);
    // The trailing wildcard and the Hidden flag also catch a leftover whose name extends out.csv.
    EXPECT_EQ(QDir(folder.QPath()).entryList({"out.csv*"}, QDir::Files | QDir::Hidden), QStringList{"out.csv"});
    ASSERT_TRUE(locals.ExportCSV(folder.Path() + "out.csv"));
    EXPECT_TRUE(folder.Read("out.csv").startsWith("Main\r\n0,File\r\n"));
}
