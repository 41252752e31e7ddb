/*
 * Turns Base64 text into an image and, separately, makes an image's background colour transparent;
 * the first answers a null image on any failure, and the second hands a null image back unchanged.
 */
#include "Base64Image.h"

#include "Clsbase64.h"

#include <vector>

QImage Base64ToImage(const std::string& text)
{
    const int pad = text.empty() ? -1 : Base64PadCount(text.c_str());
    if (pad < 0 || text.size() % 4 != 0)
        return {};
    const size_t size = Base64DecodedSize(text.size(), pad);
    std::vector<unsigned char> bytes(size + 1);
    QImage img;
    if (!Base64Decode(text.c_str(), bytes.data(), bytes.size()) || !img.loadFromData(bytes.data(), int(size)))
        return {};
    return img;
}

QImage TransparentByCorner(const QImage& image)
{
    if (image.isNull())
        return image;
    // Alpha is masked off here and in the comparison, so 0xFF102030 and 0x80102030 count as the
    // same colour.
    const QRgb key = image.pixel(0, 0) & 0xffffff;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xffffff) == key)
                line[x] = 0;
    }
    return out;
}
