#pragma once
// Runs a list of register writes through the unit's write request, one at a time: the next
// write leaves 5 ms after the previous one was confirmed. A refused, failed or unanswered write
// ends the sequence with a message.
#include "MasterTimeout.h"
#include "ZQ9Plan.h"

#include "IOList.h"

#include <QObject>
#include <QTimer>

#include <atomic>

namespace recorder {

class TZQ9Sequence : public QObject {
    Q_OBJECT
public:
    // writeTimeoutMs: the wait for one write until a master is set.
    explicit TZQ9Sequence(QObject* parent = nullptr, int writeTimeoutMs = 10000);

    void SetWriteRequest(const TIOWriteEvent& write) { m_write = write; }
    // The master of the unit: each write then waits as long as the unit may take for it.
    void SetMaster(const TPinzVqx* master) { m_master = master; }
    // The unit's "Frame Time", which it waits out before it sends each write.
    void SetFrameTime(const int* frameTimeMs) { m_frameTime = frameTimeMs; }
    int WriteTimeoutMs() const;
    bool Running() const { return m_running; }
    int Step() const { return m_step; }
    // False when one runs already or the plan is empty.
    bool Start(std::vector<TZQ9Write> plan);

    // Completion of one write: 1 confirmed (main thread), 0 failed (any thread).
    void OnWriteDone(int result);

signals:
    void Progress(int step, int count);
    void Finished(bool ok, const QString& message);

private:
    void NextStep();
    void Done(unsigned generation, int result);
    void Finish(bool ok, const QString& message);

    TIOWriteEvent m_write;
    std::vector<TZQ9Write> m_plan;
    size_t m_step = 0;
    bool m_running = false;
    std::atomic<unsigned> m_generation{0};  // a completion of an ended write is dropped
    QTimer m_next;
    QTimer m_timeout;
    const TPinzVqx* m_master = nullptr;
    const int* m_frameTime = nullptr;
};

}  // namespace recorder
