#pragma once
// The host's message panel as a plug-in reaches it: Record goes to the plug-in with PD_SET_TRACE,
// and every line the plug-in sends lands in Lines, in order.
#include "Tracedaq.h"
#include "_HPinDevice.h"

#include <string>
#include <vector>

namespace vqxtest {

struct TPanelLines {
    TPanelLines() { Record.Trace = &Trace; }
    TPanelLines(const TPanelLines&) = delete;
    TPanelLines& operator=(const TPanelLines&) = delete;
    std::vector<std::string> Lines;
    void Receive(const char* line) { Lines.push_back(line); }
    TWzTrace Trace{TWzTrace::Receiver::Of<&TPanelLines::Receive>(this)};
    TPinTraceRecord Record;
};

}  // namespace vqxtest
