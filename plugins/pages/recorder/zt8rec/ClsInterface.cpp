/*
 * Opens the record-memory form on Connect and, once it closes with OK, passes the form's record
 * list to the grid and graph viewers. Each viewer is first looked up by path in the unit, so one
 * already loaded is refreshed instead of created twice. A new one is handed to the unit in an
 * owner record that carries its module handle and delete function.
 */
#include "ClsInterface.h"

#include "FormZT8RecMem.h"
#include "HostWindow.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

#include <filesystem>

namespace zt8recpage {

namespace {

const char* const kTraceFile = "FormRecMemBackup";

}  // namespace

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZT8 RecMemBackup");
}

bool ClsInterface::Connect(void*)
{
    auto* form = new recorder::TfrmZT8RecMem(recorder::HostWindow(Owner ? Owner->Info.HostControl : nullptr));
    form->SetParentPinz(Owner ? Owner->Parent : nullptr);
    form->SetFrameTime(Unit.FrameTime);
    form->SetRequests(WriteRequest, ReadRequest);
    form->SetRunFlag(RunFlagPtr);
    form->SetZT8Unit(Unit);
    OpenWindow(form);
    return true;
}

void ClsInterface::Finished(int result)
{
    if (result != QDialog::Accepted)
        return;
    // The cast relies on Connect having given OpenWindow a TfrmZT8RecMem.
    auto* form = static_cast<recorder::TfrmZT8RecMem*>(Window());
    const std::filesystem::path folder(vqx::ProgramFolder());
    LoadViewerPage((folder / kDataViewer).string(), form->RecList());
    LoadViewerPage((folder / kGraphViewer).string(), form->RecList());
}

void ClsInterface::LoadViewerPage(const std::string& path, TZT8RecList& list)
{
    // With an error code the check does not throw: a missing file and a failed query both skip
    // this viewer, and the other still gets its turn.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    TRACE_PLACE("TfrmZT8RecMem::LoadViewerPage", kTraceFile);
    if (TPinzVqx* loaded = Unit.FindPage ? Unit.FindPage(path) : nullptr) {
        SendPinDevice(loaded, PD_SET_RECORD_LIST, 0, 0, {}, &list);
        return;
    }
    // Only the unit can release a viewer once its window closes: without it none is loaded.
    if (!Unit.AdoptPage)
        return;
    void* module = PINZ_LoadDll(path.c_str());
    if (!module) {
        TraceMessage(2, "viewer not loaded : %s", path.c_str());
        return;
    }
    const TCreatePinzInstance create = PinzCreateFunc;
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* viewer = create(QCoreApplication::instance(), nullptr, tntStandAlone, false, nullptr);
    if (!viewer) {
        TraceMessage(2, "viewer not created : %s", path.c_str());
        // No owner record exists yet to carry the handle, so the library is released here.
        FreeDllHandle(&module);
        return;
    }
    SendPinzCode(viewer, SP_MAIN_FORM, recorder::HostWindow(nullptr));
    viewer->Connect(nullptr);
    auto* record = new TTagedRUIPin;
    record->Pinz = viewer;
    record->Module = module;
    record->DeleteFunc = destroy;
    record->Path = path;
    record->OwnerList = DeviceUnit;
    // The unit gets the record before the viewer is told of it; the list then goes by address.
    Unit.AdoptPage(record);
    SendPinDevice(viewer, PD_SET_OWNER, 0, 0, {}, record);
    SendPinDevice(viewer, PD_SET_RECORD_LIST, 0, 0, {}, &list);
    SendPinDevice(viewer, PD_SET_LANGUAGE, 0, 0, {}, Unit.Language.internal_object());
    SendPinDevice(viewer, PD_SET_CLOSE_EVENT, 0, 0, {}, &OnClosePin);
}

}  // namespace zt8recpage
