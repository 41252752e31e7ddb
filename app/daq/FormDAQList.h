#pragma once
// The DAQ list panel: the tags the operator chose for acquisition, screens and logging, in two
// groups ("Standard Tags", "Advanced Tags"), with a kind tree that counts and filters them, the
// tag properties in the property panel's grid, and the log control. Its tag tree is the drag
// source of the runtime screens (IDAQTree).
#include "ClsLogControl.h"
#include "ClsLogData.h"
#include "Closure.h"
#include "DAQListLink.h"
#include "IONodeData.h"
#include "PropValue.h"
#include "TTList.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TClsValueList;

namespace vqx::app {
class TRunUI;
class TPinUtil;
}  // namespace vqx::app

namespace vqx::daq {

class TfrmIOList;

// A row of the kind tree.
struct TDAQAlignData {
    std::string Text;
    int Kind = 0;
    int Count = 0;
};

class TfrmDAQList : public QWidget, public IDAQList, public IDAQTree {
    Q_OBJECT
public:
    using TNotify = TClosure<void()>;
    using TModified = TClosure<void(void* sender)>;

    explicit TfrmDAQList(QWidget* owner = nullptr);
    ~TfrmDAQList() override;

    // ---- IDAQList
    void SetConnect(bool connected) override;
    void SetDAQRun(bool running) override;
    int StartLogSave(int mode, const std::string& tagName, TLogDone done) override;
    std::string LastLogFile() const override { return Log.LastLogFile(); }
    void SetLogSaveMode(int mode) override { Log.SaveMode = mode; }
    void SetProjectInfo(void* info) override { FProjectInfo = info; }
    void Clear() override;
    IDAQTree* Tree() override { return this; }
    bool KeptSamples() const override { return Log.KeptSamples(); }
    bool LogBusy() const override { return !Log.Idle(); }
    bool LogRunning() const override { return Log.LogRunning(); }
    bool DropWaitingStart() override { return Log.DropWaitingStart(); }
    void AskKeptSamples(std::function<void(bool goOn)> done) override;
    // The same question in the words of a delete that takes the units holding the samples.
    void AskKeptSamplesBeforeDelete(std::function<void(bool goOn)> done);

    // ---- IDAQTree
    int TreeTag() const override { return kTreeTag; }
    QWidget* View() const override;
    std::vector<TIONodeData*> Groups() const override;
    std::vector<TIONodeData*> Tags(const TIONodeData* group) const override;
    std::vector<TIONodeData*> Selected() const override;

    // ---- tags
    void AddTag(TIONodeData* record);
    void DeleteTag(TIONodeData* record);
    void SetLocalText(const TTList<std::string>& table);
    bool IsAskFileName() const;
    // Counts of the six counted kind rows: all, AI, AO, DI, DO, VIDEO.
    std::vector<int> Counts() const;
    // Whether a tag row passes the kind filter of kind-tree kind.
    static bool KindMatches(int kind, const TIOList& io);

    // Wiring by the main window.
    void SetPropertyGrid(TClsValueList* grid, QLineEdit* header);
    vqx::app::TRunUI* RunUI = nullptr;
    TfrmIOList* IOList = nullptr;  // follows connect and run with the list
    TNotify OnTagsChanged;
    TModified OnModified;
    // The project settings record (a TProjectInfo); when set it is asked at every request.
    std::function<void*()> ProjectInfo;
    // OK/Cancel question and error box; tests replace them.
    // The question opens and returns; done(true) for OK.
    std::function<void(const std::string& text, const std::string& ok, const std::string& cancel,
                       std::function<void(bool)> done)>
        AskConfirm;
    std::function<void(const std::string& text)> ShowError;
    // The log's failure message with a retry; done(true) for the retry.
    std::function<void(const std::string& text, const std::string& retry, const std::string& close,
                       std::function<void(bool)> done)>
        AskRetry;

    TLogControl Log;
    TfrmLogData* LogData() const { return FLogData; }
    QTreeWidget* TagTree() const;
    QTreeWidget* KindTree() const { return vst2; }
    TPropList& PropRows() { return FRows; }
    bool Connected() const { return FConnected; }
    bool Running() const { return FRunning; }

public slots:
    void Delete1Click();
    void Clear1Click();
    void miAllSelectClick();
    void btnAddTagClick();
    void Panel1Click();
    void vst2Change();
    void ShowTagProperty(QTreeWidgetItem* item);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The delete question, then the kept-samples one; remove runs once both said go on and no
    // run started meanwhile.
    void AskDeleteThen(std::function<void()> remove);
    // The kept-samples question in the words text.
    void AskKeptSamplesAbout(const std::string& text, std::function<void(bool goOn)> done);

private:
    class TTagItem;
    class TTagTree;
    std::string Txt(int index, const char* fallback) const;
    void BuildPropRows();
    void BuildKindTree();
    QTreeWidgetItem* Group(int i) const;
    void RemoveTagRow(QTreeWidgetItem* item);
    void RemoveTagsAskedAbout(const std::vector<int>& asked);
    std::vector<int> TagOrders();
    QTreeWidgetItem* FindTagItem(const TIONodeData* record) const;
    void Recount();
    TPropChangeResult OnTagPropChange(TPropValue* row, int index, TPropChangeType kind, void* data);
    void RefreshRow(QTreeWidgetItem* item);
    void UpdateCommands();
    void* CurrentProjectInfo() const { return ProjectInfo ? ProjectInfo() : FProjectInfo; }
    std::vector<TLogTarget> CollectTargets() const;

    QWidget* Panel1;
    QLabel* Panel1Glyph;
    QTreeWidget* vst2;
    QWidget* pnlMenu;
    QPushButton* btnDel;
    QPushButton* btnAllDel;
    QPushButton* btnAllSel;
    QPushButton* btnAddTag;
    TTagTree* vst;
    QMenu* PopupMenu1;
    QAction* Delete1;
    QAction* Clear1;
    QAction* miAllSelect;
    TfrmLogData* FLogData;
    std::vector<TDAQAlignData> FAlign;           // the seven kind rows
    std::vector<QTreeWidgetItem*> FCountedRows;  // all, AI, AO, DI, DO, VIDEO
    TPropList FRows;
    QPointer<TClsValueList> FGrid;
    QPointer<QLineEdit> FHeader;
    std::vector<QPointer<QObject>> FRefusals;  // contexts of the open failure boxes
    std::unique_ptr<vqx::app::TPinUtil> FAddon;
    TTList<std::string> FTexts;
    void* FProjectInfo = nullptr;
    bool FConnected = false;
    bool FRunning = false;
    int FOrder = 0;
};

}  // namespace vqx::daq
