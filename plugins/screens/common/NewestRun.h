#pragma once
// The run of a screen that shows each row's newest record (the bar graph, the colour map and the
// gauge): one reader entry per row, a worker that pulls each entry's newest record, and the
// screen's own apply on the main thread. TRow is the screen's row record: it has IO() and
// ReaderIndex.
#include "ClsReadMapFile.h"
#include "DAQData.h"
#include "Event.h"
#include "IOList.h"
#include "MapPoller.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace screens {

// One row's part of a pass, read on the worker.
struct TNewestRecord {
    int ReaderIndex = 0;
    int State = 1;           // the tag's state word at the pass; 1 when the screen reads none
    bool HasRecord = false;  // a valid newest record was read
    TDAQData Record{};
};
using TNewestBatch = std::vector<TNewestRecord>;

// What sets one screen's run apart.
struct TNewestRunKind {
    const char* Screen;  // in traces
    const char* File;
    bool ReadsState;  // a tag whose state word is 0 is not read
    int ValidReads;   // reads of an entry until its newest record is valid
    // Where the start's and the stop's traces say they come from.
    const char* RunPlace;
    const char* StopPlace;
    // The traces of the run's start and stop.
    const char* Opening;
    const char* OpenFailed;
    const char* Started;
    const char* Stopped;
};

template <typename TRow>
class TNewestRun {
public:
    // Pull answers 2 when the chart shows news, 1 when only the list does, else 0; the chart's
    // repaints are capped, repaintList runs on 1 and 2.
    using TApply = std::function<int(const TNewestBatch&)>;

    TNewestRun(QObject* owner, vqx::TReadMapFile*& reader, std::atomic<bool>& running, const std::atomic<int>& interval,
               const TNewestRunKind& kind, std::function<void()> repaintChart, TApply apply,
               std::function<void()> repaintList)
        : m_reader(reader), m_running(running), m_kind(kind),
          m_loop{owner, m_wake, m_pause, m_gate, running, interval, m_generation},
          m_repaint(owner, std::move(repaintChart)), m_apply(std::move(apply)), m_repaintList(std::move(repaintList))
    {
    }
    TNewestRun(const TNewestRun&) = delete;
    TNewestRun& operator=(const TNewestRun&) = delete;

    // Starts a run over rows. prepare runs on the main thread once the map is open, before the
    // worker starts. False when a worker of the last run has not ended or the map does not open.
    template <typename TPrepare>
    bool Run(const std::vector<TRow*>& rows, TPrepare prepare)
    {
        if (rows.empty()) {
            m_running = true;
            return true;
        }
        // A worker of the last run that has not ended still reads the map as it was.
        if (!JoinWorker(m_worker, m_kind.Screen))
            return false;
        m_reader->Clear();
        {
            const std::lock_guard lock(m_lock);
            m_sources.clear();
            m_rows.clear();
            for (int i = 0; i < int(rows.size()); ++i) {
                TRow* r = rows[size_t(i)];
                m_reader->Add(r->IO());
                r->ReaderIndex = i;
                int32_t* state = m_kind.ReadsState && r->IO() ? r->IO()->EnableState : nullptr;
                m_sources.push_back({i, state, false});
                m_rows.push_back(r);
            }
        }
        Trace(0, m_kind.RunPlace, m_kind.Opening);
        if (m_reader->Open() == 0) {
            Trace(2, m_kind.RunPlace, m_kind.OpenFailed);
            return false;
        }
        ++m_generation;
        m_running = true;
        // The worker starts first and waits for the view's preparation: a worker that cannot
        // start refuses the run before the view shows it running.
        auto prepared = std::make_shared<std::atomic<bool>>(false);
        m_gate.Release();
        m_worker = std::make_unique<vqx::TWorkerThread>([this, prepared](vqx::TWorkerThread& self) {
            while (!prepared->load() && !self.Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!self.Terminated())
                Loop(self);
        });
        m_worker->StopTimeoutMs = 5000;
        if (!m_worker->Start()) {
            m_running = false;
            ++m_generation;
            m_worker.reset();
            m_reader->Close();
            Trace(4, m_kind.RunPlace, "the reader thread could not start (no thread left to the program)");
            return false;
        }
        prepare();
        Trace(0, m_kind.RunPlace, m_kind.Started);
        prepared->store(true);
        m_wake.Set();
        return true;
    }

    // Ends the run; the worker ends before the map's buffers go. Rows deleted while running kept
    // their reader entries until now: the entries are rebuilt then, one per row of rows.
    void Stop(const std::vector<TRow*>& rows)
    {
        m_running = false;
        ++m_generation;
        Release();
        if (JoinWorker(m_worker, m_kind.Screen))
            m_reader->Close();
        bool stale = false;
        {
            const std::lock_guard lock(m_lock);
            stale = std::any_of(m_sources.begin(), m_sources.end(), [](const TSource& s) { return s.Dropped; });
            m_sources.clear();
            m_rows.clear();
        }
        if (stale)
            Rebuild(rows);
        m_repaint.Cancel();
        Trace(0, m_kind.StopPlace, m_kind.Stopped);
    }

