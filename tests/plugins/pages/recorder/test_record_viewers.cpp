// The record viewers' windows driven directly: the grid's texts, colours, CSV bytes and
// language; the graph's series, list, settings dialog, image save, wheel, undo and cursor boxes.
#include "AddressRoom.h"
#include "FormGraphCfg.h"
#include "FormSpreadView.h"
#include "Formmsg.h"
#include "FormZT8RecGraph.h"
#include "MemoryRoom.h"
#include "RecordFixtures.h"
#include "RecordViewerModel.h"
#include "RecorderTestSupport.h"
#include "TimeLabels.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace recorder;
using rectest::DataRecord;
using rectest::Element;
using rectest::HeaderRecord;
using rectest::TOwnedList;

namespace {

constexpr uint32_t kT2 = 32140800 + 2678400 + 86400 + 3661;  // "01 02/02 01:01:01"

std::string Cell(TZT8RecMem r, int column, int position = 0) { return SpreadCellText(r, position, column); }

std::string ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll().toStdString();
}

// Seconds between two date-times, rounded.
long long SecondsBetween(TDateTime a, TDateTime b) { return std::llround((b - a) * 86400.0); }

}  // namespace

// ---------------------------------------------------------------- grid texts

TEST(RecordGridTexts, ValuesFollowEachChannelsDecimalPlaces)
{
    const struct {
        uint8_t decimals;
        int16_t v1, v2;
        const char *text1, *text2;
    } cases[] = {
        {0x12, -2345, 100, "-23.45", "10.0"},
        {0x10, -2345, 100, "-2345", "10.0"},
        {0x33, -5, 7, "-0.005", "0.007"},
        {0x00, -32768, 32767, "-32768", "32767"},
        {0x21, 1, -1, "0.1", "-0.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text1);
        TZT8RecData d = DataRecord(c.decimals, {0, "A", c.v1}, {0, "B", c.v2}, 0);
        EXPECT_EQ(Cell(Element(d), scValue1), c.text1);
        EXPECT_EQ(Cell(Element(d), scValue2), c.text2);
    }
}

TEST(RecordGridTexts, StateByteGivesWordsAndRedOrWhite)
{
    // 0x69: status 1, alarm 1 code 2, alarm 2 code 3; on channel 2 the same byte.
    TZT8RecData d = DataRecord(0, {0x69, "A", 1}, {0x69, "B", 2}, 0);
    const TZT8RecMem r = Element(d);
    for (int base : {scStatus1, scStatus2}) {
        EXPECT_EQ(Cell(r, base), "BURN");
        EXPECT_EQ(Cell(r, base + 1), "\u2191");
        EXPECT_EQ(Cell(r, base + 2), "HH");
        for (int c = base; c <= base + 2; ++c)
            EXPECT_TRUE(SpreadCellRed(r, c)) << "column " << c;
    }
    EXPECT_FALSE(SpreadCellRed(r, scName1));
    EXPECT_FALSE(SpreadCellRed(r, scValue2));

    // Code 0 is white; alarm codes 6 and 7 have no word and keep the grid's colour.
    TZT8RecData quiet = DataRecord(0, {0x00, "A", 1}, {uint8_t(6 << 2 | 7 << 5), "B", 2}, 0);
    const TZT8RecMem q = Element(quiet);
    EXPECT_EQ(Cell(q, scStatus1), "NORMAL");
    EXPECT_EQ(Cell(q, scAlarm11), "NONE");
    EXPECT_EQ(Cell(q, scAlarm21), "NONE");
    EXPECT_TRUE(SpreadCellNormal(q, scStatus1));
    EXPECT_FALSE(SpreadCellRed(q, scStatus1));
    EXPECT_EQ(Cell(q, scAlarm12), "");
    EXPECT_EQ(Cell(q, scAlarm22), "");
    EXPECT_FALSE(SpreadCellRed(q, scAlarm12));
    EXPECT_FALSE(SpreadCellNormal(q, scAlarm12));
    // Alarm 1 code 3 is "LL", status 3 "LLLL", status 2 "HHHH", codes 4 and 5 "B" and "P".
    TZT8RecData more = DataRecord(0, {uint8_t(3 | 3 << 2 | 4 << 5), "A", 1}, {uint8_t(2 | 5 << 2 | 1 << 5), "B", 2}, 0);
    const TZT8RecMem m = Element(more);
    EXPECT_EQ(Cell(m, scStatus1), "LLLL");
    EXPECT_EQ(Cell(m, scAlarm11), "LL");
    EXPECT_EQ(Cell(m, scAlarm21), "B");
    EXPECT_EQ(Cell(m, scStatus2), "HHHH");
    EXPECT_EQ(Cell(m, scAlarm12), "P");
    EXPECT_EQ(Cell(m, scAlarm22), "\u2193");
}

TEST(RecordGridTexts, NumberTimeNamesAndUnits)
{
    TZT8RecData d = DataRecord(0, {0, "TEMP", 1, 0, 0}, {0, "HU", 2, 15, 3}, 0);
    TZT8RecMem r = Element(d);
    EXPECT_EQ(Cell(r, scNo, 0), "0001");
    EXPECT_EQ(Cell(r, scNo, 9998), "9999");
    EXPECT_EQ(Cell(r, scNo, 9999), "10000");
    EXPECT_EQ(Cell(r, scTime), "00 01/01 00:00:00");
    d.Time = kT2;
    EXPECT_EQ(Cell(r, scTime), "01 02/02 01:01:01");
    EXPECT_EQ(Cell(r, scName1), "TEMP") << "four characters without a zero";
    EXPECT_EQ(Cell(r, scName2), "HU");
    EXPECT_EQ(Cell(r, scUnit1), "\u2103");
    EXPECT_EQ(Cell(r, scUnit2), "R");
    // A class above 43 and an index past its class give no unit.
    d.UnitClass1 = 44;
    d.UnitClass2 = 15;
    d.UnitIndex2 = 4;
    EXPECT_EQ(Cell(r, scUnit1), "");
    EXPECT_EQ(Cell(r, scUnit2), "");
}

TEST(RecordGridTexts, HeaderRecordFillsTheColumnsOfItsChannel)
{
    // Channel 1 with status 2: no number in the grid.
    TZT8RecHeader h1 = HeaderRecord(0x42, {2, "CH1", -1234}, 0);
    const TZT8RecMem r1 = Element(h1);
    EXPECT_EQ(Cell(r1, scName1), "CH1");
    EXPECT_EQ(Cell(r1, scValue1), "-");
    EXPECT_EQ(Cell(r1, scStatus1), "HHHH");
    EXPECT_TRUE(SpreadCellRed(r1, scStatus1));
    for (int c = scName2; c < kSpreadColumns; ++c)
        EXPECT_EQ(Cell(r1, c), "") << "column " << c;
    h1.State = 0;
    EXPECT_EQ(Cell(r1, scValue1), "-12.34");

    // Channel 2, one place in bits 4-5: 12.3 whatever the status.
    TZT8RecHeader h2 = HeaderRecord(0x90, {1, "CH2", 123}, 0);
    const TZT8RecMem r2 = Element(h2);
    EXPECT_EQ(Cell(r2, scValue2), "12.3");
    EXPECT_EQ(Cell(r2, scStatus2), "BURN");
    EXPECT_TRUE(SpreadCellRed(r2, scStatus2));
    EXPECT_FALSE(SpreadCellRed(r2, scStatus1));
    for (int c = scName1; c < scName2; ++c)
        EXPECT_EQ(Cell(r2, c), "") << "column " << c;

    // Neither channel: number and time only.
    TZT8RecHeader h0 = HeaderRecord(0x01, {1, "X", 5}, kT2);
    const TZT8RecMem r0 = Element(h0);
    EXPECT_EQ(Cell(r0, scNo), "0001");
    EXPECT_EQ(Cell(r0, scTime), "01 02/02 01:01:01");
    for (int c = scName1; c < kSpreadColumns; ++c) {
        EXPECT_EQ(Cell(r0, c), "") << "column " << c;
        EXPECT_FALSE(SpreadCellRed(r0, c));
    }
}

TEST(RecordGridTexts, CsvOfAListStartingWithAHeaderRecord)
{
    TOwnedList list;
    list.Add(HeaderRecord(0x42, {2, "TMP1", -1234, 0, 0}, 0))
        .Add(DataRecord(0x12, {0x69, "A", -2345, 0, 2}, {0, "B", 100, 0, 0}, kT2))
        .Add(HeaderRecord(0x90, {0, "CH2", 123}, 0))
        .Add(HeaderRecord(0x00, {uint8_t(7 << 2), "NO", 9}, 0));
    const std::string stars(52, '*');
    const std::string expected = stars + "\r\n" + "ZT8 Record Memory Backup Data\r\n" + "Date :  12:34:56\r\n" + stars +
                                 "\r\n\r\n" + "No,Time,Ch Name,PV,Unit,Stauts,AL1,AL2\r\n\r\n" +
                                 "0001,00 01/01 00:00:00,TMP1,-12.34,\u2103,HHHH,NONE,NONE\r\n" +
                                 "0002,01 02/02 01:01:01,A,-23.45,%,BURN,\u2191,HH,,B,10.0,\u2103,NORMAL,NONE,NONE\r\n" +
                                 "0003,00 01/01 00:00:00,CH2,123,\u2103,NORMAL,NONE,NONE\r\n" +
                                 "0004,00 01/01 00:00:00,NO,9,\u2103,NORMAL,,NONE\r\n";
    EXPECT_EQ(SpreadCsv(list.List, "12:34:56"), expected);

    TOwnedList data;
    data.Add(DataRecord(0, {0, "A", 1}, {0, "B", 2}, 0));
    const std::string csv = SpreadCsv(data.List, "t");
    EXPECT_NE(csv.find("No,Time,Ch1 Name,PV,Unit,Stauts,AL1,AL2,,Ch2 Name,PV,Unit,Stauts,AL1,AL2\r\n\r\n0001,"),
              std::string::npos);
    // An empty grid writes the banner and the two-channel header line.
    TOwnedList none;
    const std::string empty = SpreadCsv(none.List, "t");
    EXPECT_EQ(empty, stars + "\r\nZT8 Record Memory Backup Data\r\nDate :  t\r\n" + stars + "\r\n\r\n" +
                         "No,Time,Ch1 Name,PV,Unit,Stauts,AL1,AL2,,Ch2 Name,PV,Unit,Stauts,AL1,AL2\r\n\r\n");
}

TEST(RecordGridTexts, NameBytesThatAreNoUtf8AreReadAsCp949)
{
    const char euc[4] = {char(0xC7), char(0xD1), char(0xB1), char(0xDB)};  // "한글"
    EXPECT_EQ(RecordNameText(euc), "\ud55c\uae00");
    const char cut[4] = {'A', char(0xC7), 0, 0};  // half a character: no crash, no bad UTF-8
    EXPECT_EQ(RecordNameText(cut), "A?");
}

// ---------------------------------------------------------------- grid window

TEST(RecordGridWindow, LoadsCopiesPaintsAndReplacesRows)
{
    TfrmSpreadView w;
    w.show();
    {
        TOwnedList list;
        list.Add(DataRecord(0x12, {0x69, "A", -2345}, {0, "B", 100}, 0))
            .Add(DataRecord(0, {0, "C", 1}, {0, "D", 2}, kT2))
            .Add(HeaderRecord(0x42, {2, "H", 5}, 0));
        w.SetRecordList(&list.List);
    }  // the loader's list is gone: the window has its own copies
    QAbstractTableModel* m = w.Model();
    ASSERT_EQ(m->rowCount({}), 3);
    ASSERT_EQ(m->columnCount({}), 14);
    EXPECT_EQ(m->data(m->index(0, 3)).toString(), "-23.45");
    EXPECT_EQ(m->data(m->index(0, 9)).toString(), "10.0");
    EXPECT_EQ(m->data(m->index(0, 6)).toString(), QString::fromUtf8("\u2191"));
    EXPECT_EQ(m->data(m->index(1, 1)).toString(), "01 02/02 01:01:01");
    EXPECT_EQ(m->data(m->index(2, 3)).toString(), "-");
    for (int c : {5, 6, 7})
        EXPECT_EQ(m->data(m->index(0, c), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red)) << c;
    EXPECT_EQ(m->data(m->index(0, 11), Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(m->data(m->index(1, 0), Qt::BackgroundRole).value<QColor>(), QColor(0x55, 0x55, 0x55));
    EXPECT_EQ(m->data(m->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(0x80, 0x80, 0x80));
    rectest::Shot(w, "zt8_record_grid.png");

    TOwnedList second;
    second.Add(HeaderRecord(0x90, {0, "N", 123}, 0));
    w.SetRecordList(&second.List);
    ASSERT_EQ(m->rowCount({}), 1);
    EXPECT_EQ(m->data(m->index(0, 9)).toString(), "12.3");
}

// A disk that fills while the export is written: the export fails (the window tells the
// operator), and an earlier file of that name stays as it was, with nothing left beside it.
TEST(RecordGridWindow, CsvExportOntoAFullDiskKeepsTheEarlierFile)
{
    QTemporaryDir dir;
    TOwnedList list;
    list.Add(HeaderRecord(0x42, {2, "TMP1", -1234}, 0)).Add(DataRecord(0x12, {0, "A", -2345}, {0, "B", 100}, kT2));
    const QString path = dir.path() + "/backup.csv";
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier");
    }
    TfrmSpreadView w;
    w.SetRecordList(&list.List);
    w.TimeOfDay = [] { return std::string("08:09:10"); };
    {
        rectest::TFullDisk full;
        std::string why;
        EXPECT_FALSE(w.SaveCsv(path, &why));
        // The operator reads the system's reason, not only that the file failed.
        EXPECT_EQ(why.rfind("The CSV file could not be written:\n" + path.toStdString() + "\n", 0), 0u) << why;
        EXPECT_NE(why.find(std::strerror(EFBIG)), std::string::npos) << why;
    }
    EXPECT_EQ(ReadAll(path), "earlier");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.csv"});
    EXPECT_TRUE(w.SaveCsv(path)) << "with room again the export is written";
    EXPECT_EQ(ReadAll(path), SpreadCsv(list.List, "08:09:10"));
}

TEST(RecordGridWindow, CsvExportWritesTheChosenFileAndDropsALateAnswer)
{
    QTemporaryDir dir;
    TOwnedList list;
    list.Add(HeaderRecord(0x42, {2, "TMP1", -1234}, 0)).Add(DataRecord(0x12, {0, "A", -2345}, {0, "B", 100}, kT2));
    const QString path = dir.path() + "/backup.csv";
    TfrmSpreadView::TFileChosen pending;
    {
        TfrmSpreadView w;
        w.SetRecordList(&list.List);
        w.TimeOfDay = [] { return std::string("08:09:10"); };
        w.ChooseSaveFile = [&](TfrmSpreadView::TFileChosen done) { done(path); };
        w.btnSetCfg->click();
        EXPECT_EQ(ReadAll(path), SpreadCsv(list.List, "08:09:10"));

        // Cancelled: nothing written; a file that cannot be made: nothing written.
        QFile::remove(path);
        w.ChooseSaveFile = [&](TfrmSpreadView::TFileChosen done) { done(QString()); };
        w.btnSetCfg->click();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_FALSE(w.SaveCsv(dir.path() + "/no/such/folder/x.csv"));
        // Chosen through the window, the same failure is told to the operator.
        w.ChooseSaveFile = [&](TfrmSpreadView::TFileChosen done) { done(dir.path() + "/no/such/folder/x.csv"); };
        w.btnSetCfg->click();
        TfrmMsg* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<TfrmMsg*>(top); b && b->isVisible())
                box = b;
        ASSERT_TRUE(box) << "a failed export is not reported";
        EXPECT_TRUE(box->findChild<QLabel*>("lbMsg")->text().contains("x.csv"));
        box->close();

        w.ChooseSaveFile = [&](TfrmSpreadView::TFileChosen done) { pending = done; };
        w.btnSetCfg->click();
    }
    ASSERT_TRUE(pending);
    pending(path);  // the window is gone: the answer reaches nothing
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(RecordGridWindow, LanguageSectionAppliesWhatItHolds)
{
    const char* const full[] = {"Grid", "CSV", "Print!", "Zeit", "Name 1", "Einheit", "Zustand", "Name 2"};
    TfrmSpreadView w;
    QAbstractTableModel* m = w.Model();
    const auto header = [m](int c) { return m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); };
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("_8");
    pugi::xml_node section = node.append_child("ZT8RecMemSpread");
    // Three entries: caption and the two buttons; the columns keep the design captions.
    for (int i = 0; i < 3; ++i)
        section.append_child(("t" + std::to_string(i)).c_str()).text().set(full[i]);
    w.SetLanguage(node);
    EXPECT_EQ(w.windowTitle(), "Grid");
    EXPECT_EQ(w.btnSetCfg->text(), "CSV");
    EXPECT_EQ(header(1), "Time");
    EXPECT_EQ(header(5), "Stauts");
    for (int i = 3; i < 8; ++i)
        section.append_child(("t" + std::to_string(i)).c_str()).text().set(full[i]);
    w.SetLanguage(node);
    const struct {
        int column;
        const char* text;
    } captions[] = {{0, "No"},      {1, "Zeit"},   {2, "Name 1"}, {3, "PV"},     {4, "Einheit"},
                    {5, "Zustand"}, {6, "AL1"},    {8, "Name 2"}, {10, "Einheit"}, {11, "Zustand"},
                    {13, "AL2"}};
    for (const auto& c : captions)
        EXPECT_EQ(header(c.column), c.text) << c.column;
    // A node without the section changes nothing.
    w.SetLanguage(doc.append_child("other"));
    EXPECT_EQ(header(1), "Zeit");
}

// ---------------------------------------------------------------- graph rules

TEST(RecordGraphRules, RecordTimeToDateTime)
{
    const struct {
        uint32_t t;
        int y, mo, d, h, mi, s;
    } cases[] = {
        {0, 2000, 1, 1, 0, 0, 0},
        {kT2, 2001, 2, 2, 1, 1, 1},
        {32140799, 2000, 12, 31, 23, 59, 59},
        // The recorder's 31 February of 2000 lies two days after the real month's end.
        {2678400 + 30 * 86400 + 5, 2000, 3, 2, 0, 0, 5},
        {3 * 2678400 + 30 * 86400, 2000, 5, 1, 0, 0, 0},  // 31 April
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const TDateTimeParts p = DecodeDateTime(RecordTimeToDateTime(c.t));
        EXPECT_EQ(p.Year, c.y);
        EXPECT_EQ(p.Month, c.mo);
        EXPECT_EQ(p.Day, c.d);
        EXPECT_EQ(p.Hour, c.h);
        EXPECT_EQ(p.Minute, c.mi);
        EXPECT_EQ(p.Second, c.s);
    }
}

TEST(RecordGraphRules, AddTimeSpanWrapsWithinTheDay)
{
    const TDateTime start = MakeDateTime(2024, 5, 6, 23, 30, 0, 0);
    const TDateTimeParts p = DecodeDateTime(AddTimeSpan(start, 1, 0, 0));
    EXPECT_EQ(p.Day, 6) << "the date never advances";
    EXPECT_EQ(p.Hour, 0);
    EXPECT_EQ(p.Minute, 30);
    EXPECT_EQ(SecondsBetween(start, AddTimeSpan(start, 0, 0, 90)), 90);
    EXPECT_EQ(SecondsBetween(start, AddTimeSpan(start, 24, 0, 0)), 0);
    // A negative span typed into the settings wraps as well, never a conversion error.
    EXPECT_EQ(SecondsBetween(start, AddTimeSpan(start, 0, 0, -30)), -30);
    EXPECT_EQ(DecodeDateTime(AddTimeSpan(start, -24, 0, -1)).Hour, 23);
}

TEST(RecordGraphRules, SpanSteps)
{
    const struct {
        int type;
        TGraphSpan before;
        bool up;
        TGraphSpan after;
    } cases[] = {
        {2, {0, 1, 0}, false, {0, 0, 59}},
        {2, {0, 0, 1}, false, {0, 0, 1}},
        {3, {23, 59, 59}, true, {0, 0, 0}},
        {0, {23, 59, 0}, true, {24, 0, 0}},
        {1, {23, 59, 0}, true, {0, 0, 0}},
        {1, {0, 1, 0}, false, {0, 1, 0}},
        {0, {2, 1, 0}, false, {1, 59, 0}},
        {4, {0, 1, 0}, true, {0, 1, 0}},
        {7, {0, 1, 0}, false, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        TGraphSpan s = c.before;
        StepSpan(s, c.type, c.up);
        EXPECT_EQ(s, c.after) << "type " << c.type << " from " << c.before.Hours << ":" << c.before.Minutes << ":"
                              << c.before.Seconds << (c.up ? " up" : " down");
    }
    EXPECT_EQ(StepYMax(10, 0, true), 11);
    EXPECT_EQ(StepYMax(10, 0, false), 9);
    EXPECT_EQ(StepYMax(1, 0, false), 1) << "not down to the minimum";
    EXPECT_EQ(StepYMax(0.5, 0, false), 0.5);
    EXPECT_EQ(ModifierStateOf(true, true, false), 4);
    EXPECT_EQ(ModifierStateOf(true, false, true), 1);
    EXPECT_EQ(ModifierStateOf(false, true, true), 3);
    EXPECT_EQ(ModifierStateOf(false, false, true), 2);
    EXPECT_EQ(ModifierStateOf(false, false, false), 0);
}

// ---------------------------------------------------------------- graph window

class RecordGraphWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.show();
        QApplication::processEvents();
    }
    // A record list of data records every ten seconds from the recorder time start.
    void LoadRamp(int count, uint32_t start = kT2)
    {
        TOwnedList list;
        for (int i = 0; i < count; ++i)
            list.Add(DataRecord(0x11, {0, "CH-1", int16_t(100 + 10 * i)}, {0, "CH-2", int16_t(-50 + 5 * i)},
                                start + uint32_t(10 * i)));
        w.SetRecordList(&list.List);
    }
    void Key(QEvent::Type type, int key, Qt::KeyboardModifiers m)
    {
        QKeyEvent e(type, key, m);
        QApplication::sendEvent(&w, &e);
    }

    TfrmGraph w;
};

TEST_F(RecordGraphWindow, OneDataRecordGivesTwoRowsAndOnePointEach)
{
    TOwnedList list;
    list.Add(DataRecord(0x12, {0, "AB", -2345}, {0, "CD", 100}, kT2));
    w.SetRecordList(&list.List);
    ASSERT_EQ(w.vst->topLevelItemCount(), 2);
    EXPECT_EQ(w.vst->topLevelItem(0)->text(0), "1");
    EXPECT_EQ(w.vst->topLevelItem(0)->text(2), "AB");
    EXPECT_EQ(w.vst->topLevelItem(1)->text(2), "CD");
    EXPECT_EQ(w.vst->topLevelItem(1)->checkState(0), Qt::Checked);
    ASSERT_EQ(w.Series1->dataCount(), 1);
    ASSERT_EQ(w.Series2->dataCount(), 1);
    EXPECT_DOUBLE_EQ(w.Series1->data()->at(0)->value, -23.45);
    EXPECT_DOUBLE_EQ(w.Series2->data()->at(0)->value, 10.0);
    const TDateTime t = RecordTimeToDateTime(kT2);
    EXPECT_EQ(SecondsBetween(t, w.TimeAxisMin()), 0);
    EXPECT_EQ(SecondsBetween(t, w.TimeAxisMax()), 0);
    EXPECT_EQ(w.TimeFormat(), "hh:nn:ss");
    // lo -23.45, hi 10: a tenth of the range either side.
    EXPECT_NEAR(w.YMin, -23.45 - 3.345, 1e-9);
    EXPECT_NEAR(w.YMax, 10 + 3.345, 1e-9);
    EXPECT_DOUBLE_EQ(w.ValueAxisMin(), w.YMin);
    EXPECT_EQ(w.SavedTimeMin, 0) << "loading does not set the saved range";
}

TEST_F(RecordGraphWindow, HeaderRecordsFeedSeries1Only)
{
    TOwnedList list;
    list.Add(HeaderRecord(0x81, {0, "H2", 55}, kT2))  // about channel 2, still drawn in Series1
        .Add(DataRecord(0, {0, "A", 20}, {0, "B", 30}, kT2 + 10))
        .Add(HeaderRecord(0x40, {0, "H1", 40}, kT2 + 20));
    w.SetRecordList(&list.List);
    ASSERT_EQ(w.vst->topLevelItemCount(), 1);
    EXPECT_EQ(w.vst->topLevelItem(0)->text(2), "H2");
    EXPECT_EQ(w.Series1->dataCount(), 3);
    EXPECT_EQ(w.Series2->dataCount(), 1);
    EXPECT_DOUBLE_EQ(w.Series1->data()->at(0)->value, 5.5) << "scaled by bits 0-1 of byte 1";
    EXPECT_EQ(SecondsBetween(w.TimeAxisMin(), w.TimeAxisMax()), 20);

    // Header records only: Series2 empty, the value range takes in 0.
    TOwnedList headers;
    headers.Add(HeaderRecord(0x40, {0, "H1", 40}, 0)).Add(HeaderRecord(0x40, {0, "H1", 60}, 10));
    w.SetRecordList(&headers.List);
    EXPECT_EQ(w.Series2->dataCount(), 0);
    EXPECT_NEAR(w.YMin, -6, 1e-9);
    EXPECT_NEAR(w.YMax, 66, 1e-9);
    // A header record about neither channel gives a row without text.
    TOwnedList none;
    none.Add(HeaderRecord(0x00, {0, "X", 1}, 0));
    w.SetRecordList(&none.List);
    ASSERT_EQ(w.vst->topLevelItemCount(), 1);
    EXPECT_EQ(w.vst->topLevelItem(0)->text(0), "");
    EXPECT_EQ(w.vst->topLevelItem(0)->text(2), "");
    // An empty list: no points, both axes at 0.
    TOwnedList empty;
    w.SetRecordList(&empty.List);
    EXPECT_EQ(w.Series1->dataCount(), 0);
    EXPECT_EQ(w.vst->topLevelItemCount(), 0);
    EXPECT_EQ(w.TimeAxisMin(), 0);
    EXPECT_EQ(w.TimeAxisMax(), 0);
}

TEST_F(RecordGraphWindow, ListChecksShowSeriesAndColourDialogRecolours)
{
    LoadRamp(3);
    w.vst->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(w.Series1->visible());
    EXPECT_FALSE(w.Series2->visible());
    w.vst->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(w.Series2->visible());

    w.vstDblClick(w.vst->topLevelItem(0), 2);
    EXPECT_EQ(w.ColourDialog(), nullptr) << "only column 1 opens the colour dialog";
    w.vstDblClick(w.vst->topLevelItem(0), 1);
    QColorDialog* dialog = w.ColourDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentColor(), QColor(Qt::yellow));
    dialog->setCurrentColor(QColor(255, 0, 255));
    dialog->accept();
    EXPECT_TRUE(vqxtest::WaitFor([&] { return w.Series1->pen().color() == QColor(255, 0, 255); }));
    EXPECT_EQ(w.Series1->scatterStyle().brush().color(), QColor(255, 0, 255));
    EXPECT_EQ(w.vst->topLevelItem(0)->background(1).color(), QColor(255, 0, 255));

    w.btnShowList->click();
    EXPECT_FALSE(w.vst->isVisible());
    w.btnShowList->click();
    EXPECT_TRUE(w.vst->isVisible());
}

