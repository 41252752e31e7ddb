// Parameter files and the parameter copy window without a device: what a saved set gives back,
// what a damaged or missing file does to the set, the window's model built from the entry's
// first description, its default file, its ranges and a row edit that sends nothing; and the
// scan's recognition of identification answers.
#include "MbDeviceTestSupport.h"

#include "ClsValueList.h"
#include "FullDisk.h"
#include "ProgramFolder.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/FormPropCopy.h"
#include "runtime/ParamFile.h"
#include "runtime/ScanCore.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <filesystem>
#include <fstream>

using namespace mbdev;

namespace {

// Two single entries and one entry with a member per selector item.
struct TSet {
    // These raw pointers are owned here: the constructor allocates the entries and the destructor
    // frees them, so a test must not delete one itself.
    TTList<TParamValues*> Entries;
    // The default of two members is what the group case of the damaged files counts on: a third
    // member in a file then has no place to go.
    TSet(int members = 2)
    {
        // The two single entries take indexes 0 and 1, which puts the grouped entry at index 2,
        // where the tests look for it.
        for (int i = 0; i < 2; ++i)
            Entries.Add(new TParamValues);
        auto* g = new TParamValues;
        g->Grouped = 1;
        for (int j = 0; j < members; ++j)
            g->Members.Add(new TParamValue);
        Entries.Add(g);
    }
    ~TSet()
    {
        // Members go before their entry, because they can be reached only through it.
        for (TParamValues* e : Entries) {
            for (TParamValue* m : e->Members)
                delete m;
            delete e;
        }
    }
    // V(0) is the own value of entry 0, V(2, 1) the second member of the grouped entry. Neither
    // index is checked, so a caller must stay within what the constructor built.
    TParamValue& V(int e, int m = -1) { return m < 0 ? Entries.Items[e]->Value : *Entries.Items[e]->Members.Items[m]; }
};

std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened reads as an empty string rather than an error, so a caller that
    // compares texts should first make sure it has some.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ParamFile, ASavedSetLoadsBackWhole)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    const std::string path = folder.Path("set.prx");
    TSet out;
    // E and M go straight to V, so M = -1 means the entry's own value. 3000000000 is above
    // 2147483647 and would come back as -1294967296 if the way through the file narrowed it to a
    // signed 32-bit number.
    const struct {
        int E, M;
        int64_t Value;
        uint8_t Simple;
        int Decimals;
    } values[] = {
        {0, -1, 3, 0, 0},
        {1, -1, 3000000000LL, 1, 2},  // an unsigned 32-bit value above 2^31
        {2, 0, 120, 0, 1},
        {2, 1, -5, 1, -1},
    };
    for (const auto& v : values) {
        out.V(v.E, v.M).Value = v.Value;
        out.V(v.E, v.M).Simple = v.Simple;
        out.V(v.E, v.M).Decimals = v.Decimals;
    }
    ASSERT_TRUE(SaveParamFile(path, out.Entries, TParamFileHead{"MTR-100", 750, 40}));
    const std::string text = ReadAll(path);
    // The text itself is checked as well, because a round trip alone would still pass if writer
    // and reader changed the format together, and files saved earlier would then no longer load.
    EXPECT_NE(text.find("<Veltrisan xmlns=\"http://www.w3.org/2001/XMLSchema-instance\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<ModelName>MTR-100</ModelName>"), std::string::npos);
    EXPECT_NE(text.find("<grouped>1</grouped>"), std::string::npos);

