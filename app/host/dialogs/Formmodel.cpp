/*
 * Lets the operator pick one name from a list and reports it as a row position in SelectedModel.
 * OK and a double click both end in btnOkClick, which alone stores the position and accepts the
 * dialog. Cancel leaves SelectedModel untouched, so a dialog shown a second time still holds the
 * position taken before.
 */
#include "Formmodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::host {

namespace {
const QColor kCream(244, 243, 234);
}

TfrmModel::TfrmModel(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmModel");
    setWindowTitle("Model");
    resize(242, 428);

    vst = new QTreeWidget(this);
    vst->setObjectName("vst");
    vst->setColumnCount(1);
    vst->setHeaderLabels({QString::fromUtf8("모델 리스트")});
    vst->setRootIsDecorated(false);
    vst->setSelectionMode(QAbstractItemView::SingleSelection);

    edtModel = new QLineEdit(this);
    edtModel->setObjectName("edtModel");

    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setEnabled(false);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vst);
    layout->addWidget(edtModel);
    layout->addLayout(buttons);

    connect(vst, &QTreeWidget::itemSelectionChanged, this, &TfrmModel::vstChange);
    connect(vst, &QTreeWidget::itemDoubleClicked, this, &TfrmModel::vstDblClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmModel::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmModel::SetModels(const std::vector<std::string>& names)
{
    vst->clear();
    for (size_t i = 0; i < names.size(); ++i) {
        auto* item = new QTreeWidgetItem(vst, {QString::fromStdString(names[i])});
        // Stripes the list: positions 1, 3, 5 get the cream background, and position 0 stays
        // plain.
        if (i % 2 == 1)
            item->setBackground(0, kCream);
    }
}

// Qt keeps the current item apart from the selection, and an item can remain current after it is
// deselected, so both are tested.
void TfrmModel::vstChange() { btnOk->setEnabled(vst->currentItem() && vst->currentItem()->isSelected()); }

void TfrmModel::vstDblClick(QTreeWidgetItem* item)
{
    if (item && item->isSelected())
        btnOkClick();
}

void TfrmModel::btnOkClick()
{
    QTreeWidgetItem* item = vst->currentItem();
    // Being a public slot, this can run without the button, so it repeats the test of vstChange;
    // without a selected item it neither stores a position nor closes.
    if (!item || !item->isSelected())
        return;
    SelectedModel = vst->indexOfTopLevelItem(item);
    accept();
}

}  // namespace vqx::host
