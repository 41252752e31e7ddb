/*
 * Lets the user lay out the display line: the digit count, the kind of each position, letter
 * shapes, and a list of entries for tags, free texts or times. Edits go straight into the shared
 * Format, under its lock because the page's write loop reads it too, and then refresh the list and
 * the strip and notify the host. The setters used for loading block the widgets' signals, so most
 * of them do not announce a change. Entries belong to the format, while links sit in the page's
 * list and are freed here once no entry uses them. Pickers answer through callbacks, which check
 * the row or selection again.
 */
#include "FormSetFormat.h"

#include "ClsValueList.h"
#include "Formmsg.h"
#include "IONodeData.h"
#include "IOList.h"
#include "OpenForAnswer.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qpx {

namespace {

// The lowest byte is red: 0x4080FF gives red 255, green 128 and blue 64.
QColor Rgb(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Captions by unit code, used for the texts numbered 30 to 37 when the language section does not
// reach that far.
const char* const kUnitTypeTexts[8] = {"단위 없음",      "산하 단위 소등", "상하 단위 점등", "상위 단위 점등",
                                       "하위 단위 점등", "상하 단위 점멸", "상위 단위 점멸", "하위 단위 점멸"};
// The position of a letter here is its index in Format.Shapes, in shapeBoxes and in the counts
// below, so all of them must keep the same order. K, at index 3, offers three shapes and X only
// one.
const char* const kShapeLetterNames = "HIJKNOTX";
const int kShapeCount[kShapeLetters] = {2, 2, 2, 3, 2, 2, 2, 1};

}  // namespace

// The row of 24 display positions: segment kinds, marks, and the entry each position belongs to.
class TPositionStrip : public QWidget {
public:
    explicit TPositionStrip(TfrmSetFormat* editor) : QWidget(editor), F(editor)
    {
        // Each position takes 28 pixels, 27 for the cell and one for the gap, so 24 positions need
        // 24 * 28 + 2 = 674. The painting and the mouse handling use the same 28.
        setFixedSize(kPositions * 28 + 2, 60);
        // With this policy Qt delivers right clicks to mousePressEvent, where the strip opens a
        // menu of its own.
        setContextMenuPolicy(Qt::PreventContextMenu);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xF0, 0xF0, 0xF0));
        const int digit = F->Digit();
        std::lock_guard<std::recursive_mutex> hold(F->Format.Lock);
        const bool switching = F->Format.ShowMode == 1;
        // In switching mode each entry is a page of its own, so the strip shows the unit codes and
        // the width of the selected entry alone; without a selection the stripes stay empty.
        const TLinkUser* sel = F->Entry(F->SelectedRow());
        for (int i = 0; i < kPositions; ++i) {
            const QRect r(1 + i * 28, 14, 27, 45);
            p.setPen(Qt::gray);
            p.drawText(QRect(r.x(), 0, 27, 14), Qt::AlignCenter, QString::number(i + 1));
            // Positions beyond the digit count are only outlined, which shows that they exist but
            // are not in use.
            if (i >= digit) {
                p.drawRect(r.adjusted(0, 0, -1, -1));
                continue;
            }
            p.fillRect(r, F->FMarks[i] ? QColor(Qt::yellow) : QColor(Qt::black));
            const int kind = F->Format.Cells[i].Kind;
            p.setPen(F->FMarks[i] ? Qt::black : Qt::white);
            p.drawText(r.adjusted(0, 0, 0, -12), Qt::AlignCenter, kind == skUnit ? "U" : kind == skSixteen ? "16" : "7");
            const QRect stripe(r.x(), r.bottom() - 9, r.width(), 10);
            if (!switching) {
                if (kind == skUnit) {
                    p.setPen(Qt::cyan);
                    p.drawText(stripe, Qt::AlignCenter, QString::number(F->Format.Cells[i].UnitCode));
                } else {
                    for (const TLinkUser* e : F->Format.Entries)
                        if (i >= e->Offset && i < e->Offset + e->Width) {
                            p.fillRect(stripe, Rgb(e->Color));
                            break;
                        }
                }
            } else if (sel) {
                if (kind == skUnit) {
                    p.setPen(Qt::cyan);
                    p.drawText(stripe, Qt::AlignCenter, QString::number(sel->UnitCells[i].UnitCode));
                } else if (i < sel->Width) {
                    p.fillRect(stripe, Qt::yellow);
                }
            }
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Undoes the layout of paintEvent: x = 28 gives position 0 and x = 29 gives 1. At x = 0
        // the division of -1 rounds towards zero and still gives 0. On the right edge x = 673
        // gives 24, which the next test rejects.
        const int pos = (static_cast<int>(e->position().x()) - 1) / 28;
        if (pos < 0 || pos >= kPositions)
            return;
        if (e->button() == Qt::LeftButton) {
            // Only a plain click moves the anchor. After a click on position 3, a shift-click on 7
            // marks 3 to 7, and another on 1 marks 1 to 3.
            if ((e->modifiers() & Qt::ShiftModifier) && F->FAnchor >= 0) {
                F->MarkPositions(std::min(F->FAnchor, pos), std::max(F->FAnchor, pos));
            } else {
                F->MarkPositions(pos, pos);
                F->FAnchor = pos;
            }
        } else if (e->button() == Qt::RightButton && pos < F->Digit()) {
            QMenu* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            for (int k = 0; k < 3; ++k) {
                static const char* const kItems[3] = {"7 segment", "16 segment", "unit segment"};
                QAction* a = menu->addAction(QString::fromStdString(F->T(27 + k, kItems[k])));
                // The index of the item is passed on as the segment kind, so the items must stay
                // in the order of the kinds. The menu acts on the marked positions, not on the one
                // clicked, and -2 asks for the unit code first.
                connect(a, &QAction::triggered, this, [this, k] { F->SetMarkedKind(k, -2); });
            }
            menu->popup(e->globalPosition().toPoint());
        }
    }

private:
    TfrmSetFormat* F;
};

