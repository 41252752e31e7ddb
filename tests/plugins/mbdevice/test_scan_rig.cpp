// The scan worker against a master whose answers the test scripts: which addresses are asked
// how often, for ranges at their edges, empty answers, retries and two identification registers;
// the automatic scan's label of the port under the master.
#include "FakeMasterRig.h"
#include "MbDeviceTestSupport.h"

#include "runtime/ClsCommBase.h"
#include "runtime/FormUnitScan.h"
#include "runtime/ScanCore.h"

#include <QLabel>

#include <gtest/gtest.h>

#include "WaitFor.h"

using namespace mbdev;

namespace {

// Runs a unit scanner on a scripted master and compares the requests it sent, and the rows it
// reported, with tables of expected values. A test loads a description built from small XML
// register entries, queues the master's answers, starts a scan over an address range and waits for
// the finish callback. The fixture's counters and row list are filled by the scanner's callbacks,
// so a test that scans repeatedly clears them before each start. The last test scans nothing: it
// swaps the port's property list and reads the label of the automatic scan's window.
std::string Ident(int address)
{
    return "<P><PropType>2</PropType><Name>id" + std::to_string(address) + "</Name><ParamType>8</ParamType><Address>" +
           std::to_string(address) + "</Address><R>3</R><W>0</W><Size>2</Size><ValueAct>1</ValueAct><Default>MTR</Default></P>";
}

// hardware 1, software 2, "MTR"
const std::vector<int> kFits = {0, 1, 0, 2, 'M', 'T', 'R', 0};

class ScanRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::EnsureApp();
        Proc.SetMaster(Rig.Master);
        ASSERT_TRUE(Proc.Connect());
    }
    void Load(const std::string& params)
    {
        Entry = mbtest::LoadEntry(Folder.Write(
            "s.dev", mbtest::Params("<Device><ModelList Adapt=\"1\"><M>X</M></ModelList></Device><Param>" + params + "</Param>")));
        ASSERT_TRUE(Entry);
        Scanner = std::make_unique<TUnitScanner>(Entry.get(), &Proc, true);
        Scanner->OnRow = [this](const TLinkDataModel& r, bool ok) { Rows.push_back({r.UnitAddress, ok}); };
        Scanner->OnFinished = [this] { ++Finished; };
    }
    // False means either that the scanner refused to start or that the finish callback did not
    // come within the bound. Finished has to be 0 on entry, or the wait ends at once on an earlier
    // scan's count.
    bool Run(int start, int end, int retries)
    {
        if (!Scanner->Start(start, end, retries))
            return false;
        return vqxtest::WaitFor([&] { return Finished > 0; }, 60000);
    }
    // Copies the slave addresses in sending order. It takes Rig.Lock itself, so a caller must not
    // hold that mutex.
    std::vector<int> Asked()
    {
        std::lock_guard<std::mutex> l(Rig.Lock);
        std::vector<int> out;
        for (const TSent& s : Rig.Sent)
            out.push_back(s.Slave);
        return out;
    }

    TMasterRig Rig;
    TMbmCommProc Proc;
    mbtest::TDevFolder Folder;
    std::unique_ptr<TDeviceXML> Entry;
    // Declared after Entry and Proc, whose raw pointers it is given, so it is destroyed before
    // them.
    std::unique_ptr<TUnitScanner> Scanner;
    std::vector<std::pair<int, bool>> Rows;
    int Finished = 0;
};

TEST_F(ScanRig, RangesRetriesAndEmptyAnswers)
{
    const struct {
        const char* Name;
        // A request may go out Retries + 1 times. With retries 1 over addresses 1 to 2, two
        // failures use up address 1 and the third answer goes to address 2, so 1, 1, 2 are asked.
        int Start, End, Retries;
        std::vector<std::vector<int>> Answers;  // in order of sending; none left: a failure
        std::vector<int> Asked;
        // One pair for each OnRow call: the false in the last case is still a call, while an
        // address given up brings none.
        std::vector<std::pair<int, bool>> Rows;
    } cases[] = {
        {"end below start: only the start", 5, 3, 0, {kFits}, {5}, {{5, true}}},
        {"start equal to end: one address", 4, 4, 0, {kFits}, {4}, {{4, true}}},
        {"retries 2: fails twice, then answers", 1, 2, 2, {{-7}, {-7}, kFits, kFits}, {1, 1, 1, 2}, {{1, true}, {2, true}}},
        {"given up after retries + 1 failures", 1, 2, 1, {{-7}, {-7}, kFits}, {1, 1, 2}, {{2, true}}},
        {"an empty answer is asked again", 7, 7, 1, {{}, kFits}, {7, 7}, {{7, true}}},
        {"a register answer that is no text adds no row", 1, 1, 0, {{'A', 'B', 'C', 'D'}}, {1}, {{1, false}}},
    };
    Load(Ident(12));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            // The inner block lets the mutex go before the scan, as Asked locks it again further
            // down.
            std::lock_guard<std::mutex> l(Rig.Lock);
            Rig.Sent.clear();
            Rig.Answers = c.Answers;
        }
        Rows.clear();
        Finished = 0;
        ASSERT_TRUE(Run(c.Start, c.End, c.Retries));
        EXPECT_EQ(Asked(), c.Asked);
        EXPECT_EQ(Rows, c.Rows);
        EXPECT_TRUE(Rig.LockHeld) << "every request is sent holding the port lock";
        const TSent s = Rig.Last();
        EXPECT_EQ(s.Function, 3);
        // The register is at 12 with size 2; reading starts two earlier, at 10, and takes 2 + 2 =
        // 4 registers.
        EXPECT_EQ(s.Address, 10) << "the two version registers come first";
        EXPECT_EQ(s.Quantity, 4);
    }
}

