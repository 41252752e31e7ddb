// Read objects and the write worker under a fake master and a clock the test sets: frame
// spacing, the busy delay, one-time retries and deletion, stop values, a stop during a read in
// flight, a start before the connect; and the parameter encoders and the reply decoder by table.
#include "FakeMasterRig.h"
#include "MbDeviceTestSupport.h"

#include "ClsValueList.h"
#include "Formmsg.h"
#include "Clstimecheck.h"
#include "PanelLines.h"
#include "ProgramFolder.h"
#include "TraceReader.h"
#include "WaitFor.h"
#include "WorkerThread.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsReadProp.h"
#include "runtime/ClsWriteProp.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <string>
#include <thread>

using namespace mbdev;

namespace {

// Counts nanoseconds, as the factor of 1000000 per millisecond in Set shows. It is atomic because
// the test thread moves it while the threads that wait and read look at it.
std::atomic<int64_t> g_now{0};
int64_t FakeNow() { return g_now.load(); }

// Every stopwatch of the process reads the test's clock while this lives.
struct TFakeClock {
    // The start value is stored before the clock is installed, so the first stopwatch reading
    // through FakeNow already sees 1000000000 and not 0 or what an earlier test left behind.
    TFakeClock()
    {
        g_now = 1000000000;
        TTimeCounter::SetClock(&FakeNow);
    }
    // A null clock takes FakeNow out again. Without this, later tests in the same process would
    // run on a time that stands still.
    ~TFakeClock() { TTimeCounter::SetClock(nullptr); }
    // The time is absolute from the base, not a step forward: Set(20) gives 1020000000 whatever
    // was set before, and Set(0) goes back to the base. Between two calls the time stands still,
    // so a computed wait has one exact value to compare with.
    void Set(int ms) { g_now = 1000000000 + int64_t(ms) * 1000000; }
};

// What a read object hands its unit.
struct TReadLog {
    // Guards the two vectors, which the closures fill while the test polls them. Deleted stays
    // outside the lock because it is atomic.
    std::mutex Lock;
    std::vector<int> Reported, PropActs;
    std::atomic<int> Deleted{0};
    // Only the item's index is kept. One-time items arrive here and changes of repeat items arrive
    // in PropAct, so the two vectors tell the two ways of reporting apart.
    void Result(int, const uint8_t*, int, int* index, TParamValue*)
    {
        std::lock_guard<std::mutex> l(Lock);
        Reported.push_back(*index);
    }
    void PropAct(int index)
    {
        std::lock_guard<std::mutex> l(Lock);
        PropActs.push_back(index);
    }
    void Del(TReadProp*) { ++Deleted; }
    // Returns a copy made under the lock, so a WaitFor condition can inspect it while more results
    // come in. A reference would leave the vector unguarded as soon as the function returned.
    std::vector<int> ReportedCopy()
    {
        std::lock_guard<std::mutex> l(Lock);
        return Reported;
    }
    std::vector<int> PropActsCopy()
    {
        std::lock_guard<std::mutex> l(Lock);
        return PropActs;
    }
};

// Runs one TReadProp against the fake master with its three closures going to Log. A test queues
// answers with Rig.Answer, adds items and calls SetRun(true); the answers are used up in the order
// they were queued. An answer of one negative number stands for a failure, other answers are the
// data bytes, so {0, 3} is a register holding 3.
class ReadObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::EnsureApp();
        Proc.SetMaster(Rig.Master);
        ASSERT_TRUE(Proc.Connect());
        Read = std::make_unique<TReadProp>(&Proc);
        // The object gets the address, not the number, so a test can set Frame after SetUp and
        // still have it count.
        Read->FrameInterval = &Frame;
        Read->SlaveAddress = 1;
        Read->OnReadResult = TReadProp::TReadResult::Of<&TReadLog::Result>(&Log);
        Read->OnPropAct = TClosure<void(int)>::Of<&TReadLog::PropAct>(&Log);
        Read->OnDelReadProp = TReadProp::TDelEvent::Of<&TReadLog::Del>(&Log);
        Read->Enabled = true;
    }
    void TearDown() override
    {
        // Read holds pointers to Frame, Log and Proc, so it has to go while these still live.
        // Doing it here also ends its reading before the rest of the fixture is taken down.
        Read.reset();
    }
    // Rig.Sends is not reset within a test, so n is the total since the test began and not the
    // sends of the current step. The condition is "at least n", and the long limit only matters
    // when the test fails.
    bool SentCount(int n, int ms = 60000)
    {
        return vqxtest::WaitFor([&] { return Rig.Sends.load() >= n; }, ms);
    }

    TFakeClock Clock;
    TMasterRig Rig;
    TMbmCommProc Proc;
    int Frame = 0;
    TReadLog Log;
    TParamValue Value;
    std::unique_ptr<TReadProp> Read;
};

// The wait is what is left of the frame time since the last traffic, and no less than 0. With a
// frame of 50 ms, traffic 20 ms ago leaves 30, traffic 50 or 80 ms ago leaves 0, and traffic just
// now leaves the full 50.
TEST_F(ReadObject, FrameSpacingCountsFromTheLastPortTraffic)
{
    Frame = 50;
    const struct {
        int SinceTraffic;
        int Wait;
    } cases[] = {{20, 30}, {80, 0}, {50, 0}, {0, 50}};
    int sends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SinceTraffic);
        // The order matters: the traffic watch must restart at time 0 before the clock moves on,
        // because the distance between the two is the time since the traffic. Swapped, each case
        // would measure 0.
        Clock.Set(0);
        Proc.TrafficWatch->Restart();
        Clock.Set(c.SinceTraffic);
        Rig.Answer({0, 1});
        Read->AddItem(otHolding, 5, 1, rmOneTime, 0, {}, &Value);
        ASSERT_TRUE(Read->SetRun(true));
        ASSERT_TRUE(SentCount(++sends));
        // A one-time item ends the run once it is read. Waiting for that means LastFrameWait
        // belongs to this case, and the next case starts from a stopped object.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !Read->Run; }));
        EXPECT_EQ(Read->LastFrameWait, c.Wait);
    }
}

TEST_F(ReadObject, ABusyAnswerDelaysARepeatItemButNotAOneTimeRetry)
{
    Frame = 10;
    // Repeat item: busy, then a value; the second read waits the busy delay from the last traffic.
    Rig.Answer({-6});
    Rig.Answer({0, 3});
    // The stop value 99 is not the 3 that will be read, so the item has to go on repeating after
    // its change is handed over. Index 4 is what PropAct later receives.
    Read->AddItem(otHolding, 5, 1, rmRepeat, 4, "99/", &Value);
    ASSERT_TRUE(Read->SetRun(true));
    ASSERT_TRUE(SentCount(2));
    // SentCount only proves that the second request went out. The change is handed over after the
    // answer, so the test waits for that before it looks at the results.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !Log.PropActsCopy().empty(); }));
    EXPECT_EQ(Read->LastFrameWait, TReadProp::kBusyDelayMs);
    EXPECT_EQ(Log.PropActsCopy(), std::vector<int>{4}) << "the change is handed to the unit";
    EXPECT_TRUE(Read->Run) << "a mere change leaves the item running";
    // Stopping empties the item list, so the one-time item below runs alone and the repeat item
    // takes none of its answers.
    Read->SetRun(false);

    // One-time item: busy, then a value; the retry comes after the frame time only.
    Rig.Answer({-6});
    Rig.Answer({0, 9});
    Read->AddItem(otHolding, 5, 1, rmOneTime, 7, {}, &Value);
    ASSERT_TRUE(Read->SetRun(true));
    // The total goes on from the first half: two sends for the repeat item, then the busy try and
    // the retry of the one-time item.
    ASSERT_TRUE(SentCount(4));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Deleted == 1; }));
    EXPECT_EQ(Read->LastFrameWait, Frame);
    EXPECT_EQ(Log.ReportedCopy(), std::vector<int>{7});
}

// A time-out (-7) is treated differently from a busy answer (-6): the item is given up after a
// single try and the list moves on. Item 2 is therefore missing from the report, while 1 and 3 are
// there.
TEST_F(ReadObject, AOneTimeItemThatTimesOutIsDroppedAndTheRestReported)
{
    Rig.Answer({0, 1});
    Rig.Answer({-7});
    Rig.Answer({0, 3});
    Read->AddItem(otHolding, 1, 1, rmOneTime, 1, {}, nullptr);
    Read->AddItem(otHolding, 2, 1, rmOneTime, 2, {}, nullptr);
    Read->AddItem(otHolding, 3, 1, rmOneTime, 3, {}, nullptr);
    ASSERT_TRUE(Read->SetRun(true));
    // Waiting for "at least one" and not "exactly one" lets a wrong second delete show up in the
    // exact check further down instead of hanging here.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Deleted >= 1; }));
    // Every answer given and what it posted run: a second delete would have come by now.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Answered >= 3; }));
    vqxtest::RunPosted();
    EXPECT_EQ(Log.Deleted, 1) << "deleted once, after the third";
    EXPECT_EQ(Log.ReportedCopy(), (std::vector<int>{1, 3}));
    EXPECT_EQ(Rig.Sends, 3) << "the timed-out item is sent once";
    EXPECT_FALSE(Read->Run);
}

