#pragma once
// What every screen's map poller shares: ending the worker before its read buffers go, one
// batch in flight between the worker and the main thread, and a cap on repaints.
#include "Clstimecheck.h"
#include "Event.h"
#include "WorkerThread.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QTimer;

namespace screens {

// The "Update Interval" text as the poller's period in milliseconds; 1000 when it is no integer
// or below 1 ms (a zero period would spin the worker), traced.
int IntervalOf(const char* text);
// ms itself when it is at least 1; otherwise 1000, traced.
int IntervalOf(int ms);

// Ends the worker and waits for it within its stop bound. False when it has not ended: the
// worker is kept then, and whatever it reads (the map's buffers) must stay until a later call
// answers true.
bool JoinWorker(std::unique_ptr<vqx::TWorkerThread>& worker, const char* screen);

// Back-pressure: the worker takes the gate when it posts a batch and the main thread frees it
// once the batch is applied (or dropped), so one batch at a time waits in the event queue.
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

// What a screen's pass loop shares with the main thread.
struct TPassLoop {
    QObject* Owner;                      // the screen: a batch for a screen gone is dropped
    vqx::TEvent& Turn;                   // set for the next pass
    vqx::TEvent& Pause;                  // cuts the wait between passes short
    TPassGate& Gate;
    const std::atomic<bool>& Running;
    const std::atomic<int>& Interval;    // ms from the start of one pass to the next
    const std::atomic<int>& Generation;  // changes with every run and stop
};

// The worker's loop of a screen. A pass starts every Interval ms, or right after the last one
// and 1 ms when it took longer. pull runs on the worker and answers whether its batch holds
// anything to show. While the main thread has not yet taken the last batch, the worker goes on
// reading the maps (a map's ring would lap and lose records meanwhile) and merge folds each new
// batch into the one it holds: one batch at a time is in the event queue, whatever the main
// thread's pace. apply runs on the main thread with the batch, only while the run that pulled it
// goes on. Every wait has a bound, so a stop finds the worker within one of them.
template <typename Batch>
void RunPasses(vqx::TWorkerThread& self, const TPassLoop& loop, const std::function<bool(Batch&)>& pull,
               const std::function<void(Batch& held, Batch& newer)>& merge,
               const std::function<void(Batch&)>& apply)
{
    const auto stopped = [&] { return self.Terminated() || !loop.Running; };
    TTimeCounter watch;
    Batch held{};
    bool holding = false;
    for (;;) {
        while (!loop.Turn.WaitFor(250))
            if (stopped())
                return;
        if (stopped())
            return;
        loop.Turn.Reset();
        loop.Pause.Reset();
        watch.Restart();
        Batch batch{};
        if (pull(batch)) {
            if (holding)
                merge(held, batch);
            else
                held = std::move(batch);
            holding = true;
        }
        if (holding && loop.Gate.Free()) {
            const int generation = loop.Generation;
            loop.Gate.Take();
            vqx::PostToMainThread(loop.Owner, [&loop, apply, generation, b = std::move(held)]() mutable {
                loop.Gate.Release();
                if (generation == loop.Generation && loop.Running)
                    apply(b);
            });
            held = Batch{};
            holding = false;
        }
        loop.Pause.WaitFor(1);
        const int d = int(loop.Interval - watch.GetElapsed());
        if (d > 1 && loop.Running)
            loop.Pause.WaitFor(d - 1);
        if (loop.Running)
            loop.Turn.Set();
    }
}

// The loop of a screen that keeps what the worker pulled in itself (under its own lock), where
// the main thread's own passes find it too, so that a map's bytes are applied in the order they
// were written: pull adds to it on the worker, apply takes it on the main thread. The run's first
// pass ran on the main thread, so the worker's first comes one Interval after the start.
void RunKeptPasses(vqx::TWorkerThread& self, const TPassLoop& loop, const std::function<void()>& pull,
                   const std::function<void()>& apply);

}  // namespace screens
