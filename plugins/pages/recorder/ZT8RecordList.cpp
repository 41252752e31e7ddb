/*
 * Turns the record area of a reply into owned record copies in a list, and formats record times
 * and channel states as text. CutRecords picks each record's kind from the top bit of its first
 * byte and passes it to AddRecord, which allocates the copy. CopyRecordList goes through AddRecord
 * too, so two lists do not share records and ClearRecordList can free one without touching the
 * other.
 */
#include "ZT8RecordList.h"

#include "Tracedaq.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace recorder {

TRecordTime SplitRecordTime(uint32_t t)
{
    TRecordTime r;
    // Each larger unit is an exact multiple of the smaller ones, so every remainder can be taken
    // from t itself: 35000000 splits into year 1, month 2, day 3, 02:13:20.
    r.Years = int(t / kRecordYear);
    r.Month = int((t % kRecordYear) / kRecordMonth) + 1;
    r.Day = int((t % kRecordMonth) / kRecordDay) + 1;
    r.Hour = int((t % kRecordDay) / 3600);
    r.Minute = int((t % 3600) / 60);
    r.Second = int(t % 60);
    return r;
}

std::string RecordTimeToText(uint32_t t)
{
    const TRecordTime r = SplitRecordTime(t);
    char text[48];
    std::snprintf(text, sizeof text, "%2.2d %2.2d/%2.2d %2.2d:%2.2d:%2.2d", r.Years, r.Month, r.Day, r.Hour, r.Minute,
                  r.Second);
    return text;
}

void AddRecord(TZT8RecList& list, const uint8_t* record, int kind)
{
    TZT8RecMem e;
    e.Kind = kind == 1 ? 1 : 0;
    if (e.Kind == 1) {
        e.Data = new TZT8RecData;
        std::memcpy(e.Data, record, sizeof *e.Data);
    } else {
        e.Header = new TZT8RecHeader;
        std::memcpy(e.Header, record, sizeof *e.Header);
    }
    // A refused element has no place in the list, so its copy is freed here.
    if (list.Add(e) < 0) {
        delete e.Data;
        delete e.Header;
    }
}

void ClearRecordList(TZT8RecList& list)
{
    // Going down keeps the lower indexes valid after Delete; the record is freed first because e
    // refers into the list.
    for (int i = list.Count - 1; i >= 0; --i) {
        TZT8RecMem& e = list.Items[i];
        if (e.Kind == 1)
            delete e.Data;
        else
            delete e.Header;
        list.Delete(i);
    }
}

void CopyRecordList(TZT8RecList& to, const TZT8RecList& from)
{
    for (int i = 0; i < from.Count; ++i) {
        const TZT8RecMem& e = from.Items[i];
        if (e.Kind == 1 && e.Data)
            AddRecord(to, reinterpret_cast<const uint8_t*>(e.Data), 1);
        else if (e.Kind != 1 && e.Header)
            AddRecord(to, reinterpret_cast<const uint8_t*>(e.Header), 0);
    }
}

int CutRecords(TZT8RecList& list, const uint8_t* area, int n, int replyLength)
{
    int p = 0, taken = 0;
    while (p < n) {
        const bool data = (area[p] & 0x80) != 0;
        const int length = data ? int(sizeof(TZT8RecData)) : int(sizeof(TZT8RecHeader));
        // With n = 50 and two 24-byte records, p stands at 48 and the 2 bytes left are not taken.
        if (p + length > n)
            break;
        const uint8_t* record = area + p;
        AddRecord(list, record, data ? 1 : 0);
        p += length;
        ++taken;
        uint32_t time = 0;
        // The time sits at byte 18 or 9, possibly unaligned, so it is copied out, in the host's
        // byte order; it serves the trace only.
        std::memcpy(&time, record + (data ? 18 : 9), sizeof time);
        std::string hex;
        for (int i = 0; i < length; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", record[i]);
            hex += b;
        }
        TRACE_PLACE("TfrmZT8RecMem::CompletedRxAnalData", "FormZT8RecMem");
        TraceMessage(4, "%d, %d, %d, %s, %s", list.Count, replyLength, p, RecordTimeToText(time).c_str(), hex.c_str());
    }
    return taken;
}

double ScaledValue(int16_t raw, int decimals) { return raw / std::pow(10.0, decimals); }

const char* StatusText(int status)
{
    static const char* const kTexts[] = {"NORMAL", "BURN", "HHHH", "LLLL"};
    return status >= 0 && status < 4 ? kTexts[status] : "";
}

const char* AlarmText(int alarm, int code)
{
    static const char* const kTexts[] = {"NONE", "\u2193", "\u2191", "", "B", "P"};
    if (code < 0 || code > 5)
        return "";
    if (code == 3)
        return alarm == 1 ? "LL" : "HH";
    return kTexts[code];
}

}  // namespace recorder
