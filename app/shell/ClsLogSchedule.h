#pragma once
// The project's daily log schedule: rows of weekdays, a start time, an optional stop time and an
// optional divide period. While acquisition runs and the schedule is applied, a timer on the main
// thread checks every row and asks the main window to start or stop logging; a stop carries the
// row's tag name, which the saved file's name begins with.
#include "Closure.h"
#include "TTList.h"

#include <QTimer>

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace vqx::app {

// One row of the schedule.
struct TVqxLogScheduleInfo {
    enum : int { ckNone = 0, ckStart = 1, ckStop = 2 };

    bool Running = false;     // this row started the current log
    bool Continuing = false;  // the row's log is being divided into parts
    int32_t DivideStartH = 0;
    int32_t DivideStartM = 0;
    bool Done = false;  // a log stop happened since the last reset
    bool Active = false;
    int32_t StartH = 0;
    int32_t StartM = 0;
    bool StopCheck = false;
    int32_t StopH = 23;
    int32_t StopM = 59;
    bool Week[7] = {};  // 0 Sunday .. 6 Saturday
    bool DivideCheck = false;
    int32_t DivideH = 1;
    int32_t DivideM = 0;
    std::string TagName;

    // The row's decision at weekday w (0 Sunday), hour h and minute m: ckNone, ckStart or ckStop.
    int Check(int w, int h, int m);
};

// The local time as the schedule looks at it; seconds do not matter.
struct TScheduleTime {
    int Week = 0;  // 0 Sunday .. 6 Saturday
    int Hour = 0;
    int Minute = 0;
};

class TVqxLogSchedule {
public:
    using TLogRequest = TClosure<void(bool on, const std::string& tagName)>;
    using TClock = std::function<TScheduleTime()>;
    static constexpr int kInterval = 2000;

    TVqxLogSchedule();
    TVqxLogSchedule(const TVqxLogSchedule&) = delete;
    TVqxLogSchedule& operator=(const TVqxLogSchedule&) = delete;

    bool Active = false;  // applied: the project's schedule check box
    TTList<TVqxLogScheduleInfo> Rows;
    bool Running = false;  // acquisition runs
    QTimer Timer;
    TLogRequest OnLogRequest;
    // The local time of a tick; unset: the system clock.
    TClock Clock;

    // The message panel: a stored number not used as written is told there.
    std::function<void(int level, const std::string& text)> Tell;

    void WriteXML(pugi::xml_node element) const;
    // A number that is none or lies outside what its editor offers (hours 0 to 23, minutes 0 to
    // 59, flags 0 or 1) gets its default, and Tell names the row, the field and the text.
    void ReadXML(pugi::xml_node element);
    void SetActive(bool on);
    void SetRunning(bool on);
    // Clears the rows' stop marks and checks at once.
    void Reset();
    // A log started (true) or stopped (false) by anyone; a stop marks every row done.
    void SetLogState(bool on);
    void Clear();
    void OnTimer();
    // Rows that are applied.
    int ActiveCount() const;

    static TScheduleTime LocalTime();

private:
    void FollowState();
};

}  // namespace vqx::app
