#pragma once
// The colour-map screen's entry object.
#include "FormColorViewer.h"
#include "ScreenEntry.h"

namespace rgraphcolor {

using screens::ROW_UPDATE_INTERVAL;

struct TEntryTraits : screens::TEntryDefaults {
    using TView = TfrmColorViewer;
    static constexpr int kType = PT_COLOR_GRAPH;
    static constexpr bool kIdRowShowsType = true;
    static constexpr const char* kName = "Color Map Graph";
    // Rows 0 to 5 take texts 50 to 55.
    static constexpr int CaptionText(int row) { return 50 + row; }
};

using ClsInterface = screens::TScreenEntry<TEntryTraits>;

}  // namespace rgraphcolor
