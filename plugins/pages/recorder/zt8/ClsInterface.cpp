#include "ClsInterface.h"

#include "FormZT8UserImage.h"
#include "UnitPages.h"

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
    else if (d->Cmd == PD_SET_UNIT_INFO && d->Data) {
        const auto* info = static_cast<const TPageUnitInfo*>(d->Data);
        UnitAddress = info->SlaveAddress;
        ParamReading = info->ParamReading;
        UnitLanguage = info->Language;
    }
}

bool ClsInterface::Connect(void*)
{
    recorder::TfrmZT8UserImage form(Owner ? static_cast<QWidget*>(Owner->Info.HostControl) : nullptr);
    form.SetParentPinz(Owner ? Owner->Parent : nullptr);
    form.SetUnit(UnitAddress, RunFlagPtr, ParamReading);
    form.SetLanguageNode(UnitLanguage);
    form.exec();
    // What the unit handed over is valid only while its call lasts.
    ParamReading = nullptr;
    return true;
}

}  // namespace zt8page