// ---------------------------------------------------------------- editor

uint32_t TfrmSetFormat::RowColor(int n)
{
    static const uint32_t kColors[kRowColors] = {0x00FF00, 0xFFFF00, 0xFF00FF, 0x0000FF, 0x4080FF,
                                                 0xC0C0C0, 0xFF8080, 0xFF0000, 0x00FFFF};
    // Rows past the table take its colours again.
    return kColors[((n % kRowColors) + kRowColors) % kRowColors];
}

TfrmSetFormat::TfrmSetFormat(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("QPX Format");
    resize(692, 483);
    setStyleSheet("QDialog { background: white; }");
    auto* top = new QVBoxLayout(this);

    auto* heading = new QLabel("QPX Data", this);
    heading->setObjectName("lbHeading");
    heading->setStyleSheet("background: #1E3C64; color: white; font-weight: bold; padding: 4px;");
    top->addWidget(heading);

    auto* row1 = new QHBoxLayout;
    auto* lbNum = new QLabel("NUM", this);
    lbNum->setObjectName("lbNum");
    row1->addWidget(lbNum);
    row1->addWidget(new QLabel("Digit(1~24)", this));
    seDigit = new QSpinBox(this);
    // The range does the limiting for SetDigit as well, which reads the value back from this box.
    seDigit->setRange(1, 24);
    seDigit->setValue(10);
    row1->addWidget(seDigit);
    rbNormal = new QRadioButton("Normal Mode", this);
    rbSwitching = new QRadioButton("Switching Mode", this);
    rbNormal->setChecked(true);
    auto* modes = new QButtonGroup(this);
    // The ids are the values of Format.ShowMode and reach ModeClicked unchanged.
    modes->addButton(rbNormal, 0);
    modes->addButton(rbSwitching, 1);
    row1->addWidget(rbNormal);
    row1->addWidget(rbSwitching);
    lbInterval = new QLabel("Interval", this);
    row1->addWidget(lbInterval);
    seSwitch = new QSpinBox(this);
    seSwitch->setRange(500, 100000);
    seSwitch->setValue(2000);
    seSwitch->setEnabled(false);
    row1->addWidget(seSwitch);
    lbMs = new QLabel("ms", this);
    row1->addWidget(lbMs);
    row1->addStretch();
    top->addLayout(row1);

    vst = new TPositionStrip(this);
    top->addWidget(vst);

    auto* buttons = new QHBoxLayout;
    btnAddTime = new QPushButton("Add Date/Time", this);
    btnAddUser = new QPushButton("Add User Text", this);
    btnDel = new QPushButton("Del", this);
    btnDel->setEnabled(false);
    buttons->addWidget(btnAddTime);
    buttons->addWidget(btnAddUser);
    buttons->addWidget(btnDel);
    buttons->addStretch();
    top->addLayout(buttons);

    auto* middle = new QHBoxLayout;
    vst2 = new QTreeWidget(this);
    vst2->setRootIsDecorated(false);
    vst2->setHeaderLabels({"No", "Source", "Offset", "Num", "Digit Type", "Text Align"});
    vst2->setSelectionMode(QAbstractItemView::SingleSelection);
    vst2->setAcceptDrops(true);
    // In a scrolling view the drag events arrive at the viewport, so the filter sits there and not
    // on the tree.
    vst2->viewport()->installEventFilter(this);
    middle->addWidget(vst2, 3);

    auto* panel = new QVBoxLayout;
    rgType = new QGroupBox("Digit Type", this);
    typeGroup = new QButtonGroup(this);
    auto* typeLayout = new QVBoxLayout(rgType);
    static const char* const kTypes[5] = {"IO Source", "IO Unit", "IO TagName", "User", "Date/Time"};
    for (int k = 0; k < 5; ++k) {
        auto* rb = new QRadioButton(kTypes[k], rgType);
        // The button ids are the entry types; FillPanel and Save use them directly as an entry's
        // Type.
        typeGroup->addButton(rb, k);
        typeLayout->addWidget(rb);
    }
    rgType->setEnabled(false);
    panel->addWidget(rgType);
    rgTextAlign = new QGroupBox("Text Align", this);
    alignGroup = new QButtonGroup(this);
    auto* alignLayout = new QHBoxLayout(rgTextAlign);
    for (int k = 0; k < 2; ++k) {
        auto* rb = new QRadioButton(k ? "Right" : "Left", rgTextAlign);
        alignGroup->addButton(rb, k);
        alignLayout->addWidget(rb);
    }
    panel->addWidget(rgTextAlign);
    auto* form = new QGridLayout;
    form->addWidget(new QLabel("Source", this), 0, 0);
    edSource = new QLineEdit(this);
    form->addWidget(edSource, 0, 1);
    form->addWidget(new QLabel("Num", this), 1, 0);
    seNum = new QSpinBox(this);
    seNum->setRange(1, 24);
    seNum->setValue(5);
    form->addWidget(seNum, 1, 1);
    edOffset = new QLineEdit(this);
    edOffset->setVisible(false);
    edOffset->setReadOnly(true);
    panel->addLayout(form);
    btnSave = new QPushButton("Save", this);
    btnSave->setEnabled(false);
    panel->addWidget(btnSave);
    panel->addStretch();
    middle->addLayout(panel, 2);
    top->addLayout(middle, 1);

    auto* shapes = new QHBoxLayout;
    auto* shapeHead = new QLabel("7 Segment\nData Type", this);
    shapeHead->setObjectName("lbShapes");
    shapes->addWidget(shapeHead);
    for (int k = 0; k < kShapeLetters; ++k) {
        shapes->addWidget(new QLabel(QString(QChar(kShapeLetterNames[k])), this));
        shapeBoxes[k] = new QComboBox(this);
        for (int s = 0; s < kShapeCount[k]; ++s)
            shapeBoxes[k]->addItem(QString("%1 %2").arg(QChar(kShapeLetterNames[k])).arg(s + 1));
        // The activated signal comes only from a choice by the user, so loading a shape does not
        // run this.
        connect(shapeBoxes[k], &QComboBox::activated, this, [this, k](int v) {
            std::lock_guard<std::recursive_mutex> hold(Format.Lock);
            Format.Shapes[k] = v;
            Notify();
        });
        shapes->addWidget(shapeBoxes[k]);
    }
    shapes->addStretch();
    top->addLayout(shapes);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel("Update Interval", this));
    seInterval = new QSpinBox(this);
    seInterval->setRange(50, 10000);
    seInterval->setSingleStep(100);
    seInterval->setValue(500);
    bottom->addWidget(seInterval);
    bottom->addWidget(new QLabel("msec(50~10000)", this));
    auto* lbColor = new QLabel("Color", this);
    lbColor->setObjectName("lbColor");
    bottom->addWidget(lbColor);
    ledColor = new TLedLabel(this);
    ledColor->SetSegments(8, 8, 2);
    ledColor->SetText("QPX");
    ledColor->setFixedSize(ledColor->sizeHint());
    bottom->addWidget(ledColor);
    for (int k = 0; k < 3; ++k) {
        swatches[k] = new QFrame(this);
        swatches[k]->setFixedSize(24, 24);
        swatches[k]->setFrameShape(QFrame::Box);
        swatches[k]->setAutoFillBackground(true);
        swatches[k]->installEventFilter(this);
        bottom->addWidget(swatches[k]);
    }
    bottom->addStretch();
    btnApply = new QPushButton("Apply", this);
    btnApply->setVisible(false);
    btnClose = new QPushButton("Close", this);
    bottom->addWidget(btnClose);
    top->addLayout(bottom);

    // Fires for typed and for set values alike, which is why SetDigit blocks it. The lock covers
    // only the store and is released before the callback, which reads the format again for the
    // preview.
    connect(seDigit, &QSpinBox::valueChanged, this, [this](int v) {
        {
            std::lock_guard<std::recursive_mutex> hold(Format.Lock);
            Format.Digit = v;
        }
        vst->update();
        if (OnDigitChange)
            OnDigitChange(v);
        Notify();
    });
    connect(seInterval, &QSpinBox::valueChanged, this, [this](int v) {
        UpdateInterval = v;
        Notify();
    });
    connect(seSwitch, &QSpinBox::valueChanged, this, [this](int v) {
        SwitchInterval = v;
        Notify();
    });
    // The idClicked signal does not follow from setChecked, so SetShowMode has to call ModeClicked
    // itself.
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) { ModeClicked(id); });
    connect(btnAddUser, &QPushButton::clicked, this, [this] { AddUserText(); });
    connect(btnAddTime, &QPushButton::clicked, this, [this] { OpenTimePicker(-1); });
    connect(btnDel, &QPushButton::clicked, this, [this] { DeleteAsk(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { Save(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { hide(); });
    connect(vst2, &QTreeWidget::itemSelectionChanged, this, [this] {
        FillPanel();
        vst->update();
    });
    connect(vst2, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const int row = vst2->indexOfTopLevelItem(item);
        if (TLinkUser* e = Entry(row); e && e->Type == etDateTime)
            OpenTimePicker(row);
    });
    // Only typing changes the width here. FillPanel puts text in with setText, which does not emit
    // textEdited, so the stored width of an entry survives its selection. An emptied field still
    // gives a width of 1.
    connect(edSource, &QLineEdit::textEdited, this,
            [this](const QString& t) { seNum->setValue(std::max(1, DisplayWidth(t.toStdString()))); });
    // Comes last because it touches widgets made above. No change is announced, as OnPropChange is
    // not set yet.
    ModeClicked(0);
}

// Frees the entries only. The links belong to the page's list, and the page deletes them after the
// editor.
TfrmSetFormat::~TfrmSetFormat() { ClearEntries(); }

std::string TfrmSetFormat::T(int k, const char* fallback) const
{
    // A missing table and a section that is too short both lead to the built-in caption.
    if (Texts && k >= 0 && k < static_cast<int>(Texts->size()))
        return (*Texts)[static_cast<size_t>(k)];
    return fallback;
}

void TfrmSetFormat::Notify()
{
    // Does nothing until the page has handed over the callback, which happens when the editor is
    // opened or tags are dropped on the page.
    if (OnPropChange)
        OnPropChange(nullptr, -2, pctListChanged, nullptr);
}

TLinkUser* TfrmSetFormat::Entry(int row) const
{
    // Gives null for a row out of range, including the -1 of an empty selection, so callers can
    // pass SelectedRow() and test only the result.
    return row >= 0 && row < EntryCount() ? Format.Entries[static_cast<size_t>(row)] : nullptr;
}

int TfrmSetFormat::SelectedRow() const
{
    const auto items = vst2->selectedItems();
    return items.isEmpty() ? -1 : vst2->indexOfTopLevelItem(items.first());
}

void TfrmSetFormat::SelectRow(int row)
{
    vst2->clearSelection();
    if (QTreeWidgetItem* item = vst2->topLevelItem(row)) {
        item->setSelected(true);
        vst2->setCurrentItem(item);
    }
    // Called directly too, since a row that does not exist in an unselected list would change no
    // selection, and the panel would keep its old content.
    FillPanel();
}

int TfrmSetFormat::Digit() const { return seDigit->value(); }

void TfrmSetFormat::SetDigit(int digit)
{
    // Blocked, so neither the preview nor the host hears of it; a caller that wants the preview
    // redrawn has to do that itself, as the page does after loading. The format takes the value
    // from the box, already limited to 1 to 24.
    QSignalBlocker block(seDigit);
    seDigit->setValue(digit);
    std::lock_guard<std::recursive_mutex> hold(Format.Lock);
    Format.Digit = seDigit->value();
    vst->update();
}

void TfrmSetFormat::SetUpdateInterval(int ms)
{
    QSignalBlocker block(seInterval);
    // The box limits the value to 50 to 10000, and the write loop gets the limited one: 20 becomes
    // 50.
    seInterval->setValue(ms);
    UpdateInterval = seInterval->value();
}

void TfrmSetFormat::SetSwitchInterval(int ms)
{
    QSignalBlocker block(seSwitch);
    seSwitch->setValue(ms);
    SwitchInterval = ms;
}

void TfrmSetFormat::SetShowMode(int mode)
{
    (mode == 1 ? rbSwitching : rbNormal)->setChecked(true);
    // Each value other than 1 counts as normal mode. The call also rebuilds the list, whose
    // offsets depend on the mode.
    ModeClicked(mode == 1 ? 1 : 0);
}

void TfrmSetFormat::SetShape(int letter, int value)
{
    if (letter < 0 || letter >= kShapeLetters)
        return;
    std::lock_guard<std::recursive_mutex> hold(Format.Lock);
    Format.Shapes[letter] = value;
    QSignalBlocker block(shapeBoxes[letter]);
    shapeBoxes[letter]->setCurrentIndex(value);
}

void TfrmSetFormat::SetCell(int position, int kind, int unitCode)
{
    if (position < 0 || position >= kPositions)
        return;
    // Used for loading, so the host is not notified. The position was checked before, which keeps
    // a bad index from writing beyond the cells.
    std::lock_guard<std::recursive_mutex> hold(Format.Lock);
    Format.Cells[position] = {kind, unitCode};
    vst->update();
}

void TfrmSetFormat::ModeClicked(int mode)
{
    {
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        Format.ShowMode = mode;
    }
    seSwitch->setEnabled(mode == 1);
    const QString colour = mode == 1 ? "color: black;" : "color: #808080;";
    lbInterval->setStyleSheet(colour);
    lbMs->setStyleSheet(colour);
    RefreshList();
    vst->update();
    Notify();
}

void TfrmSetFormat::SetRunning(bool on)
{
    // Editing buttons are off while the page runs. When it stops, Del comes back only with a
    // selected row; Save may come back without one, since it returns when there is no entry.
    for (QPushButton* b : {btnAddUser, btnDel, btnSave, btnAddTime, btnApply})
        b->setEnabled(!on);
    if (!on)
        btnDel->setEnabled(SelectedRow() >= 0);
}

void TfrmSetFormat::ShowLEDColors(TLedLabel* label)
{
    // The label is kept because the colour pickers read from it and write to it. The sample and
    // the swatches are only copies, so this must be called again whenever the label's colours
    // change.
    PageLed = label;
    if (!label)
        return;
    ledColor->SetColors(label->Background(), label->Unlit(), label->Lit());
    const QColor colours[3] = {label->Background(), label->Unlit(), label->Lit()};
    for (int k = 0; k < 3; ++k) {
        QPalette pal = swatches[k]->palette();
        pal.setColor(QPalette::Window, colours[k]);
        swatches[k]->setPalette(pal);
    }
}

void TfrmSetFormat::ApplyTexts(const std::string& pageCaption)
{
    // These labels have no member and are found by the object name given in the constructor. A
    // changed name would make findChild return null and this line fail.
    findChild<QLabel*>("lbNum")->setText(QString::fromStdString(T(9, "NUM")));
    static const char* const kColumns[6] = {"No", "Source", "Offset", "Num", "Digit Type", "Text Align"};
    QStringList heads;
    for (int k = 0; k < 6; ++k) {
        const int index = k < 3 ? 10 + k : k == 3 ? 12 : k == 4 ? 16 : 39;
        heads << QString::fromStdString(k == 3 ? T(12, kColumns[3]) : T(index, kColumns[k]));
    }
    heads[1] = QString::fromStdString(T(10, "Source"));
    heads[2] = QString::fromStdString(T(11, "Offset"));
    heads[0] = "No";
    vst2->setHeaderLabels(heads);
    btnAddUser->setText(QString::fromStdString(T(13, "Add User Text")));
    btnDel->setText(QString::fromStdString(T(14, "Del")));
    btnSave->setText(QString::fromStdString(T(15, "Save")));
    rgType->setTitle(QString::fromStdString(T(16, "Digit Type")));
    static const char* const kTypes[4] = {"IO Source", "IO Unit", "IO TagName", "User"};
    // Four type captions lie together at 17 to 20, while Date/Time has its own number, 46, so it
    // is set apart from the loop.
    for (int k = 0; k < 4; ++k)
        typeGroup->button(k)->setText(QString::fromStdString(T(17 + k, kTypes[k])));
    typeGroup->button(4)->setText(QString::fromStdString(T(46, "Date/Time")));
    btnClose->setText(QString::fromStdString(T(21, "Close")));
    findChild<QLabel*>("lbColor")->setText(QString::fromStdString(T(23, "Color")));
    rgTextAlign->setTitle(QString::fromStdString(T(39, "Text Align")));
    alignGroup->button(0)->setText(QString::fromStdString(T(40, "Left")));
    alignGroup->button(1)->setText(QString::fromStdString(T(41, "Right")));
    rbNormal->setText(QString::fromStdString(T(42, "Normal Mode")));
    rbSwitching->setText(QString::fromStdString(T(43, "Switching Mode")));
    lbInterval->setText(QString::fromStdString(T(44, "Interval")));
    findChild<QLabel*>("lbShapes")->setText(QString::fromStdString(T(45, "7 Segment\nData Type")));
    btnAddTime->setText(QString::fromStdString(T(47, "Add Date/Time")));
    findChild<QLabel*>("lbHeading")->setText(QString::fromStdString(T(49, "QPX Data")));
    setWindowTitle(QString::fromStdString(T(24, "Set Config") + " - " + pageCaption));
    // The rows contain captions for type and alignment, so they are rebuilt in the new language.
    RefreshList();
}

// ---------------------------------------------------------------- entries

TLinkUser* TfrmSetFormat::AddEntry(TLinkIOData2* link, int type, int timeFormat, const std::string& text,
                                   const int* unitCodes, int width, int align)
{
    // The format owns the new entry; it is freed by DeleteRow, DeleteIO or ClearEntries. The link
    // stays with the page's list. The host is not notified here, so loading can use this too and
    // the editing commands notify on their own.
    auto* e = new TLinkUser;
    e->Link = link;
    e->Type = type;
    e->TimeFormat = timeFormat;
    e->UserText = text;
    // A width of 0 becomes 1 and one of 30 becomes 24, so an entry takes at least one position and
    // never more than the display has.
    e->Width = std::clamp(width, 1, kPositions);
    e->Align = align == 0 ? 0 : 1;
    {
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        // Worked out before the entry joins the list, because NextOffset sums up the entries
        // already there and would otherwise count this one too.
        e->Offset = NextOffset();
        // Unit codes belong to an entry only in switching mode; in normal mode they sit in the
        // shared cells, and what the caller passes is ignored.
        if (Format.ShowMode == 1 && unitCodes)
            for (int i = 0; i < kPositions; ++i)
                e->UnitCells[i].UnitCode = unitCodes[i];
        // Tag entries take the colour of their link, the others that of their row.
        const int links = Links ? static_cast<int>(Links->size()) : 0;
        e->Color = RowColor(link ? links - 1 : EntryCount());
        Format.Entries.push_back(e);
    }
    RefreshList();
    return e;
}

void TfrmSetFormat::ClearEntries()
{
    std::lock_guard<std::recursive_mutex> hold(Format.Lock);
    for (TLinkUser* e : Format.Entries)
        delete e;
    Format.Entries.clear();
    if (vst2)
        vst2->clear();
}

int TfrmSetFormat::CountLinksOf(const TLinkIOData2* link) const
{
    // Counts without taking the lock itself, so callers that change entries hold it around this.
    int n = 0;
    for (const TLinkUser* e : Format.Entries)
        if (e->Link == link)
            ++n;
    return n;
}

void TfrmSetFormat::DropLinkIfUnused(TLinkIOData2* link)
{
    // A link goes only when its last entry has gone. The pointer is compared and not followed
    // until it is found in Links, so a second call for a link already freed finds nothing and does
    // no harm.
    if (!link || !Links || CountLinksOf(link) > 0)
        return;
    auto it = std::find(Links->begin(), Links->end(), link);
    if (it != Links->end()) {
        Links->erase(it);
        delete link;
    }
}

void TfrmSetFormat::UpdateOffsets()
{
    std::lock_guard<std::recursive_mutex> hold(Format.Lock);
    int p = 0;
    // Lays the entries out one after another. Unit positions are stepped over without using up
    // width: with widths 3 and 2 and a unit cell at position 1, the first entry starts at 0 and
    // covers 0, 2 and 3, and the second starts at 4. Positions past the end count as plain, so the
    // inner loop still ends when the entries are wider than the display.
    for (TLinkUser* e : Format.Entries) {
        e->Offset = p;
        int passed = 0;
        while (passed < e->Width) {
            if (p < kPositions && Format.Cells[p].Kind == skUnit) {
                ++p;
                continue;
            }
            ++p;
            ++passed;
        }
    }
}

int TfrmSetFormat::NextOffset() const
{
    std::lock_guard<std::recursive_mutex> hold(Format.Lock);
    auto isUnit = [this](int i) { return i >= 0 && i < kPositions && Format.Cells[i].Kind == skUnit; };
    int a = 0;
    int u = 0;
    for (const TLinkUser* e : Format.Entries) {
        for (int i = a; i < a + e->Width; ++i)
            if (isUnit(i))
                ++u;
        a += e->Width;
    }
    for (int i = a + u; i < kPositions && isUnit(i); ++i)
        ++u;
    return a + u;
}

void TfrmSetFormat::RefreshList()
{
    if (!vst2)
        return;
    // The rows are made anew, so the selection is remembered by number and set again below. The
    // block keeps the clearing from emptying the panel on the way. Callers that move or remove a
    // row must correct the selection afterwards.
    const int selected = SelectedRow();
    QSignalBlocker block(vst2);
    vst2->clear();
    std::lock_guard<std::recursive_mutex> hold(Format.Lock);
    const bool switching = Format.ShowMode == 1;
    for (int row = 0; row < EntryCount(); ++row) {
        const TLinkUser* e = Format.Entries[static_cast<size_t>(row)];
        auto* item = new QTreeWidgetItem(vst2);
        const TIOList* io = e->Link ? e->Link->IO() : nullptr;
        item->setText(0, QString::number(row + 1));
        item->setText(1, QString::fromStdString(e->Type == etIOSource && io ? io->TagName : e->UserText));
        // In switching mode each entry starts at the left of its own page, so the stored offset
        // does not apply.
        item->setText(2, QString::number(switching ? 0 : e->Offset));
        item->setText(3, QString::number(e->Width));
        static const char* const kTypes[4] = {"IO Source", "IO Unit", "IO TagName", "User"};
        item->setText(4, QString::fromStdString(e->Type < 4 ? T(17 + e->Type, kTypes[e->Type]) : T(46, "Date/Time")));
        item->setText(5, QString::fromStdString(e->Align ? T(41, "Right") : T(40, "Left")));
        item->setBackground(0, Rgb(e->Color));
    }
    if (QTreeWidgetItem* item = vst2->topLevelItem(selected))
        item->setSelected(true);
}

void TfrmSetFormat::FillPanel()
{
    FFilling = true;
    const int row = SelectedRow();
    TLinkUser* e = Entry(row);
    const bool running = Running && Running->load();
    // Without a selection the source field is emptied and deleting is turned off; the other fields
    // keep their values, which Save cannot store without an entry.
    if (!e) {
        edSource->clear();
        edOffset->clear();
        btnDel->setEnabled(false);
        rgType->setEnabled(false);
        FFilling = false;
        return;
    }
    const TIOList* io = e->Link ? e->Link->IO() : nullptr;
    // The text of these two types comes from the tag or the time format, so it is shown but cannot
    // be typed over.
    const bool readOnly = e->Type == etIOSource || e->Type == etDateTime;
    edSource->setText(QString::fromStdString(e->Type == etIOSource && io ? io->TagName : e->UserText));
    edSource->setReadOnly(readOnly);
    edSource->setStyleSheet(readOnly ? "background: rgb(212, 208, 200);" : "background: white;");
    // User and Date/Time are shown only for entries that already are of that type. Tag entries can
    // change among the first three types, the others not at all, as the group is disabled for
    // them.
    typeGroup->button(3)->setVisible(e->Type == etUser);
    typeGroup->button(4)->setVisible(e->Type == etDateTime);
    rgType->setEnabled(e->Type < 3);
    typeGroup->button(e->Type)->setChecked(true);
    edOffset->setText(QString::number(Format.ShowMode == 1 ? 0 : e->Offset));
    seNum->setValue(e->Width);
    alignGroup->button(e->Align ? 1 : 0)->setChecked(true);
    btnDel->setEnabled(!running);
    btnSave->setEnabled(!running);
    FFilling = false;
}

void TfrmSetFormat::Save()
{
    TLinkUser* e = Entry(SelectedRow());
    if (!e)
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        e->Width = seNum->value();
        // Only a tag entry may change its type, and only to another tag type, since the others
        // have no link to read from.
        if (e->Type < 3 && typeGroup->checkedId() >= 0 && typeGroup->checkedId() < 3)
            e->Type = typeGroup->checkedId();
        // Tests the type just set above. An entry turned from IO Source into another tag type
        // takes the tag name still shown in the field as its text; one turned into IO Source keeps
        // its old text.
        if (e->Type != etIOSource && e->Type != etDateTime)
            e->UserText = edSource->text().toStdString();
        e->Align = alignGroup->checkedId() == 0 ? 0 : 1;
    }
    // A new width moves all entries behind this one, so the offsets are renewed before the list
    // and the strip show them.
    UpdateOffsets();
    RefreshList();
    vst->update();
    Notify();
}

TLinkUser* TfrmSetFormat::AddUserText()
{
    // Starts as an empty, right-aligned text of width 1; the width then follows the typing once
    // Save stores it. Selecting the new row loads it into the panel.
    TLinkUser* e = AddEntry(nullptr, etUser, 0, {}, nullptr, 1, 1);
    SelectRow(EntryCount() - 1);
    vst->update();
    Notify();
    return e;
}

TLinkUser* TfrmSetFormat::AddDateTime(int format)
{
    // Also covers the -1 that a list without a current row gives. The width and the text shown in
    // the list both follow from the format, so the user sets neither.
    if (format < 0 || format >= kTimeFormats)
        return nullptr;
    TLinkUser* e = AddEntry(nullptr, etDateTime, format, TimeSample(format), nullptr, TimeWidth(format), 1);
    SelectRow(EntryCount() - 1);
    vst->update();
    Notify();
    return e;
}

void TfrmSetFormat::SetDateTimeFormat(int row, int format)
{
    TLinkUser* e = Entry(row);
    // The row is checked again because the format comes back from a dialog's callback. Only a
    // Date/Time entry takes it.
    if (!e || e->Type != etDateTime || format < 0 || format >= kTimeFormats)
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        e->TimeFormat = format;
        e->Width = TimeWidth(format);
        e->UserText = TimeSample(format);
    }
    UpdateOffsets();
    RefreshList();
    vst->update();
    Notify();
}

