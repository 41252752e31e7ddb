#include "PanelInterface.h"

#include "OpenForAnswer.h"

#include <QFontDialog>
#include <QLabel>

namespace panel {

using gridpanel::IntOr;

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
    BuildHeaderRows("Panel");
    for (TPropValue* r : Rows)
        r->Expanded = true;
    auto add = [this](int kind, int category, const char* name, const char* value, TStrings items, int sel) {
        TPropValue* r = AddOwnRow(kind, name, value, items, sel);
        r->Category = category;
        r->Expanded = true;
        return r;
    };
    add(pkList, 1, "Display Mode", "", {"Vector", "Normal"}, 0);
    add(pkEdit, 1, "Update Interval", "1000", {}, -1)->SetUnit("msec");
    add(pkCheckList, 1, "Input Source View", "", {"false", "true"}, 1);
    add(pkColorList, 1, "Bottom Color", "0x00444444", {"clBlack", "Edit..."}, -1);
    add(pkColorList, 1, "Alarm Color", "0x00FF80FF", {"clBlack", "Edit..."}, -1);
    add(pkCategory, 2, "Normal View Text Font", "", {}, -1);
    add(pkButton, 2, "Unit Font", "", {}, -1);
    add(pkButton, 2, "Value Font", "", {}, -1);
    EnableFontRows();
}

void ClsInterface::EnableFontRows()
{
    const TPropValue* mode = Row(ROW_DISPLAY_MODE);
    const bool normal = mode && mode->ItemIndex == 1;
    for (int i : {ROW_UNIT_FONT, ROW_VALUE_FONT})
        if (TPropValue* r = Row(i))
            r->Enabled = normal;
}

TfrmPanelView* ClsInterface::EnsureView(QWidget* owner)
{
    if (!View) {
        View = new TfrmPanelView(owner, &Rows);
        Attach(View);
    }
    return View;
}

void ClsInterface::Attach(TfrmPanelView* v)
{
    if (TPropValue* r = Row(ROW_BOTTOM_COLOR))
        r->SetValue(ColorToString(v->BottomColor));
    if (TPropValue* r = Row(ROW_ALARM_COLOR))
        r->SetValue(ColorToString(v->AlarmColor));
    if (TPropValue* r = Row(ROW_INTERVAL))
        v->SetInterval(IntOr(r->Value, 1000));
    if (TPropValue* r = Row(ROW_SOURCE_VIEW))
        v->SetListVisible(r->ItemIndex != 0);
    if (TPropValue* r = Row(ROW_UNIT_FONT))
        r->SetValue(FontToString(v->lbUnit->font(), v->UnitColor));
    if (TPropValue* r = Row(ROW_VALUE_FONT))
        r->SetValue(FontToString(v->lbValue->font(), v->ValueColor));
}

bool ClsInterface::Connect(void* arg)
{
    QWidget* host = Owner ? Owner->Info.HostControl : nullptr;
    TfrmPanelView* v = EnsureView(host);
    if (host && v->parentWidget() != host)
        v->setParent(host);
    v->UpdateParentRect();
    v->Pinz = Owner;
    v->OnFormActive = TActiveEvent::Of<&ClsInterface::DoActive>(this);
    v->OnPropChangeResult = OnPropChange;
    Attach(v);
    if (arg)
        *static_cast<void**>(arg) = v;
    return true;
}

void ClsInterface::Disconnect()
{
    if (View)
        View->Stop();
    delete View.data();
    View = nullptr;
}

void ClsInterface::DoActive(void*)
{
    if (OnActive)
        OnActive(Owner);
}

bool ClsInterface::DAQRun(TDaqRunType)
{
    Running = View ? View->Connect() : false;
    return Running;
}

void ClsInterface::DAQStop(TDaqRunType)
{
    Running = false;
    if (View)
        View->Stop();
}

void ClsInterface::FollowView()
{
    TfrmPanelView* v = View;
    if (!v)
        return;
    if (TPropValue* r = Row(ROW_NAME))
        r->SetValue(v->GetCaption());
    if (TPropValue* r = Row(ROW_DISPLAY_MODE))
        r->ItemIndex = v->Mode();
    if (TPropValue* r = Row(ROW_INTERVAL))
        r->SetValue(std::to_string(v->IntervalMs()));
    if (TPropValue* r = Row(ROW_SOURCE_VIEW))
        r->ItemIndex = v->ListVisible() ? 1 : 0;
    if (TPropValue* r = Row(ROW_BOTTOM_COLOR))
        r->SetValue(ColorToString(v->BottomColor));
    if (TPropValue* r = Row(ROW_ALARM_COLOR))
        r->SetValue(ColorToString(v->AlarmColor));
    if (TPropValue* r = Row(ROW_UNIT_FONT))
        r->SetValue(FontToString(v->lbUnit->font(), v->UnitColor));
    if (TPropValue* r = Row(ROW_VALUE_FONT))
        r->SetValue(FontToString(v->lbValue->font(), v->ValueColor));
    EnableFontRows();
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType)
{
    // The view holds what the rows show, so settings read before Connect still land somewhere.
    EnsureView(nullptr)->ReadConfig(node);
    FollowView();
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    while (node.first_child())
        node.remove_child(node.first_child());
    node.append_child("ID").text().set(PT_PANEL);
    EnsureView(nullptr)->WriteConfig(node);
}

