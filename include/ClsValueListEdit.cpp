// Property grid: selection, the in-place editors, keyboard and mouse, and the change protocol
// with the owner of the rows.
#include "ClsValueList.h"

#include "FieldText.h"
#include "Tracedaq.h"
#include "OpenForAnswer.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace {

// H is a member and cannot be used here, so this must follow it by hand. LayoutEditors places the
// button with it and mousePressEvent tests clicks against it; if they differ, clicks miss the
// button.
constexpr int kButtonWidth = 19;  // ValueButton: H + 1

QString Q(const char* s) { return QString::fromUtf8(s); }

// False for a row without a list, for a negative index (the text is then in Value) and for an
// index past the end. Callers test it before they index Items.
bool HasEntry(const TPropValue* row, intptr_t index)
{
    return row->Items && index >= 0 && index < static_cast<intptr_t>(row->Items->size());
}

QString EntryText(const TPropValue* row, intptr_t index)
{
    return HasEntry(row, index) ? QString::fromStdString((*row->Items)[static_cast<size_t>(index)]) : QString();
}

// Sets all the properties on every call, because one editor serves row after row and a property
// left out would carry over from the row before.
void StyleEdit(QLineEdit* e, TColor background, TColor text, bool bold, bool readOnly)
{
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, ColorToQColor(background));
    pal.setColor(QPalette::Text, ColorToQColor(text));
    e->setPalette(pal);
    e->setAutoFillBackground(true);
    QFont f = e->font();
    f.setBold(bold);
    e->setFont(f);
    e->setReadOnly(readOnly);
}

// Kinds whose double-click steps to the next entry in OnEditDblClick.
bool IsChoiceKind(int kind)
{
    return kind == pkList || kind == pkColorList || kind == pkColor || kind == pkCheckList;
}

// Kinds for which a press on the right-hand strip of a row not yet selected arms the click timer
// in mousePressEvent. ShowValue decides separately whether a button is really shown.
bool HasButtonArea(int kind)
{
    switch (kind) {
    case pkEditButton: case pkListEdit: case pkList: case pkButton: case pkColorList: case pkColor:
    case pkCombo: case pkDate: case pkCheckEdit: case pkCheckList:
        return true;
    default:
        return false;
    }
}

// A font row keeps the address of its font in ItemIndex; small numbers are list positions.
QFont* FontOf(const TPropValue* row)
{
    return row->ItemIndex > 0xFFFF ? reinterpret_cast<QFont*>(row->ItemIndex) : nullptr;
}

// Tries the fixed formats in order, each as a date and then as a date with time, and after them
// the locale's short form and ISO. The result is an invalid date when nothing fits, so callers
// must test it.
QDate ParseDate(const QString& text)
{
    const QString t = text.trimmed();
    for (const char* fmt : {"yyyy-MM-dd", "yyyy/MM/dd", "yyyy.MM.dd", "yyyy-MM-dd hh:mm:ss", "yyyy-M-d"}) {
        // The text is cut to the format's length plus two. "2024-01-05 10:20:30" is cut to
        // "2024-01-05 1" for the first format and fails there; the format with a time reads it.
        const QDate d = QDate::fromString(t.left(QString(fmt).size() + 2).trimmed(), fmt);
        if (d.isValid())
            return d;
        const QDateTime dt = QDateTime::fromString(t, fmt);
        if (dt.isValid())
            return dt.date();
    }
    const QDate d = QLocale().toDate(t, QLocale::ShortFormat);
    return d.isValid() ? d : QDate::fromString(t, Qt::ISODate);
}

}  // namespace

// ---------------------------------------------------------------- selection and editor set-up

void TClsValueList::SetItemIndex(int index)
{
    // An index past the rows is ignored and the selection stays; a negative one clears the
    // selection and hides the editors.
    if (index >= Rows.Count)
        return;
    if (index < 0) {
        FItemIndex = -1;
        HideEditors();
        update();
        return;
    }
    FItemIndex = index;
    // Counts in shown rows, not list indexes. With H 18, MaxView 5 and ScrollPos 90, shown rows 5
    // to 9 are in view; shown row 12 scrolls to (12 - 5 + 1) * 18 = 144 and becomes the last one
    // visible.
    const int top = ScrollPos / H;
    const int s = GetShowIndexFromItemIndex(index);
    if (s < top)
        SetScrollBarPosition(s * H);
    else if (s >= top + MaxView)
        SetScrollBarPosition((s - MaxView + 1) * H);
    update();
    // Painting of the editor is held back until ShowValue has filled it, so it does not flash
    // empty.
    Edit->setUpdatesEnabled(false);
    const bool wasPainting = Painting;
    Painting = false;
    // Saved and put back instead of set to true, because a caller such as mousePressEvent may have
    // switched it off for a longer stretch.
    const bool exitAttached = FExitAttached;
    FExitAttached = false;
    Edit->clear();
    FExitAttached = exitAttached;
    // The editor is set up here, once per selection, never by a repaint.
    ShowValue();
    Edit->setUpdatesEnabled(true);
    Painting = wasPainting;
    // The owner hears of the selection last, when the editor already shows the new row.
    if (OnEnterIndex && FItemIndex >= 0 && FItemIndex < Rows.Count)
        OnEnterIndex(Rows.Items[FItemIndex], index);
}

// ShowValue, SyncEditorText and CancelEdit all take the text from here, so set-up, repaint and
// cancel agree on what an untouched editor shows.
std::string TClsValueList::EditorTextOf(const TPropValue* row) const
{
    auto entryOr = [row](const char* fallback) {
        return HasEntry(row, row->ItemIndex) ? (*row->Items)[static_cast<size_t>(row->ItemIndex)] : std::string(fallback);
    };
    if (row->Kind == pkCategory)
        return std::string(" ") + row->Name;
    // A row that takes no edit shows its entry whatever its kind, and Value when it has no entry.
    if (row->ReadOnly || !IsActive(row))
        return entryOr(row->Value);
    // With ItemIndex -1 a pkList row shows an empty text, since only entries count there, while a
    // pkCombo row shows Value, which may hold free text.
    switch (row->Kind) {
    case pkList:
    case pkListStatic:
        return entryOr("");
    case pkListEdit:
    case pkColorList:
    case pkColor:
    case pkCombo:
    case pkDate:
    case pkCheckList:
        return row->ItemIndex < 0 ? std::string(row->Value) : entryOr(row->Value);
    default:
        return row->Value;
    }
}

// ShowValue shows at most one of the two editors. isHidden is asked instead of isVisible so that
// the answer also holds while the grid itself is not on screen.
QLineEdit* TClsValueList::ActiveEditor() const
{
    if (!Edit->isHidden())
        return Edit;
    if (!MaskEdit->isHidden())
        return MaskEdit;
    return nullptr;
}

// Hiding an editor that has the focus makes it lose the focus. With FExitAttached off, eventFilter
// does not take that for leaving the editor, and nothing is committed.
void TClsValueList::HideEditors(bool keepPopup)
{
    const bool exitAttached = FExitAttached;
    FExitAttached = false;
    Edit->hide();
    MaskEdit->hide();
    ValueButton->hide();
    CheckBox->hide();
    ListBox->hide();
    if (!keepPopup)
        PopupForm->hide();
    FExitAttached = exitAttached;
}

