#pragma once
// The grid screen's window: one row per tag with the time and value of its newest sample, its
// unit and the running maximum, minimum and average. Tags come by drag and drop from the host's
// DAQ list; a worker reads the maps and the main thread applies each pass. Bit tags show their
// sixteen bits as lamps; a click on a lamp of an output tag writes the word back.
#include "ClsValueList.h"
#include "Clstimecheck.h"
#include "Event.h"
#include "ScreenWindow.h"
#include "UnitWatch.h"
#include "IONodeData.h"
#include "MapPoller.h"
#include "PinzVqx.h"
#include "ScreenCommon.h"

#include <QStyledItemDelegate>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QColorDialog;
class IProjectTree;
struct TIOList;
namespace vqx {
class TReadMapFile;
class TWorkerThread;
}

namespace grid {

inline constexpr double kNoMax = -999999999.0;
inline constexpr double kNoMin = 999999999.0;
inline constexpr int kColumnCount = 9;
inline constexpr int kDefaultColumnWidths[kColumnCount] = {40, 60, 150, 170, 90, 50, 70, 70, 70};
// Settings without a width for the Average column get the width it is made with.
inline constexpr int kReadColumnDefaults[kColumnCount] = {40, 150, 170, 70, 50, 70, 70, 70, 70};
inline constexpr TColor kAlarmPink = 16744703;
inline constexpr TColor kOddRowGrey = 5592405;
inline constexpr TColor kUpdateGrey = 9803157;
inline constexpr TColor kSilver = 12632256;
inline constexpr TColor kLampOff = 4276545;

// Texts of the section "_1005" by index; a short section keeps these.
extern const char* const kBuiltinTexts[];
extern const int kBuiltinTextCount;

// One row (one tag).
struct TLinkIOData2 {
    TIONodeData* TagEntry = nullptr;  // the DAQ list's record, not owned
    QTreeWidgetItem* Node = nullptr;
    std::string TimeText;
    double LastValue = 0;
    double MinValue = kNoMin;
    double MaxValue = kNoMax;
    double AvgValue = 0;
    bool HasAvgValue = false;
    std::string StatusText;
    int Decimals = 0;
    bool Alarm = false;
    bool Updated = false;
    uint32_t LastUpdateTick = 0;
    int ReaderIndex = 0;
    int LastState = 0;
    bool UserColor = false;
    TColor RowColor = 0;
    gridpanel::TRecordCarry Carry;  // bytes of a record whose rest has not arrived yet

    TIOList* IO() const { return TagEntry ? TagEntry->IOPoint : nullptr; }
};

class TfrmGridView;

class TGridDelegate : public QStyledItemDelegate {
public:
    explicit TGridDelegate(TfrmGridView* view);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TfrmGridView* m_view;
};

class TfrmGridView : public screens::TScreenWindow {
    Q_OBJECT
public:
    explicit TfrmGridView(QWidget* owner);
    ~TfrmGridView() override;

    // ---- host side
    void SetIOTree(IDAQTree* tree) { IOTree = tree; }
    void SetLanguage(TXmlNode languageNode);
    std::string Text(int k) const;
    bool ConnectStep();
    bool DAQRun();
    void DAQStop();
    void ReadConfig(TXmlNode node);
    void WriteConfig(TXmlNode node);
    void DeleteIO(TIONodeData* rec);

