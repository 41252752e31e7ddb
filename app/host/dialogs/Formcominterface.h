#pragma once
// The interface dialog: through which communication interface a new device is reached, a new
// one of a kind its description supports or one already at the top of the device tree.
#include "ComInterfaceModel.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::host {

class TfrmComInterface : public QDialog {
    Q_OBJECT
public:
    explicit TfrmComInterface(QWidget* parent = nullptr);

    // The "Interface" texts by index; missing entries keep the form's own texts.
    void SetLocalText(const std::vector<std::string>& texts);
    // Fills the new-interface list from the chains and selects its first entry.
    void SetNewList(const std::string& productName, const std::vector<vqx::host::TChain>& chains,
                    const std::function<std::string(int type)>& pluginName);
    void SetUsedList(const std::vector<vqx::host::TChain>& chains,
                     const std::vector<vqx::host::TComCandidate>& candidates);

    // See TComInterfaceModel::Selection.
    int Selection() const { return FModel.Selection(); }
    std::vector<void*> UsedLinks() const { return FModel.UsedLinks(); }
    const vqx::host::TComInterfaceModel& Model() const { return FModel; }

    QLabel* Label1;
    QTreeWidget* vst;
    QLabel* Label2;
    QTreeWidget* vst2;
    QPushButton* btnOk;
    QPushButton* LMDButton2;

public slots:
    // Selection change in either list; answers true when the chosen entry can be taken.
    bool SelectEntry(QTreeWidget* list);
    void vstDblClick(QTreeWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidget* MakeList(const char* name, int tag);
    void FillList(QTreeWidget* list, const std::vector<vqx::host::TComEntry>& entries);
    std::string Text(int index) const;

    vqx::host::TComInterfaceModel FModel;
    std::vector<std::string> FTexts;
};

}  // namespace vqx::host