// The plain editor serves as a read-only caption over the selected category row. The cursor goes
// to the start so that a long name shows its beginning.
void TClsValueList::ShowCategoryEditor(const TPropValue* row)
{
    StyleEdit(Edit, CategoryEndClr, 0x000080, true, true);
    Edit->setText(QString::fromStdString(EditorTextOf(row)));
    Edit->setCursorPosition(0);
    Edit->show();
    ValueButton->hide();
    CheckBox->hide();
    MaskEdit->hide();
    PopupForm->hide();
}

// Sets up the editor from the row in one of four ways: category caption, read-only display, masked
// edit, or plain edit with an optional button and check box. The widgets are shared by all rows,
// so each way also hides the ones it does not use. Clearing FEditDirty gives up typed text that
// was not committed before the call.
void TClsValueList::ShowValue()
{
    const bool exitAttached = FExitAttached;
    FExitAttached = false;
    FEditDirty = false;
    TPropValue* row = GetCurrentItem();
    // A selected row can be out of sight, for example inside a folded category; it stays selected
    // but has no editor.
    if (!row || !IsRowShown(FItemIndex)) {
        HideEditors();
        FExitAttached = exitAttached;
        return;
    }
    if (row->Kind == pkCategory) {
        ShowCategoryEditor(row);
    } else {
        const bool active = IsActive(row);
        // Yellow marks a row that can be edited, white one that is disabled or in a locked grid.
        EditColor = active ? 0x00FFFF : 0xFFFFFF;
        // A pkEdit row may have left its own shorter limit on the shared editor, which would cut
        // the text of this row. The limit therefore has to be lifted before the text is set.
        Edit->setMaxLength(32767);
        const QString text = QString::fromStdString(EditorTextOf(row));
        if (row->ReadOnly || !active) {
            StyleEdit(Edit, EditColor, row->ReadOnly && active ? 0x808080 : SelectColor, false, true);
            CheckBox->hide();
            ValueButton->hide();
            MaskEdit->hide();
            PopupForm->hide();
            Edit->setText(text);
            Edit->show();
            Edit->selectAll();
        } else if (row->Kind == pkMask) {
            Edit->hide();
            ValueButton->hide();
            CheckBox->hide();
            PopupForm->hide();
            StyleEdit(MaskEdit, 0xFFFFFF, 0x800000, false, false);
            // The mask goes in before the text, because the line edit fits a text into the mask
            // that is set at that moment.
            MaskEdit->setInputMask(EditMaskToInputMask(row->EditMask));
            MaskEdit->setText(Q(row->Value));
            MaskEdit->show();
            MaskEdit->selectAll();
        } else {
            bool readOnly = false;
            TColor fontColor = 0x800000;
            // Mode 0 asks the owner, 1 drops the list down, 2 opens the calendar. The value is
            // kept in EditorMode, where OnBtnClick reads it; for a row without a button EditorMode
            // keeps its former value.
            int mode = -1;  // -1: no value button
            bool check = false;
            switch (row->Kind) {
            case pkEditButton: fontColor = 0x808080; mode = 0; break;
            case pkListEdit: mode = 1; break;
            // A limit of 0 or less would let nothing be typed at all, so at least one character is
            // allowed.
            case pkEdit: Edit->setMaxLength(std::max(row->MaxLength, 1)); break;
            case pkList: readOnly = true; mode = 1; break;
            case pkStatic: readOnly = true; fontColor = 0x808080; break;
            case pkButton: readOnly = true; fontColor = 0x808080; mode = 0; break;
            case pkColorList: case pkColor: mode = 1; break;
            case pkCombo: mode = 1; break;
            case pkDate: mode = 2; break;
            case pkCheckEdit: check = true; break;
            case pkCheckList: check = true; readOnly = true; mode = 1; break;
            case pkListStatic: readOnly = true; fontColor = 0x808080; break;
            default: readOnly = true; break;
            }
            StyleEdit(Edit, EditColor, fontColor, row->Bold, readOnly);
            MaskEdit->hide();
            // On a date row the calendar stays as it is, so setting up the editor again does not
            // close it.
            if (row->Kind != pkDate)
                PopupForm->hide();
            if (mode >= 0) {
                EditorMode = mode;
                ValueButton->setText(mode == 0 ? QStringLiteral("...") : QStringLiteral("\u25BC"));
                ValueButton->show();
                ValueButton->raise();
            } else {
                ValueButton->hide();
            }
            if (check) {
                // Entry 0 of a check list means off. Every other index ticks the box, -1 included.
                CheckBox->setChecked(row->Checked || (row->Kind == pkCheckList && row->ItemIndex != 0));
                CheckBox->setEnabled(true);
                CheckBox->show();
            } else {
                CheckBox->hide();
            }
            Edit->setText(text);
            Edit->show();
            Edit->selectAll();
        }
    }
    // Comes after the branches, because RebuildHint reads the text of whichever editor they have
    // shown.
    LayoutEditors();
    RebuildHint();
    FExitAttached = exitAttached;
    // Two cases give the editor the keyboard: a mouse press that came while the focus was outside
    // the grid, and an editor that was hidden while it had the focus. In the second case the grid
    // must still hold the focus, or it would be taken from another widget.
    if (FocusPending || (FEditorFocusKept && hasFocus())) {
        SetFocusEdit();
        FocusPending = false;
    }
    FEditorFocusKept = false;
}

// Places the editors by the selected row's kind, the divider and the scroll bar; it sets no text
// and shows nothing. It has to run again whenever one of these changes, as after a fold or while
// the divider is dragged.
void TClsValueList::LayoutEditors()
{
    const TPropValue* row = GetCurrentItem();
    if (!row || !IsRowShown(FItemIndex))
        return;
    const int W = width(), S = ScrollBar->isHidden() ? 0 : ScrollBar->width(), D = DividerPos;
    const int top = GetYOffsetFromIndex(FItemIndex);
    const int y = top + 2;
    const int bw = kButtonWidth;
    int left = D + 2, w = W - (D + 2) - S - 2;
    if (row->Kind == pkCategory) {
        left = M + 2;
        w = W - (M + 2) - S - 1;
    } else if (!row->ReadOnly && IsActive(row)) {
        // With W 400, D 150 and no scroll bar, a pkEdit row gets left 152 and width 246, a
        // pkListEdit row gives 19 of that to the button (227), and a pkCheckList row starts at 170
        // behind its check box with width 193.
        switch (row->Kind) {
        case pkEditButton: case pkListEdit: case pkButton: w = W - (D + 2) - S - bw - 2; break;
        case pkList: case pkCombo: w = W - (D + 2) - S - bw; break;
        case pkColorList: case pkColor: left = D + H; w = W - (D + H) - S - bw; break;
        case pkCheckEdit: left = D + H + 2; w = W - (D + H + 2) - S - H - 2; break;
        case pkCheckList: left = D + H + 2; w = W - (D + H + 2) - S - H - bw; break;
        default: break;
        }
    }
    // In a very narrow grid the computed width turns negative; the editor then keeps one pixel.
    Edit->setGeometry(left, y, std::max(w, 1), H - 2);
    MaskEdit->setGeometry(D + 2, y, std::max(W - (D + 2) - S - 2, 1), H - 2);
    ValueButton->move(W - S - bw, top);
    CheckBox->move(D + 2, y - 1);
    // An open list follows the divider sideways only. Its top and height were chosen by
    // ShowListItem and stay.
    if (!ListBox->isHidden()) {
        ListBox->move(D + 1, ListBox->y());
        ListBox->resize(std::max(W - (D + 1) - S - 1, 1), ListBox->height());
    }
}

