#pragma once
// Log channels of a BSC unit: the samples of one IO item kept while the project logs.
#include "DAQData.h"
#include "IOList.h"
#include "TTList.h"

#include <string>

namespace bscdev {

struct TDAQDataCh {
    int32_t IOIndex = 0;
    TTList<TDAQData> Samples;
};

// Fixed notation with 10 significant digits and decimals digits after the point, as the CSV
// cells carry values.
std::string FixedText(double value, int decimals);

// The CSV text of a valid sample of io: a list item's name for list types, the text of a text
// sample, else the value in fixed notation.
std::string LogValueText(const TIOList& io, const TDAQData& sample);

}  // namespace bscdev
