/*
 * Turns a colour word into a modeless colour dialog and hands the picked colour back as a word
 * through a callback when the dialog finishes.
 */
#include "ColorChoice.h"

#include "OpenForAnswer.h"

#include <QColorDialog>

namespace screens {

void OpenColorChooser(QWidget* parent, uint32_t initial, std::function<void(uint32_t)> chosen)
{
    auto* d = new QColorDialog(Bgr(initial), parent);
    OpenForAnswer(d, parent, [d, chosen = std::move(chosen)](int rc) {
        const QColor q = d->selectedColor();
        if (rc == QDialog::Accepted && q.isValid())
            chosen(ToBgr(q));
    });
}

}  // namespace screens
