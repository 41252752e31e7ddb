#include "PinzRxData.h"

#include <chrono>
#include <ctime>

double PinzNowAsDateTime()
{
    const auto now = std::chrono::system_clock::now();
    const double secs = std::chrono::duration<double>(now.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    localtime_r(&t, &local);
    return (secs + static_cast<double>(local.tm_gmtoff)) / 86400.0 + 25569.0;
}

int StampRxBytes(const unsigned char* data, int n, std::vector<TPinzRxData>& records)
{
    if (!data || n <= 0) {
        records.clear();
        return 0;
    }
    records.resize(static_cast<size_t>(n));
    const double time = PinzNowAsDateTime();
    for (int i = 0; i < n; ++i)
        records[static_cast<size_t>(i)] = TPinzRxData{0, time, 0, data[i]};
    return n * static_cast<int>(sizeof(TPinzRxData));
}
