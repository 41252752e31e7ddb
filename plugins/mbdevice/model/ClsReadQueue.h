#pragma once
// What the rules ask of a unit's read object: items to read in the background, found by the
// entry of their first item, stopped when a rule ends them. The unit's read worker implements it.
#include <cstdint>
#include <string>

namespace mbdev {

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

class TReadQueue {
public:
    TReadQueue() = default;
    virtual ~TReadQueue() = default;
    TReadQueue(const TReadQueue&) = delete;
    TReadQueue& operator=(const TReadQueue&) = delete;

    virtual void AddItem(int objType, int address, int count, int mode, int index, const std::string& stopValues,
                         TParamValue* value) = 0;
    virtual int GetFirstItemIndex() = 0;
    virtual int ItemCount() = 0;
    // A copy of item index; an empty item when there is none.
    virtual TMbComm ItemAt(int index) = 0;
    // Starts (true: answers false for an empty list) or stops and empties the list.
    virtual bool SetRun(bool start) = 0;
};

}  // namespace mbdev
