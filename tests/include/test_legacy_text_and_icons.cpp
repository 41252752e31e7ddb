// The shared readers the host uses: legacy code-page texts brought to UTF-8, and description
// icons decoded from Base64 bitmap texts with their mask colour.
#include "Base64Image.h"
#include "Clsbase64.h"
#include "LegacyText.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <vector>

using namespace vqx;

// Checks the way from a text's declared encoding to its UTF-8 form, and from a Base64 bitmap text
// to an image with a transparent background. The text tests cover the name read from the XML
// declaration, the split between Unicode and legacy names, and the conversion itself. The image
// test makes its own bitmap in memory, encodes it with Base64Of and follows it through decoding
// and masking.
TEST(LegacyText, DeclaredEncodingIsReadFromTheXmlDeclarationOnly)
{
    struct Case {
        const char* text;
        const char* encoding;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"EUC-KR\"?><a/>", "euc-kr"},
        {"<?xml version='1.0' encoding='Shift_JIS'?>", "shift_jis"},
        {"<?xml version=\"1.0\"?><a encoding=\"cp949\"/>", ""},  // an attribute of the document, not the declaration
        {"<a/>", ""},
        {" <?xml version=\"1.0\" encoding=\"EUC-KR\"?>", ""},  // a declaration must come first
        {"<?xml version=\"1.0\" encoding=\"EUC-KR", ""},        // quote never closed
    };
    // The expected names are lower case whatever the declaration's spelling, which matches the
    // lower-case names given to IsUnicodeEncoding below.
    for (const auto& c : cases)
        EXPECT_EQ(XmlDeclaredEncoding(c.text), c.encoding) << c.text;

    // The empty name counts as Unicode, so a text for which XmlDeclaredEncoding finds nothing
    // falls on that side.
    for (const char* e : {"", "utf-8", "utf8", "utf-16le", "utf-32"})
        EXPECT_TRUE(IsUnicodeEncoding(e)) << e;
    for (const char* e : {"euc-kr", "cp949", "windows-1252", "utf-7"})
        EXPECT_FALSE(IsUnicodeEncoding(e)) << e;
}

TEST(LegacyText, LegacyBytesBecomeUtf8AndBrokenOnesAreRefused)
{
    // Filled beforehand so that a success must replace the old content, even with an empty result.
    std::string out = "kept";
    ASSERT_TRUE(LegacyToUtf8("\xC7\xD1\xB1\xB9\xBE\xEE abc", "EUC-KR", out));
    EXPECT_EQ(out, "한국어 abc");
    ASSERT_TRUE(LegacyToUtf8("", "EUC-KR", out));
    EXPECT_EQ(out, "");

    // A text that grows more than twice over on the way (one byte to three).
    const std::string boxes(5000, '\xC4');
    // 5000 bytes become 5000 characters of three bytes each, 15000 in all; the first six bytes are
    // therefore two whole characters.
    ASSERT_TRUE(LegacyToUtf8(boxes, "CP437", out));
    ASSERT_EQ(out.size(), 15000u);
    EXPECT_EQ(out.substr(0, 6), "──");

    // In EUC-KR 0xC7 opens a two-byte character, as in the first text above. One row ends before
    // the second byte, another follows it with 0x21, which can't be one.
    struct Bad {
        const char* what;
        std::string bytes;
        const char* encoding;
    } bad[] = {
        {"unknown encoding", "abc", "no-such-code-page"},
        {"ends inside a character", "abc\xC7", "EUC-KR"},
        {"not a character of the code page", "\xC7\x21", "EUC-KR"},
    };
    for (const auto& b : bad) {
        // Set again for each row, since a refusal must leave the caller's string untouched.
        out = "kept";
        EXPECT_FALSE(LegacyToUtf8(b.bytes, b.encoding, out)) << b.what;
        EXPECT_EQ(out, "kept") << b.what;
    }
}

namespace {

// The returned string is built from a char pointer and ends at the first zero byte, so this relies
// on the encoder terminating its text within Base64EncodeSize.
std::string Base64Of(const QByteArray& bytes)
{
    std::vector<char> text(Base64EncodeSize(size_t(bytes.size())));
    Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()), text.data(), text.size());
    return text.data();
}

}  // namespace

TEST(Base64Image, BitmapTextDecodesAndItsCornerColourBecomesTransparent)
{
    QImage bmp(4, 3, QImage::Format_RGB32);
    bmp.fill(QColor(255, 0, 255));
    bmp.setPixel(1, 1, qRgb(10, 20, 30));
    // This pixel is itself the bottom right corner, so the mask colour can't come from there: it
    // would then turn transparent, and the check below wants it opaque.
    bmp.setPixel(3, 2, qRgb(255, 0, 254));  // near the mask colour, but not it
    QByteArray file;
    QBuffer buf(&file);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(bmp.save(&buf, "BMP"));

    const QImage img = Base64ToImage(Base64Of(file));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(4, 3));
    // The alpha byte is masked off, leaving 10, 20, 30 as 0x0a, 0x14, 0x1e.
    EXPECT_EQ(img.pixel(1, 1) & 0xffffff, 0x0a141eu);

    const QImage masked = TransparentByCorner(img);
    EXPECT_EQ(qAlpha(masked.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(masked.pixel(2, 0)), 0);
    EXPECT_EQ(masked.pixel(1, 1), qRgba(10, 20, 30, 255));
    EXPECT_EQ(qAlpha(masked.pixel(3, 2)), 255);
    EXPECT_TRUE(TransparentByCorner(QImage()).isNull());

    // Text that can't give a bitmap yields a null image: among these are one of padding alone and
    // one with a character outside the Base64 alphabet.
    for (const char* text : {"", "Qk0", "====", "QUJD", "Qk0*AAAA"})
        EXPECT_TRUE(Base64ToImage(text).isNull()) << '"' << text << '"';
}
