#include "ClsInterface.h"

#include "FormZT8RecGraph.h"

namespace zt8graph {

namespace {

// The library's one window, whatever number of instances exists.
QPointer<recorder::TRecordViewerWindow> g_window;

recorder::TRecordViewerWindow* CreateWindow(QWidget* owner) { return new recorder::TfrmGraph(owner); }

const recorder::TRecordViewerKind kKind = {
    .RowName = "ZT8 RecData Graph",
    .DisconnectTrace = "zt8 recdata graph disconnect",
    .DestroyTrace = "zt8 recdata graph ~ClsInterface",
    .CreateWindow = &CreateWindow,
    .Window = &g_window,
};

}  // namespace

ClsInterface::ClsInterface() : TRecordViewerEntry(kKind) {}

}  // namespace zt8graph
