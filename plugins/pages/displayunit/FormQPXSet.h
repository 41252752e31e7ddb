#pragma once
// The display-unit page's window: the LED preview of the unit's line, drops of tags from the
// host's DAQ list, the format editor, the project settings and the loop that writes the line to
// the display unit once per update interval.
#include "ClsValueList.h"
#include "FormRUI.h"
#include "FormSetFormat.h"
#include "IOList.h"
#include "LedLabel.h"
#include "MasterTimeout.h"
#include "PinzVqx.h"
#include "ProjectTree.h"
#include "QPXText.h"
#include "UnitPages.h"

#include <pugixml.hpp>

#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QMenu;
class QScrollArea;
class QTimer;
namespace vqx {
class TReadMapFile;
}  // namespace vqx

namespace qpx {

// An auto-reset event.
class TAutoEvent {
public:
    void Set();
    void Reset();
    // True when set within ms milliseconds (the event is then reset).
    bool Wait(int ms);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set = false;
};

class TfrmQPXSet : public TFormRUI {
    Q_OBJECT
public:
    // Beyond the master's time-out for each attempt: the way back through the unit's writer.
    static constexpr int kWriteMarginMs = 1000;
    // Bound of the wait for one write's result: the unit's frame time, which it waits out before
    // it sends, the master's time-out for each attempt of its "Retry" setting (one when it has
    // no positive number) and the margin.
    static int WriteWait(int masterTimeoutMs, int retryLimit, int marginMs = kWriteMarginMs, int frameTimeMs = 0);
    // Rows of the page: "Digit Num", "Update Interval", then the three colours.
    static constexpr int kRowDigit = ROW_FIRST_OWN;
    static constexpr int kRowBottomColor = ROW_FIRST_OWN + 2;

    explicit TfrmQPXSet(QWidget* owner);
    ~TfrmQPXSet() override;

    std::string GetCaption() override;
    void SetCaption(const std::string& caption) override;

    // ---- what the entry object hands over
    TPropList* Rows = nullptr;
    TPinzVqx* Pinz = nullptr;
    TTagedRUIPin* Tag = nullptr;
    TPropChangeEvent OnPropChange;
    TIOWriteEvent WriteEvent;
    std::string RetryText;
    bool HasRetryText = false;
    TMasterTimeoutQuery MasterTimeout;  // none: the master's default
    const int* FrameTime = nullptr;     // the unit's "Frame Time" in ms; none: 0
    std::atomic<int> WriteMarginMs{kWriteMarginMs};
    TPortLockEvent OnLock;
    TPortUnlockEvent OnUnlock;
    TCheckResultEvent OnOwnerNotify;
    IDAQTree* IOTree = nullptr;
    TCloseEvent OnHostClose;
    intptr_t RuiNode = 0;
    IProjectTree* RuiTree = nullptr;
    TActiveEvent OnSelect;
    std::atomic<bool> ConnectedMark{false};
    std::atomic<bool> Running{false};
    std::vector<TLinkIOData2*> Links;
    std::vector<std::string> Texts;

    TfrmSetFormat* Editor = nullptr;
    TLedLabel* ledLabelQPX = nullptr;
    QScrollArea* LMDScrollBox1 = nullptr;
    QTimer* TimerSwitching = nullptr;
    QMenu* Popup = nullptr;

    // ---- run
    // False when the write thread cannot start.
    bool StartDisplay();
    // fromFailure: the connected mark goes off as well.
    void StopDisplay(bool clearConnected = false);
    void Attach();  // Connect: reader cleared, not running, connected
    int FailCount() const { return FFailCount.load(); }
    int RetryLimit() const;
    // The bound of the next write, taken on the main thread at the start and after each result.
    int WriteWaitMs() const { return FWriteWaitMs.load(); }
    int SlaveAddress() const;
    // The result of the write with this ticket, from whatever thread the device calls it on.
    static void OnWriteDone(void* ticket, int ok);
    void TimerSwitchingTimer();
    int PageIndex() const;

    // ---- commands
    void SetLanguage(TXmlNode node);
    void SetIOTree(IDAQTree* tree);
    void DeleteIO(const TIONodeData* record);
    void ReadConfig(TXmlNode element, TPinReadType kind);
    void WriteConfig(TXmlNode element);
    bool HasStoredSettings() const { return FStored.first_child(); }
    void OpenEditor();
    bool DropTags(IDAQTree* source);
    void ApplyLedColors(TColor background, TColor unlit, TColor lit);
    void SyncColorRows();

    // Digit count and colours as the rows show them.
    int Digit() const { return Editor->Digit(); }

protected:
    void CloseClicked() override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    class TReaderAdapter;
    // False when the thread cannot start (told on the trace); the page runs without it.
    bool MakeDAQThread();
    void DestroyDAQThread();
    void Execute();
    uint64_t NewTicket();
    void DropTicket();
    void PostResult(uint64_t seq, int ok);
    void HandleResult(uint64_t seq, int ok);
    void TakeWriteWait();
    void SelectOwnNode();
    void ReadStored(TXmlNode e);
    void BlankPreview(int digit);

    vqx::TReadMapFile* FReader = nullptr;
    TReaderAdapter* FAdapter = nullptr;
    std::mutex FReaderLock;  // the loop reads while the main thread opens and closes
    TAutoEvent FGo;
    TAutoEvent FResult;
    std::atomic<bool> FTerminate{false};
    std::atomic<int> FFailCount{0};
    uint64_t FTicket = 0;  // under the tickets' lock
    std::atomic<uint64_t> FPendingSeq{0};
    std::atomic<uint64_t> FCountedSeq{0};  // the last write whose outcome the main thread counted
    std::atomic<int> FStops{0};
    std::atomic<int> FWriteWaitMs{WriteWait(vqx::kDefaultMasterTimeoutMs, 3)};
    std::thread FThread;
    QElapsedTimer FSwitchWatch;
    int FSwitchCarry = 0;
    pugi::xml_document FStored;
};

}  // namespace qpx