TEST_F(RecordGraphWindow, SettingsOkWithoutChangesKeepsRangesAndSpan)
{
    LoadRamp(10);
    w.YMin = -12.346;
    w.YMax = 98.764;
    const TDateTime t0 = w.TimeAxisMin(), t1 = w.TimeAxisMax();
    w.btnSetCfgClick();
    graphcfg::TfrmGraphCfg* dlg = w.SettingsDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->lbYMax->isVisibleTo(dlg)) << "the value boxes are hidden";
    EXPECT_EQ(dlg->lbYMax->text(), "98.76");
    EXPECT_EQ(dlg->lbYMin->text(), "-12.35");
    EXPECT_EQ(dlg->lbTimeType->text(), "hh:nn:ss");
    EXPECT_EQ(dlg->cbxType->currentIndex(), 2);
    rectest::Shot(*dlg, "zt8_record_graph_settings.png");
    dlg->btnOk->click();
    vqxtest::RunPosted();  // the settings land once the window has closed
    EXPECT_DOUBLE_EQ(w.YMax, 98.76);
    EXPECT_DOUBLE_EQ(w.YMin, -12.35);
    EXPECT_EQ(w.SpanHours, 0);
    EXPECT_EQ(w.SpanMinutes, 1);
    EXPECT_EQ(w.SpanSeconds, 0);
    EXPECT_EQ(SecondsBetween(t0, w.TimeAxisMin()), 0);
    EXPECT_EQ(SecondsBetween(t1, w.TimeAxisMax()), 0);
    EXPECT_EQ(SecondsBetween(t0, w.SavedTimeMin), 0);
    EXPECT_EQ(SecondsBetween(t1, w.SavedTimeMax), 0);
    QApplication::processEvents();
    EXPECT_EQ(w.SettingsDialog(), nullptr) << "the dialog is gone once closed";
}

