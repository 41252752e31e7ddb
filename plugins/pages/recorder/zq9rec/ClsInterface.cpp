#include "ClsInterface.h"

#include "FormZQ9RecMem.h"

#include <QWidget>

namespace zq9rec {

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZQ9 RecMemBackup");
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    switch (d->Cmd) {
    case PD_SET_UNIT:
        DeviceUnit = d->Data;
        break;
    case PD_SET_UNIT_INFO:
        UnitLanguage = d->Data ? static_cast<const TPageUnitInfo*>(d->Data)->Language : TXmlNode{};
        break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        Language = TXmlNode(static_cast<pugi::xml_node_struct*>(d->Data));
        break;
    case PD_SET_CLOSE_EVENT:
        CloseEvent = d->Data ? *static_cast<TPageClosedEvent*>(d->Data) : TPageClosedEvent{};
        break;
    case PD_SET_WRITE_REQUEST:
        WriteRequest = d->Data ? *static_cast<TIOWriteEvent*>(d->Data) : TIOWriteEvent{};
        break;
    case PD_SET_READ_REQUEST:
        ReadRequest = d->Data ? *static_cast<TPageReadRequest*>(d->Data) : TPageReadRequest{};
        break;
    case PD_SET_STATE_PTR:
        StatePtr = static_cast<const int*>(d->Data);
        break;
    case PD_SET_STATE_PTR2:
        RunFlagPtr = static_cast<const uint8_t*>(d->Data);
        break;
    default:
        break;
    }
}

bool ClsInterface::Connect(void*)
{
    {
        recorder::TfrmZQ9RecMem form(Owner ? static_cast<QWidget*>(Owner->Info.HostControl) : nullptr);
        form.SetWriteRequest(WriteRequest);
        form.SetReadRequest(ReadRequest);
        form.SetStatePtr(StatePtr);
        form.SetRunFlagPtr(RunFlagPtr);
        form.SetDeviceUnit(DeviceUnit, UnitLanguage);
        form.exec();
    }
    // The closures and the unit's record are valid only while the unit's call lasts.
    WriteRequest = {};
    ReadRequest = {};
    CloseEvent = {};
    UnitLanguage = {};
    return true;
}

}  // namespace zq9rec
