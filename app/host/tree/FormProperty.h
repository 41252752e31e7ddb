#pragma once
// The property panel window ("속성"): the title line, the property grid, the status panel and the
// mask bar that device plug-ins use. What it shows and which sub-commands it sends is TPropPanel.
#include "ClsPropPanel.h"

#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TClsValueList;

namespace vqx::app {

// IPropGrid over the property grid widget.
class TValueListGrid : public IPropGrid {
public:
    explicit TValueListGrid(TClsValueList* grid) : FGrid(grid) {}
    void SetItem(TPropList* list, bool repaint) override;
    void Clear() override;
    void SetChangeEvent(TPropChangeEvent ev) override;
    void ClearEnterIndex() override;
    void SetLock(bool lock) override;
    intptr_t Handle() override { return reinterpret_cast<intptr_t>(FGrid); }
    // Called after new rows are set: their names may want another name column.
    std::function<void()> OnRowsSet;

private:
    TClsValueList* FGrid;
};

class TfrmProp : public QWidget {
    Q_OBJECT
public:
    explicit TfrmProp(QWidget* owner = nullptr);
    ~TfrmProp() override;

    void ShowProperty(void* tree, TLinkData* link);
    void SetUnitPanel(int reserved, TLinkData* link);
    void ShowDeviceInfo(TDeviceXMLData* description);
    void SetLocalText(const TTList<std::string>& table);
    void Clear();

    // Lent to the project panel and the DAQ list, which show their own rows here.
    TClsValueList* ValueList() const { return FGrid; }
    QLineEdit* DeviceEdit() const { return edtDevice; }

    TPropPanel Panel;

public slots:
    void btnMaskClick();
    void btnUserGroupClick();
    void pnlUnitMaskResize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Title line and mask bar follow what the panel logic decided.
    void SyncView();
    // The status text keeps left of what a plug-in shows in its panel (its progress meter).
    void FitStatusText();

    // Null until built: the grid's filter sees events while the rest is still being made.
    QLineEdit* edtDevice = nullptr;
    QTabWidget* pgTab = nullptr;
    QWidget* tsProperty = nullptr;
    QLabel* pnlStatus = nullptr;
    QFrame* pnlUnitMask = nullptr;
    QPushButton* btnMask = nullptr;
    QPushButton* btnUserGroup = nullptr;
    TClsValueList* FGrid = nullptr;
    std::unique_ptr<TValueListGrid> FAdapter;
    TDeviceXMLData* FShownDescription = nullptr;  // the catalogue's pick on show, if any
    // Where the divider stands when the grid is wide enough: a narrow grid pulls the divider in,
    // a wider one puts it back here. The operator's drag moves it.
    int FDividerWant = 0;
    bool FDividerDragged = false;
    int FDividerAtPress = 0;
    // The value column's least width while the names take what they need: two rows' height, room
    // for a value's button and its first characters.
    static constexpr int kValueColumnLeast = 36;
    // Places the divider for the grid's width at this height (see the rule in the source).
    void FitDivider(int gridHeight);
};

}  // namespace vqx::app
