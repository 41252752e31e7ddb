/*
 * Builds the gauge's settings dialog and moves the settings between it and the viewer. FillCfg
 * shows Setting and GaugeType, accept decides whether the dialog may close, and ApplyCfg fills a
 * copy of Setting, stores it when each number reads, and rebuilds the gauge. An empty number edit
 * is valid and takes a default given by the caller of EditValue. For the numeric and LED kinds the
 * numbers are neither checked nor stored.
 */
#include "FormGraphCfg.h"

#include "FormViewer.h"
#include "ScreenSettings.h"
#include "OpenForAnswer.h"

#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rgraphgauge {

using screens::FixedText;
using screens::ParseReal;

namespace {

// An edit's number; def when the edit has no character at all.
bool EditValue(const QLineEdit* e, double def, double& v)
{
    // Only a text of length zero takes the default; a text of blanks goes on to ParseReal. In
    // ApplyCfg an empty lbMax gives 100, while "50" gives 50.
    const std::string text = e->text().toStdString();
    if (text.empty()) {
        v = def;
        return true;
    }
    return ParseReal(text, v);
}

}  // namespace

TfrmGraphCfg::TfrmGraphCfg(TfrmViewer* v) : QDialog(v), FViewer(v)
{
    auto q = [v](int k) { return QString::fromStdString(v->Text(k)); };
    setObjectName("frmGraphCfg");
    setWindowTitle(q(14));
    resize(325, 481);
    setStyleSheet("QDialog{background:white;}");
    auto* top = new QVBoxLayout(this);
    Label5 = new QLabel(q(13), this);
    Label5->setStyleSheet("background:gray; color:white;");
    top->addWidget(Label5);
    cbxGaugeType = new QComboBox(this);
    cbxGaugeType->setObjectName("cbxGaugeType");
    // The item order is a contract: the index is compared with gkVertical and passed to BuildGauge
    // as the kind, so new entries must follow the gk constants.
    cbxGaugeType->addItems({"Circle Gauge", "Horizontal Liner", "Vertical Linear", "Numeric Gauge", "LED Gauge"});
    top->addWidget(cbxGaugeType);
    GroupBox1 = new QGroupBox(q(15), this);
    auto* form = new QFormLayout(GroupBox1);
    Label1 = new QLabel(" " + q(15), GroupBox1);
    Label1->setStyleSheet("background:gray; color:white;");
    form->addRow(Label1);
    // Each call appends a row to the form at once, so the order of the calls is the order on the
    // screen.
    auto edit = [this, form](const char* name, const QString& label) {
        auto* e = new QLineEdit(GroupBox1);
        e->setObjectName(name);
        form->addRow(label, e);
        return e;
    };
    lbMin = edit("lbMin", q(16));
    lbMax = edit("lbMax", q(17));
    lbLabel = edit("lbLabel", q(18));
    cbxLabel = new QCheckBox(q(19), GroupBox1);
    cbxLabel->setObjectName("cbxLabel");
    form->addRow(cbxLabel);
    Label2 = new QLabel(q(26), GroupBox1);
    Panel1 = new QLabel(GroupBox1);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedSize(60, 20);
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setAutoFillBackground(true);
    // A QLabel has no double-click signal, so the dialog watches the swatch through eventFilter.
    Panel1->installEventFilter(this);
    form->addRow(Label2, Panel1);
    cbxG = new QCheckBox(q(20), GroupBox1);
    cbxG->setObjectName("cbxG");
    form->addRow(cbxG);
    cbxRS = new QCheckBox(q(21), GroupBox1);
    cbxRS->setObjectName("cbxRS");
    form->addRow(cbxRS);
    lbGS = edit("lbGS", q(22));
    lbGE = edit("lbGE", q(23));
    lbRS = edit("lbRS", q(24));
    lbRE = edit("lbRE", q(25));
    top->addWidget(GroupBox1);
    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton(q(27), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    LMDButton1 = new QPushButton(q(28), this);
    LMDButton1->setObjectName("LMDButton1");
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton1);
    top->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton1, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmGraphCfg::SetSwatch(TColor c)
{
    // The colour is kept as it came, beside the painted palette, because ApplyCfg stores
    // SwatchColor and the chooser starts from it. Red is the lowest byte, so 0x0000FF shows pure
    // red.
    SwatchColor = c;
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
    Panel1->setPalette(pal);
}

void TfrmGraphCfg::Panel1DblClick()
{
    // ChooseColor is a replaceable function and may be empty, in which case the double click does
    // nothing.
    if (FViewer && FViewer->ChooseColor)
        FViewer->ChooseColor(SwatchColor, [self = QPointer<TfrmGraphCfg>(this)](TColor c) {
            // The answer can arrive after the dialog is gone; the QPointer is null then and the
            // colour is dropped.
            if (self)
                self->SetSwatch(c);
        });
}

bool TfrmGraphCfg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Panel1 && e->type() == QEvent::MouseButtonDblClick) {
        Panel1DblClick();
        // Returning true consumes the double click, so the label does not handle it as well.
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

bool TfrmGraphCfg::FieldsValid() const
{
    double v = 0;
    // The default passed here does not matter, since the value is thrown away and just the success
    // of the reading counts.
    for (const QLineEdit* e : {lbMin, lbMax, lbLabel, lbGS, lbGE, lbRS, lbRE})
        if (!EditValue(e, 0, v))
            return false;
    return true;
}

void TfrmGraphCfg::accept()
{
    // The numbers count only for the circular and linear kinds.
    if (cbxGaugeType->currentIndex() > gkVertical || FieldsValid()) {
        // A text that is no number may remain in an edit when a numeric or LED gauge is chosen,
        // because ApplyCfg does not read the edits for those kinds.
        QDialog::accept();
        return;
    }
    // The dialog stays open on the first edit that holds no number; nothing is applied.
    double v = 0;
    // The edits are tried with the same rule as in FieldsValid, so at least one fails here, and
    // the first such edit gets the focus with its text selected for overtyping.
    for (QLineEdit* e : {lbMin, lbMax, lbLabel, lbGS, lbGE, lbRS, lbRE})
        if (!EditValue(e, 0, v)) {
            e->setFocus();
            e->selectAll();
            return;
        }
}

// ---------------------------------------------------------------- the view's side

void TfrmViewer::FillCfg(TfrmGraphCfg& cfg)
{
    auto t = [](double v) { return QString::fromStdString(FixedText(v, 2)); };
    // The combo box has five entries, so a kind outside 0 to 4 is shown as the nearest one.
    cfg.cbxGaugeType->setCurrentIndex(std::clamp(GaugeType, 0, 4));
    cfg.lbMin->setText(t(Setting.ScaleMin));
    cfg.lbMax->setText(t(Setting.ScaleMax));
    cfg.lbLabel->setText(t(Setting.LabelStep));
    cfg.lbGS->setText(t(Setting.GreenStart));
    cfg.lbGE->setText(t(Setting.GreenEnd));
    cfg.lbRS->setText(t(Setting.RedStart));
    cfg.lbRE->setText(t(Setting.RedEnd));
    cfg.cbxLabel->setChecked(Setting.LabelVisible);
    cfg.SetSwatch(Setting.LabelColor);
    cfg.cbxG->setChecked(Setting.GreenVisible);
    cfg.cbxRS->setChecked(Setting.RedVisible);
}

bool TfrmViewer::ApplyCfg(const TfrmGraphCfg& cfg)
{
    const int kind = cfg.cbxGaugeType->currentIndex();
    if (kind >= gkCircle && kind <= gkVertical) {
        // The edits are read into a copy. If the red start fails, the new scale and green range
        // exist only in s, and Setting stays as it was.
        TGaugeSetting s = Setting;
        // The second argument is the value an empty edit takes. With the seven edits empty the
        // scale runs from 0 to 100 in steps of 10, green covers 0 to 70 and red 80 to 100.
        if (!EditValue(cfg.lbMin, 0, s.ScaleMin) || !EditValue(cfg.lbMax, 100, s.ScaleMax) ||
            !EditValue(cfg.lbLabel, 10, s.LabelStep) || !EditValue(cfg.lbGS, 0, s.GreenStart) ||
            !EditValue(cfg.lbGE, 70, s.GreenEnd) || !EditValue(cfg.lbRS, 80, s.RedStart) ||
            !EditValue(cfg.lbRE, 100, s.RedEnd))
            return false;
        s.LabelVisible = cfg.cbxLabel->isChecked();
        s.LabelColor = cfg.SwatchColor;
        s.GreenVisible = cfg.cbxG->isChecked();
        s.RedVisible = cfg.cbxRS->isChecked();
        Setting = s;
    }
    // The rebuild comes after Setting is stored, because BuildGauge copies the scale and the label
    // step out of it.
    BuildGauge(kind);
    NotifyChanged();
    return true;
}

void TfrmViewer::btnSetCfgClick() { screens::OpenSettings<TfrmGraphCfg>(this, &TfrmViewer::FillCfg, &TfrmViewer::ApplyCfg); }

}  // namespace rgraphgauge
