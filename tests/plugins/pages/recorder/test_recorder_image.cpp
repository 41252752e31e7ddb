// One-bit recorder images: fitting a picture to its slot and the bytes the recorder stores.
#include "RecorderImage.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

using namespace recorder;

namespace {

// Colour index 1 is white here, so a set bit means a light pixel and setPixel(x, y, 0) draws a
// dark one. A new QImage holds uninitialised pixels, so the fill is what makes the rest of the
// picture light.
QImage MonoPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(1);
    return image;
}

// An empty rectangle paints nothing and gives a wholly light picture. Neither colour is pure black
// or white, so the tests also cover the reduction to one bit.
QImage ColourPicture(int w, int h, const QRect& dark)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(250, 240, 200));
    QPainter p(&image);
    p.fillRect(dark, QColor(20, 40, 120));
    return image;
}

}  // namespace

TEST(RecorderImage, BufferSizesOfEverySlot)
{
    const struct {
        TImageSlot slot;
        size_t bytes;
    } cases[] = {{kZT8Logo, 4096}, {kZT8Boot, 512}, {kZT8Glyph, 32},
                 {kZQ9Units[0], 40}, {kZQ9Units[1], 48}, {kZQ9Units[2], 576}, {kZQ9Boot, 4800}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = EncodeImage(ColourPicture(50, 50, {0, 0, 5, 5}), c.slot);
        EXPECT_EQ(bytes.size(), c.bytes) << c.slot.Width << "x" << c.slot.Height;
    }
    // A null picture gives no bytes at all, not a slot-sized block of zeros.
    EXPECT_TRUE(EncodeImage(QImage(), kZT8Glyph).empty());
}

TEST(RecorderImage, OneBitGlyphIsTakenUnchanged)
{
    QImage glyph = MonoPicture(16, 16);
    for (int i = 0; i < 16; ++i) {
        glyph.setPixel(i, i, 0);       // diagonal, dark
        glyph.setPixel(15 - i, i, 0);  // and the other one
    }
    const QImage fitted = FitToSlot(glyph, kZT8Glyph);
    EXPECT_EQ(fitted, glyph);
    const std::vector<uint8_t> bytes = EncodeImage(glyph, kZT8Glyph);
    ASSERT_EQ(bytes.size(), 32u);
    // QImage pads each scan line to 32 bits, so only the first two of its four bytes hold pixels.
    // The inversion is needed because a set bit is light in this picture but dark in the stored
    // bytes.
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(bytes[size_t(r * 2 + k)], uint8_t(~glyph.constScanLine(r)[k])) << "row " << r;
    // Top row first: row 0 has its dark pixels at 0 and 15.
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x01);
}

// The glyph slot cuts and doesn't scale: halving the picture would shrink the first block to 4 x 2
// and bring the second into view at 10, 10. Uncut, the first block fills byte 0 of rows 0 to 3.
TEST(RecorderImage, ColourPictureIsReducedAndCut)
{
    // 32 x 32: a dark block over the top-left 8 x 4 and another outside the 16 x 16 slot.
    QImage picture = ColourPicture(32, 32, {0, 0, 8, 4});
    {
        QPainter p(&picture);
        p.fillRect(QRect(20, 20, 8, 8), Qt::black);
    }
    const QImage fitted = FitToSlot(picture, kZT8Glyph);
    EXPECT_EQ(fitted.format(), QImage::Format_Mono);
    EXPECT_EQ(fitted.size(), QSize(16, 16));
    const std::vector<uint8_t> bytes = EncodeImage(picture, kZT8Glyph);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(bytes[size_t(r * 2)], r < 4 ? 0xFF : 0x00) << "row " << r;
        EXPECT_EQ(bytes[size_t(r * 2 + 1)], 0x00) << "row " << r;
    }
}

TEST(RecorderImage, BlackTopLeftPixelSetsFirstByteTopBit)
{
    QImage picture = ColourPicture(16, 16, {});
    picture.setPixel(0, 0, qRgb(0, 0, 0));
    const std::vector<uint8_t> bytes = EncodeImage(picture, kZT8Glyph);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(std::count(bytes.begin() + 1, bytes.end(), 0), 31);
}