// Builds the tool tip from the text in the editor, not from the row, so it has to be called after
// each setText. Text "50", unit "Hz" and limits 0 and 100 give "50 Hz(0 ~ 100)".
void TClsValueList::RebuildHint()
{
    const TPropValue* row = GetCurrentItem();
    QLineEdit* e = ActiveEditor();
    if (!row || !e)
        return;
    QString hint = e->text();
    if (row->Unit[0])
        hint += ' ' + Q(row->Unit);
    if (IsMinMax(row))
        hint += QStringLiteral("(") + Q(row->Min) + QStringLiteral(" ~ ") + Q(row->Max) + QStringLiteral(")");
    e->setToolTip(hint);
}

void TClsValueList::SyncEditorText()
{
    // A repaint keeps what the operator typed; an untouched editor follows its row.
    if (FEditDirty)
        return;
    const TPropValue* row = GetCurrentItem();
    QLineEdit* e = ActiveEditor();
    // The mask editor is left alone here; ShowValue and CancelEdit fill it.
    if (!row || !e || e == MaskEdit)
        return;
    const QString text = QString::fromStdString(EditorTextOf(row));
    if (e->text() != text) {
        // setText drops the selection. If everything was selected it is selected again, so that
        // the next key still replaces the whole value.
        const bool allSelected = e->selectedText() == e->text();
        e->setText(text);
        if (allSelected)
            e->selectAll();
        RebuildHint();
    }
}

// With EditEntered cleared, losing the focus later commits nothing until the editor has been
// entered again.
void TClsValueList::DiscardEdit()
{
    EditEntered = false;
    CancelEdit();
}

void TClsValueList::CancelEdit()
{
    FEditDirty = false;
    const TPropValue* row = GetCurrentItem();
    QLineEdit* e = ActiveEditor();
    if (!row || !e || row->Kind == pkCategory)
        return;
    // The editor shows what the row holds; leaving it then finds nothing changed and sends nothing.
    e->setText(e == MaskEdit ? Q(row->Value) : QString::fromStdString(EditorTextOf(row)));
    e->selectAll();
    RebuildHint();
}

// The argument is written only when the answer is true.
bool TClsValueList::TypedText(QString& text) const
{
    QLineEdit* e = ActiveEditor();
    if (!FEditDirty || !e)
        return false;
    text = e->text();
    return true;
}

// Has to agree with ShowValue: these are the kinds whose editor it does not make read-only. The
// lock is left out on purpose, since HoldLockedKey asks while the grid is locked.
bool TClsValueList::TakesTyping(const TPropValue* row)
{
    if (!row || !row->Enabled || row->ReadOnly)
        return false;
    switch (row->Kind) {
    case pkEditButton: case pkListEdit: case pkEdit: case pkColorList: case pkColor: case pkCombo:
    case pkDate: case pkCheckEdit: case pkMask:
        return true;
    default:
        return false;
    }
}

void TClsValueList::KeepTypedText(const QString& text)
{
    QLineEdit* e = ActiveEditor();
    const TPropValue* row = GetCurrentItem();
    // A locked grid's editor is read-only, yet holds what is typed for the row's entry after the lock.
    if (!e || !TakesTyping(row) || (e->isReadOnly() && !FLock))
        return;
    // setText does not count as typing by itself; the flag below is what keeps SyncEditorText from
    // overwriting the text and makes TypedText report it.
    e->setText(text);
    FEditDirty = true;
    NoteTypedRow();
    RebuildHint();
}

// The name is copied because the row may be freed before the text is matched with a row again.
void TClsValueList::NoteTypedRow()
{
    const TPropValue* row = GetCurrentItem();
    FTypedIndex = row ? FItemIndex : -1;
    FTypedName = row ? row->Name : "";
}

// Stronger than update(): the editor is filled from the row again, so typed text and the cursor
// position are lost.
void TClsValueList::Repaint()
{
    ShowValue();
    update();
}

// ---------------------------------------------------------------- commit

bool TClsValueList::IsMinMax(const TPropValue* row) { return row && (row->Min[0] || row->Max[0]); }

bool TClsValueList::CopyString(char* field, int size, std::string_view text) { return CopyToBuffer(field, size, text); }

// The commit. The new text is written into Value, the owner is asked, and its answer keeps the
// change, repaints it, continues it in the colour window or takes it back. True means that the
// owner was asked, even if it refused. The owner may run a dialog or replace the rows meanwhile,
// so callers must check that the grid still lives and fetch the row again.
bool TClsValueList::bDataChange()
{
    if (FLock || FItemIndex < 0 || FItemIndex >= Rows.Count)
        return false;
    TPropValue* row = Rows.Items[FItemIndex];
    if (row->Kind == pkCategory || !row->Enabled || row->ReadOnly)
        return false;
    std::string oldText;
    // The old text is what the row shows: Value for a negative index, else the entry. An index
    // that has no entry ends the commit, because there is nothing to compare with.
    if (row->ItemIndex < 0) {
        oldText = row->Value;
    } else {
        if (!HasEntry(row, row->ItemIndex))
            return false;
        oldText = (*row->Items)[static_cast<size_t>(row->ItemIndex)];
    }
    // Both are saved before CopyString overwrites Value; a refusal puts them back.
    const intptr_t oldIndex = row->ItemIndex;
    const std::string oldValue = row->Value;
    const std::string newText = (row->Kind == pkMask ? MaskEdit : Edit)->text().toStdString();
    // The order matters: CopyString already writes Value, so it may run only once the text is
    // known to differ. It answers false when Value holds that text already, and then nothing is
    // sent.
    if (newText == oldText || !CopyString(row->Value, sizeof row->Value, newText))
        return false;
    // Committed: from here the editor follows the row again (the owner may rewrite the value).
    FEditDirty = false;
    // Typed text is no longer one of the entries. With index -1, EditorTextOf shows Value instead
    // of the entry picked before.
    if (row->Kind == pkCombo)
        row->ItemIndex = -1;
    if (!OnChangeProp) {
        OnChange(this);
        update();
        return false;
    }
    // The owner is asked with the new text already in Value and reads it from there.
    const TPropChangeResult r = OnChangeProp(row, FItemIndex, pctEdit, nullptr);
    switch (r) {
    case pcrOk:
        OnChange(this);
        update();
        break;
    case pcrChanged:
        OnChange(this);
        Repaint();
        break;
    case pcrColorDialog:
        AskRowColor(row, EntryOrValue(row), true, {});
        break;
    // Every answer not named above counts as a refusal.
    default:
        // Refused: the row and the editor show the old value again.
        vqx::CopyToField(row->Value, oldValue);
        row->ItemIndex = oldIndex;
        Repaint();
        break;
    }
    return true;
}

