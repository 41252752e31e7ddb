/*
 * Builds the graph settings dialog and turns its controls into plain values and back. The caller
 * constructs it, may replace captions with SetCaptions, fills it with SetFields, and after
 * acceptance takes the edited values from Fields and the numeric limits from YMax and YMin. The OK
 * button and the Enter key both end in accept, which decides whether the dialog may close. The
 * helpers at the top translate between list items and chart style numbers and carry the time
 * fields over into a span; they need no dialog.
 */
#include "FormGraphCfg.h"

#include "NumberText.h"
#include "ScreenSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace graphcfg {

// Indexed by the current item of cbxType, so both tables must keep the order of that list:
// days-hours-minutes first, then hours-minutes, and so on down to milliseconds.
const std::array<const char*, 5> kColonFormats = {"dd:hh:nn", "hh:nn", "hh:nn:ss", "nn:ss", "nn:ss:zzz"};
const std::array<const char*, 5> kDotFormats = {"dd.hh.nn", "hh.nn", "hh.nn.ss", "nn.ss", "nn.ss.zzz"};

int StyleOfItem(int item)
{
    // Square, circle, triangle and down triangle keep their numbers; diamond is 7; nothing,
    // left triangle, right triangle and hexagon are 9 to 12.
    if (item == 4)
        return 7;
    // Items 5 to 8 become 9 to 12: Nothing is item 5 and gives 9, Hexagon is item 8 and gives 12.
    if (item > 4)
        return item + 4;
    return item;
}

// Undoes StyleOfItem for each number that function gives: 7 returns to item 4 and 9 to 12 return
// to items 5 to 8. Some other numbers share an item, so they change on the way back: 6 lands on
// item 3 and reads back as 3, 8 lands on item 4 and reads back as 7. The result may lie outside
// the list, as 13 gives 9, so the caller must check the range.
int ItemOfStyle(int style)
{
    if (style > 7)
        return style - 4;
    if (style == 6 || style == 7)
        return style - 3;
    return style;
}

// The leading :: picks the global reader. Without it the name would find this function itself,
// which takes a QString and not a std::string.
int TypedIntOr(const QString& text, int fallback) { return ::TypedIntOr(text.toStdString(), fallback); }

bool ParseAxisValue(const QString& text, double& value) { return screens::ParseReal(text.toStdString(), value); }

// Works upwards from the seconds, since each field must take its carry before its own remainder is
// cut. For "23", "59", "75" the seconds give 15 and carry 1, the minutes become 60, give 0 and
// carry 1, and the hours become 24 and wrap to 0. Whole days are dropped, not reported. A field
// that is no number counts as 0, or as 1 for the minutes.
TSpanParts NormaliseSpan(const QString& hours, const QString& minutes, const QString& seconds)
{
    TSpanParts p;
    p.Sec = TypedIntOr(seconds, 0);
    p.Min = TypedIntOr(minutes, 1) + p.Sec / 60;
    p.Sec %= 60;
    p.Hour = TypedIntOr(hours, 0) + p.Min / 60;
    p.Min %= 60;
    p.Hour %= 24;
    return p;
}

namespace {
// Makes an edit and its caption, both owned by parent, and hands the caption back through lbl. The
// caption's object name is the edit's name plus "Label". Neither is put into a layout here; the
// caller places them in the grid.
QLineEdit* LabelledEdit(QWidget* parent, const char* name, const QString& label, const QString& text, QLabel*& lbl)
{
    lbl = new QLabel(label, parent);
    lbl->setObjectName(QString::fromLatin1(name) + "Label");
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    // The buddy link lets a mnemonic in the caption move the focus to the edit.
    lbl->setBuddy(e);
    return e;
}

// Keeps the built-in text when the caption is empty. It takes labels; SetCaptions tests the window
// title, group box, check boxes and buttons itself.
void SetIf(QLabel* l, const QString& t)
{
    if (!t.isEmpty())
        l->setText(t);
}
}  // namespace