TEST_F(ReadObject, ThreeSendsAtMostForABusyOneTimeItem)
{
    // Four busy answers are queued for three expected sends. If the limit did not hold, the fourth
    // would be there to be used and the send count would show it.
    for (int i = 0; i < 4; ++i)
        Rig.Answer({-6});
    Read->AddItem(otHolding, 1, 1, rmOneTime, 1, {}, nullptr);
    ASSERT_TRUE(Read->SetRun(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Deleted == 1; }, 60000));
    EXPECT_EQ(Rig.Sends, 3);
    EXPECT_TRUE(Log.ReportedCopy().empty());
}

// A stop value counts only when a slash closes it. For a read value of 1, "0/1/" stops the repeat,
// but in "0/1" only the 0 is closed, so the item runs on. An empty text stops nothing.
TEST_F(ReadObject, StopValuesEndTheRepeatOnlyWithTheirSlash)
{
    const struct {
        const char* Stops;
        bool Stopped;
    } cases[] = {{"0/1/", true}, {"0/1", false}, {"1/x/", true}, {"", false}};
    int sends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stops);
        // The handover to PropAct depends on a change. Every case reads 1, so without going back
        // to 0 the second case would see no change and the wait below would run out.
        Value.ReadValue = Value.Value = 0;
        Rig.Answer({0, 1});
        Read->AddItem(otHolding, 1, 1, rmRepeat, 2, c.Stops, &Value);
        ASSERT_TRUE(Read->SetRun(true));
        ASSERT_TRUE(SentCount(++sends));
        // PropActs grows over all cases, one entry for each, so its size is compared with the
        // running number of sends.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return static_cast<int>(Log.PropActsCopy().size()) == sends; }));
        EXPECT_EQ(!Read->Run, c.Stopped);
        EXPECT_EQ(Value.Value, 1);
        // The cases that did not stop by themselves still have a live repeat item. It has to be
        // removed, or it would take the answer queued for the next case.
        Read->SetRun(false);
    }
    // These call the matching rule directly. "-1/5/" holds the closed tokens -1 and 5, so 5
    // matches; in "5" the token has no slash and does not match.
    EXPECT_TRUE(TReadProp::IsStopValue("-1/5/", 5));
    EXPECT_TRUE(TReadProp::IsStopValue("a/", -1)) << "a token that is no number reads as -1";
    EXPECT_FALSE(TReadProp::IsStopValue("5", 5));
}

// The answer is held back in BeforeAnswer while the main thread empties the list. The reply then
// arrives for an item that is gone: it must be reported to nobody and must not touch freed memory.
TEST_F(ReadObject, AStopDuringAReadInFlightFreesNothingItStillUses)
{
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    // The hook signals that the request has reached the master, then waits for release. The wait
    // gives up the mutex meanwhile, so the test can take it, and its limit of 60 seconds keeps a
    // failed test from hanging for good.
    Rig.BeforeAnswer = [&] {
        std::unique_lock<std::mutex> l(m);
        inside = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(60), [&] { return release; });
    };
    // One answer for two items is intended. The stop comes during the first, so the second must
    // not be sent, which the count of one send at the end confirms.
    Rig.Answer({0, 5});
    Read->AddItem(otHolding, 1, 1, rmOneTime, 1, {}, &Value);
    Read->AddItem(otHolding, 2, 1, rmOneTime, 2, {}, &Value);
    ASSERT_TRUE(Read->SetRun(true));
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return inside; }));
    }
    Read->SetRun(false);  // empties the list while the first item is on the wire
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    // The reply reaches the main thread.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Answered >= 1; }));
    vqxtest::RunPosted();
    EXPECT_TRUE(Log.ReportedCopy().empty());
    EXPECT_EQ(Read->ItemCount(), 0);
    Read.reset();
    // The hook captures m, cv and the two flags by reference. They are locals of this test and end
    // before Rig does, so the hook must not outlive them.
    Rig.BeforeAnswer = nullptr;
    EXPECT_EQ(Rig.Sends, 1);
}

TEST_F(ReadObject, AnObjectStartedBeforeTheConnectReadsOnceConnected)
{
    // Sets the field directly, before anything runs. Further down SetEnabled(true) is used
    // instead, because the change must then wake an object that is already started.
    Read->Enabled = false;
    Rig.Answer({0, 2});
    Read->AddItem(otHolding, 1, 1, rmOneTime, 6, {}, &Value);
    ASSERT_TRUE(Read->SetRun(true));
    // The condition cannot come true, so this is a plain pause of 300 ms that gives a wrongly
    // early send time to happen. Its result says nothing and is not checked.
    vqxtest::WaitFor([] { return false; }, 300);
    EXPECT_EQ(Rig.Sends, 0);
    Read->SetEnabled(true);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Deleted == 1; }));
    EXPECT_EQ(Log.ReportedCopy(), std::vector<int>{6});
}

// ---------------------------------------------------------------- encoders and decoder

struct TEncodeCase {
    const char* Name;
    // Decimals is the number of decimals the register keeps: with 2, the text "12.34" becomes
    // 1234. Simple switches this scaling off, so "12" stays 12.
    int Type, Decimals;
    bool Simple;
    // Size counts 16-bit registers. ValueInv gives the order of the words in a 32-bit value: 1
    // puts the high word first and 0 the low word, with the bytes inside each word unchanged. So
    // 0x12345678 goes out as 12 34 56 78 or as 56 78 12 34.
    int Size, ValueInv;
    const char* Text;
    bool Sent;
    std::vector<int> Wire;  // the single value, or the bytes of a multiple write
};

// Each text encoded for a fresh parameter of the case's type, decimals and size.
void ExpectEncoded(const std::vector<TEncodeCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMBParamList p;
        p.ParamType = c.Type;
        p.Size = c.Size;
        p.ValueInv = c.ValueInv;
        p.W = wtHolding;
        TParamValue v;
        v.Decimals = c.Decimals;
        v.Simple = c.Simple;
        TPropValue row;
        row.SetValue(c.Text);
        TParamWrite w;
        // A failed ASSERT leaves only this helper, not the test that called it. The remaining
        // cases of the table are then skipped, but the caller runs on.
        ASSERT_EQ(EncodeParamWrite(p, v, row, w), c.Sent);
        if (!c.Sent)
            continue;
        // A value that fits one register is returned in Single, while 32-bit values over two
        // registers and texts come as bytes in Data. The flag says which of the two is filled, so
        // only that one is compared.
        if (w.Multi)
            EXPECT_EQ(std::vector<int>(w.Data.begin(), w.Data.end()), c.Wire);
        else
            EXPECT_EQ(std::vector<int>{w.Single}, c.Wire);
    }
}

// Covers each data type by its number. Negative values go out as 16-bit two's complement: "-0.5"
// at one decimal is -5, which is 0xFFFB, and an int8 of -1 fills the whole register as 0xFFFF. A
// text is padded with zeros to its registers, so "AB" in three of them gives six bytes. On/off
// turns 2 into 1.
TEST(ParamEncoding, RowTextsByDataType)
{
    mbtest::EnsureApp();
    ExpectEncoded({
        {"decimal", 3, 2, false, 1, 1, "12.34", true, {1234}},
        {"decimal simple", 3, 2, true, 1, 1, "12", true, {12}},
        {"decimals of a simple value are refused, not cut", 3, 2, true, 1, 1, "12.34", false, {}},
        {"negative decimal", 3, 1, false, 1, 1, "-0.5", true, {0xFFFB}},
        {"int8", 1, 0, false, 1, 1, "-1", true, {0xFFFF}},
        {"uint8", 2, 0, false, 1, 1, "255", true, {255}},
        {"uint8 above its type is refused, not cut", 2, 0, false, 1, 1, "300", false, {}},
        {"uint16", 4, 0, false, 1, 1, "65535", true, {65535}},
        {"int32 high first", 5, 0, false, 2, 1, "305419896", true, {0x12, 0x34, 0x56, 0x78}},
        {"int32 low first", 5, 0, false, 2, 0, "305419896", true, {0x56, 0x78, 0x12, 0x34}},
        {"uint32 low first", 6, 0, false, 2, 0, "4294967295", true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"int32 one register", 5, 0, false, 1, 1, "-32768", true, {0x8000}},
        {"int32 above what one register holds", 5, 0, false, 1, 1, "70000", false, {}},
        {"int32 three registers", 5, 0, false, 3, 1, "1", false, {}},
        {"int32 not an integer", 5, 0, false, 2, 1, "1.5", false, {}},
        {"text", 8, 0, false, 3, 1, "AB", true, {'A', 'B', 0, 0, 0, 0}},
        {"empty text", 8, 0, false, 3, 1, "", true, {0}},
        {"text too long for a request", 8, 0, false, 600, 1, "AB", false, {}},
        {"on", 9, 0, false, 1, 1, "2", true, {1}},
        {"on/off no number", 9, 0, false, 1, 1, "x", false, {}},
        {"not a number", 3, 0, false, 1, 1, "1a", false, {}},
        {"empty number", 4, 0, false, 1, 1, "", false, {}},
        {"float", 7, 0, false, 2, 1, "1.5", false, {}},
        {"bit field", 10, 0, false, 1, 1, "1", false, {}},
    });
}

