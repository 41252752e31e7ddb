/*
 * Builds the bar graph's settings dialog and, on the view's side, carries the settings into it and
 * back. A round starts in btnSetCfgClick, which hands FillCfg and ApplyCfg to the shared
 * OpenSettings helper; the first writes the view's members into the widgets, the second reads them
 * back. The bounds live in the edits as text, so they are checked twice: accept keeps the dialog
 * open on a bad one, and ApplyCfg parses again before it touches a member. The dialog class itself
 * does not change the view.
 */
#include "FormGraphCfg.h"

#include "FormBarViewer.h"
#include "ScreenSettings.h"
#include "OpenForAnswer.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace rgraphbar {

using screens::FirstNonNumber;
using screens::FocusFirstNonNumber;
using screens::ParseReal;

namespace {

QLineEdit* Edit(QWidget* parent, const char* name, const char* text)
{
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

TfrmGraphCfg::TfrmGraphCfg(TfrmBarViewer* v) : QDialog(v)
{
    // Captions are fetched once, through the view's Text, so v must not be null and an open dialog
    // keeps the captions it was built with.
    auto q = [v](int k) { return QString::fromStdString(v->Text(k)); };
    setObjectName("frmGraphCfg");
    setWindowTitle(q(14));
    resize(325, 403);
    auto* top = new QVBoxLayout(this);
    GroupBox1 = new QGroupBox(q(15), this);
    auto* grid = new QGridLayout(GroupBox1);
    Label1 = new QLabel(q(16), GroupBox1);
    Label2 = new QLabel(q(20), GroupBox1);
    for (QLabel* l : {Label1, Label2})
        l->setStyleSheet("background:#FFFFB5;");
    // These four texts are only starting values; FillCfg overwrites them with the view's ranges.
    lbXMin = Edit(GroupBox1, "lbXMin", "0");
    lbXMax = Edit(GroupBox1, "lbXMax", "1");
    lbYMin = Edit(GroupBox1, "lbYMin", "-50");
    lbYMax = Edit(GroupBox1, "lbYMax", "50");
    lbXMinLabel = new QLabel(q(17), GroupBox1);
    lbXMaxLabel = new QLabel(q(18), GroupBox1);
    lbYMinLabel = new QLabel(q(21), GroupBox1);
    lbYMaxLabel = new QLabel(q(22), GroupBox1);
    grid->addWidget(Label1, 0, 0, 1, 2);
    grid->addWidget(lbXMinLabel, 1, 0);
    grid->addWidget(lbXMin, 1, 1);
    grid->addWidget(lbXMaxLabel, 2, 0);
    grid->addWidget(lbXMax, 2, 1);
    grid->addWidget(Label2, 3, 0, 1, 2);
    grid->addWidget(lbYMinLabel, 4, 0);
    grid->addWidget(lbYMin, 4, 1);
    grid->addWidget(lbYMaxLabel, 5, 0);
    grid->addWidget(lbYMax, 5, 1);
    top->addWidget(GroupBox1);
    chkView3D = new QCheckBox(q(24), this);
    chkView3D->setObjectName("chkView3D");
    top->addWidget(chkView3D);
    rgBarStyle = new QGroupBox(q(25), this);
    rgBarStyle->setObjectName("rgBarStyle");
    auto* radios = new QVBoxLayout(rgBarStyle);
    rbHorizontal = new QRadioButton(q(26), rgBarStyle);
    // Text 29 and not 27, since 27 and 28 are the button captions. Both radios share one parent,
    // so Qt treats them as exclusive.
    rbVertical = new QRadioButton(q(29), rgBarStyle);
    radios->addWidget(rbHorizontal);
    radios->addWidget(rbVertical);
    top->addWidget(rgBarStyle);
    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton(q(27), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);  // Enter in an edit closes the dialog as OK
    LMDButton1 = new QPushButton(q(28), this);
    LMDButton1->setObjectName("LMDButton1");
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton1);
    top->addLayout(buttons);
    // accept is virtual, so this connection reaches the override below and its number check.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton1, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(lbXMin, lbXMax);
    setTabOrder(lbXMax, lbYMin);
    setTabOrder(lbYMin, lbYMax);
    setTabOrder(lbYMax, chkView3D);
    setTabOrder(chkView3D, rbHorizontal);
}

// With neither radio checked, as right after construction, the answer is 1, vertical.
int TfrmGraphCfg::BarStyleIndex() const { return rbHorizontal->isChecked() ? 0 : 1; }

void TfrmGraphCfg::SetBarStyleIndex(int index)
{
    (index == 0 ? rbHorizontal : rbVertical)->setChecked(true);
}

// The same test as in accept, but without moving the focus.
bool TfrmGraphCfg::FieldsValid() const { return !FirstNonNumber({lbXMax, lbXMin, lbYMax, lbYMin}); }

void TfrmGraphCfg::accept()
{
    // The dialog stays open on the first bound that holds no number; nothing is applied.
    if (!FocusFirstNonNumber({lbXMax, lbXMin, lbYMax, lbYMin}))
        QDialog::accept();
}

// ---------------------------------------------------------------- the view's side

void TfrmBarViewer::FillCfg(TfrmGraphCfg& cfg)
{
    cfg.lbXMax->setText(QString::fromStdString(screens::FixedText(XMax, 2)));
    cfg.lbXMin->setText(QString::fromStdString(screens::FixedText(XMin, 2)));
    cfg.lbYMax->setText(QString::fromStdString(screens::FixedText(YMax, 2)));
    cfg.lbYMin->setText(QString::fromStdString(screens::FixedText(YMin, 2)));
    cfg.chkView3D->setChecked(View3D);
    cfg.SetBarStyleIndex(BarStyle);
}

bool TfrmBarViewer::ApplyCfg(const TfrmGraphCfg& cfg)
{
    // Parsed into locals first: if only ymin fails, the other three have parsed but the view still
    // holds its old bounds.
    double xmax = 0, xmin = 0, ymax = 0, ymin = 0;
    if (!ParseReal(cfg.lbXMax->text().toStdString(), xmax) || !ParseReal(cfg.lbXMin->text().toStdString(), xmin) ||
        !ParseReal(cfg.lbYMax->text().toStdString(), ymax) || !ParseReal(cfg.lbYMin->text().toStdString(), ymin))
        return false;
    XMax = xmax;
    XMin = xmin;
    YMax = ymax;
    YMin = ymin;
    View3D = cfg.chkView3D->isChecked();
    miView3D->setChecked(View3D);
    // The dialog has no field for ShowData; the menu tick is just set again from the member.
    ShowData1->setChecked(ShowData);
    // A style change keeps every bar's position and value; only the axes swap.
    BarStyle = cfg.BarStyleIndex() != 0 ? 1 : 0;
    // Has to follow the assignments above, because the axes are set up from BarStyle and the
    // ranges.
    ApplyAxes();
    RefreshChart();
    NotifyChanged();
    return true;
}

void TfrmBarViewer::btnSetCfgClick() { screens::OpenSettings<TfrmGraphCfg>(this, &TfrmBarViewer::FillCfg, &TfrmBarViewer::ApplyCfg); }

}  // namespace rgraphbar
