#pragma once
// The address scan of one device entry without its window: a worker asks every slave address of
// a range for the identification registers of the first description, and the answers are sorted
// into recognised units and other units that answered. Both scan windows drive it.
#include "ClsDeviceXML.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;
class TWzTrace;

namespace mbdev {

class TMbmCommProc;

// One result row.
struct TLinkDataModel {
    int32_t UnitAddress = 0;
    int32_t HwVersion = 0;
    int32_t SwVersion = 0;
    std::string ModelText;
};

// Whether an identification answer fits the entry: the pattern must occur in the text, then
// the description (by versions when byVersions, else the first) either adapts to any model or
// one of its model names occurs in the text.
bool RecogniseUnit(const TDeviceXML& entry, int hw, int sw, const std::string& text, const std::string& pattern,
                   bool byVersions);
// The description whose versions are the highest not above the unit's; the first when none fits.
TDeviceBase* BaseForVersions(const TDeviceXML& entry, int hw, int sw);
// Hardware, software and the trimmed upper-case text of a string identification answer.
bool DecodeIdentAnswer(int length, const uint8_t* data, int& hw, int& sw, std::string& text);

class TUnitScanner {
public:
    // byVersions: the unit scan chooses the description by the reported versions; the automatic
    // scan always uses the first.
    TUnitScanner(TDeviceXML* entry, TMbmCommProc* proc, bool byVersions);
    ~TUnitScanner();
    TUnitScanner(const TUnitScanner&) = delete;
    TUnitScanner& operator=(const TUnitScanner&) = delete;

    // Everything below is called on the main thread, queued from the worker.
    std::function<void(const TLinkDataModel& row, bool recognised)> OnRow;
    std::function<void(int address)> OnProgress;
    std::function<void(int tries)> OnRetry;  // -1: hide
    std::function<void()> OnFinished;
    const char* Source = "FormUnitScan";
    const char* Place = "TfrmUnitScan";

    bool CanScan() const;
    // Asks start..end (only start when end is below it), each address retries + 1 times at most.
    bool Start(int start, int end, int retries);
    // Ends the scan after the cycle under way; its replies reach nobody.
    void Stop();
    bool Scanning() const { return FScanning; }
    // The worker has finished its last cycle.
    bool CycleDone() const { return FCycleDone; }
    int ScanAddress() const { return FAddress; }

private:
    void Execute();
    void Cycle();
    void OnResult(int length, const uint8_t* data);
    void OnFail(int reason, const uint8_t* code);
    void Post(std::function<void()> call);
    bool WaitStop(int ms);

    TDeviceXML* FEntry;
    TMbmCommProc* FProc;
    bool FByVersions;
    std::unique_ptr<QObject> FContext;  // queued calls die with it
    std::shared_ptr<int> FLife = std::make_shared<int>(0);
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FGo = false, FQuit = false, FDone = false;
    std::atomic<bool> FScanning{false};
    std::atomic<bool> FCycleDone{true};
    std::atomic<int> FAddress{0};
    int FEnd = 0, FRetries = 0, FTries = 0;
    unsigned FSerial = 0;       // the request in flight (under FMutex); 0: none
    bool FAnswered = false;     // the cycle's address answered
    bool FFailed = false;       // one of its requests failed
    TMBParamList* FCheckParam = nullptr;
    std::thread FThread;
};

}  // namespace mbdev