    // One reader entry per row, in order.
    void Rebuild(const std::vector<TRow*>& rows)
    {
        m_reader->Clear();
        for (int i = 0; i < int(rows.size()); ++i) {
            m_reader->Add(rows[size_t(i)]->IO());
            rows[size_t(i)]->ReaderIndex = i;
        }
    }

    // A row being deleted: while running the worker may read its entry, so the row only leaves
    // the pass, and the entry goes at the stop.
    void Forget(const TRow* row)
    {
        if (!m_running) {
            if (m_reader)
                m_reader->Delete(row->IO());
            return;
        }
        const std::lock_guard lock(m_lock);
        for (size_t k = 0; k < m_rows.size(); ++k)
            if (m_rows[k] == row) {
                m_rows[k] = nullptr;
                m_sources[k].Dropped = true;
                m_sources[k].State = nullptr;
            }
    }

    // The row of this run a pulled entry belongs to; null when it was deleted since.
    TRow* RowOf(const TNewestRecord& p) const
    {
        return p.ReaderIndex >= 0 && p.ReaderIndex < int(m_rows.size()) ? m_rows[size_t(p.ReaderIndex)] : nullptr;
    }

    // Cuts the worker's waits short.
    void Release()
    {
        m_wake.Set();
        m_pause.Set();
    }
    // Ends the worker; false while it has not ended (the map's buffers are still its own).
    bool Join() { return JoinWorker(m_worker, m_kind.Screen); }
    int Repaints() const { return m_repaint.Repaints(); }

private:
    struct TSource {
        int ReaderIndex;
        int32_t* State;
        bool Dropped;
    };

    void Trace(int level, const char* step, const char* text) const
    {
        TRACE_PLACE(step, m_kind.File);
        TraceMessage(level, "%s", text);
    }

    void Loop(vqx::TWorkerThread& self)
    {
        // The rows and the chart belong to the main thread: each pass is applied there.
        std::vector<int> lastStates;
        RunPasses<TNewestBatch>(
            self, m_loop,
            [&](TNewestBatch& batch) {
                batch = Pull();
                lastStates.resize(batch.size(), -1);
                bool news = false;
                for (size_t i = 0; i < batch.size(); ++i) {
                    news = news || batch[i].HasRecord || lastStates[i] != batch[i].State;
                    lastStates[i] = batch[i].State;
                }
                return news;
            },
            [](TNewestBatch& held, TNewestBatch& newer) {
                // Only each row's newest record is shown.
                for (size_t i = 0; i < held.size() && i < newer.size(); ++i) {
                    held[i].State = newer[i].State;
                    if (newer[i].HasRecord)
                        held[i] = newer[i];
                }
            },
            [this](TNewestBatch& batch) {
                const int shown = m_apply(batch);
                if (shown == 2)
                    m_repaint.Request();
                if (shown >= 1)
                    m_repaintList();
            });
    }

    TNewestBatch Pull()
    {
        TNewestBatch out;
        const std::lock_guard lock(m_lock);
        out.reserve(m_sources.size());
        for (const TSource& src : m_sources) {
            TNewestRecord p;
            p.ReaderIndex = src.ReaderIndex;
            if (!src.Dropped) {
                p.State = src.State ? std::atomic_ref<int32_t>(*src.State).load(std::memory_order_relaxed) : 1;
                if (p.State != 0)
                    ReadNewest(p);
            }
            out.push_back(p);
            std::this_thread::yield();
        }
        return out;
    }

    // The newest record is the batch's last record bytes, also when the batch begins inside a
    // record because the reader fell a lap behind. An invalid one is not shown: the entry is
    // read again, up to ValidReads times, for what came since.
    void ReadNewest(TNewestRecord& p)
    {
        for (int attempt = 0; attempt < m_kind.ValidReads; ++attempt) {
            int length = 0;
            const uint8_t* bytes = m_reader->GetData(p.ReaderIndex, length);
            if (!bytes || length < int(sizeof(TDAQData)))
                return;
            TDAQData rec;
            std::memcpy(&rec, bytes + length - int(sizeof(TDAQData)), sizeof(TDAQData));
            if (rec.Valid != 0) {
                p.Record = rec;
                p.HasRecord = true;
                return;
            }
        }
    }

    vqx::TReadMapFile*& m_reader;
    std::atomic<bool>& m_running;
    TNewestRunKind m_kind;
    vqx::TEvent m_wake, m_pause;
    TPassGate m_gate;  // one batch between the worker and the view
    std::atomic<int> m_generation{0};
    TPassLoop m_loop;
    std::unique_ptr<vqx::TWorkerThread> m_worker;
    std::mutex m_lock;               // the sources, read by the worker
    std::vector<TSource> m_sources;  // per reader entry of the run
    std::vector<TRow*> m_rows;       // rows by reader entry, for one run (null: deleted)
    TRepaintCap m_repaint;           // chart repaints of a run, capped
    TApply m_apply;
    std::function<void()> m_repaintList;
};

}  // namespace screens