void TfrmSetFormat::OpenTimePicker(int row)
{
    auto* dlg = new QDialog(this);
    dlg->setWindowTitle(QString::fromStdString(T(48, "날짜/시간 문구 추가하기")));
    auto* lay = new QVBoxLayout(dlg);
    auto* list = new QListWidget(dlg);
    // Filled in the order of the formats, so the row chosen in the list is the format number
    // itself.
    for (int f = 0; f < kTimeFormats; ++f)
        list->addItem(TimeSample(f));
    const TLinkUser* e = Entry(row);
    list->setCurrentRow(e ? e->TimeFormat : 0);
    lay->addWidget(list);
    auto* box = new QDialogButtonBox(dlg);
    box->addButton(QString::fromStdString(T(25, "OK")), QDialogButtonBox::AcceptRole);
    box->addButton(QString::fromStdString(T(26, "Cancel")), QDialogButtonBox::RejectRole);
    lay->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, dlg, &QDialog::accept);
    OpenForAnswer(dlg, this, [this, list, row](int rc) {
        if (rc != QDialog::Accepted)
            return;
        const int f = list->currentRow();
        // A row of -1, as the Add button passes it, adds a new entry; a row from a double click
        // changes that entry.
        if (row < 0)
            AddDateTime(f);
        else
            SetDateTimeFormat(row, f);
    });
}

