#include "FormLuaEdit.h"

#include "Formmsg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace luarun {

TfrmLuaEdit::TfrmLuaEdit(const QString& text, const QString& path, QWidget* parent) : QDialog(parent), FilePath(path)
{
    setObjectName(QStringLiteral("frmLuaEdit"));
    setWindowTitle(path.isEmpty() ? QStringLiteral("I/O Script") : QStringLiteral("I/O Script - ") + path);
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    Editor = new QPlainTextEdit(this);
    Editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    Editor->setPlainText(text);
    layout->addWidget(Editor);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btnSave = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    btnSave->setEnabled(!path.isEmpty());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btnSave, &QPushButton::clicked, this, [this] {
        if (Save())
            accept();
    });
}

bool TfrmLuaEdit::Save()
{
    if (FilePath.isEmpty())
        return false;
    return SaveChosenFile(FilePath, Editor->toPlainText().toStdString(), this);
}

}  // namespace luarun
