// Property grid: construction, the row model, geometry, scrolling and painting.
#include "ClsValueList.h"
#include "FaultPoint.h"

#include "Drawbox.h"
#include "Tracedaq.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr const char* kTraceFile = "ClsValueList";

QColor Clr(TColor c) { return ColorToQColor(c); }

QString Q(const char* s) { return QString::fromUtf8(s); }

// DrawCell paints with TextShowMnemonic, where a single & is swallowed and underlines the next
// character. "R&D" becomes "R&&D" here and is painted as "R&D" again.
QString Doubled(QString s) { return s.replace('&', QStringLiteral("&&")); }

// The unit is tested by its first character, so a row with an empty Unit gets its text back
// without a trailing blank.
QString WithUnit(const TPropValue* row, const QString& text)
{
    return row->Unit[0] ? text + ' ' + Q(row->Unit) : text;
}

// Out-of-range input gives an empty string, so callers may pass a row's ItemIndex unchecked: with
// 3 entries, 0 to 2 give text, while -1, 3 or a null Items give nothing.
QString Entry(const TPropValue* row, intptr_t index)
{
    if (!row->Items || index < 0 || index >= static_cast<intptr_t>(row->Items->size()))
        return {};
    return QString::fromStdString((*row->Items)[static_cast<size_t>(index)]);
}

// The kinds that ShowData paints in its default branch. Other kinds that carry an option list,
// such as pkCheckList and pkListStatic, have cases of their own there and must stay out of this
// test.
bool IsListKind(int kind)
{
    return kind == pkListEdit || kind == pkList || kind == pkCombo || kind == pkDate || kind == pkMask;
}

// Pictures of the fold box, the check box and the combo button.
QImage MakeFoldingIcon()
{
    QImage img(18, 11, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Two boxes side by side, 9 pixels apart: the left one holds a minus, the right one gets the
    // extra vertical stroke that makes it a plus. ShowCategory cuts out the left half for an
    // unfolded category and the right half for a folded one.
    for (int half = 0; half < 2; ++half) {
        const int x = half * 9;
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.setBrush(Qt::white);
        p.drawRect(x, 1, 8, 8);
        p.setPen(Qt::black);
        p.drawLine(x + 2, 5, x + 6, 5);
        if (half == 1)
            p.drawLine(x + 4, 3, x + 4, 7);
    }
    return img;
}

// One strip with two cells of 16 pixels: empty box at x 0, ticked box at x 16. ShowData picks its
// source rectangle by these offsets, so the layout here and the rectangles there must change
// together.
QImage MakeCheckImgs()
{
    QImage img(32, 13, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    for (int half = 0; half < 2; ++half) {
        const int x = half * 16;
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(x + 1, 0, 12, 12);
        if (half == 1) {
            p.setPen(QPen(Qt::black, 2));
            p.drawLine(x + 3, 6, x + 6, 9);
            p.drawLine(x + 6, 9, x + 11, 3);
        }
    }
    return img;
}

// Drawn once at 17 by 17; DrawComboButton scales it to a square of H - 1, so the picture need not
// follow the row height.
QImage MakeComboBtn()
{
    QImage img(17, 17, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(QColor(0xA0, 0xA0, 0xA0));
    p.setBrush(QColor(0xEC, 0xEC, 0xEC));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const QPointF tri[3] = {QPointF(4.5, 6.5), QPointF(12.5, 6.5), QPointF(8.5, 11)};
    p.drawPolygon(tri, 3);
    return img;
}

}  // namespace

// ---------------------------------------------------------------- small window classes

TCustomButton::TCustomButton(QWidget* parent) : QToolButton(parent)
{
    // Without focus of its own, a click on the button leaves the keyboard with the editor that has
    // it.
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(false);
    // The click is passed on as a posted event, so the parent handles it from the event loop after
    // the click has finished. The parent is looked up at click time, and the event queue takes
    // ownership of the QEvent.
    connect(this, &QToolButton::clicked, this, [this] {
        if (QWidget* p = parentWidget())
            QCoreApplication::postEvent(p, new QEvent(static_cast<QEvent::Type>(ButtonEvent)));
    });
}

TWZPopupForm::TWZPopupForm(QWidget* owner)
    : QFrame(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    resize(138, 157);
    // A tool window that stays on top would keep floating over other programs, so it goes as soon
    // as the application is no longer the active one.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive)
            hide();
    });
}

void TWZPopupForm::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QFrame::keyPressEvent(e);
}

// ---------------------------------------------------------------- construction

