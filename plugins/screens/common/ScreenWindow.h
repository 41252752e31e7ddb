#pragma once
// The window every runtime screen is: its caption, its hand-over to the host (change notice,
// selecting its node, close) and its saved place.
#include "FormRUI.h"
#include "PinzVqx.h"
#include "PropValue.h"

#include <cstdint>
#include <string>

class IProjectTree;

namespace screens {

class TScreenWindow : public TFormRUI {
    Q_OBJECT
public:
    using TCloseEvent = TClosure<void(void* sender, int reason)>;

    explicit TScreenWindow(QWidget* owner);

    std::string GetCaption() override;
    void SetCaption(const std::string& caption) override;
    // The project keeps what the screen shows: a change marks it modified.
    void NotifyChanged();
    // Selects the screen's node in the host's project tree.
    void SelectInHost();

    TPinzVqx* Owner = nullptr;
    TCloseEvent OnClose;
    TActiveEvent OnSelect;
    TActiveEvent OnFormActive;  // the entry object's activation handler
    TPropChangeEvent OnPropChangeResult;
    intptr_t RuiNode = 0;
    IProjectTree* RuiTree = nullptr;

protected:
    // The host removes the screen; the window stays until then.
    void closeEvent(QCloseEvent* e) override;
    void CloseClicked() override;
    // The project keeps the window's size, so a new size marks it modified.
    void resizeEvent(QResizeEvent* e) override;
    // With Ctrl, Up and Down move the selected row.
    void keyPressEvent(QKeyEvent* e) override;
    // Wakes a worker that waits, before the host is told of the close.
    virtual void ReleaseWorker() {}
    // Moves the selected row one up or down; false when the screen has no rows to move.
    virtual bool MoveSelectedRow(bool up);
};

// The tab index, the bounds ("Left", "Top", "Width", "Height") and "Align" (a maximised window
// comes back maximised).
void ReadWindowPlace(TFormRUI& form, TXmlNode node);

}  // namespace screens