TEST(ParamEncoding, RangesFormatsDotsAndLists)
{
    mbtest::EnsureApp();
    TMBParamList p;
    p.ParamType = 3;
    TParamValue v;
    // The limits count only while RangeSet is set. They are in the register's steps, which here,
    // without decimals, are the same as the typed number.
    v.RangeSet = 1;
    v.Min = -100;
    v.Max = 100;
    TPropValue row;
    TParamWrite w;
    row.SetValue("101");
    EXPECT_FALSE(EncodeParamWrite(p, v, row, w)) << "above the range";
    row.SetValue("-100");
    EXPECT_TRUE(EncodeParamWrite(p, v, row, w));
    // The same text, 101, was refused above. Only this switch differs, so the description's limits
    // are what refused it.
    p.CheckRange = false;
    row.SetValue("101");
    EXPECT_TRUE(EncodeParamWrite(p, v, row, w)) << "a parameter without range check";

    // Format values: whole part in the high byte, the part after "." in the low byte.
    TMBParamList f;
    f.ParamType = 4;
    f.SetValueAct(7);
    f.Actions->AddFormatChange(0, ".", "");
    f.MinValue.Text = "0.0";
    f.MaxValue.Text = "20.9";
    // "12.5" gives 12 * 256 + 5 = 3077. "12.10" is refused although 12 * 256 + 10 = 3082 lies
    // below the upper limit 20 * 256 + 9 = 5129, so comparing the packed numbers alone is not
    // enough.
    TParamValue fv;
    for (const auto& [text, sent, value] :
         std::initializer_list<std::tuple<const char*, bool, int>>{{"12.5", true, 3077}, {"21.5", false, 0},
                                                                    {"12.10", false, 0}, {"0.0", true, 0}}) {
        SCOPED_TRACE(text);
        row.SetValue(text);
        ASSERT_EQ(EncodeParamWrite(f, fv, row, w), sent);
        if (sent) {
            EXPECT_EQ(w.Single, value);
        }
    }

    // Dotted values by the value's pattern.
    int64_t dotted = 0;
    EXPECT_TRUE(GetDottedValue("12.59.59", "1.30.00", dotted));
    EXPECT_EQ(dotted, 13000);
    EXPECT_FALSE(GetDottedValue("12.59.59", "1.60.00", dotted)) << "a part above its maximum";
    EXPECT_TRUE(GetDottedValue("12.59.59", "30", dotted));
    EXPECT_EQ(dotted, 30) << "missing parts are 0";

    // A typed value on a combo list row is scaled and shown as written.
    TMBParamList l;
    l.ParamType = 0;
    l.AddListItem("one", 1);
    l.AddListItem("two", 2);
    TParamValue lv;
    // The chosen item "two" has the value 2, and one decimal turns it into 20 in the register. On
    // a combo row this happens even with Simple set, unlike the numeric rows above.
    lv.Decimals = 1;
    lv.Simple = 1;
    TPropValue combo;
    combo.Kind = pkCombo;
    combo.ItemIndex = 1;
    ASSERT_TRUE(EncodeParamWrite(l, lv, combo, w));
    EXPECT_EQ(w.Single, 20);
    EXPECT_STREQ(combo.Value, "2.0");
    // The row now shows the value 2.0 as a typed number, so it no longer stands on a list item and
    // the index is given up.
    EXPECT_EQ(combo.ItemIndex, -1);
    TPropValue list;
    list.Kind = pkList;
    list.ItemIndex = 5;
    EXPECT_FALSE(EncodeParamWrite(l, lv, list, w)) << "a choice outside the list";
}

// A typed number is read whole: a text that only starts with a number, a number with more
// decimals than the register keeps, or one that does not fit its register is refused, never cut.
TEST(ParamEncoding, TypedNumbersAreReadWholeOrRefused)
{
    mbtest::EnsureApp();
    // The kept decimals are checked on the text, without rounding: 2.675 at two decimals is
    // neither 267 nor 268 but refused. 1.005 at three decimals must give exactly 1005, where a
    // floating-point product cut to a whole number would give 1004. Zeros after the point lose
    // nothing, so "65535.00" passes.
    ExpectEncoded({
        {"two decimals", 3, 2, false, 1, 1, "2.68", true, {268}},
        {"fewer decimals than kept", 3, 2, false, 1, 1, "1.1", true, {110}},
        {"three decimals", 3, 3, false, 1, 1, "1.005", true, {1005}},
        {"a half past the kept decimals", 3, 2, false, 1, 1, "2.675", false, {}},
        {"a negative half past the kept decimals", 3, 2, false, 1, 1, "-2.675", false, {}},
        {"trailing zeros are no decimals", 4, 0, false, 1, 1, "65535.00", true, {65535}},
        {"a number followed by more", 3, 0, false, 1, 1, "1-2", false, {}},
        {"two points", 4, 0, false, 1, 1, "1.2.3", false, {}},
        {"a sign alone", 2, 0, false, 1, 1, "-", false, {}},
        {"signed 32 bits above its range", 5, 0, false, 2, 1, "3000000000", false, {}},
        {"unsigned 32 bits, eleven digits", 6, 0, false, 2, 1, "12345678901", false, {}},
        {"unsigned 32 bits, its largest", 6, 0, false, 2, 1, "4294967295", true, {0xFF, 0xFF, 0xFF, 0xFF}},
    });

    // A value typed into a list row's edit: a whole number is sent, a text is not.
    TMBParamList l;
    l.ParamType = 0;
    l.AddListItem("one", 1);
    TParamValue lv;
    for (const auto& [text, sent, wire] :
         std::initializer_list<std::tuple<const char*, bool, int>>{{"7", true, 7}, {"12abc", false, 0}, {"abc", false, 0}}) {
        SCOPED_TRACE(text);
        TPropValue combo;
        combo.Kind = pkCombo;
        // With no item chosen, the row's text is the value. The 7 is not in the list, which only
        // has 1, and is still sent as typed.
        combo.ItemIndex = -1;
        combo.SetValue(text);
        TParamWrite w;
        ASSERT_EQ(EncodeParamWrite(l, lv, combo, w), sent);
        if (sent) {
            EXPECT_EQ(w.Single, wire);
        }
    }
}

// A holding-register parameter of the given type and width, and its value's decimals and range.
void MakeWritable(int type, int size, int decimals, bool ranged, float min, float max, TMBParamList& p, TParamValue& v)
{
    p.ParamType = type;
    p.Size = size;
    p.W = wtHolding;
    v.Decimals = decimals;
    v.RangeSet = ranged ? 1 : 0;
    // Min and Max are given in register steps, before decimals are applied: -9999 to 9999 at two
    // decimals means -99.99 to 99.99. Without ranged they do not count, so the tables pass 0 and 0
    // there.
    v.Min = min;
    v.Max = max;
}

