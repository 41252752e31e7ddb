/*
 * Turns current-row changes into currentItemPicked while FQuiet is 0; focusInEvent raises it
 * around Qt's own focus handling.
 */
#include "PickTree.h"

#include <QFocusEvent>

TPickTree::TPickTree(QWidget* parent) : QTreeWidget(parent)
{
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        if (FQuiet == 0)
            emit currentItemPicked(current, previous);
    });
}

void TPickTree::focusInEvent(QFocusEvent* e)
{
    TQuiet quiet(FQuiet);
    QTreeWidget::focusInEvent(e);
}