    TSet in;
    // The head starts with values that differ from the saved ones, so 750 and 40 can only have
    // come from the file, while "other" shows that the name was left alone.
    TParamFileHead head{"other", 0, 0};
    std::string error;
    ASSERT_TRUE(LoadParamFile(path, in.Entries, head, &error)) << error;
    EXPECT_EQ(head.RepeatInterval, 750);
    EXPECT_EQ(head.FrameTime, 40);
    EXPECT_EQ(head.ModelName, "other") << "the model name is not read back";
    for (const auto& v : values) {
        SCOPED_TRACE(v.Value);
        EXPECT_EQ(in.V(v.E, v.M).Value, v.Value);
        // A load sets ReadValue along with Value and puts ActionState to 1; the members of a group
        // are treated like the single entries.
        EXPECT_EQ(in.V(v.E, v.M).ReadValue, v.Value);
        EXPECT_EQ(in.V(v.E, v.M).Simple, v.Simple);
        EXPECT_EQ(in.V(v.E, v.M).Decimals, v.Decimals);
        EXPECT_EQ(in.V(v.E, v.M).ActionState, 1);
    }
}

TEST(ParamFile, ASaveOntoAFullDiskLeavesTheOldFileAndSaysWhy)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    const std::string path = folder.Path("kept.prx");
    TSet set;
    ASSERT_TRUE(SaveParamFile(path, set.Entries, TParamFileHead{"MTR-100", 750, 40}));
    const std::string before = ReadAll(path);
    // The old file has to be well above the 64 bytes allowed below; otherwise the second save
    // could fit within the limit and the test would prove nothing.
    ASSERT_GT(before.size(), 200u);
    // The changed value makes the new content differ from the old, so a save that did replace the
    // file would show in the final comparison.
    set.V(0).Value = 12345;
    std::string error;
    bool saved = true;
    {
        // The limit lives only inside this block, so the checks and the reading back afterwards
        // run without it.
        const fixture::TFileSizeLimit full(64);
        saved = SaveParamFile(path, set.Entries, TParamFileHead{"MTR-100", 750, 40}, &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(path), before);
}

TEST(ParamFile, DamagedShortAndMissingFiles)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    const auto prop = [](int v) {
        return "<Prop><grouped>0</grouped><Index>" + std::to_string(v) + "</Index><SimpleDot>0</SimpleDot><Dec>0</Dec></Prop>";
    };
    // The 500 here differs from the 100 each case starts with, so the repeat interval tells
    // whether the head of the file was taken.
    const std::string head = "<Veltrisan><Device><DAQRepeatInterval>500</DAQRepeatInterval><FrameInterval>9</FrameInterval></Device>";
    // Loading goes front to back and stops at the first error without undoing anything. With 1, x,
    // 3 the first entry becomes 1, while the second and third stay at 7 although the 3 is
    // readable; the head was already taken, so the interval is 500 even though the load reports
    // failure.
    const struct {
        const char* Name;
        std::string Text;  // empty: no file
        bool Ok;
        std::vector<int64_t> Want;  // the three single values afterwards (the set starts at 7)
        int Repeat;
    } cases[] = {
        {"more entries than the set has", head + "<Property>" + prop(1) + prop(2) + prop(3) + prop(4) + "</Property></Veltrisan>",
         false, {1, 2, 3}, 500},
        {"fewer entries leave the rest", head + "<Property>" + prop(1) + "</Property></Veltrisan>", true, {1, 7, 7}, 500},
        {"a value that is not a number stops there",
         head + "<Property>" + prop(1) + "<Prop><grouped>0</grouped><Index>x</Index><SimpleDot>0</SimpleDot><Dec>0</Dec></Prop>" +
             prop(3) + "</Property></Veltrisan>",
         false, {1, 7, 7}, 500},
        {"a missing file changes nothing", "", false, {7, 7, 7}, 100},
        {"not XML changes nothing", "<Veltrisan", false, {7, 7, 7}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = folder.Path("case.prx");
        // The cases share one path. Without the removal the missing-file case would load the text
        // of the case before it and end with 1, 7, 7.
        std::filesystem::remove(path);
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the load opens the file.
        if (!c.Text.empty())
            std::ofstream(path) << c.Text;
        TTList<TParamValues*> set;
        // The list holds plain pointers and this vector owns the entries.
        std::vector<std::unique_ptr<TParamValues>> owned;
        for (int i = 0; i < 3; ++i) {
            owned.push_back(std::make_unique<TParamValues>());
            owned.back()->Value.Value = 7;
            set.Add(owned.back().get());
        }
        TParamFileHead h{"", 100, 1};
        EXPECT_EQ(LoadParamFile(path, set, h), c.Ok);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(set.Items[i]->Value.Value, c.Want[static_cast<size_t>(i)]) << "entry " << i;
        EXPECT_EQ(h.RepeatInterval, c.Repeat);
        // The vector was declared after the list and is destroyed before it, so the list is
        // emptied first and does not outlive its entries with dangling pointers.
        set.Clear();
    }
    // More members in the file than a grouped entry has.
    std::ofstream(folder.Path("group.prx")) << head + "<Property>" + prop(1) + prop(2) +
                                                   "<Prop><grouped>1</grouped><Group>" + prop(4) + prop(5) + prop(6) +
                                                   "</Group></Prop></Property></Veltrisan>";
    // The file brings 4, 5 and 6 for a group of two: 4 and 5 are stored, 6 has no member and makes
    // the load fail.
    TSet two;
    TParamFileHead h;
    EXPECT_FALSE(LoadParamFile(folder.Path("group.prx"), two.Entries, h));
    EXPECT_EQ(two.V(2, 0).Value, 4);
    EXPECT_EQ(two.V(2, 1).Value, 5) << "members read before the error keep their values";
}

