#pragma once
// Operator settings of the main program kept in "config.ini", section "Config".
#include <string>
#include <vector>

namespace vqx::app {

struct TMainSettings {
    std::string LastPath;
    int ShowMode = 2;  // device tree: 0 text, 1 icons 16x16, 2 icons 32x32
    bool TrayIconOn = false;
    int WorkMonitor = 0;

    // Missing file, section or key, or an integer that is not a whole number: the defaults.
    void Load(const std::string& iniPath);
    // Writes "LastPath", "ShowMode" and "WorkMonitor"; "TrayIcon" is only ever read.
    bool Save(const std::string& iniPath) const;
};

// Captions of the data-file name-rule templates: every value of section "TempleteNameRule" in
// file order, as its position from 1 + ". " + the value.
std::vector<std::string> ReadNameRuleTemplates(const std::string& iniPath);

// Monitor written as "WorkMonitor": from the highest index down, the first monitor whose left
// edge is at or left of the window's left edge; 0 with one monitor or when none is.
int WorkMonitorFor(int windowLeft, const std::vector<int>& monitorLefts);

}  // namespace vqx::app
