// The daily log schedule: a row's decisions minute by minute, the two-second check with a
// replaceable clock, and the rows in the project file.
#include "ClsLogSchedule.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using vqx::app::TScheduleTime;
using vqx::app::TVqxLogSchedule;
using vqx::app::TVqxLogScheduleInfo;

namespace {

// Sunday is 0, so a Day indexes Week directly and matches the number in the stored element names:
// Mon to Fri fill Week1 to Week5.
enum Day { Sun, Mon, Tue, Wed, Thu, Fri, Sat };
// Check's answers held as plain ints, so that a Step can carry the expected one and a failed
// comparison prints numbers.
constexpr int kNone = TVqxLogScheduleInfo::ckNone;
constexpr int kStart = TVqxLogScheduleInfo::ckStart;
constexpr int kStop = TVqxLogScheduleInfo::ckStop;

// Monday to Friday, 08:00 to 17:00 with the stop time on.
TVqxLogScheduleInfo WorkDays()
{
    // StartM, the divide fields and the run-time marks are left as the type sets them. The dump in
    // ThreeRowsComeBackAsWritten shows StartM 0 and a divide period of 1:00, switched off, so a
    // case that only turns DivideCheck on divides by one hour.
    TVqxLogScheduleInfo r;
    r.Active = true;
    r.StartH = 8;
    r.StopCheck = true;
    r.StopH = 17;
    r.StopM = 0;
    for (int d = Mon; d <= Fri; ++d)
        r.Week[d] = true;
    r.TagName = "LineA";
    return r;
}

// One step of a day: a check at weekday/hour/minute with its expected answer, or what the
// schedule does to every row around a log stop.
struct Step {
    // LogStopped and Reset stand in for the schedule, which is not part of this test: they change
    // the row's marks between checks and expect no answer.
    enum Kind { Check, LogStopped, Reset } What;
    int W = 0, H = 0, M = 0;
    int Expect = kNone;
};
// The arguments follow the field order of Step, because the braces fill the fields by position.
Step At(int w, int h, int m, int expect) { return {Step::Check, w, h, m, expect}; }
const Step kLogStopped{Step::LogStopped};
const Step kReset{Step::Reset};

// Steps run in order on one copy of Row, so an answer can depend on the steps before it.
struct CheckCase {
    const char* Name;
    TVqxLogScheduleInfo Row;
    std::vector<Step> Steps;
};

// Takes the row by value, so the caller's row stays as it was. The change is a plain function
// pointer, so a lambda passed here cannot capture anything.
TVqxLogScheduleInfo With(TVqxLogScheduleInfo r, void (*change)(TVqxLogScheduleInfo&))
{
    change(r);
    return r;
}

}  // namespace

