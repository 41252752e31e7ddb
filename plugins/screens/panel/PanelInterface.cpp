/*
 * Keeps the panel's property rows and its view in step, in both directions. The rows are built
 * once and then found by their ROW_ index, so their order is shared knowledge between the builder
 * and the rest of the code. Attach prepares a view when it is made and again when it is started,
 * FollowView copies a view's state back into the rows, and OwnPropertyChange carries one edited
 * row to the view. Colour and font rows may need a dialog first, so their edits can finish after
 * the call that began them.
 */
#include "PanelInterface.h"

#include "OpenForAnswer.h"

#include <QFontDialog>
#include <QLabel>

namespace panel {

using gridpanel::IntOr;

void ClsInterface::BuildPropertyList()
{
    // A second build would append the same rows again, so a filled list is left alone.
    if (Rows.Count > 0)
        return;
    // The header must supply rows 0 to 4: the first row added below has to land on
    // ROW_DISPLAY_MODE, which is 5. The add calls must keep the enum's order, category row
    // included.
    BuildHeaderRows("Panel");
    for (TPropValue* r : Rows)
        r->Expanded = true;
    auto add = [this](int kind, int category, const char* name, const char* value, TStrings items, int sel) {
        TPropValue* r = AddOwnRow(kind, name, value, items, sel);
        r->Category = category;
        r->Expanded = true;
        return r;
    };
    // SetPropCaptions may replace both item texts, so the mode is judged by ItemIndex, where 1 is
    // "Normal".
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
    // A missing mode row counts as not normal, which leaves the font rows disabled.
    const bool normal = mode && mode->ItemIndex == 1;
    for (int i : {ROW_UNIT_FONT, ROW_VALUE_FONT})
        if (TPropValue* r = Row(i))
            r->Enabled = normal;
}

TfrmPanelView* ClsInterface::MakeView(QWidget* owner)
{
    TfrmPanelView* v = TScreenEntry::MakeView(owner);
    Attach(v);
    return v;
}

void ClsInterface::Attach(TfrmPanelView* v)
{
    if (TPropValue* r = Row(ROW_BOTTOM_COLOR))
        r->SetValue(ColorToString(v->BottomColor));
    if (TPropValue* r = Row(ROW_ALARM_COLOR))
        r->SetValue(ColorToString(v->AlarmColor));
    // The 1000 given to IntOr equals the row's starting text; OwnPropertyChange uses the same
    // number.
    if (TPropValue* r = Row(ROW_INTERVAL))
        v->SetInterval(IntOr(r->Value, 1000));
    if (TPropValue* r = Row(ROW_SOURCE_VIEW))
        v->SetListVisible(r->ItemIndex != 0);
    if (TPropValue* r = Row(ROW_UNIT_FONT))
        r->SetValue(FontToString(v->lbUnit->font(), v->UnitColor));
    if (TPropValue* r = Row(ROW_VALUE_FONT))
        r->SetValue(FontToString(v->lbValue->font(), v->ValueColor));
}

bool ClsInterface::StartView(TfrmPanelView& v)
{
    // The rows may have changed since MakeView attached them, so their interval and list choice
    // are handed over again.
    Attach(&v);
    return true;
}

// The view wins here: interval and list choice flow opposite to Attach.
void ClsInterface::FollowView(TfrmPanelView& v)
{
    if (TPropValue* r = Row(ROW_NAME))
        r->SetValue(v.GetCaption());
    if (TPropValue* r = Row(ROW_DISPLAY_MODE))
        r->ItemIndex = v.Mode();
    if (TPropValue* r = Row(ROW_INTERVAL))
        r->SetValue(std::to_string(v.IntervalMs()));
    if (TPropValue* r = Row(ROW_SOURCE_VIEW))
        r->ItemIndex = v.ListVisible() ? 1 : 0;
    if (TPropValue* r = Row(ROW_BOTTOM_COLOR))
        r->SetValue(ColorToString(v.BottomColor));
    if (TPropValue* r = Row(ROW_ALARM_COLOR))
        r->SetValue(ColorToString(v.AlarmColor));
    if (TPropValue* r = Row(ROW_UNIT_FONT))
        r->SetValue(FontToString(v.lbUnit->font(), v.UnitColor));
    if (TPropValue* r = Row(ROW_VALUE_FONT))
        r->SetValue(FontToString(v.lbValue->font(), v.ValueColor));
    // The mode row was set directly, without OwnPropertyChange, so the font rows must be brought
    // into line here.
    EnableFontRows();
}

TPropChangeResult ClsInterface::ColorChange(TPropValue* row, int index, TPropChangeType kind)
{
    // ItemIndex is -1 when no list entry is chosen; the text then comes from Value, as with the
    // initial "0x00444444".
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
    // The colour in use goes to ColorFromString as its second argument; without a view it is 0.
    auto current = [this, index] {
        return View ? (index == ROW_BOTTOM_COLOR ? View->BottomColor : View->AlarmColor) : TColor(0);
    };
    switch (kind) {
    case pctEdit:
    case pctSelect:
        if (t == "Edit...") {
            // "Edit..." is a command, not a colour. Clearing the selection makes the later
            // pctDialog call read the row's Value; otherwise it would find "Edit..." again.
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
    // Edits are applied to the view, so one is asked for first; the cases below still allow for
    // View being null.
    EnsureView(nullptr);
    switch (index) {
    case ROW_NAME:
        if (View)
            View->SetCaption(row->Value);
        return pcrOk;
    case ROW_DISPLAY_MODE:
        if (View)
            View->SetMode(int(row->ItemIndex));
        // The mode decides whether the font rows are enabled, and the repaint shows that change on
        // rows other than the edited one.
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
        // The font window returns only a font, so the present colour is kept and handed back with
        // it.
        const TColor color = index == ROW_UNIT_FONT ? View->UnitColor : View->ValueColor;
        // The label, its colour and the row are found again when the answer comes.
        auto apply = [this, alive = std::weak_ptr<int>(FAlive), index](const QFont& font, TColor c) {
            // The order matters: View is read through this, which may be gone, so the weak pointer
            // is tested first.
            if (alive.expired() || !View)
                return;
            QLabel* target = index == ROW_UNIT_FONT ? View->lbUnit : View->lbValue;
            (index == ROW_UNIT_FONT ? View->UnitColor : View->ValueColor) = c;
            target->setFont(font);
            // The colour travels in the style sheet, so it must be written again whenever the
            // stored colour changes.
            target->setStyleSheet(QStringLiteral("color:%1; background:transparent;").arg(ColorToQColor(c).name()));
            if (TPropValue* r = Row(index))
                r->SetValue(FontToString(font, c));
        };
        // When set, this callback replaces the Qt dialog and receives the same apply function.
        if (RunFontDialog) {
            RunFontDialog(label->font(), color, apply);
            return pcrOk;
        }
        auto* d = new QFontDialog(label->font(), View);
        OpenForAnswer(d, View, [apply, color, d](int rc) {
            // Cancelling leaves the label, the stored colour and the row as they were.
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
    // The base call goes first; the mode items are then filled from the texts after the row
    // captions.
    TScreenEntry::SetPropCaptions();
    const std::vector<std::string> texts = gridpanel::SectionTexts(LangNode, TEntryTraits::kSection);
    if (TPropValue* r = Row(ROW_DISPLAY_MODE))
        if (r->Items && r->Items->size() >= 2)
            for (int k = 0; k < 2; ++k)
                if (17 + k < int(texts.size()))
                    (*r->Items)[size_t(k)] = texts[size_t(17 + k)];
}

}  // namespace panel
