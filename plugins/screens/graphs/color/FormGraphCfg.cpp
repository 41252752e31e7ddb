/*
 * Builds the colour map's settings dialog and its per-tag mark dialog, and carries their values to
 * and from the viewer. FillCfg loads the viewer's state into the settings dialog, accept lets that
 * dialog close once the four range edits parse, and ApplyCfg copies the edits back and redraws.
 * The grid mirrors the viewer's rows by index. The mark dialog writes straight into a row, without
 * waiting for OK in the settings dialog, and ApplyCfg later moves the chart points to the rows'
 * positions.
 */
#include "FormGraphCfg.h"
#include "NumberText.h"

#include "FormColorViewer.h"
#include "IOList.h"
#include "ScreenSettings.h"
#include "OpenForAnswer.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace rgraphcolor {

using screens::FixedText;
using screens::FirstNonNumber;
using screens::FocusFirstNonNumber;
using screens::ParseReal;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLineEdit* Edit(QWidget* parent, const char* name, const char* text)
{
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

// ---------------------------------------------------------------- mark dialog

TfrmMarkSet::TfrmMarkSet(QWidget* owner, const TfrmColorViewer& v, TLinkIOData2* row, bool polar)
    : QDialog(owner), FRow(row)
{
    setObjectName("frmMarkSet");
    setWindowTitle(Q(v.Text(38)));
    resize(237, 173);
    auto* grid = new QGridLayout(this);
    // The row, and its IO, may be null. The name then stays empty, the edits keep their 0 and 1
    // defaults, and Apply returns false, so OK does not close the dialog.
    lbTagName = new QLabel(Q(v.Text(3) + " " + (row && row->IO() ? row->IO()->TagName : std::string())), this);
    lbTagName->setObjectName("lbTagName");
    grid->addWidget(lbTagName, 0, 0, 1, 2);
    lbXMin = Edit(this, "lbXMin", "0");
    lbXMax = Edit(this, "lbXMax", "1");
    LabeledEdit1 = Edit(this, "LabeledEdit1", "0");
    LabeledEdit2 = Edit(this, "LabeledEdit2", "1");
    lbXMinLabel = new QLabel(Q(v.Text(8)), this);
    lbXMaxLabel = new QLabel(Q(v.Text(7)), this);
    // The two position captions depend on the view: texts 39 and 40 for polar, 34 and 35
    // otherwise. cbxTypeChange uses the same pairs for the grid headers, so keep both in step.
    Label1 = new QLabel(Q(v.Text(polar ? 39 : 34)), this);
    Label2 = new QLabel(Q(v.Text(polar ? 40 : 35)), this);
    grid->addWidget(lbXMinLabel, 1, 0);
    grid->addWidget(lbXMaxLabel, 1, 1);
    grid->addWidget(lbXMin, 2, 0);
    grid->addWidget(lbXMax, 2, 1);
    grid->addWidget(Label1, 3, 0);
    grid->addWidget(Label2, 3, 1);
    grid->addWidget(LabeledEdit1, 4, 0);
    grid->addWidget(LabeledEdit2, 4, 1);
    btnOk = new QPushButton(Q(v.Text(27)), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(Q(v.Text(28)), this);
    btnCancel->setObjectName("btnCancel");
    grid->addWidget(btnOk, 5, 0);
    grid->addWidget(btnCancel, 5, 1);
    // accept is virtual, so connecting the base class slot still runs TfrmMarkSet::accept with its
    // number check.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    if (row) {
        lbXMin->setText(Q(FixedText(row->MinValue, 2)));
        lbXMax->setText(Q(FixedText(row->MaxValue, 2)));
        LabeledEdit1->setText(Q(FixedText(row->PosX, 2)));
        LabeledEdit2->setText(Q(FixedText(row->PosY, 2)));
    }
}

bool TfrmMarkSet::Apply()
{
    // The four texts are parsed into locals first and the row is written only after the last one
    // succeeds. A bad fourth field therefore leaves the first three row values untouched. The
    // order of minimum and maximum is not checked here.
    double x = 0, y = 0, lo = 0, hi = 0;
    if (!FRow || !ParseReal(LabeledEdit1->text().toStdString(), x) || !ParseReal(LabeledEdit2->text().toStdString(), y) ||
        !ParseReal(lbXMin->text().toStdString(), lo) || !ParseReal(lbXMax->text().toStdString(), hi))
        return false;
    FRow->PosX = x;
    FRow->PosY = y;
    FRow->MinValue = lo;
    FRow->MaxValue = hi;
    return true;
}

void TfrmMarkSet::accept()
{
    if (Apply()) {
        QDialog::accept();
        return;
    }
    // The dialog stays open on the first field that holds no number.
    FocusFirstNonNumber({LabeledEdit1, LabeledEdit2, lbXMin, lbXMax});
}

// ---------------------------------------------------------------- settings dialog

TfrmGraphCfg::TfrmGraphCfg(TfrmColorViewer* owner) : QDialog(owner), FViewer(owner)
{
    setObjectName("frmGraphCfg");
    resize(500, 597);
    auto q = [owner](int k) { return Q(owner->Text(k)); };
    setWindowTitle(q(14));
    auto* outer = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    Label4 = new QLabel(q(15), this);
    cbxType = new QComboBox(this);
    cbxType->setObjectName("cbxType");
    cbxType->addItems({"Normal", "Polar Bar"});
    Label5 = new QLabel(q(33), this);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItems({"HSV", "JET", "HOT", "COOL", "GRAY"});
    // Set before the signals are connected further down, so it triggers no repaint; the
    // ComboBox1Change call at the end of the constructor paints the first legend.
    ComboBox1->setCurrentIndex(2);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(16, 194);
    Label1 = new QLabel(q(16), this);
    lbXMin = Edit(this, "lbXMin", "0");
    lbXMax = Edit(this, "lbXMax", "1");
    lbXMinLabel = new QLabel(q(17), this);
    lbXMaxLabel = new QLabel(q(18), this);
    Label2 = new QLabel(q(20), this);
    lbYMin = Edit(this, "lbYMin", "-50");
    lbYMax = Edit(this, "lbYMax", "50");
    lbYMinLabel = new QLabel(q(21), this);
    lbYMaxLabel = new QLabel(q(22), this);
    Label3 = new QLabel(q(19), this);
    lbSize = Edit(this, "lbSize", "50");
    lbSizeLabel = Label3;  // the size edit is labelled by Label3
    // r is the next free grid row and is advanced by the last widget placed in a row. It ends at
    // 7, which makes the legend in column 3 span the rows filled before it.
    int r = 0;
    top->addWidget(Label4, r, 0);
    top->addWidget(cbxType, r++, 1, 1, 2);
    top->addWidget(Label5, r, 0);
    top->addWidget(ComboBox1, r++, 1, 1, 2);
    top->addWidget(Label1, r, 0);
    top->addWidget(lbXMinLabel, r, 1);
    top->addWidget(lbXMaxLabel, r++, 2);
    top->addWidget(lbXMin, r, 1);
    top->addWidget(lbXMax, r++, 2);
    top->addWidget(Label2, r, 0);
    top->addWidget(lbYMinLabel, r, 1);
    top->addWidget(lbYMaxLabel, r++, 2);
    top->addWidget(lbYMin, r, 1);
    top->addWidget(lbYMax, r++, 2);
    top->addWidget(Label3, r, 0);
    top->addWidget(lbSize, r++, 1);
    top->addWidget(Image1, 0, 3, r, 1, Qt::AlignTop);
    outer->addLayout(top);
    vst = new QTreeWidget(this);
    vst->setObjectName("vst");
    vst->setColumnCount(6);
    // The rows are flat, top-level items, so an item's index in the tree is also its row index in
    // the viewer; vstDblClick depends on that.
    vst->setRootIsDecorated(false);
    vst->setHeaderLabels({"", q(3), q(34), q(35), q(17), q(18)});
    const int widths[6] = {25, 200, 70, 70, 70, 70};
    for (int c = 0; c < 6; ++c)
        vst->setColumnWidth(c, widths[c]);
    outer->addWidget(vst, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = new QPushButton(q(27), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);  // Enter in any edit applies like OK
    LMDButton1 = new QPushButton(q(28), this);
    LMDButton1->setObjectName("LMDButton1");
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton1);
    outer->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton1, &QPushButton::clicked, this, &QDialog::reject);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ComboBox1Change(); });
    connect(cbxType, &QComboBox::currentIndexChanged, this, [this] { cbxTypeChange(); });
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this] { vstDblClick(); });
    ComboBox1Change();
}