// A number the register's type cannot hold, or one outside the description's Min..Max when it
// checks its range, is refused on the number as typed; the reason names the range allowed, in
// the row's decimals. Ranges worked out by hand from the types' widths.
TEST(ParamEncoding, ARefusedNumberNamesTheRangeAllowed)
{
    mbtest::EnsureApp();
    // The limit that applies is where the description's range and the type's range overlap: 0 to
    // 1000 on a uint8 becomes 0 to 255. The check must come before the number is cut to 16 bits,
    // because 65537 would turn into 1 and slip into the range 1 to 247.
    const struct {
        const char* Name;
        int Type, Decimals, Size;
        bool Ranged;
        float Min, Max;
        const char* Text;
        const char* Why;  // empty: sent
    } cases[] = {
        {"u8 type", 2, 0, 1, false, 0, 0, "256", "is outside 0 ~ 255"},
        {"u8 below", 2, 0, 1, false, 0, 0, "-1", "is outside 0 ~ 255"},
        {"s8 type", 1, 0, 1, false, 0, 0, "128", "is outside -128 ~ 127"},
        {"s8 lowest", 1, 0, 1, false, 0, 0, "-128", ""},
        {"u16 a word and one", 4, 0, 1, true, 0, 9999, "65536", "is outside 0 ~ 9999"},
        {"u16 above Max", 4, 0, 1, true, 0, 9999, "10000", "is outside 0 ~ 9999"},
        {"u16 at Max", 4, 0, 1, true, 0, 9999, "9999", ""},
        {"u16 station", 4, 0, 1, true, 1, 247, "65537", "is outside 1 ~ 247"},
        {"s16 decimals", 3, 2, 1, true, -9999, 9999, "100.00", "is outside -99.99 ~ 99.99"},
        {"s16 beyond a word", 3, 0, 1, true, -9999, 9999, "70000", "is outside -9999 ~ 9999"},
        {"s16 type without a range", 3, 0, 1, false, 0, 0, "32768", "is outside -32768 ~ 32767"},
        {"u32 beyond 32 bits", 6, 0, 2, false, 0, 0, "4294967296", "is outside 0 ~ 4294967295"},
        {"s32 below Min", 5, 0, 2, true, -999999, 999999, "-1000000", "is outside -999999 ~ 999999"},
        {"a description range wider than the type", 2, 0, 1, true, 0, 1000, "300", "is outside 0 ~ 255"},
        {"not a number", 4, 0, 1, false, 0, 0, "abc", "is not a number"},
        {"a whole number wanted", 4, 0, 1, false, 0, 0, "2,5", "is not a whole number"},
        {"more decimals than kept", 3, 1, 1, false, 0, 0, "1.25", "has more than 1 decimals"},
        // A range no register value lies in: the cause is the range, not the number typed.
        {"a range the register holds none of", 4, 0, 1, true, 70000, 80000, "75000",
         "cannot be written: its range 70000 ~ 80000 lies outside what its register holds, 0 ~ 65535"},
        // Eleven digits have no decimals: what they pass is the register's 32 bits at 2 decimals.
        {"eleven digits at 2 decimals", 5, 2, 2, false, 0, 0, "12345678901", "is outside -21474836.48 ~ 21474836.47"},
        {"a grouped thousand", 4, 0, 1, false, 0, 0, "1.000", "may hold a thousands separator: type the number without one"},
        {"a grouped ten at 1 decimal", 3, 1, 1, false, 0, 0, "10.000",
         "may hold a thousands separator: type the number without one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMBParamList p;
        TParamValue v;
        MakeWritable(c.Type, c.Size, c.Decimals, c.Ranged, c.Min, c.Max, p, v);
        TPropValue row;
        row.SetValue(c.Text);
        TParamWrite w;
        // A text that is certainly wrong, so the comparison also proves that an accepted value
        // clears the reason instead of leaving the old one.
        std::string why = "stale";
        // An empty Why means the value is sent, so the expected return value comes from the same
        // column as the expected message and the two cannot disagree.
        EXPECT_EQ(EncodeParamWrite(p, v, row, w, &why), *c.Why == 0);
        EXPECT_EQ(why, c.Why);
    }
}

// A 32-bit parameter's Min and Max are the whole numbers the description writes, not their
// single-precision neighbours (99999999 is held as 100000000, -16777217 as -16777216); a limit a
// rule has changed since is the rule's.
TEST(ParamEncoding, WholeNumberLimitsAreComparedAsTheDescriptionWritesThem)
{
    mbtest::EnsureApp();
    const struct {
        const char* MinText;
        const char* MaxText;
        // The float and the text of a limit can differ in two ways. 99999999.0f is really
        // 100000000, which is only rounding, so the text counts and 100000000 is refused. A held
        // 5000 beside the text "99999999" is a real difference, so the held value counts.
        float Min, Max;  // as the value holds them
        const char* Text;
        const char* Why;  // empty: sent
    } cases[] = {
        {"0", "99999999", 0, 99999999.0f, "99999999", ""},
        {"0", "99999999", 0, 99999999.0f, "100000000", "is outside 0 ~ 99999999"},
        {"-16777217", "0", -16777217.0f, 0, "-16777217", ""},
        {"-16777217", "0", -16777217.0f, 0, "-16777218", "is outside -16777217 ~ 0"},
        {"0", "99999999", 0, 5000, "5001", "is outside 0 ~ 5000"},
        // Limits written with a decimal comma are no numbers (held as -9999, the unit's stand-in):
        // nothing is written, and the line names them, never a range -9999 ~ 0 that takes -5.
        {"0,5", "20,9", -9999, -9999, "5", "cannot be written: its Min \"0,5\" and Max \"20,9\" are not numbers"},
        {"0", "20,9", 0, -9999, "-5", "cannot be written: its Max \"20,9\" is not a number"},
        // A rule has set the range since: the rule's.
        {"0,5", "20,9", 0, 100, "5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.MaxText) + " " + c.Text);
        TMBParamList p;
        TParamValue v;
        // Two registers and no decimals, so the typed number is the value compared. The
        // description's texts are set afterwards, next to the rounded floats, because the encoder
        // needs both to tell rounding from a changed limit.
        MakeWritable(dtInt32, 2, 0, true, c.Min, c.Max, p, v);
        p.MinValue.Text = c.MinText;
        p.MaxValue.Text = c.MaxText;
        TPropValue row;
        row.SetValue(c.Text);
        TParamWrite w;
        std::string why = "stale";
        EXPECT_EQ(EncodeParamWrite(p, v, row, w, &why), *c.Why == 0);
        EXPECT_EQ(why, c.Why);
    }
}

// What write-all and the copy may send of a value the unit holds: the rule a typed number meets.
// A list's own items go as the description gives them; on a combo row any other value meets the
// typed rule (a signed word, the description's Min..Max in steps). Ranges worked out by hand.
TEST(ParamEncoding, AHeldValueMeetsTheTypedRule)
{
    mbtest::EnsureApp();
    const struct {
        const char* Name;
        int Type, Decimals, Size;
        bool Ranged;
        float Min, Max;
        bool Combo;
        // The value as the unit holds it, in register steps. At two decimals -10000 stands for
        // -100.00, and it fails against a Min of -9999 steps.
        int64_t Value;
        const char* Shown;
        const char* Why;  // empty: may be sent
    } cases[] = {
        {"u16 within", 4, 0, 1, true, 1, 247, false, 247, "247", ""},
        {"u16 above Max", 4, 0, 1, true, 1, 247, false, 248, "248", "is outside 1 ~ 247"},
        {"u16 beyond a word", 4, 0, 1, false, 0, 0, false, 65536, "65536", "is outside 0 ~ 65535"},
        {"s16 at two decimals", 3, 2, 1, true, -9999, 9999, false, -10000, "-100.00", "is outside -99.99 ~ 99.99"},
        {"s32 one register", 5, 0, 1, false, 0, 0, false, 40000, "40000", "is outside -32768 ~ 32767"},
        {"u32 two registers", 6, 0, 2, false, 0, 0, false, 4294967295LL, "4294967295", ""},
        {"s32 at one decimal", 5, 1, 2, true, -100, 100, false, 1001, "100.1", "is outside -100.0 ~ 100.0"},
        {"list item", 0, 0, 1, true, 0, 1, true, 2, "2", ""},
        {"combo item, scaled", 0, 1, 1, true, 0, 5, true, 20, "20", ""},
        {"combo value of its own", 0, 1, 1, true, 0, 50, true, 60, "6.0", "is outside 0.0 ~ 5.0"},
        {"list row value beyond a word", 0, 0, 1, false, 0, 0, false, 70000, "70000", "is outside -32768 ~ 65535"},
        {"text", 8, 0, 4, false, 0, 0, false, 123456789, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMBParamList p;
        TParamValue v;
        MakeWritable(c.Type, c.Size, c.Decimals, c.Ranged, c.Min, c.Max, p, v);
        // Every case gets the same two items, but they matter only on the combo rows. There 20
        // passes as item 2 at one decimal, although Max is 5, while 60 is no item and is measured
        // against the range, 0.0 to 5.0. The numeric cases use no value of 1 or 2.
        p.AddListItem("one", 1);
        p.AddListItem("two", 2);
        std::string shown, why = "stale";
        EXPECT_EQ(HeldValueFits(p, v, c.Combo, c.Value, shown, why), *c.Why == 0);
        EXPECT_EQ(why, c.Why);
        // The shown text is compared only for refused values. What the table gives as Shown for
        // accepted ones is not checked.
        if (*c.Why) {
            EXPECT_EQ(shown, c.Shown);
        }
    }
}

TEST(ParamDecoding, RepliesByDataTypeAndByteOrder)
{
    mbtest::EnsureApp();
    // The unit has no description behind it. The decoder takes what it needs from the parameter
    // that each value points to, so none is required.
    TDeviceUnit unit(nullptr, 1, -1, {}, -1, -1);
    // Bytes by hand: 0xFF38 is 65336, less 65536 is -200. 0x000186A0 is 100000, and with the low
    // word first it arrives as 86 A0 00 01. For a single register ValueInv 0 swaps the two bytes
    // instead. The 8-bit types take only the low byte, so 01 FE as uint8 is 254.
    const struct {
        const char* Name;
        int Type, ValueInv;
        std::vector<uint8_t> Data;
        int64_t Value;
    } cases[] = {
        {"int16 high first", 3, 1, {0xFF, 0x38}, -200},
        {"int16 low first", 3, 0, {0x38, 0xFF}, -200},
        {"uint16 low first", 4, 0, {0x38, 0xFF}, 0xFF38},
        {"int32 high first", 5, 1, {0x00, 0x01, 0x86, 0xA0}, 100000},
        {"int32 low word first", 5, 0, {0x86, 0xA0, 0x00, 0x01}, 100000},
        {"int32 negative", 5, 1, {0xFF, 0xFE, 0x79, 0x60}, -100000},
        {"int32 of one register", 5, 1, {0xFF, 0xFE}, -2},
        {"uint32", 6, 1, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295LL},
        {"int8", 1, 1, {0x00, 0xFE}, -2},
        {"uint8", 2, 1, {0x01, 0xFE}, 254},
        {"bool", 9, 1, {0x00, 0x02}, 1},
        {"list", 0, 1, {0xFF, 0xFF}, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMBParamList p;
        p.ParamType = c.Type;
        p.ValueInv = c.ValueInv;
        TParamValue v;
        v.Param = &p;
        int index = 0;
        // The fourth argument is the caller's position in its list and the third asks for it to be
        // moved on. With 0 it must stay where it is; the text case below passes 1 and expects it
        // to become 1.
        unit.SetReadResult(static_cast<int>(c.Data.size()), c.Data.data(), 0, &index, &v);
        EXPECT_EQ(v.Value, c.Value);
        EXPECT_EQ(v.ReadValue, c.Value);
        EXPECT_EQ(v.ReadState, 1);
        EXPECT_EQ(index, 0) << "no advance asked";
    }
    TMBParamList s;
    s.ParamType = dtString;
    TParamValue sv;
    sv.Param = &s;
    // The 'x' after the zero byte shows that the text really ends at the zero and not at the
    // length of the reply.
    const uint8_t text[] = {'G', 'M', 0, 'x'};
    int index = 0;
    unit.SetReadResult(4, text, 1, &index, &sv);
    EXPECT_EQ(sv.Text, "GM") << "up to the first zero byte";
    EXPECT_EQ(index, 1) << "advanced";
}

// ---------------------------------------------------------------- script-driven read all

// The fixture runner reads the registers its script names, one read-all position each.
class ScriptReadAll : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::EnsureApp();
        // The runner must lie under Plugin with this file name, and the program folder must point
        // there, before the unit is built. The assert on LuaReadItems below is where a runner that
        // was not found would show.
        std::filesystem::create_directories(Program.Folder + "Plugin");
        std::filesystem::copy_file(std::string(VQX_FIXTURE_DIR) + "/FixtureLuaRunner.so",
                                   Program.Folder + "Plugin/Vqx_LuaRunner.so");
        vqx::SetProgramFolder(Program.Folder);
        const std::string b64 = "cmVhZDoyMCwyMQ==";  // "read:20,21"
        // A writable uint16 in one register, shared by both parameters. They differ only in name
        // and address, 20 and 21, which are the registers the script names.
        const std::string reg = "<PropType>2</PropType><ParamType>4</ParamType><R>3</R><W>2</W><Size>1</Size>";
        Entry = mbtest::LoadEntry(Program.Write(
            "s.dev", mbtest::Params("<LUA>" + b64 + "</LUA><Param><P>" + reg + "<Name>a</Name><Address>20</Address></P><P>" +
                                    reg + "<Name>b</Name><Address>21</Address></P></Param>")));
        ASSERT_TRUE(Entry);
        Unit = std::make_unique<TDeviceUnit>(Entry.get(), 1, -1, std::string(), -1, -1);
        ASSERT_TRUE(Unit->DeviceBase && Unit->DeviceBase->LuaReadItems);
        Unit->DeviceBase->ResetPropValues();
        Proc.SetMaster(Rig.Master);
        ASSERT_TRUE(Proc.Connect());
        Unit->SetCommProc(&Proc);
        Unit->ConnectState = 1;
        // Each call appends its number and a comma, so Runs holds the whole sequence of calls and
        // not just the last. The closure gets the string as its object pointer, which is why a
        // lambda without captures is enough.
        Unit->OnRunDone = TClosure<void(int)>([](void* self, int v) { static_cast<std::string*>(self)->append(std::to_string(v) + ","); }, &Runs);
    }
    void TearDown() override
    {
        // The unit was built on the raw pointer of Entry, so it has to go first. The program
        // folder was set outside the fixture and is put back so that later tests do not look in
        // this test's folder.
        Unit.reset();
        Entry.reset();
        vqx::SetProgramFolder({});
    }
    mbtest::TDevFolder Program;
    TMasterRig Rig;
    TMbmCommProc Proc;
    std::unique_ptr<TDeviceXML> Entry;
    std::unique_ptr<TDeviceUnit> Unit;
    std::string Runs;
};

// The answers 5 and 6 end up in the rows of registers 20 and 21 in the script's order.
// ReadAllState 1 marks a complete reading. ReadingAll is what to wait for, as it falls only when
// the whole run is over.
TEST_F(ScriptReadAll, TheRunnerReadsItsRegistersIntoTheirRows)
{
    Rig.Answer({0, 5});
    Rig.Answer({0, 6});
    Unit->StartReadAll();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !Unit->ReadingAll; }, 60000));
    EXPECT_EQ(Runs, "0,");
    EXPECT_EQ(Unit->ReadAllState, 1);
    EXPECT_EQ(Unit->Values[0]->Value, 5);
    EXPECT_EQ(Unit->Values[1]->Value, 6);
    const TSent last = Rig.Last();
    EXPECT_EQ(last.Address, 21);
    EXPECT_EQ(Unit->DeviceBase->LuaRunner, nullptr) << "the runner is let go when the reading ends";
}

