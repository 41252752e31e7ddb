/*
 * Checks small helpers that don't depend on each other: Base64 coding, elapsed time, the
 * configured language and its charset number, rounded scaling and gradient painting. Each case
 * builds its own input and shares no state with the others. Only the language case writes to disk,
 * in a directory named after the process id, so processes running side by side keep apart. The
 * gradient case paints into an image in memory and reads single pixels back.
 */
#include "Clsbase64.h"
#include "Clslocalarea.h"
#include "Clstimecheck.h"
#include "Drawbox.h"
#include "IniFile.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

TEST(Base64, EncodesTheRfc4648Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : vectors) {
        // The size counts the terminating zero: "f" codes to the 4 characters "Zg==", so 5.
        const size_t size = Base64EncodeSize(plain.size());
        EXPECT_EQ(size, coded.size() + 1);
        // Filled with '#', so a zero found after the text must have been written by the encoder.
        std::string buf(size, '#');
        ASSERT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), buf.data(), size), 1);
        EXPECT_EQ(std::string(buf.c_str()), coded);
        EXPECT_EQ(buf[coded.size()], '\0');
        // A larger buffer is terminated right after the text too.
        std::string big(size + 8, '#');
        ASSERT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), big.data(), big.size()), 1);
        EXPECT_EQ(big[coded.size()], '\0');
        EXPECT_EQ(std::string(big.c_str()), coded);

        // Pads shorten the result: "Zg==" has two, leaving 1 byte. Too large a size would leave
        // extra zeros and fail the comparison.
        std::string back(Base64DecodedSize(coded.size(), Base64PadCount(coded.c_str())), '\0');
        ASSERT_EQ(Base64Decode(coded.c_str(), reinterpret_cast<unsigned char*>(back.data()), back.size()), 1);
        EXPECT_EQ(back, plain);
    }
}

TEST(Base64, RefusesBadBuffersAndTexts)
{
    const unsigned char bytes[] = {1, 2, 3, 4};
    char small[8];
    EXPECT_EQ(Base64EncodeSize(0), 0u);
    EXPECT_EQ(Base64Encode(bytes, 4, small, 0), 0) << "a buffer of size 0";
    // Four bytes code to 8 characters and a zero, so 8 is one short.
    EXPECT_EQ(Base64Encode(bytes, 4, small, Base64EncodeSize(4) - 1), 0);
    EXPECT_EQ(Base64Encode(nullptr, 4, small, 8), 0);

    unsigned char out[16];
    const char* bad[] = {"", "Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm9vY"};
    for (const char* t : bad)
        EXPECT_EQ(Base64Decode(t, out, sizeof out), 0) << '"' << t << '"';
    EXPECT_EQ(Base64PadCount("Z==="), -1);
    EXPECT_EQ(Base64Decode("Zm9v", out, 2), 0) << "buffer too small";
}

TEST(Base64, RoundTripsEveryByte)
{
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    // Lengths run 1, 18, 35 up to 256; their remainders by 3 go 1, 0, 2, so each padding length
    // occurs.
    for (size_t n = 1; n <= 256; n += 17) {
        std::string text(Base64EncodeSize(n), '\0');
        ASSERT_EQ(Base64Encode(all, n, text.data(), text.size()), 1);
        unsigned char back[256];
        ASSERT_EQ(Base64Decode(text.c_str(), back, sizeof back), 1);
        EXPECT_EQ(0, memcmp(all, back, n));
    }
}

TEST(TimeCounter, IntervalsWithRestartCoverTheWholeTime)
{
    // Started before t and read after it, so its time encloses both intervals. Without the restart
    // b would be about 10 ms, and a + b about 15 against a total near 10.
    TTimeCounter whole;
    TTimeCounter t;
    EXPECT_GE(t.GetElapsed(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double a = t.GetElapsedRestart(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double b = t.GetElapsedRestart(true);
    const double total = whole.GetElapsed();
    EXPECT_GE(a, 5.0);
    EXPECT_GE(b, 5.0);
    EXPECT_LE(a + b, total);
    EXPECT_EQ(t.Frequency, 1000000000);
}

TEST(LocalLanguage, ReadsConfigOrDefaultsToEng)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vqx_lang_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string ini = (dir / "config.ini").string();
    // A file left by an earlier process with the same id would hide the default.
    fs::remove(ini);
    EXPECT_EQ(GetLocalLanguageFrom(ini), "eng");
    vqx::TIniFile(ini).WriteString("Config", "Language", "Korean");
    EXPECT_EQ(GetLocalLanguageFrom(ini), "Korean");

    const std::pair<const char*, int> charsets[] = {{"Korean", 129}, {"Japanese", 128}, {"Simplified Chinese", 134},
                                                    {"Russian", 204}, {"German", 1},    {"Spanish", 1},
                                                    {"eng", 1},      {"", 1}};
    for (const auto& [name, cs] : charsets)
        EXPECT_EQ(LanguageCharset(name), cs) << name;
}

TEST(Gradient, MulDivRoundsLikeTheSystemCall)
{
    // Halves round away from zero: 0.5 gives 1 and -0.5 gives -1.
    EXPECT_EQ(MulDiv(1, 1, 2), 1);
    EXPECT_EQ(MulDiv(-1, 1, 2), -1);
    EXPECT_EQ(MulDiv(254, 100, 255), 100);
    EXPECT_EQ(MulDiv(5, 3, 0), 0);
}

TEST(Gradient, StylesPaintTheirRampAndUnknownStylesNothing)
{
    // Red in the low byte: 0x0000FF is red, 0xFF0000 blue.
    for (int style : {0, 1, 2, 3, 5, 4, 9}) {
        QImage img(100, 60, QImage::Format_RGB32);
        // Green is in neither end colour, so an unpainted pixel shows up.
        img.fill(Qt::green);
        QPainter p(&img);
        DrawGradientBox(&p, 0x0000FF, 0xFF0000, style, 0, 0, 100, 60);
        p.end();
        const QColor first = img.pixelColor(0, 0);
        if (style == 4 || style == 9) {
            EXPECT_EQ(first, QColor(Qt::green)) << style;
            continue;
        }
        // Style 2 is left out: only its centre is checked, for the second colour.
        if (style == 0 || style == 1 || style == 3 || style == 5) {
            EXPECT_GT(first.red(), 245) << "starts red, style " << style;
            EXPECT_LT(first.blue(), 10) << style;
        }
        // Styles 0 and 1 end at the right and bottom edge; 3 and 5 must already be near blue just
        // before the middle row or column.
        const QColor far = style == 0 ? img.pixelColor(99, 30) : style == 1 ? img.pixelColor(50, 59)
                           : style == 3 ? img.pixelColor(50, 29) : style == 5 ? img.pixelColor(49, 30)
                                                                              : img.pixelColor(50, 30);
        EXPECT_GT(far.blue(), 200) << "ends near blue, style " << style;
        EXPECT_LT(far.red(), 60) << style;
    }
}