TEST(LogScheduleCheck, DecidesStartsAndStopsMinuteByMinute)
{
    // The first case shows the state at work. The start at 08:00 marks the row running, so a
    // second check in the same minute answers none. After the stop at 17:00 and the reset, 17:01
    // is outside the window and stays quiet, and Tuesday 08:00 starts again.
    const std::vector<CheckCase> cases = {
        {"work days start at 08:00 and stop at 17:00",
         WorkDays(),
         {At(Mon, 7, 59, kNone), At(Mon, 8, 0, kStart), At(Mon, 8, 0, kNone), At(Mon, 16, 59, kNone),
          At(Mon, 17, 0, kStop), kLogStopped, kReset, At(Mon, 17, 1, kNone), At(Tue, 8, 0, kStart)}},
        {"a start later in the window still starts", WorkDays(), {At(Fri, 11, 23, kStart)}},
        {"not on Saturday or Sunday",
         WorkDays(),
         {At(Sat, 8, 0, kNone), At(Sat, 12, 0, kNone), At(Sun, 9, 0, kNone)}},
        {"a row that is not applied never decides",
         With(WorkDays(), [](TVqxLogScheduleInfo& r) { r.Active = false; }),
         {At(Mon, 8, 0, kNone), At(Mon, 12, 0, kNone)}},
        {"stop time off: logging goes on past 17:00",
         With(WorkDays(), [](TVqxLogScheduleInfo& r) { r.StopCheck = false; }),
         {At(Mon, 8, 0, kStart), At(Mon, 17, 0, kNone), At(Mon, 23, 59, kNone), At(Tue, 9, 0, kNone)}},
        {"stop time off: no start at or after 17:00",
         With(WorkDays(), [](TVqxLogScheduleInfo& r) { r.StopCheck = false; }),
         {At(Mon, 17, 0, kNone), At(Mon, 18, 30, kNone), At(Mon, 23, 59, kNone)}},
        {"a stop equal to the start never starts",
         With(WorkDays(), [](TVqxLogScheduleInfo& r) { r.StopH = 8; }),
         {At(Mon, 7, 59, kNone), At(Mon, 8, 0, kNone), At(Mon, 12, 0, kNone)}},
        {"a stop before the start never starts",
         With(WorkDays(), [](TVqxLogScheduleInfo& r) { r.StopH = 6; }),
         {At(Mon, 5, 0, kNone), At(Mon, 8, 0, kNone), At(Mon, 22, 0, kNone)}},
        {"a stop before the start starts a continuing row before the stop",
         With(WorkDays(),
              [](TVqxLogScheduleInfo& r) {
                  r.StopH = 6;
                  // Continuing lifts the wait for the start time: 05:00 is before the 08:00 start,
                  // yet the row starts because the 06:00 stop is still ahead. The case before this
                  // one has the same times without the mark and gets no start.
                  r.Continuing = true;
              }),
         {At(Mon, 5, 0, kStart)}},
        {"divide 1:00 from 08:00 stops at 09:00 and starts again after the reset",
         With(WorkDays(), [](TVqxLogScheduleInfo& r) { r.DivideCheck = true; }),
         {At(Mon, 8, 0, kStart), At(Mon, 8, 59, kNone), At(Mon, 9, 0, kStop), kLogStopped, At(Mon, 9, 0, kNone),
          kReset, At(Mon, 9, 0, kStart), At(Mon, 9, 59, kNone), At(Mon, 10, 0, kStop)}},
        {"a divided part that runs into the stop time stops there and does not continue",
         With(WorkDays(), [](TVqxLogScheduleInfo& r) { r.DivideCheck = true; }),
         {At(Mon, 16, 30, kStart), At(Mon, 17, 0, kStop), kLogStopped, kReset, At(Tue, 7, 0, kNone),
          At(Tue, 8, 0, kStart)}},
        {"divide with the stop time off: the part ends at its boundary and continues next day",
         With(WorkDays(),
              [](TVqxLogScheduleInfo& r) {
                  r.DivideCheck = true;
                  // A part begun at 16:10 ends at 16:10 + 1:00 = 17:10, since 17:00 stops nothing
                  // with the stop time off. It still bars a new start at 17:10, so the row waits
                  // for the next day. There it goes on at 06:00, ahead of its 08:00 start, and
                  // that part ends at 07:00.
                  r.StopCheck = false;
              }),
         {At(Mon, 16, 10, kStart), At(Mon, 17, 9, kNone), At(Mon, 17, 10, kStop), kLogStopped, kReset,
          At(Mon, 17, 10, kNone), At(Tue, 6, 0, kStart), At(Tue, 7, 0, kStop)}},
        {"divide with the stop time off: a part begun at 23:30 ends at 00:30",
         With(WorkDays(),
              [](TVqxLogScheduleInfo& r) {
                  r.StopCheck = false;
                  r.StartH = 23;
                  r.StopH = 23;
                  // 23:59 is the last minute of a day, which keeps 23:30 inside the window. The
                  // part's end, 23:30 + 1:00, passes midnight and becomes 00:30 on Tuesday, so a
                  // plain "later than" comparison of times would stop it too early. The continuing
                  // row then starts at 00:30, long before 23:00, and stops at 01:30.
                  r.StopM = 59;
                  r.DivideCheck = true;
              }),
         {At(Mon, 23, 30, kStart), At(Tue, 0, 0, kNone), At(Tue, 0, 29, kNone), At(Tue, 0, 30, kStop), kLogStopped,
          kReset, At(Tue, 0, 30, kStart), At(Tue, 1, 29, kNone), At(Tue, 1, 30, kStop)}},
        {"a divide period of 0:00 does not divide",
         With(WorkDays(),
              [](TVqxLogScheduleInfo& r) {
                  r.DivideCheck = true;
                  // DivideM is already 0, so the period is 0:00. Taken literally, a part would end
                  // in the minute it began; the second check at 08:00 expects none, and only the
                  // stop time ends the row.
                  r.DivideH = 0;
              }),
         {At(Mon, 8, 0, kStart), At(Mon, 8, 0, kNone), At(Mon, 12, 0, kNone), At(Mon, 17, 0, kStop)}},
        {"a hand stop inside the window: the row starts again after the reset",
         WorkDays(),
         {At(Mon, 8, 0, kStart), kLogStopped, At(Mon, 9, 0, kNone), kReset, At(Mon, 9, 0, kStart)}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Check changes the row it is asked about, so the steps work on a copy and the table stays
        // constant.
        TVqxLogScheduleInfo row = c.Row;
        // Counts from 1 and includes the LogStopped and Reset steps, so the number in a failure
        // message is the position in the case's list.
        int n = 0;
        for (const Step& s : c.Steps) {
            ++n;
            if (s.What == Step::LogStopped) {
                // The same two marks that the schedule sets on its rows when logging stops;
                // AHandStopHoldsEveryRowUntilTheReset checks that side.
                row.Done = true;
                row.Running = false;
            } else if (s.What == Step::Reset) {
                // Only Done is cleared. Continuing must survive the reset, or a divided part could
                // not go on before the start time the next day.
                row.Done = false;
            } else {
                EXPECT_EQ(row.Check(s.W, s.H, s.M), s.Expect)
                    << "step " << n << " at day " << s.W << " " << s.H << ":" << s.M;
            }
        }
    }
}

namespace {

// A schedule whose clock and log requests the test holds.
class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock reads the member at each call, so a test moves time by assigning now before
        // the next tick.
        schedule.Clock = [this] { return now; };
        // The request is a plain function with a context pointer. The lambda captures nothing and
        // gets the fixture back through self.
        schedule.OnLogRequest = TVqxLogSchedule::TLogRequest(
            [](void* self, bool on, const std::string& tag) {
                static_cast<ScheduleTest*>(self)->requests.emplace_back(on, tag);
            },
            this);
    }
    using Request = std::pair<bool, std::string>;

    TVqxLogSchedule schedule;
    // Monday 08:00 is the start minute of WorkDays, so such a row is due at the first tick unless
    // a test moves the clock.
    TScheduleTime now{Mon, 8, 0};
    // Each entry is the on flag and the tag, in the order asked. A start comes with an empty tag,
    // a stop with the tag name of the row that decided it.
    std::vector<Request> requests;
};

}  // namespace

