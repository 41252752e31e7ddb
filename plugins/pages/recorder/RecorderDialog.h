#pragma once
// What the two families' recorder dialogs are built of alike: the image dialogs' page buttons,
// boot page and progress footer, and the record-memory dialogs' closing row.
#include <QSize>
#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace recorder {

class TPictureBox;

// A checkable button of the strip that picks a page.
QToolButton* PageButton(const QString& caption, QWidget* parent);

// The boot page added to pages, made into the dialog's members: the file row with its browse
// button over a preview of box pixels, the picture's height written beside it and its width under it.
struct TBootPage {
    QLabel*& Caption;
    QLineEdit*& File;
    QToolButton*& Browse;
    TPictureBox*& Preview;
};
void AddBootPage(QStackedWidget* pages, QSize box, const QString& height, const QString& width, const TBootPage& made);

// Lays dialog out as the strip top over pages over what it makes here into the dialog's members:
// the progress title, the completion message (hidden), the progress bar, the notice and "Close".
struct TImageFooter {
    QLabel*& Title;
    QLabel*& Completed;
    QProgressBar*& Progress;
    QLabel*& Notice;
    QPushButton*& Close;
};
void LayOutImageDialog(QDialog* dialog, QLayout* top, QWidget* pages, const TImageFooter& made);

// The closing row of a record-memory dialog: notice in red, then "OK" and "Cancel".
struct TOkCancelRow {
    QHBoxLayout* Row;
    QLabel* Notice;
    QPushButton* Ok;
    QPushButton* Cancel;
};
TOkCancelRow OkCancelRow(QDialog* dialog, const QString& notice);

}  // namespace recorder
