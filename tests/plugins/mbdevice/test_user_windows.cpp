// The parameter value list of a unit and the Modbus map report of a device: rows by data type,
// the saved text, CSV, HTML and RTF, the report's CSV, pages and PDF, and the windows' grabs.
#include "MbDeviceTestSupport.h"

#include "LinkData.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsInterface.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/FormMbReport.h"
#include "runtime/FormUnitParamValue.h"
#include "runtime/FormUserGroup.h"

#include <gtest/gtest.h>

#include "FullDisk.h"
#include "Formmsg.h"
#include "MenuInk.h"
#include "WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QFile>
#include <QFileInfo>
#include <QPrintPreviewWidget>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <map>
#include <string>

using namespace mbdev;

namespace {

// A fixed time is passed to the row and report builders, so their text does not hang on the clock.
// Row 11 of the value list must show it as "2026-03-04 05:06:07".
const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 6, 7));

QString Shots()
{
    const QString dir = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(dir);
    return dir;
}

// Builds one readable and writable register parameter. The extra tags go in before the closing
// tag, so a caller can add an address, a unit or a list. The text is not escaped, so a name must
// not hold markup characters.
std::string Reg(const std::string& name, int type, const std::string& extra)
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(type) +
           "</ParamType><R>3</R><W>2</W><Size>1</Size>" + extra + "</P>";
}

// An IO point first, then one parameter of each kind the list shows.
std::string ValueListDescription()
{
    // The container "c" yields no value, so the nine Reg entries give the nine values SetUp
    // asserts. IOList marks "io", the first parameter after the container, which is why the list
    // shows eight rows. A parameter added here shifts the row numbers the tests use and changes
    // their counts of 22.
    return mbtest::Params(
        "<Device><Vendor>Acme</Vendor><ProductName>GM-1</ProductName></Device>"
        "<Param><C><PropType>0</PropType><Name>c</Name></C>" +
        Reg("io", 3, "<Address>1</Address>") +
        Reg("temp", 3, "<Address>2</Address><Unit>degC</Unit>") +
        Reg("mode", 0, "<Address>3</Address><List><I><Name>a</Name><Data>0</Data></I><I><Name>b</Name><Data>1</Data></I>"
                       "<I><Name>-</Name><Data>0</Data></I><I><Name>c</Name><Data>0</Data></I>"
                       "<I><Name>d</Name><Data>1</Data></I></List>") +
        Reg("tiny", 1, "<Address>4</Address><Unit>u1</Unit>") + Reg("flt", 7, "<Address>5</Address><Unit>uf</Unit>") +
        Reg("name", 8, "<Address>6</Address>") +
        Reg("onoff", 9, "<Address>7</Address><List><I><Name>off</Name><Data>0</Data></I><I><Name>on</Name><Data>1</Data></I></List>") +
        Reg("word", 4, "<Address>8</Address><Unit>u4</Unit>") + Reg("off", 3, "<Address>9</Address>") +
        "</Param><IOList><I>1</I></IOList>");
}

// Searches by name and gives the first match, passing over values that have no parameter. The
// callers use the result without a null test, so a name they pass must stand in
// ValueListDescription. The pointer leads into the unit's own values: a write through it shows in
// the next rows built.
TParamValue* ValueOf(TDeviceUnit& u, const std::string& name)
{
    for (TParamValue* v : u.Values)
        if (v->Param && v->Param->Name == name)
            return v;
    return nullptr;
}

