// The log data view: grid layout from the units' row blocks and the CSV file written from it.
#include "ClsLogControl.h"
#include "ClsLogData.h"
#include "FullDisk.h"
#include "MakeDateTime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

using namespace vqx::daq;

namespace {

// Base stamp of the sample cells, in days with the clock time as fraction. The grid texts below
// follow from it: cell 0 reads 09:05:04.250 and cell 1 reads 09:05:05.250.
const double kT0 = MakeDateTime(2026, 3, 7, 9, 5, 4, 250);

// Makes one channel's block on the heap; the tests hand it to a view's Blocks and never delete it
// themselves. The default invalidAt of -1 matches no index, so every cell is valid.
TLogDataList* Block(const char* tag, int cells, int invalidAt = -1)
{
    auto* b = new TLogDataList;
    std::snprintf(b->DeviceModel, sizeof b->DeviceModel, "%s", "Model");
    b->UnitAddress = 3;
    std::snprintf(b->Source, sizeof b->Source, "%s", "CH1");
    std::snprintf(b->TagName, sizeof b->TagName, "%s", tag);
    std::snprintf(b->Unit, sizeof b->Unit, "%s", "V");
    std::snprintf(b->Description, sizeof b->Description, "%s", "desc");
    for (int i = 0; i < cells; ++i) {
        TLogData c;
        c.Valid = i == invalidAt ? 0 : 1;
        // One second is 1/86400 of a day, so cells lie a second apart. A failed cell gets a stamp
        // too, so its blank time in the grid is not due to a missing one.
        c.Time = kT0 + i / 86400.0;
        c.Value = c.Valid ? std::to_string(i) + ".5" : std::string();
        b->Cells.Add(c);
    }
    return b;
}

TEST(LogDataView, LaysOutTwoColumnsPerChannelBelowFourteenHeaderRows)
{
    TLogDataView v;
    v.Blocks.Add(Block("A", 5, 2));
    // A channel without cells still takes its column pair, here columns 2 and 3, which moves C to
    // columns 4 and 5.
    v.Blocks.Add(Block("B", 0));
    v.Blocks.Add(Block("C", 2));
    v.Header = {"Proj", "Co", "Me", "About"};
    v.BuildView();
    // Three channels times two columns make 6; 14 header rows plus the 5 cells of the longest
    // channel make 19.
    EXPECT_EQ(v.ColumnCount(), 6);
    EXPECT_EQ(v.RowCount(), 19);
    // Fixed rows.
    EXPECT_EQ(v.CellText(0, 0), "Date");
    // The expected text comes from the view's own BuildTime, not from a second look at the clock,
    // which could differ by milliseconds.
    EXPECT_EQ(v.CellText(0, 1), v.BuildTime.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString());
    EXPECT_EQ(v.CellText(1, 1), "Proj");
    EXPECT_EQ(v.CellText(4, 0), "Description");
    // The project texts stand in the first column pair only, while rows 6 to 13 repeat for each
    // channel.
    EXPECT_EQ(v.CellText(1, 2), "");
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(v.CellText(6, 2 * ch), "Device");
        EXPECT_EQ(v.CellText(7, 2 * ch + 1), "3");
        EXPECT_EQ(v.CellText(13, 2 * ch), "Time");
        EXPECT_EQ(v.CellText(13, 2 * ch + 1), "Data");
    }
    EXPECT_EQ(v.CellText(9, 5), "C");
    // Row 14 + i: each channel's own i-th cell; empty pairs for missing and failed cells.
    EXPECT_EQ(v.CellText(14, 0), "2026-03-07 09:05:04.250");
    EXPECT_EQ(v.CellText(14, 1), "0.5");
    EXPECT_EQ(v.CellText(15, 4), "2026-03-07 09:05:05.250");
    EXPECT_EQ(v.CellText(15, 5), "1.5");
    // Row 16 is A's cell 2, the one made invalid. It keeps its row, so cell 3 still stands at row
    // 17 instead of moving up.
    EXPECT_EQ(v.CellText(16, 0), "");
    EXPECT_EQ(v.CellText(16, 1), "");
    EXPECT_EQ(v.CellText(17, 1), "3.5");
    // B has no cells at all, and C ends after row 15, so both are blank here although A goes on.
    EXPECT_EQ(v.CellText(14, 2), "");
    EXPECT_EQ(v.CellText(17, 4), "");
}

TEST(LogDataView, QuotesCellsThatHoldSeparatorsQuotesOrLineBreaks)
{
    TLogDataView v;
    v.Blocks.Add(Block("a,b", 1));
    v.Blocks.Add(Block("say \"hi\"", 1));
    v.Header = {"two\nlines", "", "", ""};
    v.BuildView();
    const std::string csv = v.CSVText();
    // The quotes inside a cell are doubled and the whole cell is quoted: say "hi" becomes "say
    // ""hi""". Plain cells such as Tag Name stay unquoted.
    EXPECT_NE(csv.find("Tag Name,\"a,b\",Tag Name,\"say \"\"hi\"\"\"\r\n"), std::string::npos) << csv;
    // The line break stays as it is inside the quotes. Two channels give four columns, so the row
    // ends with two empty cells, hence the two commas.
    EXPECT_NE(csv.find("Title,\"two\nlines\",,\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\nTime,Data,Time,Data\r\n"), std::string::npos);
}

