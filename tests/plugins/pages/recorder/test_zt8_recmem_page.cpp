// The record-memory backup window over a port that records its frames and a fake unit whose
// register requests answer on the main thread.
#include "FormZT8RecMem.h"
#include "RecMemTestSupport.h"
#include "RecorderTestSupport.h"

#include "CommTestSupport.h"
#include "WaitFor.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cstring>

using namespace recorder;
using commtest::FakeOf;
using vqxtest::WaitFor;

namespace {

// Drives the window as an operator would, by its buttons and edit boxes found by object name, and
// checks what leaves it: register writes and reads at the fake unit, record requests at the fake
// port. Nothing answers a record request by itself. A test waits until the request is in the
// recorded frames, then delivers the reply it wants, so the frame count doubles as the sign that
// the reply before was dealt with. The window works asynchronously, so checks follow a wait on
// Busy(), on a button coming back or on a frame count. A memory information read must come before
// a range change or a record read, because it is what enables their buttons.
constexpr uint8_t kAddress = 6;

// Builds a record reply: address, 0x30, one byte with the length of the record area, the records,
// the count still remaining and two zero bytes. The length has one byte, so the records together
// must stay within 255 bytes. An empty list gives length 0, which is how a recorder without
// records answers.
std::vector<uint8_t> Reply(const std::vector<std::vector<uint8_t>>& records, uint32_t remaining)
{
    std::vector<uint8_t> area;
    for (const auto& r : records)
        area.insert(area.end(), r.begin(), r.end());
    std::vector<uint8_t> reply(3 + area.size());
    reply[0] = kAddress;
    reply[1] = 0x30;
    reply[2] = uint8_t(area.size());
    std::copy(area.begin(), area.end(), reply.begin() + 3);
    // High byte first: 500 is 0x1F4 and goes out as 00 00 01 F4.
    for (int s = 24; s >= 0; s -= 8)
        reply.push_back(uint8_t(remaining >> s));
    reply.push_back(0);
    reply.push_back(0);
    return reply;
}

// Holds the port, the master over it, the unit and the window under test. The window is not opened
// in SetUp, so a test can first arrange the unit's range, lock state, language or failures.
class RecMemPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = commtest::CreateFake(PT_SERIAL);
        master = commtest::CreateFake(PT_MODBUS_MASTER, port);
        master->Connected = true;
        // Keeps a copy of the frame and reports all of it as sent, but delivers nothing back. The
        // test decides when a reply comes, in how many pieces and whether it comes at all.
        FakeOf(port)->OnSend = [this](const void* data, int length) {
            const auto* b = static_cast<const uint8_t*>(data);
            frames.emplace_back(b, b + length);
            return length;
        };
        // Month, day, hour and minute of the start, then of the end: 12/20 10:00 to 1/10 10:00. No
        // year is given, so the range runs over New Year and its end month is the smaller number.
        unit.SetRange({12, 20, 10, 0, 1, 10, 10, 0});
        // With 1 the window takes the setting lock from the unit's values and reads no register
        // for it, so a test that opens the window finds no extra entry in unit.Reads.
        unit.ReadAllState = 1;
    }
    void TearDown() override
    {
        // The window goes first: it may still be registered on the port for a read and takes that
        // registration away as it closes, which needs the port alive. The master was made over the
        // port, so it goes before it.
        form.reset();
        delete master;
        delete port;
    }
    // Opening can itself start a register read, as when the unit has not read its parameters, so
    // the request closures are set before the unit's info and show(). A test that opens more than
    // once resets form first. Otherwise the new window would be built while the old one still
    // lives.
    void Open()
    {
        form = std::make_unique<TfrmZT8RecMem>();
        form->SetParentPinz(master);
        form->SetRequests(unit.WriteEvent(), unit.ReadEvent());
        form->SetRunFlag(&running);
        form->SetZT8Unit(unit.Info(kAddress));
        form->show();
    }
    template <class T>
    T* Find(const char* name)
    {
        // Matches both the object name and the widget type, and gives null when either differs.
        return form->findChild<T*>(name);
    }
    QToolButton* MemInfo() { return Find<QToolButton>("btnMemInfo"); }
    QToolButton* DataGet() { return Find<QToolButton>("btnDataGet"); }
    QPushButton* Change() { return Find<QPushButton>("btnSetChange"); }
    // Counts from 1: boxes 1 to 4 are month, day, hour and minute of the start, 5 to 8 the same of
    // the end. Box i belongs to register 89 + i, so box 6, the end's day, is register 95.
    QComboBox* Box(int i) { return Find<QComboBox>(("ComboBox" + std::to_string(i)).c_str()); }
    QString DataNum() { return Find<QLabel>("lbDataNum")->text(); }
    QProgressBar* Progress() { return Find<QProgressBar>("prgData"); }
    // Busy() also ends when a register request fails, so the wait alone does not prove success.
    // The record read button is enabled after a sequence that went through and stays disabled
    // after a failed first one.
    bool ReadMemoryInfo()
    {
        MemInfo()->click();
        return WaitFor([&] { return !form->Busy(); }, 60000) && DataGet()->isEnabled();
    }
    // Fills the boxes from the first on. The range passes through mixed states on the way, so the
    // Change button means something only once the last box is set.
    void SetBoxes(const std::vector<const char*>& texts)
    {
        for (size_t i = 0; i < texts.size(); ++i)
            Box(int(i) + 1)->setEditText(texts[i]);
    }
    // Counts the frames since the list was last cleared, not new ones. A test with several reads
    // either clears frames before each or waits for the running total.
    bool WaitFrames(size_t n) { return WaitFor([&] { return frames.size() >= n; }, 60000); }

    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::vector<std::vector<uint8_t>> frames;
    rectest::TFakeUnit unit;
    // The window is given the address of this byte, so it has to outlive the window.
    uint8_t running = 0;
    std::unique_ptr<TfrmZT8RecMem> form;
};

}  // namespace