void TfrmSetFormat::OpenUnitPicker(int preset, std::function<void(int)> done)
{
    auto* dlg = new QDialog(this);
    dlg->setWindowTitle(QString::fromStdString(T(38, "Unit Type")));
    auto* lay = new QVBoxLayout(dlg);
    auto* group = new QGroupBox(QString::fromStdString(T(38, "Unit Type")), dlg);
    auto* grid = new QGridLayout(group);
    auto* buttons = new QButtonGroup(dlg);
    for (int k = 0; k < 8; ++k) {
        auto* rb = new QRadioButton(QString::fromStdString(T(30 + k, kUnitTypeTexts[k])), group);
        // The button id is the unit code. The grid has three columns, so code 4 lands in the
        // second row and second column.
        buttons->addButton(rb, k);
        grid->addWidget(rb, k / 3, k % 3);
    }
    // A preset that matches no code leaves all buttons unchecked. OK then gives a checked id of
    // -1, and done is not called.
    if (QAbstractButton* b = buttons->button(preset))
        b->setChecked(true);
    lay->addWidget(group);
    auto* ok = new QPushButton(QString::fromStdString(T(25, "OK")), dlg);
    lay->addWidget(ok);
    connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    OpenForAnswer(dlg, this, [buttons, done](int rc) {
        if (rc == QDialog::Accepted && buttons->checkedId() >= 0)
            done(buttons->checkedId());
    });
}