// The value boxes show the limits in the one value text, halves away from zero, as the
// analyser and the line graph show the same fields.
TEST_F(RecordGraphWindow, SettingsShowTheLimitsInTheOneValueText)
{
    LoadRamp(3);
    struct TCase {
        double Max, Min;
        const char *MaxText, *MinText;
    };
    const TCase cases[] = {{2.675, -2.675, "2.68", "-2.68"}, {1.005, -1.005, "1.01", "-1.01"}, {0.004, -0.004, "0.00", "0.00"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.MaxText);
        w.YMax = c.Max;
        w.YMin = c.Min;
        w.btnSetCfgClick();
        graphcfg::TfrmGraphCfg* dlg = w.SettingsDialog();
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->lbYMax->text(), c.MaxText);
        EXPECT_EQ(dlg->lbYMin->text(), c.MinText);
        dlg->LMDButton1->click();
        QApplication::processEvents();
    }
}

TEST_F(RecordGraphWindow, SettingsSpanLookAndCancel)
{
    LoadRamp(3);
    w.btnSetCfgClick();
    graphcfg::TfrmGraphCfg* dlg = w.SettingsDialog();
    ASSERT_NE(dlg, nullptr);
    dlg->lbHour->setText("0");
    dlg->lbMin->setText("0");
    dlg->lbSec->setText("90");
    dlg->chkPointShow->setChecked(false);
    dlg->UpDown1->setValue(3);
    dlg->cbxType->setCurrentIndex(3);
    dlg->lbTimeType->setText("nn:ss");
    dlg->btnOk->click();
    vqxtest::RunPosted();  // the settings land once the window has closed
    EXPECT_EQ(w.SpanHours, 0);
    EXPECT_EQ(w.SpanMinutes, 1);
    EXPECT_EQ(w.SpanSeconds, 30);
    EXPECT_FALSE(w.PointsVisible);
    EXPECT_EQ(w.Series2->scatterStyle().shape(), QCPScatterStyle::ssNone);
    EXPECT_EQ(w.Series1->pen().width(), 3);
    EXPECT_EQ(w.TimeType, 3);
    EXPECT_EQ(w.TimeFormat(), "nn:ss");
    QApplication::processEvents();

    // Texts that are no numbers count as 0, 1, 0; Cancel changes nothing.
    w.btnSetCfgClick();
    dlg = w.SettingsDialog();
    ASSERT_NE(dlg, nullptr);
    dlg->lbHour->setText("x");
    dlg->lbMin->setText("y");
    dlg->lbSec->setText("z");
    dlg->LMDButton1->click();
    EXPECT_EQ(w.SpanSeconds, 30);
    QApplication::processEvents();
    w.btnSetCfgClick();
    dlg = w.SettingsDialog();
    dlg->lbHour->setText("x");
    dlg->lbMin->setText("y");
    dlg->lbSec->setText("z");
    dlg->btnOk->click();
    vqxtest::RunPosted();  // the settings land once the window has closed
    EXPECT_EQ(w.SpanHours, 0);
    EXPECT_EQ(w.SpanMinutes, 1);
    EXPECT_EQ(w.SpanSeconds, 0);
}

