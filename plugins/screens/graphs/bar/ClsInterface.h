#pragma once
// The bar graph screen's entry object.
#include "FormBarViewer.h"
#include "ScreenEntry.h"

namespace rgraphbar {

struct TEntryTraits : screens::TEntryDefaults {
    using TView = TfrmBarViewer;
    static constexpr int kType = PT_BAR_GRAPH;
    static constexpr bool kIdRowShowsType = true;
    static constexpr const char* kName = "Bar Graph";
    // Rows 0 to 5 take texts 50 to 55.
    static constexpr int CaptionText(int row) { return 50 + row; }
};

using ClsInterface = screens::TScreenEntry<TEntryTraits>;

}  // namespace rgraphbar