struct ValueList : ::testing::Test {
    void SetUp() override
    {
        mbtest::EnsureApp();
        Entry = mbtest::LoadEntry(Folder.Write("v.dev", ValueListDescription()));
        // A fatal failure in SetUp keeps the test body from running, so the tests may use Entry
        // and Unit without asking again.
        ASSERT_TRUE(Entry);
        Unit = std::make_unique<TDeviceUnit>(Entry.get(), 7, -1, std::string(), -1, -1);
        ASSERT_EQ(Unit->Values.Count, 9);
        // Every value as a finished read leaves it; the rules engine's ActionState stays as a new
        // value has it, so a list that waits for it shows nothing (the peer test reads for real).
        for (TParamValue* v : Unit->Values) {
            // This common state shows a plain number with no range. What a row shows beyond that
            // comes from the changes below.
            v->EnableState = 1;
            v->ReadState = 1;
            v->Decimals = 0;
            v->RangeSet = 0;
        }
        // Each value differs, so a row showing a neighbour's value is seen.
        ValueOf(*Unit, "io")->Value = 999;
        TParamValue* t = ValueOf(*Unit, "temp");
        // With one decimal 1234 shows as 123.4, and the range -100 to 3000 as "-10.0 ~ 300.0
        // degC": the limits are scaled like the value.
        t->Value = 1234;
        t->Decimals = 1;
        t->RangeSet = 1;
        t->Min = -100;
        t->Max = 3000;
        TParamValue* m = ValueOf(*Unit, "mode");
        // The value 1 stands in the list twice, as "b" before the "-" and as "d" after it. Section
        // 1 picks the part after the "-", so the row must show "d"; a search of the first part
        // would show "b".
        m->Value = 1;
        m->ListSection = 1;
        // Wider than the type on purpose: type 1 shows the low byte as a signed number, and 0xFF
        // is -1.
        ValueOf(*Unit, "tiny")->Value = 0x1FF;
        // Type 7 shows neither its value nor its unit, so both this 77 and the unit "uf" must stay
        // out of the row.
        ValueOf(*Unit, "flt")->Value = 77;
        ValueOf(*Unit, "name")->Text = "K\xEB\xB0\x9C";  // a Korean syllable
        ValueOf(*Unit, "onoff")->Value = 1;
        // Type 4 shows the low 16 bits without a sign: 0x12345 becomes 0x2345, which is 9029.
        ValueOf(*Unit, "word")->Value = 0x12345;
        // A disabled value keeps its row, but its value, unit and range cells all read "---".
        ValueOf(*Unit, "off")->EnableState = 0;
        Unit->UnitName = "u7";
        Unit->FrameTime = 20;
        Unit->VersionText = "1.0";
    }
    // The order of these three matters: members are destroyed last to first, so the unit goes
    // before the entry whose pointer it was built with.
    mbtest::TDevFolder Folder;
    std::unique_ptr<TDeviceXML> Entry;
    std::unique_ptr<TDeviceUnit> Unit;
};

TEST_F(ValueList, RowsShowTheirOwnValuesByType)
{
    const std::vector<TValueRow> rows = UnitValueRows(*Unit, kNow);
    // The 14 rows before the first parameter are the title, the device and unit data, a blank row
    // (12) and the column headings (13). Parameter rows therefore begin at index 14.
    ASSERT_EQ(rows.size(), 14u + 8u) << "the IO point has no row";
    EXPECT_EQ(rows[0].Kind, vkTitle);
    EXPECT_EQ(rows[0].Height, 30);
    EXPECT_EQ(rows[3].Value, "Acme");
    EXPECT_EQ(rows[4].Value, "GM-1");
    EXPECT_EQ(rows[5].Value, "") << "no model name and model index -1";
    EXPECT_EQ(rows[6].Value, "7");
    EXPECT_EQ(rows[11].Value, "2026-03-04 05:06:07");
    // The numbers in the first column count shown rows, not parameters: "temp" is the second
    // parameter with a value but has number 1, because the IO point before it is left out.
    const struct {
        const char* No;
        const char* Name;
        const char* Value;
        const char* Unit;
        const char* Range;
        int Kind;
    } want[] = {
        {"1", "temp", "123.4", "degC", "-10.0 ~ 300.0 degC", vkRow},
        {"2", "mode", "d", "", "", vkRow},  // section 1 after the "-"
        {"3", "tiny", "-1", "u1", "", vkRow},
        {"4", "flt", "", "", "", vkRow},
        {"5", "name", "K\xEB\xB0\x9C", "", "", vkRow},
        {"6", "onoff", "on", "", "", vkRow},
        {"7", "word", "9029", "u4", "", vkRow},
        {"8", "off", "---", "---", "---", vkNoValue},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].Name);
        const TValueRow& r = rows[14 + i];
        EXPECT_EQ(r.No, want[i].No);
        EXPECT_EQ(r.Name, want[i].Name);
        EXPECT_EQ(r.Value, want[i].Value);
        EXPECT_EQ(r.Unit, want[i].Unit);
        EXPECT_EQ(r.Range, want[i].Range);
        EXPECT_EQ(r.Kind, want[i].Kind);
    }
}

