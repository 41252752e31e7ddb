#include "RecordViewer.h"

#include "Tracedaq.h"

#include <QCloseEvent>

namespace recorder {

namespace {
const char* const kTraceFile = "ClsInterface";
}  // namespace

TRecordViewerWindow::TRecordViewerWindow(QWidget* owner) : QWidget(owner, Qt::Window) {}

void TRecordViewerWindow::closeEvent(QCloseEvent* e)
{
    m_closing = true;
    FormClose();
    if (OnClosePin)
        OnClosePin(OwnerPin);
    m_closing = false;
    e->accept();
}

TRecordViewerEntry::TRecordViewerEntry(const TRecordViewerKind& kind) : m_kind(kind)
{
    BuildHeaderRows(kind.RowName);
}

TRecordViewerEntry::~TRecordViewerEntry()
{
    DestroyWindow("~ClsInterface::ClsInterface", m_kind.DestroyTrace);
}

bool TRecordViewerEntry::Connect(void*)
{
    if (Window())
        return true;
    QWidget* owner = Owner ? static_cast<QWidget*>(Owner->Info.HostControl) : nullptr;
    TRecordViewerWindow* w = m_kind.CreateWindow(owner);
    *m_kind.Window = w;
    w->move(0, 0);
    w->show();
    return true;
}

void TRecordViewerEntry::Disconnect()
{
    DestroyWindow("ClsInterface::Disconnect", m_kind.DisconnectTrace);
}

void TRecordViewerEntry::DestroyWindow(const char* place, const char* trace)
{
    TRecordViewerWindow* w = Window();
    if (!w)
        return;
    TraceSetPlace(__LINE__, place, kTraceFile);
    TraceMessage(0, "%s", trace);
    *m_kind.Window = nullptr;
    // An owner that frees the instance from inside the close closure would pull the window
    // from under its own close event: it goes once that event has returned.
    if (w->Closing())
        w->deleteLater();
    else
        delete w;
}

void TRecordViewerEntry::OnPinDevice(TPinDevice* d)
{
    // The loader connects first; what arrives while no window exists has nowhere to go.
    TRecordViewerWindow* w = Window();
    if (!w)
        return;
    switch (d->Cmd) {
    case PD_SET_OWNER: w->OwnerPin = static_cast<TTagedRUIPin*>(d->Data); break;
    case PD_SET_RECORD_LIST: w->SetRecordList(static_cast<const TZT8RecList*>(d->Data)); break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE: w->SetLanguage(pugi::xml_node(static_cast<pugi::xml_node_struct*>(d->Data))); break;
    case PD_SET_CLOSE_EVENT:
        w->OnClosePin = d->Data ? *static_cast<const TPageClosedEvent*>(d->Data) : TPageClosedEvent{};
        break;
    default: break;
    }
}

}  // namespace recorder
