#include "ClsInterface.h"

#include "FormZQ9UserImage.h"
#include "UnitPages.h"

#include <QWidget>

namespace zq9page {

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZQ9 UserLogo");
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    switch (d->Cmd) {
    case PD_SET_UNIT:
        DeviceUnit = d->Data;
        break;
    case PD_SET_WRITE_REQUEST:
        WriteRequest = d->Data ? *static_cast<TIOWriteEvent*>(d->Data) : TIOWriteEvent{};
        break;
    case PD_SET_STATE_PTR:
        StatePtr = static_cast<const int*>(d->Data);
        break;
    case PD_SET_STATE_PTR2:
        RunFlagPtr = static_cast<const uint8_t*>(d->Data);
        break;
    case PD_SET_UNIT_INFO:
        if (const auto* info = static_cast<const TPageUnitInfo*>(d->Data)) {
            UnitAddress = info->SlaveAddress;
            UnitLanguage = info->Language;
        }
        break;
    default:
        break;
    }
}

bool ClsInterface::Connect(void*)
{
    recorder::TfrmZQ9UserImage form(Owner ? static_cast<QWidget*>(Owner->Info.HostControl) : nullptr);
    form.SetWriteRequest(WriteRequest);
    form.SetStatePtr(StatePtr);
    form.SetRunFlagPtr(RunFlagPtr);
    form.SetLanguageNode(UnitLanguage);
    form.exec();
    // The write closure is valid only while the unit's call lasts.
    WriteRequest = {};
    return true;
}

}  // namespace zq9page