TClsValueList::TClsValueList(QWidget* owner) : QWidget(owner)
{
    setObjectName("ClsValueList");
    // Qt does not clear the background before a paint. That holds because paintEvent copies Buffer
    // over the whole area left of the scroll bar, and the bar covers the rest.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // A click on the grid leaves the focus in the editor: only the kinds that commit on a press
    // on another row may commit, not every kind through the editor losing the focus.
    setFocusPolicy(Qt::TabFocus);
    QFont f("Tahoma");
    f.setPointSize(8);
    setFont(f);

    FoldingIcon = MakeFoldingIcon();
    CheckImgs = MakeCheckImgs();
    ComboBtn = MakeComboBtn();

    ScrollBar = new QScrollBar(Qt::Vertical, this);
    ScrollBar->setObjectName("ScrollBar");
    // These steps are starting values; ShowScroll replaces the page step as soon as the rows need
    // the bar.
    ScrollBar->setSingleStep(5 * H);
    ScrollBar->setPageStep(10 * H);
    ScrollBar->hide();
    connect(ScrollBar, &QScrollBar::valueChanged, this, &TClsValueList::OnScrlChange);

    // Both line editors are built alike and share one event filter. textEdited fires for typing
    // but not for setText, so filling an editor from a row does not mark it dirty.
    auto makeEdit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setFrame(false);
        e->setFixedHeight(H - 2);
        e->setTextMargins(0, 0, 0, 0);
        e->hide();
        e->installEventFilter(this);
        connect(e, &QLineEdit::textEdited, this, [this] {
            FEditDirty = true;
            NoteTypedRow();
        });
        return e;
    };
    Edit = makeEdit("Edit");
    MaskEdit = makeEdit("MaskEdit");

    ValueButton = new TCustomButton(this);
    ValueButton->setObjectName("ValueButton");
    ValueButton->setText("...");
    QFont bf = font();
    bf.setPointSize(6);
    bf.setBold(true);
    ValueButton->setFont(bf);
    ValueButton->setFixedSize(H + 1, H + 1);
    ValueButton->hide();
    // The grid acts on the click itself; the posted event stays answered for other wiring.
    disconnect(ValueButton, &QToolButton::clicked, nullptr, nullptr);
    // Has to come after the disconnect, which drops all receivers of clicked and would take this
    // connection with it.
    connect(ValueButton, &QToolButton::clicked, this, &TClsValueList::OnBtnClick);

    ListBox = new QListWidget(this);
    ListBox->setObjectName("ListBox");
    ListBox->resize(ListBox->width(), 150);
    ListBox->setUniformItemSizes(true);
    ListBox->setFocusPolicy(Qt::NoFocus);
    ListBox->setFrameStyle(QFrame::NoFrame);
    ListBox->setStyleSheet("QListWidget#ListBox{background:white}");
    ListBox->hide();
    ListBox->installEventFilter(this);
    connect(ListBox, &QListWidget::itemClicked, this, [this] { OnLbxClick(); });

    // A window of its own on the screen but still a child of the grid, so it is destroyed together
    // with it.
    PopupForm = new TWZPopupForm(this);
    PopupForm->setObjectName("PopupForm");
    auto* lay = new QVBoxLayout(PopupForm);
    lay->setContentsMargins(1, 1, 1, 1);
    Calendar = new QCalendarWidget(PopupForm);
    Calendar->setObjectName("Calendar");
    Calendar->setFocusPolicy(Qt::ClickFocus);
    Calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    lay->addWidget(Calendar);
    connect(Calendar, &QCalendarWidget::activated, this, &TClsValueList::OnMonthDblClick);
    PopupForm->hide();
    // Every child is owned by this widget alone: a throw from here on frees each once.
    vqx::FaultPoint("ValueList");

    CheckBox = new QCheckBox(this);
    CheckBox->setObjectName("CheckBox");
    CheckBox->setFixedWidth(15);
    CheckBox->setFixedHeight(H - 2);
    CheckBox->hide();
    connect(CheckBox, &QCheckBox::clicked, this, &TClsValueList::OnChkClick);

    // Only prepared here: the timer has its interval and its slot but does not run until something
    // starts it.
    ClickTimer = new QTimer(this);
    ClickTimer->setObjectName("ClickTimer");
    ClickTimer->setInterval(1);
    connect(ClickTimer, &QTimer::timeout, this, &TClsValueList::OnDoEventTimer);

    // For a widget not yet shown, Qt holds the resize event back until just before showing.
    // MaxView is therefore computed by hand, so that it is valid at once.
    resize(300, 100);
    MaxView = height() / H;
}

