#pragma once
// The window that a recorder page's or record viewer's own window belongs to.
#include <QApplication>
#include <QMainWindow>
#include <QWidget>

namespace recorder {

// The window of the host control the page was made with; without one (the Modbus device makes
// its pages with none, the backup page its viewers), the main window the host named
// (SP_MAIN_FORM) or else the program's main window. A window owned so stays above the main
// window under a window manager and goes with it.
inline QWidget* HostWindow(void* hostControl, QWidget* mainForm = nullptr)
{
    if (hostControl)
        return static_cast<QWidget*>(hostControl)->window();
    if (mainForm)
        return mainForm->window();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

}  // namespace recorder
