#pragma once
// A plain modal editor for a description's script: the text as it is, saved back only when it
// came from a file.
#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace luarun {

// Longest line the editor lays out, in characters: a line's layout is one piece of work on the
// window's thread, and a far longer one holds the window for seconds. Longer lines are shown cut,
// like a code editor that stops rendering a line past a column.
inline constexpr int kMaxShownLine = 10000;

class TfrmLuaEdit : public QDialog {
public:
    // path empty: the script's text alone, nothing to save it to. A script with a line past
    // kMaxShownLine is shown with such lines cut, read-only, and cannot be saved: what is shown
    // is not the script.
    TfrmLuaEdit(const QString& text, const QString& path, QWidget* parent = nullptr);
    QPlainTextEdit* Editor = nullptr;
    QPushButton* btnSave = nullptr;
    QLabel* lblCut = nullptr;  // says which lines are cut; hidden when none is
    QString FilePath;
    // Writes the text whole over FilePath; when it cannot be written the old file stays, the
    // operator is told and the answer is false.
    bool Save();
};

}  // namespace luarun
