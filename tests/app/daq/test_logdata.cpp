// The log data view: grid layout from the units' row blocks and the CSV file written from it.
#include "ClsLogData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vqx::daq;

namespace {

const double kT0 = DateTimeToValue(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4, 250)));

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
    v.Blocks.Add(Block("B", 0));
    v.Blocks.Add(Block("C", 2));
    v.Header = {"Proj", "Co", "Me", "About"};
    v.BuildView();
    EXPECT_EQ(v.ColumnCount(), 6);
    EXPECT_EQ(v.RowCount(), 19);
    // Fixed rows.
    EXPECT_EQ(v.CellText(0, 0), "Date");
    EXPECT_EQ(v.CellText(0, 1), v.BuildTime.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString());
    EXPECT_EQ(v.CellText(1, 1), "Proj");
    EXPECT_EQ(v.CellText(4, 0), "Description");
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
    EXPECT_EQ(v.CellText(16, 0), "");
    EXPECT_EQ(v.CellText(16, 1), "");
    EXPECT_EQ(v.CellText(17, 1), "3.5");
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
    EXPECT_NE(csv.find("Tag Name,\"a,b\",Tag Name,\"say \"\"hi\"\"\"\r\n"), std::string::npos) << csv;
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
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), v.CSVText());
    std::string error;
    EXPECT_FALSE(v.SaveCSV(dir.path().toStdString() + "/missing/log.csv", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(v.SaveCSV("log.csv"));  // no folder part: nothing written
    EXPECT_FALSE(QFile::exists("log.csv"));
}

TEST(LogDataView, ClearFreesTheBlocks)
{
    TLogDataView v;
    v.Blocks.Add(Block("A", 3));
    v.BuildView();
    v.ClearData();
    EXPECT_EQ(v.Blocks.Count, 0);
    EXPECT_EQ(v.RowCount(), 0);
    EXPECT_EQ(v.ColumnCount(), 0);
}

}  // namespace
