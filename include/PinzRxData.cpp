#include "PinzRxData.h"

#include <atomic>
#include <ctime>

double PinzNowAsDateTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset from UTC changes rarely: it is looked up once a minute, not per received batch.
    static std::atomic<long> s_minute{-1};
    static std::atomic<long> s_offset{0};
    const long minute = static_cast<long>(ts.tv_sec / 60);
    if (minute != s_minute.load(std::memory_order_relaxed)) {
        std::tm local{};
        const std::time_t t = ts.tv_sec;
        localtime_r(&t, &local);
        s_offset = local.tm_gmtoff;
        s_minute = minute;
    }
    const double seconds = static_cast<double>(ts.tv_sec + s_offset.load()) + ts.tv_nsec / 1e9;
    return 25569.0 + seconds / 86400.0;
}

int StampRxBytes(const unsigned char* data, int n, std::vector<TPinzRxData>& records)
{
    if (!data || n <= 0) {
        records.clear();
        return 0;
    }
    records.resize(static_cast<size_t>(n));
    const double time = PinzNowAsDateTime();
    // Through a pointer of its own: a byte stored is then not taken to move the vector's storage.
    TPinzRxData* out = records.data();
    for (int i = 0; i < n; ++i)
        out[i] = TPinzRxData{0, time, 0, data[i]};
    return n * static_cast<int>(sizeof(TPinzRxData));
}
