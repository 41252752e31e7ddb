#pragma once
// A read worker of a device unit for parameter reads outside acquisition: one Modbus read at a
// time through the unit's request procedure (direct road, under the port lock), spaced by the
// unit's frame time, each result handed to the unit on the main thread.
#include "TTList.h"
#include "model/ClsReadQueue.h"

#include "Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Clstimecheck.h"
#include "Closure.h"

namespace vqx { class TWorkerThread; }

namespace mbdev {

class TMbmCommProc;

class TReadProp final : public TReadQueue {
public:
    using TReadResult = TClosure<void(int length, const uint8_t* data, int reserved, int* index, TParamValue* value)>;
    using TDelEvent = TClosure<void(TReadProp* read)>;

    // The delay before the next read after a busy answer, in ms.
    static constexpr int kBusyDelayMs = 500;

    explicit TReadProp(TMbmCommProc* proc);
    ~TReadProp() override;

    void AddItem(int objType, int address, int count, int mode, int index, const std::string& stopValues,
                 TParamValue* value) override;
    int GetFirstItemIndex() override;
    int ItemCount() override;
    TMbComm ItemAt(int index) override;
    bool SetRun(bool start) override;
    // Empties the list unless the object is enabled and running.
    bool ClearList();
    // The unit connected (true) or went away; a started object made before the connect reads now.
    void SetEnabled(bool enabled);
    // Whether a repeat value stops the reading: "0/1/" holds 0 and 1, text after the last "/" is no value.
    static bool IsStopValue(const std::string& stopValues, int64_t value);

    std::atomic<bool> Enabled{false};
    std::atomic<bool> Run{false};
    bool ReportAll = false;
    int RepeatInterval = 1000;
    std::atomic<int> SlaveAddress{0};
    const int* FrameInterval = nullptr;
    TMbmCommProc* CommProc = nullptr;
    TReadResult OnReadResult;
    TDelEvent OnDelReadProp;
    TClosure<void(int entry)> OnActionsPropAll;  // a one-time read reported the value of entry
    TClosure<void(int entry)> OnPropAct;         // a repeat read saw a change of entry (read thread)
    TClosure<void(int entry)> OnSetPropData;     // rows to show again after a reported one-time read
    // The frame-time pause before the last read, in ms (0 when none was needed).
    std::atomic<int> LastFrameWait{0};
    // The number of reads sent so far.
    std::atomic<int> Sends{0};

private:
    void ThreadCommExecute(vqx::TWorkerThread& thread);
    void OnCommReadResult(int length, const uint8_t* data);
    void OnCommReadFailResult(int reason, const uint8_t* code);
    void SetOneTimeMode(TMbComm& item, int length, const uint8_t* data, int64_t value);
    void SetRepeateMode(TMbComm& item, int64_t value);
    std::shared_ptr<int> FLife;
    std::mutex FMutex;  // guards the items and the flags below; never held across a wait
    vqx::TEvent FRunEvent;
    vqx::TEvent FReplyEvent;
    vqx::TEvent FPauseEvent;
    bool FReplied = false;
    bool FFailed = false;
    bool FChanged = false;
    bool FAwaiting = false;  // a sent read waits for its answer
    bool FStarved = false;   // woken to run while not enabled: reads once enabled
    std::atomic<bool> FQuit{false};
    int FBusyDelay = 0;
    TTimeCounter FCycleWatch;
    TTList<TMbComm> FItems;
    std::unique_ptr<vqx::TWorkerThread> FThread;
};

}  // namespace mbdev
