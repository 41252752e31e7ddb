#pragma once
// The panel screen's window: the newest value of one tag, with its unit and time, on a vector
// page or on two big labels; the background blinks in the alarm colour while the tag reports a
// status text. A worker reads the tag's map and the main thread applies each pass.
#include "ClsValueList.h"
#include "ScreenWindow.h"
#include "IONodeData.h"
#include "MapPoller.h"
#include "PanelMovie.h"
#include "PinzVqx.h"
#include "ScreenCommon.h"

#include <QPoint>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QFrame;
namespace vqx {
class TReadMapFile;
}  // namespace vqx
class IProjectTree;
struct TIOList;

namespace panel {

inline constexpr TColor kBottomGrey = 4473924;
inline constexpr TColor kAlarmPink = 16744703;

extern const char* const kBuiltinTexts[];
extern const int kBuiltinTextCount;

struct TLinkIOData2 {
    TIONodeData* TagEntry = nullptr;  // not owned
    QTreeWidgetItem* Node = nullptr;
    std::string TimeText;
    gridpanel::TRecordCarry Carry;
    TIOList* IO() const { return TagEntry ? TagEntry->IOPoint : nullptr; }
};

// Swaps red and blue: a TColor (BBGGRR) as the movie's RRGGBB.
inline int MovieRgb(TColor c) { return int(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)); }

class TfrmPanelView : public screens::TScreenWindow {
    Q_OBJECT
public:
    TfrmPanelView(QWidget* owner, TPropList* props);
    ~TfrmPanelView() override;

    void SetIOTree(IDAQTree* tree) { IOTree = tree; }
    void SetLanguage(TXmlNode languageNode);
    std::string Text(int k) const;
    // The run step.
    bool Connect();
    void Stop();
    void ReadConfig(TXmlNode node);
    void WriteConfig(TXmlNode node);
    void DeleteIO(TIONodeData* rec);

    void SetBottomColor(TColor c);
    void SetAlarmColor(TColor c) { AlarmColor = c; }
    void ApplyColor(TColor c);
    void SetMode(int mode);
    int Mode() const { return FMode; }
    void SetInterval(int ms);
    int IntervalMs() const;
    void SetListVisible(bool on);
    bool ListVisible() const;

    bool DragOverList(const QDropEvent* e) const;
    bool DragOverMovie(const QDropEvent* e) const;
    // A drop: the first selected entry of the tree (groups ignored, and on the movie video tags).
    void DropFrom(IDAQTree* source, bool onMovie);
    void SetTag(TIONodeData* rec);
    void ClearTag();
    void DeleteTag1Click();
    void InputSourceView1Click();
    // One read pass on the main thread: what the worker pulled and the bytes since.
    void TimerDAQTimer_ModBus();
    void TimerDAQTimer_Double();
    void TimerAlarmTimer();
    TLinkIOData2* Row() const { return FRow; }

    vqx::TReadMapFile* ReadMap = nullptr;
    IDAQTree* IOTree = nullptr;
    std::atomic<bool> Running{false};
    TColor BottomColor = kBottomGrey;
    TColor AlarmColor = kAlarmPink;
    TColor UnitColor = 0x00FF00;
    TColor ValueColor = 0x00FF00;
    TTList<std::string> Texts;
    TPropList* Props = nullptr;
    bool BlinkPhase = false;
    bool Initialised = false;
    int FormTag = 0;

    QTreeWidget* vst = nullptr;
    QStackedWidget* nb1 = nullptr;
    TPanelMovie* sfPanel = nullptr;
    QFrame* pnl1 = nullptr;
    QLabel* lbUnit = nullptr;
    QLabel* lbValue = nullptr;
    QTimer* TimerAlarm = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* InputSourceView1 = nullptr;
    QAction* DeleteTag1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void SetValueTexts(const std::string& time, const std::string& value);
    void MoveByMouse(QMouseEvent* e);
    void SetLabelFont(QLabel* label, TColor& color, const std::string& name, int size, TColor c, bool bold);

    // What the worker pulled and the main thread has not applied yet.
    struct TPending {
        int State = 1;
        std::vector<uint8_t> Bytes;
    };
    void WorkerLoop(vqx::TWorkerThread& self);
    // Adds the map's bytes since the last pull to FPending; under FReadLock.
    void PullLocked();
    TPending TakePull(bool pullFirst);
    void ApplyPass(const TPending& pulled);
    void ApplyRecords(const TPending& pulled);
    void ApplyDoubles(const TPending& pulled);
    bool JoinWorker();

    TLinkIOData2* FRow = nullptr;
    int FMode = 0;
    std::atomic<bool> FDoublePass{false};
    std::unique_ptr<vqx::TWorkerThread> FWorker;
    vqx::TEvent FWake, FPause;
    std::mutex FReadLock;          // the reader, FPending and FState between the worker and the main thread
    TPending FPending;             // under FReadLock
    int32_t* FState = nullptr;     // the row's run-state word, under FReadLock; null: always acquiring
    bool FReading = false;         // under FReadLock: the reader has the row's entry open
    std::atomic<int> FInterval{1000};
    std::atomic<int> FGeneration{0};
    screens::TPassGate FGate;
    screens::TPassLoop FLoop{this, FWake, FPause, FGate, Running, FInterval, FGeneration};
    QPoint FDragStart, FWindowStart;
};

}  // namespace panel
