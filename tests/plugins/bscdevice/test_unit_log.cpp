// A unit's log: channels for the items in the DAQ list, data-file channel blocks with their
// records, CSV blocks, snapshot and stop.
#include "DataFile.h"
#include "BscDevice.h"
#include "BscTestSupport.h"
#include "BscUnit.h"
#include "FormDAQList.h"
#include "FormIOList.h"
#include "LinkData.h"
#include "LocaleText.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace bscdev;

namespace {

std::string ListParam(const std::string& name, int items)
{
    std::string list;
    for (int i = 0; i < items; ++i)
        list += "<I><Name>v" + std::to_string(i) + "</Name><Data>" + std::to_string(i + 250) + "</Data></I>";
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>0</ParamType><Read>1</Read><CMD>M1</CMD>"
           "<SigType>2</SigType><List>" + list + "</List></P>";
}

std::string NumberParam(const std::string& name, const std::string& cmd)
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>3</ParamType><Read>1</Read><CMD>" + cmd +
           "</CMD><Unit>bar</Unit></P>";
}

TDAQData Sample(double value, int decimals, bool valid = true, const char* text = "")
{
    TDAQData d;
    d.Time = 46000.25;
    d.Value = value;
    d.Decimals = decimals;
    d.Valid = valid ? 1 : 0;
    std::memcpy(d.Text, text, std::min(std::strlen(text), sizeof d.Text));
    return d;
}

struct BscUnitLog : ::testing::Test {
    bsctest::TTempFile file{bsctest::Description(
        NumberParam("PV", "X1") + ListParam("MODE", 20) + NumberParam("SV", "S1") + NumberParam("XX", "Q1"),
        "<IO>0</IO><IO>1</IO><IO>2</IO><IO>3</IO>")};
    TBSCDevice dev;
    std::unique_ptr<TBSCUnit> unit;

    void SetUp() override
    {
        ASSERT_TRUE(dev.Load(file.Path()));
        unit = std::make_unique<TBSCUnit>(7, &dev, 0);
        ASSERT_EQ(unit->IOItems.Count, 4);
        for (int i = 0; i < 3; ++i) {
            unit->IOItems.Items[i].InDaqList = 1;
            unit->IOItems.Items[i].TagName = "7_" + unit->IOItems.Items[i].SourceName;
            unit->IOItems.Items[i].Description = "item " + std::to_string(i);
        }
        unit->IOItems.Items[3].Requested = 1;  // polled, but not in the DAQ list: no channel
        unit->IOItems.Items[0].Decimals = 2;
    }
    bool Request(int command, int kind, QIODevice* stream = nullptr, TTList<TLogDataList*>* list = nullptr)
    {
        TDataFileDevice sink(stream);
        TLogSaveParam p;
        p.Command = command;
        p.Kind = kind;
        p.Stream = stream ? &sink : nullptr;
        p.List = list;
        return unit->SetSaveDataFile(&p);
    }
    void Fill(int a, int b, int c)
    {
        for (int i = 0; i < a; ++i)
            unit->LogChannels.Items[0]->Samples.Add(Sample(1.25 + i, 2, i != 1));
        for (int i = 0; i < b; ++i)
            unit->LogChannels.Items[1]->Samples.Add(Sample(i == 2 ? 999 : 250 + i, 0));
        for (int i = 0; i < c; ++i)
            unit->LogChannels.Items[2]->Samples.Add(Sample(0, -1, true, "BURN"));
    }
};

