#pragma once
// The dark pixels of a menu drawn in the application's font: the same number before and after
// something else painted means that painting left the shared glyphs of that font alone.
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>

namespace vqxtest {

inline int MenuInk()
{
    QMenu menu;
    menu.setFont(QApplication::font());
    for (const char* t : {"File", "Open Project", "Save Parameter Value", "Read All", "ModBus Memory Map", "Exit"})
        menu.addAction(QString::fromLatin1(t));
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 96;
    return dark;
}

}  // namespace vqxtest
