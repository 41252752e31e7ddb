#pragma once
// The supported-device catalogue window ("지원 디바이스 리스트"): vendors and their device
// descriptions with icons, the search box and the pop-up menu to rescan and add.
#include "ClsDeviceCatalog.h"
#include "PickTree.h"

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::app {

class TfrmRegister : public QWidget {
    Q_OBJECT
public:
    using TAddDeviceEvent = TClosure<void(TLinkData* link)>;
    using TShowDeviceEvent = TClosure<void(TDeviceXMLData* description)>;
    using TInUseEvent = TClosure<bool()>;

    explicit TfrmRegister(QWidget* owner = nullptr);
    ~TfrmRegister() override;

    // Rebuilds the catalogue from the program folder's "Device/" (or DeviceFolder when set).
    // Refused (false) while connected, while a project is open or while OnInUse answers true:
    // a rescan frees every description.
    bool ScanDevices();
    bool RescanAllowed() const;
    void SetLocalText(const TTList<std::string>& table);
    void SetConnect(bool connected);
    void SetAddEnabled(bool enabled);
    // Links of the device entries; the device tree looks descriptions up here.
    TTList<TLinkData*>* LinkList() { return &Catalog.LinkList; }
    // The catalogue's tree, for the add-ons that read it.
    QTreeWidget* Tree() const { return vst; }

    TDeviceCatalog Catalog;
    std::string DeviceFolder;  // empty: program folder + "Device/"
    TAddDeviceEvent OnAddDevice;
    TShowDeviceEvent OnShowDevice;
    TInUseEvent OnInUse;  // true while device-tree nodes point into the descriptions
    bool Connected = false;
    TCatalogNode* CurrentMatch = nullptr;
    bool SearchActive = false;

public slots:
    void miReNewClick();
    void vstDblClick();
    void vstChange();
    void edtSearchChange(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildItems();
    void ApplyVisibility();
    void SelectNode(TCatalogNode* node);
    void ShowHint();
    TCatalogNode* NodeOf(QTreeWidgetItem* item) const;
    QTreeWidgetItem* ItemOf(const TCatalogNode* node) const;

    TPickTree* vst;
    QLineEdit* edtSearch;
    QLabel* lblSearch;
    QMenu* popupMenu;
    QAction* miReNew;
    QAction* miAdd;
    QAction* miExpand;
    QAction* miCollapse;
    QTimer* TimerSearch;
    TTList<std::string> FTexts;
    QString FHint = QStringLiteral("Search device");
    bool FRescanEnabled = true;
    TDeviceXMLData* FShown = nullptr;  // handed to OnShowDevice last
};

}  // namespace vqx::app