// A row shows its value when the unit read it and the value is not disabled; "---" otherwise.
TEST_F(ValueList, ARowShowsAValueThatWasReadAndIsEnabled)
{
    // ReadState must be 1, and EnableState 0 or 2 hides the value while 1, -1 and 3 show it.
    // ActionState varies to prove that it has no say: 3 still shows a value that was read, and 1
    // does not bring up one that was not.
    const struct {
        const char* Name;
        int ReadState, EnableState, ActionState;
        const char* Value;
    } cases[] = {
        {"read, enabled", 1, 1, 0, "123.4"},
        {"read, enabled by the rules", 1, -1, 0, "123.4"},
        {"read, read-only", 1, 3, 0, "123.4"},
        {"read, rule action pending", 1, 1, 3, "123.4"},
        {"read, disabled", 1, 0, 1, "---"},
        {"read, disabled by the model", 1, 2, 1, "---"},
        {"never read", 0, 1, 1, "---"},
        {"read failed", 2, 1, 1, "---"},
    };
    TParamValue* t = ValueOf(*Unit, "temp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        t->ReadState = c.ReadState;
        t->EnableState = c.EnableState;
        t->ActionState = c.ActionState;
        const std::vector<TValueRow> rows = UnitValueRows(*Unit, kNow);
        ASSERT_EQ(rows.size(), 22u);
        EXPECT_EQ(rows[14].Name, "temp");
        EXPECT_EQ(rows[14].Value, c.Value);
        EXPECT_EQ(rows[14].Kind, std::string(c.Value) == "---" ? vkNoValue : vkRow);
        EXPECT_EQ(rows[15].Value, "d") << "the next row keeps its own value";
    }
}