TEST_F(ScheduleTest, ResetChecksAtOnceThenEveryTwoSeconds)
{
    schedule.Rows.Add(WorkDays());
    schedule.SetActive(true);
    // The timer needs both switches: applied and running.
    schedule.SetRunning(true);
    EXPECT_TRUE(schedule.Timer.isActive());
    EXPECT_EQ(schedule.Timer.interval(), 2000);

    schedule.Reset();
    // Reset shortens the interval to 1 ms so that the next check does not wait out the two
    // seconds. This is read before the event loop runs, because the tick itself puts 2000 back.
    EXPECT_EQ(schedule.Timer.interval(), 1);
    // The 1 ms tick comes when the event loop next runs; a loaded machine may hold that back.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !requests.empty(); }, 60000));
    EXPECT_EQ(requests, (std::vector<Request>{{true, ""}}));
    EXPECT_EQ(schedule.Timer.interval(), 2000);
    EXPECT_TRUE(schedule.Timer.isActive());
    EXPECT_TRUE(schedule.Rows[0].Running);

    // At the stop time the tick stops with the row's tag name and marks every row.
    now = {Mon, 17, 0};
    // Called directly, so the test does not wait for a real tick. The list is not cleared, so the
    // earlier start is still its first entry.
    schedule.OnTimer();
    EXPECT_EQ(requests, (std::vector<Request>{{true, ""}, {false, "LineA"}}));
    EXPECT_TRUE(schedule.Rows[0].Done);
}

