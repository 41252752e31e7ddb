#include "ClsInterface.h"

#include "FormSpreadView.h"

namespace zt8data {

namespace {

// The library's one window, whatever number of instances exists.
QPointer<recorder::TRecordViewerWindow> g_window;

recorder::TRecordViewerWindow* CreateWindow(QWidget* owner) { return new recorder::TfrmSpreadView(owner); }

const recorder::TRecordViewerKind kKind = {
    .RowName = "ZT8 RecData Viewer",
    .DisconnectTrace = "zt8 recdata disconnect",
    .DestroyTrace = "zt8 recdata ~ClsInterface",
    .CreateWindow = &CreateWindow,
    .Window = &g_window,
};

}  // namespace

ClsInterface::ClsInterface() : TRecordViewerEntry(kKind) {}

}  // namespace zt8data
