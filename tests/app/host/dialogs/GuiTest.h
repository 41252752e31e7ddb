#pragma once
// What the dialog tests share: one application object, key presses and screenshots.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

class GuiTest : public ::testing::Test {
protected:

    static void PressKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &press);
    }

    // Saves an offscreen picture of the window under the build folder; answers its path.
    static std::string Screenshot(QWidget* w, const char* name)
    {
        const QString folder = QString(VQX_BIN_DIR) + "/../screenshots";
        QDir().mkpath(folder);
        const QString path = folder + "/" + name + ".png";
        w->grab().save(path);
        return path.toStdString();
    }
};
