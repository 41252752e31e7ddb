#pragma once
// What every screen's map poller shares: ending the worker before its read buffers go, one
// batch in flight between the worker and the main thread, and a cap on repaints.
#include "Event.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>

class QObject;
class QTimer;

namespace vqx {
class TWorkerThread;
}

namespace screens {

// The "Update Interval" text as the poller's period in milliseconds; 1000 when it is no integer
// or below 1 ms (a zero period would spin the worker), traced.
int IntervalOf(const char* text);

// Ends the worker and waits for it within its stop bound. False when it has not ended: the
// worker is kept then, and whatever it reads (the map's buffers) must stay until a later call
// answers true.
bool JoinWorker(std::unique_ptr<vqx::TWorkerThread>& worker, const char* screen);

// Back-pressure: the worker takes the gate before it posts a batch and the main thread frees it
// once the batch is applied (or dropped), so the worker is never more than one pass ahead and
// the records wait in the map instead of in the event queue.
class TPassGate {
public:
    // Worker side: waits until the gate is free; false when stop answers true meanwhile.
    bool WaitFree(const std::function<bool()>& stop);
    void Take() { m_free.Reset(); }
    void Release() { m_free.Set(); }
    bool Free() const { return m_free.IsSet(); }

private:
    vqx::TEvent m_free{true, true};
};

// At most one repaint per gap: a request inside the gap is coalesced into one queued repaint at
// its end. 40 ms makes about 25 repaints a second.
class TRepaintCap {
public:
    TRepaintCap(QObject* owner, std::function<void()> repaint, int gapMs = 40);
    void Request();
    // Drops a queued repaint (the run ended or the view repaints by itself).
    void Cancel();
    bool Queued() const;
    int Repaints() const { return m_repaints; }

private:
    void Run();

    std::function<void()> m_repaint;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_last;
    int m_gapMs;
    int m_repaints = 0;
};

}  // namespace screens