TEST_F(RecordGraphWindow, WheelCases)
{
    const struct {
        const char* name;
        int type;
        TGraphSpan before;
        int modifier;
        int delta;
        TGraphSpan after;
        long long axisSeconds;  // time axis width afterwards; -1: unchanged
        double yMaxStep;        // change of YMax
    } cases[] = {
        {"59 s", 2, {0, 1, 0}, 0, -120, {0, 0, 59}, 59, -1},
        {"stays 1 s", 2, {0, 0, 1}, 0, -120, {0, 0, 1}, 1, -1},
        {"23:59:59 up to 0", 3, {23, 59, 59}, 0, 120, {0, 0, 0}, 0, 1},
        {"Ctrl 24 h", 0, {23, 59, 0}, 1, 120, {24, 0, 0}, 0, 0},
        {"type 4 still applies", 4, {0, 2, 5}, 1, 120, {0, 2, 5}, 125, 0},
        {"Shift value only", 2, {0, 1, 0}, 3, 120, {0, 1, 0}, -1, 1},
        {"Alt nothing", 2, {0, 1, 0}, 2, 120, {0, 1, 0}, -1, 0},
        {"Ctrl Shift nothing", 2, {0, 1, 0}, 4, -120, {0, 1, 0}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadRamp(100);
        w.ListClicked = false;
        w.TimeType = c.type;
        w.SpanHours = c.before.Hours;
        w.SpanMinutes = c.before.Minutes;
        w.SpanSeconds = c.before.Seconds;
        w.ModifierState = c.modifier;
        w.SavedTimeMin = w.SavedTimeMax = 0;
        const TDateTime min = w.TimeAxisMin(), max = w.TimeAxisMax();
        const double yMax = w.YMax;
        w.Chart1MouseWheel(c.delta);
        EXPECT_EQ((TGraphSpan{w.SpanHours, w.SpanMinutes, w.SpanSeconds}), c.after);
        EXPECT_EQ(SecondsBetween(min, w.TimeAxisMin()), 0);
        if (c.axisSeconds >= 0) {
            EXPECT_EQ(SecondsBetween(w.TimeAxisMin(), w.TimeAxisMax()), c.axisSeconds);
            EXPECT_EQ(SecondsBetween(w.SavedTimeMin, w.TimeAxisMin()), 0);
            EXPECT_EQ(SecondsBetween(w.SavedTimeMax, w.TimeAxisMax()), 0);
        } else {
            EXPECT_EQ(SecondsBetween(max, w.TimeAxisMax()), 0);
            EXPECT_EQ(w.SavedTimeMax, 0);
        }
        EXPECT_DOUBLE_EQ(w.YMax - yMax, c.yMaxStep);
        EXPECT_DOUBLE_EQ(w.ValueAxisMax(), w.YMax);
    }

    // After a click on the list no wheel turn changes anything; a click on the chart ends that.
    LoadRamp(10);
    w.ModifierState = 0;
    w.vstClick();
    const TGraphSpan before{w.SpanHours, w.SpanMinutes, w.SpanSeconds};
    const double yMax = w.YMax;
    w.Chart1MouseWheel(120);
    EXPECT_EQ((TGraphSpan{w.SpanHours, w.SpanMinutes, w.SpanSeconds}), before);
    EXPECT_EQ(w.YMax, yMax);
    w.Chart1Click();
    EXPECT_FALSE(w.ListClicked);
    w.Chart1MouseWheel(120);
    EXPECT_EQ(w.YMax, yMax + 1);

    // The value top never steps down onto the minimum.
    w.YMin = 0;
    w.YMax = 1;
    w.ModifierState = 3;
    w.Chart1MouseWheel(-120);
    EXPECT_EQ(w.YMax, 1);
}

TEST_F(RecordGraphWindow, SpanFromHalfPastElevenEndsAtHalfPastMidnightOfTheSameDate)
{
    // Recorder day 1 at 23:30.
    TOwnedList list;
    list.Add(DataRecord(0, {0, "A", 1}, {0, "B", 2}, 23 * 3600 + 30 * 60))
        .Add(DataRecord(0, {0, "A", 1}, {0, "B", 2}, 23 * 3600 + 50 * 60));
    w.SetRecordList(&list.List);
    w.TimeType = 1;
    w.SpanHours = 0;
    w.SpanMinutes = 59;
    w.ModifierState = 1;
    w.Chart1MouseWheel(120);  // 0:59 + 1 min = 1 h
    const TDateTimeParts p = DecodeDateTime(w.TimeAxisMax());
    EXPECT_EQ(p.Year, 2000);
    EXPECT_EQ(p.Month, 1);
    EXPECT_EQ(p.Day, 1);
    EXPECT_EQ(p.Hour, 0);
    EXPECT_EQ(p.Minute, 30);
}

TEST_F(RecordGraphWindow, UndoZoomRestoresLoadedThenSavedRange)
{
    LoadRamp(10);  // 90 s of records
    const TDateTime t0 = w.TimeAxisMin(), t1 = w.TimeAxisMax();
    w.SetTimeAxis(t0 + 10.0 / 86400, t0 + 20.0 / 86400);  // as a zoom leaves it
    w.SetValueAxis(1, 2);
    w.Chart1UndoZoom();
    EXPECT_EQ(SecondsBetween(t0, w.TimeAxisMin()), 0) << "before any wheel step: the list's range";
    EXPECT_EQ(SecondsBetween(t1, w.TimeAxisMax()), 0);
    EXPECT_DOUBLE_EQ(w.ValueAxisMin(), w.YMin);
    EXPECT_DOUBLE_EQ(w.ValueAxisMax(), w.YMax);

    w.ModifierState = 1;
    w.Chart1MouseWheel(-120);  // span 0:0:59
    w.SetTimeAxis(t0 + 10.0 / 86400, t0 + 20.0 / 86400);
    w.Chart1UndoZoom();
    EXPECT_EQ(SecondsBetween(t0, w.TimeAxisMin()), 0);
    EXPECT_EQ(SecondsBetween(t0, w.TimeAxisMax()), 59);
}

TEST_F(RecordGraphWindow, ModifierStateFollowsKeysAndCtrlPansVertically)
{
    // As the platform reports them: the modifiers held before the key's own change.
    Key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(w.ModifierState, 1);
    Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier);
    EXPECT_EQ(w.ModifierState, 4);
    Key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.ModifierState, 3);
    Key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(w.ModifierState, 0);
    Key(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(w.ModifierState, 2);
    Key(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(w.ModifierState, 0);
    // Keys pressed in the list reach the window first.
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(w.vst, &ctrl);
    EXPECT_EQ(w.ModifierState, 1);

    LoadRamp(10);
    w.SetValueAxis(-7, 70);  // as a vertical pan leaves the axis
    w.Chart1Scroll();
    EXPECT_EQ(w.YMin, -7);
    EXPECT_EQ(w.YMax, 70);
    // Not in the data-analysis mode and not after a list click.
    w.Zoom1Click(w.DataView1);
    w.SetValueAxis(-8, 80);
    w.Chart1Scroll();
    EXPECT_EQ(w.YMax, 70);
}

TEST_F(RecordGraphWindow, DataAnalysisModeDrawsTheCursorBoxes)
{
    LoadRamp(30);
    pugi::xml_document doc;
    pugi::xml_node section = doc.append_child("_8").append_child("ZT8RecMemGraph");
    for (int i = 0; i < 35; ++i)
        section.append_child(("t" + std::to_string(i)).c_str()).text().set(("text " + std::to_string(i)).c_str());
    w.resize(631, 373);
    QApplication::processEvents();
    w.Chart1->replot();
    const QRect plot = w.PlotRect();
    const QPoint at = plot.center();
    const double x = w.Chart1->xAxis->pixelToCoord(at.x()), y = w.Chart1->yAxis->pixelToCoord(at.y());

    // Zoom mode: the cursor does not move and nothing is drawn.
    w.ChartTool1Change(at.x(), at.y(), x, y);
    EXPECT_TRUE(w.CursorXText.isEmpty());
    const auto silverAt = [&](QPoint p) {
        const QImage img = w.Chart1->grab().toImage();
        return img.pixelColor(p) == QColor(0xC0, 0xC0, 0xC0);
    };
    // Inside each box, clear of its centred text.
    const QPoint valueBox(2, at.y() - 8);
    const QPoint timeBox(at.x() - 28, plot.bottom() + 4);
    EXPECT_FALSE(silverAt(valueBox));

    w.Zoom1Click(w.DataView1);
    EXPECT_EQ(w.MouseMode, 1);
    EXPECT_TRUE(w.DataView1->isChecked());
    EXPECT_FALSE(w.Zoom1->isChecked());
    EXPECT_TRUE(w.ChartTool1Active);
    EXPECT_EQ(w.Chart1->selectionRectMode(), QCP::srmNone);
    w.ChartTool1Change(at.x(), at.y(), x, y);
    EXPECT_EQ(w.CursorX, at.x());
    EXPECT_EQ(w.CursorXText, w.TimeLabel(FromChartKey(x)));
    EXPECT_EQ(w.CursorXText.size(), 8) << "hh:nn:ss";
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_TRUE(silverAt(valueBox));
    EXPECT_TRUE(silverAt(timeBox));
    rectest::Shot(w, "zt8_record_graph_cursor.png");

    // A remembered pixel outside the plot rectangle draws nothing until the cursor moves.
    w.CursorX = plot.right() + 5;
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_FALSE(silverAt(valueBox));

    // "#.00" read-out of the value: no leading zero, and halves rounded away from zero on the
    // decimal text as the settings dialog rounds them (2.675 is 2.67499... in binary).
    const struct {
        double Value;
        const char* Text;
    } readouts[] = {
        {0.5, ".50"},     {-12.345, "-12.35"}, {2.675, "2.68"}, {1.005, "1.01"},  {-2.675, "-2.68"},
        {0.125, ".13"},   {-0.125, "-.13"},    {0.004, ".00"},  {-0.004, ".00"},  {0.0, ".00"},
        {1234.5, "1234.50"},
    };
    for (const auto& r : readouts) {
        w.ChartTool1Change(at.x(), at.y(), x, r.Value);
        EXPECT_EQ(w.CursorYText, r.Text) << r.Value;
    }

    // The language's caption for the chosen mode goes to the button.
    w.SetLanguage(doc.child("_8"));
    w.Zoom1Click(w.Zoom1);
    EXPECT_EQ(w.LMDSpeedButton1->text(), "text 12");
    EXPECT_FALSE(w.ChartTool1Active);
    EXPECT_EQ(w.Chart1->selectionRectMode(), QCP::srmCustom);
}

TEST_F(RecordGraphWindow, LanguageSectionAndDialogTexts)
{
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("_8");
    pugi::xml_node section = node.append_child("ZT8RecMemGraph");
    section.append_child("t0").text().set("Graph");
    section.append_child("t1").text().set("Nr");
    w.SetLanguage(node);
    EXPECT_EQ(w.windowTitle(), "Graph");
    EXPECT_EQ(w.vst->headerItem()->text(0), "Nr");
    EXPECT_EQ(w.vst->headerItem()->text(2), QString::fromUtf8("태그 이름")) << "short section keeps the design";
    EXPECT_EQ(w.btnSetCfg->text(), QString::fromUtf8("그래프 설정"));
    w.btnSetCfgClick();
    ASSERT_NE(w.SettingsDialog(), nullptr);
    EXPECT_EQ(w.SettingsDialog()->cbxType->itemText(2), QString::fromUtf8("시분초(hh:nn:ss)"))
        << "a short section: the window's own time types";
    w.SettingsDialog()->reject();
    QApplication::processEvents();

    for (int i = 2; i < 35; ++i)
        section.append_child(("t" + std::to_string(i)).c_str()).text().set(("e" + std::to_string(i)).c_str());
    w.SetLanguage(node);
    EXPECT_EQ(w.vst->headerItem()->text(7), "e8");
    EXPECT_EQ(w.btnSetCfg->text(), "e9");
    EXPECT_EQ(w.btnShowList->text(), "e10");
    EXPECT_EQ(w.LMDSpeedButton1->text(), "e11");
    EXPECT_EQ(w.Zoom1->text(), "e12");
    EXPECT_EQ(w.DataView1->text(), "e13");
    EXPECT_EQ(w.LMDSpeedButton2->text(), "e34");
    EXPECT_EQ(w.SaveImage1->text(), "e34");
    w.btnSetCfgClick();
    graphcfg::TfrmGraphCfg* dlg = w.SettingsDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "e14");
    EXPECT_EQ(dlg->GroupBox1->title(), "e15");
    EXPECT_EQ(dlg->lbSecLabel->text(), "e19");
    EXPECT_EQ(dlg->chkPointShow->text(), "e24");
    EXPECT_EQ(dlg->btnOk->text(), "e27");
    EXPECT_EQ(dlg->LMDButton1->text(), "e28");
    EXPECT_EQ(dlg->cbxType->itemText(0), "e29");
    EXPECT_EQ(dlg->cbxType->itemText(4), "e33");
    EXPECT_EQ(dlg->cbxType->currentIndex(), 2);
    dlg->reject();
}

