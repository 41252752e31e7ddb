#pragma once
// Screen colours are kept as 0x00BBGGRR words; the chooser answers later, never inside the call.
#include <QColor>

#include <cstdint>
#include <functional>

class QWidget;

namespace screens {

inline QColor Bgr(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
inline uint32_t ToBgr(const QColor& c) { return uint32_t(c.red() | (c.green() << 8) | (c.blue() << 16)); }

// Opens a colour window over parent starting at initial; chosen gets the colour taken with OK
// (nothing on Cancel, or once parent is gone).
void OpenColorChooser(QWidget* parent, uint32_t initial, std::function<void(uint32_t)> chosen);

}  // namespace screens
