#pragma once
// The second recorder family's log files behind holding registers: a command register, result
// registers, selection registers for a folder path and a file name, a list area, a name area, an
// information area and a data window of four blocks.
#include <cstdint>
#include <string>
#include <vector>

namespace recorder {

enum : int {
    ZQ9_REG_COMMAND = 2000,        // write: one of TZQ9LogCommand
    ZQ9_REG_COUNT = 2001,          // read, 2 registers: entries listed, or the selected file's size
    ZQ9_REG_FOLDER = 2005,         // write: + 0, 1, 2 the folder numbers of the three levels
    ZQ9_REG_FILE_NAME = 2008,      // write, 13 registers: the file name, zero filled
    ZQ9_REG_FILE_INFO = 2021,      // read, 15 registers: size, channels, start and end
    ZQ9_REG_LOGFILE_DIR = 2100,    // read: + i, folder number i of the listed level
    ZQ9_REG_LOGFILE_ENTRY = 3000,  // read: + 13 i, 13 registers, the name of file i
    ZQ9_REG_FILE_DATA = 5000,      // read: four blocks of 32 registers, in turn
};

enum TZQ9LogCommand : uint16_t {
    ZQ9_CMD_LIST_ROOT = 2,
    ZQ9_CMD_LIST_FOLDER1 = 3,
    ZQ9_CMD_LIST_FOLDER2 = 4,
    ZQ9_CMD_LIST_FILES = 5,
    ZQ9_CMD_FILE_INFO = 6,
    ZQ9_CMD_GET_FILE = 7,
};

inline constexpr int kZQ9NameBytes = 26;
inline constexpr int kZQ9InfoRegisters = 15;
inline constexpr int kZQ9BlockRegisters = 32;
inline constexpr int kZQ9BlockBytes = 64;
inline constexpr int kZQ9WindowBlocks = 4;
// The most registers one Modbus read carries.
inline constexpr int kZQ9MaxReadRegisters = 125;

// A 32-bit number of two registers, the low-order register first, each high byte first.
int32_t RegistersToInt32(const uint8_t* bytes);

// Decimal digits in groups of three from the right joined by ",", with a leading "-" when
// negative.
std::string FormatThousands(int64_t n);

struct TZQ9FileInfo {
    int32_t Size = 0;
    int32_t Channels = 0;
    std::string Start;
    std::string End;
};
// The 30 bytes of the information registers; false when fewer came.
bool DecodeFileInfo(const uint8_t* bytes, int length, TZQ9FileInfo& out);

// The name area's 26 bytes: the recorder's name bytes, then zero bytes (cut at 26).
std::vector<uint8_t> NameField(const std::string& nameBytes);
// The recorder's bytes of a name up to the first zero byte.
std::string NameBytesOf(const uint8_t* bytes, int length);
// The recorder names its files in its own code page (CP949); bytes that are no CP949 are kept
// as UTF-8 where they are, replaced where not.
std::string NameToUtf8(const std::string& nameBytes);
// A name the page may create inside the chosen folder: not empty, no "." or "..", no path
// separator and no control character.
bool PlainFileName(const std::string& name);

// Folder numbers of a list reply: each register a signed 16-bit number.
std::vector<int> FolderNumbers(const uint8_t* bytes, int length);
// A folder's number from its text ("%hd" of the register); 0 when the text is not a number.
int FolderNumberOf(const std::string& text);

// Blocks of 64 bytes that carry a file of size bytes.
int BlockCount(int64_t size);
// First register of block b in the data window.
inline int BlockRegister(int block) { return ZQ9_REG_FILE_DATA + kZQ9BlockRegisters * (block % kZQ9WindowBlocks); }

// One register value as the write request sends it, high byte first.
std::vector<uint8_t> WordBytes(int value);

}  // namespace recorder
