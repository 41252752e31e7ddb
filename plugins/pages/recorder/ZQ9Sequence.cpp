/*
 * Drives a plan of writes with two single-shot timers: m_next starts each step and m_timeout
 * bounds the wait for its completion. A completion may come on another thread, so it is posted to
 * the main thread and matched there by generation. Success, refusal, failure and time-out all
 * leave through Finish.
 */
#include "ZQ9Sequence.h"

#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QMetaObject>

namespace recorder {

TZQ9Sequence::TZQ9Sequence(QObject* parent, int writeTimeoutMs) : QObject(parent)
{
    m_next.setSingleShot(true);
    m_next.setInterval(5);
    connect(&m_next, &QTimer::timeout, this, &TZQ9Sequence::NextStep);
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(writeTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this,
            [this] { Finish(false, tr("The recorder did not answer the write to register %1.")
                                       .arg(m_step < m_plan.size() ? m_plan[m_step].Register : 0)); });
}

bool TZQ9Sequence::Start(std::vector<TZQ9Write> plan)
{
    if (m_running || plan.empty())
        return false;
    m_plan = std::move(plan);
    m_step = 0;
    m_running = true;
    emit Progress(0, int(m_plan.size()));
    m_next.start();
    return true;
}

int TZQ9Sequence::WriteTimeoutMs() const
{
    return m_master ? vqx::PageRequestWait(m_master, m_frameTime ? *m_frameTime : 0) : m_timeout.interval();
}

void TZQ9Sequence::NextStep()
{
    if (!m_running)
        return;
    emit Progress(int(m_step), int(m_plan.size()));
    // The step passes the last index only after the last write was confirmed, so the full count is
    // reported one m_next interval later and then the sequence ends.
    if (m_step >= m_plan.size()) {
        Finish(true, {});
        return;
    }
    const TZQ9Write& w = m_plan[m_step];
    ++m_generation;
    const unsigned generation = m_generation;
    TRACE_PLACE("TfrmZQ9UserImage::NextStep", "FormZQ9UserImage");
    TraceMessage(0, "zq9 write %d : %d bytes", w.Register, int(w.Data.size()));
    m_timeout.start(WriteTimeoutMs());
    const int queued = m_write ? m_write(nullptr, -1, TIOWriteDone::Of<&TZQ9Sequence::OnWriteDone>(this), w.Data.data(),
                                         int(w.Data.size()), 2, w.Register)
                               : 0;
    // Finish raises m_generation, so a sequence that already ended while m_write ran is not
    // reported a second time.
    if (!queued && generation == m_generation)
        Finish(false, tr("The write to register %1 was refused: the unit is not connected.").arg(w.Register));
}

void TZQ9Sequence::OnWriteDone(int result)
{
    // Taken before posting, so an outcome still queued when Finish raises the number is dropped in
    // Done.
    const unsigned generation = m_generation;
    vqx::PostToMainThread(this, [this, generation, result] { Done(generation, result); });
}

void TZQ9Sequence::Done(unsigned generation, int result)
{
    if (!m_running || generation != m_generation)
        return;
    m_timeout.stop();
    if (result != 1) {
        Finish(false, tr("The write to register %1 failed.").arg(m_plan[m_step].Register));
        return;
    }
    ++m_step;
    m_next.start();
}

void TZQ9Sequence::Finish(bool ok, const QString& message)
{
    // The state is settled before the signal goes out, so a slot may call Start with the next plan
    // at once.
    ++m_generation;
    m_running = false;
    m_next.stop();
    m_timeout.stop();
    emit Finished(ok, message);
}

}  // namespace recorder
