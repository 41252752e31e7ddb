#pragma once
// The owner-drawn property grid: two columns (name, value) of TPropValue rows under folding
// category rows, with one in-place editor for the selected row. The grid never owns the rows;
// every edit goes to the owner through OnChangeProp, whose answer keeps, undoes or extends it.
#include "PropValue.h"

#include <QFrame>
#include <QImage>
#include <QToolButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QCalendarWidget;
class QCheckBox;
class QFont;
class QLineEdit;
class QListWidget;
class QScrollBar;
class QTimer;
class QKeyEvent;

// A colour as 0x00BBGGRR; system colours have the top byte 0xFF and their index below.
using TColor = uint32_t;

// Reads a colour constant name ("clRed"), a hexadecimal "$00BBGGRR" / "0x..." or a decimal
// number. False for anything else (the colour is then left unchanged).
bool StringToColor(std::string_view text, TColor& color);
// The same with a fallback for texts that name no colour.
TColor ColorFromString(std::string_view text, TColor fallback);
// The constant name when the colour has one, else "$00BBGGRR".
std::string ColorToString(TColor color);
// Screen colour of a TColor (system colours resolved through the application palette).
QColor ColorToQColor(TColor color);
TColor QColorToColor(const QColor& color);
// The font text of a font row: family, ",", size in points, ",", the colour text.
std::string FontToString(const QFont& font, TColor color);

// Zeroes the field and copies the text cut to size - 1 bytes; false (field untouched) when the
// field already holds exactly that text.
bool CopyToBuffer(char* field, int size, std::string_view text);
// Decimal value of the text as strtol reads it; 0 when it does not start with a number.
int TextToInt(const char* text);

// Clears a flag byte for its lifetime: the grid's re-entry guard of key handling.
// With an owner, the flag is only set again while the owner lives (a dialog run meanwhile may
// have freed it).
class TPropProcEnd {
public:
    explicit TPropProcEnd(bool* flag, QObject* owner = nullptr) : m_flag(flag), m_owner(owner), m_owned(owner)
    {
        *m_flag = false;
    }
    ~TPropProcEnd()
    {
        if (!m_owned || m_owner)
            *m_flag = true;
    }
    TPropProcEnd(const TPropProcEnd&) = delete;
    TPropProcEnd& operator=(const TPropProcEnd&) = delete;

private:
    bool* m_flag;
    QPointer<QObject> m_owner;
    bool m_owned;
};

// The value button: a flat button that, unless rewired, asks its parent to act by a posted event.
class TCustomButton : public QToolButton {
    Q_OBJECT
public:
    // Event type the button sends to its parent when clicked.
    static constexpr int ButtonEvent = 1000 + 100;
    explicit TCustomButton(QWidget* parent);
};

// Calendar pop-up: floats above the grid's window; Escape or the application losing the
// activation closes it.
class TWZPopupForm : public QFrame {
    Q_OBJECT
public:
    explicit TWZPopupForm(QWidget* owner);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

using TEnterIndexEvent = TClosure<void(TPropValue* sender, int index)>;
using TNotifyEvent = TClosure<void(QObject* sender)>;
// Key-down of an editor that the grid does not use: key is a Qt::Key, set it to 0 to swallow.
using TEditKeyDownEvent = TClosure<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
// Character typed into an editor (Unicode code point; Enter arrives as 0). Set to 0 to drop it.
using TEditKeyPressEvent = TClosure<void(QObject* sender, int& key)>;

class TClsValueList : public QWidget {
    Q_OBJECT
public:
    explicit TClsValueList(QWidget* owner = nullptr);
    // Touches no row: the rows belong to the owner's list, which may be gone already.
    ~TClsValueList() override;

    // ---- properties
    bool MarginVisible() const { return FMarginVisible; }
    void SetMarginVisible(bool visible);
    int Count() const { return Rows.Count; }
    int GetCount() const { return Rows.Count; }
    int ItemIndex() const { return FItemIndex; }
    // While locked the grid takes no edit; keys typed into the editor of a row that takes typing
    // are kept there as typed and go with its entry once the lock is off (never a part of them).
    void SetLock(bool lock);
    bool GetLock() const { return FLock; }
    // The lock of the owner of rows: set only while the grid shows those rows, or none (the owner
    // is about to hand them); another owner's lock on its own rows is not this one's to lift.
    void SetLockOf(const TPropList* rows, bool lock);
    // Whether the grid shows rows, or none: what an owner of rows may touch (its lock, its row hint).
    bool ShowsRowsOrNone(const TPropList* rows) const { return !SourceList || SourceList == rows; }