TEST_F(RecordGraphWindow, ImageSaveForcesTheFiltersExtensionAndDropsALateAnswer)
{
    LoadRamp(5);
    QTemporaryDir dir;
    w.ChooseImageFile = [&](TfrmGraph::TImageChosen done) { done(dir.path() + "/chart.pdf", 1); };
    w.LMDSpeedButton2->click();
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/chart.bmp"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/chart.pdf"));
    w.ChooseImageFile = [&](TfrmGraph::TImageChosen done) { done(dir.path() + "/vector.bmp", 2); };
    w.SaveImage1->trigger();
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/vector.pdf"));
    EXPECT_TRUE(ReadAll(dir.path() + "/vector.pdf").rfind("%PDF", 0) == 0);

    TfrmGraph::TImageChosen pending;
    {
        TfrmGraph other;
        other.ChooseImageFile = [&](TfrmGraph::TImageChosen done) { pending = done; };
        other.SaveImage1Click();
    }
    ASSERT_TRUE(pending);
    pending(dir.path() + "/late.bmp", 1);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/late.bmp"));
}

TEST_F(RecordGraphWindow, DraggingZoomsUndoesAndPans)
{
    LoadRamp(30);  // 290 s
    w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    const QRect plot = w.PlotRect();
    const auto mouse = [this](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), QPointF(w.Chart1->mapToGlobal(p)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w.Chart1, &e);
    };
    const auto drag = [&](QPoint from, QPoint to, Qt::MouseButton button) {
        mouse(QEvent::MouseButtonPress, from, button, button);
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
        mouse(QEvent::MouseMove, to, Qt::NoButton, button);
        mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton);
    };
    const QPoint a = plot.topLeft() + QPoint(20, 20), b = plot.center();

    drag(a, b, Qt::LeftButton);  // a rectangle drawn to the right zooms in
    const long long zoomed = SecondsBetween(w.TimeAxisMin(), w.TimeAxisMax());
    EXPECT_GT(zoomed, 0);
    EXPECT_LT(zoomed, 200);
    EXPECT_LT(w.ValueAxisMax(), w.YMax);
    // A click on the chart keeps the zoom.
    mouse(QEvent::MouseButtonPress, b, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(SecondsBetween(w.TimeAxisMin(), w.TimeAxisMax()), zoomed);
    drag(b, a, Qt::LeftButton);  // drawn to the left: undone, to the loaded range
    EXPECT_EQ(SecondsBetween(w.TimeAxisMin(), w.TimeAxisMax()), 290);
    EXPECT_DOUBLE_EQ(w.ValueAxisMax(), w.YMax);

    // Ctrl: once panning has begun it runs vertically only, and the value range follows it.
    w.ModifierState = 1;
    drag(b, b + QPoint(0, 20), Qt::RightButton);
    const TDateTime t0 = w.TimeAxisMin();
    EXPECT_NE(w.YMax, w.YMin);
    drag(b, b + QPoint(60, 40), Qt::RightButton);
    EXPECT_EQ(SecondsBetween(t0, w.TimeAxisMin()), 0);
    EXPECT_DOUBLE_EQ(w.YMax, w.ValueAxisMax());
    EXPECT_DOUBLE_EQ(w.YMin, w.ValueAxisMin());
    // Without Ctrl both directions again.
    w.ModifierState = 0;
    drag(b, b + QPoint(5, 0), Qt::RightButton);
    drag(b, b + QPoint(60, 0), Qt::RightButton);
    EXPECT_LT(w.TimeAxisMin(), t0);

    // The data-analysis mode does not zoom.
    w.Zoom1Click(w.DataView1);
    const TDateTime before = w.TimeAxisMin(), beforeMax = w.TimeAxisMax();
    drag(a, b, Qt::LeftButton);
    EXPECT_EQ(SecondsBetween(before, w.TimeAxisMin()), 0);
    EXPECT_EQ(SecondsBetween(beforeMax, w.TimeAxisMax()), 0);
}