// The child widgets still exist in this body, since QWidget's destructor deletes them afterwards;
// that is why the timer and the dialogs can still be used here.
TClsValueList::~TClsValueList()
{
    // Only our pointers go: the rows and their option lists belong to the owner.
    ClickTimer->stop();
    // An open colour or font window goes with the grid; its answer must not come back to it.
    for (QDialog* d : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        d->disconnect(this);
    FListRow = nullptr;
    Rows.Clear();
    SourceList = nullptr;
}

// ---------------------------------------------------------------- rows

void TClsValueList::SetMarginVisible(bool visible)
{
    FMarginVisible = visible;
    update();
}

// Takes over the pointers of another list, not the rows themselves, so the rows must outlive their
// stay in the grid. The order is: announce the change, save typed text, drop the old rows, load
// the new ones, settle scrolling and selection, and then give the text back if it still fits.
void TClsValueList::SetItem(TPropList* list, bool repaint)
{
    EditEntered = false;
    // The same list handed in again is not read anew: rows added to it or taken from it since are
    // not picked up by this call, which at most repaints.
    if (list && list == SourceList) {
        if (repaint)
            update();
        return;
    }
    if (list != SourceList)
        emit RowsReplaced();
    // What the operator was typing goes with the editor; the same owner's same row handed back by
    // the next list gets it again (the rows themselves may be freed already: none is read here).
    if (list != SourceList && SourceList) {
        FDropped = {};
        QString typed;
        if (TypedText(typed))
            FDropped = {true, FTypedKey, SourceList, FTypedIndex, FTypedName, typed,
                        Edit->hasFocus() || MaskEdit->hasFocus() || (FEditorFocusKept && hasFocus())};
    }
    // While this is set, Paint returns at once, so a repaint set off by the steps below cannot
    // walk a half-filled Rows.
    Painting = true;
    // Kept for the choice made after loading. With 5 rows in the new list, an old index 3 stays 3,
    // while 4 becomes 5, which lies past the end and so selects nothing.
    const int oldIndex = FItemIndex;
    Rows.Clear();
    Edit->hide();
    MaskEdit->hide();
    ValueButton->hide();
    ListBox->hide();
    FListRow = nullptr;
    // This path returns without clearing FDropped, and the restore depends on it: going from list
    // A to null and back to A finds A still noted there. A direct change from A to B notes A,
    // which does not match B, so B gets no text.
    if (!list) {
        SourceList = nullptr;
        HideEditors();
        Painting = false;
        if (repaint)
            update();
        return;
    }
    // Rows gets one entry for each slot of the list, so ListIndex is the row's position in both at
    // this moment.
    for (int i = 0; i < list->Count; ++i) {
        TPropValue* row = list->Items[i];
        if (row)
            row->ListIndex = i;
        Rows.Add(row);
    }
    ShowScroll();
    // A selection at or past the new list's last row selects nothing.
    FItemIndex = oldIndex >= list->Count - 1 ? Rows.Count : oldIndex;
    // FDropped.List still holds the list that was left, so the comparisons below do not depend on
    // SourceList any more.
    SourceList = list;
    // Rows of another owner take over while the operator types into the editor: the keys that
    // follow were meant for the rows that went, so the new rows' editor does not take the keyboard
    // back (the grid keeps it and does nothing with them).
    if (FDropped.Held && FDropped.Keys && (FDropped.List != list || FDropped.Key != FTypedKey)) {
        FEditorFocusKept = false;
        FocusPending = false;
    }
    SetItemIndex(FItemIndex);
    if (FItemIndex < 0 || FItemIndex >= Rows.Count)
        HideEditors();
    // List, key, index and name must all agree before the text returns. A list that was refilled
    // with a different row at the same index fails on the name, and the text is dropped.
    if (FDropped.Held && FDropped.List == list && FDropped.Key == FTypedKey && FItemIndex == FDropped.Index &&
        FItemIndex >= 0 && FItemIndex < Rows.Count && Rows.Items[FItemIndex] &&
        FDropped.Name == Rows.Items[FItemIndex]->Name)
        KeepTypedText(FDropped.Text);
    // Typed text gets one chance only; left in place, it could turn up in a list loaded much
    // later.
    FDropped = {};
    Painting = false;
    if (repaint)
        update();
}

// Empties the grid but leaves the rows and their option lists untouched, unlike ClearAllItem.
// FExitAttached is off from before the editor is emptied until the rows are gone, so an early
// return added in between would leave it off.
void TClsValueList::Clear()
{
    emit RowsReplaced();
    FExitAttached = false;
    Edit->clear();
    HideEditors();
    ScrollBar->hide();
    FItemIndex = -1;
    ScrollPos = 0;
    EditEntered = false;
    Rows.Clear();
    FListRow = nullptr;
    FExitAttached = true;
    SourceList = nullptr;
    update();
}

// Besides emptying the grid, this deletes the option list of each row. The rows must therefore
// still be alive, each Items must come from new, and no two rows may share one list, or it would
// be deleted twice.
void TClsValueList::ClearAllItem()
{
    emit RowsReplaced();
    HideEditors();
    ScrollBar->hide();
    FItemIndex = -1;
    ScrollPos = 0;
    EditEntered = false;
    for (int i = Rows.Count - 1; i >= 0; --i) {
        if (TPropValue* row = Rows.Items[i]) {
            delete row->Items;
            // The row outlives this call and belongs to someone else, so it must not keep a
            // pointer to the deleted list.
            row->Items = nullptr;
        }
    }
    Rows.Clear();
    FListRow = nullptr;
    SourceList = nullptr;
    update();
}

// Appends a single row outside any list: ListIndex and SourceList stay as they are, and only the
// scroll range is brought up to date.
void TClsValueList::AddItem(TPropValue* row, bool repaint)
{
    Rows.Add(row);
    ShowScroll();
    if (repaint)
        update();
}

// Neither scrolls nor repaints. The next Paint counts the shown rows again and adjusts the scroll
// bar if the number differs.
bool TClsValueList::InsertItem(int index, TPropValue* row) { return Rows.Insert(index, row); }

// The selection is a position and not a row, so after exchanging the selected index FItemIndex
// points at the other row.
void TClsValueList::ExchangeItem(int a, int b) { Rows.Exchange(a, b); }

void TClsValueList::DelItem(int index)
{
    EditEntered = false;
    // Has to be checked before the delete, because afterwards the same index names the following
    // row. An open list of some other row stays open.
    if (index >= 0 && index < Rows.Count && Rows.Items[index] == FListRow) {
        FListRow = nullptr;
        ListBox->hide();
    }
    Rows.Delete(index);
    Edit->hide();
}

TPropValue* TClsValueList::GetItem(int index) { return Rows[index]; }

// Null stands for no selection, which covers both -1 and an index at or past the end, as SetItem
// and the clearing methods leave behind.
TPropValue* TClsValueList::GetCurrentItem() const
{
    return FItemIndex >= 0 && FItemIndex < Rows.Count ? Rows.Items[FItemIndex] : nullptr;
}

// Answers for a given height without moving the bar, so the divider can be placed before
// ShowScroll runs. With 10 rows shown and room for 8, 10 - 8 is above 0 and the bar's width
// counts; with room for 10 it is 0. It relies on ShownCount from the last ShowScroll.
int TClsValueList::ScrollBarWidthAt(int height) const
{
    const int fit = H > 0 ? height / H : 0;
    return ShownCount - fit > 0 ? ScrollBar->sizeHint().width() : 0;
}

int TClsValueList::NameColumnNeed() const
{
    // As ShowData draws a name: at 8 points, bold as the row says, from the margin plus 5.
    QFont plain = font();
    plain.setPointSize(8);
    QFont bold = plain;
    bold.setBold(true);
    const QFontMetrics plainMetrics(plain), boldMetrics(bold);
    // Only Visible is asked and not whether the category is unfolded, so names in folded
    // categories count too and unfolding one does not call for a wider column.
    int widest = 0;
    for (const TPropValue* row : Rows)
        if (row->Kind != pkCategory && row->Visible)
            widest = std::max(widest, (row->Bold ? boldMetrics : plainMetrics).horizontalAdvance(Q(row->Name)));
    return M + 5 + widest;
}

void TClsValueList::SetDividerPosCenter()
{
    // The width comes from the parent when there is one, less the scroll bar: a parent of 300 with
    // a bar of 16 puts the divider at 142.
    const int w = parentWidget() ? parentWidget()->width() : width();
    DividerPos = (w - ScrollBarWidthAt(height())) / 2;
    LayoutEditors();
    update();
}

// The list shares its parent with the editors and may overlap them, so it is raised when shown.
void TClsValueList::vSetShowList(bool show)
{
    ListBox->setVisible(show);
    if (show)
        ListBox->raise();
}

// isHidden asks about the list's own state; isVisible would also be false whenever the grid or its
// window is not on screen.
bool TClsValueList::bGetShowList() const { return !ListBox->isHidden(); }

void TClsValueList::SetLock(bool lock)
{
    if (lock == FLock)
        return;
    // What the operator typed, before or during the lock, stays in the editor across it: the
    // editor set up anew would otherwise show the row's value selected, and the next key typed
    // would replace all of it.
    QString typed;
    // Read before the flag changes and the editors are set up again, and put back after Repaint;
    // in any other order the text would be gone or overwritten.
    const bool held = TypedText(typed);
    FLock = lock;
    TraceSetPlace(3656, "TClsValueList::SetLock", kTraceFile);
    TraceMessage(2, "Lock : %d", lock ? 1 : 0);
    if (lock) {
        ValueButton->hide();
        ListBox->hide();
    }
    Repaint();
    if (held)
        KeepTypedText(typed);
}

void TClsValueList::SetLockOf(const TPropList* rows, bool lock)
{
    if (ShowsRowsOrNone(rows))
        SetLock(lock);
}

void TClsValueList::ShowStrings(const std::string& text)
{
    // Shown for reading only: it opens without waiting and goes when closed.
    auto* dlg = new QDialog(window());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setObjectName("StringEditor");
    dlg->setWindowTitle("String Editor");
    dlg->setFixedSize(300, 240);
    auto* memo = new QPlainTextEdit(dlg);
    memo->setGeometry(8, 8, 290 - 8, 190);
    // The memo takes its own copy, so the caller's string may go away while the dialog is still
    // open.
    memo->setPlainText(QString::fromStdString(text));
    auto* ok = new QPushButton("OK", dlg);
    auto* cancel = new QPushButton("Cancel", dlg);
    ok->setGeometry(130, 205, 75, 25);
    cancel->setGeometry(213, 205, 75, 25);
    // Both buttons merely close the dialog: nothing reads the memo back, so changes made in it are
    // lost either way.
    connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    dlg->open();
}

// ---------------------------------------------------------------- geometry

bool TClsValueList::IsRowShown(int index) const
{
    if (index < 0 || index >= Rows.Count)
        return false;
    const TPropValue* row = Rows.Items[index];
    if (!row->Visible)
        return false;
    // A category depends on its own Visible alone; being folded hides its rows but not the
    // category itself.
    if (row->Kind == pkCategory)
        return true;
    // The nearest category above decides, even one that is itself invisible.
    for (int j = index - 1; j >= 0; --j)
        if (Rows.Items[j]->Kind == pkCategory)
            return Rows.Items[j]->Expanded;
    // Rows ahead of the first category have nothing that could fold them.
    return true;
}

// Every walk below uses the same rule: a category row is shown when Visible and decides for its
// data rows by Expanded; a data row is shown when Visible and its category is unfolded.
int TClsValueList::GetYOffsetFromIndex(int index) const
{
    // Gives the top edge of the row in widget coordinates by adding H for each shown row above it.
    // With ScrollPos at 2 * H and three shown rows above, the result is -2H + 3H = H. A hidden row
    // gets the place where the next shown one starts.
    int y = -ScrollPos;
    bool unfolded = true;
    const int end = std::min(index, Rows.Count);
    for (int i = 0; i < end; ++i) {
        const TPropValue* row = Rows.Items[i];
        if (row->Kind == pkCategory) {
            unfolded = row->Expanded;
            if (row->Visible)
                y += H;
        } else if (unfolded && row->Visible) {
            y += H;
        }
    }
    // An index past the end with the list's lower edge above the top of the widget gives -1
    // instead of the real negative offset.
    if (index >= Rows.Count && y < 0)
        return -1;
    return y;
}

// The reverse of GetYOffsetFromIndex: it walks the lower edges of the shown rows in unscrolled
// coordinates. If H is 16, ScrollPos 16 and y 20, the point is at 36; the edges 16 and 32 do not
// exceed it, 48 does, so the third shown row is hit. Below the last row the result is -1.
int TClsValueList::GetItemIndexFromGraphY(int y) const
{
    int bottom = 0;
    bool unfolded = true;
    for (int i = 0; i < Rows.Count; ++i) {
        const TPropValue* row = Rows.Items[i];
        // Read before the Visible test, so that an invisible category still folds or unfolds the
        // rows under it.
        if (row->Kind == pkCategory)
            unfolded = row->Expanded;
        if (!row->Visible)
            continue;
        if (row->Kind == pkCategory || unfolded) {
            bottom += H;
            if (bottom > y + ScrollPos)
                return i;
        }
    }
    return -1;
}

// Adding ScrollPos cancels the scrolling, which leaves the number of shown rows above: 3 * H / H
// gives 3, whatever the scroll position.
int TClsValueList::GetShowIndexFromItemIndex(int index) const
{
    return (GetYOffsetFromIndex(index) + ScrollPos) / H;
}

int TClsValueList::GetVisibleItemCount() const
{
    int n = 0;
    bool unfolded = true;
    for (int i = 0; i < Rows.Count; ++i) {
        const TPropValue* row = Rows.Items[i];
        if (row->Kind == pkCategory) {
            unfolded = row->Expanded;
            n += row->Visible ? 1 : 0;
        } else if (unfolded && row->Visible) {
            ++n;
        }
    }
    return n;
}

// Returns index unchanged when no shown row follows, so a caller sees the end by getting its own
// index back. From -1 the search starts at row 0.
int TClsValueList::GetShowNextItemIndex(int index) const
{
    for (int i = std::max(index + 1, 0); i < Rows.Count; ++i)
        if (IsRowShown(i))
            return i;
    return index;
}

// Mirrors GetShowNextItemIndex. An index past the end is cut to Rows.Count, so the search then
// starts at the last row.
int TClsValueList::GetShowBeforItemIndex(int index) const
{
    for (int i = std::min(index, Rows.Count) - 1; i >= 0; --i)
        if (IsRowShown(i))
            return i;
    return index;
}

// Fits the scroll bar to the rows shown now. If H is 16, the height 160 and 20 rows are shown, 10
// fit: FScrollMax is 320, FScrollPage 160 and the bar runs from 0 to 160. At the end of that range
// the last row sits at the bottom.
int TClsValueList::ShowScroll()
{
    const int n = GetVisibleItemCount();
    const int fit = height() / H;
    if (n - fit > 0) {
        const bool wasHidden = ScrollBar->isHidden();
        FScrollMax = n * H;
        FScrollPage = static_cast<int>(static_cast<double>(FScrollMax) * fit / n);
        // Setting the range or the value would otherwise call OnScrlChange, which closes the
        // option list and lays out the editors in the middle of this update.
        const QSignalBlocker block(ScrollBar);
        ScrollBar->setRange(0, FScrollMax - FScrollPage);
        ScrollBar->setPageStep(FScrollPage);
        // Folding a category can shorten the content below the current position; without this the
        // view would stand past the last row.
        if (FScrollMax - FScrollPage < ScrollPos)
            ScrollPos = FScrollMax - FScrollPage;
        ScrollBar->setValue(ScrollPos);
        ScrollBar->setGeometry(width() - ScrollBar->sizeHint().width(), 0, ScrollBar->sizeHint().width(), height());
        ScrollBar->show();
        ScrollBarWidth = ScrollBar->width();
        // The bar takes its width from the value column, so the editors need a new layout only
        // when it appears or disappears.
        if (wasHidden)
            LayoutEditors();
    } else {
        FScrollMax = FScrollPage = 0;
        if (!ScrollBar->isHidden()) {
            ScrollBar->hide();
            ScrollPos = 0;
            ScrollBarWidth = 0;
            LayoutEditors();
        }
    }
    // Remembered for Paint, which compares it with a fresh count, and for ScrollBarWidthAt.
    ShownCount = n;
    return n;
}

// QScrollBar limits pos to its range itself, so callers need not.
void TClsValueList::SetScrollBarPosition(int pos)
{
    if (ScrollBar->isHidden())
        return;
    ScrollBar->setValue(pos);  // OnScrlChange follows when it moves
}

void TClsValueList::OnScrlChange(int position)
{
    // The open list was placed next to its row and would stay behind when the rows move.
    ListBox->hide();
    // Setting the value calls this slot again with the corrected position, and that inner call
    // does the scrolling; hence the return.
    if (position > FScrollMax - FScrollPage) {
        ScrollBar->setValue(FScrollMax - FScrollPage);
        return;
    }
    ScrollPos = position;
    LayoutEditors();
    update();
}

// One event moves the view by one row, however large its delta is, and stops at either end of the
// range. Moving the bar leads through OnScrlChange, which updates ScrollPos.
void TClsValueList::wheelEvent(QWheelEvent* e)
{
    if (ScrollBar->isHidden())
        return;
    const int delta = e->angleDelta().y();
    if (delta <= 0) {
        if (ScrollBar->value() < FScrollMax - FScrollPage)
            ScrollBar->setValue(std::min(ScrollBar->value() + H, FScrollMax - FScrollPage));
    } else if (ScrollBar->value() > 0) {
        ScrollBar->setValue(std::max(ScrollBar->value() - H, 0));
    }
    e->accept();
    update();
}

void TClsValueList::resizeEvent(QResizeEvent*)
{
    MaxView = height() / H;
    TraceSetPlace(2326, "TClsValueList::Resize", kTraceFile);
    TraceMessage(0, "Prop : Height(%d), MaxView(%d)", height(), MaxView);
    const int pw = parentWidget() ? parentWidget()->width() : width();
    // A divider past the visible width would hide the value column: centre it. The scroll bar is
    // the one of the new height (ShowScroll below shows or hides it).
    const int bar = ScrollBarWidthAt(height());
    if (pw - bar < DividerPos || DividerPos < 0)
        DividerPos = (pw - bar) / 2;
    // Comes after the divider is settled, because showing or hiding the bar lays out the editors
    // against it. The final LayoutEditors covers the case where the bar did not change.
    ShowScroll();
    if (!ScrollBar->isHidden())
        ScrollBar->setGeometry(width() - ScrollBar->width(), 0, ScrollBar->width(), height());
    LayoutEditors();
}

// ---------------------------------------------------------------- painting

void TClsValueList::paintEvent(QPaintEvent*)
{
    // The grid is drawn into Buffer first and then copied. If Paint is blocked because Painting is
    // set, the previous picture is shown again.
    Paint();
    QPainter p(this);
    const int S = ScrollBar->isHidden() ? 0 : ScrollBar->width();
    p.setClipRect(0, 0, width() - S, height());
    p.drawImage(0, 0, Buffer);
}

void TClsValueList::Paint()
{
    // Keeps the drawing from re-entering itself and holds it off while SetItem exchanges the rows.
    if (Painting)
        return;
    Painting = true;
    // Visible and Expanded can be changed directly in a row without telling the grid, so the count
    // is checked at each drawing. This must come before the widths below are read, since the bar
    // may appear or go.
    if (GetVisibleItemCount() != ShownCount)
        ShowScroll();
    ScrollBarWidth = ScrollBar->isHidden() ? 0 : ScrollBar->width();
    const int W = width();
    const int S = ScrollBarWidth;
    const int Ht = height();
    // A new image is made only when the size changes. Both sides are at least 1, because an image
    // of size 0 is null and cannot be painted on.
    if (Buffer.size() != QSize(std::max(W - S, 1), std::max(Ht, 1)))
        Buffer = QImage(std::max(W - S, 1), std::max(Ht, 1), QImage::Format_RGB32);
    QPainter p(&Buffer);
    p.setFont(font());
    // This fill and the gradient together cover the whole Buffer, which still holds the last
    // picture.
    p.fillRect(QRect(M, 0, W - S - M, Ht), Qt::white);
    GradientFillRect(p, QRect(0, 0, M, Ht), 0xFFFFFF, LeftMarginClr, 0);
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    p.drawLine(DividerPos, 1, DividerPos, Ht);

    int y = -ScrollPos;
    bool unfolded = true;
    for (int i = 0; i < Rows.Count; ++i) {
        TPropValue* row = Rows.Items[i];
        if (row->Kind == pkCategory)
            unfolded = row->Expanded;
        if (!row->Visible)
            continue;
        if (row->Kind != pkCategory && !unfolded)
            continue;
        // Whatever follows lies below the visible area, so the walk can stop. Rows above the top
        // are different: they are not drawn, but y must still count them.
        if (y > Ht)
            break;
        if (row->Kind == pkCategory) {
            if (y >= -H)
                ShowCategory(p, row, y, unfolded);
        } else if (y > -H) {
            ShowData(p, row, y);
        }
        y += H;
    }
    // Drawn last because it paints over what ShowData put there. A selected row in a folded
    // category is skipped, as its offset would belong to another row.
    if (FItemIndex >= 0 && FItemIndex < Rows.Count && IsRowShown(FItemIndex)) {
        TPropValue* row = Rows.Items[FItemIndex];
        const int sy = GetYOffsetFromIndex(FItemIndex);
        if (row->Kind == pkCategory)
            ShowSelectCategory(p, row, sy);
        else
            ShowSelectData(p, row, sy);
    }
    if (FMarginVisible) {
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.drawLine(M, 0, M, Ht);
    }
    p.end();
    // Runs after the painter has released Buffer and while Painting is still set, so a Paint it
    // might set off returns at once.
    SyncEditorText();
    Painting = false;
}

// Blends in up to 256 strips, left to right for style 0 and top to bottom for style 1; other
// styles draw nothing. Red is the lowest byte of a TColor and blue the third.
void TClsValueList::GradientFillRect(QPainter& p, const QRect& r, TColor from, TColor to, int style)
{
    if (style != 0 && style != 1)
        return;
    const int fr = from & 0xFF, fg = (from >> 8) & 0xFF, fb = (from >> 16) & 0xFF;
    const int tr = to & 0xFF, tg = (to >> 8) & 0xFF, tb = (to >> 16) & 0xFF;
    const int extent = style == 0 ? r.width() : r.height();
    for (int i = 0; i < 256; ++i) {
        // A strip ends where the next one begins, so no gaps appear. Across 16 pixels most of the
        // 256 steps have no width and are skipped, which leaves 16 strips of one pixel.
        const int a = MulDiv(i, extent, 256);
        const int b = MulDiv(i + 1, extent, 256);
        if (b <= a)
            continue;
        const QColor c(fr + MulDiv(i, tr - fr, 255), fg + MulDiv(i, tg - fg, 255), fb + MulDiv(i, tb - fb, 255));
        if (style == 0)
            p.fillRect(QRect(r.left() + a, r.top(), b - a, r.height()), c);
        else
            p.fillRect(QRect(r.left(), r.top() + a, r.width(), b - a), c);
    }
}

// Pass doubled for text in which & is an ordinary character. Without it, & marks the following
// letter with an underline.
void TClsValueList::DrawCell(QPainter& p, const QRect& r, const QString& text, TColor color, bool doubled)
{
    p.setPen(Clr(color));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
               doubled ? Doubled(text) : text);
}

