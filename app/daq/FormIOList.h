#pragma once
// The IO list panel: every unit of the device tree with its IO points, from which the operator
// adds points to the DAQ list (menu or double-click). An only-usable filter hides the points that
// cannot be added.
#include "Closure.h"
#include "IOList.h"
#include "IONodeData.h"
#include "PickTree.h"
#include "TTList.h"

#include <QPixmap>
#include <QWidget>

#include <string>
#include <vector>

class QAction;
class QFrame;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TDeviceXMLData;

namespace vqx::daq {

// Signal-kind text of a point: "AI", "AO", "DI", "DO", "String", "Video"; empty for others.
std::string SignalKindText(const TIOList& io);
// The default tag name: the unit's address text, "_", the source.
std::string DefaultTagName(const TIONodeData& record);

class TfrmIOList : public QWidget {
    Q_OBJECT
public:
    using TTagEvent = TClosure<void(TIONodeData* record)>;
    using TShowDeviceEvent = TClosure<void(TDeviceXMLData* description)>;

    explicit TfrmIOList(QWidget* owner = nullptr);
    ~TfrmIOList() override;

    // remove 0: adds the unit's row and one row per point (points already in the DAQ list go
    // there); otherwise removes the unit's rows after taking its tags out of the DAQ list.
    void OnUnitIOList(TLinkData* link, int remove, void* ioList);
    void Clear();
    void RefreshUsable();
    void SetConnect(bool connected);
    void SetDAQRun(bool running);
    void SetLocalText(const TTList<std::string>& table);

    TTagEvent OnAddDAQTag;
    TTagEvent OnDelDAQTag;
    TShowDeviceEvent OnShowDevice;

    QTreeWidget* Tree() const { return vst; }
    // The records of the unit rows, in tree order.
    std::vector<TIONodeData*> Units() const;
    // The point records of a unit row.
    std::vector<TIONodeData*> Points(const TIONodeData* unit) const;
    bool Connected() const { return FConnected; }
    bool Running() const { return FRunning; }
    const std::vector<QPixmap>& Images() const { return ImageList32; }

public slots:
    void DAQ1Click();
    void vstDblClick();
    void miExpandClick();
    void miCollapseClick();
    void miOnlyUsableClick();
    void PopupMenu1Popup(const QPoint& pos);

private:
    void DropAllPointLinks();
    class TIOItem;
    friend class TIOItem;
    QTreeWidgetItem* FindUnit(const TLinkData* link) const;
    bool Qualifies(const TIOList* io) const;
    void AddPoint(QTreeWidgetItem* item);
    void ApplyFilter(bool onlyUsable);
    void HideUnusable();
    void ShowDevice(QTreeWidgetItem* item);
    int UnitIcon(const TDeviceXMLData* description);
    void Repaint();

    QFrame* Panel1;
    TPickTree* vst;
    QMenu* PopupMenu1;
    QAction* DAQ1;
    QAction* miExpand;
    QAction* miCollapse;
    QAction* miOnlyUsable;
    std::vector<QPixmap> ImageList32;
    bool FConnected = false;
    bool FRunning = false;
};

}  // namespace vqx::daq
