/*
 * Edits a schedule of log rows in a dialog, with a list of cards on the left and an editor for the
 * selected row on the right. SetSchedule takes the schedule and makes one tree node per row; node
 * and row are tied only by position. vstChange loads a row into the editor and btnAddClick writes
 * it back, while a delegate has vstBeforeCellPaint draw the cards from the live rows. FFilling is
 * raised while code changes the tree, so that its signals are not taken for the operator's.
 * Changes go straight into the schedule, so OK and Cancel differ only in the dialog's result.
 */
#include "FormSceduleLog.h"

#include "Formmsg.h"
#include "OpenForAnswer.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::app {

namespace {

// The card is laid out by hand for this height: text lines start at 5, 25 and 50, and the right
// part is split at 40. A change here needs those offsets changed too.
constexpr int kRowHeight = 80;
const QColor kOrange(255, 128, 64);

// Texts the dialog shows when the language file has none (the forms are Korean by default).
const char* const kBuiltIn[] = {
    "로그 예약", "예약 목록", "추가", "태그 이름", "적용", "미적용", "시작 시간", "종료 시간", "요일 반복", "시",
    "분", "매일", "선택한 예약", "설정", "일", "월", "화", "수", "목", "금", "토", "저장", "삭제", "확인", "취소",
    "선택한 예약을 삭제하시겠습니까?", "분할", "종료 시간은 시작 시간보다 늦어야 합니다."};
// Taken from the array itself, so Text stays within bounds when entries are added.
constexpr int kTextCount = int(sizeof(kBuiltIn) / sizeof(kBuiltIn[0]));

// Paints the background and check box of a row, then lets the form draw the number or the card.
class TCardDelegate : public QStyledItemDelegate {
public:
    explicit TCardDelegate(TfrmSceduleLog* form) : QStyledItemDelegate(form), FForm(form) {}

    // Works in two steps: the style draws background, selection and check box, then the form draws
    // on top of that. The tree has only top-level nodes, so index.row() is also the row of the
    // schedule.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Text and focus frame are taken out of the style's part, as the form draws all text
        // itself.
        opt.text.clear();
        opt.state &= ~QStyle::State_HasFocus;
        const QWidget* view = opt.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, view);
        // The form changes font and pen, and the same painter goes on to the next cells, so its
        // state is put back afterwards.
        p->save();
        FForm->vstBeforeCellPaint(p, index.row(), index.column(), option.rect);
        p->restore();
    }
    // Only the height is fixed. The tree is set to uniform row heights, so one height has to fit
    // all rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }

private:
    TfrmSceduleLog* FForm;
};

// Makes a spin box for 0 to max. QSpinBox pulls later values into that range as well: a stored
// hour of 24 would show as 23 and be written back as 23 on the next save.
QSpinBox* Spin(QWidget* parent, const char* name, int max, int value)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(0, max);
    s->setValue(value);
    s->setFixedWidth(56);
    return s;
}

QFont CardFont(const QFont& base, int points, bool bold)
{
    QFont f = base;
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

}  // namespace