// A description with one group of rows (the last group is the description's hidden one).
std::string CopyDescription(const std::string& device)
{
    const auto reg = [](const std::string& name, int address, const std::string& extra) {
        return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>5</ParamType><Address>" +
               std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size>" + extra + "</P>";
    };
    // The registers become value records in this order: limit is 0, b is 1 and h is 2. The hidden
    // group's register counts too, which is why the tests expect three values. Only limit has a
    // range and a decimal.
    return mbtest::Params("<Device><ProductName>Meter</ProductName>" + device +
                          "</Device><Param><C><PropType>0</PropType><Name>Main</Name></C>" +
                          reg("limit", 1, "<Min>0</Min><Max>99.9</Max><Decimal>1</Decimal>") + reg("b", 2, "") +
                          "<C><PropType>0</PropType><Name>Hidden</Name></C>" + reg("h", 3, "") + "</Param>");
}

TEST(PropCopy, WithoutUnitsTheFirstDescriptionAndItsDefaultFileAreUsed)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder program;
    // The description gives just the name m.prx; the window is expected to find it in
    // Device/default below the program folder.
    std::filesystem::create_directories(program.Folder + "Device/default");
    // The program folder outlives this test, so it is set back to empty at the end.
    vqx::SetProgramFolder(program.Folder);
    auto entry = mbtest::LoadEntry(program.Write("m.dev", CopyDescription("<DefaultPrx>m.prx</DefaultPrx>")));
    ASSERT_TRUE(entry);
    {
        TTList<TParamValues*> set;
        TParamValues a, b, h;
        for (TParamValues* e : {&a, &b, &h})
            set.Add(e);
        a.Value.Value = 555;
        a.Value.Decimals = 1;
        b.Value.Value = 12;
        ASSERT_TRUE(SaveParamFile(program.Folder + "Device/default/m.prx", set, TParamFileHead{"", 2000, 30}));
        // The entries are locals declared after the list and die before it, so the list lets go of
        // them here.
        set.Clear();
    }
    TTList<TDeviceUnit*> none;
    TfrmPropCopy w;
    w.Init(entry.get(), &none, true, false);
    ASSERT_EQ(w.Device, entry->FirstBase());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("파라미터 복사 - Meter"));
    ASSERT_EQ(w.Values.Count, 3);
    EXPECT_EQ(w.Values.Items[0]->Value, 555);
    EXPECT_EQ(w.Values.Items[1]->Value, 12);
    EXPECT_EQ(w.RepeatInterval, 2000);
    EXPECT_EQ(w.FrameTime, 30);
    EXPECT_FALSE(w.btnCopy->isEnabled()) << "no script with write steps";
    ASSERT_TRUE(w.Values.Items[0]->RangeSet);
    EXPECT_FLOAT_EQ(w.Values.Items[0]->Max, 99.9f) << "the fraction of a limit is kept";
    ASSERT_GT(w.Rows.Count, entry->FirstBase()->GeneralRowCount + 1);
    // The row is taken from the description, since general rows come before the parameter rows and
    // a fixed number would break when one is added.
    const int row = entry->FirstBase()->ParamProps[pgAll].Params.Items[0]->PropIndex;
    // The stored 555 with one decimal is shown as 55.5.
    EXPECT_STREQ(w.Rows.Items[row]->Value, "55.5");
    EXPECT_STREQ(w.Rows.Items[TDeviceUnit::kRowRepeatInterval]->Value, "2000");

    // An edit is converted into the value record and sent nowhere.
    w.Rows.Items[row]->SetValue("12.3");
    EXPECT_EQ(w.OnPropertyChange(w.Rows.Items[row], row, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(w.Values.Items[0]->Value, 123);
    // 120.0 is above the limit of 99.9, so the 123 of the edit before must survive.
    w.Rows.Items[row]->SetValue("120.0");
    w.OnPropertyChange(w.Rows.Items[row], row, pctEdit, nullptr);
    EXPECT_EQ(w.Values.Items[0]->Value, 123) << "outside the range nothing is stored";
    // Row 4 refuses a negative interval.
    w.Rows.Items[TDeviceUnit::kRowRepeatInterval]->SetValue("-1");
    EXPECT_EQ(w.OnPropertyChange(w.Rows.Items[TDeviceUnit::kRowRepeatInterval], TDeviceUnit::kRowRepeatInterval, pctEdit,
                                 nullptr),
              pcrReject);
    EXPECT_EQ(w.RepeatInterval, 2000);
    // Typed as every dialog reads a whole number: no blanks, nothing after the digits.
    struct TTyped {
        const char* Text;
        TPropChangeResult Result;
        int Interval;
    };
    // The order matters: the refused texts come first and each expects the 2000 loaded from the
    // default file. A refused text placed after "+7" would have to expect 7 instead.
    const TTyped typed[] = {{" 5", pcrReject, 2000}, {"5 ", pcrReject, 2000}, {"5x", pcrReject, 2000},
                            {"", pcrReject, 2000},   {"+7", pcrOk, 7},        {"0", pcrOk, 0}};
    for (const TTyped& t : typed) {
        SCOPED_TRACE(t.Text);
        w.Rows.Items[TDeviceUnit::kRowRepeatInterval]->SetValue(t.Text);
        EXPECT_EQ(w.OnPropertyChange(w.Rows.Items[TDeviceUnit::kRowRepeatInterval], TDeviceUnit::kRowRepeatInterval,
                                     pctEdit, nullptr),
                  t.Result);
        EXPECT_EQ(w.RepeatInterval, t.Interval);
    }
    // The table leaves the interval at 0; 2000 is put back so that the file saved next carries the
    // usual value.
    w.Rows.Items[TDeviceUnit::kRowRepeatInterval]->SetValue("2000");
    w.OnPropertyChange(w.Rows.Items[TDeviceUnit::kRowRepeatInterval], TDeviceUnit::kRowRepeatInterval, pctEdit, nullptr);

    // What the window saves, it loads again.
    const std::string saved = program.Folder + "saved.prx";
    // Replacing the chooser with one that answers at once makes the save complete inside
    // btnSaveClick.
    w.AskSaveFile = [&](auto done) { done(saved); };
    w.btnSaveClick();
    TfrmPropCopy again;
    // The second window starts from the default file with 555, so a later 123 can only come from
    // the file just saved.
    again.Init(entry.get(), &none, true, false);
    // Cancel: the chooser never answers, and the values stay as they are.
    std::function<void(const std::string&)> pending;
    again.AskOpenFile = [&](auto done) { pending = std::move(done); };
    again.btnOpenClick();
    ASSERT_TRUE(pending);
    // Dropping the callback without calling it is what a cancelled chooser looks like to the
    // window.
    pending = nullptr;
    EXPECT_EQ(again.Values.Items[0]->Value, 555);
    again.AskOpenFile = [&](auto done) { done(saved); };
    again.btnOpenClick();
    EXPECT_EQ(again.Values.Items[0]->Value, 123);
    EXPECT_STREQ(again.Rows.Items[row]->Value, "12.3");
    // An answer that comes after its window went finds nobody.
    {
        TfrmPropCopy gone;
        gone.Init(entry.get(), &none, true, false);
        gone.AskOpenFile = [&](auto done) { pending = std::move(done); };
        gone.btnOpenClick();
        // This overwrites the open callback kept above, so the late answer below is the one for
        // saving; had it still reached the window's code, late.prx would exist.
        gone.AskSaveFile = [&](auto done) { pending = std::move(done); };
        gone.btnSaveClick();
    }
    const std::string late = program.Folder + "late.prx";
    pending(late);
    EXPECT_FALSE(std::filesystem::exists(late));
    // The window's own chooser opens a file window and returns; the file chosen there loads.
    {
        TfrmPropCopy own;
        own.Init(entry.get(), &none, true, false);
        own.btnOpenClick();
        // The chooser is a child of the window and is still open after btnOpenClick has returned,
        // so the click does not block until a file is picked.
        auto* d = own.findChild<QFileDialog*>();
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(own.Values.Items[0]->Value, 555);
        d->selectFile(QString::fromStdString(saved));
        // QFileDialog makes accept protected while QDialog has it public, hence the cast; the call
        // is virtual and still runs the file dialog's version.
        static_cast<QDialog*>(d)->accept();  // the file window's own accept checks the name
        // The load may follow the accept later, so the value is waited for instead of being read
        // once.
        EXPECT_TRUE(vqxtest::WaitFor([&] { return own.Values.Items[0]->Value == 123; }));
    }

    // From here on nothing is checked: the window is filled, shown and saved as a picture in the
    // screenshots folder.
    w.SetDevicePropData();
    w.resize(606, 694);
    w.show();
    const QString folder = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(folder);
    w.grab().save(folder + "/mbdevice_prop_copy_rows.png");
    vqx::SetProgramFolder({});
}

TEST(PropCopy, AMissingDefaultFileLeavesTheFreshValues)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder program;
    vqx::SetProgramFolder(program.Folder);
    // The description names none.prx, which is not created, so Init has to go on without it and
    // still build the three records, each at 0.
    auto entry = mbtest::LoadEntry(program.Write("m.dev", CopyDescription("<DefaultPrx>none.prx</DefaultPrx>")));
    ASSERT_TRUE(entry);
    TTList<TDeviceUnit*> none;
    TfrmPropCopy w;
    w.Init(entry.get(), &none, true, false);
    ASSERT_EQ(w.Values.Count, 3);
    for (TParamValue* v : w.Values)
        EXPECT_EQ(v->Value, 0);
    vqx::SetProgramFolder({});
}

