#pragma once
// The grid screen's entry object: its property rows, its window and the host's commands.
#include "FormGridView.h"
#include "ScreenEntry.h"

namespace grid {

using screens::ROW_UPDATE_INTERVAL;

struct TEntryTraits : screens::TEntryDefaults {
    using TView = TfrmGridView;
    static constexpr int kType = PT_GRID;
    static constexpr const char* kName = "Grid";
    static constexpr int kIntervalCategory = 1;
    static constexpr const char* kSection = "_1005";
    // Rows 0 to 5 take texts 16 to 21.
    static constexpr int CaptionText(int row) { return 16 + row; }
    static int IntervalOfView(const TfrmGridView& v) { return v.Interval.load(); }
    static void SetViewInterval(TfrmGridView& v, int ms) { v.Interval = ms; }
};

class ClsInterface : public screens::TScreenEntry<TEntryTraits> {
protected:
    bool StartView(TfrmGridView& v) override;
};

}  // namespace grid
