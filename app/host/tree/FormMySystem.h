#pragma once
// The device tree window ("내 시스템"): ports, masters, devices and units of the project, their
// connection states, counters and read progress, the editing buttons and the delete action.
#include "ClsDeviceEditor.h"
#include "ClsDeviceTree.h"
#include "HostTree.h"

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>

class QAction;
class QFrame;
class QMenu;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::app {

// Plug-ins see the window through IHostTree: node keys are the model's TDevNode pointers.
class TfrmMySystem : public QWidget, public IHostTree {
    Q_OBJECT
public:
    using TShowPropertyEvent = TClosure<void(void* tree, TLinkData* link)>;
    using TSetUnitPanelEvent = TClosure<void(int reserved, TLinkData* link)>;
    using TAskEvent = TClosure<bool(const QString& question, const QString& ok, const QString& cancel)>;

    explicit TfrmMySystem(QWidget* owner = nullptr, const std::string& pluginFolder = {});
    ~TfrmMySystem() override;

    // ---- operations other windows call
    void Clear(bool packageLoaded = false);
    bool SetConnect(bool connect);
    // Connects like SetConnect(true), once the ports that open on their own threads have
    // answered (at most kPortOpenBoundMs later): the main thread goes on meanwhile, the tree is
    // locked against edits, and done gets the answer of SetConnect(true) on the main thread (at
    // once when no port opens ahead). SetConnect(false) gives it up; done is not called then.
    using TConnectDone = TClosure<void(bool connected)>;
    void BeginConnect(TConnectDone done);
    bool ConnectPending() const { return FConnectPending; }
    bool SetDAQRun(bool run, TDaqRunType kind, std::vector<TPinzVqx*>* refused = nullptr)
    {
        return Tree.SetDAQRun(run, kind, refused);
    }
    // An instance's acquisition waits for a read of all parameters to end (see TPinzMgr::RunHeld).
    bool RunHeld() const;
    bool IsConnectDone(const TDevNode* start = nullptr) const
    {
        return !FConnectPending && Tree.IsConnectDone(start);
    }
    void SetLocalText(const TTList<std::string>& table);
    void SetPinLanguage(const TXmlNode& node);
    void SetShowMode(int* mode);
    // Mirrors the model's nodes into the tree view after a structural change.
    void RebuildView();
    // Re-reads the texts, states and counters the plug-ins keep current; rebuilds a view that
    // the model moved away from, and waits while nodes are being released.
    void UpdateRows();
    // The view's items name nodes the model still holds.
    bool ViewCurrent() const { return FViewVersion == Tree.Version() && !Tree.Removing(); }
    // Selection: shows the node's properties and sets the buttons and the pop-up menu.
    void SelectNode(TDevNode* node);
    TDevNode* CurrentNode() const;
    std::vector<TDevNode*> SelectedNodes() const;
    // Adds an icon (Base64 bitmap) to both image lists; 0 (the default icon) when it cannot.
    int AddIcon(const std::string& base64);
    void ClearIcons();

    // True while a node points into the catalogue's descriptions (a rescan would free them).
    bool UsesCatalog() const;

    // ---- adding and storing (the editing roads live in Editor)
    // The catalogue's add action: the device with its chain of plug-ins.
    TDevNode* AddDevice(TLinkData* entry);
    void WriteXML(pugi::xml_node element, TDevNode* start = nullptr) const;
    // Answers the elements left out, for want of memory or of a plug-in (the panel names each).
    vqx::host::TLoadShortfall ReadXML(pugi::xml_node element);

    std::unique_ptr<TPinzMgr> Manager;
    TDeviceTree Tree;
    std::unique_ptr<TDeviceEditor> Editor;
    TTList<TLinkData*>* CatalogLinks = nullptr;  // the catalogue's description links
    std::vector<QImage> ImageList16, ImageList32;
    int* ShowMode = nullptr;
    int FallbackShowMode = 1;

    TShowPropertyEvent OnShowProperty;
    TSetUnitPanelEvent OnSetUnitPanel;
    TAskEvent OnAsk;  // unset: a message box with the two buttons
    // Before units go: the log's kept samples are written, let go or kept (then nothing is
    // deleted). Unset, or nothing kept: done(true) at once.
    std::function<void(std::function<void(bool goOn)> done)> AskKeptSamples;
    TClosure<void(QWidget* control)> OnDockControl;

    // ---- IHostTree
    void RepaintAll() override;
    void RepaintNode(intptr_t node) override;
    TLinkData* NodeLink(intptr_t node) const override;
    intptr_t AddChildNode(intptr_t parent, TLinkData* link) override;
    void Expand(intptr_t node) override;
    void ClearSelection() override;
    void Select(intptr_t node) override;
    intptr_t SelectedNode() const override;
    void SelectionChanged(intptr_t node) override;

    // A plug-in asks for deletion from inside its own menu handler: run it once that returned.
    void OnDeleteRequest();
    // The closure links hand to plug-ins for OnDelete.
    TLinkNotifyEvent DeleteRequestEvent();

    // Narrowest name column: below it the tree scrolls rather than squeezing the names.
    static constexpr int kNameColumnMin = 100;

public slots:
    void btnAddClick();
    void btnChangeClick();
    void btnDelClick();
    void DeleteNodes(const std::vector<TDevNode*>& nodes);
    // Deletes nodes once the log's kept samples were asked about (when any are kept).
    void DeleteAfterKeptSamples(const std::vector<TDevNode*>& nodes);
    void vstChange();
    void miShowTextClick();
    void PopupMenu1Popup();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void FitNameColumn();

private:
    void OnPortOpened(bool opened);
    void FinishConnect();
    void EndPortOpen();

    void AddItems(QTreeWidgetItem* parentItem, TDevNode* node);
    void StyleItem(QTreeWidgetItem* item, TDevNode* node);
    // The icon of image img in the list of mode, made once per image and kept.
    const QIcon& IconOf(int mode, size_t img);
    void ApplyShowMode();
    QTreeWidgetItem* ItemOf(const TDevNode* node) const;
    static TDevNode* NodeOf(QTreeWidgetItem* item);
    // The node of a key handed to a plug-in, or null when no such node is in the tree (any more).
    TDevNode* NodeOfKey(intptr_t key) const;

    QFrame* pnlMenu;
    QToolButton* btnAdd;
    QToolButton* btnDel;
    QToolButton* btnChange;
    QToolButton* btnShow;
    QMenu* PopupMenu1;
    QAction* miShowText;
    QAction* miShowIcon16;
    QAction* miShowIcon32;
    QMenu* PopupActionBar1;
    QTreeWidget* vst;
    QTimer* TimerDeleteDev;
    QTimer* TimerRepaint;
    QTimer* FPortOpenBound;
    bool FConnectPending = false;
    int FPortsWaiting = 0;
    TConnectDone FConnectDone;
    bool FInChange = false;
    std::atomic<bool> FRepaintPosted{false};
    uint64_t FViewVersion = 0;
    std::vector<QIcon> FIcons16, FIcons32;
    qint64 FIconGeneration = 0;  // raised when the image lists are refilled
};

}  // namespace vqx::app
