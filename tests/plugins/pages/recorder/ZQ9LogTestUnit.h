/*
 * Queues a page's register writes and reads as jobs and runs them in the order posted. Write and
 * Read only fill a TJob; Run, on the worker thread, takes each from the front and hands it to
 * DoWrite or DoRead, which end by calling one of the job's callbacks. The lock guards the queue
 * and the quit flag, not the Modbus context: once the constructor has started the worker, only
 * that thread uses the context until the destructor has joined it.
 */
#pragma once
// Stands in for a Modbus device unit under the log-file page: its write and read requests go
// to a Modbus TCP peer on loopback through libmodbus, one at a time on a thread of their own,
// and their outcomes come back on that thread, as the unit's write thread hands them on.
#include "IOList.h"
#include "UnitPages.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zq9test {

class TTestUnit {
public:
    explicit TTestUnit(int port)
    {
        m_ctx = modbus_new_tcp("127.0.0.1", port);
        if (m_ctx) {
            modbus_set_slave(m_ctx, 1);
            // Ample for a reply that comes; a silent peer is given up on after it.
            modbus_set_response_timeout(m_ctx, 5, 0);
            m_connected = modbus_connect(m_ctx) == 0;
        }
        // Started last, so that Run finds the context and m_connected already settled and can read
        // them without the lock.
        m_thread = std::thread([this] { Run(); });
    }
    ~TTestUnit()
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        // Waits for the job in progress, so the context is not freed under it.
        m_thread.join();
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
    }
    TTestUnit(const TTestUnit&) = delete;
    TTestUnit& operator=(const TTestUnit&) = delete;

    bool Connected() const { return m_connected; }
    TIOWriteEvent WriteEvent() { return TIOWriteEvent::Of<&TTestUnit::Write>(this); }
    TPageReadRequest ReadEvent() { return TPageReadRequest::Of<&TTestUnit::Read>(this); }

    // Returns 1 once the job is queued, not once it is written; without a connection it returns 0
    // and done is not called.
    int Write(TIOList*, int, TIOWriteDone done, const uint8_t* data, int length, int, int address)
    {
        if (!m_connected)
            return 0;
        TJob job;
        job.Address = address;
        // Copied, as the worker reads the bytes after this call has returned.
        job.Data.assign(data, data + length);
        job.Done = done;
        Post(std::move(job));
        return 1;
    }
    // Queued even without a connection: DoRead then reports the failure through fail, on the
    // worker thread.
    void Read(int, int address, int count, TPageReadNext, TPageReadResult result, TPageReadFail fail)
    {
        TJob job;
        job.Read = true;
        job.Address = address;
        job.Count = count;
        job.Result = result;
        job.Fail = fail;
        Post(std::move(job));
    }

private:
    struct TJob {
        bool Read = false;
        int Address = 0;
        int Count = 0;
        std::vector<uint8_t> Data;
        TIOWriteDone Done;
        TPageReadResult Result;
        TPageReadFail Fail;
    };

    void Post(TJob job)
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }
    void Run()
    {
        for (;;) {
            TJob job;
            {
                std::unique_lock<std::mutex> l(m_lock);
                m_wake.wait(l, [this] { return m_quit || !m_jobs.empty(); });
                // Tested before the queue, so jobs still waiting at shutdown are dropped without a
                // callback.
                if (m_quit)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            if (job.Read)
                DoRead(job);
            else
                DoWrite(job);
        }
    }
    void DoWrite(const TJob& job)
    {
        std::vector<uint16_t> regs;
        // High byte first: 0x12, 0x34 become register 0x1234. An odd last byte is left out, and
        // empty data leaves rc at -1, reported as 0.
        for (size_t i = 0; i + 1 < job.Data.size(); i += 2)
            regs.push_back(uint16_t(job.Data[i] << 8 | job.Data[i + 1]));
        int rc = -1;
        if (m_connected && regs.size() == 1)
            rc = modbus_write_register(m_ctx, job.Address, regs[0]);
        else if (m_connected && !regs.empty())
            rc = modbus_write_registers(m_ctx, job.Address, int(regs.size()), regs.data());
        // Discards unread bytes, so that the next job does not take them for its own reply.
        if (rc < 0 && m_ctx)
            modbus_flush(m_ctx);
        job.Done(rc < 0 ? 0 : 1);
    }
    void DoRead(const TJob& job)
    {
        std::vector<uint16_t> regs(size_t(std::max(job.Count, 1)));
        const int rc = m_connected && job.Count > 0 ? modbus_read_registers(m_ctx, job.Address, job.Count, regs.data()) : -1;
        if (rc < 0) {
            if (m_ctx)
                modbus_flush(m_ctx);
            job.Fail(1, nullptr);
            return;
        }
        std::vector<uint8_t> bytes;
        // rc counts registers, so three of them give six bytes, high byte first.
        for (int i = 0; i < rc; ++i) {
            bytes.push_back(uint8_t(regs[size_t(i)] >> 8));
            bytes.push_back(uint8_t(regs[size_t(i)] & 0xFF));
        }
        // The bytes live only until this call returns.
        job.Result(int(bytes.size()), bytes.data());
    }

    modbus_t* m_ctx = nullptr;
    bool m_connected = false;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TJob> m_jobs;
    bool m_quit = false;
};

}  // namespace zq9test
