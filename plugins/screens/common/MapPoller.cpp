/*
 * Holds the timing and shutdown helpers of the screens' workers: interval checks, a bounded join,
 * the wait for the batch gate and the repaint cap. RunKeptPasses wraps the shared RunPasses loop
 * for screens that store pulled data themselves, so its batch is just a bool meaning there is
 * something to apply.
 */
#include "MapPoller.h"

#include "NumberText.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QTimer>

namespace screens {

int IntervalOf(int ms)
{
    if (ms >= 1)
        return ms;
    TRACE_PLACE("IntervalOf", "MapPoller");
    TraceMessage(2, "Update Interval %d below 1 ms, 1000 taken", ms);
    return 1000;
}

int IntervalOf(const char* text) { return IntervalOf(IntOr(text ? std::string_view(text) : std::string_view(), 1000)); }

bool JoinWorker(std::unique_ptr<vqx::TWorkerThread>& worker, const char* screen)
{
    if (!worker)
        return true;
    worker->Terminate();
    if (!worker->WaitFor(worker->StopTimeoutMs)) {
        TRACE_PLACE("JoinWorker", "MapPoller");
        TraceMessage(2, "%s : the worker did not end within %d ms; its map stays open", screen,
                     worker->StopTimeoutMs);
        return false;
    }
    worker.reset();
    return true;
}

bool TPassGate::WaitFree(const std::function<bool()>& stop)
{
    // Short bounded waits, so that a stop finds the worker within one of them.
    while (!m_free.WaitFor(50))
        if (stop())
            return false;
    // Asked again because the gate may have come free after the stop.
    return !stop();
}

TRepaintCap::TRepaintCap(QObject* owner, std::function<void()> repaint, int gapMs)
    : m_repaint(std::move(repaint)), m_timer(new QTimer(owner)), m_gapMs(gapMs)
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, owner, [this] { Run(); });
}

void TRepaintCap::Request()
{
    if (m_timer->isActive())
        return;
    // With a 40 ms gap, a repaint 15 ms ago gives a 25 ms wait; one 60 ms ago, or none yet, gives
    // 0.
    const qint64 since = m_last.isValid() ? m_last.elapsed() : m_gapMs;
    m_timer->start(int(std::max<qint64>(0, m_gapMs - since)));
}

void TRepaintCap::Cancel() { m_timer->stop(); }

bool TRepaintCap::Queued() const { return m_timer->isActive(); }

void TRepaintCap::Run()
{
    // Restarted before the repaint, so the gap counts from its start, not its end.
    m_last.start();
    ++m_repaints;
    if (m_repaint)
        m_repaint();
}

void RunKeptPasses(vqx::TWorkerThread& self, const TPassLoop& loop, const std::function<void()>& pull,
                   const std::function<void()>& apply)
{
    if (loop.Pause.WaitFor(loop.Interval) || self.Terminated() || !loop.Running)
        return;
    // RunPasses waits for Turn before its first pull; the interval has already passed here.
    loop.Turn.Set();
    RunPasses<bool>(
        self, loop,
        [&pull](bool&) {
            pull();
            return true;  // a changed state word shows too
        },
        [](bool&, bool&) {}, [&apply](bool&) { apply(); });
}

}  // namespace screens