TEST_F(RecMemPage, MemoryInformationSelectsThenReadsTheRangeRegisters)
{
    // Eight different values, so two registers swapped on the way to the boxes would show.
    unit.SetRange({3, 19, 20, 15, 4, 2, 8, 0});
    Open();
    rectest::Shot(*form, "zt8_recmem_before.png");
    EXPECT_FALSE(DataGet()->isEnabled());
    ASSERT_TRUE(ReadMemoryInfo());
    // Register 89 is written with 0 before the range is read from 90 to 97. Change writes 1 to the
    // same register.
    EXPECT_EQ(unit.Writes, (std::vector<std::pair<int, int>>{{89, 0}}));
    EXPECT_EQ(unit.Reads, (std::vector<int>{90, 91, 92, 93, 94, 95, 96, 97}));
    // The time fields pad to two digits, so 4/2 8:00 reads 04/02 08:00, while the boxes below hold
    // the plain numbers.
    EXPECT_EQ(Find<QLineEdit>("edtStartTime")->text(), "03/19 20:15");
    EXPECT_EQ(Find<QLineEdit>("edtEndTime")->text(), "04/02 08:00");
    const char* shown[8] = {"3", "19", "20", "15", "4", "2", "8", "0"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Box(i + 1)->currentText(), shown[i]);
    EXPECT_TRUE(Change()->isEnabled());
    EXPECT_TRUE(Box(1)->isEnabled());
    // OK waits for a record read. Knowing the range is not enough to hand anything on.
    EXPECT_FALSE(Find<QPushButton>("btnOk")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnCancel")->isEnabled());
}

TEST_F(RecMemPage, RangeCheckAndTheTenWritesOfChange)
{
    Open();
    ASSERT_TRUE(ReadMemoryInfo());
    // Each refused case breaks one rule against the memory's 12/20 10:00 to 1/10 10:00. 1/5 to 1/2
    // lies inside it but runs backwards, 12/19 starts a day early and 10:01 ends a minute late.
    // 12/30 to 1/2 is accepted although 12 is greater than 1, because the memory itself runs over
    // New Year.
    const struct {
        const char* name;
        std::vector<const char*> boxes;
        bool valid;
    } cases[] = {
        {"start after end", {"1", "5", "10", "0", "1", "2", "10", "0"}, false},
        {"begins before the memory", {"12", "19", "10", "0", "1", "2", "10", "0"}, false},
        {"ends after the memory", {"12", "30", "10", "0", "1", "10", "10", "1"}, false},
        {"a day April lacks", {"12", "30", "10", "0", "4", "31", "10", "0"}, false},
        {"a letter", {"12", "3x", "10", "0", "1", "2", "10", "0"}, false},
        {"12/30 to 1/2 within 12/20 to 1/10", {"12", "30", "10", "0", "1", "2", "10", "0"}, true},
    };
    // The valid case stands last, so its range is still in the boxes when Change is clicked below.
    for (const auto& c : cases) {
        SetBoxes(c.boxes);
        EXPECT_EQ(Change()->isEnabled(), c.valid) << c.name;
    }
    // Drops the selecting write that the memory information read left behind, so the list compared
    // below is that of Change alone.
    unit.Writes.clear();
    Change()->click();
    ASSERT_TRUE(WaitFor([&] { return !form->Busy(); }, 60000));
    // Register 89 gets 1 before and after the eight range values, which go out in register order
    // from 90 to 97.
    EXPECT_EQ(unit.Writes, (std::vector<std::pair<int, int>>{
                               {89, 1}, {90, 12}, {91, 30}, {92, 10}, {93, 0}, {94, 1}, {95, 2}, {96, 10}, {97, 0}, {89, 1}}));
    EXPECT_TRUE(MemInfo()->isEnabled());
    EXPECT_TRUE(DataGet()->isEnabled());
    EXPECT_TRUE(Change()->isEnabled());
}

// A typed range box is read as every typed number is, within its field: what cannot be read is
// refused with its reason under the boxes and nothing goes to the recorder (never a 0).
TEST_F(RecMemPage, TypedRangeTextsAreReadOneWayAndRefusedWithTheirReason)
{
    Open();
    ASSERT_TRUE(ReadMemoryInfo());  // memory 12/20 10:00 to 1/10 10:00
    auto* why = Find<QLabel>("lbRangeMsg");
    ASSERT_NE(why, nullptr);
    const struct {
        const char* endDay;  // box 6, the end's day, of 12/30 10:00 to 1/<day> 10:00
        int sent;            // the day written, -1 for nothing written
        const char* message;
    } cases[] = {
        {" 5", 5, ""},
        {"5 ", 5, ""},
        {"2,5", -1, "End day \"2,5\" refused: a whole number from 1 to 31"},
        {"1e3", -1, "End day \"1e3\" refused: a whole number from 1 to 31"},
        {"", -1, "End day \"\" refused: a whole number from 1 to 31"},
        {"-0", -1, "End day \"-0\" refused: a whole number from 1 to 31"},
        {"99999999999", -1, "End day \"99999999999\" refused: a whole number from 1 to 31"},
    };
    // The boxes go back to a valid range before each case, so a refusal left by the case before
    // cannot disable the button or spoil the next result.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.endDay + "\"");
        SetBoxes({"12", "30", "10", "0", "1", "2", "10", "0"});
        ASSERT_TRUE(Change()->isEnabled());
        Box(6)->setEditText(c.endDay);
        unit.Writes.clear();
        // Straight to the handler: an empty box leaves the button as it was.
        form->btnSetChangeClick();
        ASSERT_TRUE(WaitFor([&] { return !form->Busy(); }, 60000));
        // A refused day must stop all ten writes, not just its own. For an accepted one the spaces
        // are dropped: \" 5\" reaches register 95 as 5, and 1/5 still lies before the memory's
        // end.
        if (c.sent < 0) {
            EXPECT_TRUE(unit.Writes.empty());
            if (*c.endDay) {
                EXPECT_FALSE(Change()->isEnabled());
            }
        } else {
            EXPECT_EQ(unit.Writes, (std::vector<std::pair<int, int>>{{89, 1}, {90, 12}, {91, 30}, {92, 10}, {93, 0},
                                                                     {94, 1}, {95, c.sent}, {96, 10}, {97, 0}, {89, 1}}));
        }
        EXPECT_EQ(why->text().toStdString(), c.message);
        EXPECT_EQ(why->isVisible(), *c.message != 0);
    }
}

