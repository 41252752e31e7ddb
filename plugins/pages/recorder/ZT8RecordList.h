#pragma once
// The first family's record list: cutting replies into records, the recorder calendar and the
// texts of a channel's state, shared by the backup page and both viewers.
#include "ZT8Records.h"

#include <cstdint>
#include <string>

namespace recorder {

constexpr uint32_t kRecordYear = 32140800;  // twelve months of 31 days
constexpr uint32_t kRecordMonth = 2678400;
constexpr uint32_t kRecordDay = 86400;

// A recorder time split by the recorder's calendar; Years counts from 2000.
struct TRecordTime {
    int Years = 0, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
TRecordTime SplitRecordTime(uint32_t t);
// "%2.2d %2.2d/%2.2d %2.2d:%2.2d:%2.2d" of years, month, day and time of day.
std::string RecordTimeToText(uint32_t t);

// Appends an owned copy of a 24-byte (kind 1) or 15-byte (kind 0) record.
void AddRecord(TZT8RecList& list, const uint8_t* record, int kind);
// Frees every copy from the last element down; the list is empty afterwards.
void ClearRecordList(TZT8RecList& list);
// Copies every element and its record (a viewer's own list from one handed over).
void CopyRecordList(TZT8RecList& to, const TZT8RecList& from);

// Cuts whole records from a reply's record area of n bytes into the list, in order; a record
// that would run past the area ends the cut. replyLength only goes to the trace. Answers the
// number of records taken.
int CutRecords(TZT8RecList& list, const uint8_t* area, int n, int replyLength);

// Decimal places of a channel (1 or 2) from a decimals byte.
inline int ChannelDecimals(uint8_t bits, int channel) { return channel == 1 ? bits & 3 : (bits >> 4) & 3; }
// The measured value: the raw number over ten to the decimals.
double ScaledValue(int16_t raw, int decimals);

// State byte: status in bits 0-1, alarm 1 in bits 2-4, alarm 2 in bits 5-7.
inline int StateStatus(uint8_t s) { return s & 3; }
inline int StateAlarm1(uint8_t s) { return (s >> 2) & 7; }
inline int StateAlarm2(uint8_t s) { return (s >> 5) & 7; }
// "NORMAL", "BURN", "HHHH", "LLLL".
const char* StatusText(int status);
// "NONE", "↓", "↑", "LL" (alarm 1) or "HH" (alarm 2), "B", "P"; codes 6 and 7 give "".
const char* AlarmText(int alarm, int code);

}  // namespace recorder