void TClsValueList::AskColor(TColor start, std::function<void(TColor)> done)
{
    // A child of the grid: a grid freed while the window is open takes it along, unanswered.
    auto* dlg = new QColorDialog(ColorToQColor(start), this);
    dlg->setObjectName("ColorDialog");
    dlg->setOption(QColorDialog::DontUseNativeDialog);
    const bool exitAttached = FExitAttached;
    FExitAttached = false;  // the editor losing focus to the window is no commit
    OpenForAnswer(dlg, this, [this, dlg, start, exitAttached, done = std::move(done)](int rc) {
        // Put back before done runs, so that whatever done does to the focus follows the normal
        // rules again.
        FExitAttached = exitAttached;
        done(rc == QDialog::Accepted ? QColorToColor(dlg->currentColor()) : start);
    });
}

void TClsValueList::AskFont(const QFont& start, std::function<void(bool, const QFont&)> done)
{
    auto* dlg = new QFontDialog(start, this);
    dlg->setObjectName("FontDialog");
    dlg->setOption(QFontDialog::DontUseNativeDialog);
    // As in AskColor, the editor losing the focus to the window must not commit.
    const bool exitAttached = FExitAttached;
    FExitAttached = false;
    OpenForAnswer(dlg, this, [this, dlg, start, exitAttached, done = std::move(done)](int rc) {
        FExitAttached = exitAttached;
        // The flag is passed on because the font alone cannot tell: the operator may accept the
        // very font the window started with.
        const bool ok = rc == QDialog::Accepted;
        done(ok, ok ? dlg->currentFont() : start);
    });
}

// Unlike EditorTextOf this looks neither at the kind nor at the lock: a window starts from the
// stored text, whatever the editor shows.
std::string TClsValueList::EntryOrValue(const TPropValue* row)
{
    return HasEntry(row, row->ItemIndex) ? (*row->Items)[static_cast<size_t>(row->ItemIndex)] : std::string(row->Value);
}

// The colour answer lands in Value and, with intoEntry, in the row's own entry too. It is
// dropped when the owner handed other rows meanwhile; then is called only when it landed.
void TClsValueList::AskRowColor(TPropValue* row, const std::string& start, bool intoEntry,
                                std::function<void(TPropValue*)> then)
{
    AskColor(ColorFromString(start, TColor(0)), [this, row, intoEntry, then = std::move(then)](TColor chosen) {
        // Has to come before the first use of row, which may have been freed while the window was
        // open.
        if (!RowStillSelected(row)) {
            ListBox->hide();
            return;
        }
        // A cancelled window arrives here too, with the start colour, and the text is then written
        // in ColorToString's form: "$0000FF" becomes "clRed".
        const std::string name = ColorToString(chosen);
        vqx::CopyToField(row->Value, name);
        const intptr_t idx = row->ItemIndex;
        if (intoEntry && HasEntry(row, idx)) {
            (*row->Items)[static_cast<size_t>(idx)] = name;
            // While ListBox holds this row's entries, its lines have the same indexes as Items, so
            // the line is renamed along with the entry.
            if (FListRow == row && idx < ListBox->count())
                ListBox->item(static_cast<int>(idx))->setText(QString::fromStdString(name));
        }
        Repaint();
        OnChangeProp(row, FItemIndex, pctDialog, nullptr);
        // Tested a second time because the owner has just been called and may have replaced the
        // rows.
        if (then && RowStillSelected(row))
            then(row);
    });
}

void TClsValueList::RunFontAnswer(TPropValue* row, std::function<void(TPropValue*)> then)
{
    QFont* font = FontOf(row);
    // Without a font there is no window to open; the continuation runs at once and the owner gets
    // no pctDialog call.
    if (!font) {
        if (then)
            then(row);
        return;
    }
    // The window works on a copy: the font belongs to the row's owner, which may free it while
    // the window is open; it is looked up again from the row when the answer comes.
    AskFont(*font, [this, row, then = std::move(then)](bool ok, const QFont& chosen) {
        if (!RowStillSelected(row)) {
            ListBox->hide();
            return;
        }
        // The font changes only when the window was accepted, while the owner's call below is made
        // after a cancel as well.
        if (QFont* f = FontOf(row); ok && f)
            *f = chosen;
        OnChangeProp(row, FItemIndex, pctDialog, nullptr);
        if (then && RowStillSelected(row))
            then(row);
    });
}

// An answer comes later: the owner may have handed another list and freed the row meanwhile.
// Only the pointer is compared, the row is not read.
bool TClsValueList::RowStillSelected(const TPropValue* row) const { return row && GetCurrentItem() == row; }

// Lighter than Repaint: only the text changes, while button, colours and focus stay. The flag is
// cleared because the text shown is the row's again, so the next repaint may follow it.
void TClsValueList::ShowRowText(TPropValue* row)
{
    Edit->setText(Q(row->Value));
    FEditDirty = false;
    RebuildHint();
}

// Takes the list that the owner left in the second slot along with the answer pcrNewList. After
// this call the caller's row pointer is stale and has to be fetched again; false means there is no
// row to go on with.
bool TClsValueList::TakeNewList(void* block[2])
{
    auto* list = static_cast<TPropList*>(block[1]);
    if (!list)
        return false;
    SetItem(list, true);
    // Selects again by index, which sets up the editor for the row now standing there and reports
    // it through OnEnterIndex.
    SetItemIndex(FItemIndex);
    return GetCurrentItem() != nullptr;
}

// ---------------------------------------------------------------- value button, list, calendar

void TClsValueList::OnBtnClick()
{
    if (FLock)
        return;
    TPropValue* row = GetCurrentItem();
    if (!row)
        return;
    // EditorMode was set when the editor of the selected row was set up. A second click on the
    // button closes an open list.
    if (EditorMode == 1) {
        if (!ListBox->isHidden()) {
            ListBox->hide();
            SetFocusEdit();
        } else {
            ShowListItem(FItemIndex);
        }
    } else if (EditorMode == 2) {
        ShowMonthCalendar();
    } else if (OnChangeProp) {
        const TPropChangeResult r = OnChangeProp(row, FItemIndex, pctButton, nullptr);
        // The owner may have replaced the rows while it answered, so the row is fetched again and
        // the answer is applied to the one now selected.
        row = GetCurrentItem();
        if (!row)
            return;
        auto show = [this](TPropValue* shown) { ShowRowText(shown); };
        if (r == pcrColorDialog)
            AskRowColor(row, EntryOrValue(row), true, show);
        else if (r == pcrFontDialog)
            RunFontAnswer(row, show);
        else
            ShowRowText(row);
    }
}