// Builds the dialog with its built-in texts and a disabled editor. It shows no rows until
// SetSchedule is called.
TfrmSceduleLog::TfrmSceduleLog(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmSceduleLog");
    setModal(true);
    resize(820, 540);

    LMDSpeedButton1 = new QToolButton(this);
    LMDSpeedButton1->setObjectName("LMDSpeedButton1");
    LMDSpeedButton1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    LMDSpeedButton1->setMinimumWidth(90);
    cbxActive = new QCheckBox(this);
    cbxActive->setObjectName("cbxActive");
    cbxActive->hide();

    vst = new QTreeWidget(this);
    vst->setObjectName("vst");
    vst->setColumnCount(2);
    vst->setHeaderHidden(true);
    vst->setRootIsDecorated(false);
    vst->setUniformRowHeights(true);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setItemDelegate(new TCardDelegate(this));
    vst->header()->setStretchLastSection(true);
    vst->setColumnWidth(0, 80);
    vst->setMinimumWidth(520);
    // The selection colour is pale and the selected text black, so that the black and orange
    // writing of the cards stays readable on a selected row.
    QPalette pal = vst->palette();
    pal.setColor(QPalette::Highlight, QColor(0xcd, 0xe4, 0xfa));
    pal.setColor(QPalette::HighlightedText, Qt::black);
    vst->setPalette(pal);
    // Presses are watched on the viewport because that is the widget that receives them, not the
    // tree.
    vst->viewport()->installEventFilter(this);

    auto* left = new QVBoxLayout;
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(LMDSpeedButton1);
    addRow->addStretch(1);
    left->addLayout(addRow);
    left->addWidget(vst, 1);

    // The editor of the selected row.
    auto* editor = new QWidget(this);
    editor->setObjectName("pnlEditor");
    auto* ed = new QVBoxLayout(editor);
    ed->setContentsMargins(0, 0, 0, 0);
    lbSelLog = new QLabel(editor);
    lbSelLog->setObjectName("lbSelLog");
    lbSelLog->setFont(CardFont(font(), 18, true));
    lbSelLog->setMinimumHeight(32);
    ed->addWidget(lbSelLog);
    lbTagName = new QLabel(editor);
    lbTagName->setObjectName("lbTagName");
    edtTagName = new QLineEdit(editor);
    edtTagName->setObjectName("edtTagName");
    ed->addWidget(lbTagName);
    ed->addWidget(edtTagName);

    // Builds one hour and minute box and stores the new widgets through the references. A null
    // check means that the time has no switch of its own, as for the start time, which always
    // applies.
    auto timeBox = [&](QGroupBox*& box, const char* name, QCheckBox** check, const char* checkName, QSpinBox*& h,
                       const char* hName, int hValue, QSpinBox*& m, const char* mName) {
        box = new QGroupBox(editor);
        box->setObjectName(name);
        auto* row = new QHBoxLayout(box);
        if (check) {
            *check = new QCheckBox(box);
            (*check)->setObjectName(checkName);
            row->addWidget(*check);
        }
        h = Spin(box, hName, 23, hValue);
        m = Spin(box, mName, 59, 0);
        row->addWidget(h);
        row->addWidget(new QLabel(":", box));
        row->addWidget(m);
        row->addStretch(1);
        ed->addWidget(box);
    };
    timeBox(pnlStart, "pnlStart", nullptr, nullptr, LMDSpinEdit1, "LMDSpinEdit1", 0, LMDSpinEdit2, "LMDSpinEdit2");
    timeBox(pnlStop, "pnlStop", &CheckBox1, "CheckBox1", LMDSpinEdit3, "LMDSpinEdit3", 23, LMDSpinEdit4,
            "LMDSpinEdit4");
    timeBox(pnlDivide, "pnlDivide", &CheckBox2, "CheckBox2", LMDSpinEdit5, "LMDSpinEdit5", 1, LMDSpinEdit6,
            "LMDSpinEdit6");

    pnlWeek = new QGroupBox(editor);
    pnlWeek->setObjectName("pnlWeek");
    auto* week = new QVBoxLayout(pnlWeek);
    auto* days = new QHBoxLayout;
    // The index d ties three things together: the check box, Week[d] of the row and text entry 14
    // + d. In the built-in texts d = 0 is Sunday and d = 6 is Saturday.
    for (int d = 0; d < 7; ++d) {
        LMDCheckBox[d] = new QCheckBox(pnlWeek);
        LMDCheckBox[d]->setObjectName(QString("LMDCheckBox%1").arg(d + 1));
        days->addWidget(LMDCheckBox[d]);
    }
    week->addLayout(days);
    LMDSpeedButton2 = new QToolButton(pnlWeek);
    LMDSpeedButton2->setObjectName("LMDSpeedButton2");
    LMDSpeedButton2->setText(QStringLiteral("✓"));
    auto* allRow = new QHBoxLayout;
    allRow->addStretch(1);
    allRow->addWidget(LMDSpeedButton2);
    week->addLayout(allRow);
    ed->addWidget(pnlWeek);

    btnAdd = new QPushButton(editor);
    btnAdd->setObjectName("btnAdd");
    btnDel = new QPushButton(editor);
    btnDel->setObjectName("btnDel");
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addStretch(1);
    rowButtons->addWidget(btnAdd);
    rowButtons->addWidget(btnDel);
    ed->addLayout(rowButtons);
    ed->addStretch(1);

    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);

    auto* body = new QHBoxLayout;
    body->addLayout(left, 1);
    body->addWidget(editor);
    auto* all = new QVBoxLayout(this);
    all->addLayout(body, 1);
    all->addLayout(bottom);

    // The guard stands here and not in vstChange, because other methods call vstChange directly to
    // load or empty the editor.
    connect(vst, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        if (!FFilling)
            vstChange(node);
    });
    connect(vst, &QTreeWidget::itemChanged, this, &TfrmSceduleLog::vstChecked);
    connect(LMDSpeedButton1, &QToolButton::clicked, this, &TfrmSceduleLog::LMDSpeedButton1Click);
    connect(LMDSpeedButton2, &QToolButton::clicked, this, &TfrmSceduleLog::LMDSpeedButton2Click);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmSceduleLog::btnAddClick);
    connect(btnDel, &QPushButton::clicked, this, &TfrmSceduleLog::btnDelClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    SetLocalText({});
    SetEditorEnabled(false);
}

