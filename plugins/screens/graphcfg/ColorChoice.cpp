#include "ColorChoice.h"

#include <QColorDialog>

namespace screens {

void OpenColorChooser(QWidget* parent, uint32_t initial, std::function<void(uint32_t)> chosen)
{
    auto* d = new QColorDialog(Bgr(initial), parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(d, &QColorDialog::colorSelected, d, [chosen = std::move(chosen)](const QColor& q) {
        if (q.isValid())
            chosen(ToBgr(q));
    });
    d->open();
}

}  // namespace screens