TfrmGraphCfg::TfrmGraphCfg(QWidget* owner, const std::array<const char*, 5>& formats, bool valueAxis)
    : QDialog(owner), FFormats(formats), FValueAxis(valueAxis)
{
    setObjectName("frmGraphCfg");
    setWindowTitle(QStringLiteral("그래프 설정"));
    // This replaces the whole set of window flags, so a title-bar button not named here is not
    // asked for.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    GroupBox1 = new QGroupBox(QStringLiteral("축 설정"), this);
    GroupBox1->setObjectName("GroupBox1");
    outer->addWidget(GroupBox1);
    auto* grid = new QGridLayout(GroupBox1);

    // Time axis column.
    Label1 = new QLabel(QStringLiteral("시간축 설정"), GroupBox1);
    Label1->setObjectName("Label1");
    grid->addWidget(Label1, 0, 0, 1, 2);
    lbHour = LabelledEdit(GroupBox1, "lbHour", QStringLiteral("시간"), "0", lbHourLabel);
    lbMin = LabelledEdit(GroupBox1, "lbMin", QStringLiteral("분"), "1", lbMinLabel);
    lbSec = LabelledEdit(GroupBox1, "lbSec", QStringLiteral("초"), "0", lbSecLabel);
    int r = 1;
    // Puts the three caption and edit pairs in rows 1 to 3, below the heading in row 0.
    for (auto [l, e] : {std::pair{lbHourLabel, lbHour}, {lbMinLabel, lbMin}, {lbSecLabel, lbSec}}) {
        grid->addWidget(l, r, 0);
        grid->addWidget(e, r, 1);
        ++r;
    }

    // Value axis column.
    Label2 = new QLabel(QStringLiteral("Y축 설정"), GroupBox1);
    Label2->setObjectName("Label2");
    grid->addWidget(Label2, 0, 2, 1, 2);
    lbYMin = LabelledEdit(GroupBox1, "lbYMin", QStringLiteral("최소"), "-50", lbYMinLabel);
    lbYMax = LabelledEdit(GroupBox1, "lbYMax", QStringLiteral("최대"), "50", lbYMaxLabel);
    grid->addWidget(lbYMinLabel, 1, 2);
    grid->addWidget(lbYMin, 1, 3);
    grid->addWidget(lbYMaxLabel, 2, 2);
    grid->addWidget(lbYMax, 2, 3);
    // The value-axis widgets are created in either case and merely hidden, so SetFields and Fields
    // can use them without asking which kind of dialog this is.
    for (QWidget* w : {static_cast<QWidget*>(Label2), static_cast<QWidget*>(lbYMinLabel), static_cast<QWidget*>(lbYMin),
                       static_cast<QWidget*>(lbYMaxLabel), static_cast<QWidget*>(lbYMax)})
        w->setVisible(valueAxis);

    // Time format.
    lbTimeType = LabelledEdit(GroupBox1, "lbTimeType", QStringLiteral("시간형식"), "hh.nn", lbTimeTypeLabel);
    grid->addWidget(lbTimeTypeLabel, 4, 0);
    grid->addWidget(lbTimeType, 4, 1);
    cbxType = new QComboBox(GroupBox1);
    cbxType->setObjectName("cbxType");
    cbxType->addItems({QStringLiteral("일시분(dd.hh.nn)"), QStringLiteral("시분(hh.nn)"), QStringLiteral("시분초(hh.nn.ss)"),
                       QStringLiteral("분초(nn.ss)"), QStringLiteral("분초밀리(nn.ss.zzz)")});
    // Setting the item from code does not emit activated, so the format text stays as it was given
    // above.
    cbxType->setCurrentIndex(1);
    grid->addWidget(cbxType, 4, 2, 1, 2);

    // Points and lines.
    chkPointShow = new QCheckBox(QStringLiteral("포인트 보임"), GroupBox1);
    chkPointShow->setObjectName("chkPointShow");
    grid->addWidget(chkPointShow, 5, 0, 1, 2);
    cbxPointStyle = new QComboBox(GroupBox1);
    cbxPointStyle->setObjectName("cbxPointStyle");
    // The position of each entry is the item number that StyleOfItem and ItemOfStyle work with.
    // Reordering or inserting entries means changing both functions as well.
    cbxPointStyle->addItems({"Square", "Circle", "Triangle", "Down Triangle", "Diamond", "Nothing", "Left Triangle",
                             "Right Triangle", "Hexagon"});
    grid->addWidget(cbxPointStyle, 5, 2, 1, 2);
    Label4 = new QLabel(QStringLiteral("포인트"), GroupBox1);
    Label4->setObjectName("Label4");
    UpDown2 = new QSpinBox(GroupBox1);
    UpDown2->setObjectName("UpDown2");
    // The range also bounds what SetFields can show: a stored point size of 15 appears as 10, and
    // Fields then returns 10.
    UpDown2->setRange(1, 10);
    UpDown2->setValue(2);
    grid->addWidget(Label4, 6, 0);
    grid->addWidget(UpDown2, 6, 1);
    Label3 = new QLabel(QStringLiteral("선 두께"), GroupBox1);
    Label3->setObjectName("Label3");
    UpDown1 = new QSpinBox(GroupBox1);
    UpDown1->setObjectName("UpDown1");
    UpDown1->setRange(1, 5);
    UpDown1->setValue(1);
    grid->addWidget(Label3, 6, 2);
    grid->addWidget(UpDown1, 6, 3);

    cbxShowData = new QCheckBox(QStringLiteral("데이터 보기"), GroupBox1);
    cbxShowData->setObjectName("cbxShowData");
    grid->addWidget(cbxShowData, 7, 0, 1, 2);
    lbledtDILabel = new QLabel("Digital Axis(%)", GroupBox1);
    lbledtDILabel->setObjectName("lbledtDILabel");
    lbledtDI = new QLineEdit("30", GroupBox1);
    lbledtDI->setObjectName("lbledtDI");
    lbledtDILabel->setBuddy(lbledtDI);
    grid->addWidget(lbledtDI, 7, 2);
    grid->addWidget(lbledtDILabel, 7, 3);

    lblError = new QLabel(this);
    lblError->setObjectName("lblError");
    lblError->setStyleSheet("QLabel{color:#c00000;}");
    // Its line is kept while hidden, so the dialog does not jump when a message comes.
    QSizePolicy keep = lblError->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    lblError->setSizePolicy(keep);
    lblError->hide();
    outer->addWidget(lblError);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    LMDButton1 = new QPushButton("Cancel", this);
    LMDButton1->setObjectName("LMDButton1");
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton1);
    outer->addLayout(buttons);
    // The dialog follows the layout's size hint and cannot be resized by hand, so longer captions
    // set later still get their room.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The base class closes through these same two slots; accept is overridden here, so the check
    // of the limits cannot be passed by on this path.
    connect(btnOk, &QPushButton::clicked, this, &TfrmGraphCfg::accept);
    connect(LMDButton1, &QPushButton::clicked, this, &TfrmGraphCfg::reject);
    // The point-style list shares the format handler: choosing a style writes the format too.
    connect(cbxType, &QComboBox::activated, this, [this] { cbxTypeChange(); });
    connect(cbxPointStyle, &QComboBox::activated, this, [this] { cbxTypeChange(); });
    connect(chkPointShow, &QCheckBox::clicked, this, [this] { chkPointShowClick(); });
    // Enter in any edit and in the point-style list acts as OK.
    for (QWidget* w : std::initializer_list<QWidget*>{lbHour, lbMin, lbSec, lbYMin, lbYMax, lbTimeType, lbledtDI,
                                                      UpDown1, UpDown2, cbxPointStyle})
        w->installEventFilter(this);
}