// Unlike a one-time item of a plain read object, which is dropped at its first time-out, a failing
// register here is tried three times before the run is given up. OnRunDone reports the same 0 as
// after a good run; only ReadAllState tells the failure.
TEST_F(ScriptReadAll, AnItemThatFailsThreeTimesEndsTheRunAsFailed)
{
    Rig.Answer({0, 5});
    for (int i = 0; i < 3; ++i)
        Rig.Answer({-7});
    Unit->StartReadAll();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !Unit->ReadingAll; }, 60000));
    EXPECT_EQ(Runs, "0,");
    EXPECT_EQ(Unit->ReadAllState, 0);
    EXPECT_EQ(Rig.Sends, 4) << "one good read, then three tries of the second";
}

// The question before a read-all opens without waiting: Cancel reads nothing, OK starts the run,
// and a unit that goes while the box is open closes it unanswered.
TEST_F(ScriptReadAll, TheReadAllQuestionAnswersLater)
{
    // Each entry carries its own position, so the "t6" found in the box below shows which text the
    // question uses.
    TTList<std::string> texts;
    for (int i = 0; i < 25; ++i)
        texts.Add("t" + std::to_string(i));
    Entry->Texts = &texts;
    const auto openBox = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
                return b;
        // Both returns of the lambda must have the same type for it to be deduced, which a bare
        // nullptr would not have.
        return static_cast<TfrmMsg*>(nullptr);
    };
    struct Case {
        const char* Name;
        int Answer;  // 0: the unit goes first
        const char* Runs;
    };
    // The order is fixed: the last case destroys the fixture's unit and nothing builds it again.
    // The answers that the cancelled case leaves unused do no harm, because the next case queues
    // the same two values.
    for (const Case& c : {Case{"cancel", TfrmMsg::mrCancel, ""}, Case{"ok", TfrmMsg::mrOk, "1,0,"},
                          Case{"unit gone", 0, ""}}) {
        SCOPED_TRACE(c.Name);
        Runs.clear();
        Rig.Answer({0, 5});
        Rig.Answer({0, 6});
        // Without OK the value must stay what it was, so it is taken before the question is asked.
        const int before = Unit->Values[0]->Value;
        Unit->ConfirmReadAll(0);
        EXPECT_FALSE(Unit->ReadingAll) << "nothing runs before the answer";
        // The pointer turns null when the box is deleted, which is how the wait below sees that it
        // is gone. A plain pointer would dangle there.
        QPointer<TfrmMsg> box = openBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->findChild<QLabel*>("lbMsg")->text(), "t6");
        if (c.Answer == TfrmMsg::mrOk)
            box->btnOkClick();
        else if (c.Answer == TfrmMsg::mrCancel)
            box->btnCancelClick();
        else
            Unit.reset();
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !box; })) << "the box goes once closed";
        if (Unit) {
            ASSERT_TRUE(vqxtest::WaitFor([&] { return !Unit->ReadingAll; }, 60000));
        }
        vqxtest::RunPosted();
        // An accepted question gives "1,0,", a call at the start and one at the end. A cancelled
        // one, or one whose unit has gone, must leave the text empty.
        EXPECT_EQ(Runs, c.Runs);
        if (Unit) {
            EXPECT_EQ(Unit->Values[0]->Value, c.Answer == TfrmMsg::mrOk ? 5 : before);
        }
    }
    // The list is a local of this test, while Entry lives on until TearDown, so the pointer must
    // not stay.
    Entry->Texts = nullptr;
}

// ---------------------------------------------------------------- write worker