    // ---- rows
    bool vstDragOver(const QDropEvent* e) const;
    void vstDragDrop();
    // The drop walk over the tree's selection (a group takes its tags and ends the selection).
    void AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source);
    // Adds the walk's tags from index from on. A tag already shown is asked about; the walk
    // stops there and goes on once the operator answered.
    void WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source);
    TLinkIOData2* AppendRow(TIONodeData* rec);
    void DeleteRows(const std::vector<TLinkIOData2*>& rows);
    void IO1Click();
    void IO2Click();
    void miUpdateClick();
    void miInitValueClick();
    void N3Click();
    void N4Click();
    void RowColorClick();
    void DefaultColorClick();
    // The whole table as text, cells split by tabs.
    QString TableText() const;
    int RowCount() const { return int(Rows.size()); }
    TLinkIOData2* Row(int i) const { return i >= 0 && i < RowCount() ? Rows[size_t(i)] : nullptr; }
    std::vector<TLinkIOData2*> SelectedRows() const;
    std::string CellText(const TLinkIOData2* row, int column) const;
    void RepaintRow(const TLinkIOData2* row);
    void RepaintAll();
    bool IsBitTag(const TLinkIOData2* row) const;

    // ---- run
    // The bytes of one row's map since the last pass, and the tag's run-state word.
    struct TPulledRow {
        TLinkIOData2* Row = nullptr;  // a key only: the worker never reads through it
        int State = 0;
        std::vector<uint8_t> Bytes;
    };
    using TPull = std::vector<TPulledRow>;
    // One read pass over every row on the main thread (the worker's passes are applied by ApplyPass).
    void ReadPass();
    void ApplyPass(TPull& pulled);
    // A pass pulled while the main thread had not taken the last one joins it: newer state
    // words, and each map's bytes after those held, so that no record is lost or cut.
    static void MergePull(TPull& held, TPull& newer);
    void RecordPass(TPull& pulled);
    void DoublePass(TPull& pulled);
    void TimerAlarmTimer();
    void TimerCellUpdateTimer();

    // ---- bit tags
    // Which bit a point at (x, y) relative to the Value cell's top-left hits; -1 none.
    static int HitBit(int x, int y);
    void vstMouseUp(QPoint pos);
    void vstDblClick();
    void EnterKey();
    // Writes the word through the tag's write closure; the completion applies it.
    void WriteBits(TLinkIOData2* row, uint16_t value);
    void WriteDone(uint64_t serial, int result);
    // The bit editor opens and returns; done gets the number typed, or -1 (cancelled or not a number).
    std::function<void(TLinkIOData2* row, std::function<void(int)> done)> RunBitEditor;
    void ShowBitEditor(TLinkIOData2* row, std::function<void(int)> done);
    void PaintBitCell(QPainter& p, const QRect& cell, const TLinkIOData2* row) const;
    void PaintCell(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // ---- state
    vqx::TReadMapFile* ReadMap = nullptr;
    bool Connected = false;
    std::atomic<bool> Running{false};
    IDAQTree* IOTree = nullptr;
    TTList<std::string> Texts;
    bool BlinkPhase = false;
    enum TPass { psNone, psRecord, psDouble };
    std::atomic<int> Pass{psNone};
    std::atomic<int> Interval{1000};
    uint16_t BitValue = 0;
    TLinkIOData2* PendingRow = nullptr;
    bool PendingEditor = false;
    uint64_t PendingSerial = 0;  // the write the completion belongs to
    int FormTag = 0;
    std::vector<TLinkIOData2*> Rows;  // in table order
    // Number of passes run, for tests that wait for the worker.
    std::atomic<int> Passes{0};

    QTreeWidget* vst = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction *IO1 = nullptr, *IO2 = nullptr, *miUpdate = nullptr, *miInitValue = nullptr, *N3 = nullptr, *N4 = nullptr,
            *miRowColor = nullptr, *miDefaultColor = nullptr;
    QTimer* TimerAlarm = nullptr;
    QTimer* TimerCellUpdate = nullptr;
    // The colour window of the row colour command; tests answer it. chosen runs only for a colour.
    std::function<void(std::function<void(TColor)> chosen)> RunColorDialog;

protected:
    bool MoveSelectedRow(bool up) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // False when the reader thread cannot start.
    bool MakeDAQThread();
    bool DestroyDAQThread();  // false: the worker did not end and still reads the map
    void WorkerLoop(vqx::TWorkerThread& self);
    // The bytes of every running row's map since the last pull; under FReadLock.
    TPull PullMaps();
    // take false: pulls and adds to FPending; true: hands FPending over (empty after).
    TPull TakePull(bool take);
    void MakeSources();
    void BuildMenu();
    void ApplyTexts();
    void RenumberReader();
    void ReaderAdd(TIOList* io);
    void ReaderDelete(TIOList* io);
    void ReaderClear();
    void MoveRow(int from, int to);
    void SetDeleteEnabled(bool on);
    TLinkIOData2* RowOf(const QTreeWidgetItem* item) const;

    struct TPullSource {
        TLinkIOData2* Row;  // a key only
        int ReaderIndex;
        int32_t* State;  // the tag's run-state word; null: always acquiring
    };
    std::unique_ptr<vqx::TWorkerThread> FWorker;
    std::unique_ptr<screens::TUnitWatch> FUnitWatch;  // greys a lost unit's rows while running
    vqx::TEvent FWake, FPause;
    std::mutex FReadLock;               // the reader and FSources, between the worker and the main thread
    std::vector<TPullSource> FSources;  // under FReadLock
    TPull FPending;                     // pulled, not yet applied; under FReadLock
    std::atomic<int> FGeneration{0};
    screens::TPassGate FGate;
    screens::TPassLoop FLoop{this, FWake, FPause, FGate, Running, Interval, FGeneration};
    uint64_t FWriteSerial = 0;
    std::shared_ptr<std::atomic<bool>> FAlive;
    std::vector<TIOList*> FReaderTags;  // the tag of each reader entry, in the reader's order
};

}  // namespace grid
