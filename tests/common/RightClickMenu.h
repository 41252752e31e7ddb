#pragma once
// A right click as the platform delivers it (press, the context-menu event it brings, release),
// inside a host that shows a menu of its own on every right click that reaches it, as the main
// window's workspace does: which menu is open afterwards. Needs Qt6::Test.
#include "WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace vqxtest {

// Makes `host` show a menu of its own ("Add WorkSpace" first) on every right click that reaches
// it, as the workspace does.
struct TOuterMenu {
    static constexpr const char* kEntry = "Add WorkSpace";
    QMenu Outer;
    explicit TOuterMenu(QWidget* host)
    {
        Outer.setObjectName(QStringLiteral("Outer"));
        Outer.addAction(QString::fromLatin1(kEntry));
        host->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(host, &QWidget::customContextMenuRequested, &Outer,
                         [this, host](const QPoint& at) { Outer.popup(host->mapToGlobal(at)); });
    }
};

// The menu open after a right click: its object name and first entry; both empty for none.
struct TOpenMenu {
    QString Name;
    QString First;
};

// Right-clicks `at` in `target` (shown, in a window) and tells which menu is open afterwards;
// every open menu is closed again.
inline TOpenMenu RightClickMenu(QWidget* target, QPoint at)
{
    QWidget* top = target->window();
    QWindow* window = top->windowHandle();
    if (!window)
        return {QStringLiteral("(no window)"), {}};
    const QPoint inWindow = target->mapTo(top, at);
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, inWindow);
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, inWindow);
    WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 1000);
    TOpenMenu open;
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        open.Name = menu->objectName();
        open.First = menu->actions().isEmpty() ? QString() : menu->actions().first()->text();
    }
    for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    return open;
}

}  // namespace vqxtest
