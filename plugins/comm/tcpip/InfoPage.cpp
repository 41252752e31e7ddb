// "Information" page of the TCP/IP port's information form: a picture of a port on a network.
#include "ClsInterface.h"

#include "Forminfo.h"

#include <QPainter>
#include <QWidget>

namespace tcpip {

QImage DrawPortPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = w / 16.0;
    p.setPen(QPen(QColor(40, 70, 120), s));
    p.setBrush(QColor(90, 150, 220));
    p.drawRect(QRectF(2 * s, 2 * s, 12 * s, 8 * s));
    p.drawLine(QPointF(8 * s, 10 * s), QPointF(8 * s, 13 * s));
    p.drawLine(QPointF(3 * s, 14 * s), QPointF(13 * s, 14 * s));
    p.setBrush(QColor(240, 240, 240));
    p.drawRect(QRectF(5 * s, 4 * s, 6 * s, 4 * s));
    return img;
}

QWidget* ClsInterface::CreateInfoPage(QWidget* parent)
{
    return CreatePicturePage(parent, "imgHardware", QPixmap::fromImage(DrawPortPicture(160, 160)));
}

}  // namespace tcpip
