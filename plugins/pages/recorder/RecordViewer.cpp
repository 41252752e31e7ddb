#include "RecordViewer.h"

#include "Formmsg.h"
#include "HostWindow.h"
#include "MemoryRoom.h"
#include "PlaceWindow.h"
#include "RecordViewerModel.h"
#include "Tracedaq.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace recorder {

namespace {
const char* const kTraceFile = "ClsInterface";
}  // namespace

// An owned tool window of the main window: a click there leaves it above.
TRecordViewerWindow::TRecordViewerWindow(QWidget* owner)
    : QWidget(owner ? owner->window() : nullptr, Qt::Tool)
{
    ShowError = [this](const std::string& text) { OpenMsgNotify(text, "OK", this); };
}

bool TRecordViewerWindow::RoomForRecords(const TZT8RecList& list, long long bytesEach)
{
    if (vqx::RoomFor(list.Count, bytesEach))
        return true;
    TellNoRoom(list, bytesEach);
    return false;
}

std::string TRecordViewerWindow::ListChannelNames(const TZT8RecList& list)
{
    // The channels as the first record names them, so the operator knows what is missing.
    for (int i = 0; i < list.Count; ++i) {
        const TZT8RecMem& e = list.Items[i];
        if (e.Kind != 0 && e.Data)
            return RecordNameText(e.Data->Name1) + ", " + RecordNameText(e.Data->Name2);
        if (e.Kind == 0 && e.Header)
            return RecordNameText(e.Header->Name);
    }
    return "the list";
}

void TRecordViewerWindow::TellNoRoom(const TZT8RecList& list, long long bytesEach)
{
    const std::string text = "The records of " + ListChannelNames(list) +
                             " are not shown: its " + std::to_string(list.Count) + " records need " +
                             vqx::Megabytes(list.Count * bytesEach) + " of memory, " +
                             vqx::Megabytes(std::max(0LL, vqx::RecordRoom())) + " are free";
    TRACE_PLACE("TRecordViewerWindow::RoomForRecords", kTraceFile);
    TraceMessage(2, "%s", text.c_str());
    if (ShowError)
        ShowError(text);
}

QVBoxLayout* TRecordViewerWindow::BuildFrame(const char* name, const QString& caption, int width, int height)
{
    setObjectName(name);
    setWindowTitle(caption);
    resize(width, height);
    setFont(QFont("Tahoma", 8));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Panel3 = new QWidget(this);
    Panel3->setObjectName("Panel3");
    Panel3->setFixedHeight(23);
    auto* bar = new QHBoxLayout(Panel3);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    layout->addWidget(Panel3);
    return layout;
}

QPushButton* TRecordViewerWindow::BarButton(const char* name, const QString& text, int width)
{
    auto* b = new QPushButton(text, Panel3);
    b->setObjectName(name);
    if (width > 0)
        b->setFixedWidth(width);
    b->setStyleSheet("QPushButton{color:white;background:black;border:1px solid #404040;}"
                     "QPushButton:hover{color:red;}"
                     "QPushButton:checked{background:#303030;}");
    static_cast<QHBoxLayout*>(Panel3->layout())->addWidget(b);
    return b;
}

void TRecordViewerWindow::EndBar() { static_cast<QHBoxLayout*>(Panel3->layout())->addStretch(1); }

bool TRecordViewerWindow::event(QEvent* e)
{
    if (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Paint || e->type() == QEvent::Show)
        vqx::FitPoolToAddressSpace();
    return QWidget::event(e);
}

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
    // The backup page makes the viewer without a host control and names the main window.
    QWidget* owner = HostWindow(Owner ? Owner->Info.HostControl : nullptr, m_mainForm);
    TRecordViewerWindow* w = m_kind.CreateWindow(owner);
    *m_kind.Window = w;
    // In view and over none of the program's windows (the other viewer, the main window's
    // commands), not at the screen's corner.
    vqx::PlaceClearOnScreen(w);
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
    TRACE_PLACE(place, kTraceFile);
    TraceMessage(0, "%s", trace);
    *m_kind.Window = nullptr;
    // An owner that frees the instance from inside the close closure would pull the window
    // from under its own close event: it goes once that event has returned.
    if (w->Closing())
        w->deleteLater();
    else
        delete w;
}

void TRecordViewerEntry::OnSendParam(const TPinzSendParam* param)
{
    if (param && param->Code == SP_MAIN_FORM)
        m_mainForm = static_cast<QWidget*>(param->Data);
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
