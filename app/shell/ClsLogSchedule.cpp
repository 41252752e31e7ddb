/*
 * Turns a table of daily log times into requests to start and stop logging. ReadXML fills the
 * rows, and FollowState starts the timer only while the schedule is applied and acquisition runs.
 * Each tick hands the local time to the rows' Check and passes the answers on through
 * OnLogRequest. A stop marks all rows done, so no row starts again until Reset clears the marks.
 */
#include "ClsLogSchedule.h"

#include "SettingRead.h"

#include <QDateTime>

#include <charconv>
#include <cstring>

namespace vqx::app {

namespace {

constexpr int kMinutesPerDay = 24 * 60;

// A decimal number, or fallback for a missing text or one that is not a number.
int32_t ToNumber(const char* text, int32_t fallback)
{
    const char* b = text;
    const char* e = text + std::strlen(text);
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n'))
        --e;
    // std::from_chars accepts no leading plus sign, so it is stepped over here.
    if (b < e && *b == '+')
        ++b;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(b, e, value);
    // The whole trimmed text must be used up: " 12 " gives 12, while "12a" or a number too large
    // for 32 bits gives the fallback.
    return b < e && ec == std::errc() && end == e ? value : fallback;
}

}  // namespace

// A running row answers stop or nothing, an idle one start or nothing, so ending a part and
// beginning the next takes two checks. The row's state changes with the answer, so the caller has
// to act on it.
int TVqxLogScheduleInfo::Check(int w, int h, int m)
{
    if (!Active)
        return ckNone;
    // In 64 bits: the times come from the project file unchecked.
    auto minutes = [](int64_t hour, int64_t minute) { return 60 * hour + minute; };
    const int64_t now = minutes(h, m);
    const int64_t start = minutes(StartH, StartM);
    const int64_t stop = minutes(StopH, StopM);
    const int64_t period = minutes(DivideH, DivideM);
    if (Running) {
        // Tested before the division: when both fall due in the same minute, Continuing ends up
        // false and no further part follows.
        if (StopCheck && now >= stop) {
            Running = false;
            Continuing = false;
            return ckStop;
        }
        // A period under a minute would end every part at the next check; like the editor, such
        // a period does not divide.
        if (DivideCheck && period > 0) {
            int64_t elapsed = now - minutes(DivideStartH, DivideStartM);
            // A part that began before midnight goes on counting on the new day.
            if (elapsed < 0)
                elapsed += kMinutesPerDay;
            // A part begun at 23:30 with a period of 1:00 gives 30 - 1410 = -1380 at 00:30; adding
            // 1440 makes 60, and the part ends.
            if (elapsed >= period) {
                Running = false;
                DivideStartH = DivideStartM = 0;
                Continuing = true;
                return ckStop;
            }
        }
        return ckNone;
    }
    // The range test on w must come first, as it guards the index into Week.
    if (w < 0 || w > 6 || !Week[w] || Done)
        return ckNone;
    if (now >= stop) {
        Running = false;
        return ckNone;
    }
    if (now >= start) {
        // The period counts from the actual start, not from StartH and StartM: begun late at
        // 08:20, a one-hour part lasts until 09:20.
        if (DivideCheck) {
            DivideStartH = h;
            DivideStartM = m;
            Continuing = true;
        }
        Running = true;
        return ckStart;
    }
    // Reached only before the start time: a row set for 08:00 whose part ended at 00:30 may go on
    // at once, if the new weekday is ticked.
    if (Continuing) {
        DivideStartH = h;
        DivideStartM = m;
        Running = true;
        return ckStart;
    }
    return ckNone;
}

TVqxLogSchedule::TVqxLogSchedule()
{
    Timer.setObjectName("TimerSchedule");
    Timer.setInterval(kInterval);
    QObject::connect(&Timer, &QTimer::timeout, &Timer, [this] { OnTimer(); });
}

TScheduleTime TVqxLogSchedule::LocalTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Qt counts Monday as 1 and Sunday as 7; the remainder turns 7 into 0 and leaves Saturday at
    // 6.
    return {now.date().dayOfWeek() % 7, now.time().hour(), now.time().minute()};
}

void TVqxLogSchedule::FollowState()
{
    if (Running && Active) {
        // A timer already running is left alone, since another start would put off the check that
        // is due.
        if (!Timer.isActive())
            Timer.start();
    } else {
        Timer.stop();
    }
}