TEST_F(BscUnitLog, DataFileChannelBlocksAndRecords)
{
    ASSERT_TRUE(Request(LOG_START, LOG_KIND_DATAFILE));
    ASSERT_EQ(unit->LogChannels.Count, 3);
    Fill(2, 1, 0);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &buffer));
    EXPECT_EQ(unit->LogChannels.Count, 3) << "kept until the host has the file whole";
    ASSERT_TRUE(Request(LOG_SAVED, 0));
    EXPECT_EQ(unit->LogChannels.Count, 0);
    const QByteArray bytes = buffer.data();
    ASSERT_EQ(bytes.size(), 3 * 2605 + 3 * 31);

    TDataFileChannel first;
    std::memcpy(&first, bytes.constData(), sizeof first);
    EXPECT_EQ(+first.TypeId, 10);
    EXPECT_EQ(+first.UnitAddress, 7);
    EXPECT_STREQ(first.DeviceModel, "BSC-T");
    EXPECT_STREQ(first.Source, "PV");
    EXPECT_STREQ(first.TagName, "7_PV");
    EXPECT_STREQ(first.Unit, "bar");
    EXPECT_STREQ(first.Description, "item 0");
    EXPECT_EQ(+first.VarType, 3);
    EXPECT_EQ(+first.Decimals, 2);
    EXPECT_EQ(+first.ListCount, 0);
    EXPECT_EQ(+first.SampleCount, 2);
    TDAQData rec;
    std::memcpy(&rec, bytes.constData() + 2605 + 31, sizeof rec);
    EXPECT_EQ(+rec.Value, 2.25);
    EXPECT_EQ(+rec.Valid, 0);

    // The list item: 20 values, of which 16 are written, each with its low byte.
    TDataFileChannel list;
    std::memcpy(&list, bytes.constData() + 2605 + 2 * 31, sizeof list);
    EXPECT_EQ(+list.SignalKind, 2);
    EXPECT_EQ(+list.VarType, 0);
    EXPECT_EQ(+list.ListCount, 16);
    EXPECT_EQ(+list.ListValues[0], 250);
    EXPECT_EQ(+list.ListValues[15], (265 & 0xFF));
    EXPECT_STREQ(list.ListNames[15], "v15");
    EXPECT_EQ(+list.Reserved, 0);
    EXPECT_EQ(+list.SampleCount, 1);
    // The whole block, byte for byte, against one built field by field from zero.
    TDataFileChannel expected;
    std::memset(&expected, 0, sizeof expected);
    expected.TypeId = 10;
    expected.UnitAddress = 7;
    std::strcpy(expected.DeviceModel, "BSC-T");
    std::strcpy(expected.Source, "MODE");
    std::strcpy(expected.TagName, "7_MODE");
    std::strcpy(expected.Description, "item 1");
    expected.SignalKind = 2;
    expected.VarType = 0;
    expected.ListCount = 16;
    for (int k = 0; k < 16; ++k) {
        expected.ListValues[k] = static_cast<uint8_t>(k + 250);
        std::snprintf(expected.ListNames[k], sizeof expected.ListNames[k], "v%d", k);
    }
    expected.SampleCount = 1;
    EXPECT_EQ(std::memcmp(&list, &expected, sizeof expected), 0);
    TDAQData listSample;
    std::memcpy(&listSample, bytes.constData() + 2 * 2605 + 2 * 31, sizeof listSample);
    EXPECT_EQ(+listSample.Value, 250);
}

TEST_F(BscUnitLog, CsvBlocksFromChannelsOfFiveThreeAndNoSamples)
{
    ASSERT_TRUE(Request(LOG_START, LOG_KIND_CSV));
    Fill(5, 3, 0);
    TTList<TLogDataList*> blocks;
    ASSERT_TRUE(Request(LOG_SNAPSHOT, LOG_KIND_CSV, nullptr, &blocks));
    ASSERT_EQ(blocks.Count, 3);
    EXPECT_EQ(blocks.Items[0]->Cells.Count, 5);
    EXPECT_EQ(blocks.Items[1]->Cells.Count, 3);
    EXPECT_EQ(blocks.Items[2]->Cells.Count, 0);
    EXPECT_STREQ(blocks.Items[0]->DeviceModel, "BSC-T");
    EXPECT_EQ(blocks.Items[0]->UnitAddress, 7);
    EXPECT_STREQ(blocks.Items[1]->Source, "MODE");
    EXPECT_EQ(blocks.Items[0]->Cells.Items[0].Value, vqxtest::WithSystemPoint("1.25"));
    EXPECT_EQ(blocks.Items[0]->Cells.Items[1].Valid, 0);
    EXPECT_EQ(blocks.Items[0]->Cells.Items[1].Value, "");
    EXPECT_EQ(blocks.Items[0]->Cells.Items[0].Time, 46000.25);
    EXPECT_EQ(blocks.Items[1]->Cells.Items[1].Value, "v1");
    EXPECT_EQ(blocks.Items[1]->Cells.Items[2].Valid, 1);
    EXPECT_EQ(blocks.Items[1]->Cells.Items[2].Value, "");  // matches no list value
    for (TLogDataList* b : blocks)
        delete b;
    blocks.Clear();

    // The snapshot kept the channels and logging goes on: a later write has everything again.
    EXPECT_EQ(unit->LogChannels.Count, 3);
    unit->LogChannels.Items[2]->Samples.Add(Sample(0, -1, true, "BURN"));
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_CSV, nullptr, &blocks));
    ASSERT_EQ(blocks.Count, 3);
    EXPECT_EQ(blocks.Items[0]->Cells.Count, 5);
    ASSERT_EQ(blocks.Items[2]->Cells.Count, 1);
    EXPECT_EQ(blocks.Items[2]->Cells.Items[0].Value, "BURN");
    for (TLogDataList* b : blocks)
        delete b;
}

