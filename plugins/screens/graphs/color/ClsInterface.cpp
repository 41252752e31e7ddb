/*
 * Connects the host to the colour map view: host calls, device commands and property edits arrive
 * here and are passed on to the view. The view comes into being in Connect or on PD_CREATE_VIEW,
 * whichever is first, and lives until Disconnect or the destructor. Calls that arrive without a
 * view do nothing to it, and DAQRun then answers false. The name and the update interval exist
 * both in the view and in the property rows, so ReadConfig copies them to the rows and
 * OwnPropertyChange copies edits to the view.
 */
#include "ClsInterface.h"

#include "ClsReadMapFile.h"

#include <cstdlib>

namespace rgraphcolor {

ClsInterface::~ClsInterface()
{
    // The view goes first: it stops its worker and frees its rows.
    delete View.data();
}

void ClsInterface::InitInformForm() { BuildPropertyList(); }

void ClsInterface::BuildPropertyList()
{
    // The rows are built once; a second call would otherwise append them again.
    if (Rows.Count > 0)
        return;
    BuildHeaderRows("Color Map Graph");
    for (TPropValue* r : Rows) {
        r->ItemIndex = -1;
        r->Expanded = true;
    }
    // Added after the loop, so its ItemIndex is left alone and Expanded is set separately.
    TPropValue* interval = AddOwnRow(pkEdit, "Update Interval", "1000");
    interval->SetUnit("msec");
    interval->Expanded = true;
}

// The owner counts only when the view is created; an existing view keeps its parent, which is why
// Connect moves it to the host itself.
TfrmColorViewer* ClsInterface::EnsureView(QWidget* owner)
{
    if (!View)
        View = new TfrmColorViewer(owner);
    return View;
}

bool ClsInterface::Connect(void* arg)
{
    QWidget* host = Owner ? Owner->Info.HostControl : nullptr;
    TfrmColorViewer* v = EnsureView(host);
    if (host && v->parentWidget() != host)
        v->setParent(host);
    v->UpdateParentRect();
    v->Owner = Owner;
    v->OnFormActive = TActiveEvent::Of<&ClsInterface::DoActive>(this);
    v->OnPropChangeResult = OnPropChange;
    if (arg)
        *static_cast<void**>(arg) = v;
    // Connecting leaves the screen stopped, and the run is ended before the reader is cleared.
    v->DAQStop();
    v->Running = false;
    v->Reader->Clear();
    return true;
}

void ClsInterface::Disconnect()
{
    delete View.data();
    // Cleared so that later calls take the path without a view and the next Connect builds a new
    // one.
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
    // The view reads first, since both rows are filled from what it then holds.
    View->ReadConfig(node);
    if (TPropValue* r = Row(ROW_NAME))
        r->SetValue(View->GetCaption().substr(0, 256));
    if (TPropValue* r = Row(ROW_UPDATE_INTERVAL))
        r->SetValue(std::to_string(View->UpdateInterval.load()));
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    // The element holds this screen's settings only, so writing twice never doubles them.
    while (node.first_child())
        node.remove_child(node.first_child());
    node.append_child("ID").text().set(PT_COLOR_GRAPH);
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
        char* end = nullptr;
        const long v = std::strtol(row->Value, &end, 10);
        // The whole text has to be a number: "250" gives 250, while "250ms" and an empty text give
        // 1000.
        if (View)
            View->UpdateInterval = end != row->Value && *end == 0 ? static_cast<int>(v) : 1000;
        if (OnPropChange)
            OnPropChange(row, ROW_UPDATE_INTERVAL, pctListChanged, nullptr);
    }
    return pcrOk;
}

void ClsInterface::SetPropCaptions()
{
    Texts.Clear();
    // Only elements are collected, so comments in the XML don't shift the text numbers. Row 5, for
    // example, takes text 55, then the built-in one, then an empty name.
    for (TXmlNode t : LangNode.child("_1029").children())
        if (t.type() == pugi::node_element)
            Texts.Add(t.text().get());
    for (int j = 0; j < Rows.Count; ++j)
        Rows.Items[j]->SetName(Text(50 + j, 50 + j < kBuiltinTextCount ? kBuiltinTexts[50 + j] : ""));
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    switch (d->Cmd) {
    case PD_GET_POPUP_MENU: d->Data = nullptr; break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE:
        // The node is only a handle into the host's document, which has to outlive its use here.
        LangNode = TXmlNode(static_cast<pugi::xml_node_struct*>(d->Data));
        if (View) {
            View->SetLanguage(LangNode);
            // Only the first command resets the name row to the view's text 0; a language change
            // keeps the name there.
            if (d->Cmd == PD_SET_LANGUAGE)
                if (TPropValue* r = Row(ROW_NAME))
                    r->SetValue(View->Text(0).substr(0, 256));
        }
        SetPropCaptions();
        break;
    case PD_SET_IO_TREE:
        if (View)
            View->SetIOTree(static_cast<IDAQTree*>(d->Data));
        break;
    case PD_SET_CLOSE_EVENT:
        if (View) {
            // Data works both ways: it brings the close event in and takes the view out, so the
            // event is copied before Data is overwritten.
            if (d->Data)
                View->OnClose = *static_cast<TfrmColorViewer::TCloseEvent*>(d->Data);
            View->RuiNode = d->Arg1;
            View->RuiTree = reinterpret_cast<IProjectTree*>(d->Arg2);
            // Cast to the base first, because a void pointer has to be read back as the very type
            // it was made from.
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

}  // namespace rgraphcolor