TPropChangeResult ClsInterface::ColorChange(TPropValue* row, int index, TPropChangeType kind)
{
    const bool selected = row->Items && row->ItemIndex >= 0 && row->ItemIndex < intptr_t(row->Items->size());
    const std::string t = selected ? (*row->Items)[size_t(row->ItemIndex)] : std::string(row->Value);
    auto apply = [this, index](TColor c) {
        if (!View)
            return;
        if (index == ROW_BOTTOM_COLOR)
            View->SetBottomColor(c);
        else
            View->SetAlarmColor(c);
    };
    auto current = [this, index] {
        return View ? (index == ROW_BOTTOM_COLOR ? View->BottomColor : View->AlarmColor) : TColor(0);
    };
    switch (kind) {
    case pctEdit:
    case pctSelect:
        if (t == "Edit...") {
            row->ItemIndex = -1;
            return pcrColorDialog;
        }
        apply(ColorFromString(t, current()));
        row->SetValue(t);
        return pcrRepaint;
    case pctDialog: apply(ColorFromString(t, current())); return pcrOk;
    case pctDblClick: row->ItemIndex = -1; return pcrColorDialog;
    default:
        if (t == "Edit...") {
            row->ItemIndex = -1;
            return pcrColorDialog;
        }
        return pcrOk;
    }
}

TPropChangeResult ClsInterface::OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    if (!row)
        return pcrOk;
    EnsureView(nullptr);
    switch (index) {
    case ROW_NAME:
        if (View)
            View->SetCaption(row->Value);
        return pcrOk;
    case ROW_DISPLAY_MODE:
        if (View)
            View->SetMode(int(row->ItemIndex));
        EnableFontRows();
        return pcrRepaint;
    case ROW_INTERVAL:
        if (View)
            View->SetInterval(IntOr(row->Value, 1000));
        return pcrOk;
    case ROW_SOURCE_VIEW:
        if (View)
            View->SetListVisible(row->ItemIndex != 0);
        return pcrRepaint;
    case ROW_BOTTOM_COLOR:
    case ROW_ALARM_COLOR: return ColorChange(row, index, kind);
    case ROW_UNIT_FONT:
    case ROW_VALUE_FONT: {
        if (!View)
            return pcrOk;
        QLabel* label = index == ROW_UNIT_FONT ? View->lbUnit : View->lbValue;
        const TColor color = index == ROW_UNIT_FONT ? View->UnitColor : View->ValueColor;
        // The label, its colour and the row are found again when the answer comes.
        auto apply = [this, alive = std::weak_ptr<int>(FAlive), index](const QFont& font, TColor c) {
            if (alive.expired() || !View)
                return;
            QLabel* target = index == ROW_UNIT_FONT ? View->lbUnit : View->lbValue;
            (index == ROW_UNIT_FONT ? View->UnitColor : View->ValueColor) = c;
            target->setFont(font);
            target->setStyleSheet(QStringLiteral("color:%1; background:transparent;").arg(ColorToQColor(c).name()));
            if (TPropValue* r = Row(index))
                r->SetValue(FontToString(font, c));
        };
        if (RunFontDialog) {
            RunFontDialog(label->font(), color, apply);
            return pcrOk;
        }
        auto* d = new QFontDialog(label->font(), View);
        OpenForAnswer(d, View, [apply, color, d](int rc) {
            if (rc == QDialog::Accepted)
                apply(d->selectedFont(), color);
        });
        return pcrOk;
    }
    default: return pcrOk;
    }
}

void ClsInterface::SetPropCaptions()
{
    Texts.Clear();
    for (const std::string& t : gridpanel::SectionTexts(LangNode, "_1004"))
        Texts.Add(t);
    for (int j = 0; j < Rows.Count && j <= 12; ++j)
        if (4 + j < Texts.Count)
            Rows.Items[j]->SetName(Texts.Items[4 + j]);
    if (TPropValue* r = Row(ROW_DISPLAY_MODE))
        if (r->Items && r->Items->size() >= 2)
            for (int k = 0; k < 2; ++k)
                if (17 + k < Texts.Count)
                    (*r->Items)[size_t(k)] = Texts.Items[17 + k];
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
                View->OnClose = *static_cast<TfrmPanelView::TCloseEvent*>(d->Data);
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

}  // namespace panel