void TClsValueList::DrawComboButton(QPainter& p, int y)
{
    const int W = width(), S = ScrollBarWidth;
    p.drawImage(QRect(W - H - S, y + 1, H - 1, H - 1), ComboBtn);
}

void TClsValueList::DrawSwatch(QPainter& p, int y, const std::string& colorText)
{
    const int D = DividerPos;
    const QRect sw(D + 2, y + 1, H - 5, H - 4);
    p.fillRect(sw, Clr(ColorFromString(colorText, TColor(0))));
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect covers one pixel more than the rectangle's size each way; the
    // adjustment keeps the frame on the filled area.
    p.drawRect(sw.adjusted(0, 0, -1, -1));
}

// Drawing corrects the row itself: with 3 entries an ItemIndex of 5 becomes 2, and with an empty
// list it becomes -1. Callers must therefore test for a negative index again afterwards. A missing
// list or a negative index is left alone.
void TClsValueList::ClampItemIndex(TPropValue* row, int line, const char* format)
{
    const int count = row->ItemCount();
    if (!row->Items || row->ItemIndex < count)
        return;
    TraceSetPlace(line, "TClsValueList::ShowData", kTraceFile);
    TraceMessage(2, format, row->Name, count, static_cast<int>(row->ItemIndex));
    row->ItemIndex = count - 1;
}

