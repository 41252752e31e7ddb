#pragma once
// What the two families' image dialogs are built of alike: the page buttons above the pages,
// the boot page, and the progress and closing part under the pages.
#include <QSize>
#include <QString>

class QDialog;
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

// The boot page added to pages: the file row with its browse button over a preview of box pixels,
// the picture's height written beside it and its width under it.
struct TBootPage {
    QLabel* Caption;
    QLineEdit* File;
    QToolButton* Browse;
    TPictureBox* Preview;
};
TBootPage AddBootPage(QStackedWidget* pages, QSize box, const QString& height, const QString& width);

// Lays dialog out as the strip top over pages over what it builds here: the progress title,
// the completion message (hidden), the progress bar, the notice and "Close".
struct TImageFooter {
    QLabel* Title;
    QLabel* Completed;
    QProgressBar* Progress;
    QLabel* Notice;
    QPushButton* Close;
};
TImageFooter LayOutImageDialog(QDialog* dialog, QLayout* top, QWidget* pages);

}  // namespace recorder
