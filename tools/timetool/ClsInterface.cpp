/*
 * Passes the host's calls on to one stopwatch window shared by the process. Connect makes the
 * window if there is none and shows it, Disconnect deletes it, and in between the run, log,
 * language and close messages reach it only while it exists. Language, closure and owner are kept
 * in the object, so that a window made later gets them too.
 */
#include "ClsInterface.h"

#include "PlaceWindow.h"

#include <QPointer>

namespace timetool {

namespace {

// The window belongs to the library: the instances of one process share it.
QPointer<TfrmTime>& TheWindow()
{
    static QPointer<TfrmTime> window;
    return window;
}

}  // namespace

TfrmTime* ClsInterface::Window() { return TheWindow().data(); }

ClsInterface::~ClsInterface()
{
    // Another instance may have put its own closure on the shared window, which can outlive this
    // object, so only a matching one is cleared.
    if (TfrmTime* w = Window(); w && w->OnCloseNotify == CloseNotify)
        w->OnCloseNotify = {};
}

bool ClsInterface::Connect(void*)
{
    QPointer<TfrmTime>& w = TheWindow();
    if (!w) {
        w = new TfrmTime(MainForm.data());
        if (Language)
            w->SetLanguage(Language);
        w->SetCloseNotify(CloseNotify);
        // Opened over no window of the program, its commands least of all; shown again after a
        // close, it stays where the operator left it.
        vqx::PlaceClearOnScreen(w);
    }
    w->show();
    return true;
}

void ClsInterface::Disconnect()
{
    // Deleting does not run closeEvent, so the host gets no close call.
    delete TheWindow().data();
    TheWindow() = nullptr;
    ReadEvents.Clear();
}

bool ClsInterface::DAQRun(TDaqRunType)
{
    if (TfrmTime* w = Window())
        w->SetDAQRun(true);
    return true;
}

void ClsInterface::DAQStop(TDaqRunType)
{
    if (TfrmTime* w = Window())
        w->SetDAQRun(false);
}

void ClsInterface::OnSendParam(const TPinzSendParam* param)
{
    // The owner is used only when Connect makes a window, so it must arrive before that.
    if (param && param->Code == SP_MAIN_FORM)
        MainForm = static_cast<QWidget*>(param->Data);
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    TfrmTime* w = Window();
    switch (d->Cmd) {
    case PD_ADD_UNIT: d->Result = 0; break;
    case PD_SET_PROPERTY_GRID: HostGrid = reinterpret_cast<TWinControl*>(d->Arg1); break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        Language = pugi::xml_node(static_cast<pugi::xml_node_struct*>(d->Data));
        if (w)
            w->SetLanguage(Language);
        break;
    case PD_LOG:
        if (w && d->Data)
            w->SetLogRun(static_cast<const TLogSaveParam*>(d->Data)->Command != 0);
        break;
    case PD_GET_CAPTION: d->Data = nullptr; break;
    case PD_SET_CLOSE_NOTIFY:
        // Null data keeps the earlier closure.
        if (d->Data)
            CloseNotify = *static_cast<TCloseNotify*>(d->Data);
        if (w)
            w->SetCloseNotify(CloseNotify);
        break;
    default: break;
    }
}

}  // namespace timetool