// The given table goes first and the built-in texts fill in behind it, entry by entry. An index
// beyond both gives an empty string.
QString TfrmSceduleLog::Text(int index) const
{
    if (index >= 0 && index < FTexts.Count)
        return QString::fromStdString(FTexts.Items[index]);
    return index >= 0 && index < kTextCount ? QString::fromUtf8(kBuiltIn[index]) : QString();
}

void TfrmSceduleLog::SetLocalText(const TTList<std::string>& texts)
{
    FTexts = texts;
    setWindowTitle(Text(0));
    LMDSpeedButton1->setText(Text(2));
    lbTagName->setText(Text(3));
    pnlStart->setTitle("  " + Text(6));
    pnlStop->setTitle("  " + Text(7));
    pnlDivide->setTitle("  " + Text(26));
    pnlWeek->setTitle("  " + Text(8));
    for (int d = 0; d < 7; ++d)
        LMDCheckBox[d]->setText(Text(14 + d));
    btnAdd->setText(Text(21));
    btnDel->setText(Text(22));
    btnOk->setText(Text(23));
    btnCancel->setText(Text(24));
    // The cards fetch their words through Text while they are painted, so a repaint is enough to
    // change their language.
    vst->viewport()->update();
}

// Finds the row by the node's position, so nodes and Rows must be added and removed in step.
// Returns null without a node or a schedule, or when the position has no row; callers use this as
// their test for a valid selection.
TVqxLogScheduleInfo* TfrmSceduleLog::RowOf(const QTreeWidgetItem* node) const
{
    if (!node || !FSchedule)
        return nullptr;
    const int index = vst->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(node));
    return index >= 0 && index < FSchedule->Rows.Count ? &FSchedule->Rows.Items[index] : nullptr;
}

// Appends the node for a row that is already in the schedule. Setting the check state would
// otherwise reach vstChecked as if the operator had ticked it.
QTreeWidgetItem* TfrmSceduleLog::AddNode(const TVqxLogScheduleInfo& row)
{
    FFilling = true;
    auto* node = new QTreeWidgetItem(vst);
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    node->setCheckState(0, row.Active ? Qt::Checked : Qt::Unchecked);
    // The flag ends as false whatever it was before, so AddNode cannot be called from inside
    // another guarded block without ending that guard early.
    FFilling = false;
    return node;
}

