// The first family's unit catalogue and the user glyph list file.
#include "ZT8UnitCatalogue.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace recorder;

namespace {

// Checks the unit catalogue's shape and code format, then how a user glyph list file is loaded,
// searched and saved. Each list test works on a path in its own temporary folder, so no test sees
// another's file. What a save did is judged from the disk, by reading the text back through
// ReadAll or by loading it into a second list, and not from the list that saved it.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ZT8Units, CatalogueAndCodes)
{
    // A code is the class index and the unit index, two digits each: class 1, unit 4 ("m") gives
    // "0104". Units with an empty text count too, as the last of class 42's six does, so it still
    // has the code "4205".
    const auto& classes = UnitCatalogue();
    ASSERT_EQ(classes.size(), 44u);
    EXPECT_STREQ(classes[0].Name, "ZQ8 Default");
    EXPECT_EQ(classes[0].Count, 14);
    EXPECT_STREQ(classes[1].Units[4], "m");
    EXPECT_EQ(classes[42].Count, 6);
    EXPECT_STREQ(classes[42].Units[5], "");
    EXPECT_STREQ(classes[23].Units[1], "dyne.cm");
    EXPECT_STREQ(classes[43].Name, "Absorbed dose");
    EXPECT_EQ(UnitCode(1, 4), "0104");
    EXPECT_EQ(UnitCode(42, 5), "4205");
    int total = 0;
    for (const auto& c : classes)
        total += c.Count;
    EXPECT_EQ(total, 482);
}

TEST(ZT8Units, MissingListIsCreatedByFirstSaveAndSecondSaveReplaces)
{
    QTemporaryDir dir;
    // Neither Plugin nor Prop exists yet, so the first save has to make the folders as well as the
    // file.
    const std::string path = dir.filePath("Plugin/Prop/ZT8Unit.xml").toStdString();
    TUserUnitList list;
    EXPECT_EQ(list.Load(path), TUserUnitList::TState::Missing);
    EXPECT_TRUE(list.Units().empty());
    // Save returns the entry's index: the repeated "2301" stays at 0 and the new "0104" is
    // appended at 1.
    EXPECT_EQ(list.Save("2301", "QUJD"), 0);
    EXPECT_EQ(list.Save("2301", "REVG"), 0);
    EXPECT_EQ(list.Save("0104", "R0hJ"), 1);

    TUserUnitList again;
    EXPECT_EQ(again.Load(path), TUserUnitList::TState::Loaded);
    ASSERT_EQ(again.Units().size(), 2u);
    EXPECT_EQ(again.Units()[0].Code, "2301");
    EXPECT_EQ(again.Units()[0].Image, "REVG");
    EXPECT_EQ(again.Find("0104"), 1);
    EXPECT_EQ(again.Find("9999"), -1);
    EXPECT_NE(ReadAll(path).find("<![CDATA[REVG]]>"), std::string::npos);
}

TEST(ZT8Units, FirstOfTwoEqualCodesIsFoundAndUpdated)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("ZT8Unit.xml").toStdString();
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before Load reads it.
    std::ofstream(path) << "<List><Unit Code=\"0501\"><![CDATA[AAAA]]></Unit>"
                           "<Unit Code=\"0501\"><![CDATA[BBBB]]></Unit></List>";
    TUserUnitList list;
    ASSERT_EQ(list.Load(path), TUserUnitList::TState::Loaded);
    EXPECT_EQ(list.Find("0501"), 0);
    EXPECT_EQ(list.Save("0501", "CCCC"), 0);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("CCCC"), std::string::npos);
    // Only the first of the two equal entries changes; the second keeps its image.
    EXPECT_NE(text.find("BBBB"), std::string::npos);
    EXPECT_EQ(text.find("AAAA"), std::string::npos);
    EXPECT_NE(text.find("<List>"), std::string::npos);
}

TEST(ZT8Units, MalformedListIsReportedAndNotOverwritten)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("ZT8Unit.xml").toStdString();
    // The Unit element is not closed before the root's end tag, which makes the XML malformed.
    const std::string broken = "<List><Unit Code=\"0501\"><![CDATA[AAAA]]></List>";
    std::ofstream(path) << broken;
    TUserUnitList list;
    EXPECT_EQ(list.Load(path), TUserUnitList::TState::Malformed);
    EXPECT_FALSE(list.Error().empty());
    EXPECT_EQ(list.Save("0501", "CCCC"), -1);
    EXPECT_EQ(ReadAll(path), broken);
}

// Every element under the root is an entry, whatever its name; comments and text are not.
TEST(ZT8Units, AnyChildElementOfTheRootIsAnEntry)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("ZT8Unit.xml").toStdString();
    std::ofstream(path) << "<List><!-- glyphs --><Unit Code=\"0501\"><![CDATA[AAAA]]></Unit>"
                           "<Glyph Code=\"2301\"><![CDATA[BBBB]]></Glyph>text</List>";
    TUserUnitList list;
    ASSERT_EQ(list.Load(path), TUserUnitList::TState::Loaded);
    EXPECT_EQ(list.Find("0501"), 0);
    // The comment node ahead of the first entry takes no index, so Glyph is entry 1.
    EXPECT_EQ(list.Find("2301"), 1);
    EXPECT_EQ(list.Find("0000"), -1);
    ASSERT_EQ(list.Units().size(), 2u);
    EXPECT_EQ(list.Units()[1].Image, "BBBB");
}