TEST(ValueTextsTest, ListSectionsOptionsDecimalsAndSimple)
{
    TMBParamList p;
    p.ParamType = dtList;
    // The two "-" items cut the list into three sections: a and b, then c and d, then e. The
    // values 0 and 1 occur in two sections, so a lookup in the wrong section gives a different
    // name instead of passing by chance.
    for (auto [t, v] : {std::pair{"a", 0}, {"b", 1}, {"-", 0}, {"c", 0}, {"d", 1}, {"-", 0}, {"e", 5}})
        p.AddListItem(t, v);
    p.Unit = "mm";
    // Decimals 2 turns 12345 into 123.45, but with Simple set it adds digits without scaling:
    // 12345.00. Decimals -1 shows the text in place of the number. Integers are cut to the width
    // of their type first: 0x1FF gives 255 as a byte, and 0x1FFFFFFFF gives 4294967295 in 32 bits.
    // A list value without an item gives an empty text.
    struct {
        const char* Name;
        int Type, Section, Decimals;
        bool Simple;
        int64_t Value;
        const char* Text;
    } cases[] = {
        {"whole list", dtList, 0, 0, false, 1, "b"},
        {"section 1", dtList, 1, 0, false, 0, "c"},
        {"section 2", dtList, 2, 0, false, 5, "e"},
        {"no match", dtList, 2, 0, false, 1, ""},
        {"options", dtList, -1, 0, false, 0, "c"},
        {"decimals", 3, 0, 2, false, 12345, "123.45"},
        {"simple", 3, 0, 2, true, 12345, "12345.00"},
        {"negative", 5, 0, 1, false, -5, "-0.5"},
        {"text", 3, 0, -1, false, 0, "txt"},
        {"byte unsigned", 2, 0, 0, false, 0x1FF, "255"},
        {"dword", 6, 0, 0, false, 0x1FFFFFFFFLL, "4294967295"},
        {"item beyond the list", dtTwoState, 0, 0, false, 40, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        p.ParamType = c.Type;
        TParamValue v;
        v.ListSection = c.Section;
        v.Decimals = c.Decimals;
        v.Simple = c.Simple;
        v.Value = c.Value;
        v.Text = "txt";
        // Section -1 searches the value's own options. Items[3] is "c" with the value 0, so 0 must
        // give "c", although "a" is the first item of the whole list with that value.
        if (c.Section == -1)
            v.Options.Add(&p.Values.Items[3]);
        std::string value, unit;
        ValueTexts(p, v, value, unit);
        EXPECT_EQ(value, c.Text);
    }
    // The range takes its unit "mm" from the parameter and its digits from the value. Simple works
    // here as it does for values: -5 with 2 decimals reads -5.00, not -0.05.
    TParamValue r;
    r.RangeSet = 1;
    r.Decimals = -1;
    r.Min = -5;
    r.Max = 10;
    EXPECT_EQ(RangeText(p, r), "-5 ~ 10 mm") << "decimals -1: no scaling, no digits";
    r.Decimals = 2;
    r.Simple = 1;
    EXPECT_EQ(RangeText(p, r), "-5.00 ~ 10.00 mm");
}

TEST_F(ValueList, SavedFormsHoldTheRowsExactly)
{
    TfrmParamUnitValue form;
    form.SetUnit(*Unit);
    std::vector<TValueRow> rows = form.Rows();
    rows[11].Value = "D";
    // The text and CSV forms of a short table, byte for byte.
    const std::vector<TValueRow> head(rows.begin() + 12, rows.begin() + 16);
    // A row is five cells with four separators and ends in CR LF. Empty cells keep their
    // separators, so the blank row is four tabs, and "mode", which has neither unit nor range,
    // ends in two.
    EXPECT_EQ(RowsAsText(head, "\t"),
              "\t\t\t\t\r\n\tParameter Name\tValue\tUnit\tRange\r\n1\ttemp\t123.4\tdegC\t-10.0 ~ 300.0 degC\r\n"
              "2\tmode\td\t\t\r\n");
    EXPECT_EQ(RowsAsText(head, ","),
              ",,,,\r\n,Parameter Name,Value,Unit,Range\r\n1,temp,123.4,degC,-10.0 ~ 300.0 degC\r\n2,mode,d,,\r\n");

    std::map<int, QString> files;
    // Stands in for the save window and answers at once, inside SaveAs. The size of the map is
    // taken before the new entry goes in, so the names get the keys 0 to 3 in the order of the
    // calls.
    SaveDialogHook = [&](QWidget*, const QString& filter, const QString& ext, TFileChosen done) {
        const QString name = QString::fromStdString(Folder.Path("out")) + ext;
        files[int(files.size())] = name;
        EXPECT_TRUE(filter.endsWith("(*" + ext + ")")) << filter.toStdString();
        done(name, filter);
    };
    for (int kind = 0; kind < 4; ++kind)
        form.SaveAs(kind);
    // The hook refers to locals of this test, so it must be cleared before they go.
    SaveDialogHook = nullptr;
    auto read = [](const QString& n) {
        QFile f(n);
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    };
    const std::string text = read(files[0]);
    EXPECT_EQ(text, RowsAsText(form.Rows(), "\t"));
    EXPECT_NE(text.find("8\toff\t---\t---\t---\r\n"), std::string::npos);
    EXPECT_EQ(read(files[1]), RowsAsText(form.Rows(), ","));

    const std::string html = read(files[2]);
    for (const TValueRow& r : form.Rows()) {
        // Rows without a name are passed over, since the search for an empty name would be for
        // "><", which proves nothing about the row.
        if (!r.Name.empty()) {
            EXPECT_NE(html.find(">" + r.Name + "<"), std::string::npos) << r.Name;
        }
    }
    EXPECT_NE(html.find("Parameters Value"), std::string::npos);

    const std::string rtf = read(files[3]);
    EXPECT_EQ(rtf.find("Parameters Value"), std::string::npos) << "the title row is left out";
    const size_t general = rtf.find("General"), company = rtf.find("Company");
    EXPECT_NE(general, std::string::npos);
    EXPECT_LT(general, company);
    EXPECT_LT(general, rtf.find("\\row")) << "the first row is General";
    // Walks the RTF and counts group braces. A backslash takes the next character with it, so an
    // escaped brace is not counted. The depth must end at 0 and not fall below it on the way: "}{"
    // ends at 0 too, but is no valid nesting.
    int depth = 0;
    bool balanced = true;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        balanced = balanced && depth >= 0;
    }
    EXPECT_TRUE(balanced && depth == 0);
    // RTF writes a character as a signed 16-bit number: 0xBC1C is 48156, and 48156 - 65536 =
    // -17380. The "?" is what a reader without Unicode shows instead.
    EXPECT_NE(rtf.find("K\\u-17380?"), std::string::npos) << "the syllable U+BC1C as a signed escape";

    // Copies: every row by the menu item, the selected ones by Ctrl+C in the list.
    form.CopyAll();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), RowsAsText(form.Rows(), "\t"));
    // The tree's items have the same indexes as the rows, so 14 and 15 are "temp" and "mode".
    form.Tree()->topLevelItem(14)->setSelected(true);
    form.Tree()->topLevelItem(15)->setSelected(true);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    // sendEvent delivers the key before it returns, so the clipboard can be read in the next line.
    // It also does not take ownership, which lets the event live on the stack.
    QApplication::sendEvent(form.Tree(), &copy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "1\ttemp\t123.4\tdegC\t-10.0 ~ 300.0 degC\r\n2\tmode\td\t\t\r\n");

    form.resize(678, 596);
    form.show();
    EXPECT_TRUE(form.grab().save(Shots() + "/mbdevice_value_list.png"));
}