// Keeps the pointer and writes through it, so the schedule must stay alive as long as the dialog
// works on it. Null is allowed and leaves an empty list.
void TfrmSceduleLog::SetSchedule(TVqxLogSchedule* schedule)
{
    FSchedule = schedule;
    // Clearing changes the current node, and without the guard vstChange would run in the middle
    // of it.
    FFilling = true;
    vst->clear();
    FFilling = false;
    if (schedule)
        for (const TVqxLogScheduleInfo& r : schedule->Rows)
            AddNode(r);
    vstChange(nullptr);
}

// Runs on every show event, also when the window system brings the window back, so the dialog then
// starts with no row selected.
void TfrmSceduleLog::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TfrmSceduleLog::FormShow()
{
    vstChange(nullptr);
}

bool TfrmSceduleLog::eventFilter(QObject* watched, QEvent* e)
{
    // The filter sees the press before the tree does and then passes it on, so the tree still does
    // its own selecting and ticking.
    if (watched == vst->viewport() && e->type() == QEvent::MouseButtonPress)
        vstMouseDown(static_cast<QMouseEvent*>(e)->position().toPoint());
    return QDialog::eventFilter(watched, e);
}

void TfrmSceduleLog::vstMouseDown(const QPoint& at)
{
    // A press on a node's check box leaves the tree's selection alone; the node is made the
    // selected one anyway, so that Save writes into the row the editor shows.
    QTreeWidgetItem* node = vst->itemAt(at);
    if (node) {
        FFilling = true;
        vst->setCurrentItem(node);
        FFilling = false;
    }
    // Called even if the node was already current, so a press on the row being edited loads its
    // stored values again and drops what was typed but not saved. A press on empty space gives
    // null and empties the editor.
    vstChange(node);
}

// The save and delete buttons are not in this list; their handlers look for a valid row
// themselves.
void TfrmSceduleLog::SetEditorEnabled(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{edtTagName, LMDSpinEdit1, LMDSpinEdit2, CheckBox1, LMDSpinEdit3,
                                                      LMDSpinEdit4, CheckBox2, LMDSpinEdit5, LMDSpinEdit6,
                                                      LMDSpeedButton2})
        w->setEnabled(on);
    for (QCheckBox* c : LMDCheckBox)
        c->setEnabled(on);
}

// Loads the node's row into the editor; a null node, or one without a row, empties and disables it
// instead. Values are only read here, never written to the row.
void TfrmSceduleLog::vstChange(QTreeWidgetItem* node)
{
    const TVqxLogScheduleInfo* r = RowOf(node);
    if (!r) {
        lbSelLog->clear();
        edtTagName->clear();
        // Dropping the current node sends the signal that leads back to this method, so it is
        // guarded.
        FFilling = true;
        vst->clearSelection();
        vst->setCurrentItem(nullptr);
        FFilling = false;
        SetEditorEnabled(false);
        return;
    }
    // Positions count from 0 but are shown from 1, as on the cards: the first row reads "1".
    lbSelLog->setText(QString::number(vst->indexOfTopLevelItem(node) + 1));
    SetEditorEnabled(true);
    edtTagName->setText(QString::fromStdString(r->TagName));
    LMDSpinEdit1->setValue(r->StartH);
    LMDSpinEdit2->setValue(r->StartM);
    LMDSpinEdit3->setValue(r->StopH);
    LMDSpinEdit4->setValue(r->StopM);
    LMDSpinEdit5->setValue(r->DivideH);
    LMDSpinEdit6->setValue(r->DivideM);
    CheckBox1->setChecked(r->StopCheck);
    CheckBox2->setChecked(r->DivideCheck);
    for (int d = 0; d < 7; ++d)
        LMDCheckBox[d]->setChecked(r->Week[d]);
}

// A tick by the operator goes into the row at once and does not wait for the save button. The
// repaint is for the other column, where the card shows the active state in words and colour.
void TfrmSceduleLog::vstChecked(QTreeWidgetItem* node, int column)
{
    if (FFilling || column != 0)
        return;
    if (TVqxLogScheduleInfo* r = RowOf(node)) {
        r->Active = node->checkState(0) == Qt::Checked;
        vst->viewport()->update();
    }
}