struct TWorkerLog {
    // All events go into one text, so a single comparison checks their number, their content and
    // their order. It has no lock, which works only because the closures run on the main thread,
    // the one that also reads it.
    std::string Log;
    bool OffMainThread = false;
    void Fail(int reason, const uint8_t* code)
    {
        OffMainThread = OffMainThread || !vqx::IsMainThread();
        // A failure without a code is written as -1. That keeps "F0:-1", a request refused before
        // it was sent, apart from "F1:4", a failure with a code.
        Log += "F" + std::to_string(reason) + ":" + std::to_string(code ? *code : -1) + ",";
    }
    void Result(int n, const uint8_t*)
    {
        OffMainThread = OffMainThread || !vqx::IsMainThread();
        Log += "R" + std::to_string(n) + ",";
    }
    void Next(int) { Log += "N,"; }
    void Done(int16_t ok)
    {
        OffMainThread = OffMainThread || !vqx::IsMainThread();
        Log += "D" + std::to_string(ok) + ",";
    }
};

// Drives the write worker of a unit at slave address 3 that has no description. Tests that need
// rows build a second unit, at slave 2, on the same request procedure. Results are read from Log
// as a sequence such as "R2,N,": two bytes received, then the next event.
class WriteWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::EnsureApp();
        Proc.SetMaster(Rig.Master);
        ASSERT_TRUE(Proc.Connect());
        Unit.SetCommProc(&Proc);
        Unit.FrameTime = 40;
        // The worker counts in the fixture's variable. It starts at 5, so a failure (6) and a
        // reset after a success (0) can both be seen.
        Unit.WriteProp->UnitFailCount = &FailCount;
        Unit.WriteProp->OnFail = TWriteProp::TFailEvent::Of<&TWorkerLog::Fail>(&Log);
        Unit.WriteProp->OnResult = TWriteProp::TResultEvent::Of<&TWorkerLog::Result>(&Log);
    }
    TWriteProp& W() { return *Unit.WriteProp; }
    // Slave 2 over a description of the one parameter p, connected and read, its rows on a grid.
    struct TGridUnit {
        // Members are destroyed in reverse order, so the unit, declared last, goes before the grid
        // and the entry it was built on.
        mbtest::TDevFolder Folder;
        std::unique_ptr<TDeviceXML> Entry;
        TClsValueList Grid;
        std::unique_ptr<TDeviceUnit> Unit;
    };
    std::unique_ptr<TGridUnit> GridUnit(const std::string& p)
    {
        auto g = std::make_unique<TGridUnit>();
        g->Entry = mbtest::LoadEntry(g->Folder.Write("g.dev", mbtest::Params("<Param>" + p + "</Param>")));
        // An ASSERT cannot be used in a function that returns a value, so a failed load is handed
        // back as null and the callers assert on it.
        if (!g->Entry)
            return nullptr;
        // The grid is hung on the entry before the unit is built from it, so the unit finds it
        // from the start.
        g->Entry->PropertyGrid = &g->Grid;
        g->Unit = std::make_unique<TDeviceUnit>(g->Entry.get(), 2, -1, std::string(), -1, -1);
        g->Unit->SetCommProc(&Proc);
        g->Unit->DeviceBase->ResetPropValues();
        g->Unit->ConnectState = 1;
        g->Unit->ReadAllState = 1;
        return g;
    }
    TWriteProp::TNextEvent Next() { return TWriteProp::TNextEvent::Of<&TWorkerLog::Next>(&Log); }
    TWriteProp::TDoneEvent Done() { return TWriteProp::TDoneEvent::Of<&TWorkerLog::Done>(&Log); }

    TFakeClock Clock;
    TMasterRig Rig;
    TMbmCommProc Proc;
    TDeviceUnit Unit{nullptr, 3, -1, {}, -1, -1};
    TWorkerLog Log;
    int FailCount = 5;
};

TEST_F(WriteWorker, ResultFailureAndNextReachTheMainThreadInThatOrder)
{
    Rig.Answer({0, 7});
    Rig.Answer({-4});
    // The traffic is put at 0 and the clock at 15 ms, with a frame time of 40 ms, so the worker
    // has 40 - 15 = 25 ms left to wait.
    Clock.Set(0);
    Proc.TrafficWatch->Restart();
    Clock.Set(15);
    W().SetReadRegs(otHolding, 10, 1, Next());
    // The exact text shows that the result comes before the next event. The failed read below must
    // keep the same order, with the failure in place of the result.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Log == "R2,N,"; }));
    EXPECT_EQ(W().LastFrameWait, 25) << "the unit's frame time from the last traffic";
    W().SetReadRegs(otHolding, 10, 1, Next());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Log == "R2,N,F1:4,N,"; }));
    EXPECT_FALSE(Log.OffMainThread) << "no closure of the unit runs on the worker";
    EXPECT_TRUE(Rig.LockHeld);
}

// Two limits stand one behind the other. The worker refuses data above its own buffer at once, and
// the request procedure refuses what does not fit one request. Both end in a failed done event,
// and neither reaches the master.
TEST_F(WriteWorker, RegisterWritesCountFailuresAndTooLongDataIsRefused)
{
    Rig.Answer({-11});
    // The good reply to function 16 repeats the start address 10 and the number of registers, 2.
    // The four data bytes fill exactly these two registers.
    Rig.Answer({0, 10, 0, 2});
    W().SetWriteSingle(3, 100, wtHolding, 2, 0x1234, Done());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Log == "D0,"; }));
    EXPECT_EQ(FailCount, 6);
    const uint8_t words[4] = {1, 2, 3, 4};
    ASSERT_TRUE(W().SetWriteMulti(3, 10, wtHolding, 4, words, Done()));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Log == "D0,D1,"; }));
    EXPECT_EQ(FailCount, 0);
    EXPECT_EQ(Rig.Last().Function, 16);
    EXPECT_EQ(Rig.Last().Data, (std::vector<uint8_t>{1, 2, 3, 4}));

    std::vector<uint8_t> big(TWriteProp::kMaxMultiData + 2, 0);
    EXPECT_FALSE(W().SetWriteMulti(3, 10, wtHolding, static_cast<int>(big.size()), big.data(), Done()));
    // Checked without waiting, because a refused call must have fired its done event by the time
    // it returns.
    EXPECT_EQ(Log.Log, "D0,D1,D0,");
    // Data that fits the worker but not one request fails as well, and nothing is sent.
    std::vector<uint8_t> wide(300, 0);
    ASSERT_TRUE(W().SetWriteMulti(3, 10, wtHolding, static_cast<int>(wide.size()), wide.data(), Done()));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Log == "D0,D1,D0,D0,"; }));
    EXPECT_EQ(Rig.Sends, 2);
}

// A text of 123 registers goes in one multiple write; one of 124 or 127 is refused by the grid's
// encoder, in one message naming the limit, and nothing reaches the request procedure.
TEST_F(WriteWorker, AGridTextWiderThanOneRequestIsRefusedOnceNamingTheLimit)
{
    struct Case {
        int Registers;
        const char* Refusal;  // empty: sent
    };
    const Case cases[] = {
        {123, ""},
        {124, "write refused : function 16 writes at most 123 registers in one request, 124 asked"},
        {127, "write refused : function 16 writes at most 123 registers in one request, 127 asked"},
    };
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Registers);
        const auto g = GridUnit("<P><PropType>2</PropType><Name>label</Name><ParamType>8</ParamType><R>3</R><W>2</W>"
                                "<Size>" + std::to_string(c.Registers) + "</Size><Address>40</Address></P>");
        ASSERT_TRUE(g);
        TDeviceUnit& u = *g->Unit;
        TClsValueList& grid = g->Grid;
        // The count runs over all cases, so each one is measured against its own start.
        const int sendsBefore = Rig.Sends;
        // The reply to a multiple write: register 40, then the number of registers, one byte each
        // for high and low.
        Rig.Answer({0, 40, 0, c.Registers});
        ASSERT_TRUE(trace.Sync());
        TPropValue* row = u.DeviceBase->PropValues[u.Values[0]->Param->PropIndex];
        row->SetValue("AB");
        u.OnPropertyChange(row, u.Values[0]->Param->PropIndex, pctEdit, nullptr);
        if (!*c.Refusal) {
            ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Sends == sendsBefore + 1; }));
            const TSent sent = Rig.Last();
            EXPECT_EQ(sent.Function, 16);
            // 123 registers of two bytes are the 246 bytes checked next, the most that one request
            // of function 16 carries. The two letters take the first register and the rest is
            // padding.
            EXPECT_EQ(sent.Quantity, 123);
            ASSERT_EQ(sent.Data.size(), 246u);
            EXPECT_EQ(sent.Data[0], 'A');
            EXPECT_EQ(sent.Data[1], 'B');
            EXPECT_EQ(sent.Data[2], 0) << "a short text is filled with zeros";
            // The grid is locked while its write is under way. The case must wait for the end,
            // because its unit and its grid are destroyed when the loop goes on.
            ASSERT_TRUE(vqxtest::WaitFor([&] { return !grid.GetLock(); }));
            continue;
        }
        vqxtest::RunPosted();
        std::vector<std::string> refusals;
        // The encoder's message comes from the test program's own sender.
        const std::vector<std::string> lines = trace.OwnLines();
        ASSERT_NE(lines.back(), "<nothing>");
        for (const std::string& l : lines)
            if (l.find("refused") != std::string::npos)
                refusals.push_back(l);
        ASSERT_EQ(refusals.size(), 1u) << "one message, from the encoder";
        EXPECT_NE(refusals[0].find(c.Refusal), std::string::npos) << refusals[0];
        EXPECT_EQ(Rig.Sends, sendsBefore) << "nothing reaches the master";
        EXPECT_FALSE(grid.GetLock());
        // The answer queued for this case was not used, as nothing was sent. Left in place, the
        // next case would receive it. The list belongs to the rig and is shared with its threads,
        // hence the lock.
        std::lock_guard<std::mutex> l(Rig.Lock);
        Rig.Answers.clear();
    }
}