void TClsValueList::ShowCategory(QPainter& p, const TPropValue* row, int y, bool unfolded)
{
    const int W = width();
    GradientFillRect(p, QRect(QPoint(M + 1, y + 1), QPoint(W - 1, y + H - 1)), CategoryBeginClr, CategoryEndClr, 1);
    QFont f = font();
    f.setPointSize(8);
    f.setBold(true);
    p.setFont(f);
    DrawCell(p, QRect(QPoint(M + 5, y - 1), QPoint(W - 1, y + H)), Q(row->Name), 0x000080, false);
    p.setFont(font());
    const QRect src = unfolded ? QRect(0, 0, 9, 11) : QRect(9, 0, 9, 11);
    p.drawImage(QRect(QPoint(2, y + 4), QPoint(M - 2, y + M + 3)), FoldingIcon, src);
}

void TClsValueList::ShowData(QPainter& p, TPropValue* row, int y)
{
    const int W = width(), S = ScrollBarWidth, D = DividerPos;
    // Decides the colours throughout: rows that are not active are painted in SelectColor alone.
    const bool active = IsActive(row);
    QFont f = font();
    f.setPointSize(8);
    f.setBold(row->Bold);
    p.setFont(f);
    const QRect nameRect(QPoint(M + 5, y), QPoint(D - 1, y + H - 2));
    auto valueRect = [&](int right) { return QRect(QPoint(D + 2, y + 1), QPoint(right - 1, y + H - 4)); };

    // Only active read-only rows end here, whatever their kind, without button, swatch or check
    // mark. An inactive read-only row goes through the switch below like the others.
    if (row->ReadOnly && active) {
        DrawCell(p, nameRect, Q(row->Name), 0x808080, false);
        if (row->ItemIndex < 0) {
            DrawCell(p, valueRect(W), WithUnit(row, Q(row->Value)), 0x808080, true);
        } else if (row->Items) {
            // An empty list makes the index -1 here, which is why the next statement checks it
            // once more and falls back to Value.
            ClampItemIndex(row, 827, "error : property index, %s, %d, %d");
            DrawCell(p, valueRect(W), row->ItemIndex >= 0 ? Entry(row, row->ItemIndex) : WithUnit(row, Q(row->Value)),
                     0x808080, true);
        } else {
            DrawCell(p, valueRect(W - H - S), Q(row->Value), 0x808080, false);
        }
        p.setFont(font());
        return;
    }

    const TColor nameColor = active ? 0x800000 : SelectColor;
    const TColor valueColor = active ? 0x800000 : SelectColor;
    const TColor grey = active ? 0x808080 : SelectColor;
    if (row->Marked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0, 0));
        p.drawEllipse(QRect(QPoint(1, y + 1), QPoint(M - 3, y + H - 3)));
        p.setBrush(Qt::NoBrush);
    }
    DrawCell(p, nameRect, Q(row->Name), nameColor, false);

    switch (row->Kind) {
    case pkEditButton:
    case pkButton: {
        DrawCell(p, valueRect(W - H - S), WithUnit(row, Q(row->Value)), grey, true);
        p.setPen(QPen(Clr(valueColor), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(W - H - S + 0.5, y + 1.5, H - 2, H - 3), 3, 3);
        p.setPen(Clr(valueColor));
        p.drawText(QRect(QPoint(W - H - S + 2, y + 1), QPoint(W - 2 - S, y + H - 2)), Qt::AlignCenter, "...");
        break;
    }
    case pkEdit:
        DrawCell(p, valueRect(W), WithUnit(row, Q(row->Value)), valueColor, true);
        break;
    case pkStatic:
        DrawCell(p, valueRect(W), WithUnit(row, Q(row->Value)), grey, true);
        break;
    case pkColorList:
    case pkColor: {
        // An index outside the list falls back to Value for both the swatch and the text, so the
        // two show the same colour.
        const bool hasEntry = row->ItemIndex >= 0 && row->ItemIndex < row->ItemCount();
        const std::string text = hasEntry ? row->SelectedItem() : std::string(row->Value);
        DrawSwatch(p, y, text);
        DrawCell(p, QRect(QPoint(D + H + 2, y + 1), QPoint(W - 1, y + H - 4)), WithUnit(row, QString::fromStdString(text)),
                 valueColor, true);
        p.setPen(QPen(Clr(valueColor), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(W - H - S + 0.5, y + 1.5, H - 2, H - 3), 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(Clr(valueColor));
        const QPoint tri[3] = {QPoint(W - H - S + 4, y + 8), QPoint(W - S - 6, y + 8),
                               QPoint(W - S - H + (H - 6) / 2 + 2, y + H - 6)};
        p.drawPolygon(tri, 3);
        p.setBrush(Qt::NoBrush);
        break;
    }
    case pkCheckEdit: {
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(QPoint(D + 2, y + 1), QPoint(D + H - 4, y + H - 4)));
        if (row->Checked) {
            p.setPen(QPen(Clr(valueColor), 2));
            p.drawLine(D + 5, y + 6, D + H / 2 - 2, y + H - 6);
            p.drawLine(D + H / 2 - 2, y + H - 6, D + H / 2 + 2, y + 3);
        }
        DrawCell(p, QRect(QPoint(D + H + 2, y + 1), QPoint(W - 1, y + H - 4)), WithUnit(row, Q(row->Value)),
                 valueColor, true);
        break;
    }
    case pkCheckList: {
        // Either sign is enough for a tick: entry 1 selected, or the Checked flag.
        const bool ticked = row->ItemIndex == 1 || row->Checked;
        p.drawImage(QRect(D + 2, y + 1, 16, 14), CheckImgs, ticked ? QRect(16, 0, 16, 13) : QRect(0, 0, 16, 13));
        // Without an entry at ItemIndex the row shows its Value instead of reading past the list.
        const bool hasEntry = row->ItemIndex >= 0 && row->ItemIndex < row->ItemCount();
        const QString text = hasEntry ? Entry(row, row->ItemIndex) : Q(row->Value);
        DrawCell(p, QRect(QPoint(D + H + 2, y + 1), QPoint(W - H - 1, y + H - 4)), WithUnit(row, text), valueColor,
                 true);
        DrawComboButton(p, y);
        break;
    }
    case pkListStatic: {
        QString text;
        // Value stands in for the entry in three cases: a negative index, no list, and an empty
        // list, where the clamping below turns the index into -1. The unit is not added in any of
        // them.
        if (row->ItemIndex < 0) {
            text = Q(row->Value);
            DrawCell(p, valueRect(W), text, grey, false);
            break;
        }
        if (!row->Items) {
            TraceSetPlace(1064, "TClsValueList::ShowData", kTraceFile);
            TraceMessage(2, "error : property index, %s, %d", row->Name, static_cast<int>(row->ItemIndex));
            DrawCell(p, valueRect(W), Q(row->Value), grey, false);
            break;
        }
        ClampItemIndex(row, 1068, "error : property index, %s, %d, %d");
        DrawCell(p, valueRect(W), row->ItemIndex >= 0 ? Entry(row, row->ItemIndex) : Q(row->Value), grey,
                 row->ItemIndex >= 0);
        break;
    }
    default:
        if (IsListKind(row->Kind)) {
            if (row->ItemIndex >= 0 && row->Items)
                ClampItemIndex(row, active ? 1123 : 1096,
                               "error : property index, %s, List Count(%d), Index(%d)");
            // The unit goes with Value but not with a list entry. An index of 0 or more without a
            // list leaves the cell empty, because Entry then returns nothing.
            const QString text = row->ItemIndex < 0 ? WithUnit(row, Q(row->Value)) : Entry(row, row->ItemIndex);
            if (active) {
                DrawCell(p, valueRect(W - H - S - 1), text, valueColor, true);
                // After the clamping the index is below the count whenever a list exists, so in
                // effect an active row of these kinds shows the button if it has an option list.
                if (row->Items && row->ItemCount() > row->ItemIndex)
                    DrawComboButton(p, y);
            } else {
                DrawCell(p, valueRect(W), text, SelectColor, false);
            }
        }
        break;
    }
    p.setFont(font());
}

// A selected category looks like any other: what ShowCategory drew stays as it is.
void TClsValueList::ShowSelectCategory(QPainter&, const TPropValue*, int) {}

void TClsValueList::ShowSelectData(QPainter& p, TPropValue* row, int y)
{
    const int W = width(), D = DividerPos;
    const bool active = IsActive(row);
    QFont f = font();
    f.setPointSize(8);
    f.setBold(row->Bold);
    p.setFont(f);
    // This covers the name that ShowData has drawn, so the name is painted again further down,
    // black for an active row and white otherwise.
    p.fillRect(QRect(QPoint(M + 1, y + 1), QPoint(D - 1, y + H - 1)), Clr(SelectColor));
    if (row->Marked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0, 0));
        p.drawEllipse(QRect(QPoint(1, y + 1), QPoint(M - 3, y + H - 3)));
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(active ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80));
    p.drawRect(QRect(QPoint(M + 1, y + 1), QPoint(D - 2, y + H - 2)));
    DrawCell(p, QRect(QPoint(M + 5, y + 1), QPoint(D - 1, y + H - 2)), Q(row->Name), active ? 0x000000 : 0xFFFFFF,
             false);
    p.setPen(QPen(Clr(SelectColor), 1, Qt::DotLine));
    p.drawRect(QRect(QPoint(D + 1, y + 1), QPoint(W - 2, y + H - 1)));
    QFont arrows("Tahoma");
    arrows.setPointSize(8);
    p.setFont(arrows);
    p.setPen(Qt::black);
    const QFontMetrics fm(arrows);
    // Drawing at a point sets the baseline and not the top edge, hence the added ascent. The two
    // signs stand 4 pixels apart and form the row marker in the margin.
    p.drawText(0, y + 2 + fm.ascent(), ">");
    p.drawText(4, y + 2 + fm.ascent(), ">");
    // The check box widget stands where the painted check frame is.
    if (active && !row->ReadOnly && (row->Kind == pkCheckEdit || row->Kind == pkCheckList))
        p.fillRect(QRect(QPoint(D + 2, y), QPoint(D + H - 1, y + H - 4)), Qt::white);
    if (active && !row->ReadOnly && (row->Kind == pkColorList || row->Kind == pkColor)) {
        const bool hasEntry = row->ItemIndex >= 0 && row->ItemIndex < row->ItemCount();
        // Chooses between entry and Value as ShowData does, so the selected row shows the same
        // colour as before it was selected.
        DrawSwatch(p, y, hasEntry ? row->SelectedItem() : std::string(row->Value));
    }
    p.setFont(font());
}
