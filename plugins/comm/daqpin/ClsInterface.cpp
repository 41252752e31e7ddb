/*
 * Passes connect, run, send and disconnect calls on to the device that Device() returns, and keeps
 * a relay hooked to that device's read events while a run lasts. The buffer row is locked from a
 * successful connect until DisconnectSteps, which is reached by the host's Disconnect or by a
 * relay-enable parameter of 0.
 */
#include "ClsInterface.h"

#include "PropCheck.h"
#include "RunKinds.h"

namespace daqpin {

void ClsInterface::InitInformForm()
{
    BuildHeaderRows("DAQ Pin");
    TPropValue* buffer = AddOwnRow(pkEdit, "Buffer Size", "8192000");
    buffer->SetMin("1");
    buffer->SetMax("20000000");
}

bool ClsInterface::Connect(void*)
{
    TPinzVqx* device = Device();
    if (!device || !device->Connect(nullptr))
        return false;
    // Locked after the device has connected, so a failed connect leaves the size editable.
    if (TPropValue* r = Row(ROW_BUFFER))
        r->Enabled = false;
    return true;
}

void ClsInterface::StopRelay(TDaqRunType kind)
{
    Running = false;
    if (TPinzVqx* device = Device()) {
        // The relay is unhooked after the stop, so data read while the device is stopping still
        // has a receiver.
        device->DAQStop(kind);
        DelReadEventOn(device, Relay());
    }
}

void ClsInterface::DisconnectSteps()
{
    TPinzVqx* device = Device();
    StopRelay(device && device->Info.Group == pgGraphScreen ? drtView : drtAcquire);
    if (TPropValue* r = Row(ROW_BUFFER))
        r->Enabled = true;
    if (device)
        device->Disconnect();
    ReadEvents.Clear();
}

void ClsInterface::Disconnect()
{
    if (Owner && Owner->Connected)
        DisconnectSteps();
}

bool ClsInterface::DAQRun(TDaqRunType kind)
{
    TPinzVqx* device = Device();
    if (!device)
        return Running = false;
    // Hooked before the run starts so that the first data is not missed, and taken off again if
    // the device refuses.
    AddReadEventOn(device, Relay());
    Running = device->DAQRun(kind);
    if (!Running)
        DelReadEventOn(device, Relay());
    return Running;
}

void ClsInterface::DAQStop(TDaqRunType kind) { StopRelay(kind); }

int ClsInterface::SendData(const void* data, int length)
{
    TPinzVqx* device = Device();
    return device ? device->SendData(data, length) : 0;
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    if (d->Cmd == PD_GET_RUN_KINDS)
        SendPinDevice(Device(), PD_GET_RUN_KINDS, 0, 0, {}, d->Data);
}

void ClsInterface::OnSendParam(const TPinzSendParam* param)
{
    if (!Owner)
        return;
    if (param->Code == SP_RELAY) {
        for (int i = 0; i < Owner->Children.Count; ++i)
            Owner->Children.Items[i]->SendParam(param);
    } else if (param->Code == SP_RELAY_ENABLE && param->Data) {
        // The first byte decides: 0 disconnects here after the children have been told, other
        // values are just passed on.
        const bool enable = *static_cast<const unsigned char*>(param->Data) != 0;
        for (int i = 0; i < Owner->Children.Count; ++i)
            Owner->Children.Items[i]->SendParam(param);
        // The shell's Connected flag stays set: the host's next Disconnect relays once more.
        if (Owner->Connected && !enable)
            DisconnectSteps();
    }
}

TPropChangeResult ClsInterface::OwnPropertyChange(TPropValue*, int index, TPropChangeType, void*)
{
    TPropValue* r = Row(index);
    if (index == ROW_BUFFER && r && r->ItemIndex < 0)
        return PropCheckRange(*r);
    return pcrOk;
}

void ClsInterface::SetCopyPinz(TPinzVqx* other)
{
    if (!other || !other->PropList || other->PropList->Count <= ROW_BUFFER || !Row(ROW_BUFFER))
        return;
    other->PropList->Items[ROW_BUFFER]->SetValue(Row(ROW_BUFFER)->Value);
    // Has the other object handle the copied size like an edit of its own row.
    other->PropertyChange(nullptr, ROW_BUFFER, pctEdit, nullptr);
}

}  // namespace daqpin
