#pragma once
// What the roads of the unit's worker share: the trace place, the reply margin and the walk over
// a reply's items that brings the maps ahead towards the cache.
#include "ClsDaqMM.h"
#include "ClsUnitLog.h"
#include "IOList.h"
#include "TTList.h"

namespace mbunit {

inline constexpr const char* kTraceFile = "ClsInterface";
// Added to the master's time-out before an unanswered request counts as failed.
inline constexpr int kReplyMarginMs = 1000;
// What the worker does when woken.
enum : int { wkNone = 0, wkPerPoint = 1, wkBlock = 2, wkCheck = 3, wkGroup = 4 };

// Calls each(k) for the n items of a reply in order, while what the items ahead read comes
// towards the cache: the points' descriptions and state words, the writers' own lines and the
// log channels two steps ahead, then, those being at hand, the lines the channels' next samples
// go to. The maps' own lines are only written and are not asked for (TClsDaqMM::Prefetch tells
// why). pointOf(k) is the point index of item k.
template <class PointOf, class Each>
void WalkPrefetching(const TTList<TIOList>& ios, const TUnitLog& log, int n, PointOf pointOf, Each each)
{
    constexpr int kStep = 4;
    auto point = [&](int k) {
        const int i = k >= 0 && k < n ? pointOf(k) : -1;
        return i >= 0 && i < ios.Count ? i : -1;
    };
    auto writer = [&](int i) { return static_cast<const TClsDaqMM*>(ios.Items[i].MapWriter); };
    for (int k = -2 * kStep; k < n; ++k) {
        if (const int i = point(k + 2 * kStep); i >= 0) {
            const TIOList& io = ios.Items[i];
            __builtin_prefetch(io.Param);  // the point's description and switch, read first
            if (io.EnableState)
                __builtin_prefetch(io.EnableState);
            if (const TClsDaqMM* w = writer(i))
                w->Prefetch();
            log.PrefetchChannel(i);
        }
        if (const int i = point(k + kStep); i >= 0)
            log.PrefetchSample(i);
        if (k >= 0)
            each(k);
    }
}

}  // namespace mbunit