void TClsValueList::ShowListItem(int index)
{
    if (!OnChangeProp || index < 0 || index >= Rows.Count)
        return;
    TPropValue* row = Rows.Items[index];
    // Asked before the list is filled, which lets the owner prepare the entries at the last
    // moment.
    const TPropChangeResult r = OnChangeProp(row, FItemIndex, pctListOpen, nullptr);
    ListBox->clear();
    // Until the list is filled it belongs to no row, and OnLbxClick refuses a pick from it.
    FListRow = nullptr;
    if (index >= Rows.Count || Rows.Items[index] != row)
        return;  // the owner replaced the rows meanwhile
    if (r == pcrOk || r == pcrChanged) {
        if (!row->Items)
            return;
        QFont f = font();
        f.setPointSize(8);
        ListBox->setFont(f);
        for (const std::string& s : *row->Items) {
            auto* item = new QListWidgetItem(QString::fromStdString(s), ListBox);
            item->setSizeHint(QSize(0, 15));
        }
        // A row without an index is looked up by its text; when no entry matches exactly, no line
        // is preselected.
        int sel = static_cast<int>(row->ItemIndex);
        if (row->ItemIndex == -1)
            sel = ListBox->row(ListBox->findItems(Q(row->Value), Qt::MatchExactly).value(0));
        if (sel >= 0 && sel < ListBox->count())
            ListBox->setCurrentRow(sel);
        const int n = ListBox->count();
        // Three entries give 45 pixels; from eight on the height stays at 120, which is eight
        // lines of 15, and the list scrolls.
        ListBox->resize(ListBox->width(), n < 8 ? 15 * n : 120);
        FListRow = row;
        if (r == pcrChanged)
            Repaint();
    }
    const int lh = ListBox->height();
    // The list opens below the row and moves above it when the space is too short: in a grid 200
    // high with the editor at 164, a list of 45 would end at 227, so it goes to 119.
    int top = Edit->y() + H;
    if (top + lh > height())
        top = Edit->y() - lh;
    const int S = ScrollBar->isHidden() ? 0 : ScrollBar->width();
    ListBox->setGeometry(DividerPos + 1, top, std::max(width() - (DividerPos + 1) - S - 1, 1), lh);
    ListBox->show();
    ListBox->raise();
    // The keyboard stays in the editor; OnEditKeyDown passes arrows, Enter and Esc on to the open
    // list.
    SetFocusEdit();
}

void TClsValueList::OnLbxClick()
{
    TPropValue* row = GetCurrentItem();
    // The entries may still be those of another row, and their indexes would mean nothing for this
    // one.
    if (!row || FListRow != row) {
        ListBox->hide();
        return;
    }
    const intptr_t old = row->ItemIndex;
    // The owner is asked with the new index already in the row; old is kept to undo it.
    row->ItemIndex = ListBox->currentRow();
    if (OnChangeProp) {
        void* block[2] = {nullptr, nullptr};
        const TPropChangeResult r = OnChangeProp(row, FItemIndex, pctSelect, block);
        switch (r) {
        case pcrRepaint:
        case pcrChanged:
            Repaint();
            break;
        case pcrColorDialog:
            // Finished later, when the window has been answered. The chosen colour goes into Value
            // only, not into the list entry that was picked.
            AskRowColor(row, EntryOrValue(row), false, [this](TPropValue* picked) { FinishListPick(picked); });
            return;
        case pcrFontDialog:
            RunFontAnswer(row, [this](TPropValue* picked) { FinishListPick(picked); });
            return;
        case pcrReject:
            row->ItemIndex = old;
            ListBox->hide();
            Repaint();
            return;
        case pcrNewList:
            if (!TakeNewList(block)) {
                ListBox->hide();
                return;
            }
            // The row from before the call may be freed along with its list.
            row = GetCurrentItem();
            break;
        default:
            break;
        }
    }
    FinishListPick(row);
}

// Shared end of a pick, whether it finishes at once or after a colour or font window. Clearing
// FListRow makes a late click on the old entries harmless to the row.
void TClsValueList::FinishListPick(TPropValue* row)
{
    if (row->Kind == pkCheckList) {
        row->Checked = row->ItemIndex != 0;
        update();
    }
    // The index is -1 when the list had no current line; the row then shows Value.
    Edit->setText(row->ItemIndex == -1 ? Q(row->Value) : EntryText(row, row->ItemIndex));
    FEditDirty = false;
    RebuildHint();
    ListBox->hide();
    FListRow = nullptr;
    SetFocusEdit();
}

// Esc closes the list without touching the row's index; any other key stays with the list box.
bool TClsValueList::OnLbxKeyDown(QKeyEvent* e)
{
    if (e->key() != Qt::Key_Escape)
        return false;
    Edit->selectAll();
    ListBox->hide();
    return true;
}

void TClsValueList::ShowMonthCalendar()
{
    // An empty or unreadable text leaves the calendar on the date it showed last.
    if (!Edit->text().isEmpty()) {
        const QDate d = ParseDate(Edit->text());
        if (d.isValid())
            Calendar->setSelectedDate(d);
    }
    // Has to come before the height and width are read, which are wrong until the form has its
    // final size.
    PopupForm->adjustSize();
    const int ph = PopupForm->height();
    int top = Edit->y() + H;
    if (top + ph > height())
        top = Edit->y() - ph;
    const int right = Edit->geometry().right();
    // The form is placed in screen coordinates, with its right edge on the editor's: for a right
    // edge at 379 and a width of 200 it starts at 180. Whether it goes above or below was decided
    // in grid coordinates.
    PopupForm->move(mapToGlobal(QPoint(right - PopupForm->width() + 1, top)));
    PopupForm->show();
    PopupForm->raise();
}

void TClsValueList::OnMonthDblClick()
{
    PopupForm->hide();
    TPropValue* row = GetCurrentItem();
    if (!row)
        return;
    // Written in the first format that ParseDate tries, so the calendar finds the date again the
    // next time it opens.
    vqx::CopyToField(row->Value, Calendar->selectedDate().toString("yyyy-MM-dd").toStdString());
    Repaint();
}

// ---------------------------------------------------------------- check boxes

void TClsValueList::OnChkClick()
{
    TPropValue* row = GetCurrentItem();
    if (!row || row->Kind == pkCategory)
        return;
    // The box has already changed when this runs; the row is brought in line with it.
    row->Checked = CheckBox->isChecked();
    if (row->Kind == pkCheckList) {
        // A check list keeps its state as an index, entry 0 for off and 1 for on, and reports the
        // change as a selection.
        row->ItemIndex = row->Checked ? 1 : 0;
        if (OnChangeProp)
            OnChangeProp(row, FItemIndex, pctSelect, nullptr);
        // The owner may have handed other rows while it answered; only the pointer is compared.
        if (GetCurrentItem() == row)
            Repaint();
        return;
    }
    update();
}

// Toggles the row from a mouse press on its check mark. setChecked emits no clicked signal, so
// OnChkClick is called directly, and the box has to be set first because OnChkClick reads the
// state back from it.
void TClsValueList::ApplyCheck(TPropValue* row, bool checked)
{
    row->Checked = checked;
    row->ItemIndex = checked ? 1 : 0;
    CheckBox->setChecked(checked);
    OnChkClick();
}

// ---------------------------------------------------------------- editor events

void TClsValueList::OnEditEnter() { EditEntered = true; }

// Commits when the editor is left, but only after a real entry. DiscardEdit clears the same flag
// to prevent it. The commit may run a dialog that frees the grid, hence the guard before the flag
// is written.
void TClsValueList::OnEditExit()
{
    if (!EditEntered)
        return;
    QPointer<TClsValueList> self(this);
    bDataChange();
    if (self)
        EditEntered = false;
}

