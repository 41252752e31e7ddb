#pragma once
// Register writes of the second recorder family's image pages, one write at a time.
#include <cstdint>
#include <vector>

namespace recorder {

inline constexpr int ZQ9_REG_IMAGE_MODE = 6000;
inline constexpr int ZQ9_REG_IMAGE_TRIGGER = 6004;
inline constexpr int ZQ9_REG_SMALL_UNIT = 6100;
inline constexpr int ZQ9_REG_MIDDLE_UNIT = 6200;
inline constexpr int ZQ9_REG_UNIT_IMAGE = 6300;
inline constexpr int ZQ9_REG_LOGO = 7000;
inline constexpr int ZQ9_REG_LOGO_TRIGGER = 9500;
// Bytes per write of the big unit image and the boot image (50 registers).
inline constexpr int kZQ9Chunk = 100;

struct TZQ9Write {
    int Register;
    std::vector<uint8_t> Data;  // two bytes a register, high byte first
};

// Position word at 6000, the small and middle images, then the big one in chunks from 6300.
std::vector<TZQ9Write> ZQ9UnitDownload(int position, const std::vector<uint8_t>& small,
                                       const std::vector<uint8_t>& middle, const std::vector<uint8_t>& big);
// The boot image in chunks from 7000.
std::vector<TZQ9Write> ZQ9BootDownload(const std::vector<uint8_t>& boot);
// Position word at 6000, then the trigger word at 6004.
std::vector<TZQ9Write> ZQ9UnitDelete(int position, uint16_t trigger);
// The trigger word at 9500.
std::vector<TZQ9Write> ZQ9BootDelete(uint16_t trigger);

}  // namespace recorder
