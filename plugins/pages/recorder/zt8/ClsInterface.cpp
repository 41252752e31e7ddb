#include "ClsInterface.h"

#include "FormZT8UserImage.h"

#include <QWidget>

namespace zt8page {

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZT8 RecMemBackup");
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    if (d->Cmd == PD_SET_UNIT)
        DeviceUnit = d->Data;
    else if (d->Cmd == PD_SET_STATE_PTR2)
        RunFlagPtr = static_cast<const uint8_t*>(d->Data);
}

bool ClsInterface::Connect(void*)
{
    recorder::TfrmZT8UserImage form(Owner ? static_cast<QWidget*>(Owner->Info.HostControl) : nullptr);
    form.SetParentPinz(Owner ? Owner->Parent : nullptr);
    form.SetUnit(UnitAddress, RunFlagPtr);
    form.exec();
    return true;
}

}  // namespace zt8page
