#pragma once
// One-bit picture slots of the recorders and the bytes the recorders store for them.
#include <QImage>

#include <cstdint>
#include <vector>

namespace recorder {

struct TImageSlot {
    int Width;
    int Height;
    bool Stretch;      // stretched to the slot; otherwise drawn unscaled at (0,0) and cut
    bool BottomFirst;  // rows leave bottom row first
    int Extra;         // zero bytes appended
};

inline constexpr TImageSlot kZT8Logo{384, 80, false, true, 256};
inline constexpr TImageSlot kZT8Boot{128, 32, true, true, 0};
inline constexpr TImageSlot kZT8Glyph{16, 16, false, false, 0};
inline constexpr TImageSlot kZQ9Units[3] = {{32, 10, false, false, 0}, {32, 12, false, false, 0}, {72, 64, false, false, 0}};
inline constexpr TImageSlot kZQ9Boot{320, 120, true, false, 0};

// The picture made one bit deep (palette index 0 dark, 1 light) and of the slot's size. A one-bit
// picture keeps its palette indices; slot area a smaller picture leaves uncovered is light.
QImage FitToSlot(const QImage& picture, const TImageSlot& slot);

// Width / 8 bytes a row, each the inverse of the picture's row byte (a set bit is a pixel of
// palette index 0), rows in the slot's order, then the slot's zero bytes. Empty for a null picture.
std::vector<uint8_t> EncodeImage(const QImage& picture, const TImageSlot& slot);

// Upper-case hex digits of each byte, each followed by one blank (the traces' dump).
std::string HexDump(const uint8_t* bytes, size_t count);

}  // namespace recorder
