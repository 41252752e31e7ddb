/*
 * Builds the widgets that the image and record-memory dialogs share and leaves signals, data and
 * behaviour to the caller. AddBootPage and LayOutImageDialog hand their widgets back through
 * structs of pointer references, so assigning a field of the const struct sets the dialog's own
 * member; OkCancelRow returns plain pointers instead. The widgets get a parent here, so Qt deletes
 * them with it.
 */
#include "RecorderDialog.h"

#include "PictureBox.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace recorder {

QToolButton* PageButton(const QString& caption, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(caption);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setMinimumWidth(64);
    return b;
}

// The page goes in behind those already in pages, so the order of calls fixes its index.
void AddBootPage(QStackedWidget* pages, QSize box, const QString& height, const QString& width, const TBootPage& page)
{
    auto* boot = new QWidget(pages);
    auto* bl = new QGridLayout(boot);
    page.Caption = new QLabel(QStringLiteral("부트 파일"), boot);
    page.File = new QLineEdit(boot);
    page.File->setReadOnly(true);
    page.Browse = new QToolButton(boot);
    page.Browse->setText("...");
    auto* preview = new QGroupBox("Boot Preview", boot);
    auto* pl = new QGridLayout(preview);
    page.Preview = new TPictureBox(preview);
    page.Preview->setFixedSize(box);
    pl->addWidget(new QLabel(height, preview), 0, 0, Qt::AlignRight);
    pl->addWidget(page.Preview, 0, 1);
    pl->addWidget(new QLabel(width, preview), 1, 1, Qt::AlignHCenter | Qt::AlignTop);
    // Stretch in the columns on either side and in the row below keeps the fixed-size picture
    // centred at the top when the group box grows.
    pl->setColumnStretch(0, 1);
    pl->setColumnStretch(2, 1);
    pl->setRowStretch(2, 1);
    bl->addWidget(page.Caption, 0, 0);
    bl->addWidget(page.File, 0, 1);
    bl->addWidget(page.Browse, 0, 2);
    bl->addWidget(preview, 1, 0, 1, 3);
    pages->addWidget(boot);
}

// Installs the dialog's top-level layout, so dialog must have none yet and top must not belong to
// another layout.
void LayOutImageDialog(QDialog* dialog, QLayout* top, QWidget* pages, const TImageFooter& f)
{
    f.Title = new QLabel(QStringLiteral("데이터 다운로드 진행바"), dialog);
    f.Completed = new QLabel(dialog);
    f.Completed->setWordWrap(true);
    // While hidden, the message takes no room in the layout.
    f.Completed->hide();
    f.Progress = new QProgressBar(dialog);
    f.Progress->setValue(0);
    auto* bottom = new QHBoxLayout;
    f.Notice = new QLabel(QStringLiteral("연결상태에서만 실행 가능합니다."), dialog);
    f.Notice->setStyleSheet("color: red;");
    f.Close = new QPushButton("Close", dialog);
    bottom->addWidget(f.Notice);
    bottom->addStretch();
    bottom->addWidget(f.Close);

    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(top);
    layout->addWidget(pages, 1);
    layout->addWidget(f.Title);
    layout->addWidget(f.Completed);
    layout->addWidget(f.Progress);
    layout->addLayout(bottom);
}

// Row has no parent yet: it belongs to the caller until added to a layout, while the label and
// buttons belong to dialog at once.
TOkCancelRow OkCancelRow(QDialog* dialog, const QString& notice)
{
    TOkCancelRow r{};
    r.Row = new QHBoxLayout;
    r.Notice = new QLabel(notice, dialog);
    r.Notice->setObjectName("LMDSimpleLabel1");
    r.Notice->setStyleSheet("color: red;");
    r.Ok = new QPushButton("OK", dialog);
    r.Ok->setObjectName("btnOk");
    r.Cancel = new QPushButton("Cancel", dialog);
    r.Cancel->setObjectName("btnCancel");
    r.Row->addWidget(r.Notice);
    r.Row->addStretch();
    r.Row->addWidget(r.Ok);
    r.Row->addWidget(r.Cancel);
    return r;
}

}  // namespace recorder