// Halving turns rows 62 and 63 into row 31 and columns 0 to 127 into 0 to 63, which is eight full
// bytes. With the bottom row stored first, they open the buffer.
TEST(RecorderImage, BootPictureIsScaledAndLeavesBottomRowFirst)
{
    // 256 x 64: the left half dark in the bottom two rows only; scaled to 128 x 32 that is the
    // left half of the bottom row.
    const QImage picture = ColourPicture(256, 64, {0, 62, 128, 2});
    const QImage fitted = FitToSlot(picture, kZT8Boot);
    EXPECT_EQ(fitted.size(), QSize(128, 32));
    const std::vector<uint8_t> bytes = EncodeImage(picture, kZT8Boot);
    ASSERT_EQ(bytes.size(), 512u);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(bytes[size_t(k)], k < 8 ? 0xFF : 0x00) << "byte " << k;
    EXPECT_EQ(std::count(bytes.begin() + 16, bytes.end(), 0), 512 - 16);
}

// A logo row takes 48 bytes, or 384 pixels, so x 390 falls outside. The 80 rows fill 3840 bytes,
// and 256 zero bytes bring the buffer to 4096.
TEST(RecorderImage, LogoIsCutAndEndsWithZeroBytes)
{
    // 400 x 100: dark top row over the whole width, dark column at x 390 (cut away).
    QImage picture = ColourPicture(400, 100, {0, 0, 400, 1});
    {
        QPainter p(&picture);
        p.fillRect(QRect(390, 0, 4, 100), Qt::black);
    }
    const std::vector<uint8_t> bytes = EncodeImage(picture, kZT8Logo);
    ASSERT_EQ(bytes.size(), 4096u);
    // Bottom row first: the top picture row is buffer row 79.
    for (int k = 0; k < 48; ++k) {
        EXPECT_EQ(bytes[size_t(79 * 48 + k)], 0xFF);
        EXPECT_EQ(bytes[size_t(k)], 0x00);
    }
    EXPECT_EQ(std::count(bytes.begin() + 3840, bytes.end(), 0), 256);
    // Exactly 48 full bytes means that the dark row appears once and nothing of the cut column got
    // in.
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 3840, 0xFF), 48);
}

// The picture is not stretched: it keeps its size at the top left. This slot has 10 rows of 4
// bytes, top row first, so rows 8 and 9 and bytes 1 to 3 of each row stay zero.
TEST(RecorderImage, SmallerPictureLeavesTheRestLight)
{
    const QImage picture = ColourPicture(8, 8, {0, 0, 8, 8});
    const std::vector<uint8_t> bytes = EncodeImage(picture, kZQ9Units[0]);
    ASSERT_EQ(bytes.size(), 40u);
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bytes[size_t(r * 4 + k)], (r < 8 && k == 0) ? 0xFF : 0x00) << r << "," << k;
}

TEST(RecorderImage, HexDumpOfBytes)
{
    const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
    // Every byte is followed by a space, the last one included.
    EXPECT_EQ(HexDump(bytes, 3), "01 AB FF ");
    EXPECT_EQ(HexDump(bytes, 0), "");
}

// The colour table decides what is dark, not the raw bit. Plain inversion of the bits would give
// 0x7F as the first byte here.
TEST(RecorderImage, OneBitPictureWithLightIndexZeroStillMarksDarkPixels)
{
    QImage glyph(16, 16, QImage::Format_Mono);
    glyph.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    glyph.fill(0);
    glyph.setPixel(0, 0, 1);  // dark
    const std::vector<uint8_t> bytes = EncodeImage(glyph, kZT8Glyph);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(std::count(bytes.begin() + 1, bytes.end(), 0), 31);
}

TEST(RecorderImage, GlyphSurvivesABitmapFileRoundTrip)
{
    QImage glyph(16, 16, QImage::Format_Mono);
    glyph.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    glyph.fill(1);
    // This diagonal runs from bottom left to top right, so a picture read back upside down would
    // give the opposite one and different bytes.
    for (int i = 0; i < 16; ++i)
        glyph.setPixel(i, 15 - i, 0);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(glyph.save(&buffer, "BMP"));
    const QImage back = QImage::fromData(bmp, "BMP");
    // The encoded bytes are compared, not the images, so a different colour table order after
    // loading does not matter.
    EXPECT_EQ(EncodeImage(back, kZT8Glyph), EncodeImage(glyph, kZT8Glyph));
}
