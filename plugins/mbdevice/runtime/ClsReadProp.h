#pragma once
// A read worker of a device unit for parameter reads outside acquisition: one Modbus read at a
// time through the unit's request procedure (direct road, under the port lock), spaced by the
// unit's frame time, each result handed to the unit on the main thread.
#include "TTList.h"

#include "Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Closure.h"

namespace vqx { class TWorkerThread; }

namespace mbdev {

class TMbmCommProc;
struct TParamValue;

enum : int { rmRepeat = 1, rmOneTime = 2 };

struct TMbComm {
    int32_t ObjType = 0;
    int32_t Address = 0;
    int32_t Count = 0;
    int32_t Mode = 0;
    int32_t Index = 0;
    int32_t RetryCount = 0;
    std::string StopValues;
    TParamValue* ParamValue = nullptr;
};

class TReadProp {
public:
    using TReadResult = TClosure<void(int length, const uint8_t* data, int reserved, int* index, TParamValue* value)>;
    using TDelEvent = TClosure<void(TReadProp* read)>;

    explicit TReadProp(TMbmCommProc* proc);
    ~TReadProp();
    TReadProp(const TReadProp&) = delete;
    TReadProp& operator=(const TReadProp&) = delete;

    void AddItem(int objType, int address, int count, int mode, int index, const std::string& stopValues,
                 TParamValue* value);
    int GetFirstItemIndex();
    int ItemCount();
    // Starts (true: answers false for an empty list) or stops and empties the list.
    bool SetRun(bool start);

    std::atomic<bool> Enabled{false};
    std::atomic<bool> Run{false};
    bool ReportAll = false;
    std::atomic<int> SlaveAddress{0};
    const int* FrameInterval = nullptr;
    TMbmCommProc* CommProc = nullptr;
    TReadResult OnReadResult;
    TDelEvent OnDelReadProp;
    TClosure<void(int entry)> OnActionsPropAll;  // a one-time read reported the value of entry

private:
    void ThreadCommExecute(vqx::TWorkerThread& thread);
    void OnCommReadResult(int length, const uint8_t* data);
    void OnCommReadFailResult(int reason, const uint8_t* code);
    std::shared_ptr<int> FLife;
    std::mutex FMutex;  // guards the items and the flags below; never held across a wait
    vqx::TEvent FRunEvent;
    vqx::TEvent FReplyEvent;
    vqx::TEvent FPauseEvent;
    bool FReplied = false;
    bool FFailed = false;
    bool FAwaiting = false;  // a sent read waits for its answer
    std::atomic<bool> FQuit{false};
    int FBusyDelay = 0;
    TTList<TMbComm> FItems;
    std::unique_ptr<vqx::TWorkerThread> FThread;
};

}  // namespace mbdev