void TfrmSetFormat::MarkPositions(int first, int last)
{
    // The old marks are dropped first, so the marks always form one run. Ends beyond the strip are
    // cut off.
    for (bool& m : FMarks)
        m = false;
    for (int i = std::max(0, first); i <= last && i < kPositions; ++i)
        FMarks[i] = true;
    vst->update();
}

// unitCode -2: ask with the unit-type picker.
void TfrmSetFormat::SetMarkedKind(int kind, int unitCode)
{
    // Ends up as the last marked position, which supplies the preset for the picker and is the one
    // that takes the unit code.
    int b = -1;
    for (int i = 0; i < kPositions; ++i)
        if (FMarks[i])
            b = i;
    if (b < 0)
        return;
    TLinkUser* sel = Entry(SelectedRow());
    const bool switching = Format.ShowMode == 1;
    // Nothing is changed before the picker answers, so cancelling leaves the cells as they were.
    // The answer calls this method again with a real code and passes this branch by.
    if (kind == skUnit && unitCode == -2) {
        if (switching && !sel)
            return;
        const int preset = switching ? sel->UnitCells[b].UnitCode : Format.Cells[b].UnitCode;
        OpenUnitPicker(preset, [this, kind](int code) { SetMarkedKind(kind, code); });
        return;
    }
    // Tested again for the call that comes from the picker: the selection may have gone since, and
    // in switching mode the code needs an entry to go to.
    if (kind == skUnit && switching && !sel)
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        // The kind goes to every marked position and is shared by all entries, also in switching
        // mode. The code goes to position b alone, into the selected entry when switching and into
        // the shared cells otherwise.
        for (int i = 0; i < kPositions; ++i)
            if (FMarks[i])
                Format.Cells[i].Kind = kind;
        if (kind == skUnit) {
            if (switching)
                sel->UnitCells[b].UnitCode = unitCode;
            else
                Format.Cells[b].UnitCode = unitCode;
        }
    }
    vst->update();
    Notify();
}

