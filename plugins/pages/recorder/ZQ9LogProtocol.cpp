/*
 * Converts between the register bytes of the recorder's log-file area and the values the program
 * works with: numbers, time texts, file names and folder numbers. The functions keep no state and
 * are independent of any connection. Registers are read through Word, high byte first, and
 * WordBytes is its counterpart for writing.
 */
#include "ZQ9LogProtocol.h"

#include "LegacyText.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace recorder {

// The low register comes first: bytes 12 34 00 01 (hex) give 0x00011234, which is 70196.
int32_t RegistersToInt32(const uint8_t* b)
{
    const uint32_t v = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[0]) << 8 | uint32_t(b[1]);
    return static_cast<int32_t>(v);
}

std::string FormatThousands(int64_t n)
{
    const bool negative = n < 0;
    // Through unsigned, so that the lowest 64-bit number has a magnitude too.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    std::string digits = std::to_string(magnitude);
    std::string out;
    const size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i - lead) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

namespace {

int Word(const uint8_t* b, int index) { return b[2 * index] << 8 | b[2 * index + 1]; }

// Takes six registers in a row from index first, for example "2024.03.05 07:08:09". Even six
// values of 65535 fit the buffer.
std::string TimeText(const uint8_t* b, int first)
{
    char text[64];
    std::snprintf(text, sizeof text, "%4.4d.%2.2d.%2.2d %2.2d:%2.2d:%2.2d", Word(b, first), Word(b, first + 1),
                  Word(b, first + 2), Word(b, first + 3), Word(b, first + 4), Word(b, first + 5));
    return text;
}

}  // namespace

// Registers 0-1 hold the size, 2 the channels, 3-8 the start and 9-14 the end, 15 in all. On
// false, out is left untouched.
bool DecodeFileInfo(const uint8_t* bytes, int length, TZQ9FileInfo& out)
{
    if (!bytes || length < 2 * kZQ9InfoRegisters)
        return false;
    out.Size = RegistersToInt32(bytes);
    out.Channels = Word(bytes, 2);
    out.Start = TimeText(bytes, 3);
    out.End = TimeText(bytes, 9);
    return true;
}

// A name of 26 bytes or more fills the field and leaves no closing zero.
std::vector<uint8_t> NameField(const std::string& nameBytes)
{
    std::vector<uint8_t> field(kZQ9NameBytes, 0);
    for (size_t i = 0; i < nameBytes.size() && i < field.size(); ++i)
        field[i] = static_cast<uint8_t>(nameBytes[i]);
    return field;
}

std::string NameBytesOf(const uint8_t* bytes, int length)
{
    std::string name;
    for (int i = 0; bytes && i < length && bytes[i]; ++i)
        name += static_cast<char>(bytes[i]);
    return name;
}

std::string NameToUtf8(const std::string& nameBytes)
{
    std::string utf8;
    if (vqx::LegacyToUtf8(nameBytes, "CP949", utf8))
        return utf8;
    return QString::fromUtf8(nameBytes.data(), qsizetype(nameBytes.size())).toStdString();
}

bool PlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The cast matters where char is signed: bytes from 0x80 up, as in Korean names, would
    // otherwise be negative and count as control characters.
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// An odd last byte is dropped, so 5 bytes give 2 numbers; FF FE reads as -2.
std::vector<int> FolderNumbers(const uint8_t* bytes, int length)
{
    std::vector<int> numbers;
    for (int i = 0; bytes && 2 * i + 1 < length; ++i)
        numbers.push_back(static_cast<int16_t>(Word(bytes, i)));
    return numbers;
}

int FolderNumberOf(const std::string& text)
{
    if (text.empty())
        return 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Trailing characters such as in "12a" give 0. Both the signed and the unsigned reading of a
    // register pass: -2 and 65534 become the same bytes FF FE in WordBytes.
    if (*end != 0 || v < INT16_MIN || v > UINT16_MAX)
        return 0;
    return static_cast<int>(v);
}

int BlockCount(int64_t size)
{
    if (size <= 0)
        return 0;
    // Rounds up: 64 bytes need 1 block, 65 need 2.
    return static_cast<int>((size + kZQ9BlockBytes - 1) / kZQ9BlockBytes);
}

std::vector<uint8_t> WordBytes(int value)
{
    return {static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
}

}  // namespace recorder
