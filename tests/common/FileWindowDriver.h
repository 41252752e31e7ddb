#pragma once
// Answers a real QFileDialog as an operator does, offscreen: the file name typed and Return
// pressed in the name box, a double-click on the file in the list, or the Open/Save button.
#include "WaitFor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>

namespace vqxtest {

enum class TFileAnswer { ReturnInName, DoubleClick, Button };

inline const char* FileAnswerName(TFileAnswer how)
{
    switch (how) {
    case TFileAnswer::ReturnInName:
        return "ReturnInName";
    case TFileAnswer::DoubleClick:
        return "DoubleClick";
    case TFileAnswer::Button:
        return "Button";
    }
    return "";
}

// The file window shown now (the last one opened when several are).
inline QFileDialog* ShownFileWindow()
{
    QFileDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            found = d;
    return found;
}

inline QFileDialog* WaitForFileWindow(int ms = 20000)
{
    QFileDialog* d = nullptr;
    WaitFor([&] { return (d = ShownFileWindow()) != nullptr; }, ms);
    return d;
}

// Types name over the name box of d and presses Return, in the folder d shows; an empty string
// when it went, else what could not be done.
inline std::string TypeNameInFileWindow(QFileDialog* d, const QString& typed)
{
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    if (!name)
        return "no name box";
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, typed);
    QTest::keyClick(name, Qt::Key_Return);
    return {};
}

// Answers d with path; an empty string when it went, else what could not be done.
inline std::string AnswerFileWindow(QFileDialog* d, const QString& path, TFileAnswer how)
{
    const QFileInfo file(path);
    d->setDirectory(file.absolutePath());
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    if (!name)
        return "no name box";
    switch (how) {
    case TFileAnswer::ReturnInName:
        return TypeNameInFileWindow(d, file.fileName());
    case TFileAnswer::DoubleClick: {
        auto* list = d->findChild<QAbstractItemView*>("listView");
        auto* model = d->findChild<QFileSystemModel*>();
        if (!list || !model)
            return "no file list";
        QModelIndex at;
        // The list fills from the model's own thread: the test stands in for the event loop.
        WaitFor([&] {
            const QModelIndex source = model->index(file.absoluteFilePath());
            if (!source.isValid())
                return false;
            for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
                const QModelIndex i = list->model()->index(r, 0, list->rootIndex());
                if (i.data().toString() == file.fileName())
                    at = i;
            }
            return at.isValid();
        });
        if (!at.isValid())
            return "the file is not listed";
        list->scrollTo(at);
        const QPoint centre = list->visualRect(at).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        return {};
    }
    case TFileAnswer::Button: {
        name->setText(file.fileName());
        auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
        QPushButton* button = box ? box->button(d->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                              : QDialogButtonBox::Open)
                                  : nullptr;
        if (!button)
            return "no accept button";
        if (!button->isEnabled())
            return "the accept button is disabled";
        QTest::mouseClick(button, Qt::LeftButton);
        return {};
    }
    }
    return "unknown way";
}

}  // namespace vqxtest
