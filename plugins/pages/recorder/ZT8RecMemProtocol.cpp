/*
 * Builds the register rows and the raw request of a record-memory backup, collects each reply byte
 * by byte and checks an upload range against the memory range. Expect arms the collector for one
 * reply and Feed takes its bytes; Area and Remaining describe that reply once Feed has answered
 * fdComplete. UploadRangeValid needs all eight boxes accepted by ReadRangeBox before it compares
 * times.
 */
#include "ZT8RecMemProtocol.h"

#include "MakeDateTime.h"
#include "Modbusm.h"
#include "NumberText.h"

#include <string>

namespace recorder {

std::array<TZT8_RecInfo, kRecInfoRows> RecInfoRows()
{
    std::array<TZT8_RecInfo, kRecInfoRows> rows;
    rows[0] = {ZT8_REG_RANGE_SELECT, 2, 0, 0, -1};
    for (int i = 0; i < 8; ++i)
        rows[size_t(i + 1)] = {ZT8_REG_RANGE + i, 2, 3, 1, i};
    rows[9] = {ZT8_REG_RANGE_SELECT, 2, 0, 0, -1};
    return rows;
}

TBytes RecordRequestFrame(uint8_t address)
{
    TBytes frame{address, ZT8_FC_RECORD_BACKUP};
    const uint16_t crc = CRC16(frame.data(), static_cast<unsigned short>(frame.size()));
    frame.push_back(uint8_t(crc & 0xFF));
    frame.push_back(uint8_t(crc >> 8));
    return frame;
}

void TRecordReplyMachine::Expect()
{
    m_expecting = true;
    m_length = 0;
    m_expected = 0;
}

TRecordReplyMachine::TFeed TRecordReplyMachine::Feed(uint8_t byte)
{
    if (!m_expecting)
        return fdDropped;
    m_buffer[size_t(m_length)] = byte;
    switch (m_length) {
    case 0:
        m_length = 1;
        return fdMore;
    case 1:
        if (byte != ZT8_FC_RECORD_BACKUP) {
            // Collection starts over with the next byte as a first byte, and the machine stays
            // armed; the refused byte itself is not tried again.
            m_length = 0;
            return fdFunctionError;
        }
        m_length = 2;
        return fdMore;
    case 2:
        // Three leading bytes, the area, four count bytes and two more: N = 48 gives 57, and the
        // largest N, 255, gives 264, which fits the 512-byte buffer.
        m_expected = byte + 9;
        m_length = 3;
        return fdMore;
    default:
        if (++m_length < m_expected)
            return fdMore;
        m_expecting = false;
        return fdComplete;
    }
}

int32_t TRecordReplyMachine::Remaining() const
{
    const uint8_t* p = Area() + AreaLength();
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

namespace {

// Start and end of a range of eight numbers, or false when a day or time does not exist.
bool RangeTimes(const std::array<int, 8>& v, TDateTime& start, TDateTime& end)
{
    // A range from 12/30 to 1/2 becomes 30 December 2008 to 2 January 2009, which keeps the start
    // before the end.
    const int startYear = v[4] == 1 && v[0] == 12 ? 2008 : 2009;
    return TryMakeDateTime(startYear, v[0], v[1], v[2], v[3], 0, 0, start) &&
           TryMakeDateTime(2009, v[4], v[5], v[6], v[7], 0, 0, end);
}

}  // namespace

bool UploadRangeValid(const std::array<std::string, 8>& chosen, const std::array<int, 8>& memory)
{
    std::array<int, 8> v{};
    for (size_t i = 0; i < v.size(); ++i)
        if (!ReadRangeBox(int(i), chosen[i], v[i]))
            return false;
    TDateTime start = 0, end = 0, memStart = 0, memEnd = 0;
    if (!RangeTimes(v, start, end) || !RangeTimes(memory, memStart, memEnd))
        return false;
    // Touching the limits is allowed: a range equal to the memory range passes.
    return !(start > end || memStart > start || memEnd < end);
}

bool ReadRangeBox(int box, const std::string& text, int& value, std::string* why)
{
    static const struct {
        const char* Name;
        int Lo, Hi;
    } kFields[4] = {{"month", 1, 12}, {"day", 1, 31}, {"hour", 0, 23}, {"minute", 0, 59}};
    if (box < 0 || box > 7)
        return false;
    const auto& f = kFields[box % 4];
    if (ReadIntIn(text, f.Lo, f.Hi, value) == TIntRead::Ok)
        return true;
    if (why)
        *why = std::string(box < 4 ? "Start " : "End ") + f.Name + " \"" + text + "\" refused: a whole number from " +
               std::to_string(f.Lo) + " to " + std::to_string(f.Hi);
    return false;
}

}  // namespace recorder