// The save window answers later: Cancel writes nothing, and an answer that comes after the
// list window went finds nobody.
TEST_F(ValueList, SaveAnsweredLaterOrNeverWritesOnlyWhileTheWindowLives)
{
    // Keeps the window's callback, so the test decides when the answer comes, or drops it to act
    // as Cancel.
    TFileChosen pending;
    SaveDialogHook = [&](QWidget*, const QString&, const QString&, TFileChosen done) { pending = std::move(done); };
    const QString name = QString::fromStdString(Folder.Path("late")) + ".csv";
    {
        TfrmParamUnitValue form;
        form.SetUnit(*Unit);
        form.SaveAs(1);
        ASSERT_TRUE(pending);
        EXPECT_FALSE(QFile::exists(name)) << "nothing is written before the answer";
        pending = nullptr;  // Cancel: the window never answers
        // Runs what was posted, so that a write put off until later would show before the file is
        // looked for again.
        vqxtest::RunPosted();
        EXPECT_FALSE(QFile::exists(name));
        form.SaveAs(1);
        ASSERT_TRUE(pending);
    }
    // The callback outlived its form, which went at the end of the block above. Calling it must
    // neither reach into the destroyed window nor write the file.
    pending(name, "CSV File(*.csv)");
    SaveDialogHook = nullptr;
    EXPECT_FALSE(QFile::exists(name)) << "the window that asked is gone";

    // The same name with a living window: this shows that the path can be written, so the file was
    // absent above because its window was gone.
    TfrmParamUnitValue form;
    form.SetUnit(*Unit);
    SaveDialogHook = [&](QWidget*, const QString&, const QString&, TFileChosen done) { pending = std::move(done); };
    form.SaveAs(1);
    SaveDialogHook = nullptr;
    pending(name, "CSV File(*.csv)");
    EXPECT_TRUE(QFile::exists(name)) << "a live window saves on the answer";
}

// Every file these windows save is written whole. On a disk that fills on the way the save
// fails: the file that was there keeps every byte, nothing is left beside it, and the window
// that saved tells the operator.
TEST_F(ValueList, SavesOntoAFullDiskKeepTheOldFileAndTellTheOperator)
{
    // The file size limit in bytes. It must stay below the size of the shortest file the writers
    // make, or a save under the limit would succeed; the loop asserts this for each writer.
    constexpr qint64 kRoom = 16;
    TfrmParamUnitValue list;
    list.SetUnit(*Unit);
    TfrmPrevReport preview;
    preview.Report()->SetDeviceEntry(Entry.get());
    TfrmUserGroup groups;
    groups.Entry = Entry.get();
    groups.Unit = Unit.get();
    // The hook and the preview's writers read this variable when they run, so the loop changes the
    // target of a save by assigning to it.
    QString chosen;
    SaveDialogHook = [&](QWidget*, const QString& filter, const QString&, TFileChosen done) { done(chosen, filter); };
    auto press = [&](const char* name) {
        auto* b = groups.findChild<QPushButton*>(name);
        // ASSERT_TRUE leaves just this lambda, not the test. If the button is not found nothing is
        // saved, and the size check in the loop then ends the test.
        ASSERT_TRUE(b) << name;
        b->click();
    };
    // Each entry saves twice, first with room and then under the limit. The preview takes its path
    // directly and lets the filter number choose the extension, so the number must fit the file
    // name: 1 is PDF, 2 HTML, 3 CSV. The other writers get their path through the save hook.
    const struct {
        const char* File;
        std::function<void()> Save;
    } writers[] = {
        {"rows.txt", [&] { list.SaveAs(0); }},
        {"rows.csv", [&] { list.SaveAs(1); }},
        {"rows.html", [&] { list.SaveAs(2); }},
        {"rows.rtf", [&] { list.SaveAs(3); }},
        {"map.pdf", [&] { preview.SaveAs(chosen, 1); }},
        {"map.html", [&] { preview.SaveAs(chosen, 2); }},
        {"map.csv", [&] { preview.SaveAs(chosen, 3); }},
        {"masks.msk", [&] { press("LMDButton4"); }},
        {"users.pau", [&] { press("LMDButton9"); }},
    };
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The zero, the 0xFF and the CR LF would also show a rewrite that treats the file as text.
    const std::string old("old\0\xFF\r\nbytes", 12);
    auto read = [](const QString& n) {
        QFile f(n);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
    };
    // Hidden boxes are passed over, so a box closed for one writer is not taken for the message of
    // the next.
    auto openBox = []() -> TfrmMsg* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<TfrmMsg*>(top); b && b->isVisible())
                return b;
        return nullptr;
    };
    int n = 0;
    for (const auto& w : writers) {
        SCOPED_TRACE(w.File);
        // A folder for each writer lets the list of files be compared exactly.
        const QString dir = QString::fromStdString(Folder.Path("w" + std::to_string(n++)));
        ASSERT_TRUE(QDir().mkpath(dir));
        // With room the file is written, and it is longer than the room left below.
        chosen = dir + "/room_" + w.File;
        w.Save();
        ASSERT_GT(QFileInfo(chosen).size(), kRoom);
        EXPECT_FALSE(openBox()) << "a good save tells nothing";

        chosen = dir + "/" + w.File;
        // The unnamed stream is closed at the end of this statement, so the old bytes are in the
        // file before the limit begins.
        std::ofstream(chosen.toStdString(), std::ios::binary) << old;
        {
            // The block holds the limit to this one save; the next writer's first save needs room
            // again.
            fixture::TFileSizeLimit full(kRoom);
            w.Save();
        }
        EXPECT_EQ(read(chosen), old);
        // Sorted because the order depends on the name: "map.pdf" comes before "room_map.pdf", but
        // "rows.txt" after "room_rows.txt". The listing includes hidden and system files, so a
        // temporary file left behind would show.
        QStringList expected{QString::fromLatin1(w.File), "room_" + QString::fromLatin1(w.File)};
        expected.sort();
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
        TfrmMsg* box = openBox();
        ASSERT_TRUE(box) << "the failed save is not told";
        EXPECT_TRUE(box->findChild<QLabel*>("lbMsg")->text().contains(chosen));
        // The box must be gone before the next writer, whose good save is checked to open none.
        box->close();
        vqxtest::RunPosted();
    }
    SaveDialogHook = nullptr;
}

