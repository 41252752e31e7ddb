#pragma once
// A plain modal editor for a description's script: the text as it is, saved back only when it
// came from a file.
#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace luarun {

class TfrmLuaEdit : public QDialog {
public:
    // path empty: the script's text alone, nothing to save it to.
    TfrmLuaEdit(const QString& text, const QString& path, QWidget* parent = nullptr);
    QPlainTextEdit* Editor = nullptr;
    QPushButton* btnSave = nullptr;
    QString FilePath;
    // Writes the text whole over FilePath; when it cannot be written the old file stays, the
    // operator is told and the answer is false.
    bool Save();
};

}  // namespace luarun