void TClsValueList::OnEditClick()
{
    if (!ListBox->isHidden())
        ListBox->hide();
}

// True stops the event, so the line edit does not select a word of its own.
bool TClsValueList::OnEditDblClick(QObject* sender)
{
    if (FLock)
        return true;
    auto* editor = qobject_cast<QLineEdit*>(sender);
    TPropValue* row = GetCurrentItem();
    if (!row || !editor)
        return false;
    if (!row->Enabled || row->ReadOnly) {
        editor->selectAll();
        return true;
    }
    if (IsChoiceKind(row->Kind)) {
        // The old index serves to undo a refusal and tells FinishChoiceStep whether there was a
        // step. With three entries, index 2 goes to (2 + 1) % 3 = 0.
        const intptr_t old = row->ItemIndex;
        // The wrap needs an entry at the current index; otherwise the index stays.
        if (old >= 0 && HasEntry(row, old))
            row->ItemIndex = (old + 1) % row->ItemCount();
        if (OnChangeProp) {
            void* block[2] = {nullptr, nullptr};
            const TPropChangeResult r = OnChangeProp(row, FItemIndex, pctDblClick, block);
            switch (r) {
            case pcrColorDialog:
                // The tail of the step runs in the callback, after the colour has landed in Value.
                AskRowColor(row, Edit->text().toStdString(), false,
                            [this, old](TPropValue* stepped) { FinishChoiceStep(stepped, old); });
                return true;
            case pcrFontDialog:
                if (old >= 0 && row->Items)
                    RunFontAnswer(row, [this, old](TPropValue* stepped) { FinishChoiceStep(stepped, old); });
                return true;
            case pcrReject:
                row->ItemIndex = old;
                Repaint();
                return true;
            case pcrChanged:
                Repaint();
                break;
            case pcrNewList:
                if (!TakeNewList(block))
                    return true;
                // Nothing of the old row may be used from here on; the tail works on the row of
                // the new list.
                row = GetCurrentItem();
                break;
            default:
                break;
            }
        }
        FinishChoiceStep(row, old);
        return true;
    }
    // The answer of the owner is not looked at, and false lets the line edit select the word under
    // the mouse as usual.
    if (row->Kind == pkEdit) {
        OnChangeProp(row, FItemIndex, pctDblClick, nullptr);
        return false;
    }
    if (row->Kind == pkEditButton || row->Kind == pkButton) {
        if (OnChangeProp) {
            const TPropChangeResult r = OnChangeProp(row, FItemIndex, pctDblClick, nullptr);
            // Fetched again, because the owner may have replaced the rows while it answered.
            row = GetCurrentItem();
            if (!row)
                return true;
            auto show = [this](TPropValue* shown) { ShowRowText(shown); };
            if (r == pcrColorDialog) {
                AskRowColor(row, Edit->text().toStdString(), true, show);
                return true;
            }
            if (r == pcrFontDialog) {
                RunFontAnswer(row, show);
                return true;
            }
            if (r == pcrChanged)
                Repaint();
        }
        ShowRowText(row);
        return true;
    }
    // The remaining kinds, such as pkCombo or pkDate, only get the cursor at the start, and their
    // selection is dropped.
    editor->setCursorPosition(0);
    return true;
}

// The tail of a double-click step through a choice row's entries.
void TClsValueList::FinishChoiceStep(TPropValue* row, intptr_t old)
{
    // Without an index or a list no step took place, and the editor keeps its text.
    if (old < 0 || !row->Items)
        return;
    if (row->Kind == pkCheckList) {
        row->Checked = row->ItemIndex != 0;
        Repaint();
    }
    Edit->setText(row->ItemIndex < 0 ? Q(row->Value) : EntryText(row, row->ItemIndex));
    FEditDirty = false;
    RebuildHint();
    Edit->selectAll();
}

// The editor of a locked grid is read-only and would refuse the key, so the text is put together
// here and handed to KeepTypedText, which marks it as typed. Nothing is sent to the owner.
void TClsValueList::HoldLockedKey(QObject* sender, QKeyEvent* e)
{
    auto* editor = qobject_cast<QLineEdit*>(sender);
    if (!editor || editor != ActiveEditor() || !TakesTyping(GetCurrentItem()))
        return;
    const int key = e->key();
    if (key == Qt::Key_Escape) {
        // What was kept is dropped as Esc drops typed text: nothing of it is sent later.
        if (FEditDirty)
            CancelEdit();
        return;
    }
    // Shortcuts are not text and must not end up in the kept entry.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return;
    // The first key replaces the row's value, as it would in the selected editor of an unlocked grid.
    QString text = FEditDirty ? editor->text() : QString();
    if (key == Qt::Key_Backspace) {
        // Nothing has been typed yet, and the row's own value must not be shortened. With the
        // value "12", the keys 4, 5 and Backspace leave "4".
        if (!FEditDirty)
            return;
        text.chop(1);
    } else {
        const QString typed = e->text();
        if (typed.isEmpty() || !typed.at(0).isPrint())
            return;  // Enter, arrows and the like: the entry waits for the lock to go
        // The filter may put another character in place of the typed one, and that one is then
        // appended.
        int k = typed.at(0).unicode();
        // The owner's key filter (the characters a row accepts) holds for kept keys too.
        if (OnEditKeyPress2) {
            OnEditKeyPress2(sender, k);
            if (k == 0)
                return;
        }
        text += QChar(k);
    }
    KeepTypedText(text);
}