// Three replies leave 500, 300 and 0 records. The first remaining count becomes the full scale, so
// the second stands at 500 - 300 = 200 of 500, shown as 40%. A remaining count of 0 ends the read
// without another request.
TEST_F(RecMemPage, RecordReadTakesEveryReplyInOrderAndShowsProgress)
{
    Open();
    ASSERT_TRUE(ReadMemoryInfo());
    DataGet()->click();
    ASSERT_TRUE(WaitFrames(1));
    const TBytes request = RecordRequestFrame(kAddress);
    EXPECT_EQ(frames[0], request);
    EXPECT_FALSE(MemInfo()->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnCancelReadData")->isEnabled());

    // The first reply, followed by stray bytes that belong to no reply.
    std::vector<uint8_t> first = Reply({rectest::DataRecordBytes(100), rectest::HeaderRecordBytes(200)}, 500);
    // The stray bytes have the value of the function code. Taken for the start of the next reply,
    // they would spoil it.
    first.insert(first.end(), 700, 0x30);
    FakeOf(port)->Deliver(first);
    ASSERT_TRUE(WaitFrames(2));
    EXPECT_EQ(Progress()->maximum(), 500);
    EXPECT_EQ(Progress()->value(), 0);
    EXPECT_EQ(DataNum(), "");
    FakeOf(port)->Deliver(Reply({rectest::DataRecordBytes(300)}, 300));
    // The third request goes out after the second reply has been taken in, so waiting for it makes
    // the progress checks below dependable.
    ASSERT_TRUE(WaitFrames(3));
    EXPECT_EQ(Progress()->value(), 200);
    EXPECT_EQ(DataNum(), "300 / 40%");
    rectest::Shot(*form, "zt8_recmem_reading.png");

    // A reply in pieces.
    const std::vector<uint8_t> last = Reply({rectest::HeaderRecordBytes(400), rectest::DataRecordBytes(500)}, 0);
    // The cut falls after the address, function code, length and two bytes of the first record, so
    // the window has to keep an unfinished record between deliveries.
    FakeOf(port)->Deliver({last.begin(), last.begin() + 5});
    FakeOf(port)->Deliver({last.begin() + 5, last.end()});
    ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
    rectest::Shot(*form, "zt8_recmem_after.png");
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(form->windowTitle(), "ZT8 Record Memory Backup - OK");
    EXPECT_TRUE(Find<QPushButton>("btnOk")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnCancelReadData")->isEnabled());
    EXPECT_EQ(Progress()->value(), 0);
    const TZT8RecList& list = form->RecList();
    ASSERT_EQ(list.Count, 5);
    const uint32_t times[5] = {100, 200, 300, 400, 500};
    const int kinds[5] = {1, 0, 1, 0, 1};
    for (int i = 0; i < 5; ++i) {
        const TZT8RecMem& e = list.Items[i];
        // Kind tells which pointer carries the record: 1 is a data record behind Data, 0 a header
        // record behind Header.
        EXPECT_EQ(e.Kind, kinds[i]);
        const uint32_t time = e.Kind == 1 ? e.Data->Time : e.Header->Time;  // packed: copied out
        EXPECT_EQ(time, times[i]);
    }

    // A new read starts from an empty list; a first reply that is already the last completes it.
    DataGet()->click();
    // The frames were not cleared, so the new read's request is the fourth. A count of 1
    // afterwards, not 6, shows that the old records were dropped.
    ASSERT_TRUE(WaitFrames(4));
    FakeOf(port)->Deliver(Reply({rectest::DataRecordBytes(7)}, 0));
    ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
    EXPECT_EQ(form->RecList().Count, 1);
}

// The three endings run one after another in the same window, so each also shows that a new read
// can start after a cancelled one.
TEST_F(RecMemPage, ReadsThatEndWithoutACompleteReply)
{
    Open();
    ASSERT_TRUE(ReadMemoryInfo());
    {
        SCOPED_TRACE("wrong function code, then silence: cancelled by the wrong reply's own wait of about 2.2 s");
        DataGet()->click();
        ASSERT_TRUE(WaitFrames(1));
        QElapsedTimer clock;
        // Started before the wrong reply is delivered, so the lower bound below covers the whole
        // of the wait that follows it.
        clock.start();
        FakeOf(port)->Deliver({kAddress, 0x03, 0x02, 0x00});
        ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
        EXPECT_GE(clock.elapsed(), 2000);
        EXPECT_EQ(form->windowTitle(), "ZT8 Record Memory Backup - Cancel");
        // Not the wait for a reply: that one ends with its message.
        EXPECT_TRUE(DataNum().isEmpty()) << DataNum().toStdString();
        EXPECT_EQ(frames.size(), 1u) << "asked again after the wrong reply";
        EXPECT_FALSE(Find<QPushButton>("btnOk")->isEnabled()) << "no record was read";
    }
    {
        SCOPED_TRACE("a recorder that stops answering: cancelled after the master's time-out, with a message");
        frames.clear();
        DataGet()->click();
        ASSERT_TRUE(WaitFrames(1));
        // A complete reply with 500 remaining makes the window ask again. The next reply then
        // announces 40 bytes of records and brings two, so the read breaks off with one record in
        // the list.
        FakeOf(port)->Deliver(Reply({rectest::DataRecordBytes(1)}, 500));
        ASSERT_TRUE(WaitFrames(2));
        FakeOf(port)->Deliver({kAddress, 0x30, 40, 1, 2});  // the reply stops in the middle
        ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
        EXPECT_EQ(form->windowTitle(), "ZT8 Record Memory Backup - Cancel");
        EXPECT_FALSE(DataNum().isEmpty());
        EXPECT_TRUE(Find<QPushButton>("btnOk")->isEnabled()) << "the records read so far can be handed on";
        EXPECT_TRUE(MemInfo()->isEnabled());
        const size_t sent = frames.size();
        FakeOf(port)->Deliver(Reply({rectest::DataRecordBytes(2)}, 0));  // too late: no read expects it
        // Runs whatever the late reply may have queued, so the unchanged frame count and record
        // count are checked after it had its chance to act.
        vqxtest::RunPosted();
        EXPECT_EQ(frames.size(), sent);
        EXPECT_EQ(form->RecList().Count, 1);
    }
    {
        SCOPED_TRACE("Cancel Read Data acts once the reply in progress is complete");
        frames.clear();
        DataGet()->click();
        ASSERT_TRUE(WaitFrames(1));
        Find<QPushButton>("btnCancelReadData")->click();
        // The cancel was clicked while the request was out. Both records of its reply are kept,
        // but the 500 still remaining bring no second request.
        FakeOf(port)->Deliver(Reply({rectest::DataRecordBytes(1), rectest::DataRecordBytes(2)}, 500));
        ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
        EXPECT_EQ(frames.size(), 1u);
        EXPECT_EQ(form->RecList().Count, 2);
        EXPECT_EQ(form->windowTitle(), "ZT8 Record Memory Backup - Cancel");
    }
}

TEST_F(RecMemPage, SettingLockMode)
{
    // The lock mode is the value found, or -1 when the read failed or the parameter does not
    // exist. Memory information is offered at 0 alone, so an unknown lock counts as locked.
    const struct {
        const char* name;
        int readAll;
        bool known;
        int value;  // in the unit's values, or in the register when not read yet
        bool fails;
        bool memInfo;
        int lockMode;
    } cases[] = {
        {"read by the unit, unlocked", 1, true, 0, false, true, 0},
        {"read by the unit, locked", 1, true, 2, false, false, 2},
        {"read here, unlocked", 0, true, 0, false, true, 0},
        {"read here, locked", 0, true, 1, false, false, 1},
        {"read here, failed", 0, true, 0, true, false, -1},
        {"no such parameter", 1, false, 0, false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        unit.Reads.clear();
        unit.ReadAllState = c.readAll;
        unit.LockKnown = c.known;
        unit.LockValue = c.value;
        // The value goes into the unit's values and the register alike. Which of the two the
        // window used shows in unit.Reads, not in the result.
        unit.Registers[rectest::kLockRegister] = c.value;
        unit.FailAt.clear();
        if (c.fails)
            unit.FailAt.insert(rectest::kLockRegister);
        Open();
        ASSERT_TRUE(WaitFor([&] { return !form->Busy(); }, 60000));
        EXPECT_EQ(form->LockMode(), c.lockMode);
        EXPECT_EQ(MemInfo()->isEnabled(), c.memInfo);
        EXPECT_EQ(Find<QLabel>("lbMsg")->isVisible(), !c.memInfo);
        // The register is read when the unit has not read its parameters and knows the lock
        // parameter. The failed read is listed too, since it was asked for.
        EXPECT_EQ(unit.Reads, c.readAll == 1 || !c.known ? std::vector<int>{} : std::vector<int>{rectest::kLockRegister});
    }
    SCOPED_TRACE("while the unit reads its parameters nothing is offered");
    form.reset();
    unit.ParamReading = true;
    Open();
    EXPECT_FALSE(MemInfo()->isEnabled());
    EXPECT_TRUE(Find<QLabel>("LMDSimpleLabel1")->isVisible());
}

// A sequence can break at its first write, in the middle of its reads (93 comes after 90 to 92) or
// by getting no answer. The window must come back to its state before the click each time, with
// nothing from a partly read range offered.
TEST_F(RecMemPage, RegisterRequestThatFailsEndsTheSequenceWithTheButtonsBack)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"read given up", [&] { unit.FailAt = {93}; }},
        {"write given up", [&] { unit.FailAt = {89}; }},
        {"write refused", [&] { unit.Refuse = true; }},
        {"no outcome at all", [&] { unit.Hold = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        unit.FailAt.clear();
        unit.Refuse = unit.Hold = false;
        unit.Reads.clear();
        // Runs after the clean-up of the case before and ahead of Open(), so one failure is in
        // force at a time.
        c.arrange();
        Open();
        // In the last case no outcome arrives, so this guard is what ends the wait.
        form->SetRequestGuard(300);
        MemInfo()->click();
        ASSERT_TRUE(WaitFor([&] { return !form->Busy(); }, 60000));
        EXPECT_TRUE(MemInfo()->isEnabled());
        EXPECT_FALSE(DataGet()->isEnabled());
        EXPECT_FALSE(Find<QPushButton>("btnOk")->isEnabled());
        EXPECT_TRUE(Find<QPushButton>("btnCancel")->isEnabled());
        EXPECT_FALSE(Change()->isEnabled());
        EXPECT_FALSE(Box(1)->isEnabled());
    }
    // A late outcome of the request given up is ignored.
    ASSERT_TRUE(unit.HeldDone);
    // The held write now reports success. Had the window accepted it, the sequence would have gone
    // on to the range registers, and Reads, empty since the case began, would show them.
    unit.HeldDone(1);
    vqxtest::RunPosted();
    EXPECT_EQ(unit.Reads, std::vector<int>{});
}

TEST_F(RecMemPage, OutcomesAndBytesAfterTheWindowClosedNeverReachIt)
{
    unit.Hold = true;
    Open();
    MemInfo()->click();
    ASSERT_TRUE(WaitFor([&] { return bool(unit.HeldDone); }, 60000));
    // A read in progress registers on the port; closing the window takes the registration away.
    unit.Hold = false;
    form.reset();
    EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0);
    // The closure was handed out by a window that no longer exists. Calling it must do nothing,
    // and running the posted events gives a queued call the chance to show otherwise.
    unit.HeldDone(1);
    vqxtest::RunPosted();

    unit.Hold = true;
    // With 0 the window asks for the lock register as it opens, so a read is outstanding without a
    // click.
    unit.ReadAllState = 0;
    Open();
    ASSERT_TRUE(WaitFor([&] { return bool(unit.HeldResult); }, 60000));
    // Both closures are copied out while the window lives. They are then called after it is gone,
    // the success and the failure one alike.
    const TPageReadResult result = unit.HeldResult;
    const TPageReadFail fail = unit.HeldFail;
    form.reset();
    const uint8_t bytes[2] = {0, 0};
    result(2, bytes);
    fail(-1, bytes);
    vqxtest::RunPosted();
}

TEST_F(RecMemPage, ReadInProgressWhenTheWindowCloses)
{
    Open();
    ASSERT_TRUE(ReadMemoryInfo());
    DataGet()->click();
    ASSERT_TRUE(WaitFrames(1));
    EXPECT_EQ(port->Entry()->ReadEvents.Count(), 1);
    // Two bytes are the start of a reply, so the window closes with a registration on the port and
    // an unfinished reply. The posted events run afterwards, when nothing of either may lead back
    // to it.
    FakeOf(port)->Deliver({kAddress, 0x30});
    form.reset();
    EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0);
    vqxtest::RunPosted();
}