// A range hint rounds halves away from zero, as the screens show values: the limits as the
// description writes them, scaled or not, in the unit's grid and in the copy window alike.
TEST(PropCopy, RangeHintsRoundHalvesAwayFromZeroInTheGridAndTheCopyWindow)
{
    mbtest::EnsureApp();
    // With two decimals, Simple true takes the limits as written and false divides them by 100:
    // 267.5 becomes 2.675 and is shown as 2.68. The numbers are picked to catch plain formatting:
    // 2.675 and 1.005 lie slightly below the half in binary and would print as 2.67 and 1.00, and
    // 0.125 is an exact half that rounding to even would turn into 0.12.
    const struct {
        const char *Min, *Max;
        bool Simple;
        const char* Hint;
    } cases[] = {
        {"-2.675", "2.675", true, "t : -2.68 ~ 2.68 degC"},
        {"0.125", "1.005", true, "t : 0.13 ~ 1.01 degC"},
        {"-267.5", "100.5", false, "t : -2.68 ~ 1.01 degC"},
        {"12.5", "267.5", false, "t : 0.13 ~ 2.68 degC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Hint);
        const mbtest::TDevFolder folder;
        auto entry = mbtest::LoadEntry(folder.Write(
            "h.dev", mbtest::Params(std::string("<Param><C><PropType>0</PropType><Name>Main</Name></C><P><PropType>2</PropType>"
                                                "<Name>t</Name><ParamType>3</ParamType><R>3</R><W>2</W><Size>1</Size><Min>") +
                                    c.Min + "</Min><Max>" + c.Max + "</Max><Unit>degC</Unit></P>"
                                    "<E><PropType>0</PropType><Name>end</Name></E></Param>")));
        ASSERT_TRUE(entry);
        const int row = entry->FirstBase()->ParamProps[pgAll].Params.Items[0]->PropIndex;

        TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
        ASSERT_EQ(u.Values.Count, 1);
        u.DeviceBase->ResetPropValues();
        // No device answers here, so the connection and read states are set by hand, and Decimals
        // and Simple with them, before the rows are filled and the hint is asked for.
        u.ConnectState = 1;
        u.ReadAllState = 1;
        u.Values[0]->ReadState = 1;
        u.Values[0]->Decimals = 2;
        u.Values[0]->Simple = c.Simple;
        u.SetDevicePropData();
        QLabel panel;
        u.UnitPanel = &panel;
        u.OnGridEnterIndex(u.DeviceBase->PropValues[row], row);
        EXPECT_EQ(panel.text().toStdString(), c.Hint) << "the unit's grid";
        // The label was declared after the unit and is destroyed first, so the unit must not keep
        // a pointer to it.
        u.UnitPanel = nullptr;

        TTList<TDeviceUnit*> none;
        TfrmPropCopy w;
        w.Init(entry.get(), &none, false, false);
        ASSERT_EQ(w.Values.Count, 1);
        // There is no default file in this description, so the decimals and Simple are set on the
        // record after Init, matching the unit above.
        w.Values.Items[0]->Decimals = 2;
        w.Values.Items[0]->Simple = c.Simple;
        ASSERT_LT(row, w.Rows.Count);
        w.OnEnterRow(w.Rows.Items[row], row);
        EXPECT_EQ(w.LMDPanelFill2->text().toStdString(), c.Hint) << "the copy window";
    }
}

// The row hint of a text-check rule and its key filter, on the window's own grid.
TEST(PropCopy, ATextCheckFiltersTheKeysOfTheWindowsGrid)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write(
        "k.dev", mbtest::Params("<Param><C><PropType>0</PropType><Name>Main</Name></C><P><PropType>2</PropType>"
                                "<Name>code</Name><ParamType>4</ParamType><R>3</R><W>2</W><Size>1</Size><Min>0</Min>"
                                "<Max>99</Max><ValueAct>11</ValueAct><Action><E Prop=\"0\" Mode=\"15\" Text=\"0123\"/>"
                                "</Action></P><E><PropType>0</PropType><Name>end</Name></E></Param>")));
    ASSERT_TRUE(entry);
    TTList<TDeviceUnit*> none;
    TfrmPropCopy w;
    w.Init(entry.get(), &none, false, false);
    const int row = entry->FirstBase()->ParamProps[pgAll].Params.Items[0]->PropIndex;
    ASSERT_LT(row, w.Rows.Count);
    // Entering the row does two things: it writes the hint, with the permitted characters in
    // brackets before the range, and it installs the key filter on the grid.
    w.OnEnterRow(w.Rows.Items[row], row);
    EXPECT_EQ(w.LMDPanelFill2->text(), QStringLiteral("code : [0123]0 ~ 99"));
    ASSERT_TRUE(w.Grid->OnEditKeyPress2);
    for (const auto& [typed, kept] : std::initializer_list<std::pair<int, bool>>{{'2', true}, {'7', false}, {'a', false}}) {
        int key = typed;
        // The key is passed by reference and the filter refuses it by setting it to 0. 7 is
        // refused although it lies within 0 to 99, because only the characters 0, 1, 2 and 3 are
        // permitted.
        w.Grid->OnEditKeyPress2(nullptr, key);
        EXPECT_EQ(key != 0, kept) << char(typed);
    }
    // A general row clears the filter and the hint.
    w.OnEnterRow(w.Rows.Items[1], 1);
    EXPECT_FALSE(w.Grid->OnEditKeyPress2);
    EXPECT_TRUE(w.LMDPanelFill2->text().isEmpty());
}

