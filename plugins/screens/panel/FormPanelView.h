#pragma once
// The panel screen's window: the newest value of one tag, with its unit and time, on a vector
// page or on two big labels; the background blinks in the alarm colour while the tag reports a
// status text. The tag's map is read on a main-thread timer.
#include "ClsValueList.h"
#include "ScreenWindow.h"
#include "IONodeData.h"
#include "PanelMovie.h"
#include "PinzVqx.h"
#include "ScreenCommon.h"

#include <QPoint>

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
class TReadMapFile;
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
    void TimerDAQTimer_ModBus();
    void TimerDAQTimer_Double();
    void TimerAlarmTimer();
    TLinkIOData2* Row() const { return FRow; }

    TReadMapFile* ReadMap = nullptr;
    IDAQTree* IOTree = nullptr;
    bool Running = false;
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
    QTimer* TimerDAQ = nullptr;
    QTimer* TimerAlarm = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* InputSourceView1 = nullptr;
    QAction* DeleteTag1 = nullptr;

protected:
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void SetValueTexts(const std::string& time, const std::string& value);
    void MoveByMouse(QMouseEvent* e);
    void SetLabelFont(QLabel* label, TColor& color, const std::string& name, int size, TColor c, bool bold);

    TLinkIOData2* FRow = nullptr;
    int FMode = 0;
    bool FDoublePass = false;
    QPoint FDragStart, FWindowStart;
};

}  // namespace panel