// Adds a row with default values and opens it in the editor.
void TfrmSceduleLog::LMDSpeedButton1Click()
{
    if (!FSchedule)
        return;
    FFilling = true;
    vst->clearSelection();
    FFilling = false;
    // A negative result means that nothing was added. No node may be made then, or the nodes and
    // the rows would no longer match.
    if (FSchedule->Rows.Add(TVqxLogScheduleInfo()) < 0)
        return;
    // The node is made from the row as stored in the list, and Add has put that row last.
    QTreeWidgetItem* node = AddNode(FSchedule->Rows.Items[FSchedule->Rows.Count - 1]);
    FFilling = true;
    vst->setCurrentItem(node);
    FFilling = false;
    // The signal was held back by the guard, so the editor is loaded by hand.
    vstChange(node);
}

// Copies the editor into the current row and does nothing if there is none. Active is not taken
// from the editor; the check box in the list is set from the row instead.
void TfrmSceduleLog::btnAddClick()
{
    QTreeWidgetItem* node = vst->currentItem();
    TVqxLogScheduleInfo* r = RowOf(node);
    if (!r)
        return;
    FFilling = true;
    node->setCheckState(0, r->Active ? Qt::Checked : Qt::Unchecked);
    FFilling = false;
    r->TagName = edtTagName->text().toStdString();
    for (int d = 0; d < 7; ++d)
        r->Week[d] = LMDCheckBox[d]->isChecked();
    r->StartH = LMDSpinEdit1->value();
    r->StartM = LMDSpinEdit2->value();
    r->StopCheck = CheckBox1->isChecked();
    if (r->StopCheck) {
        // Times are compared in minutes of the day, and the stop has to be later: start 9:30 is
        // 570, so stop 9:30 is refused and 9:31, or 571, is accepted. A span over midnight, such
        // as 22:00 to 6:00, is refused too, as 1320 >= 360. Without a stop time nothing is
        // compared and the stored one is kept.
        if (60 * r->StartH + r->StartM >= 60 * LMDSpinEdit3->value() + LMDSpinEdit4->value()) {
            vst->viewport()->update();
            auto* box = new TfrmMsg(this);
            box->SetCaptions({}, Text(23).toStdString());
            box->SetButtons(0, 0);
            box->SetMessage(Text(27).toStdString(), true);
            LMDSpinEdit3->setFocus();
            // The box takes the focus while it is open, so the stop hour gets it again once the
            // box is answered.
            OpenBox(box, [this](int) { LMDSpinEdit3->setFocus(); });
            return;
        }
        r->StopH = LMDSpinEdit3->value();
        r->StopM = LMDSpinEdit4->value();
    }
    r->DivideCheck = CheckBox2->isChecked();
    if (r->DivideCheck) {
        r->DivideH = LMDSpinEdit5->value();
        r->DivideM = LMDSpinEdit6->value();
        // A length of 0:00 cannot divide anything, so it is stored as not divided, and the card
        // shows "--:--".
        if (r->DivideH == 0 && r->DivideM == 0)
            r->DivideCheck = false;
    }
    // Reached only by a save that went through; a refused stop time returns before this and leaves
    // both flags alone.
    r->Running = false;
    r->Continuing = false;
    vst->viewport()->update();
}

// Asks first and deletes only in the answer. Only the current row goes, even when several are
// selected in the list.
void TfrmSceduleLog::btnDelClick()
{
    auto* box = new TfrmMsg(this);
    box->SetCaptions(Text(23).toStdString(), Text(24).toStdString());
    box->SetButtons(1, 1);
    box->SetMessage(Text(25).toStdString(), false);
    box->SetDelay(0);
    OpenBox(box, [this](int result) {
        if (result != TfrmMsg::mrOk)
            return;
        // The node is looked up after the answer and not before the question, so that no old
        // pointer is kept while the box is open.
        QTreeWidgetItem* node = vst->currentItem();
        if (!RowOf(node))
            return;
        // The row has to go first, because its index comes from the node. Both are removed
        // together, so the later rows and nodes move up by one and still match.
        FSchedule->Rows.Delete(vst->indexOfTopLevelItem(node));
        // Deleting the node makes another one current. The guard keeps that one out of the editor,
        // which is emptied below.
        FFilling = true;
        delete node;
        FFilling = false;
        vstChange(nullptr);
    });
}

