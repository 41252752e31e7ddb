#pragma once
// Pictures on disk and screenshots for the recorder page tests.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace rectest {

// A colour picture with a dark frame and a dark diagonal, saved as BMP; answers its path.
inline QString SavePicture(const QString& dir, const QString& name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 240));
    QPainter p(&image);
    p.setPen(QColor(10, 10, 60));
    p.drawRect(0, 0, w - 1, h - 1);
    p.drawLine(0, 0, w - 1, h - 1);
    p.end();
    const QString path = dir + "/" + name;
    image.save(path, "BMP");
    return path;
}

inline void Shot(QWidget& w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w.grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

}  // namespace rectest
