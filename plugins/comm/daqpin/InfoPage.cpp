// "Information" page of the DAQ pin's information form: a picture of the pin between the host
// and its device.
#include "ClsInterface.h"

#include "Forminfo.h"

#include <QPainter>
#include <QPixmap>

namespace daqpin {

namespace {

QPixmap PinPicture()
{
    QPixmap pm(360, 200);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 70, 120), 2));
    const QRectF host(20, 70, 100, 60), pin(150, 85, 60, 30), device(240, 70, 100, 60);
    p.setBrush(QColor(200, 220, 245));
    p.drawRoundedRect(host, 6, 6);
    p.drawRoundedRect(device, 6, 6);
    p.setBrush(QColor(250, 210, 90));
    p.drawRoundedRect(pin, 4, 4);
    p.drawLine(QPointF(120, 100), QPointF(150, 100));
    p.drawLine(QPointF(210, 100), QPointF(240, 100));
    p.drawText(host, Qt::AlignCenter, "Host");
    p.drawText(pin, Qt::AlignCenter, "Pin");
    p.drawText(device, Qt::AlignCenter, "Device");
    return pm;
}

}  // namespace

QWidget* ClsInterface::CreateInfoPage(QWidget* parent)
{
    return CreatePicturePage(parent, "imgPin", PinPicture());
}

}  // namespace daqpin
