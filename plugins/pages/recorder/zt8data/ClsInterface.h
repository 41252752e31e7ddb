#pragma once
// The record grid viewer's entry object.
#include "RecordViewer.h"

namespace zt8data {

class ClsInterface : public recorder::TRecordViewerEntry {
public:
    ClsInterface();
};

}  // namespace zt8data
