/*
 * Builds the request frames of the first recorder family and recognises its replies byte by byte.
 * The frame builders fill in the fields and pass them through Finish for the checksum. The two
 * machines must be Reset with the values that were sent, then take received bytes one at a time
 * until Feed returns true. Hex words from text and from config.ini are parsed here as well.
 */
#include "ZT8Protocol.h"

#include "Modbusm.h"
#include "IniFile.h"
#include "ProgramFolder.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace recorder {

namespace {

TBytes Finish(TBytes frame)
{
    const unsigned short crc = CRC16(frame.data(), static_cast<unsigned short>(frame.size()));
    // The CRC goes low byte first, unlike the register and code words, which go high byte first.
    frame.push_back(uint8_t(crc & 0xFF));
    frame.push_back(uint8_t(crc >> 8));
    return frame;
}

}  // namespace

TBytes UnlockFrame(uint8_t address, uint16_t accessCode)
{
    return Finish({address, ZT8_FC_UNLOCK, uint8_t(accessCode >> 8), uint8_t(accessCode & 0xFF)});
}

TBytes InitModeFrame(uint8_t address, uint8_t area)
{
    return Finish({address, ZT8_FC_INIT_MODE, 0x01, area});
}

TBytes GlyphFrame(uint8_t address, int slot, const TBytes& glyph, const std::string& unitCode)
{
    // Each slot takes 17 registers: 16 for the 32 glyph bytes and one for the unit code. That is
    // the 0x11 registers and 0x22 (34) data bytes of the header; slot 2 starts 34 registers above
    // slot 0.
    const int reg = kZT8GlyphRegister + 17 * slot;
    TBytes frame{address, 0x10, uint8_t(reg >> 8), uint8_t(reg & 0xFF), 0x00, 0x11, 0x22};
    // The frame length is fixed, so a short glyph is filled with zeros and a long one cut at 32
    // bytes.
    for (size_t i = 0; i < 32; ++i)
        frame.push_back(i < glyph.size() ? glyph[i] : 0);
    const uint16_t code = UnitCodeWord(unitCode);
    frame.push_back(uint8_t(code >> 8));
    frame.push_back(uint8_t(code & 0xFF));
    return Finish(std::move(frame));
}

TBytes BlockFrame(uint8_t address, uint8_t function, int block, const TBytes& buffer)
{
    TBytes frame{address, function, uint8_t(block & 0xFF), 0x00, 0x01, 0x00};
    const size_t from = size_t(block) * kZT8BlockSize;
    for (size_t i = 0; i < kZT8BlockSize; ++i)
        frame.push_back(from + i < buffer.size() ? buffer[from + i] : 0);
    return Finish(std::move(frame));
}

// Each digit shifts the word by four bits, so "1A2F" gives 0x1A2F, while "12345" keeps its last
// four digits, 0x2345. Empty text or any non-hex character gives 0.
uint16_t UnitCodeWord(const std::string& code)
{
    uint16_t word = 0;
    for (char c : code) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
        word = uint16_t((word << 4) | digit);
    }
    return word;
}

std::optional<uint16_t> ParseHexWord(const std::string& text)
{
    std::string t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.pop_back();
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.erase(t.begin());
    // The length and digits are checked here because UnitCodeWord returns 0 for bad text; this way
    // "0000" is a valid 0 and "00G0" is nullopt.
    if (t.size() != 4)
        return std::nullopt;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return UnitCodeWord(t);
}

std::optional<uint16_t> RecorderSetting(const char* key)
{
    const vqx::TIniFile ini((std::filesystem::path(vqx::ProgramFolder()) / "config.ini").string());
    return ParseHexWord(ini.ReadString(kRecorderSection, key, ""));
}

void TUnlockMachine::Reset(uint8_t address, uint16_t accessCode)
{
    m_step = 0;
    m_address = address;
    m_code = accessCode;
}

bool TUnlockMachine::Feed(uint8_t byte)
{
    switch (m_step) {
    case 0:
        m_step = byte == m_address ? 1 : 0;
        return false;
    case 1:
        m_step = byte == ZT8_FC_UNLOCK ? 2 : 0;
        return false;
    case 2:
        m_step = byte == uint8_t(m_code >> 8) ? 3 : 0;
        return false;
    case 3:
        m_step = byte == uint8_t(m_code & 0xFF) ? 4 : 0;
        return false;
    default:
        // After the four matched bytes two more are counted, not compared: step 4 goes to 5, then
        // 6 completes the six-byte reply.
        if (++m_step < 6)
            return false;
        m_step = 0;
        return true;
    }
}

void TAckMachine::Reset(uint8_t address, uint8_t function)
{
    m_step = 0;
    m_address = address;
    m_function = function;
}

bool TAckMachine::Feed(uint8_t byte)
{
    switch (m_step) {
    case 0:
        m_step = byte == m_address ? 1 : 0;
        return false;
    case 1:
        m_step = byte == m_function ? 2 : 0;
        return false;
    default:
        // Address and function are matched, then five further bytes are counted from step 2 to 7,
        // seven in all. The step returns to 0 for the next reply.
        if (++m_step < 7)
            return false;
        m_step = 0;
        return true;
    }
}

}  // namespace recorder
