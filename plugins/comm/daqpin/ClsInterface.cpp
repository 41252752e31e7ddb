#include "ClsInterface.h"

#include "PropCheck.h"

namespace daqpin {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_DAQ_PIN,
    .Name = "DAQ Pin",
    .Version = "1.0.0.1",
    .Description = "DAQ Interface Plugin Library",
    .TypeName = "DAQ Interface Plugin Library",
    .Date = "2008.03.31",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
};

void ClsInterface::InitInformForm()
{
    auto add = [this](int kind, int category, const char* name, const char* value) {
        TPropValue* r = AddRow(kind, category, name, value);
        r->ListIndex = Rows.Count - 1;
        r->Enabled = true;
        r->ItemIndex = -1;
        return r;
    };
    add(pkCategory, 0, "General", "")->Expanded = true;
    add(pkEdit, 0, "Name", "DAQ Pin");
    add(pkButton, 0, "About", "...");
    add(pkStatic, 0, "ID", "")->Enabled = false;
    add(pkCategory, 1, "Config", "")->Expanded = true;
    TPropValue* buffer = add(pkEdit, 1, "Buffer Size", "8192000");
    buffer->SetMin("1");
    buffer->SetMax("20000000");
}

void ClsInterface::SetDynamicID()
{
    if (TPropValue* r = Row(ROW_ID); r && Owner)
        r->SetValue(std::to_string(Owner->Info.DynamicID));
}

bool ClsInterface::Connect(void*)
{
    TPinzVqx* device = Device();
    if (!device || !device->Connect(nullptr))
        return false;
    if (TPropValue* r = Row(ROW_BUFFER))
        r->Enabled = false;
    return true;
}

void ClsInterface::StopRelay(TDaqRunType kind)
{
    Running = false;
    if (TPinzVqx* device = Device()) {
        device->DAQStop(kind);
        device->SetDelReadEvent(Owner, Relay());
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
    device->SetAddReadEvent(Owner, Relay());
    Running = device->DAQRun(kind);
    if (!Running)
        device->SetDelReadEvent(Owner, Relay());
    return Running;
}

void ClsInterface::DAQStop(TDaqRunType kind) { StopRelay(kind); }

int ClsInterface::SendData(const void* data, int length)
{
    TPinzVqx* device = Device();
    return device ? device->SendData(data, length) : 0;
}

void ClsInterface::SendParam(const TPinzSendParam* param)
{
    if (!param || !Owner)
        return;
    if (param->Code == SP_RELAY) {
        for (int i = 0; i < Owner->Children.Count; ++i)
            Owner->Children.Items[i]->SendParam(param);
    } else if (param->Code == SP_RELAY_ENABLE && param->Data) {
        const bool enable = *static_cast<const unsigned char*>(param->Data) != 0;
        for (int i = 0; i < Owner->Children.Count; ++i)
            Owner->Children.Items[i]->SendParam(param);
        // The shell's Connected flag stays set: the host's next Disconnect relays once more.
        if (Owner->Connected && !enable)
            DisconnectSteps();
    }
}

TPropChangeResult ClsInterface::PropertyChange(TPropValue*, int index, TPropChangeType kind, void*)
{
    if (index == ROW_ABOUT)
        return (kind == pctButton || kind == pctDblClick) ? pcrShowInform : pcrOk;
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
    other->PropertyChange(nullptr, ROW_BUFFER, pctEdit, nullptr);
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType)
{
    if (!node.find_child([](TXmlNode n) { return n.type() == pugi::node_element; })) {
        WriteConfig(node);
        return;
    }
    if (TPropValue* r = Row(ROW_BUFFER))
        r->SetValue(node.child("BufferSize").text().get());
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    TXmlNode child = node.child("BufferSize");
    if (!child)
        child = node.append_child("BufferSize");
    child.text().set(Row(ROW_BUFFER) ? Row(ROW_BUFFER)->Value : "");
}

}  // namespace daqpin
