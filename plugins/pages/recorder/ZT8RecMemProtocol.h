#pragma once
// Record-memory backup of the first recorder family: the range registers, the raw record request
// and the assembly of its replies from received bytes.
#include "ZT8Protocol.h"

#include <array>
#include <cstdint>
#include <string>

namespace recorder {

inline constexpr uint8_t ZT8_FC_RECORD_BACKUP = 0x30;
// Holding registers: 89 selects the range (0 before the memory range is read, 1 around a write of
// the upload range); 90 to 97 hold start and end as month, day, hour, minute.
inline constexpr int ZT8_REG_RANGE_SELECT = 89;
inline constexpr int ZT8_REG_RANGE = 90;
// The setting-lock parameter in the unit's parameter group; 0 means the range may be written.
inline constexpr int kZT8LockParam = 30;
inline constexpr int kRecordReplyMax = 255 + 9;

// One register row of the memory-information and range-change sequences.
struct TZT8_RecInfo {
    int32_t Address = 0;
    int32_t WriteType = 2;
    int32_t ReadType = 0;  // 0: the row is only written
    int16_t Value = 0;     // written by the memory-information sequence
    int Control = -1;      // the range box (0 to 7) that shows the row, or none
};
inline constexpr int kRecInfoRows = 10;
std::array<TZT8_RecInfo, kRecInfoRows> RecInfoRows();

// Slave address, 0x30, CRC-16 low byte first.
TBytes RecordRequestFrame(uint8_t address);

// Collects one record reply: any first byte, 0x30, the area length N, N area bytes, a 4-byte
// remaining count and two unexamined bytes. Bytes reach it only while a reply is expected, and it
// never collects past the announced length, so the buffer cannot overrun.
class TRecordReplyMachine {
public:
    enum TFeed { fdMore, fdFunctionError, fdComplete, fdDropped };

    // A request went out: the next byte starts a reply.
    void Expect();
    // No reply is wanted any more: bytes are dropped until the next Expect.
    void Stop() { m_expecting = false; }
    bool Expecting() const { return m_expecting; }
    TFeed Feed(uint8_t byte);

    int Length() const { return m_length; }
    int Expected() const { return m_expected; }
    const uint8_t* Reply() const { return m_buffer.data(); }
    int AreaLength() const { return m_buffer[2]; }
    const uint8_t* Area() const { return m_buffer.data() + 3; }
    // The count after the area, most significant byte first, as a signed number.
    int32_t Remaining() const;

private:
    bool m_expecting = false;
    int m_length = 0;
    int m_expected = 0;
    std::array<uint8_t, 512> m_buffer{};
};

// The upload range check: the eight box texts (start month, day, hour, minute, end month, day,
// hour, minute) against the memory range in the same order. The recorder keeps no year: a range
// from December into January starts in 2008, any other in 2009. A text that is no number or a
// day that does not exist makes the range invalid.
bool UploadRangeValid(const std::array<std::string, 8>& chosen, const std::array<int, 8>& memory);
// One range box's text (0..7 in the order above) through the SDK's reader of a typed number,
// within its field's limits (month 1 to 12, day 1 to 31, hour 0 to 23, minute 0 to 59). On
// refusal why, when given, names the field, the text and the limits.
bool ReadRangeBox(int box, const std::string& text, int& value, std::string* why = nullptr);

}  // namespace recorder