// Decides about a key before the line edit sees it: the lock first, then Alt and Ctrl, then an
// open list, and at last moving between rows, committing and cancelling. True swallows the key.
bool TClsValueList::OnEditKeyDown(QObject* sender, QKeyEvent* e)
{
    // A locked grid swallows every key. KeyReady is asked here too, so that nothing is kept while
    // an earlier key is still being worked on.
    if (FLock) {
        if (KeyReady)
            HoldLockedKey(sender, e);
        return true;
    }
    if (!KeyReady)
        return true;
    // Owner calls made below may process further events. Keys arriving meanwhile find KeyReady
    // false and are swallowed, so a commit cannot start inside another one.
    TPropProcEnd guard(&KeyReady, this);
    const int key = e->key();
    // Without the keypad bit the owner's key handler sees a keypad key like its counterpart on the
    // main keys.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (mods & Qt::AltModifier) {
        // Alt+Down opens the list for rows that have one; any other Alt combination is left to the
        // line edit and the window.
        const TPropValue* row = GetCurrentItem();
        if (key == Qt::Key_Down && row && row->Enabled &&
            (row->Kind == pkListEdit || row->Kind == pkList || row->Kind == pkColorList || row->Kind == pkColor ||
             row->Kind == pkCombo || row->Kind == pkCheckList)) {
            ShowListItem(FItemIndex);
            return true;
        }
        return false;
    }
    // Ctrl+Up and Ctrl+Down are swallowed without changing the row; other Ctrl keys, such as copy
    // and paste, go on to the line edit.
    if (mods & Qt::ControlModifier)
        return key == Qt::Key_Up || key == Qt::Key_Down;

    // While the list is open the arrows move inside it, held at the first and last line, instead
    // of changing the selected row.
    if (!ListBox->isHidden()) {
        bool taken = true;
        if (key == Qt::Key_Up) {
            ListBox->setCurrentRow(std::max(ListBox->currentRow() - 1, 0));
        } else if (key == Qt::Key_Down) {
            ListBox->setCurrentRow(std::min(ListBox->currentRow() + 1, ListBox->count() - 1));
        } else if (enter) {
            TPropValue* row = GetCurrentItem();
            // Enter picks only when the entries shown belong to the selected row; otherwise the
            // list is just closed.
            if (row && FListRow == row) {
                const intptr_t old = row->ItemIndex;
                row->ItemIndex = ListBox->currentRow();
                Edit->setText(row->ItemIndex < 0 ? Q(row->Value) : EntryText(row, row->ItemIndex));
                FEditDirty = false;
                Edit->selectAll();
                ListBox->hide();
                FListRow = nullptr;
                if (row->Kind == pkCheckList)
                    row->Checked = row->ItemIndex > 0;
                // Row and editor already show the pick when the owner is asked. Only a refusal is
                // acted on, which puts back the index and the check mark.
                if (OnChangeProp && OnChangeProp(row, FItemIndex, pctSelect, nullptr) == pcrReject) {
                    row->ItemIndex = old;
                    if (row->Kind == pkCheckList)
                        row->Checked = old > 0;
                    Repaint();
                }
                update();
            } else {
                ListBox->hide();
            }
        } else if (key == Qt::Key_Escape) {
            // Closing the list cancels what was typed too: the row's value is shown again.
            ListBox->hide();
            FListRow = nullptr;
            CancelEdit();
            Edit->selectAll();
        } else {
            // Other keys go to the editor as usual, and the list stays open.
            taken = false;
        }
        RebuildHint();
        return taken;
    }

    TPropValue* row = GetCurrentItem();
    auto* editor = qobject_cast<QLineEdit*>(sender);
    // A commit may run a dialog, during which the grid may be freed.
    QPointer<TClsValueList> self(this);
    switch (key) {
    case Qt::Key_Up:
        // The commit has to come before the move, because bDataChange works on the selected row.
        // On the first row there is nowhere to go and nothing is committed.
        if (FItemIndex > 0) {
            if (row && row->Enabled)
                bDataChange();
            if (!self)
                return true;
            SetItemIndex(GetShowBeforItemIndex(FItemIndex));
            SetFocusEdit();
        }
        return true;
    case Qt::Key_Down:
        if (FItemIndex < Rows.Count - 1) {
            if (row && row->Enabled)
                bDataChange();
            if (!self)
                return true;
            SetItemIndex(GetShowNextItemIndex(FItemIndex));
            SetFocusEdit();
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // In a read-only editor the keys would only move an unseen cursor; in an editable one they
        // are left to the line edit.
        return editor && editor->isReadOnly();
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (row && row->Enabled)
            bDataChange();
        if (!self)
            return true;
        // Looked up again after the commit, since the answer may have set up the other editor. The
        // row stays selected with its whole text marked, so the next key starts a new value.
        if (QLineEdit* ed = ActiveEditor())
            ed->selectAll();
        update();
        SetFocusEdit();
        return true;
    case Qt::Key_Escape:
        // What the operator cancelled never reaches the owner: the row's value is back, and
        // leaving the editor later sends nothing. The key goes on (a dialog holding the grid closes).
        if (FEditDirty)
            CancelEdit();
        [[fallthrough]];
    default:
        // Esc arrives here as well and can be swallowed by the owner like any other unused key.
        if (OnEditKeyDown2) {
            int k = key;
            OnEditKeyDown2(sender, k, mods);
            return k == 0;
        }
        return false;
    }
}

// eventFilter calls this after OnEditKeyDown for the same event, even when that already took the
// key. Arrows and similar keys carry no text and end here without reaching the owner's filter.
bool TClsValueList::OnEditKeyPress(QObject* sender, QKeyEvent* e)
{
    if (FLock)
        return true;
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    int key = 0;
    if (enter) {
        if (auto* ed = qobject_cast<QLineEdit*>(sender))
            ed->selectAll();
        key = 0;
    } else {
        const QString text = e->text();
        if (text.isEmpty())
            return false;
        key = text.at(0).unicode();
        // Backspace, "(" and "&" go straight to the line edit without asking the filter.
        if (key == 8 || key == '(' || key == '&')
            return false;
    }
    if (OnEditKeyPress2) {
        const int typed = key;
        OnEditKeyPress2(sender, key);
        // When the filter changed the character, the original is swallowed and the new one
        // inserted by hand: "," turned into "." arrives as ".". A 0 inserts nothing.
        if (!enter && key != typed) {
            if (key != 0)
                if (auto* ed = qobject_cast<QLineEdit*>(sender))
                    ed->insert(QString(QChar(key)));
            return true;
        }
    }
    // Enter is always swallowed here; a character the filter left alone goes on to the line edit.
    return enter;
}

// Selects everything even when the editor had the focus already, so that the next key replaces the
// value.
void TClsValueList::SetFocusEdit()
{
    QLineEdit* e = ActiveEditor();
    if (!e)
        return;
    if (!e->hasFocus() && e->isEnabled())
        e->setFocus(Qt::OtherFocusReason);
    e->selectAll();
}

void TClsValueList::vSetFocus()
{
    if (GetCurrentItem())
        SetFocusEdit();
    else
        setFocus();
}

// Watches the two line edits and the list box. Focus events are only noted and still reach the
// editor, while for keys and double-clicks the handler's answer decides whether the editor gets
// them.
bool TClsValueList::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Edit || watched == MaskEdit) {
        switch (e->type()) {
        case QEvent::KeyPress: {
            auto* ke = static_cast<QKeyEvent*>(e);
            QPointer<TClsValueList> self(this);
            const bool down = OnEditKeyDown(watched, ke);
            // A commit inside the key handler may have run a dialog that freed the grid; no member
            // may be touched after that.
            if (!self)
                return true;
            const bool press = OnEditKeyPress(watched, ke);
            return down || press;
        }
        case QEvent::FocusIn:
            OnEditEnter();
            break;
        case QEvent::FocusOut: {
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            // Another window taking the activation (a dialog, a message box) is not leaving the editor.
            if (FExitAttached && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                OnEditExit();
            break;
        }
        case QEvent::MouseButtonPress:
            OnEditClick();
            break;
        case QEvent::MouseButtonDblClick:
            return OnEditDblClick(watched);
        default:
            break;
        }
    } else if (watched == ListBox && e->type() == QEvent::KeyPress) {
        return OnLbxKeyDown(static_cast<QKeyEvent*>(e));
    }
    return QWidget::eventFilter(watched, e);
}