// Running, Continuing, Done and the part's start time are not written, so a row read back begins
// idle.
void TVqxLogSchedule::WriteXML(pugi::xml_node element) const
{
    element.append_attribute("Active") = Active ? 1 : 0;
    for (const TVqxLogScheduleInfo& r : Rows) {
        pugi::xml_node row = element.append_child("Schedule");
        auto number = [&row](const char* name, int32_t value) { row.append_child(name).text() = value; };
        number("Active", r.Active ? 1 : 0);
        number("StartH", r.StartH);
        number("StartM", r.StartM);
        number("StopH", r.StopH);
        number("StopM", r.StopM);
        number("StopCheck", r.StopCheck ? 1 : 0);
        row.append_child("TagName").text() = r.TagName.c_str();
        number("DivideH", r.DivideH);
        number("DivideM", r.DivideM);
        number("DivideCheck", r.DivideCheck ? 1 : 0);
        for (int d = 0; d < 7; ++d)
            number(("Week" + std::to_string(d)).c_str(), r.Week[d] ? 1 : 0);
    }
}

void TVqxLogSchedule::ReadXML(pugi::xml_node element)
{
    Rows.Clear();
    Active = false;
    if (element) {
        Active = ToNumber(element.attribute("Active").value(), 0) != 0;
        for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            TVqxLogScheduleInfo r;
            // Projects written before a field existed read these defaults; a field that is no
            // number its editor offers reads its default too, and is told.
            const std::string row = "Schedule " + std::to_string(Rows.Count + 1);
            auto number = [&](const char* name, int32_t def, int lo, int hi) -> int32_t {
                const pugi::xml_node n = c.child(name);
                if (!n)
                    return def;
                int v = def;
                const std::string why = ReadSettingIn(name, n.text().get(), lo, hi, def, row, v);
                if (!why.empty() && Tell)
                    Tell(3, why);
                return v;
            };
            r.Active = number("Active", 1, 0, 1) != 0;
            r.StartH = number("StartH", 1, 0, 23);
            r.StartM = number("StartM", 0, 0, 59);
            r.StopH = number("StopH", 1, 0, 23);
            r.StopM = number("StopM", 0, 0, 59);
            r.StopCheck = number("StopCheck", 1, 0, 1) != 0;
            r.TagName = c.child("TagName").text().get();
            r.DivideH = number("DivideH", 0, 0, 23);
            r.DivideM = number("DivideM", 0, 0, 59);
            r.DivideCheck = number("DivideCheck", 0, 0, 1) != 0;
            for (int d = 0; d < 7; ++d)
                r.Week[d] = number(("Week" + std::to_string(d)).c_str(), 0, 0, 1) != 0;
            Rows.Add(r);
        }
    }
    FollowState();
}

void TVqxLogSchedule::SetActive(bool on)
{
    Active = on;
    FollowState();
}

void TVqxLogSchedule::SetRunning(bool on)
{
    Running = on;
    FollowState();
}

void TVqxLogSchedule::Reset()
{
    for (TVqxLogScheduleInfo& r : Rows)
        r.Done = false;
    // An active timer takes the new interval at once, so the check comes after about 1 ms instead
    // of up to 2 s; OnTimer then restores kInterval.
    Timer.setInterval(1);
    FollowState();
}

void TVqxLogSchedule::SetLogState(bool on)
{
    if (on)
        return;
    // Continuing is left as it is, so a divided row can resume after Reset even before its start
    // time.
    for (TVqxLogScheduleInfo& r : Rows) {
        r.Done = true;
        r.Running = false;
    }
}

void TVqxLogSchedule::Clear()
{
    Active = false;
    Timer.stop();
    Rows.Clear();
}

void TVqxLogSchedule::OnTimer()
{
    Timer.stop();
    if (!Active)
        return;
    const TScheduleTime t = Clock ? Clock() : LocalTime();
    // By index: the request may reach code that changes the rows.
    for (int i = 0; i < Rows.Count; ++i) {
        const int decision = Rows.Items[i].Check(t.Week, t.Hour, t.Minute);
        if (decision == TVqxLogScheduleInfo::ckStart) {
            SetLogState(true);
            OnLogRequest(true, std::string());
        } else if (decision == TVqxLogScheduleInfo::ckStop) {
            // Copied before the request, which may change or remove the row.
            const std::string tag = Rows.Items[i].TagName;
            SetLogState(false);
            OnLogRequest(false, tag);
        }
    }
    if (Timer.interval() == 1)
        Timer.setInterval(kInterval);
    FollowState();
}

int TVqxLogSchedule::ActiveCount() const
{
    int n = 0;
    for (const TVqxLogScheduleInfo& r : Rows)
        n += r.Active ? 1 : 0;
    return n;
}

}  // namespace vqx::app