// ---------------------------------------------------------------- memory

namespace {

// Data records of two channels "CH-1" and "CH-2", ten seconds apart.
void FillRamp(TOwnedList& list, int count)
{
    for (int i = 0; i < count; ++i)
        list.Add(DataRecord(0x11, {0, "CH-1", int16_t(i % 1000)}, {0, "CH-2", int16_t(-(i % 1000))}, kT2 + uint32_t(10 * i)));
}

struct TMemoryRoomGuard {
    explicit TMemoryRoomGuard(long long bytes) { vqx::SetMemoryRoom(bytes); }
    ~TMemoryRoomGuard() { vqx::SetMemoryRoom(-1); }
};

}  // namespace

// A record list that does not fit the memory left is not shown: each viewer stays empty and
// names the channels and the figures; with room the same list is shown whole.
TEST(RecordViewerMemory, AListThatDoesNotFitIsRefusedWithTheFigures)
{
    TOwnedList list;
    FillRamp(list, 30000);
    TfrmGraph graph;
    TfrmSpreadView grid;
    std::vector<std::string> said;
    graph.ShowError = grid.ShowError = [&](const std::string& text) { said.push_back(text); };
    {
        // 17 MB left, 16 of them kept back for the window itself.
        const TMemoryRoomGuard room(17LL << 20);
        graph.SetRecordList(&list.List);
        grid.SetRecordList(&list.List);
    }
    EXPECT_EQ(graph.Series1->dataCount(), 0);
    EXPECT_EQ(graph.Series2->dataCount(), 0);
    EXPECT_EQ(graph.vst->topLevelItemCount(), 0);
    EXPECT_EQ(grid.Model()->rowCount({}), 0);
    // 30000 records: 96 bytes each in the chart (2.7 MB), 128 in the grid (3.7 MB).
    EXPECT_EQ(said, (std::vector<std::string>{
                        "The records of CH-1, CH-2 are not shown: its 30000 records need 3 MB of memory, 1 MB are free",
                        "The records of CH-1, CH-2 are not shown: its 30000 records need 4 MB of memory, 1 MB are free"}));

    said.clear();
    graph.SetRecordList(&list.List);
    grid.SetRecordList(&list.List);
    EXPECT_EQ(graph.Series1->dataCount(), 30000);
    EXPECT_EQ(graph.Series2->dataCount(), 30000);
    EXPECT_EQ(grid.Model()->rowCount({}), 30000);
    EXPECT_TRUE(said.empty());
}