void TfrmSetFormat::DeleteRow(int row)
{
    TLinkUser* e = Entry(row);
    if (!e)
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        Format.Entries.erase(Format.Entries.begin() + row);
        // Read before the entry is deleted. The link can be dropped only after the entry has left
        // the list, since it would still be counted as a user.
        TLinkIOData2* link = e->Link;
        delete e;
        // The tag may be dropped again once no entry shows it.
        DropLinkIfUnused(link);
    }
    UpdateOffsets();
    RefreshList();
    // RefreshList selects the same row number again, which now belongs to the next entry. Clearing
    // it keeps a repeated Delete from removing that one unseen.
    vst2->clearSelection();
    FillPanel();
    btnSave->setEnabled(false);
    vst->update();
    Notify();
}

void TfrmSetFormat::DeleteAsk()
{
    const int row = SelectedRow();
    const TLinkUser* e = Entry(row);
    // The Delete key comes here as well, so the button's state also decides for it; the button is
    // off while the page runs.
    if (!e || !btnDel->isEnabled())
        return;
    std::string question = T(22, "Delete the selected entry?");
    if (e->Type <= etIOTagName && e->Link && e->Link->IO())
        question = e->Link->IO()->TagName + "\n" + question;
    auto* box = new TfrmMsg(this);
    box->SetButtons(1, 0);
    box->SetCaptions(T(25, "OK"), T(26, "Cancel"));
    box->SetMessage(question, true);
    OpenForAnswer(box, this, [this, row, e](int result) {
        // The list may have changed while the question stood open. The pointer is only compared,
        // not followed, so an entry that was freed or moved in the meantime leads to no deletion.
        if (result == TfrmMsg::mrOk && Entry(row) == e)
            DeleteRow(row);
    });
}