void TfrmGraphCfg::ComboBox1Change()
{
    QImage legend(Image1->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before the legend is drawn over it.
    legend.fill(Qt::black);
    QPainter p(&legend);
    TClsColMap map;
    map.DrawLegend(legend.height(), 0, ComboBox1->currentIndex(), p, 0, legend.height());
    // The painter has to let go of the image before the image is converted to a pixmap.
    p.end();
    Image1->setPixmap(QPixmap::fromImage(legend));
}

void TfrmGraphCfg::cbxTypeChange()
{
    const bool polar = cbxType->currentIndex() == 1;
    vst->headerItem()->setText(2, Q(FViewer->Text(polar ? 39 : 34)));
    vst->headerItem()->setText(3, Q(FViewer->Text(polar ? 40 : 35)));
}

void TfrmGraphCfg::RepaintGrid()
{
    // Clearing deletes the old items and with them the current selection. Keep no item pointer
    // across this call; remember the row index instead.
    vst->clear();
    for (int i = 0; i < FViewer->RowCount(); ++i) {
        const TLinkIOData2* r = FViewer->Row(i);
        auto* item = new QTreeWidgetItem(vst);
        item->setText(0, QString::number(i));
        item->setText(1, Q(r->IO() ? r->IO()->TagName : std::string()));
        item->setText(2, Q(FixedText(r->PosX, 2)));
        item->setText(3, Q(FixedText(r->PosY, 2)));
        item->setText(4, Q(FixedText(r->MinValue, 2)));
        item->setText(5, Q(FixedText(r->MaxValue, 2)));
        for (int c = 0; c < 6; ++c)
            item->setForeground(c, Qt::black);
    }
}

void TfrmGraphCfg::vstDblClick()
{
    QTreeWidgetItem* item = vst->currentItem();
    // Without a current item the index is -1, and the null test on the row below ends the method
    // when there is no row to edit.
    const int i = item ? vst->indexOfTopLevelItem(item) : -1;
    TLinkIOData2* row = FViewer->Row(i);
    if (!row)
        return;
    auto* mark = new TfrmMarkSet(this, *FViewer, row, cbxType->currentIndex() == 1);
    // The callback captures the index, not the item, because RepaintGrid destroys the items. It
    // ignores the dialog's result, so the grid is rebuilt after Cancel too, and the same row is
    // then made current again.
    OpenForAnswer(mark, this, [this, i](int) {
        RepaintGrid();
        vst->setCurrentItem(vst->topLevelItem(i));
    });
}

// lbSize is left out on purpose of the check: ApplyCfg replaces an unusable marker size by the
// default instead of refusing the dialog.
bool TfrmGraphCfg::FieldsValid() const { return !FirstNonNumber({lbXMax, lbXMin, lbYMax, lbYMin}); }

void TfrmGraphCfg::accept()
{
    // The dialog stays open on the first field that holds no number; nothing is applied.
    if (!FocusFirstNonNumber({lbXMax, lbXMin, lbYMax, lbYMin}))
        QDialog::accept();
}

// ---------------------------------------------------------------- the screen's side

void TfrmColorViewer::btnSetCfgClick() { screens::OpenSettings<TfrmGraphCfg>(this, &TfrmColorViewer::FillCfg, &TfrmColorViewer::ApplyCfg); }

void TfrmColorViewer::FillCfg(TfrmGraphCfg& cfg)
{
    cfg.cbxType->setCurrentIndex(ViewType);
    cfg.ComboBox1->setCurrentIndex(MapType);
    cfg.lbSize->setText(QString::number(MarkerSize));
    cfg.lbXMax->setText(Q(FixedText(XMax, 2)));
    cfg.lbXMin->setText(Q(FixedText(XMin, 2)));
    cfg.lbYMax->setText(Q(FixedText(YMax, 2)));
    cfg.lbYMin->setText(Q(FixedText(YMin, 2)));
    // setCurrentIndex emits its signal only when the index really changes, so the headers and the
    // legend are brought up to date explicitly here.
    cfg.cbxTypeChange();
    cfg.ComboBox1Change();
    cfg.RepaintGrid();
}

bool TfrmColorViewer::ApplyCfg(const TfrmGraphCfg& cfg)
{
    // ParseReal writes directly into the live axis members below, so the four fields are checked
    // together first. Otherwise a bad third field would leave the first two already changed.
    if (!cfg.FieldsValid())
        return false;
    ParseReal(cfg.lbXMax->text().toStdString(), XMax);
    ParseReal(cfg.lbXMin->text().toStdString(), XMin);
    ParseReal(cfg.lbYMax->text().toStdString(), YMax);
    ParseReal(cfg.lbYMin->text().toStdString(), YMin);
    ViewType = cfg.cbxType->currentIndex() != 0 ? 1 : 0;
    // A combo box without a selection reports -1, which becomes map 0 here.
    MapType = std::max(0, cfg.ComboBox1->currentIndex());
    ShowData1->setChecked(ShowData);
    int size = kMarkerSizeDefault;
    // The size counts only when it is read as an integer within the allowed range; a text such as
    // "abc" gives kMarkerSizeDefault.
    MarkerSize = ReadIntIn(cfg.lbSize->text().toStdString(), kMarkerSizeMin, kMarkerSizeMax, size) == TIntRead::Ok
                     ? size
                     : kMarkerSizeDefault;
    ApplyView();
    // The mark dialog may have changed a row's position, so its point is moved in both series.
    // Index 0 is skipped, and the length is tested for each series separately: a PointIndex of 3
    // needs at least four points. This has to precede RefreshChart, which would otherwise show the
    // old places.
    for (TLinkIOData2* r : Rows)
        for (TMarkSeries* s : {&Series1, &Series2})
            if (r->Shown && r->PointIndex >= 1 && r->PointIndex < int(s->Points.size())) {
                s->Points[size_t(r->PointIndex)].X = r->PosX;
                s->Points[size_t(r->PointIndex)].Y = r->PosY;
            }
    RefreshChart();
    NotifyChanged();
    return true;
}

}  // namespace rgraphcolor
