#pragma once
// The project panel ("프로젝트"): the project tree (root, workspaces, the screens in each), the
// project's general settings shown in the property panel's grid, the embedded log schedule, the
// dock layout bytes of the project, and the wiring of every runtime screen into the project.
#include "ClsLogSchedule.h"
#include "PickTree.h"
#include "PinzVqx.h"
#include "ProjectInfo.h"
#include "ProjectTree.h"
#include "SystemXml.h"
#include "TTList.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QTreeWidgetItem>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QMenu;
class QToolButton;
class QTimer;
class QTreeWidget;
class TClsValueList;

namespace vqx::app {

class TRunUI;
class TScrollBox;
class TWorkSpaceManager;

class TfrmProject : public QWidget, public IProjectTree {
    Q_OBJECT
public:
    explicit TfrmProject(QWidget* owner = nullptr);
    ~TfrmProject() override;

    void ClearProject();
    TProjectInfo* GetProjectInfo() const { return FProject; }
    // Answers the screens and workspaces left out: for want of memory (one box names them), or of
    // an installed plug-in that reads them (Tell names each).
    vqx::host::TLoadShortfall ReadGeneral(pugi::xml_node general, pugi::xml_node uiList, pugi::xml_node workSpace);
    // A workspace the operator adds is refused, and the refusal told, when its windows would not
    // fit the memory left, as a screen's would not; true when refused.
    bool RefuseWorkSpaceWithoutRoom(const QString& name);
    void WriteGeneral(pugi::xml_node general, pugi::xml_node uiList, pugi::xml_node workSpace) const;
    void ShowProjectInfo();
    void LoadNameRuleCaptions();
    // Row 7's text of a name rule.
    std::string NameRuleText(const std::vector<int>& rule) const;
    void SetRunUI(TRunUI* host);
    void SetShowMode(int* mode) { ShowMode = mode; }
    void SetDAQRun(bool run);
    void SetLocalText(const TTList<std::string>& table);
    void SetRuiLanguage(pugi::xml_node node);
    void ShowScheduleSummary();

    // Screens.
    void OnRuiAdded(TPinzVqx* instance, int registered);
    void OnRuiClose(TPinzVqx* instance, int flag);
    void OnRuiActive(void* instance);
    void OnScreenRenamed(const std::string& name);
    TPropChangeResult OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);
    QTreeWidgetItem* FindScreenNode(TPinzVqx* instance) const;
    bool IsScreenInTree(TPinzVqx* instance) const { return FindScreenNode(instance) != nullptr; }
    // Every screen instance in tree order.
    std::vector<TPinzVqx*> Screens() const;

    // Workspaces.
    void AddWorkSpace(TScrollBox* box, const QString& name);
    void DeleteWorkSpace(TScrollBox* box, std::function<void(bool deleted)> done = {});
    // Frees the workspace's screens and removes it, without asking.
    bool RemoveWorkSpace(TScrollBox* box);
    void RenameWorkSpace(const QString& name);
    void RenameWorkSpace(int index, const QString& name);
    void ResetWorkSpaces(const QString& name);
    QTreeWidgetItem* GetWorkSpaceNode(int index) const;
    void TileVertical();
    void TileHorizontal();

    static TProjectInfo* RecordOf(const QTreeWidgetItem* item);
    QTreeWidget* Tree() const { return vst; }
    QTreeWidgetItem* RootNode() const;

    // IProjectTree
    void SelectNode(intptr_t node) override;
    intptr_t SelectedNode() const override;
    void RepaintNode(intptr_t node) override;

    // Set by the main window.
    TClsValueList* Grid = nullptr;
    QLineEdit* CaptionEdit = nullptr;
    void* DAQTree = nullptr;
    TWorkSpaceManager* WorkSpaces = nullptr;
    TScrollBox* CurrentBox = nullptr;
    TClosure<void(void* sender)> OnModified;
    TClosure<void(QWidget* form)> OnFormMoved;
    // A line for the messages panel (level 0 information to 4 error).
    std::function<void(int level, const std::string& text)> Tell;
    // Makes a further workspace for a project being read (the main window wires its dock).
    std::function<TScrollBox*(const QString& name)> NewWorkSpace;
    // Confirmation before a workspace is deleted; unset: a message box.
    std::function<void(const QString& text, const QString& yes, const QString& no, std::function<void(bool yes)> done)>
        AskConfirm;
    // Opens the name-rule window on the project record; changed runs after OK. Unset: the row only
    // shows the rule.
    std::function<void(TProjectInfo& project, std::function<void()> changed)> RunNameRuleDialog;
    // Row 6's button: the data-folder dialog, starting at start; its OK sets the data folder.
    void ShowDataDirDialog(const QString& start);
    // Row 9's button: the schedule dialog; its OK refreshes the summary and marks the project modified.
    void ShowScheduleDialog();

    TRunUI* RunUI = nullptr;
    TTList<std::string> ProjectTexts;
    std::vector<std::string> NameRuleCaptions;
    pugi::xml_node RuiNode;
    int DeskLayout = 0;
    std::string DefaultName;
    int* ShowMode = nullptr;
    TVqxLogSchedule Schedule;
    const TTList<std::string>* ScheduleTexts = nullptr;  // the "Schedule" language table
    QByteArray LayoutStream;
    TPropList Rows;
    std::vector<QImage> ImageList16, ImageList32;

public slots:
    void btnDelClick();
    void TimerClosePinTimer();
    void vstChange();

private:
    void BuildPropertyList();
    QString Text(int index, const char* fallback) const;
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, TProjectInfo* record);
    void SetSelectedNode(QTreeWidgetItem* item);
    void ShowRootRows();
    void WireScreen(QTreeWidgetItem* item, TProjectInfo* rec, bool loading);
    // Room a screen's windows need besides what every window keeps back (vqx::RecordRoom): its
    // backing store at 1600 x 1000 and its children's, about 8 MB, twice.
    static constexpr long long kScreenRoom = 16LL << 20;
    static bool RoomForScreen();
    static std::string ScreenCaption(pugi::xml_node ui, TPinzVqx* inst);
    // Takes a screen that failed on its way in out of the tree and frees it (a page stays its owner's).
    void UndoScreen(QTreeWidgetItem* item, TPinzVqx* inst, bool page) noexcept;
    static std::string RefusalLine(const char* what, const std::string& name);
    // One box with every line of the load's refusals.
    void TellScreensRefused(const std::vector<std::string>& lines) noexcept;
    void AddIcons(TProjectInfo* rec);
    // Frees the screen of a node as its road says, then the node.
    void DeleteScreenNode(QTreeWidgetItem* item, bool viaOwner, bool callClose);
    void ForgetShown(TPinzVqx* instance);
    void Tile(bool vertical);
    void ApplyShowMode();
    void StyleItem(QTreeWidgetItem* item) const;
    bool KnownItem(const QTreeWidgetItem* item) const;

    TPickTree* vst;
    QToolButton* btnDel;
    QToolButton* btnPropConf;
    QToolButton* btnShow;
    QMenu* PopupMenu1;
    QTimer* TimerClosePin;
    TProjectInfo* FProject = nullptr;
    TPinzVqx* FClosing = nullptr;
    int FCloseFlag = 0;
    bool FInSelect = false;
};

}  // namespace vqx::app