TEST_F(ScheduleTest, RowsDecidingInOneTickAskInRowOrder)
{
    // Row 1 starts at 08:00 while row 2, running, stops then: both requests, in row order.
    TVqxLogScheduleInfo first = WorkDays();
    first.TagName = "first";
    TVqxLogScheduleInfo second = WorkDays();
    second.TagName = "second";
    second.StopH = 8;
    second.StartH = 6;
    // Marked by hand as already started: with a window from 06:00 to 08:00 it has to be running
    // for 08:00 to be a stop.
    second.Running = true;
    schedule.Rows.Add(first);
    schedule.Rows.Add(second);
    schedule.SetActive(true);
    // SetRunning was not called, so the timer is off and only these direct calls check the rows.
    schedule.OnTimer();
    EXPECT_EQ(requests, (std::vector<Request>{{true, ""}, {false, "second"}}));

    // Row 1, running, stops at 12:00; row 2 would start then but sees the stop's marks.
    requests.clear();
    schedule.Rows.Clear();
    first.Running = true;
    first.StopH = 12;
    second = WorkDays();
    second.StartH = 12;
    schedule.Rows.Add(first);
    schedule.Rows.Add(second);
    now = {Mon, 12, 0};
    schedule.OnTimer();
    EXPECT_EQ(requests, (std::vector<Request>{{false, "first"}}));
    // The first row's stop marks the rows at once, within the same tick. When the second row's
    // turn comes it is already Done, so its start at 12:00 is held back.
    EXPECT_TRUE(schedule.Rows[1].Done);
    EXPECT_FALSE(schedule.Rows[1].Running);

    // After the reset row 2 starts.
    requests.clear();
    schedule.Reset();
    // The clock still says 12:00. The first row has reached its stop time and stays quiet; the
    // second is in its start minute and asks.
    schedule.OnTimer();
    EXPECT_EQ(requests, (std::vector<Request>{{true, ""}}));
}

TEST_F(ScheduleTest, AHandStopHoldsEveryRowUntilTheReset)
{
    schedule.Rows.Add(WorkDays());
    TVqxLogScheduleInfo late = WorkDays();
    late.StartH = 7;
    late.Running = true;
    schedule.Rows.Add(late);
    schedule.SetActive(true);

    schedule.SetLogState(true);  // a start by hand changes nothing
    EXPECT_FALSE(schedule.Rows[0].Done);
    EXPECT_TRUE(schedule.Rows[1].Running);

    // A stop by hand, not decided by a row, sets the same marks as a scheduled stop, also on the
    // row that was not running.
    schedule.SetLogState(false);
    for (const TVqxLogScheduleInfo& r : schedule.Rows) {
        EXPECT_TRUE(r.Done);
        EXPECT_FALSE(r.Running);
    }
    now = {Mon, 9, 0};
    schedule.OnTimer();
    // 09:00 is inside both windows. The second tick shows that Done holds until the reset and is
    // not used up by one check.
    schedule.OnTimer();
    EXPECT_TRUE(requests.empty());

    schedule.Reset();
    schedule.OnTimer();
    // Two requests, because each row asks for itself. The second row asks too, since the hand stop
    // cleared its Running mark.
    EXPECT_EQ(requests, (std::vector<Request>{{true, ""}, {true, ""}}));
}

