#include "GridInterface.h"

#include "MapPoller.h"
#include "Tracedaq.h"

namespace grid {

int IntervalOf(const char* text) { return screens::IntervalOf(text); }

ClsInterface::ClsInterface() = default;

ClsInterface::~ClsInterface() { delete View.data(); }

void ClsInterface::InitInformForm()
{
    BuildPropertyList();
    if (View)
        View->Pinz = Owner;
}

void ClsInterface::BuildPropertyList()
{
    if (Rows.Count > 0)
        return;
    BuildHeaderRows("Grid");
    for (TPropValue* r : Rows) {
        r->ItemIndex = -1;
        r->Expanded = true;
    }
    TPropValue* interval = AddOwnRow(pkEdit, "Update Interval", "1000");
    interval->SetUnit("msec");
    interval->Category = 1;
    interval->Expanded = true;
}

TfrmGridView* ClsInterface::EnsureView(QWidget* owner)
{
    if (!View)
        View = new TfrmGridView(owner);
    return View;
}

bool ClsInterface::Connect(void* arg)
{
    TraceSetPlace(__LINE__, "ClsInterface::Connect", "ClsInterface");
    TraceMessage(0, "Grid Connect");
    QWidget* host = Owner ? Owner->Info.HostControl : nullptr;
    TfrmGridView* v = EnsureView(host);
    if (host && v->parentWidget() != host)
        v->setParent(host);
    v->UpdateParentRect();
    v->Pinz = Owner;
    v->OnFormActive = TActiveEvent::Of<&ClsInterface::DoActive>(this);
    if (TPropValue* r = Row(ROW_UPDATE_INTERVAL))
        v->Interval = IntervalOf(r->Value);
    v->OnPropChangeResult = OnPropChange;
    if (arg)
        *static_cast<void**>(arg) = v;
    return v->ConnectStep();
}

void ClsInterface::Disconnect()
{
    if (View)
        View->DAQStop();
    delete View.data();
    View = nullptr;
}

void ClsInterface::DoActive(void*)
{
    if (OnActive)
        OnActive(Owner);
}

bool ClsInterface::DAQRun(TDaqRunType) { return View ? View->DAQRun() : false; }

void ClsInterface::DAQStop(TDaqRunType)
{
    if (View)
        View->DAQStop();
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType)
{
    if (!View)
        return;
    View->ReadConfig(node);
    if (TPropValue* r = Row(ROW_NAME))
        r->SetValue(View->GetCaption());
    if (TPropValue* r = Row(ROW_UPDATE_INTERVAL))
        r->SetValue(std::to_string(View->Interval.load()));
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    // The element holds this screen's settings only, so writing twice never doubles them.
    while (node.first_child())
        node.remove_child(node.first_child());
    node.append_child("ID").text().set(PT_GRID);
    if (View)
        View->WriteConfig(node);
}

TPropChangeResult ClsInterface::OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    if (index == ROW_NAME && kind == pctEdit && row) {
        if (View)
            View->SetCaption(row->Value);
        if (OnPropChange)
            OnPropChange(row, ROW_NAME, pctListChanged, nullptr);
    } else if (index == ROW_UPDATE_INTERVAL && kind == pctEdit && row) {
        if (View)
            View->Interval = IntervalOf(row->Value);
        if (OnPropChange)
            OnPropChange(row, ROW_UPDATE_INTERVAL, pctListChanged, nullptr);
    }
    return pcrOk;
}

void ClsInterface::SetPropCaptions()
{
    Texts.Clear();
    for (const std::string& t : gridpanel::SectionTexts(LangNode, "_1005"))
        Texts.Add(t);
    for (int j = 0; j < Rows.Count; ++j)
        if (16 + j < Texts.Count)
            Rows.Items[j]->SetName(Texts.Items[16 + j]);
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    switch (d->Cmd) {
    case PD_GET_POPUP_MENU: d->Data = nullptr; break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        LangNode = TXmlNode(static_cast<pugi::xml_node_struct*>(d->Data));
        if (View) {
            View->SetLanguage(LangNode);
            if (d->Cmd == PD_SET_LANGUAGE)
                if (TPropValue* r = Row(ROW_NAME))
                    r->SetValue(View->GetCaption());
        }
        SetPropCaptions();
        break;
    case PD_SET_IO_TREE:
        if (View)
            View->SetIOTree(static_cast<IDAQTree*>(d->Data));
        break;
    case PD_SET_CLOSE_EVENT:
        if (View) {
            if (d->Data)
                View->OnClose = *static_cast<TfrmGridView::TCloseEvent*>(d->Data);
            View->RuiNode = d->Arg1;
            View->RuiTree = reinterpret_cast<IProjectTree*>(d->Arg2);
            d->Data = static_cast<TFormRUI*>(View.data());
        }
        break;
    case PD_SET_SELECT_EVENT:
        if (View && d->Data)
            View->OnSelect = *static_cast<TActiveEvent*>(d->Data);
        break;
    case PD_CREATE_VIEW: EnsureView(nullptr); break;
    default: break;
    }
}

void ClsInterface::OnSendParam(const TPinzSendParam* param)
{
    if (param->Code == SP_IO_DELETED && View)
        View->DeleteIO(static_cast<TIONodeData*>(param->Data));
}

}  // namespace grid