// Can be called before or after SetFields, as it changes texts but no entered value.
void TfrmGraphCfg::SetCaptions(const TGraphCfgCaptions& c)
{
    if (!c.Form.isEmpty())
        setWindowTitle(c.Form);
    if (!c.Group.isEmpty())
        GroupBox1->setTitle(c.Group);
    SetIf(Label1, c.TimeAxis);
    SetIf(lbHourLabel, c.Hour);
    SetIf(lbMinLabel, c.Minute);
    SetIf(lbSecLabel, c.Second);
    SetIf(Label2, c.ValueAxis);
    SetIf(lbYMinLabel, c.YMin);
    SetIf(lbYMaxLabel, c.YMax);
    SetIf(lbTimeTypeLabel, c.TimeFormat);
    SetIf(Label3, c.LineWidth);
    SetIf(Label4, c.Point);
    SetIf(lbledtDILabel, c.DigitalShare);
    if (!c.PointShow.isEmpty())
        chkPointShow->setText(c.PointShow);
    if (!c.ShowData.isEmpty())
        cbxShowData->setText(c.ShowData);
    if (!c.Ok.isEmpty())
        btnOk->setText(c.Ok);
    if (!c.Cancel.isEmpty())
        LMDButton1->setText(c.Cancel);
    // Another count would leave items without a format in FFormats, or formats without an item, so
    // such a list is ignored.
    if (c.TimeTypes.size() == 5) {
        // Clearing the list loses the current item and refilling it selects the first one, so the
        // index is saved and put back. An index of -1, meaning no choice, survives as well.
        const int keep = cbxType->currentIndex();
        cbxType->clear();
        cbxType->addItems(c.TimeTypes);
        cbxType->setCurrentIndex(keep);
    }
}

