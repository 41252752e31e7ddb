/*
 * Starts the grid view for a run, applying the update interval row, if present, before the connect
 * step.
 */
#include "GridInterface.h"

#include "Tracedaq.h"

namespace grid {

bool ClsInterface::StartView(TfrmGridView& v)
{
    TRACE_PLACE("ClsInterface::Connect", "ClsInterface");
    TraceMessage(0, "Grid Connect");
    if (TPropValue* r = Row(ROW_UPDATE_INTERVAL))
        v.Interval = screens::IntervalOf(r->Value);
    return v.ConnectStep();
}

}  // namespace grid
