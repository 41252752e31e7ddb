#pragma once
// The single request worker of a device unit for everything that is neither acquisition nor a
// read object: parameter writes from the grid, the read-all steps, the point write-backs, and
// the register reads and writes of pages and dialogs. Requests run in the order they came, each
// with its own closures, so one user's request never takes another's place. The texts a row shows
// for a register value and its range are the model's (model/ClsValueTexts.h).
#include "Closure.h"
#include "Event.h"
#include "PropValue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;
namespace vqx { class TWorkerThread; }

namespace mbdev {

class TDeviceUnit;
struct TMBParamList;
struct TParamValue;

// What one parameter write sends: a single register or coil, or the bytes of a multiple write.
struct TParamWrite {
    bool Multi = false;
    uint16_t Single = 0;
    std::vector<uint8_t> Data;
};

// Turns the text (or the choice) of a parameter's row into what the device is sent, by the
// parameter's data type, decimals, range, format and list. False, after a level-2 trace, when
// the text or the value is refused. Like a write, it may change the row (a combo row shows the
// value it sends), the value's text and its pending write value; the copy dialog encodes with
// copies of its own. A number is refused unless the register's type holds it and, when the
// description checks its range, it lies within Min..Max; why (when given) then says what was
// wrong with the typed text ("is outside 0 ~ 255"), for the operator.
bool EncodeParamWrite(TMBParamList& param, TParamValue& value, TPropValue& row, TParamWrite& out,
                      std::string* why = nullptr);
// Whether a parameter write may send value, the register steps the unit holds for the parameter
// (write-all, the copy): the rule EncodeParamWrite applies to a typed number, the register type
// and the description's Min..Max where it checks them. A list value one of its items gives is
// sent as the list gives it; any other value of a combo row meets the typed rule. False when
// refused, with shown the value as the row shows it and why as EncodeParamWrite tells it.
bool HeldValueFits(const TMBParamList& param, const TParamValue& value, bool comboRow, int64_t steps,
                   std::string& shown, std::string& why);
// A format value's text ("12.5") as its register's two bytes, checked against the description's
// Min and Max texts as the grid checks a typed one; false, why set, when refused.
bool EncodeFormatValue(const TMBParamList& param, const std::string& text, uint16_t& word, std::string* why = nullptr);
// A format value the unit holds (the register's word, whole part in the high byte) by the same
// rule as a typed one; false when refused, with shown its two parts as typed ("21.9") and why.
bool HeldFormatWordFits(const TMBParamList& param, int64_t word, std::string& shown, std::string& why);
// The panel line of a value that was not written: the unit, the row, the value as typed or shown.
std::string NotWrittenLine(int unitAddress, const std::string& row, const std::string& value, const std::string& why);
// The four bytes of a value of two registers: most significant first with valueInv 1, else the
// low word first, each word high byte first.
std::vector<uint8_t> RegisterBytes32(int64_t value, int valueInv);
// Every character is "-", "." or a digit, and there is at least one.
bool IsNumberText(const std::string& text);
// "12.5" with "." and "" gives 12 and 5, each part as written (not cut to a byte); false when a
// part is no whole number or something follows the second separator.
bool GetFormatValue(const std::string& text, const std::string& sep1, const std::string& sep2, int64_t& high,
                    int64_t& low);
// A dotted text by its pattern ("12.59.59" and "1.30.00" give 13000). False when a part is no
// whole number, is above the pattern's part, or has no place in the pattern.
bool GetDottedValue(const std::string& pattern, const std::string& text, int64_t& value);

class TWriteProp {
public:
    using TFailEvent = TClosure<void(int reason, const uint8_t* code)>;
    using TResultEvent = TClosure<void(int length, const uint8_t* data)>;
    using TNextEvent = TClosure<void(int value)>;
    using TDoneEvent = TClosure<void(int16_t done)>;

    // The bytes the worker keeps for one write; what one request carries is the request
    // procedure's to check (kMbMostWriteBytes).
    static constexpr int kMaxMultiData = 1024;

    explicit TWriteProp(TDeviceUnit* unit);
    ~TWriteProp();
    TWriteProp(const TWriteProp&) = delete;
    TWriteProp& operator=(const TWriteProp&) = delete;