// ---------------------------------------------------------------- map report

std::string ReportDescription()
{
    // The selector "ch" turns the parameter "in" into one report row per item, with the item's
    // value added to the address: 1 + 256 = 257 (0x0101) for "A in" and 1 + 512 = 513 (0x0201) for
    // "B in". "none" can be neither read nor written, so its access cell is empty and its
    // reference is 00000.
    return mbtest::Params(
        "<Device><Vendor>Acme</Vendor><ProductName>GM-1</ProductName></Device>"
        "<Param><C><PropType>0</PropType><Name>c</Name></C>"
        "<P><PropType>2</PropType><Name>hr</Name><ParamType>3</ParamType><R>3</R><W>2</W><Size>1</Size><Address>16</Address></P>"
        "<P><PropType>2</PropType><Name>none</Name><ParamType>3</ParamType><R>0</R><W>0</W><Size>2</Size><Address>3</Address></P>"
        "<S><PropType>1</PropType><Name>ch</Name><List><I><Name>A</Name><Data>256</Data></I>"
        "<I><Name>B</Name><Data>512</Data></I></List></S>"
        "<P><PropType>2</PropType><Name>in</Name><ParamType>3</ParamType><R>4</R><Size>1</Size><Address>1</Address></P>"
        "</Param>");
}

TEST(MapReport, CsvRowsReferencesAndSelectorItems)
{
    mbtest::EnsureApp();
    mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write("r.dev", ReportDescription()));
    ASSERT_TRUE(entry);
    const std::string csv = MapCsvText(entry->FirstBase(), kNow);
    const size_t date = csv.find("Date,");
    ASSERT_EQ(date, std::string("ModBus Memory Map Table\n\n").size());
    // The date line is skipped, and what follows it is compared byte for byte. In the rows, the
    // reference is the address plus an offset for the kind of register: 40000 + 16 for "hr" and
    // 30000 + 257 for "A in".
    const std::string rest = csv.substr(csv.find('\n', date) + 1);
    EXPECT_EQ(rest,
              "Company,Acme\nDevice Name,GM-1\n\nNo,ModBus,Address,R/W,Size,Parameter\n\n"
              "1,40016,0x0010,R/W,1,hr\n"
              "2,00000,0x0003,,2,none\n"
              "3,30257,0x0101,R,1,A in\n"
              "4,30513,0x0201,R,1,B in\n");

    TfrmMbReport report;
    report.SetDeviceEntry(entry.get());
    const QString path = QString::fromStdString(folder.Path("map.csv"));
    ASSERT_TRUE(report.SaveCsv(path, kNow));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), csv);
    // The folder does not exist, and SaveCsv must answer with false.
    EXPECT_FALSE(report.SaveCsv(QString::fromStdString(folder.Path("no/such/dir/x.csv")), kNow));

    // The printed numbers count from 1; HTML carries them.
    const std::string html = MapHtmlText(entry->FirstBase(), kNow);
    EXPECT_NE(html.find("<td>40017</td><td>0010</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>00001</td><td>0003</td>"), std::string::npos);
    EXPECT_NE(html.find("Total Num : 4"), std::string::npos);
}

