#pragma once
// The record graph viewer's entry object.
#include "RecordViewer.h"

namespace zt8graph {

class ClsInterface : public recorder::TRecordViewerEntry {
public:
    ClsInterface();
};

}  // namespace zt8graph
