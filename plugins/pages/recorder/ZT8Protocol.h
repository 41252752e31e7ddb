#pragma once
// Raw frames of the first recorder family's download exchange and the machines that recognise
// their replies. Frames are laid out like Modbus RTU frames, CRC-16 low byte first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

inline constexpr uint8_t ZT8_FC_UNLOCK = 0x61;
inline constexpr uint8_t ZT8_FC_INIT_MODE = 0x62;
inline constexpr uint8_t ZT8_FC_LOGO_BLOCK = 0x63;
inline constexpr uint8_t ZT8_FC_BOOT_BLOCK = 0x60;
inline constexpr int kZT8BlockSize = 256;
inline constexpr int kZT8GlyphRegister = 2000;

using TBytes = std::vector<uint8_t>;

TBytes UnlockFrame(uint8_t address, uint16_t accessCode);
// area: 0 logo, 1 unit glyphs, 2 boot image.
TBytes InitModeFrame(uint8_t address, uint8_t area);
// Writes 17 registers at 2000 + 17 x slot: the 32 glyph bytes and the unit code read as hex.
TBytes GlyphFrame(uint8_t address, int slot, const TBytes& glyph, const std::string& unitCode);
// 256 bytes of the buffer from 256 x block on (zeros past its end).
TBytes BlockFrame(uint8_t address, uint8_t function, int block, const TBytes& buffer);

// "%2.2d%2.2d" unit code read as a hexadecimal number ("1207" -> 0x1207); 0 for no hex text.
uint16_t UnitCodeWord(const std::string& code);

// Four hexadecimal digits (the "Recorder" settings of config.ini); none when malformed.
std::optional<uint16_t> ParseHexWord(const std::string& text);

inline constexpr const char* kRecorderSection = "Recorder";
inline constexpr const char* kZT8AccessCodeKey = "ZT8AccessCode";
inline constexpr const char* kZQ9TriggerWordKey = "ZQ9TriggerWord";
// The setting from "config.ini" in the program folder; none while missing or malformed.
std::optional<uint16_t> RecorderSetting(const char* key);

// Byte counter of the unlock reply: address, 0x61, the two code bytes, two CRC bytes (counted).
// A byte that breaks the sequence is not tried again as an address byte.
class TUnlockMachine {
public:
    void Reset(uint8_t address, uint16_t accessCode);
    bool Feed(uint8_t byte);  // true when the reply is complete
    int Step() const { return m_step; }

private:
    int m_step = 0;
    uint8_t m_address = 0;
    uint16_t m_code = 0;
};

// Byte counter of a block acknowledge: address, the block's function code, five counted bytes.
class TAckMachine {
public:
    void Reset(uint8_t address, uint8_t function);
    bool Feed(uint8_t byte);
    int Step() const { return m_step; }

private:
    int m_step = 0;
    uint8_t m_address = 0;
    uint8_t m_function = 0;
};

}  // namespace recorder