TEST_F(RecMemPage, LanguageSection)
{
    // The entries are found by number: t0 is the title, t1 and t2 the two read buttons. The result
    // of a read is added to the translated title.
    auto section = unit.Language.append_child("Lang").append_child("ZT8RecMem");
    const char* texts[] = {"Sicherung", "Speicher", "Laden"};
    for (int i = 0; i < 3; ++i)
        section.append_child(("t" + std::to_string(i)).c_str()).text() = texts[i];
    Open();
    EXPECT_EQ(form->windowTitle(), "Sicherung");
    EXPECT_EQ(MemInfo()->text(), "Speicher");
    EXPECT_EQ(DataGet()->text(), "Laden");
    EXPECT_EQ(Change()->text(), "Change") << "missing entries keep the design text";
    EXPECT_EQ(Find<QPushButton>("btnOk")->text(), "OK");
    ASSERT_TRUE(ReadMemoryInfo());
    DataGet()->click();
    ASSERT_TRUE(WaitFrames(1));
    // No records and none remaining is a complete read, so OK is offered. A cancelled read without
    // records leaves it disabled.
    FakeOf(port)->Deliver(Reply({}, 0));
    ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
    EXPECT_EQ(form->windowTitle(), "Sicherung - OK");
    EXPECT_TRUE(Find<QPushButton>("btnOk")->isEnabled()) << "a read that found no record can still be handed on";
}

