#include "ClsInterface.h"

#include "FormZQ9RecMem.h"

#include <QWidget>

namespace zq9rec {

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZQ9 RecMemBackup");
}

bool ClsInterface::Connect(void*)
{
    {
        recorder::TfrmZQ9RecMem form(Owner ? static_cast<QWidget*>(Owner->Info.HostControl) : nullptr);
        form.SetWriteRequest(WriteRequest);
        form.SetReadRequest(ReadRequest);
        form.SetStatePtr(StatePtr);
        form.SetRunFlagPtr(RunFlagPtr);
        form.SetDeviceUnit(DeviceUnit, Unit.Language);
        form.exec();
    }
    ForgetUnit();
    return true;
}

}  // namespace zq9rec
