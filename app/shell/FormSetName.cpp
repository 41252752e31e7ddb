/*
 * Builds a small name prompt whose line edit handles the Enter key itself through an event filter.
 * A caller first sets the texts and the preset name, runs the dialog, and reads the edit's text
 * after acceptance. The buttons and the filter all end in QDialog's accept or reject, so the
 * dialog result is the only sign of which way it closed.
 */
#include "FormSetName.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vqx::app {

TfrmSetName::TfrmSetName(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("TfrmSetName");
    setWindowTitle("Set Name");
    lblName = new QLabel("Name", this);
    edtName = new QLineEdit(this);
    edtName->setObjectName("edtName");
    edtName->installEventFilter(this);
    lblName->setBuddy(edtName);
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    LMDButton1 = new QPushButton("Cancel", this);
    LMDButton1->setObjectName("LMDButton1");
    // Enter belongs to the edit: no button is the default one.
    btnOk->setAutoDefault(false);
    LMDButton1->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton1, &QPushButton::clicked, this, &QDialog::reject);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lblName);
    lay->addWidget(edtName);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton1);
    lay->addLayout(buttons);
    setMinimumWidth(300);
}

void TfrmSetName::SetTexts(const QString& caption, const QString& label, const QString& ok, const QString& cancel)
{
    setWindowTitle(caption);
    lblName->setText(label);
    btnOk->setText(ok);
    LMDButton1->setText(cancel);
}

void TfrmSetName::SetName(const QString& name)
{
    edtName->setText(name);
    edtName->selectAll();
}

QString TfrmSetName::Name() const
{
    return edtName->text();
}

// Enter in the edit accepts only when there is text; with an empty edit the dialog stays open. The
// key is consumed in both cases, so neither the line edit nor the dialog handles it again.
bool TfrmSetName::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == edtName && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (!edtName->text().isEmpty())
                accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace vqx::app