TEST_F(BscUnitLog, StopWithoutWritingKeepsTheChannelsAndANewStartEmptiesThem)
{
    ASSERT_TRUE(Request(LOG_START, LOG_KIND_CSV));
    Fill(1, 1, 1);
    ASSERT_TRUE(Request(LOG_STOP_DISCARD, LOG_KIND_CSV));
    EXPECT_FALSE(unit->Logging);
    EXPECT_EQ(unit->LogChannels.Items[0]->Samples.Count, 1);
    ASSERT_TRUE(Request(LOG_START, LOG_KIND_CSV));
    EXPECT_TRUE(unit->Logging);
    EXPECT_EQ(unit->LogChannels.Items[0]->Samples.Count, 0);
    TTList<TLogDataList*> blocks;
    unit->SetConnect(true);  // connecting ends logging
    EXPECT_FALSE(unit->Logging);
}

// A request other than start, stop, write-out and saved writes as a snapshot does: every sample
// so far, and logging goes on.
TEST_F(BscUnitLog, ASnapshotAndAnyOtherRequestWriteAndKeepLogging)
{
    for (const int command : {int(LOG_SNAPSHOT), 6, 99}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(Request(LOG_START, LOG_KIND_DATAFILE));
        Fill(2, 0, 1);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(Request(command, LOG_KIND_DATAFILE, &buffer));
        EXPECT_TRUE(unit->Logging);
        ASSERT_EQ(buffer.data().size(), 3 * 2605 + 3 * 31);
        TDataFileChannel first;
        std::memcpy(&first, buffer.data().constData(), sizeof first);
        EXPECT_EQ(+first.SampleCount, 2);
        EXPECT_EQ(unit->LogChannels.Items[0]->Samples.Count, 2);
    }
}

// A log that goes on after a file that was not saved keeps its channels and adds those of the
// items put into the DAQ list meanwhile, all in the order of the items.
TEST_F(BscUnitLog, AResumedLogKeepsItsChannelsInTheOrderOfTheItems)
{
    unit->IOItems.Items[0].InDaqList = 0;
    ASSERT_TRUE(Request(LOG_START, LOG_KIND_DATAFILE));
    ASSERT_EQ(unit->LogChannels.Count, 2);
    unit->LogChannels.Items[0]->Samples.Add(Sample(250, 0));
    ASSERT_TRUE(Request(LOG_STOP_DISCARD, 0));
    unit->IOItems.Items[0].InDaqList = 1;
    ASSERT_TRUE(Request(LOG_RESUME, 0));
    ASSERT_EQ(unit->LogChannels.Count, 3);
    EXPECT_EQ(unit->LogChannels.Items[0]->IOIndex, 0);
    EXPECT_EQ(unit->LogChannels.Items[1]->IOIndex, 1);
    EXPECT_EQ(unit->LogChannels.Items[2]->IOIndex, 2);
    EXPECT_EQ(unit->LogChannels.Items[1]->Samples.Count, 1) << "the kept samples stay with their item";
    EXPECT_EQ(unit->LogChannels.Items[0]->Samples.Count, 0);
}

}  // namespace

// The host's lists go before the unit at close (and are cleared at new and open); the unit
// then frees its maps through each point's DaqNode, which must no longer name a freed row
// (AddressSanitizer reports the read of one).
TEST_F(BscUnitLog, TheUnitFreesItsMapsAfterTheListsWentWithoutReadingTheirRows)
{
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "close" : "new or open");
        auto u = std::make_unique<TBSCUnit>(8, &dev, 0);
        ASSERT_EQ(u->IOItems.Count, 4);
        for (int i = 0; i < 3; ++i)
            u->IOItems.Items[i].InDaqList = 1;
        u->IOItems.Items[3].Requested = 1;
        auto daq = std::make_unique<vqx::daq::TfrmDAQList>();
        auto io = std::make_unique<vqx::daq::TfrmIOList>();
        io->OnAddDAQTag = vqx::daq::TfrmIOList::TTagEvent::Of<&vqx::daq::TfrmDAQList::AddTag>(daq.get());
        io->OnDelDAQTag = vqx::daq::TfrmIOList::TTagEvent::Of<&vqx::daq::TfrmDAQList::DeleteTag>(daq.get());
        TLinkData link;
        link.Text = "8";
        io->OnUnitIOList(&link, 0, &u->IOItems);
        ASSERT_EQ(daq->Tags(daq->Groups()[0]).size(), 3u);
        // The polled point that is no tag: the run start takes its IO-list row as its DAQ-list row.
        TIOList& polled = u->IOItems.Items[3];
        polled.DaqNode = polled.IoNode;
        ASSERT_NE(polled.DaqNode, nullptr);
        if (close) {
            daq.reset();
            io.reset();
        } else {
            daq->Clear();
            io->Clear();
        }
        for (int i = 0; i < u->IOItems.Count; ++i) {
            EXPECT_EQ(u->IOItems.Items[i].DaqNode, nullptr) << i;
            EXPECT_EQ(u->IOItems.Items[i].IoNode, nullptr) << i;
        }
        u.reset();  // frees its maps through every point's DaqNode
    }
}