// On a closed connection a read still reports its failure and then its next event, so a caller
// that goes on from Next does not get stuck. A write has only its done event, with 0.
TEST_F(WriteWorker, ARefusedReadCallsItsFailureAndItsNext)
{
    Proc.Disconnect();
    W().SetReadRegs(otHolding, 10, 1, Next());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Log == "F0:-1,N,"; }));
    W().SetWriteSingle(3, 100, wtHolding, 2, 1, Done());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Log.Log == "F0:-1,N,D0,"; }));
    EXPECT_EQ(Rig.Sends, 0);
}

TEST_F(WriteWorker, ClearedResultProcsLetALateReplyReachNobody)
{
    std::atomic<bool> release{false};
    // The answer is held until the test lets it go (bounded, off the main thread).
    Rig.BeforeAnswer = [&] { vqxtest::WaitFor([&] { return release.load(); }, 60000); };
    Rig.Answer({0, 1});
    W().SetReadRegs(otHolding, 10, 1, Next());
    // The request must be on the wire before the closures are cleared, and the answer must come
    // after. Waiting for address 10 at the master fixes the first half of that order, and release
    // fixes the second.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Last().Address == 10; }));
    W().ClearResultProcs();
    release = true;
    // The late answer given, and what it posted run.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Answered >= 1; }));
    vqxtest::RunPosted();
    EXPECT_EQ(Log.Log, "");
    // The hook refers to the local release, so it is taken away before the test returns.
    Rig.BeforeAnswer = nullptr;
}

// ---------------------------------------------------------------- rows and hints

TEST(UnitRows, ValuesStatesAndHints)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write(
        "r.dev", mbtest::Params("<Param><C><PropType>0</PropType><Name>c</Name></C>"
                                "<P><PropType>2</PropType><Name>t</Name><ParamType>3</ParamType><R>3</R><W>2</W>"
                                "<Size>1</Size><Min>-100</Min><Max>300</Max><Unit>degC</Unit></P>"
                                "<E><PropType>0</PropType><Name>end</Name></E></Param>")));
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    // Of the three entries only the P is a parameter with a value; the C and the E become rows of
    // the grid without one.
    ASSERT_EQ(u.Values.Count, 1);
    u.DeviceBase->ResetPropValues();
    TParamValue& v = *u.Values[0];
    TPropValue* row = u.DeviceBase->PropValues[v.Param->PropIndex];
    u.ConnectState = 1;
    const struct {
        const char* Name;
        // The columns combine into the row's state. EnableState -1 means that no rule has spoken,
        // 0 disables the row and 3 makes it read-only. ReadState 1 is a good read and 2 a failed
        // one, which marks the row.
        int ReadAllState, EnableState, ReadState, Decimals;
        bool Simple;
        int64_t Value;
        // A null text means the row must be left alone, while an empty text means it must be
        // cleared.
        const char* Text;
        bool Enabled, ReadOnly, Marked;
    } cases[] = {
        {"decimals", 1, -1, 1, 1, false, 250, "25.0", true, false, false},
        {"no scaling", 1, -1, 1, 1, true, 250, "250.0", true, false, false},
        {"negative", 1, -1, 1, 1, false, -5, "-0.5", true, false, false},
        {"not all read: a signed word shows nothing while disabled", 0, -1, 1, 1, false, 250, "", false, false, false},
        {"read-only by rule", 1, 3, 1, 0, false, 7, "7", true, true, false},
        {"disabled by rule", 1, 0, 1, 0, false, 8, "", false, false, false},
        {"failed read", 1, -1, 2, 0, false, 0, nullptr, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        u.ReadAllState = c.ReadAllState;
        v.EnableState = c.EnableState;
        v.ReadState = c.ReadState;
        v.Decimals = c.Decimals;
        v.Simple = c.Simple;
        v.Value = c.Value;
        // A known text shows whether SetDevicePropData wrote the row at all. Without it, a row
        // left alone would look like one that got the same value again.
        row->SetValue("old");
        u.SetDevicePropData();
        if (c.Text)
            EXPECT_STREQ(row->Value, c.Text);
        else
            EXPECT_STREQ(row->Value, "old") << "a value not read keeps its text";
        EXPECT_EQ(row->Enabled, c.Enabled);
        EXPECT_EQ(row->ReadOnly, c.ReadOnly);
        EXPECT_EQ(row->Marked, c.Marked);
    }

    // The focused row's hint: a failed read in red, then the range of a good one.
    QLabel panel;
    u.UnitPanel = &panel;
    // Relies on the last case of the table, whose failed read is still set in v. A case added
    // after it would change what this hint shows.
    u.OnGridEnterIndex(row, v.Param->PropIndex);
    EXPECT_EQ(panel.text(), QStringLiteral(" comm error!"));
    EXPECT_TRUE(u.HintRed);
    v.ReadState = 1;
    v.EnableState = -1;
    v.Decimals = 1;
    v.Simple = 0;
    // The hint of a good read uses the same decimals as the row: the limits -100 and 300 at one
    // decimal become -10.0 and 30.0.
    u.SetDevicePropData();
    u.OnGridEnterIndex(row, v.Param->PropIndex);
    EXPECT_FALSE(u.HintRed);
    EXPECT_EQ(panel.text(), QStringLiteral("t : -10.0 ~ 30.0 degC"));
    TPropValue* frame = u.DeviceBase->PropValues[TDeviceUnit::kRowFrameTime];
    frame->SetMin("4");
    frame->SetMax("5000");
    frame->SetUnit("msec");
    u.OnGridEnterIndex(frame, TDeviceUnit::kRowFrameTime);
    EXPECT_EQ(panel.text(), QString::fromUtf8(frame->Name) + QStringLiteral(" : 4 ~ 5000 msec"));
    panel.resize(300, 24);
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(panel.grab().save(shots + "/mbdevice_unit_hint.png"));
}

// The unit's repeat interval and frame time are typed whole numbers, read as every dialog reads
// one: no blanks, nothing after the digits; the frame time within its row's limits.
TEST(UnitRows, RepeatIntervalAndFrameTimeAreReadAsEveryDialogReadsThem)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write(
        "g.dev", mbtest::Params("<Param><C><PropType>0</PropType><Name>c</Name></C></Param>")));
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    u.DeviceBase->ResetPropValues();
    // Start values that no refused text may change. After each case both are checked, so a row
    // that wrote into the other's setting would be caught too.
    u.RepeatInterval = 1000;
    u.FrameTime = 40;
    TPropValue* frame = u.DeviceBase->PropValues[TDeviceUnit::kRowFrameTime];
    frame->SetMin("4");
    frame->SetMax("5000");
    struct TCase {
        int Row;
        const char* Text;
        TPropChangeResult Result;
        int Interval, Frame;
    };
    constexpr int kRepeat = TDeviceUnit::kRowRepeatInterval, kFrame = TDeviceUnit::kRowFrameTime;
    // The cases build on each other: once the interval "0" has been accepted, the later cases
    // expect 0 and not 1000. A new case has to fit the state left by the one before. The limits 4
    // and 5000 are tried one step outside, with 3 and 5001, and a leading plus sign is accepted.
    const TCase cases[] = {
        {kRepeat, " 5", pcrReject, 1000, 40}, {kRepeat, "5 ", pcrReject, 1000, 40},
        {kRepeat, "-1", pcrReject, 1000, 40}, {kRepeat, "0", pcrOk, 0, 40},
        {kFrame, " 50", pcrReject, 0, 40},    {kFrame, "3", pcrReject, 0, 40},
        {kFrame, "5001", pcrReject, 0, 40},   {kFrame, "+50", pcrOk, 0, 50},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TPropValue* row = u.DeviceBase->PropValues[c.Row];
        row->SetValue(c.Text);
        EXPECT_EQ(u.OnPropertyChange(row, c.Row, pctEdit, nullptr), c.Result);
        EXPECT_EQ(u.RepeatInterval, c.Interval);
        EXPECT_EQ(u.FrameTime, c.Frame);
    }
}

