/*
 * Opens the second family's record-memory window: Connect creates the form, passes on both request
 * callbacks, the state pointers and the device unit, then calls OpenWindow.
 */
#include "ClsInterface.h"

#include "FormZQ9RecMem.h"
#include "HostWindow.h"

#include <QWidget>

namespace zq9rec {

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZQ9 RecMemBackup");
}

bool ClsInterface::Connect(void*)
{
    // Without an Owner, HostWindow and SetMaster get null.
    auto* form = new recorder::TfrmZQ9RecMem(recorder::HostWindow(Owner ? Owner->Info.HostControl : nullptr));
    form->SetWriteRequest(WriteRequest);
    form->SetReadRequest(ReadRequest);
    form->SetMaster(Owner ? Owner->Parent : nullptr);
    form->SetFrameTime(Unit.FrameTime);
    form->SetStatePtr(StatePtr);
    form->SetRunFlagPtr(RunFlagPtr);
    form->SetDeviceUnit(DeviceUnit, Unit.Language);
    OpenWindow(form);
    return true;
}

}  // namespace zq9rec