// The same under a real address-space limit, in a child process whose limit counts from what it
// maps at its start (so the sanitizers' own reservations do not count): each viewer shows the
// list whole or gives its message; none dies of a signal.
TEST(RecordViewerMemory, AListUnderAnAddressSpaceLimitNeverEndsTheProgram)
{
    constexpr int kRecords = 300000;
    TOwnedList list;
    FillRamp(list, kRecords);
    struct TCase {
        const char* Name;
        bool Graph;
        long long RoomPerRecord;
        bool Shown;
    };
    const TCase cases[] = {
        {"graph without room", true, 16, false},
        {"graph with room", true, 400, true},
        {"grid without room", false, 16, false},
        {"grid with room", false, 400, true},
    };
    // The windows are made before the limit: what is measured is the list, not the window.
    TfrmGraph graph;
    TfrmSpreadView grid;
    graph.show();
    grid.show();
    QApplication::processEvents();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int status = vqxtest::RunWithRecordRoom((4LL << 20) + kRecords * c.RoomPerRecord, [&] {
            std::vector<std::string> said;
            graph.ShowError = grid.ShowError = [&](const std::string& text) { said.push_back(text); };
            int shown = -1;
            if (c.Graph) {
                graph.SetRecordList(&list.List);
                shown = graph.Series1->dataCount();
            } else {
                grid.SetRecordList(&list.List);
                shown = grid.Model()->rowCount({});
            }
            if (c.Shown)
                return shown == kRecords && said.empty() ? 0 : 4;
            return shown == 0 && said.size() == 1 && said[0].rfind("The records of CH-1, CH-2 are not shown: its 300000", 0) == 0
                       ? 0
                       : 5;
        });
        ASSERT_NE(status, -1) << "the child did not end in time";
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

namespace {

void WriteGroupFile(const QString& path, long long bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::number(bytes));
}

}  // namespace

// On a desktop with no address-space limit the room is the control group's (or the machine's):
// in a process whose group is named by the environment, the viewers refuse a list that does not
// fit that group with their figures, the grid's CSV export refuses a text that does not fit with
// a message of memory and writes no file, and with room both are done. The group's files are
// read anew at every check, so one process walks the three rooms. Run by the case below.
TEST(RecordViewerMemory, DISABLED_ARoomTakenByTheControlGroup)
{
    constexpr long long MB = 1LL << 20;
    const char* named = std::getenv("VQX_CGROUP_DIR");
    ASSERT_TRUE(named);
    const QString group = QString::fromUtf8(named);
    WriteGroupFile(group + "/memory.max", 20 * MB);
    WriteGroupFile(group + "/memory.current", 0);
    TOwnedList list;
    FillRamp(list, 60000);
    QTemporaryDir dir;
    const QString csv = dir.filePath("records.csv");
    TfrmGraph graph;
    TfrmSpreadView grid;
    std::vector<std::string> said;
    graph.ShowError = grid.ShowError = [&](const std::string& text) { said.push_back(text); };
    // 20 MB in the group, 16 kept back: 4 MB for 60000 records of 96 bytes in the chart (5.5 MB)
    // and 128 in the grid (7.3 MB).
    graph.SetRecordList(&list.List);
    grid.SetRecordList(&list.List);
    EXPECT_EQ(graph.Series1->dataCount(), 0);
    EXPECT_EQ(grid.Model()->rowCount({}), 0);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "The records of CH-1, CH-2 are not shown: its 60000 records need 6 MB of memory, 4 MB are free",
                        "The records of CH-1, CH-2 are not shown: its 60000 records need 8 MB of memory, 4 MB are free"}));

    // 28 MB: 12 MB free; the viewers fit, the CSV text of 256 bytes a record (14.6 MB) does not.
    WriteGroupFile(group + "/memory.max", 28 * MB);
    said.clear();
    graph.SetRecordList(&list.List);
    grid.SetRecordList(&list.List);
    EXPECT_EQ(graph.Series1->dataCount(), 60000);
    EXPECT_EQ(grid.Model()->rowCount({}), 60000);
    EXPECT_TRUE(said.empty());
    grid.ChooseSaveFile = [&](TfrmSpreadView::TFileChosen done) { done(csv); };
    grid.btnSetCfg->click();
    EXPECT_EQ(said, std::vector<std::string>{csv.toStdString() +
                                             " is not written: the CSV text of CH-1, CH-2 (60000 records) needs 15 MB of "
                                             "memory, 12 MB are free"});
    EXPECT_FALSE(QFileInfo::exists(csv));

    // 100 MB: written.
    WriteGroupFile(group + "/memory.max", 100 * MB);
    said.clear();
    grid.btnSetCfg->click();
    EXPECT_TRUE(said.empty());
    EXPECT_GT(QFileInfo(csv).size(), 60000 * 60);
}

TEST(RecordViewerMemory, ARoomTakenByTheControlGroupIsCheckedWithoutAnyAddressSpaceLimit)
{
    QTemporaryDir dir;
    VQX_EXPECT_CASE_PASSES("RecordViewerMemory.DISABLED_ARoomTakenByTheControlGroup",
                           {{"VQX_CGROUP_DIR", dir.path().toStdString()}}, 300);
}

// Under an address-space limit the grid's CSV export gives its file or its message, never an
// exception: 300000 records at 256 bytes (74 MB) do not fit 8 MB beyond what is kept back, and
// nothing is written; with 160 MB the file is written whole. Run by the case below, so the
// limit is real.
TEST(RecordViewerMemory, DISABLED_TheCsvExportUnderAnAddressSpaceLimit)
{
    constexpr int kRecords = 300000;
    TOwnedList list;
    FillRamp(list, kRecords);
    TfrmSpreadView grid;
    grid.SetRecordList(&list.List);
    grid.TimeOfDay = [] { return std::string("08:09:10"); };
    ASSERT_EQ(grid.Model()->rowCount({}), kRecords);
    QTemporaryDir dir;
    for (const long long room : {8LL << 20, 160LL << 20}) {
        const bool fits = room > (8LL << 20);
        SCOPED_TRACE(fits ? "with room" : "without room");
        const QString csv = dir.filePath(fits ? "with.csv" : "without.csv");
        std::string why;
        bool written = false;
        {
            const vqxtest::TRecordRoomLimit limit(room);
            ASSERT_TRUE(limit.Set);
            written = grid.SaveCsv(csv, &why);
        }
        if (fits) {
            EXPECT_TRUE(written) << why;
        } else {
            EXPECT_FALSE(written);
            EXPECT_EQ(why.rfind(csv.toStdString() +
                                    " is not written: the CSV text of CH-1, CH-2 (300000 records) needs 74 MB of memory, ",
                                0),
                      0u)
                << why;
        }
        EXPECT_EQ(QFileInfo::exists(csv), fits);
    }
    // Whole: the banner, the header line, then one line for each record in order. Record i
    // (0-based) holds i mod 1000 and its negation with one decimal, kT2 + 10 i seconds.
    const std::string file = ReadAll(dir.filePath("with.csv"));
    const std::string stars(52, '*');
    const std::string head = stars + "\r\nZT8 Record Memory Backup Data\r\nDate :  08:09:10\r\n" + stars + "\r\n\r\n" +
                             "No,Time,Ch1 Name,PV,Unit,Stauts,AL1,AL2,,Ch2 Name,PV,Unit,Stauts,AL1,AL2\r\n\r\n" +
                             "0001,01 02/02 01:01:01,CH-1,0.0,\u2103,NORMAL,NONE,NONE,,CH-2,0.0,\u2103,NORMAL,NONE,NONE\r\n" +
                             "0002,01 02/02 01:01:11,CH-1,0.1,\u2103,NORMAL,NONE,NONE,,CH-2,-0.1,\u2103,NORMAL,NONE,NONE\r\n";
    EXPECT_EQ(file.substr(0, head.size()), head);
    // Record 9999: 99990 s after kT2 is a day, 3 h 46 min 30 s later.
    EXPECT_NE(file.find("\r\n10000,01 02/03 04:47:31,CH-1,99.9,\u2103,NORMAL,NONE,NONE,,CH-2,-99.9,\u2103,NORMAL,NONE,NONE\r\n"),
              std::string::npos);
    // The last, record 299999: 2999990 s after kT2 is 34 days, 17 h 19 min 50 s later.
    const std::string last =
        "\r\n300000,01 03/05 18:20:51,CH-1,99.9,\u2103,NORMAL,NONE,NONE,,CH-2,-99.9,\u2103,NORMAL,NONE,NONE\r\n";
    ASSERT_GE(file.size(), last.size());
    EXPECT_EQ(file.substr(file.size() - last.size()), last);
    // Seven banner and header lines, then the 300000 records.
    size_t lines = 0;
    for (size_t at = file.find("\r\n"); at != std::string::npos; at = file.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 300007u);
}

