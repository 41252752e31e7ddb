#pragma once
// The two record viewer libraries share one entry object: a library shows at most one window,
// created by Connect and fed by the backup page's sub-commands; closing the window hands the
// instance back to its owner through the close closure.
#include "PinzVqx.h"
#include "UnitPages.h"
#include "ZT8Records.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace recorder {

// What both viewer windows take from the entry object.
class TRecordViewerWindow : public QWidget {
    Q_OBJECT
public:
    explicit TRecordViewerWindow(QWidget* owner);

    // PD_SET_OWNER: the loader's record, only handed back through OnClosePin.
    TTagedRUIPin* OwnerPin = nullptr;
    // PD_SET_CLOSE_EVENT: called with OwnerPin when the operator closes the window.
    TPageClosedEvent OnClosePin;

    // PD_SET_RECORD_LIST: copies what it shows during the call.
    virtual void SetRecordList(const TZT8RecList* list) = 0;
    // PD_SET_LANGUAGE, PD_CHANGE_LANGUAGE: the node holding the window's section.
    virtual void SetLanguage(pugi::xml_node node) = 0;

    // True while the close event runs.
    bool Closing() const { return m_closing; }

    // The button bar on top of both windows.
    QWidget* Panel3 = nullptr;
    // Tells the operator why a record list is not shown; a message box unless replaced.
    std::function<void(const std::string& text)> ShowError;

protected:
    // True when a list's records at bytesEach fit the memory left; otherwise the operator is
    // told which channels were left out and with what figures, and false is answered.
    bool RoomForRecords(const TZT8RecList& list, long long bytesEach);
    // The list's channels as its first record names them ("CH-1, CH-2"), "the list" when none does.
    static std::string ListChannelNames(const TZT8RecList& list);
    // Tells the operator that the list did not fit after all (an allocation failed on the way).
    void TellNoRoom(const TZT8RecList& list, long long bytesEach);
    // The window is only hidden; its owner frees the instance, and with it the window, later.
    void closeEvent(QCloseEvent* e) override;
    // Before the window paints, the pool that painting may hand work to is fitted to the address
    // space left: a paint near the limit never waits for a thread that cannot start.
    bool event(QEvent* e) override;
    virtual void FormClose() {}
    // Both windows: black, Tahoma 8, the button bar on top; answers the window's layout, which
    // holds the bar.
    QVBoxLayout* BuildFrame(const char* name, const QString& caption, int width, int height);
    // A bar button in the windows' look, appended to the bar.
    QPushButton* BarButton(const char* name, const QString& text, int width = 0);
    // Ends the bar: what follows is left aligned.
    void EndBar();

private:
    bool m_closing = false;
};

// The differences between the two libraries.
struct TRecordViewerKind {
    const char* RowName;          // value of row 1
    const char* DisconnectTrace;  // traced when Disconnect destroys the window
    const char* DestroyTrace;     // traced when the destructor destroys the window
    TRecordViewerWindow* (*CreateWindow)(QWidget* owner);
    // The library's one window; empty while none exists or after it was destroyed elsewhere.
    QPointer<TRecordViewerWindow>* Window;
};

class TRecordViewerEntry : public ClsInterfaceBase {
public:
    explicit TRecordViewerEntry(const TRecordViewerKind& kind);
    ~TRecordViewerEntry() override;

    bool Connect(void* arg) override;
    void Disconnect() override;
    void OnPinDevice(TPinDevice* d) override;
    // SP_MAIN_FORM: the main window, the owner of the window when no host control is given.
    void OnSendParam(const TPinzSendParam* param) override;
    void ReadConfig(TXmlNode, TPinReadType) override {}
    void WriteConfig(TXmlNode) override {}

    TRecordViewerWindow* Window() const { return *m_kind.Window; }

private:
    void DestroyWindow(const char* place, const char* trace);

    const TRecordViewerKind& m_kind;
    QPointer<QWidget> m_mainForm;
};

}  // namespace recorder
