#pragma once
// The project's log schedule as the project panel keeps it: the active flag and its rows. The
// rows' times and tag names are the schedule dialog's; here they travel unchanged between load
// and save.
#include "Closure.h"

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace vqx::app {

class TVqxLogSchedule {
public:
    using TLogRequest = TClosure<void(bool on, const std::string& tagName)>;

    int Active = 0;
    struct TRow {
        bool Enabled = false;
        bool Done = false;
        std::string Xml;  // the row's element as read
    };
    std::vector<TRow> Rows;
    bool Running = false;
    TLogRequest OnLog;

    void WriteXML(pugi::xml_node element) const;
    void ReadXML(pugi::xml_node element);
    void Clear();
    void SetActive(bool on) { Active = on ? 1 : 0; }
    void SetRunning(bool on) { Running = on; }
    void Reset();
    void SetLogState(bool on);
    int EnabledCount() const;
};

}  // namespace vqx::app