TEST_F(ScheduleTest, TimerRunsOnlyWhileAppliedAndRunning)
{
    schedule.Rows.Add(WorkDays());
    struct Case {
        bool Active, Running, Ticks;
    };
    for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                         Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.Active) + " " + std::to_string(c.Running));
        schedule.SetActive(c.Active);
        schedule.SetRunning(c.Running);
        EXPECT_EQ(schedule.Timer.isActive(), c.Ticks);
        // Reset must not start a timer that the two switches keep off.
        schedule.Reset();
        EXPECT_EQ(schedule.Timer.isActive(), c.Ticks);
        // Both switches go back off, so that no case inherits the state of the one before.
        schedule.SetRunning(false);
        schedule.SetActive(false);
        EXPECT_FALSE(schedule.Timer.isActive());
    }

    // A tick after the schedule was switched off leaves the timer off and asks nothing.
    schedule.SetRunning(true);
    schedule.SetActive(true);
    // Written to the field and not through SetActive, so the timer is still going when the tick
    // comes. The tick itself has to notice and turn it off, although the row is due at this
    // minute.
    schedule.Active = false;
    schedule.OnTimer();
    EXPECT_FALSE(schedule.Timer.isActive());
    EXPECT_TRUE(requests.empty());

    // Reading an applied schedule while running starts the timer; clearing stops it.
    pugi::xml_document doc;
    // The outer element carries the Active attribute; each inner element of the same name is a
    // row. The schedule is still set running from above, so reading Active="1" is enough to start
    // the timer.
    doc.load_string("<Schedule Active=\"1\"><Schedule/></Schedule>");
    schedule.ReadXML(doc.first_child());
    EXPECT_TRUE(schedule.Timer.isActive());
    schedule.Clear();
    EXPECT_FALSE(schedule.Timer.isActive());
    EXPECT_FALSE(schedule.Active);
    EXPECT_EQ(schedule.Rows.Count, 0);
}

namespace {

std::string Dump(pugi::xml_node n)
{
    // Raw format adds no indents or line breaks, so the output can be compared with one unbroken
    // string.
    std::ostringstream s;
    n.print(s, "", pugi::format_raw);
    return s.str();
}

// Compares just the fields that go into the project file. Running, Continuing, Done and
// DivideStartH are left out, because they are expected to differ after reading.
void ExpectSameStored(const TVqxLogScheduleInfo& a, const TVqxLogScheduleInfo& b)
{
    EXPECT_EQ(a.Active, b.Active);
    EXPECT_EQ(a.StartH, b.StartH);
    EXPECT_EQ(a.StartM, b.StartM);
    EXPECT_EQ(a.StopCheck, b.StopCheck);
    EXPECT_EQ(a.StopH, b.StopH);
    EXPECT_EQ(a.StopM, b.StopM);
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(a.Week[d], b.Week[d]) << d;
    EXPECT_EQ(a.DivideCheck, b.DivideCheck);
    EXPECT_EQ(a.DivideH, b.DivideH);
    EXPECT_EQ(a.DivideM, b.DivideM);
    EXPECT_EQ(a.TagName, b.TagName);
}

}  // namespace