// ---------------------------------------------------------------- recognition

TEST(ScanRecognition, AnswersAgainstTheDescriptions)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    const auto version = [](int hw, int sw, bool adapt, const std::string& model) {
        return "<Params HWVer=\"" + std::to_string(hw) + "\" SWVer=\"" + std::to_string(sw) +
               "\"><Device><ModelList Adapt=\"" + (adapt ? "1" : "0") + "\"><M>" + model + "</M></ModelList></Device></Params>";
    };
    // The first description is for versions 0/0, does not adapt and knows mtr-100; the second is
    // for 2/0, adapts and knows only X. The cases below turn on these differences.
    auto entry = mbtest::LoadEntry(folder.Write(
        "v.dev", "<?xml version=\"1.0\"?><Dev><Version>" + version(0, 0, false, "mtr-100") + version(2, 0, true, "X") +
                     "</Version></Dev>"));
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->Bases.Count, 2);
    // ByVersions chooses the description by Hw and Sw, otherwise the first is used. MTR-200 from
    // hardware 3 is taken by versions, since 2/0 adapts and needs no matching name, but refused by
    // the automatic scan, where the first description wants mtr-100. Names match regardless of
    // case, and text after the name, as in "MTR-100 A", does no harm.
    const struct {
        const char* Name;
        int Hw, Sw;
        std::string Text, Pattern;
        bool ByVersions, Want;
    } cases[] = {
        {"hardware 1 takes 0/0 and its model names", 1, 0, "MTR-100 A", "MTR", true, true},
        {"hardware 1, no model name fits", 1, 0, "MTR-200", "MTR", true, false},
        {"hardware 3 takes 2/0, which adapts", 3, 0, "MTR-200", "MTR", true, true},
        {"the pattern must occur first", 3, 0, "ABC", "MTR", true, false},
        {"an empty pattern never occurs", 3, 0, "MTR", "", true, false},
        {"the automatic scan uses the first description", 3, 0, "MTR-200", "MTR", false, false},
        {"the automatic scan, a model name of the first", 3, 0, "MTR-100", "MTR", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RecogniseUnit(*entry, c.Hw, c.Sw, c.Text, c.Pattern, c.ByVersions), c.Want);
    }
    // Hardware 1 is below 2 and stays with 0/0, while hardware 3 has no description of its own and
    // gets 2/0, the nearest one below it.
    EXPECT_EQ(BaseForVersions(*entry, 1, 0), entry->Bases.Items[0]);
    EXPECT_EQ(BaseForVersions(*entry, 3, 0), entry->Bases.Items[1]);
    EXPECT_EQ(BaseForVersions(*entry, -1, 0), entry->Bases.Items[0]) << "none fits: the first";

    int hw = 0, sw = 0;
    std::string text;
    // Each version is two bytes, high byte first: 0, 3 gives 3 and 1, 2 gives 1 x 256 + 2 = 258.
    // The text begins at the fifth byte and ends at the zero, so the two Z are left out.
    const uint8_t answer[] = {0, 3, 1, 2, ' ', 'm', 't', 'r', '\t', 0, 'Z', 'Z'};
    ASSERT_TRUE(DecodeIdentAnswer(sizeof answer, answer, hw, sw, text));
    EXPECT_EQ(hw, 3);
    EXPECT_EQ(sw, 258);
    EXPECT_EQ(text, "MTR") << "up to the first zero, trimmed and upper-cased";
    // The two versions alone take four bytes, so an answer of three is refused.
    EXPECT_FALSE(DecodeIdentAnswer(3, answer, hw, sw, text)) << "too short for the versions";
}

}  // namespace