TEST(LogDataView, SavesWholeOrReportsWhy)
{
    QTemporaryDir dir;
    TLogDataView v;
    v.Blocks.Add(Block("A", 2));
    v.BuildView();
    const std::string file = dir.path().toStdString() + "/log.csv";
    ASSERT_TRUE(v.SaveCSV(file));
    // Opened without text mode, so the \r\n row ends are compared byte for byte.
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), v.CSVText());
    std::string error;
    // The folder does not exist, so the save has to fail and fill in the reason. The error
    // argument may be left out, as the calls around this one do.
    EXPECT_FALSE(v.SaveCSV(dir.path().toStdString() + "/missing/log.csv", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(v.SaveCSV("log.csv"));  // no folder part: nothing written
    EXPECT_FALSE(QFile::exists("log.csv"));
}

// A save onto a disk that fills on the way fails and leaves the file that was there.
TEST(LogDataView, ASaveOntoAFullDiskKeepsTheOldFile)
{
    QTemporaryDir dir;
    TLogDataView v;
    v.Blocks.Add(Block("A", 20));
    v.BuildView();
    const QString file = dir.path() + "/log.csv";
    const QByteArray old("old\r\nlog");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    std::string error;
    // Starts as true so that the false expected below can only come from SaveCSV.
    bool saved = true;
    {
        // The limit lasts for this block only; the checks after it read the file under normal
        // conditions.
        const fixture::TFileSizeLimit full(16);
        saved = v.SaveCSV(file.toStdString(), &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.empty());
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
    // Hidden entries are listed as well, so a half-written helper file left beside the log would
    // show up, even one whose name begins with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"log.csv"});
}

TEST(LogDataView, ClearFreesTheBlocks)
{
    TLogDataView v;
    v.Blocks.Add(Block("A", 3));
    v.BuildView();
    // The grid must go along with the blocks: both counts drop to zero without another BuildView.
    v.ClearData();
    EXPECT_EQ(v.Blocks.Count, 0);
    EXPECT_EQ(v.RowCount(), 0);
    EXPECT_EQ(v.ColumnCount(), 0);
}

// The process's local zone for one scope; the zone the suite runs in comes back after it.
class TZoneScope {
public:
    explicit TZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            FHad = true;
            // Copied into a string, because the setenv below may invalidate the pointer that
            // getenv gave.
            FOld = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library take over the changed TZ; the destructor does the same after putting
        // the old value back.
        tzset();
    }
    ~TZoneScope()
    {
        // An unset TZ and an empty one mean different things to the C library, so whether it was
        // set is kept apart from its text.
        if (FHad)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life.
    TZoneScope(const TZoneScope&) = delete;
    TZoneScope& operator=(const TZoneScope&) = delete;

private:
    bool FHad = false;
    std::string FOld;
};

// A sample's stamp is a wall-clock value: its CSV text and a data file's creation time are the
// calendar day and clock time the operator saw, whatever the machine's zone and its rules.
TEST(LogTimes, WallClockTextsAndCreationTimesInEveryZone)
{
    struct Case {
        const char* zone;
        int month, day, hour, minute;  // the local clock when the data file is made (2026)
        double createTime;             // days since 1899-12-30, worked out by hand
    };
    // The same clock time gives the same number in every zone. For 08:30 the fraction is 8.5 / 24
    // = 0.354166..., for noon it is 0.5.
    const Case cases[] = {
        {"UTC", 7, 1, 12, 0, 46204.5},
        {"Europe/Berlin", 1, 15, 8, 30, 46037.354166666664},  // winter, +1 h
        {"Europe/Berlin", 7, 1, 12, 0, 46204.5},              // summer, +2 h
        {"America/New_York", 7, 1, 12, 0, 46204.5},
        {"Asia/Seoul", 1, 15, 8, 30, 46037.354166666664},
        {"Asia/Kolkata", 7, 1, 12, 0, 46204.5},  // a half-hour offset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.month));
        // Set before the view and the QDateTime are made, since both are to work under this zone;
        // it ends with each pass of the loop.
        const TZoneScope zone(c.zone);
        TLogDataView v;
        auto* b = Block("A", 0);
        // Noon on 1 July, 18:00 on 15 January (0.75 of a day) and noon plus 1.25 s. With both
        // seasons in each zone, a shift by summer time would show in one of them.
        for (double stamp : {46204.5, 46037.75, 46204.5 + 1.25 / 86400.0}) {
            TLogData cell;
            cell.Valid = 1;
            cell.Time = stamp;
            cell.Value = "1.0";
            b->Cells.Add(cell);
        }
        v.Blocks.Add(b);
        v.BuildView();
        const std::string csv = v.CSVText();
        EXPECT_NE(csv.find("\r\n2026-07-01 12:00:00.000,1.0\r\n"), std::string::npos) << csv;
        EXPECT_NE(csv.find("\r\n2026-01-15 18:00:00.000,1.0\r\n"), std::string::npos) << csv;
        EXPECT_NE(csv.find("\r\n2026-07-01 12:00:01.250,1.0\r\n"), std::string::npos) << csv;

        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/t.ddf";
        const QDateTime made(QDate(2026, c.month, c.day), QTime(c.hour, c.minute), Qt::LocalTime);
        ASSERT_TRUE(CreateDataFile(path, {}, made));
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The creation time is a double at offset 8, so the file needs at least 8 + 8 bytes before
        // the copy below may read it.
        ASSERT_GE(bytes.size(), 16);
        double createTime = 0;
        std::memcpy(&createTime, bytes.constData() + 8, sizeof createTime);
        // 1e-9 day is about 0.09 ms, room for rounding only; a zone error of half an hour would be
        // off by about 0.02.
        EXPECT_NEAR(createTime, c.createTime, 1e-9);
    }
}

}  // namespace