TEST(RecordViewerMemory, TheCsvExportUnderAnAddressSpaceLimitGivesItsFileOrItsMessage)
{
    VQX_EXPECT_CASE_PASSES("RecordViewerMemory.DISABLED_TheCsvExportUnderAnAddressSpaceLimit", {}, 300);
}

// Run in a process of its own by the case below: a list refused close to an address-space
// limit, told in the program's message box, then the windows shown and painted twice with events
// between, then a small list shown. The room beyond what every window keeps back is 32 MB, below
// the 37 and 49 MB the list needs; the pool threads the first paint starts must find their room
// in what is kept back.
TEST(RecordViewerMemory, DISABLED_RefusedNearTheLimitThenPainted)
{
    constexpr int kRecords = 400000;
    TOwnedList list, small;
    FillRamp(list, kRecords);
    FillRamp(small, 50);
    TfrmSpreadView grid;
    TfrmGraph graph;
    grid.resize(1000, 700);
    graph.resize(1000, 700);
    // Nothing painted yet: the pool threads start with the first paint, after the refusal.
    ASSERT_EQ(vqx::PooledThreadsRunning(), 0);
    std::vector<std::string> said;
    const auto tell = [&](const std::string& text) {
        said.push_back(text);
        OpenMsgNotify(text, "OK", &grid);
    };
    grid.ShowError = graph.ShowError = tell;
    ASSERT_TRUE(vqxtest::LimitRecordRoom(32LL << 20));
    grid.SetRecordList(&list.List);
    graph.SetRecordList(&list.List);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("The records of CH-1, CH-2 are not shown: its 400000 records need 49 MB of memory", 0), 0u)
        << said[0];
    EXPECT_EQ(said[1].rfind("The records of CH-1, CH-2 are not shown: its 400000 records need 37 MB of memory", 0), 0u)
        << said[1];
    grid.show();
    graph.show();
    for (int paint = 0; paint < 2; ++paint) {
        // A smooth scaling, as a scaled paint does, hands its bands to the pool threads.
        EXPECT_FALSE(graph.grab().toImage().scaled(640, 448, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull());
        EXPECT_FALSE(grid.grab().isNull());

        EXPECT_FALSE(graph.grab().isNull());
        grid.repaint();
        graph.repaint();
        vqxtest::WaitFor([] { return false; }, 300);
    }
    grid.SetRecordList(&small.List);
    graph.SetRecordList(&small.List);
    EXPECT_EQ(grid.Model()->rowCount({}), 50) << said.back();
    EXPECT_EQ(graph.Series1->dataCount(), 50) << said.back();
    EXPECT_FALSE(grid.grab().isNull());
}

// The program never freezes on a refusal: the case above, in a fresh process under its limit,
// ends by itself and passes. A paint that waits for a pool thread that could not start would
// hold it until it is killed.
TEST(RecordViewerMemory, ARefusalNearTheLimitLeavesRoomToPaint)
{
    VQX_EXPECT_CASE_PASSES("RecordViewerMemory.DISABLED_RefusedNearTheLimitThenPainted", {}, 300);
}

// Run in a process of its own by the case below, under an address-space limit of what the process
// maps once it holds a list of 3,000,000 records, and VQX_TEST_ROOM_MB more: the grid is shown
// and painted empty first, as Connect does, then the list is refused (its rows need 367 MB at 128
// bytes each) and told, the refusal's trace line being the first of the process, then the grid
// and the message box are painted twice with scaled paints, which hand their bands to the pool's
// threads. Every one of those paints ends, and the refusal stays shown.
TEST(RecordViewerMemory, DISABLED_AHugeListRefusedAtALimitThenPainted)
{
    const char* roomText = std::getenv("VQX_TEST_ROOM_MB");
    ASSERT_NE(roomText, nullptr);
    const long long room = std::atoll(roomText) << 20;
    constexpr int kRecords = 3000000;
    TOwnedList list;
    FillRamp(list, kRecords);
    ASSERT_TRUE(vqxtest::LimitAddressGrowth(room, true));
    TfrmSpreadView grid;
    grid.resize(1000, 700);
    std::vector<std::string> said;
    grid.ShowError = [&](const std::string& text) {
        said.push_back(text);
        OpenMsgNotify(text, "OK", &grid);
    };
    const auto paint = [&](QWidget* w) {
        EXPECT_FALSE(w->grab().toImage().scaled(640, 448, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull());
        w->repaint();
    };
    grid.show();
    paint(&grid);
    grid.SetRecordList(&list.List);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("The records of CH-1, CH-2 are not shown: its 3000000 records need 367 MB of memory, ", 0),
              0u)
        << said[0];
    EXPECT_EQ(grid.Model()->rowCount({}), 0);
    for (int round = 0; round < 2; ++round) {
        paint(&grid);
        QLabel* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            for (QLabel* label : w->findChildren<QLabel*>())
                if (w->isVisible() && label->text().toStdString() == said[0]) {
                    shown = label;
                    paint(w);
                }
        EXPECT_NE(shown, nullptr) << "the refusal is not shown";
        vqxtest::WaitFor([] { return false; }, 100);
    }
}

// A refused list never freezes the program nor goes untold, at rooms where no thread of the pool
// fits beside the window's own 16 MB, where one fits (72 MB each) and where two do: each child
// ends by itself within its bound and passes. Two runs of each; a paint that waited for a thread
// that could not start, or a refusal lost to an exception, failed most runs.
TEST(RecordViewerMemory, AHugeListRefusedAtAnyLimitIsShownAndPainted)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer cannot run under an address-space limit; the AddressSanitizer build runs this";
#endif
#endif
    for (const int roomMb : {40, 100, 180})
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(roomMb);
            SCOPED_TRACE(run);
            VQX_EXPECT_CASE_PASSES("RecordViewerMemory.DISABLED_AHugeListRefusedAtALimitThenPainted",
                                   {{"VQX_TEST_ROOM_MB", std::to_string(roomMb)}}, 300);
        }
}

// Whatever time format the operator types and however narrow the window, the time labels stand
// apart and at least one stands on the plot.
TEST_F(RecordGraphWindow, TimeLabelsStandApartWithAnyFormatAtAnyWidth)
{
    // Records every ten seconds: 30 s, 110 s and 290 s of them.
    for (const int records : {4, 12, 30})
        for (const char* format : {"hh:nn:ss", "nn:ss:zzz", "yyyy-mm-dd hh:nn:ss.zzz"}) {
            SCOPED_TRACE(records);
            SCOPED_TRACE(format);
            LoadRamp(records);
            w.btnSetCfgClick();
            graphcfg::TfrmGraphCfg* dlg = w.SettingsDialog();
            ASSERT_NE(dlg, nullptr);
            dlg->lbTimeType->setText(format);
            dlg->btnOk->click();
            vqxtest::RunPosted();
            for (const int width : {w.minimumWidth(), 500, 900}) {
                SCOPED_TRACE(width);
                w.resize(width, 500);
                QApplication::processEvents();
                w.Chart1->replot(QCustomPlot::rpImmediateRefresh);
                const QCPAxis* time = w.Chart1->xAxis;
                const QRect plot = w.Chart1->axisRect()->rect();
                ExpectTimeLabelsStandApart(time, plot.left(), plot.right());
            }
        }
}
