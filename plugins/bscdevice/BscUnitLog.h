#pragma once
// Log channels of a BSC unit: the samples of one IO item kept while the project logs.
#include "DAQData.h"
#include "TTList.h"
#include "UnitLog.h"

namespace bscdev {

struct TDAQDataCh {
    int32_t IOIndex = 0;
    TTList<TDAQData> Samples;
};

using TBscUnitLog = TUnitLogT<TDAQDataCh>;

}  // namespace bscdev