TEST(MapReport, AccessTexts)
{
    // The bit number is added for the one-bit type.
    const struct {
        int R, W, Type, Bit;
        const char* Text;
    } cases[] = {{0, 0, 3, 0, ""}, {0, 2, 3, 0, "W"}, {3, 0, 3, 0, "R"}, {3, 2, 3, 0, "R/W"}, {3, 2, dtOneBit, 3, "R/W(bit 3)"}};
    for (const auto& c : cases)
        EXPECT_EQ(AccessText(c.R, c.W, c.Type, c.Bit), c.Text);
    // The read code decides first: 1 adds nothing, 2 adds 10000, 3 adds 40000 and 4 adds 30000.
    // The write code counts when the read code is 0, where 2 adds 40000. With both at 0 the
    // reference is 0 whatever the address, and a code outside the table, such as 9, leaves the
    // address as it is.
    const struct {
        int R, W, Ref;
    } refs[] = {{1, 0, 16}, {2, 0, 10016}, {3, 0, 40016}, {4, 0, 30016}, {0, 0, 0}, {0, 1, 16}, {0, 2, 40016}, {9, 0, 16}};
    for (const auto& r : refs)
        EXPECT_EQ(ModbusReference(r.R, r.W, 16), r.Ref) << r.R << "/" << r.W;
}

TEST(MapReport, EmptyDescriptionGivesHeaderOnlyAndOnePage)
{
    mbtest::EnsureApp();
    mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write("e.dev", mbtest::Params("<Device><Vendor>V</Vendor><ProductName>P</ProductName></Device>")));
    ASSERT_TRUE(entry);
    const std::string csv = MapCsvText(entry->FirstBase(), kNow);
    // The headings are written even when no row follows them.
    EXPECT_EQ(csv.substr(csv.find("Company")), "Company,V\nDevice Name,P\n\nNo,ModBus,Address,R/W,Size,Parameter\n\n");
    TfrmMbReport report;
    report.SetDeviceEntry(entry.get());
    EXPECT_EQ(report.PageCount(), 1);
    EXPECT_NE(MapHtmlText(entry->FirstBase(), kNow).find("Total Num : 0"), std::string::npos);
    const QString pdf = QString::fromStdString(folder.Path("e.pdf"));
    ASSERT_TRUE(report.SavePdf(pdf, kNow));
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // A PDF's page tree holds its number of pages under /Count.
    EXPECT_TRUE(bytes.contains("/Count 1")) << "one page";
}

// A description of 45 parameters: enough rows for a second report page.
std::unique_ptr<mbdev::TDeviceXML> LoadTwoPageReportDevice(mbtest::TDevFolder& folder)
{
    // The preview tests expect exactly two pages, so the number of parameters must neither fit on
    // one page nor spill onto a third.
    std::string params = "<Device><Vendor>Acme</Vendor><ProductName>GM-1</ProductName></Device><Param>";
    for (int i = 0; i < 45; ++i)
        params += "<P><PropType>2</PropType><Name>p" + std::to_string(i) + "</Name><ParamType>3</ParamType><R>3</R><W>2</W>"
                  "<Size>1</Size><Address>" + std::to_string(i) + "</Address></P>";
    return mbtest::LoadEntry(folder.Write("p.dev", mbtest::Params(params + "</Param>")));
}

TEST(MapReport, PreviewPagesSavesByFilterAndGrab)
{
    mbtest::EnsureApp();
    mbtest::TDevFolder folder;
    auto entry = LoadTwoPageReportDevice(folder);
    ASSERT_TRUE(entry);
    TfrmPrevReport preview;
    preview.Report()->SetDeviceEntry(entry.get());
    EXPECT_EQ(preview.Report()->PageCount(), 2);
    preview.resize(900, 700);
    preview.show();
    // The preview lays out its pages after it is shown, so the test waits for both before it reads
    // the page text or turns a page.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return preview.Preview()->pageCount() == 2; }));
    EXPECT_EQ(preview.PageAction()->text(), QStringLiteral("Page : 1/2"));
    preview.NextPage(1);
    EXPECT_EQ(preview.PageAction()->text(), QStringLiteral("Page : 2/2"));
    preview.NextPage(1);
    EXPECT_EQ(preview.PageAction()->text(), QStringLiteral("Page : 2/2")) << "no page after the last";
    preview.NextPage(-1);
    EXPECT_TRUE(preview.grab().save(Shots() + "/mbdevice_map_preview.png"));

    // The chosen filter decides the extension.
    const QString base = QString::fromStdString(folder.Path("m"));
    // The name ends in .pdf but filter 2 is HTML, so the extension is replaced. The check that no
    // .pdf exists has to come before the last save, which writes that very file.
    preview.SaveAs(base + ".pdf", 2);
    EXPECT_TRUE(QFile::exists(base + ".html"));
    EXPECT_FALSE(QFile::exists(base + ".pdf"));
    preview.SaveAs(base + ".txt", 3);
    EXPECT_TRUE(QFile::exists(base + ".csv"));
    preview.SaveAs(base, 1);
    EXPECT_TRUE(QFile::exists(base + ".pdf"));
}

