#pragma once
// The gauge screen's entry object.
#include "FormViewer.h"
#include "ScreenEntry.h"

namespace rgraphgauge {

struct TEntryTraits : screens::TEntryDefaults {
    using TView = TfrmViewer;
    static constexpr int kType = PT_GAUGE;
    static constexpr bool kIdRowShowsType = true;
    static constexpr const char* kName = "Gauge Graph";
    // "Name" and "Update Interval" take any change kind and report nothing back.
    static constexpr bool kEditsOnly = false;
    static constexpr bool kReportsEdits = false;
    // Rows 0 to 4 take texts 29 to 33, row 5 text 42.
    static constexpr int CaptionText(int row) { return row < 5 ? 29 + row : 42; }
};

using ClsInterface = screens::TScreenEntry<TEntryTraits>;

}  // namespace rgraphgauge