void TfrmGraphCfg::SetFields(const TGraphCfgFields& f)
{
    lbYMax->setText(f.YMax);
    lbYMin->setText(f.YMin);
    lbHour->setText(f.Hours);
    lbMin->setText(f.Minutes);
    lbSec->setText(f.Seconds);
    chkPointShow->setChecked(f.PointShow);
    const int item = ItemOfStyle(f.PointStyle);
    // A style number without an entry in the list shows as no selection; Fields then reports style
    // 0 for it.
    cbxPointStyle->setCurrentIndex(item >= 0 && item < cbxPointStyle->count() ? item : -1);
    UpDown1->setValue(f.LineWidth);
    UpDown2->setValue(f.PointSize);
    // An unknown time type also shows as no selection, but Fields hands that back as -1. The
    // format text is set separately below, so a format that matches no item is kept as typed.
    cbxType->setCurrentIndex(f.TimeType >= 0 && f.TimeType < cbxType->count() ? f.TimeType : -1);
    lbTimeType->setText(f.TimeFormat);
    cbxShowData->setChecked(f.ShowData);
    lbledtDI->setText(f.DigitalShare);
    // setChecked does not emit clicked, so the enabled state of the point controls has to be
    // brought in line by hand.
    chkPointShowClick();
}

// Reads the controls as they stand, without checking them: the texts come back as typed, so the
// time fields still need NormaliseSpan or TypedIntOr. Numbers from the spin boxes are already
// within their ranges.
TGraphCfgFields TfrmGraphCfg::Fields() const
{
    TGraphCfgFields f;
    f.YMax = lbYMax->text();
    f.YMin = lbYMin->text();
    f.Hours = lbHour->text();
    f.Minutes = lbMin->text();
    f.Seconds = lbSec->text();
    f.TimeType = cbxType->currentIndex();
    f.TimeFormat = lbTimeType->text();
    f.PointShow = chkPointShow->isChecked();
    // No selection is tested first because StyleOfItem would pass -1 straight through; square,
    // number 0, stands in for it.
    f.PointStyle = cbxPointStyle->currentIndex() < 0 ? 0 : StyleOfItem(cbxPointStyle->currentIndex());
    f.PointSize = UpDown2->value();
    f.LineWidth = UpDown1->value();
    f.ShowData = cbxShowData->isChecked();
    f.DigitalShare = lbledtDI->text();
    return f;
}

// Replaces the format text with the one for the current time type, so a format typed by hand is
// lost when the user picks an item in either list. With no time type selected the text stays.
void TfrmGraphCfg::cbxTypeChange()
{
    const int i = cbxType->currentIndex();
    if (i < 0 || i >= int(FFormats.size()))
        return;
    lbTimeType->setText(QString::fromLatin1(FFormats[size_t(i)]));
}

// Point size and point style can be edited only while points are shown. Their values are kept
// while disabled, and Fields still returns them.
void TfrmGraphCfg::chkPointShowClick()
{
    const bool on = chkPointShow->isChecked();
    UpDown2->setEnabled(on);
    cbxPointStyle->setEnabled(on);
}

// Covers a dialog shown without SetFields, where the box starts unchecked but the point controls
// were created enabled.
void TfrmGraphCfg::showEvent(QShowEvent* e)
{
    chkPointShowClick();
    QDialog::showEvent(e);
}

// With the value-axis column hidden its texts are not checked, and YMax and YMin keep their
// starting values of 50 and -50.
void TfrmGraphCfg::accept()
{
    // Both limits are checked before anything closes, so a bad one applies nothing.
    if (FValueAxis) {
        // Parsing goes into locals so the members keep the last accepted pair. The maximum is
        // tested first, so when both texts are bad the message names that one and the minimum is
        // reported on the next try.
        double yMax = 0, yMin = 0;
        QLineEdit* bad = !ParseAxisValue(lbYMax->text(), yMax) ? lbYMax
                         : !ParseAxisValue(lbYMin->text(), yMin) ? lbYMin
                                                                  : nullptr;
        if (bad) {
            lblError->setText(QString("'%1' is not a valid floating point value").arg(bad->text()));
            lblError->show();
            // Focus and selection go to the refused text, so typing replaces it at once.
            bad->setFocus();
            bad->selectAll();
            return;
        }
        FYMax = yMax;
        FYMin = yMin;
    }
    // Removes a message left by an earlier refused try, which would otherwise be there when the
    // same dialog is shown again.
    lblError->hide();
    QDialog::accept();
}

bool TfrmGraphCfg::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            // The key is consumed here; passed on, it could also reach the dialog's default button
            // and run accept a second time.
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace graphcfg
