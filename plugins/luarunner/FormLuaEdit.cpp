/*
 * Shows a script in a dialog and writes it back only when the dialog holds the whole text and
 * knows its file. The constructor passes the text through CutLongLines, whose count of cut lines
 * decides the notice, the read-only state and whether Save is enabled. A click on Save closes the
 * dialog only once the file is written; after a failed write it stays open with the edits.
 */
#include "FormLuaEdit.h"

#include "Formmsg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace luarun {

namespace {

// The text with every line past kMaxShownLine cut there; cut counts the lines cut.
QString CutLongLines(const QString& text, int& cut)
{
    cut = 0;
    QString shown;
    qsizetype from = 0;
    const qsizetype n = text.size();
    // from == n still counts as a line: the empty one after a final newline, or the whole of an
    // empty text.
    while (from <= n) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            end = n;
        qsizetype keep = end - from;
        // A line of exactly kMaxShownLine units stays whole; one of 12000 keeps its first 10000
        // and gets the ellipsis.
        if (keep > kMaxShownLine) {
            keep = kMaxShownLine;
            // A character of two UTF-16 units is not split.
            if (text.at(from + keep - 1).isHighSurrogate())
                --keep;
            ++cut;
        }
        if (cut == 0 && end == n)
            return text;  // nothing cut: the text as it is
        shown += QStringView(text).mid(from, keep);
        if (keep < end - from)
            shown += QStringLiteral(" \u2026");
        if (end < n)
            shown += QLatin1Char('\n');
        from = end + 1;
    }
    return shown;
}

}  // namespace

TfrmLuaEdit::TfrmLuaEdit(const QString& text, const QString& path, QWidget* parent) : QDialog(parent), FilePath(path)
{
    setObjectName(QStringLiteral("frmLuaEdit"));
    setWindowTitle(path.isEmpty() ? QStringLiteral("I/O Script") : QStringLiteral("I/O Script - ") + path);
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    Editor = new QPlainTextEdit(this);
    Editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    int cut = 0;
    Editor->setPlainText(CutLongLines(text, cut));
    lblCut = new QLabel(this);
    lblCut->setObjectName(QStringLiteral("lblCut"));
    lblCut->setWordWrap(true);
    if (cut) {
        Editor->setReadOnly(true);
        lblCut->setText(QStringLiteral("%1 line(s) longer than %2 characters are shown cut; the script is shown "
                                       "read-only and cannot be saved here.")
                            .arg(cut)
                            .arg(kMaxShownLine));
    }
    lblCut->setVisible(cut > 0);
    layout->addWidget(lblCut);
    layout->addWidget(Editor);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btnSave = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    btnSave->setEnabled(!path.isEmpty() && cut == 0);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btnSave, &QPushButton::clicked, this, [this] {
        if (Save())
            accept();
    });
}

bool TfrmLuaEdit::Save()
{
    // Checked here as well as on the button, since Save can be called directly: writing cut text
    // over the file would lose the rest of each long line.
    if (FilePath.isEmpty() || Editor->isReadOnly())
        return false;
    return SaveChosenFile(FilePath, Editor->toPlainText().toStdString(), this);
}

}  // namespace luarun