void TfrmSetFormat::MoveRow(int row, int delta)
{
    const int to = row + delta;
    // Covers an empty selection and both ends of the list: moving row 0 up asks for row -1, which
    // has no entry.
    if (!Entry(row) || !Entry(to))
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        std::swap(Format.Entries[static_cast<size_t>(row)], Format.Entries[static_cast<size_t>(to)]);
    }
    UpdateOffsets();
    RefreshList();
    // Comes after the rebuild, which has selected the old row number. With this the selection
    // follows the moved entry, and repeated key presses carry it further.
    SelectRow(to);
    vst->update();
    Notify();
}

bool TfrmSetFormat::AddTags(IDAQTree* source)
{
    if (!source || source->TreeTag() != IDAQTree::kTreeTag)
        return false;
    std::vector<TIONodeData*> walk;
    for (TIONodeData* n : source->Selected()) {
        // The first group in the selection replaces everything collected so far with its own tags
        // and ends the search; without one the selected nodes are taken as they are.
        if (n && n->NodeKind == TIONodeData::Group) {
            walk = source->Tags(n);
            break;
        }
        walk.push_back(n);
    }
    for (TIONodeData* n : walk) {
        if (!n || n->NodeKind != TIONodeData::IO || !n->IOPoint || n->IOPoint->SignalKind == 5)
            continue;
        // A tag that has a link already is passed over, so dropping the same selection twice adds
        // nothing.
        bool linked = false;
        if (Links)
            for (const TLinkIOData2* l : *Links)
                if (l->Node == n)
                    linked = true;
        if (linked)
            continue;
        auto* link = new TLinkIOData2(n);
        if (Links)
            Links->push_back(link);
        // Follows the push into Links, because AddEntry takes the colour from the size of that
        // list. The first link gives colour 0, the second colour 1.
        AddEntry(link, etIOSource, 0, {}, nullptr, 5, 1);
        SelectRow(EntryCount() - 1);
        vst->update();
        Notify();
    }
    Notify();
    return true;
}

