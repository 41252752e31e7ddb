#pragma once
// The add-unit dialog: which unit addresses of a device node to add, or, in change mode, the
// new address of one unit. It only presents the choice; the device tree sends the commands.
#include "DevNodeListModel.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::host {

class TfrmDevNodeList : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDevNodeList(QWidget* parent = nullptr);

    // The "AddUnit" texts by index; missing entries keep the form's own texts.
    void SetLocalText(const std::vector<std::string>& texts);
    // Replaces the maximum label's text (the device tree puts its own prefix there).
    void SetMaxLabel(const std::string& text);
    void SetModels(const std::vector<std::string>& names) { FModel.SetModels(names); }
    void SetDevice(const vqx::host::TDevNodeDevice& device, const std::vector<vqx::host::TDAQUseUnit>& existing);
    void SetChangeMode(const std::string& current);
    // The addresses the other devices on the line hold: shown taken, refused with lbHeld's text.
    void SetHeldElsewhere(std::vector<vqx::host::THeldAddress> held);

    const vqx::host::TDevNodeListModel& Model() const { return FModel; }
    // Change mode, after OK: the address of the first selected available entry, or empty.
    std::string SelectedText() const;

    // Opens the model window for these names; done gets the chosen position, or -1 when cancelled.
    // Tests replace it.
    std::function<void(const std::vector<std::string>&, std::function<void(int)> done)> PickModel;

    QPushButton* btnAllUse;
    QPushButton* btnAllClear;
    QLabel* lbMaxAddress;
    QTreeWidget* vst1;
    QLineEdit* edtNum;
    QPushButton* btnLeft;
    QPushButton* btnRight;
    QTreeWidget* vst2;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    // Why the address picked last was refused: another device's unit on the line holds it.
    QLabel* lbHeld;

public slots:
    void btnRightClick();
    void btnLeftClick();
    void btnAllUseClick();
    void btnAllClearClick();
    void vst1Click();
    void vst1DblClick();
    void vst2DblClick();
    // Enter adds or selects the typed address; Ctrl+Enter closes with OK.
    void edtNumEnter(bool control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<int> SelectedRows(QTreeWidget* list) const;
    void SelectByText(const std::string& text);
    // Tells in lbHeld when text is another device's address on the line; true when it is.
    bool TellHeld(const std::string& text);
    void Repaint();
    std::string Text(int index) const;

    vqx::host::TDevNodeListModel FModel;
    std::vector<std::string> FTexts;
    bool FCloseWithOk = false;
};

}  // namespace vqx::host