    // Requests waiting beyond this are refused: a user that never waits for its completion
    // cannot grow the queue without end.
    static constexpr size_t kMaxPending = 64;

    // Entry operations (main thread). Each queues its request and wakes the worker; a refused
    // request (queue full) is answered like a failed one, after the caller has returned, except
    // by the two register writes, which answer false and never call their completion.
    // The parameter write is encoded here; a refusal restores the row and reaches OnFail with
    // (0, null) on the main thread, after the caller has returned.
    void SetWriteParamProc(int paramIndex);
    void SetReadParamProc(int paramIndex, TNextEvent next);
    bool SetWriteSingle(int slave, int address, int objType, int length, int value, TDoneEvent done);
    // False (and nothing sent) when the data does not fit the send buffer (done gets 0 then).
    bool SetWriteMulti(int slave, int address, int objType, int length, const uint8_t* data, TDoneEvent done);
    void SetReadRegs(int objType, int address, int count, TNextEvent next);
    void SetReadRequest(int objType, int address, int count, TNextEvent next, TResultEvent result, TFailEvent fail);
    // Drops the closures of the request in flight (disconnect): a late reply reaches nobody.
    void ClearResultProcs();

    // A description script's call that starts a sequence (the read-all's list, a copy's write
    // steps): work runs on the worker, in turn with the requests and without the port, so the
    // main thread only queues it; done gets its result on the main thread. Dropped with the
    // requests by ClearResultProcs; a full queue answers done at once with the refusal.
    struct TScriptResult {
        int Count = 0;
        std::string Error;  // the call's traced reason, empty when it passed
    };
    void RunScriptCall(std::function<TScriptResult()> work, std::function<void(const TScriptResult&)> done);

    TFailEvent OnFail;
    TResultEvent OnResult;
    const int* FrameInterval = nullptr;
    int* UnitFailCount = nullptr;
    // The frame-time pause of the last request, in ms (0 when none was needed).
    std::atomic<int> LastFrameWait{0};

private:
    enum class TKind { None, WriteParam, ReadParam, ReadRegs, WriteSingle, WriteMulti, Script };
    struct TRequest {
        TKind Kind = TKind::None;
        int ParamIndex = -1;
        int Slave = 0, ObjType = 0, Address = 0, Count = 0;
        TParamWrite Write;
        TFailEvent Fail;
        TResultEvent Result;
        TNextEvent Next;
        TDoneEvent Done;
        std::function<TScriptResult()> Work;
        std::function<void(const TScriptResult&)> After;
        unsigned Serial = 0;
    };
    bool Post(TRequest r);
    // Post, or answer the request like a refused one when the queue is full.
    void PostOrRefuse(TRequest r);
    void ThreadCommExecute(vqx::TWorkerThread& thread);
    bool Send(const TRequest& r);
    // Handlers installed on the request procedure for the request in flight.
    void OnCommFailResult(int reason, const uint8_t* code);
    void OnCommResult(int length, const uint8_t* data);
    // After the port is free: a refused send, then the next-request closure 10 ms later.
    void Finish(const TRequest& r, bool sent);
    void RestoreRow(int paramIndex);
    bool Cleared(const TRequest& r);
    void LockGrid(bool lock);

    TDeviceUnit* FUnit;
    std::shared_ptr<int> FLife = std::make_shared<int>(0);
    std::mutex FMutex;  // guards the queue and the request in flight; never held across a wait
    std::deque<TRequest> FPending;
    TRequest FSending;
    bool FReplied = false;
    unsigned FSerial = 0;
    unsigned FCleared = 0;  // requests up to this serial lost their closures
    vqx::TEvent FRunEvent;
    vqx::TEvent FReplyEvent;
    vqx::TEvent FPauseEvent;
    std::atomic<bool> FQuit{false};
    std::unique_ptr<QTimer> FNextTimer;
    std::deque<TNextEvent> FNext;  // next-request closures in the order their requests ended
    std::unique_ptr<vqx::TWorkerThread> FThread;
};

}  // namespace mbdev
