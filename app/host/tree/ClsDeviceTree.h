#pragma once
// The device tree without its window: one link record per node, the node kinds, the texts,
// colours and progress bars a row shows, deleting nodes with the ancestors they leave useless,
// connect and run through the DAQ pins and the connection check.
#include "LinkData.h"
#include "PinzVqx.h"
#include "TTList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vqx::app {

class TPinzMgr;

struct TDevNode {
    TLinkData* Link = nullptr;  // owned
    TDevNode* Parent = nullptr;
    std::vector<std::unique_ptr<TDevNode>> Children;
    bool Expanded = false;

    int Level() const;
    ~TDevNode();
};

enum TNodeKind : int {
    nkNone,       // no link or no instance
    nkContainer,  // ports, masters
    nkDevice,     // a device of a device plug-in
    nkUnit,       // a unit (address in Text)
    nkInstance,   // a link-text device instance (node class 2 without description)
};

// Colours are 0xRRGGBB.
struct TCellStyle {
    uint32_t Colour = 0x000000;
    bool Bold = false;
};

struct TProgressBar {
    bool Shown = false;
    double Percent = 0;
    uint32_t Colour = 0;
};

// "MySystem" text indexes used by the tree.
enum : int {
    mtCaption = 0, mtAdd = 1, mtDelete = 2, mtStateOn = 4, mtStateOff = 5, mtColName = 6, mtColAddress = 7,
    mtColStatus = 8, mtMaxLabel = 13, mtStateConnecting = 15, mtChange = 16, mtShow = 17, mtShowText = 18,
    mtShowIcon16 = 19, mtShowIcon32 = 20, mtStateChecking = 21, mtDeleteAsk = 22, mtDeleteOk = 23,
    mtDeleteCancel = 24,
};

class TDeviceTree {
public:
    using TUnitIOListEvent = ::TUnitIOListEvent;
    using TBoolEvent = TClosure<void(bool value)>;
    using TNotify = TClosure<void()>;
    using TCreateDockPanel = TClosure<QWidget*(const std::string& caption, int number)>;
    using TObjectEvent = TClosure<void(QWidget* object)>;

    explicit TDeviceTree(TPinzMgr* manager);
    ~TDeviceTree();
    TDeviceTree(const TDeviceTree&) = delete;
    TDeviceTree& operator=(const TDeviceTree&) = delete;

    // ---- structure
    // Adds a node for the link (owned from now on) as the last child of parent (top level: null).
    TDevNode* AddNode(TDevNode* parent, TLinkData* link);
    const std::vector<std::unique_ptr<TDevNode>>& Roots() const { return FRoots; }
    bool Empty() const { return FRoots.empty(); }
    bool Contains(const TDevNode* node) const;
    // Counts structural changes: a view built at another version may hold freed nodes.
    uint64_t Version() const { return FVersion; }
    // True while nodes are being released: their instances may be half destroyed.
    bool Removing() const { return FRemoving > 0; }
    // Every node, depth first, parents before their children.
    std::vector<TDevNode*> AllNodes() const;
    static TDevNode* NodeOf(const TLinkData* link) { return link ? static_cast<TDevNode*>(link->Node) : nullptr; }

    // ---- kinds
    static bool IsWholeNumber(const std::string& text);
    static int NodeClass(const TLinkData* link);
    static TNodeKind Kind(const TLinkData* link);
    static bool IsUnitNode(const TLinkData* link);
    static bool CanAddUnit(const TLinkData* link);
    static bool CanChangeUnit(const TLinkData* link);

    // ---- display
    // Takes fresh copies of the caption and unit name when the instance's lock is free.
    static void RefreshTexts(TLinkData* link);
    std::string Text(int index) const;
    std::string CellText(const TDevNode* node, int column) const;
    std::string StateText(const TLinkData* link, bool unitRule) const;
    TCellStyle CellStyle(const TDevNode* node, int column) const;
    static TProgressBar ProgressBar(const TLinkData* link);
    static int NodeHeight(const TDevNode* node, int showMode);

    // ---- editing
    // Deletes the nodes (siblings of one parent) as the delete action does, after the question.
    void DeleteNodes(const std::vector<TDevNode*>& nodes);
    // Removes one node with its subtree, releasing children before their parent.
    void RemoveNode(TDevNode* node);
    // Removes every node; the instances stay to the manager's Clear.
    void Clear(bool packageLoaded);
    // Visits the leaves: host list to virtual devices, a dock panel (once) to panel devices.
    void Refresh();
    // Sends PD_CHANGE_LANGUAGE with the node to every node's instance.
    void SetPinLanguage(const TXmlNode& node);

    // ---- connect and run
    bool SetConnect(bool connect);
    bool SetDAQRun(bool run, TDaqRunType kind, std::vector<TPinzVqx*>* refused = nullptr);
    // False while a node from start on (top level when null) reports state 2 or 3.
    bool IsConnectDone(const TDevNode* start = nullptr) const;

    // ---- host IO list
    // Appends a pointer to one IO record of a unit; the unit's records go when it is released.
    void AddHostIO(TLinkData* unit, TIOList* record);
    void RemoveHostIO(TLinkData* unit);

    TPinzMgr* Manager;
    TTList<std::string> Texts;   // "MySystem" section
    TXmlNode PinLanguage;        // "DevicePin" section
    TTList<TIOList*> HostIOList;
    bool Connected = false;

    TUnitIOListEvent OnUnitIOList;
    TBoolEvent OnConnectEnabled;
    TNotify OnModified;
    TNotify OnClearProperty;  // the property display must forget the node being removed
    TCreateDockPanel OnCreateDockPanel;
    TObjectEvent OnFreeObject;

private:
    void FreeNode(TDevNode* node);
    void FreeSubtree(TDevNode* node);
    // Another node of the tree still links the node's instance.
    bool HeldElsewhere(const TDevNode* node) const;
    // Frees the node's instance and clears every link to it.
    void FreeInstance(TDevNode* node);
    bool SameInstanceSibling(const TDevNode* node) const;
    // The node step places after (before, when negative) node among its siblings, or null.
    const TDevNode* Sibling(const TDevNode* node, int step) const;
    void Detach(TDevNode* node);

    std::vector<std::unique_ptr<TDevNode>> FRoots;
    std::vector<std::pair<TLinkData*, TIOList*>> FHostIOOwners;
    uint64_t FVersion = 0;
    int FRemoving = 0;
};

}  // namespace vqx::app