TEST(LogScheduleXml, ThreeRowsComeBackAsWritten)
{
    TVqxLogSchedule out;
    out.Active = true;
    TVqxLogScheduleInfo a = WorkDays();
    a.Running = a.Continuing = a.Done = true;  // run-time marks are not stored
    // Also a run-time value: it must read back as 0, not 9.
    a.DivideStartH = 9;
    TVqxLogScheduleInfo b;
    // Non-ASCII letters, angle brackets, an ampersand and quotes: the name survives only if it is
    // escaped on writing and unescaped on reading.
    b.TagName = "압연 <2> & \"B\"";
    b.StartH = 23;
    b.StartM = 45;
    b.Week[Sun] = b.Week[Sat] = true;
    b.DivideCheck = true;
    b.DivideH = 0;
    b.DivideM = 30;
    TVqxLogScheduleInfo c = WorkDays();
    c.Active = false;
    c.StopCheck = false;
    c.StopH = 5;
    c.StopM = 7;
    // An empty name must come back empty and not be replaced by some default.
    c.TagName.clear();
    for (const auto& r : {a, b, c})
        out.Rows.Add(r);

    pugi::xml_document doc;
    out.WriteXML(doc.append_child("Schedule"));
    // The stored form of one row, element by element.
    EXPECT_EQ(Dump(doc.first_child().first_child()),
              "<Schedule><Active>1</Active><StartH>8</StartH><StartM>0</StartM><StopH>17</StopH><StopM>0</StopM>"
              "<StopCheck>1</StopCheck><TagName>LineA</TagName><DivideH>1</DivideH><DivideM>0</DivideM>"
              "<DivideCheck>0</DivideCheck><Week0>0</Week0><Week1>1</Week1><Week2>1</Week2><Week3>1</Week3>"
              "<Week4>1</Week4><Week5>1</Week5><Week6>0</Week6></Schedule>");
    EXPECT_STREQ(doc.first_child().attribute("Active").value(), "1");

    // Through text, as the project file does.
    std::ostringstream text;
    doc.save(text);
    pugi::xml_document back;
    ASSERT_TRUE(back.load_string(text.str().c_str()));
    TVqxLogSchedule in;
    in.Rows.Add(WorkDays());  // reading replaces what was there
    in.ReadXML(back.child("Schedule"));
    EXPECT_TRUE(in.Active);
    ASSERT_EQ(in.Rows.Count, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectSameStored(in.Rows[i], out.Rows[i]);
        EXPECT_FALSE(in.Rows[i].Running);
        EXPECT_FALSE(in.Rows[i].Continuing);
        EXPECT_FALSE(in.Rows[i].Done);
        EXPECT_EQ(in.Rows[i].DivideStartH, 0);
    }
}

TEST(LogScheduleXml, OldAndDamagedElementsReadTheirDefaults)
{
    pugi::xml_document doc;
    // An old row without "StopCheck", "StartH", "Active" and the divide fields; a row with texts
    // that are not numbers; a comment between them.
    doc.load_string("<Schedule Active=\"7\">"
                    "<Schedule><StartM>30</StartM><StopH>18</StopH><StopM>15</StopM><TagName>Old</TagName>"
                    "<Week1>1</Week1><Week3> 1 </Week3></Schedule>"
                    "<!-- kept by hand -->"
                    "<Schedule><Active>0</Active><StartH>x</StartH><StopM>5m</StopM><StopCheck>0</StopCheck>"
                    "<DivideCheck>1</DivideCheck><DivideH></DivideH></Schedule>"
                    "</Schedule>",
                    pugi::parse_default | pugi::parse_comments);
    TVqxLogSchedule s;
    s.ReadXML(doc.first_child());
    EXPECT_TRUE(s.Active);
    ASSERT_EQ(s.Rows.Count, 2);
    const TVqxLogScheduleInfo& old = s.Rows[0];
    EXPECT_TRUE(old.Active);
    EXPECT_TRUE(old.StopCheck);
    // A missing StartH reads 1, not 0, and the same holds for a text that is not a number and for
    // a missing StopH below.
    EXPECT_EQ(old.StartH, 1);
    EXPECT_EQ(old.StartM, 30);
    EXPECT_EQ(old.StopH, 18);
    EXPECT_EQ(old.StopM, 15);
    EXPECT_EQ(old.TagName, "Old");
    EXPECT_FALSE(old.DivideCheck);
    // A missing period reads 0:00, while a newly made row has 1:00. A row with a 0:00 period does
    // not divide even with DivideCheck on.
    EXPECT_EQ(old.DivideH, 0);
    const std::vector<bool> week(old.Week, old.Week + 7);
    // Week3 was stored as " 1 ": blanks around a number are accepted.
    EXPECT_EQ(week, (std::vector<bool>{false, true, false, true, false, false, false}));
    const TVqxLogScheduleInfo& bad = s.Rows[1];
    EXPECT_FALSE(bad.Active);
    EXPECT_EQ(bad.StartH, 1);
    EXPECT_EQ(bad.StopH, 1);
    // "5m" is refused as a whole; its leading 5 is not used.
    EXPECT_EQ(bad.StopM, 0);
    EXPECT_FALSE(bad.StopCheck);
    EXPECT_TRUE(bad.DivideCheck);
    EXPECT_EQ(bad.DivideH, 0);
    EXPECT_EQ(bad.TagName, "");

    // No attribute: not applied. No element: nothing, and what was there is gone.
    doc.load_string("<Schedule><Schedule/></Schedule>");
    // Reading replaces the rows, so the references old and bad must not be used from here on.
    s.ReadXML(doc.first_child());
    EXPECT_FALSE(s.Active);
    ASSERT_EQ(s.Rows.Count, 1);
    EXPECT_TRUE(s.Rows[0].StopCheck);
    // Set first, so that the check below proves that reading a null node switches the schedule
    // off.
    s.Active = true;
    s.ReadXML(pugi::xml_node());
    EXPECT_FALSE(s.Active);
    EXPECT_EQ(s.Rows.Count, 0);
}