TEST_F(RecMemPage, MemoryRangeThatHoldsNoDateOffersNoChange)
{
    // The start has month 0 and day 0, the end is 4/31. The register read itself still succeeds,
    // so the boxes open for typing, but there is no valid memory range to check a new one against.
    unit.SetRange({0, 0, 0, 0, 4, 31, 0, 0});
    Open();
    ASSERT_TRUE(ReadMemoryInfo());
    EXPECT_TRUE(Box(1)->isEnabled());
    EXPECT_FALSE(Change()->isEnabled());
    unit.Writes.clear();
    // Qt ignores click() on a disabled button, so the write list must stay empty.
    Change()->click();
    vqxtest::RunPosted();
    EXPECT_TRUE(unit.Writes.empty());
}

TEST_F(RecMemPage, SampleLanguageFilesCarryTheWholeSection)
{
    const struct {
        const char* file;
        const char* caption;
        const char* ok;
    } cases[] = {{"English.lang", "ZT8 Record Memory Backup", "OK"}, {"Korean.lang", "ZT8 기록 메모리 백업", "확인"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Loading a file throws away the language tree, so the window opened on the old one is
        // closed first.
        form.reset();
        ASSERT_TRUE(unit.Language.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/" + c.file).c_str()));
        // The unit's language node is the device plug-ins' node; the section sits beside the device's own.
        pugi::xml_document pins;
        // The node is copied into a document of its own because reset() clears the target before
        // copying. A node taken from unit.Language itself would be gone by then.
        pins.append_copy(unit.Language.document_element().child("DevicePin"));
        unit.Language.reset(pins);
        Open();
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(Find<QPushButton>("btnOk")->text(), QString::fromUtf8(c.ok));
        EXPECT_EQ(Find<QLabel>("lbMsg")->text().count('\n'), 1) << "the setting-lock note keeps its two lines";
        EXPECT_EQ(Find<QLabel>("Label15")->text().isEmpty(), false);
    }
}
