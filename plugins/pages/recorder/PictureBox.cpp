/*
 * Keeps the picture at its own size and shows a copy stretched to the inside of the frame.
 * SetPicture and resizing both rebuild that copy from the original through Refresh, so repeated
 * resizing loses no detail.
 */
#include "PictureBox.h"

#include <QMouseEvent>
#include <QPixmap>

namespace recorder {

TPictureBox::TPictureBox(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::Box);
    setMinimumSize(16, 16);
    setStyleSheet("background: white;");
}

void TPictureBox::SetPicture(const QImage& picture)
{
    m_picture = picture;
    Refresh();
}

void TPictureBox::Refresh()
{
    if (m_picture.isNull()) {
        setPixmap(QPixmap());
        return;
    }
    // The box frame is left out, so it stays visible around the picture.
    const QSize area = contentsRect().size();
    setPixmap(QPixmap::fromImage(m_picture.convertToFormat(QImage::Format_RGB32)
                                     .scaled(area, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void TPictureBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_loader && isEnabled())
        emit DoubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}

void TPictureBox::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Refresh();
}

}  // namespace recorder