    TPropChangeEvent OnChangeProp;
    TEnterIndexEvent OnEnterIndex;
    TNotifyEvent OnChange;
    TEnterIndexEvent OnDblName;
    TEditKeyDownEvent OnEditKeyDown2;
    TEditKeyPressEvent OnEditKeyPress2;

    TColor LeftMarginClr = 0xC0C0C0;
    TColor CategoryBeginClr = 0xFFFFFF;
    TColor CategoryEndClr = 0xC0C0C0;

    // ---- rows
    void SetItem(TPropList* list, bool repaint);
    TPropList* GetSourceList() const { return SourceList; }
    void Clear();
    void ClearAllItem();
    void AddItem(TPropValue* row, bool repaint);
    bool InsertItem(int index, TPropValue* row);
    void ExchangeItem(int a, int b);
    void DelItem(int index);
    // Raises EArrayBounds for an index outside the rows.
    TPropValue* GetItem(int index);
    TPropValue* GetCurrentItem() const;

    void SetItemIndex(int index);
    void SetDividerPosCenter();
    void vSetShowList(bool show);
    bool bGetShowList() const;
    int ShowScroll();
    void ShowStrings(const std::string& text);

    // ---- geometry (client pixels)
    int RowHeight() const { return H; }
    int MarginWidth() const { return M; }
    int GetDividerPos() const { return DividerPos; }
    // Moves the divider; a position past the visible width is pulled in at the next resize.
    void SetDividerPos(int x)
    {
        DividerPos = x;
        update();
    }
    int GetScrollBarWidth() const { return ScrollBarWidth; }
    // The scroll bar's width the grid will have at this height: 0 when the shown rows fit.
    int ScrollBarWidthAt(int height) const;
    // Where the divider must stand at least for every row's name to show whole (rows hidden by
    // their own Visible do not count; those of a folded category do).
    int NameColumnNeed() const;
    int GetScrollPos() const { return ScrollPos; }
    int GetMaxView() const { return MaxView; }
    int GetShownCount() const { return ShownCount; }
    int GetEditorMode() const { return EditorMode; }
    // Scroll range as maximum and page size (the bar's position runs 0 .. maximum - page).
    int ScrollMaximum() const { return FScrollMax; }
    int ScrollPageSize() const { return FScrollPage; }

    int GetYOffsetFromIndex(int index) const;
    int GetItemIndexFromGraphY(int y) const;
    int GetShowIndexFromItemIndex(int index) const;
    int GetVisibleItemCount() const;
    int GetShowNextItemIndex(int index) const;
    int GetShowBeforItemIndex(int index) const;
    bool IsRowShown(int index) const;
    // Folds or unfolds the category row at index when x lies in the margin; true when it did.
    bool GetCategoryLeftRect(int x, int y, int index);

    // ---- editing
    bool bDataChange();
    // Drops what was typed in the editor: the editor shows the row's value again and nothing is sent.
    void DiscardEdit();
    // The same, leaving the editor entered: Esc in an open editor.
    void CancelEdit();
    // What was typed into the open editor and not yet entered; false when nothing was.
    bool TypedText(QString& text) const;
    // The open editor shows text as typed (a refill of the same row keeps what the operator typed).
    void KeepTypedText(const QString& text);
    // Whose rows the owner hands (a unit of a device plug-in whose units share one list): text
    // typed into a row and dropped with the rows comes back only with the same owner's same row.
    void SetTypedKey(const void* key) { FTypedKey = key; }
    void ShowListItem(int index);
    void ShowMonthCalendar();
    void SetFocusEdit();
    void vSetFocus();
    static bool IsMinMax(const TPropValue* row);
    static bool CopyString(char* field, int size, std::string_view text);
    // Open the colour or font window without waiting. done gets the choice, or start when
    // cancelled (the font's flag says which); nothing is called once the grid is gone.
    void AskColor(TColor start, std::function<void(TColor)> done);
    void AskFont(const QFont& start, std::function<void(bool, const QFont&)> done);

    // The off-screen picture of the last paint.
    const QImage& GetBuffer() const { return Buffer; }

signals:
    // The grid takes another list of rows or none: what an owner showed beside the old rows
    // (a row hint, a key filter) is no longer about the rows on show.
    void RowsReplaced();

public slots:
    void OnScrlChange(int position);
    void OnBtnClick();
    void OnLbxClick();
    void OnChkClick();
    void OnMonthDblClick();
    void OnDoEventTimer();
    void OnEditEnter();
    void OnEditExit();
    void OnEditClick();
    // Answer true when the key was taken by the grid.
    bool OnEditKeyDown(QObject* sender, QKeyEvent* e);
    bool OnEditKeyPress(QObject* sender, QKeyEvent* e);
    bool OnEditDblClick(QObject* sender);
    bool OnLbxKeyDown(QKeyEvent* e);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool focusNextPrevChild(bool next) override;

private:

    // painting
    void Paint();
    void ShowCategory(QPainter& p, const TPropValue* row, int y, bool unfolded);
    void ShowData(QPainter& p, TPropValue* row, int y);
    void ShowSelectCategory(QPainter& p, const TPropValue* row, int y);
    void ShowSelectData(QPainter& p, TPropValue* row, int y);
    void GradientFillRect(QPainter& p, const QRect& r, TColor from, TColor to, int style);
    void DrawCell(QPainter& p, const QRect& r, const QString& text, TColor color, bool doubled);
    void DrawComboButton(QPainter& p, int y);
    void DrawSwatch(QPainter& p, int y, const std::string& colorText);
    void ClampItemIndex(TPropValue* row, int line, const char* format);

    // editors
    void ShowValue();                 // set up the editor of the selected row from the row
    void ShowCategoryEditor(const TPropValue* row);
    void LayoutEditors();             // place the shown editors for the current geometry
    void HideEditors(bool keepPopup = false);
    void SyncEditorText();
    void RebuildHint();
    void Repaint();                   // editor set-up from the row, then a repaint
    QLineEdit* ActiveEditor() const;
    bool IsActive(const TPropValue* row) const { return row && row->Enabled && !FLock; }
    // The row's editor takes typed text once the grid is unlocked.
    static bool TakesTyping(const TPropValue* row);
    // A key typed while the grid is locked: kept in the editor of a row that takes typing.
    void HoldLockedKey(QObject* sender, QKeyEvent* e);
    std::string EditorTextOf(const TPropValue* row) const;
    static std::string EntryOrValue(const TPropValue* row);
    void AskRowColor(TPropValue* row, const std::string& start, bool intoEntry, std::function<void(TPropValue*)> then);
    void RunFontAnswer(TPropValue* row, std::function<void(TPropValue*)> then);
    bool RowStillSelected(const TPropValue* row) const;
    void ShowRowText(TPropValue* row);
    void FinishListPick(TPropValue* row);
    void FinishChoiceStep(TPropValue* row, intptr_t old);
    bool TakeNewList(void* block[2]);
    void ApplyCheck(TPropValue* row, bool checked);
    int RowBottomLimit(int index) const;
    void SetScrollBarPosition(int pos);
    void HandleFoldChange();

    TPropList Rows;
    TPropList* SourceList = nullptr;
    const int H = 18;
    const int M = 12;
    int DividerPos = 150;
    int MaxView = 5;
    int ScrollPos = 0;
    int ScrollBarWidth = 0;
    int ShownCount = 0;
    int EditorMode = 0;
    TColor SelectColor = 0xDBDBDB;
    TColor EditColor = 0x00FFFF;
    bool FLock = false;
    bool FMarginVisible = true;
    int FItemIndex = 0;
    int DividerState = 0;
    bool MouseHeld = false;
    bool FocusPending = false;
    bool FEditorFocusKept = false;    // an editor went with the focus: the next one shown takes it back
    bool EditEntered = false;
    bool KeyReady = true;
    bool Painting = false;
    bool FExitAttached = true;
    bool FEditDirty = false;          // the operator typed since the editor was set up
    // The row typed into (its index and name, read while it lived) and the owner's key.
    int FTypedIndex = -1;
    std::string FTypedName;
    const void* FTypedKey = nullptr;
    // Typed text dropped with its rows, for the next list to take back.
    struct TDroppedText {
        bool Held = false;
        const void* Key = nullptr;
        const TPropList* List = nullptr;
        int Index = -1;
        std::string Name;
        QString Text;
        bool Keys = false;  // the editor had the keyboard: the operator was typing
    } FDropped;
    void NoteTypedRow();
    const TPropValue* FListRow = nullptr;  // the row whose entries ListBox holds
    int FScrollMax = 0;
    int FScrollPage = 0;
    QImage Buffer;
    QImage FoldingIcon, CheckImgs, ComboBtn;

    QScrollBar* ScrollBar;
    QLineEdit* Edit;
    QLineEdit* MaskEdit;
    TCustomButton* ValueButton;
    QListWidget* ListBox;
    TWZPopupForm* PopupForm;
    QCalendarWidget* Calendar;
    QCheckBox* CheckBox;
    QTimer* ClickTimer;
};

// The grid's edit mask ("mask;save literals;blank") as a Qt input mask.
QString EditMaskToInputMask(const char* editMask);