bool TClsValueList::focusNextPrevChild(bool next)
{
    // An editor hidden while it has the focus (new rows, another row's kind) hands it here, not to
    // the next window: a list or tree there would take the focus as a pick of its first row.
    QWidget* f = QApplication::focusWidget();
    if (f && f != this && isAncestorOf(f) && f->isHidden() && isVisible()) {
        setFocus(Qt::OtherFocusReason);
        // ShowValue reads this flag and gives the focus to the next editor it shows, so that
        // typing can go on.
        FEditorFocusKept = true;
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

// ---------------------------------------------------------------- mouse

bool TClsValueList::GetCategoryLeftRect(int x, int, int index)
{
    // The caller has already turned the height into the index, so only x is checked here.
    if (index < 0 || index >= Rows.Count)
        return false;
    TPropValue* row = Rows.Items[index];
    if (row->Kind != pkCategory || x >= M)
        return false;
    // Only the flag flips. Scroll range, editors and picture are stale until the caller runs
    // HandleFoldChange.
    row->Expanded = !row->Expanded;
    return true;
}

void TClsValueList::HandleFoldChange()
{
    // Has to come first: folding changes the number of shown rows and with it the scroll bar,
    // which LayoutEditors reads.
    ShowScroll();
    if (!IsRowShown(FItemIndex))
        HideEditors();
    LayoutEditors();
    update();
}

void TClsValueList::mousePressEvent(QMouseEvent* e)
{
    if (FLock)
        return;
    QWidget* focus = QApplication::focusWidget();
    // The press brings the focus in from outside; ShowValue passes it on to the editor as soon as
    // one is set up.
    if (!focus || (focus != this && !isAncestorOf(focus)))
        FocusPending = true;
    const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
    const int r = GetItemIndexFromGraphY(y);
    const bool left = e->button() == Qt::LeftButton;
    bool folded = false;
    bool armed = false;
    if (left) {
        MouseHeld = true;
        // The fold flag flips at once, but the layout waits for HandleFoldChange below, after the
        // selection has moved to the category.
        folded = GetCategoryLeftRect(x, y, r);
    }
    // State 1 means that the mouse rests on the divider, as mouseMoveEvent found; the press then
    // starts a drag (state 2) and selects no row.
    if (DividerState == 1) {
        if (left)
            DividerState = 2;
    } else if (r != FItemIndex && r >= 0) {
        ListBox->hide();
        if (r < Rows.Count) {
            TPropValue* cur = GetCurrentItem();
            // A format row's mask editor is left like a plain editor: its text is committed, not dropped.
            if (cur && (cur->Kind == pkEdit || cur->Kind == pkCombo || cur->Kind == pkEditButton ||
                        cur->Kind == pkMask)) {
                QPointer<TClsValueList> self(this);
                const TPropValue* target = Rows.Items[r];
                // Once an edit has been sent, the button no longer counts as held, so later mouse
                // moves do not drag the selection along.
                if (bDataChange() && MouseHeld)
                    MouseHeld = false;
                if (!self)
                    return;
                // The owner may have handed another list while it answered.
                if (r >= Rows.Count || Rows.Items[r] != target) {
                    update();
                    return;
                }
            }
            TPropValue* row = Rows.Items[r];
            const int W = width(), S = ScrollBar->isHidden() ? 0 : ScrollBar->width();
            const int top = GetYOffsetFromIndex(r);
            // The band lies two pixels below the row's top: for a row at 36 it covers y 38 to 55.
            const bool inRowBand = y >= top + 2 && y < top + H + 2;
            // The button of this row is not shown yet, since it appears only when the row is
            // selected. The press is remembered and the timer carries it out afterwards.
            if (row->Enabled && !row->ReadOnly && HasButtonArea(row->Kind) && x >= W - S - kButtonWidth &&
                x < W - S && inRowBand)
                armed = true;
            // The old row was committed above where its kind asks for it; the focus changes during
            // the switch must not commit a second time with the emptied editor.
            const bool exitAttached = FExitAttached;
            FExitAttached = false;
            Edit->clear();
            SetItemIndex(r);
            // Folding is finished only now, when the category is the selected row and its editor
            // can be placed.
            if (folded)
                HandleFoldChange();
            folded = false;
            SetFocusEdit();
            FExitAttached = exitAttached;
            // A disabled or locked row keeps its check mark.
            if ((row->Kind == pkCheckEdit || row->Kind == pkCheckList) && row->Enabled && !row->ReadOnly &&
                x >= DividerPos + 2 && x < DividerPos + H + 2 && inRowBand)
                ApplyCheck(row, !row->Checked);
        }
    } else if (!ListBox->isHidden()) {
        // A press on the row that is already selected only closes its open list.
        ListBox->hide();
    }
    // Reached with the flag still set when the fold was on the row selected already.
    if (folded)
        HandleFoldChange();
    if (armed) {
        // The press on the value button is put off until this event is done; the mouse is no
        // longer held, so the selection does not follow it.
        ClickTimer->start();
        MouseHeld = false;
    }
}

void TClsValueList::OnDoEventTimer()
{
    // Stopped first, so that one arming gives one press.
    ClickTimer->stop();
    // Rows without a button of their own (a check-edit row) have nothing to press.
    if (!ValueButton->isHidden())
        ValueButton->click();
}

void TClsValueList::mouseMoveEvent(QMouseEvent* e)
{
    if (FLock)
        return;
    const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
    if (DividerState == 0 || DividerState == 1) {
        // The divider is caught one pixel to either side: at 150 that is x 149 to 151.
        if (x > DividerPos - 2 && x < DividerPos + 2) {
            setCursor(Qt::SplitHCursor);
            DividerState = 1;
        } else if (DividerState == 1) {
            unsetCursor();
            DividerState = 0;
        } else if (MouseHeld) {
            // With the button held the selection follows the mouse from row to row, and an open
            // list is closed since it belongs to the row being left.
            const int r = GetItemIndexFromGraphY(y);
            if (r != FItemIndex) {
                ListBox->hide();
                if (r >= 0 && r < Rows.Count) {
                    SetItemIndex(r);
                    SetFocusEdit();
                }
            }
        }
    } else if (DividerState == 2 && x > 30 && x < width() - 30) {
        // Positions within 30 pixels of either edge are ignored, so neither column can be dragged
        // away: in a grid 400 wide x runs from 31 to 369.
        DividerPos = x;
        LayoutEditors();
        update();
    }
}

void TClsValueList::mouseReleaseEvent(QMouseEvent*)
{
    if (FLock)
        return;
    MouseHeld = false;
    if (DividerState == 2) {
        // The next mouse move finds out again whether the mouse is over the divider.
        DividerState = 0;
        unsetCursor();
    }
}

void TClsValueList::mouseDoubleClickEvent(QMouseEvent*)
{
    if (FLock)
        return;
    if (OnDblName)
        OnDblName(GetCurrentItem(), FItemIndex);
    // Ends any drag that the first press began, so the mouse can move on without changing the
    // selection or the divider.
    MouseHeld = false;
    DividerState = 0;
}

bool TClsValueList::event(QEvent* e)
{
    // TCustomButton posts this event to its parent, so the button's own click handling is over
    // before the grid acts on it.
    if (e->type() == static_cast<QEvent::Type>(TCustomButton::ButtonEvent)) {
        if (!FLock)
            OnBtnClick();
        return true;
    }
    // An open list does not outlast the activation of its window.
    if (e->type() == QEvent::WindowDeactivate)
        ListBox->hide();
    return QWidget::event(e);
}
