#include "ScanCore.h"

#include "WorkerThread.h"

#include "ClsCommBase.h"
#include "Tracedaq.h"

#include <QObject>
#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace mbdev {

namespace {
// A reply travels to the main thread by the request procedure's timer: wait for it that long
// beyond the master's own time-out before the request counts as failed.
constexpr int kReplyWaitMarginMs = 2000;
constexpr int kPauseAfterAnswerMs = 50;
constexpr int kFailedCycleMs = 100;
}  // namespace

TDeviceBase* BaseForVersions(const TDeviceXML& entry, int hw, int sw)
{
    for (int i = entry.Bases.Count - 1; i >= 0; --i) {
        TDeviceBase* b = entry.Bases.Items[i];
        if (b->HWVer <= hw && b->SWVer <= sw)
            return b;
    }
    return entry.FirstBase();
}

bool RecogniseUnit(const TDeviceXML& entry, int hw, int sw, const std::string& text, const std::string& pattern,
                   bool byVersions)
{
    if (pattern.empty() || text.find(pattern) == std::string::npos)
        return false;
    TDeviceBase* base = byVersions ? BaseForVersions(entry, hw, sw) : entry.FirstBase();
    if (!base)
        return false;
    if (base->Adapt)
        return true;
    for (const std::string& name : base->ModelNames) {
        const std::string upper = QString::fromStdString(name).toUpper().toStdString();
        TraceMessage(1, "Scaned Device : %s", upper.c_str());
        if (!upper.empty() && text.find(upper) != std::string::npos)
            return true;
    }
    return false;
}

bool DecodeIdentAnswer(int length, const uint8_t* data, int& hw, int& sw, std::string& text)
{
    // Two version registers come first; a shorter answer carries no identification.
    if (length < 4)
        return false;
    hw = data[0] * 256 + data[1];
    sw = data[2] * 256 + data[3];
    const char* s = reinterpret_cast<const char*>(data + 4);
    const size_t n = strnlen(s, static_cast<size_t>(length - 4));
    text = QString::fromLatin1(s, static_cast<qsizetype>(n)).trimmed().toUpper().toStdString();
    return true;
}

TUnitScanner::TUnitScanner(TDeviceXML* entry, TMbmCommProc* proc, bool byVersions)
    : FEntry(entry), FProc(proc), FByVersions(byVersions), FContext(std::make_unique<QObject>())
{
    try {
        FThread = std::thread([this] { Execute(); });
    } catch (const std::system_error&) {
        // No thread left to the process: the scanner cannot scan (CanScan), nothing else fails.
    }
}

TUnitScanner::~TUnitScanner()
{
    {
        std::lock_guard<std::mutex> l(FMutex);
        FQuit = true;
        FScanning = false;
        FDone = true;
        FSerial = 0;
    }
    FCond.notify_all();
    if (FThread.joinable())
        FThread.join();
    if (FProc)
        FProc->Forget(this);
    // Queued progress and rows are dropped with their context.
    FContext.reset();
}

bool TUnitScanner::CanScan() const
{
    TDeviceBase* b = FEntry ? FEntry->FirstBase() : nullptr;
    return b && b->ParamProps[pgCheck].Params.Count > 0 && FProc && FThread.joinable();
}

void TUnitScanner::Post(std::function<void()> call)
{
    vqx::PostToMainThread(FContext.get(), std::move(call));
}

bool TUnitScanner::Start(int start, int end, int retries)
{
    if (!CanScan() || !FCycleDone)
        return false;
    std::lock_guard<std::mutex> l(FMutex);
    FAddress = start;
    FEnd = end;
    FRetries = retries;
    FTries = 0;
    FScanning = true;
    FCycleDone = false;
    FGo = true;
    FCond.notify_all();
    return true;
}

void TUnitScanner::Stop()
{
    std::lock_guard<std::mutex> l(FMutex);
    FScanning = false;
    // A start the worker has not taken yet is withdrawn: its cycle ends here, or no later start
    // would be taken.
    if (FGo)
        FCycleDone = true;
    FGo = false;
    // Releases a worker waiting for an answer; the answer, when it comes, finds no request.
    FSerial = 0;
    FDone = true;
    FCond.notify_all();
}

bool TUnitScanner::WaitStop(int ms)
{
    std::unique_lock<std::mutex> l(FMutex);
    return FCond.wait_for(l, std::chrono::milliseconds(std::max(ms, 0)), [this] { return FQuit || !FScanning; });
}

void TUnitScanner::Execute()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> l(FMutex);
            FCond.wait(l, [this] { return FQuit || FGo; });
            if (FQuit)
                return;
            FGo = false;
        }
        // One address a cycle until the range is done or the scan is stopped.
        for (;;) {
            Cycle();
            if (FQuit)
                return;
            if (FScanning && FEnd >= FAddress) {
                const int address = FAddress;
                Post([this, address] {
                    if (OnProgress)
                        OnProgress(address);
                });
                continue;
            }
            break;
        }
        FScanning = false;
        FCycleDone = true;
        Post([this] {
            if (OnFinished)
                OnFinished();
        });
    }
}

