#pragma once
// The entry object of a recorder command page: what the Modbus device unit hands over before
// Connect opens the page's window, and the window itself, kept until the unit deletes the page.
#include "IOList.h"
#include "PinzVqx.h"
#include "UnitPages.h"

#include <QDialog>
#include <QMetaObject>
#include <QPointer>

namespace recorder {

class TCommandPage : public ClsInterfaceBase {
public:
    ~TCommandPage() override;

    void* DeviceUnit = nullptr;      // the unit object itself: only passed back, never read
    TPageUnitInfo Unit;              // what the page may know of its unit
    TIOWriteEvent WriteRequest;      // register writes through the unit's write worker
    TPageReadRequest ReadRequest;    // register reads through the same worker
    const int* StatePtr = nullptr;   // the unit's connection state word
    const uint8_t* RunFlagPtr = nullptr;  // set while the unit acquires
    TPageClosedEvent OnClosePin;     // the unit's close closure

    void Disconnect() override {}
    void OnPinDevice(TPinDevice* d) override;

    // The page's window while the page lives; null before Connect.
    QDialog* Window() const { return m_window; }

protected:
    // Takes form, shows it application-modal and returns at once. When it finishes, Finished
    // runs, the unit's closures are dropped and the unit is told through its close closure.
    void OpenWindow(QDialog* form);
    // The window's end, while what the unit handed over is still valid.
    virtual void Finished(int result) { (void)result; }
    // Drops what the unit handed over: it is valid only until the window ends.
    void ForgetUnit();

private:
    QPointer<QDialog> m_window;
    QMetaObject::Connection m_finished;
};

}  // namespace recorder