// The report's pages, in the preview and in a PDF, leave every other widget's text as it was: a
// menu in the application's font has as many dark pixels after them as before.
TEST(MapReport, PreviewAndPdfLeaveAMenusTextAsItWas)
{
    mbtest::EnsureApp();
    auto darkPixels = [] { return vqxtest::MenuInk(); };
    const int before = darkPixels();
    // Without this floor a menu that draws no text would give equal counts, and the comparisons
    // below would pass on nothing.
    ASSERT_GT(before, 200) << "the menu's texts are drawn";

    mbtest::TDevFolder folder;
    auto entry = LoadTwoPageReportDevice(folder);
    ASSERT_TRUE(entry);
    {
        TfrmPrevReport preview;
        preview.Report()->SetDeviceEntry(entry.get());
        preview.resize(900, 700);
        preview.show();
        ASSERT_TRUE(vqxtest::WaitFor([&] { return preview.Preview()->pageCount() == 2; }));
        preview.NextPage(1);
        // grab paints the window, so the second page has really been drawn when the menu is
        // counted again.
        EXPECT_FALSE(preview.grab().isNull());
        EXPECT_EQ(darkPixels(), before) << "after the preview";
        ASSERT_TRUE(preview.Report()->SavePdf(QString::fromStdString(folder.Path("m.pdf")), kNow));
    }
    EXPECT_EQ(darkPixels(), before) << "after the PDF";
}

// ---------------------------------------------------------------- opened from the menus

TEST_F(ValueList, MenuItemsOpenTheirWindowsWithTheLanguageTexts)
{
    ClsInterface iface;
    // Each text carries its own index, so a window title tells which language entry was used:
    // "T31" is entry 31.
    for (int i = 0; i < kLanguageTextCount; ++i)
        iface.Texts.Add("T" + std::to_string(i));
    TMbDevice device;
    device.Entry = Entry.get();
    iface.CurrentDevice = &device;
    iface.SelectedUnit = Unit.get();
    std::vector<std::unique_ptr<QDialog>> shown;
    // The hook gets the window instead of it being run, and the vector takes ownership. The
    // windows thus stay alive for the checks below and are deleted at the end of the test.
    DialogRunHook = [&](QDialog* d) { shown.emplace_back(d); };
    iface.UnitMenu->actions()[10]->setEnabled(true);  // as the popup enables it for a read unit
    iface.UnitMenu->actions()[10]->trigger();
    iface.DeviceMenu->actions()[8]->trigger();
    iface.UnitMaskInfo->Click(iface.UnitMaskInfo->MaskItem);
    iface.UnitMaskInfo->Click(iface.UnitMaskInfo->UserGroupItem);
    DialogRunHook = nullptr;
    // The interface was declared before the device and so outlives it. Both borrowed pointers are
    // cleared here so that it is not left pointing at a destroyed device.
    iface.CurrentDevice = nullptr;
    iface.SelectedUnit = nullptr;
    // The windows stand in the order of the four clicks: value list, map preview, masks, user
    // groups. The last two are of the same class, so their titles tell them apart.
    ASSERT_EQ(shown.size(), 4u);
    auto* list = dynamic_cast<TfrmParamUnitValue*>(shown[0].get());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->windowTitle(), QStringLiteral("T31"));
    EXPECT_EQ(list->Rows().size(), 22u);
    auto* preview = dynamic_cast<TfrmPrevReport*>(shown[1].get());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("T8"));
    EXPECT_EQ(preview->Report()->Device, Entry->FirstBase());
    // The unit is not connected: nothing is read and the write buttons are off.
    auto* masks = dynamic_cast<TfrmUserGroup*>(shown[2].get());
    ASSERT_TRUE(masks);
    EXPECT_EQ(masks->windowTitle(), QStringLiteral("T45"));
    EXPECT_FALSE(masks->MaskWriteButton()->isEnabled());
    EXPECT_FALSE(masks->Conversing());
    auto* users = dynamic_cast<TfrmUserGroup*>(shown[3].get());
    ASSERT_TRUE(users);
    EXPECT_EQ(users->windowTitle(), QStringLiteral("T58"));
    EXPECT_FALSE(users->UserWriteButton()->isEnabled());
}

}  // namespace