// Every number of a stored row is read within what its editor offers (hours 0 to 23, minutes 0
// to 59, flags 0 or 1); one that is not taken as written reads its default and is told, naming
// the row, the field and the text.
TEST(LogScheduleXml, NumbersNotTakenAsWrittenAreTold)
{
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, which is a valid hour; the expected 0
    // shows that it is refused and not cut short.
    const struct {
        const char* Field;
        const char* Text;
        int Read;
        const char* Panel;  // empty: nothing told
    } cases[] = {
        {"StartH", "23", 23, ""},
        {"StartH", " 7 ", 7, ""},
        {"StartH", "24", 1, "StartH \"24\" refused (Schedule 1): 1 used; StartH takes 0 to 23"},
        {"StartH", "-1", 1, "StartH \"-1\" refused (Schedule 1): 1 used; StartH takes 0 to 23"},
        {"StartH", "x", 1, "StartH \"x\" refused (Schedule 1): 1 used; StartH takes 0 to 23"},
        {"StartM", "59", 59, ""},
        {"StartM", "60", 0, "StartM \"60\" refused (Schedule 1): 0 used; StartM takes 0 to 59"},
        {"StopM", "5m", 0, "StopM \"5m\" refused (Schedule 1): 0 used; StopM takes 0 to 59"},
        {"DivideH", "4294967297", 0, "DivideH \"4294967297\" refused (Schedule 1): 0 used; DivideH takes 0 to 23"},
        {"DivideH", "", 0, "DivideH \"\" refused (Schedule 1): 0 used; DivideH takes 0 to 23"},
        {"Week2", "2", 0, "Week2 \"2\" refused (Schedule 1): 0 used; Week2 takes 0 to 1"},
        {"Week2", "1", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Field) + " " + c.Text);
        pugi::xml_document doc;
        const std::string f = c.Field;
        // Only the tested field is present, so the cases also show that missing fields are not
        // told. The row number in the messages counts from 1.
        const std::string xml =
            "<Schedule Active=\"1\"><Schedule><" + f + ">" + c.Text + "</" + f + "></Schedule></Schedule>";
        doc.load_string(xml.c_str());
        TVqxLogSchedule s;
        std::vector<std::string> told;
        // Must be set before ReadXML, which does the telling. The level is put in front of the
        // text so that one comparison covers both.
        s.Tell = [&told](int level, const std::string& text) { told.push_back(std::to_string(level) + " " + text); };
        s.ReadXML(doc.first_child());
        ASSERT_EQ(s.Rows.Count, 1);
        const TVqxLogScheduleInfo& r = s.Rows[0];
        // The last branch stands for Week2, so a case for a further field needs its own branch
        // here or it would be compared with Week[2].
        const int read = f == "StartH" ? r.StartH : f == "StartM" ? r.StartM : f == "StopM" ? r.StopM
                         : f == "DivideH" ? r.DivideH : r.Week[2];
        EXPECT_EQ(read, c.Read);
        // A refusal gives exactly one message, at level 3. An empty Panel expects an empty list,
        // so an extra message fails the case too.
        EXPECT_EQ(told, *c.Panel ? std::vector<std::string>{std::string("3 ") + c.Panel} : std::vector<std::string>{});
    }
}
