#pragma once
// The line graph screen's entry object.
#include "FormViewer.h"
#include "ScreenEntry.h"

namespace rgraph {

using screens::ROW_UPDATE_INTERVAL;

struct TEntryTraits : screens::TEntryDefaults {
    using TView = TfrmViewer;
    static constexpr int kType = PT_LINE_GRAPH;
    static constexpr bool kIdRowShowsType = true;
    static constexpr const char* kName = "Line Graph";
    // Rows 0 to 5 take texts 50 to 55.
    static constexpr int CaptionText(int row) { return 50 + row; }
};

using ClsInterface = screens::TScreenEntry<TEntryTraits>;

}  // namespace rgraph