// The first day decides for all seven: with only day 0 ticked all are cleared, with only day 1
// ticked all are set. The row itself changes only when it is saved.
void TfrmSceduleLog::LMDSpeedButton2Click()
{
    const bool on = !LMDCheckBox[0]->isChecked();
    for (QCheckBox* c : LMDCheckBox)
        c->setChecked(on);
}

// Centres the box over the dialog and opens it; the result comes later through answer. With the
// dialog's centre at (500, 400) and a box of 300 by 200, whose own centre is (149, 99), the box is
// placed at (351, 301).
void TfrmSceduleLog::OpenBox(TfrmMsg* box, std::function<void(int)> answer)
{
    box->move(mapToGlobal(rect().center()) - box->rect().center());
    OpenForAnswer(box, this, std::move(answer));
}

// Draws one cell over the background that the delegate has already painted. It reads the schedule
// directly, so a changed row needs only a repaint. Positions without a row are skipped.
void TfrmSceduleLog::vstBeforeCellPaint(QPainter* p, int r, int column, const QRect& cell) const
{
    if (!FSchedule || r < 0 || r >= FSchedule->Rows.Count)
        return;
    const TVqxLogScheduleInfo& row = FSchedule->Rows.Items[r];
    if (column == 0) {
        p->setFont(CardFont(font(), 18, true));
        p->setPen(Qt::black);
        // The number is set 8 pixels in from the right edge, away from the check box on the left
        // of the cell.
        p->drawText(cell.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, QString::number(r + 1));
        return;
    }
    const int left = cell.left() + 20;
    const int top = cell.top();
    // Takes y as the top of the text, while drawText expects the baseline, so the ascent is added.
    // It measures the painter's current font, so the font must be set before the call.
    auto line = [&](int y, const QString& text) {
        const QFontMetrics fm(p->font());
        p->drawText(QPoint(left, top + y + fm.ascent()), text);
    };
    // Pads both parts to two digits: 9 and 5 give "09:05".
    auto time = [](int h, int m) {
        return QString("%1:%2").arg(h, 2, 10, QChar('0')).arg(m, 2, 10, QChar('0'));
    };
    p->setFont(CardFont(font(), 9, false));
    p->setPen(Qt::black);
    line(5, Text(6) + " : " + time(row.StartH, row.StartM));
    line(25, Text(7) + " : " + (row.StopCheck ? time(row.StopH, row.StopM) : QString("--:--")));
    p->setFont(CardFont(font(), 13, true));
    p->setPen(kOrange);
    line(50, Text(26) + " : " + (row.DivideCheck ? time(row.DivideH, row.DivideM) : QString("--:--")));

    const int right = cell.right();
    // The right part starts 250 pixels after the left margin. With cell edges at 80 and 400, left
    // is 100 and 50 pixels remain; in a narrower column the width stops at 0 instead of going
    // negative.
    const QRect state(left + 250, top + 40, std::max(0, right - left - 250), cell.bottom() - top - 40);
    p->setPen(row.Active ? kOrange : QColor(Qt::gray));
    p->drawText(state, Qt::AlignLeft | Qt::AlignVCenter, Text(row.Active ? 4 : 5));
    p->setPen(Qt::black);
    p->drawLine(left + 250, top + 40, right, top + 40);
    p->setFont(CardFont(font(), 11, false));
    const QRect tag(left + 250, top, std::max(0, right - left - 250), 40);
    // A long name is cut with an ellipsis to the width of its box. The metrics are taken from the
    // painter, so the font set above has to be in place first.
    const QString name = QFontMetrics(p->font()).elidedText(QString::fromStdString(row.TagName), Qt::ElideRight,
                                                            tag.width());
    p->drawText(tag, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
}

}  // namespace vqx::app