void TUnitScanner::Cycle()
{
    TDeviceBase* base = FEntry->FirstBase();
    if (!base || !FProc->LockPort()) {
        // Without the port nothing can answer: give the address up.
        FAddress = FAddress + 1;
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    TRACE_PLACE(Place, Source);
    TraceMessage(0, "connect check thread 1");
    FAnswered = false;
    FFailed = false;
    const int address = FAddress;
    const TTList<TMBParamList*>& params = base->ParamProps[pgCheck].Params;
    const int wait = FProc->MasterTimeout() + TMbmCommProc::kReplyMarginMs + kReplyWaitMarginMs;
    for (int i = 0; i < params.Count && FScanning && !FQuit; ++i) {
        TMBParamList* p = params.Items[i];
        unsigned serial;
        {
            std::lock_guard<std::mutex> l(FMutex);
            serial = ++FSerial == 0 ? ++FSerial : FSerial;
            FDone = false;
            FCheckParam = p;
        }
        FProc->SetDirectResult(TMbmCommProc::TResultEvent::Of<&TUnitScanner::OnResult>(this),
                               TMbmCommProc::TFailEvent::Of<&TUnitScanner::OnFail>(this), FLife);
        TraceMessage(0, "connect check thread 2 : %d, %d, %04X", i, address, p->Address);
        // A request the master refuses is a failed one: nothing will answer it.
        if (!FProc->SendRead(address & 0xFF, p->R, p->Address - 2, p->Size + 2)) {
            std::lock_guard<std::mutex> l(FMutex);
            FFailed = true;
            FDone = true;
        }
        std::unique_lock<std::mutex> l(FMutex);
        if (!FCond.wait_for(l, std::chrono::milliseconds(wait), [this] { return FDone || FQuit; })) {
            FFailed = true;
        }
        if (FSerial == serial)
            FSerial = 0;
        l.unlock();
        TraceMessage(0, "connect check thread 3 : %d", i);
    }
    FProc->UnlockPort();
    // The address moves on once a cycle, whatever number of parameters it asked.
    bool pauseShort = false;
    if (FAnswered) {
        FAddress = address + 1;
        FTries = 0;
    } else if (FFailed) {
        ++FTries;
        if (FRetries < FTries) {
            FTries = 0;
            FAddress = address + 1;
            Post([this] {
                if (OnRetry)
                    OnRetry(-1);
            });
        } else {
            TraceMessage(2, "unit retry check comm fail : %d", FTries);
            const int tries = FTries;
            Post([this, tries] {
                if (OnRetry)
                    OnRetry(tries);
            });
        }
        pauseShort = true;
    }
    const int spent = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (pauseShort) {
        if (kFailedCycleMs - spent > 0 && FScanning)
            WaitStop(kFailedCycleMs - spent);
    } else {
        WaitStop(kPauseAfterAnswerMs);
    }
}

// On the main thread, from the request procedure's result timer.
void TUnitScanner::OnResult(int length, const uint8_t* data)
{
    TMBParamList* p;
    int address;
    {
        std::lock_guard<std::mutex> l(FMutex);
        // A reply of a stopped scan or of a request already given up.
        if (!FSerial || FDone)
            return;
        p = FCheckParam;
        address = FAddress;
    }
    if (length != 0 && p) {
        if (OnRetry)
            OnRetry(-1);
        if (p->ParamType == dtString) {
            TLinkDataModel row;
            row.UnitAddress = address;
            std::string text;
            if (DecodeIdentAnswer(length, data, row.HwVersion, row.SwVersion, text)) {
                row.ModelText = text;
                const std::string& pattern = p->DefValue.Text;
                TRACE_PLACE(Place, Source);
                TraceMessage(1, "Scaned Device : %s, %d, %s", text.c_str(), address, pattern.c_str());
                const bool ok = RecogniseUnit(*FEntry, row.HwVersion, row.SwVersion, text, pattern, FByVersions);
                if (OnRow)
                    OnRow(row, ok);
            }
        }
    }
    std::lock_guard<std::mutex> l(FMutex);
    if (length != 0)
        FAnswered = true;
    FDone = true;
    FCond.notify_all();
}

// On the worker, inside the send.
void TUnitScanner::OnFail(int reason, const uint8_t*)
{
    TRACE_PLACE(Place, Source);
    TraceMessage(2, "unit OnCommReadFailResult fail : %d", reason);
    std::lock_guard<std::mutex> l(FMutex);
    if (!FSerial || FDone)
        return;
    FFailed = true;
    FDone = true;
    FCond.notify_all();
}

}  // namespace mbdev