TEST_F(WriteWorker, AOneItemReadOnTheQueuedRoadLandsInItsValue)
{
    const mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write(
        "q.dev", mbtest::Params("<Param><P><PropType>2</PropType><Name>a</Name><ParamType>3</ParamType><R>3</R>"
                                "<W>2</W><Size>1</Size><Address>40</Address></P></Param>")));
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 2, -1, {}, -1, -1);
    u.SetCommProc(&Proc);
    // 0xFF38 is -200 as a signed word. The description does not state a byte order, so this also
    // fixes the default, high byte first.
    Rig.Answer({0xFF, 0x38});
    ASSERT_TRUE(u.GetReadItem(0));
    // GetReadItem returning true only means that the read was taken on. The value is there once
    // ReadState turns 1, so that is what the test waits for.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return u.Values[0]->ReadState == 1; }));
    EXPECT_EQ(u.Values[0]->Value, -200);
    EXPECT_EQ(Rig.Last().Address, 40);
    EXPECT_EQ(Rig.Last().Slave, 2);
    EXPECT_FALSE(u.GetReadItem(5)) << "no such item";
}

TEST_F(WriteWorker, ADisconnectDuringAGridWriteUnlocksTheGridAndDropsTheAnswer)
{
    const auto g = GridUnit("<P><PropType>2</PropType><Name>a</Name><ParamType>4</ParamType><R>3</R><W>2</W>"
                            "<Size>1</Size><Address>40</Address></P>");
    ASSERT_TRUE(g);
    TDeviceUnit& u = *g->Unit;
    TClsValueList& grid = g->Grid;
    std::atomic<bool> release{false};
    // The answer is held until the test lets it go (bounded, off the main thread).
    Rig.BeforeAnswer = [&] { vqxtest::WaitFor([&] { return release.load(); }, 60000); };
    // The reply to a single write repeats the register, 40, and the value, 9. It would count as a
    // success if anybody still listened.
    Rig.Answer({0, 40, 0, 9});
    TPropValue* row = u.DeviceBase->PropValues[u.Values[0]->Param->PropIndex];
    row->SetValue("9");
    ASSERT_EQ(u.OnPropertyChange(row, u.Values[0]->Param->PropIndex, pctEdit, nullptr), pcrOk);
    // The lock keeps the user from editing while the write is under way. If the disconnect did not
    // release it, the grid would stay locked, as the answer that normally does so is dropped.
    EXPECT_TRUE(grid.GetLock());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Last().Address == 40; }));
    u.SetConnect(false);
    EXPECT_FALSE(grid.GetLock());
    EXPECT_FALSE(u.WritePending);
    release = true;
    // The late answer given, and what it posted run.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Answered >= 1; }));
    vqxtest::RunPosted();
    // Had the late answer been taken as a good write or read, the state would have moved away from
    // 0.
    EXPECT_EQ(u.Values[0]->ReadState, 0) << "the late answer reached nobody";
    EXPECT_FALSE(grid.GetLock());
    Rig.BeforeAnswer = nullptr;
}

// The Read All line names what the master reported: a device's exception code as the device's,
// the master's own failure of the same number as the master's.
TEST_F(WriteWorker, AReadAllLineTellsADevicesExceptionFromTheMastersOwnFailure)
{
    const auto g = GridUnit("<P><PropType>2</PropType><Name>a</Name><ParamType>4</ParamType><R>3</R><W>2</W>"
                            "<Size>1</Size><Address>40</Address></P>");
    ASSERT_TRUE(g);
    TDeviceUnit& u = *g->Unit;
    vqxtest::TPanelLines panel;
    u.Trace = &panel.Trace;
    // The pairs to compare have the same number from different sources: exception 4 comes from the
    // device and {-4} from the master itself, and so on for 7, 9 and 10. Codes without a name in
    // the table of causes, here 7 and 9, are given as a number only.
    const struct {
        const char* what;
        std::vector<int> answer;
        const char* cause;
    } cases[] = {
        {"the device's exception 4", TMasterRig::Exception(4), "exception code 4 (Slave Device Failure)"},
        {"the device's exception 7", TMasterRig::Exception(7), "exception code 7"},
        {"the device's exception 9", TMasterRig::Exception(9), "exception code 9"},
        {"the device's exception 10", TMasterRig::Exception(10), "exception code 10 (Gateway Path Unavailable)"},
        {"the device's exception 1", TMasterRig::Exception(1), "exception code 1 (Illegal Function)"},
        {"the master's time-out", {-7}, "no answer within the time-out"},
        {"the master's wrong length", {-4}, "a reply of the wrong length"},
        {"the master's wrong check sum", {-9}, "a reply with a wrong check sum"},
        {"the master offline", {-10}, "the master is offline"},
        {"the master's refused request", {-3}, "a request the master refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig.Answer(c.answer);
        // The lines of the run before are removed, so the comparison also proves that one run
        // writes exactly one line.
        panel.Lines.clear();
        u.StartReadAll();
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !u.ReadingAll; }));
        EXPECT_EQ(panel.Lines, std::vector<std::string>{std::string("3||Unit 2, Read All failed: 1 of 1 parameters "
                                                                    "could not be read: ") + c.cause + "|"});
    }

    // In Korean, from the sample language file's section of the plug-in.
    pugi::xml_document korean;
    ASSERT_TRUE(korean.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/Korean.lang").c_str()));
    TTList<std::string> texts;
    // Texts are found by their position, so only elements may be counted. A comment or a piece of
    // white space between them would shift all that follow.
    for (pugi::xml_node t : korean.document_element().child("DevicePin").child("_8").children())
        if (t.type() == pugi::node_element)
            texts.Add(t.text().get());
    g->Entry->Texts = &texts;
    const struct {
        std::vector<int> answer;
        const char* line;
    } korean_cases[] = {
        {TMasterRig::Exception(4),
         "3||유닛 2, 전체 읽기 실패: 파라미터 1개 중 1개를 읽지 못했습니다: 예외 코드 4 (Slave Device Failure)|"},
        {{-7}, "3||유닛 2, 전체 읽기 실패: 파라미터 1개 중 1개를 읽지 못했습니다: 타임아웃 안에 응답이 없습니다|"},
    };
    for (const auto& c : korean_cases) {
        SCOPED_TRACE(c.line);
        Rig.Answer(c.answer);
        panel.Lines.clear();
        u.StartReadAll();
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !u.ReadingAll; }));
        EXPECT_EQ(panel.Lines, std::vector<std::string>{c.line});
    }
    // The text list and the panel are locals declared after g and are destroyed before it, so the
    // entry and the unit must let go of them first.
    g->Entry->Texts = nullptr;
    u.Trace = nullptr;
}

// A text-check rule lets only its characters into the row's editor and names them in the hint.
TEST(UnitRows, ATextCheckFiltersTheKeysAndNamesThemInTheHint)
{
    mbtest::EnsureApp();
    const mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write(
        "k.dev", mbtest::Params("<Param><P><PropType>2</PropType><Name>code</Name><ParamType>4</ParamType><R>3</R>"
                                "<W>2</W><Size>1</Size><Min>0</Min><Max>99</Max><ValueAct>11</ValueAct>"
                                "<Action><E Prop=\"0\" Mode=\"15\" Text=\"0123\"/></Action></P>"
                                "<E><PropType>0</PropType><Name>end</Name></E></Param>")));
    ASSERT_TRUE(entry);
    TClsValueList grid;
    entry->PropertyGrid = &grid;
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    u.DeviceBase->ResetPropValues();
    // The row has to look connected, completely read and good. Otherwise it would be disabled, or
    // its hint would tell of an error instead of the allowed characters.
    u.ConnectState = 1;
    u.ReadAllState = 1;
    u.Values[0]->ReadState = 1;
    u.SetDevicePropData();
    TPropValue* row = u.DeviceBase->PropValues[u.Values[0]->Param->PropIndex];
    // Entering the row sets both the hint and the key filter, so this call must come before the
    // filter is looked at.
    u.OnGridEnterIndex(row, u.Values[0]->Param->PropIndex);
    EXPECT_EQ(u.HintText, "code : [0123]0 ~ 99");
    ASSERT_TRUE(grid.OnEditKeyPress2);
    for (const auto& [typed, kept] : std::initializer_list<std::pair<int, bool>>{{'2', true}, {'7', false}, {'a', false}}) {
        // The filter takes the key by reference and sets it to 0 to refuse it. The 7 is a digit
        // and could be part of a number from 0 to 99, but it is not among 0123, so the rule's
        // characters decide.
        int key = typed;
        grid.OnEditKeyPress2(nullptr, key);
        EXPECT_EQ(key != 0, kept) << char(typed);
    }
    // Another row clears the filter.
    u.OnGridEnterIndex(u.DeviceBase->PropValues[TDeviceUnit::kRowUnitName], TDeviceUnit::kRowUnitName);
    EXPECT_FALSE(grid.OnEditKeyPress2);
}

}  // namespace
