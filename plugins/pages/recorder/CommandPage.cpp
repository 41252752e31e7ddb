/*
 * Collects what the unit hands a recorder page, pin by pin, and runs the page's single window.
 * OnPinDevice has to store the closures before the window finishes, because the finish handler
 * uses them. That handler runs Finished first, then clears the stored pins, and tells the unit
 * last.
 */
#include "CommandPage.h"

#include <QDialog>

namespace recorder {

namespace {
// Data must point to a T; null gives a default T, so a pin set with null clears what was stored.
template <class T>
T CopyOf(const void* data)
{
    return data ? *static_cast<const T*>(data) : T{};
}
}  // namespace

TCommandPage::~TCommandPage()
{
    // Deleted by the unit, maybe with the window still open: the unit must not hear of it.
    QObject::disconnect(m_finished);
    delete m_window.data();
}

void TCommandPage::OnPinDevice(TPinDevice* d)
{
    switch (d->Cmd) {
    case PD_SET_UNIT:
        DeviceUnit = d->Data;
        break;
    case PD_SET_UNIT_INFO:
        Unit = CopyOf<TPageUnitInfo>(d->Data);
        break;
    case PD_SET_WRITE_REQUEST:
        WriteRequest = CopyOf<TIOWriteEvent>(d->Data);
        break;
    case PD_SET_READ_REQUEST:
        ReadRequest = CopyOf<TPageReadRequest>(d->Data);
        break;
    case PD_SET_STATE_PTR:
        StatePtr = static_cast<const int*>(d->Data);
        break;
    case PD_SET_STATE_PTR2:
        RunFlagPtr = static_cast<const uint8_t*>(d->Data);
        break;
    case PD_SET_CLOSE_EVENT:
        OnClosePin = CopyOf<TPageClosedEvent>(d->Data);
        break;
    default:
        break;
    }
}

void TCommandPage::OpenWindow(QDialog* form)
{
    QObject::disconnect(m_finished);
    delete m_window.data();
    m_window = form;
    m_finished = QObject::connect(form, &QDialog::finished, form, [this](int result) {
        Finished(result);
        // The local copy outlives ForgetUnit, which empties OnClosePin before the call is made.
        const TPageClosedEvent closed = OnClosePin;
        ForgetUnit();
        closed(Owner);
    });
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
}

void TCommandPage::ForgetUnit()
{
    Unit = {};
    WriteRequest = {};
    ReadRequest = {};
    OnClosePin = {};
    StatePtr = nullptr;
    RunFlagPtr = nullptr;
}

}  // namespace recorder
