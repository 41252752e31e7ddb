/*
 * Turns a picture into the bytes of a recorder's picture slot. EncodeImage calls FitToSlot, which
 * makes the picture one bit deep with its dark colour at index 0 and brings it to slot size, then
 * packs the rows with each bit inverted. MonoCanvas and Threshold use index 0 for black and 1 for
 * white, the convention the inversion relies on. HexDump stands apart and formats bytes as text.
 */
#include "RecorderImage.h"

#include <QPainter>

#include <cstdio>
#include <string>

namespace recorder {

namespace {

// Starts out light (index 1), so callers set just the dark pixels or the covered area.
QImage MonoCanvas(int width, int height)
{
    QImage canvas(width, height, QImage::Format_Mono);
    canvas.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    canvas.fill(1);
    return canvas;
}

// Colour to two colours: dark pixels (grey below the middle) become index 0.
QImage Threshold(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_ARGB32);
    QImage mono = MonoCanvas(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = line[x];
            // Pixels less than half opaque count as light whatever their colour, so a transparent
            // background does not turn black.
            const bool dark = qAlpha(p) >= 128 && qGray(p) < 128;
            if (dark)
                mono.setPixel(x, y, 0);
        }
    }
    return mono;
}

}  // namespace

QImage FitToSlot(const QImage& picture, const TImageSlot& slot)
{
    if (picture.isNull())
        return {};
    QImage mono;
    if (picture.format() == QImage::Format_Mono)
        mono = picture;
    else if (picture.format() == QImage::Format_MonoLSB)
        mono = picture.convertToFormat(QImage::Format_Mono);
    else
        mono = Threshold(picture);
    // A one-bit picture whose index 0 is the light colour (as some writers store it, our own
    // BMP writer among them) is turned round, so a set bit always marks a dark pixel.
    if (mono.colorCount() == 2 && qGray(mono.color(0)) > qGray(mono.color(1))) {
        mono.invertPixels();
        // Swapping the colours along with the bits leaves the picture looking the same; only the
        // indices of dark and light change places.
        mono.setColorTable({mono.color(1), mono.color(0)});
    }
    if (mono.width() == slot.Width && mono.height() == slot.Height)
        return mono;
    if (slot.Stretch) {
        const QImage scaled = mono.convertToFormat(QImage::Format_ARGB32)
                                  .scaled(slot.Width, slot.Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Smooth scaling mixes black and white into greys, so the result needs a threshold of its
        // own.
        return Threshold(scaled);
    }
    // Cut: copy palette indices so a one-bit picture's bits pass unchanged.
    QImage cut = MonoCanvas(slot.Width, slot.Height);
    if (mono.colorCount() == 2)
        cut.setColorTable(mono.colorTable());
    // The smaller size bounds the copy: a 40 x 8 picture in a 32 x 10 slot fills 32 x 8 and leaves
    // two light rows.
    const int w = std::min(mono.width(), slot.Width);
    const int h = std::min(mono.height(), slot.Height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cut.setPixel(x, y, uint(mono.pixelIndex(x, y)));
    return cut;
}

std::vector<uint8_t> EncodeImage(const QImage& picture, const TImageSlot& slot)
{
    if (picture.isNull())
        return {};
    const QImage mono = FitToSlot(picture, slot);
    const int rowBytes = slot.Width / 8;
    // For the 384 x 80 logo slot this is 48 x 80 + 256 = 4096 bytes.
    std::vector<uint8_t> out(size_t(rowBytes) * size_t(slot.Height) + size_t(slot.Extra), 0);
    for (int r = 0; r < slot.Height; ++r) {
        // Rows are fetched one by one because QImage pads each to four bytes: a 72-pixel row is 9
        // bytes in a line of 12.
        const uchar* line = mono.constScanLine(slot.BottomFirst ? slot.Height - 1 - r : r);
        for (int k = 0; k < rowBytes; ++k)
            out[size_t(r) * size_t(rowBytes) + size_t(k)] = uint8_t(~line[k]);
    }
    return out;
}

std::string HexDump(const uint8_t* bytes, size_t count)
{
    std::string text;
    text.reserve(count * 3);
    char hex[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        text += hex;
    }
    return text;
}

}  // namespace recorder