TEST_F(ScanRig, AllIdentificationRegistersOfACycleGoToOneAddress)
{
    Load(Ident(12) + Ident(30));
    // Two registers at each of two addresses make four requests, one answer apiece.
    Rig.Answers = {kFits, kFits, kFits, kFits};
    ASSERT_TRUE(Run(1, 2, 0));
    EXPECT_EQ(Asked(), (std::vector<int>{1, 1, 2, 2}));
    std::lock_guard<std::mutex> l(Rig.Lock);
    ASSERT_EQ(Rig.Sent.size(), 4u);
    EXPECT_EQ(Rig.Sent[0].Address, 10);
    EXPECT_EQ(Rig.Sent[1].Address, 28);
}

TEST_F(ScanRig, NoIdentificationRegisterNoScan)
{
    // Unlike the entries of Ident, this one has no ValueAct, so a valid range is still refused and
    // nothing is sent.
    Load("<P><PropType>2</PropType><Name>pv</Name><ParamType>4</ParamType><Address>1</Address><R>3</R><Size>1</Size></P>");
    EXPECT_FALSE(Scanner->CanScan());
    EXPECT_FALSE(Scanner->Start(1, 3, 0));
    EXPECT_TRUE(Asked().empty());
}

// The automatic scan names the serial port under the master: the port name of the first row of
// the port whose chosen option is a "name=device" entry.
TEST_F(ScanRig, TheAutomaticScanShowsTheSerialPortUnderTheMaster)
{
    Load(Ident(12));
    struct TRow {
        std::vector<std::string> Options;
        // Index into Options; -1 leaves the row without a choice, so even a "name=device" text in
        // it is passed over.
        int Chosen;
    };
    const struct {
        const char* Name;
        std::vector<TRow> Rows;
        const char* Label;
    } cases[] = {
        {"an entry after a plain row", {{{"9600", "19200"}, 1}, {{"ttyS0=/dev/ttyS0", "ttyUSB0=/dev/ttyUSB0"}, 1}},
         "ttyUSB0"},
        {"the first entry decides", {{{"ttyS1=/dev/ttyS1"}, 0}, {{"ttyS2=/dev/ttyS2"}, 0}}, "ttyS1"},
        {"the text before the first equals sign", {{{"ttyS4=a=b"}, 0}}, "ttyS4"},
        {"an entry without a name", {{{"=/dev/ttyS3"}, 0}}, ""},
        {"no entry chosen keeps the caption", {{{"COM3"}, 0}, {{"ttyS5=/dev/ttyS5"}, -1}}, "COM22"},
    };
    TPropList* kept = Rig.Port->PropList;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before rows, so the values outlive the list that points to them.
        std::vector<std::unique_ptr<TPropValue>> owned;
        TPropList rows;
        for (const TRow& r : c.Rows) {
            owned.push_back(std::make_unique<TPropValue>());
            owned.back()->SetItems(r.Options);
            owned.back()->ItemIndex = r.Chosen;
            rows.Add(owned.back().get());
        }
        Rig.Port->PropList = &rows;
        TfrmAutoScan w;
        w.SetCommProc(&Proc);
        w.SetDevice(Entry.get());
        EXPECT_EQ(w.lbPort->text().toStdString(), c.Label);
        // The port gets its own list back before the local one goes out of scope. The check above
        // is an EXPECT, so a wrong label does not skip this.
        Rig.Port->PropList = kept;
        rows.Clear();
    }
}

}  // namespace