void TfrmSetFormat::DeleteIO(const TIONodeData* record)
{
    if (!record)
        return;
    {
        // Held over all the steps below, so that a reader holding the same lock cannot meet an
        // entry whose link has just been freed.
        std::lock_guard<std::recursive_mutex> hold(Format.Lock);
        std::vector<TLinkIOData2*> gone;
        for (auto it = Format.Entries.begin(); it != Format.Entries.end();) {
            if ((*it)->Link && (*it)->Link->Node == record) {
                // The link is noted before its entry is deleted. Several entries may share it, so
                // it can appear more than once; DropLinkIfUnused frees it the first time and finds
                // nothing after that.
                gone.push_back((*it)->Link);
                delete *it;
                it = Format.Entries.erase(it);
            } else {
                ++it;
            }
        }
        // The record is about to be freed: no link may keep it.
        for (TLinkIOData2* l : gone)
            DropLinkIfUnused(l);
        if (Links) {
            // Takes away links to the record that no entry was using and that the pass above
            // therefore did not reach.
            for (auto it = Links->begin(); it != Links->end();) {
                if ((*it)->Node == record) {
                    delete *it;
                    it = Links->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    RefreshList();
    SelectRow(0);
    vst->update();
}

// ---------------------------------------------------------------- events

void TfrmSetFormat::PickColor(int which)
{
    if (!PageLed)
        return;
    // The numbers follow the swatches: 0 is the background, 1 the unlit and 2 the lit colour.
    const QColor current = which == 0 ? PageLed->Background() : which == 1 ? PageLed->Unlit() : PageLed->Lit();
    auto* dlg = new QColorDialog(current, this);
    OpenForAnswer(dlg, this, [this, which, dlg](int rc) {
        if (rc == QDialog::Accepted)
            ApplyColor(which, dlg->selectedColor());
    });
}

void TfrmSetFormat::ApplyColor(int which, const QColor& c)
{
    if (!PageLed)
        return;
    QColor bg = PageLed->Background(), unlit = PageLed->Unlit(), lit = PageLed->Lit();
    (which == 0 ? bg : which == 1 ? unlit : lit) = c;
    // The page's label is changed first, since the sample and swatches are copied from it, and the
    // rows that the page updates on ColorsChanged read it too.
    PageLed->SetColors(bg, unlit, lit);
    ShowLEDColors(PageLed);
    emit ColorsChanged();
    Notify();
}

bool TfrmSetFormat::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == vst2->viewport() &&
        (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove || e->type() == QEvent::Drop)) {
        auto* d = static_cast<QDropEvent*>(e);
        // The same conditions as for a drop on the page: the tags must come from the host's own
        // list, and the page must not be running. A refused event ends here as well, so the tree
        // does not handle it in its own way.
        const bool ok = d->mimeData() && d->mimeData()->hasFormat(kDAQTagsMime) && IOTree &&
                        IOTree->TreeTag() == IDAQTree::kTreeTag && d->source() == IOTree->View() &&
                        !(Running && Running->load());
        if (!ok) {
            d->ignore();
            return true;
        }
        d->acceptProposedAction();
        if (e->type() == QEvent::Drop)
            AddTags(IOTree);
        return true;
    }
    for (int k = 0; k < 3; ++k)
        if (watched == swatches[k] && e->type() == QEvent::MouseButtonDblClick) {
            PickColor(k);
            return true;
        }
    return QDialog::eventFilter(watched, e);
}

void TfrmSetFormat::keyPressEvent(QKeyEvent* e)
{
    const int row = SelectedRow();
    if (e->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    if ((e->modifiers() & Qt::ShiftModifier) && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
        // With nothing selected the row is -1 and MoveRow does nothing. The key is used up in
        // either case and does not reach the dialog.
        MoveRow(row, e->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    if (e->key() == Qt::Key_Delete && btnDel->isEnabled()) {
        DeleteAsk();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmSetFormat::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // The work is put off until the show event is done. The timer is bound to this dialog, so it
    // does not run if the dialog is destroyed first.
    QTimer::singleShot(10, this, [this] {
        if (FFirstShow) {
            FFirstShow = false;
            ModeClicked(Format.ShowMode);
        }
        if (QScreen* s = screen()) {
            const QRect g = s->availableGeometry();
            QPoint p = pos();
            // Brings the window back onto the screen: with a right edge of 1919 and a width of
            // 692, an x of 1500 becomes 1227. The inner max keeps the upper bound from falling
            // below the lower one when the dialog is larger than the screen, which std::clamp does
            // not allow.
            p.setX(std::clamp(p.x(), g.left(), std::max(g.left(), g.right() - width())));
            p.setY(std::clamp(p.y(), g.top(), std::max(g.top(), g.bottom() - height())));
            move(p);
        }
    });
}

}  // namespace qpx
