#pragma once
// Records of a first-family record memory built byte for byte, and lists of them.
#include "ZT8RecordList.h"
#include "ZT8Records.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace rectest {

struct TChannel {
    uint8_t State = 0;
    const char* Name = "";
    int16_t Value = 0;
    uint8_t UnitClass = 0, UnitIndex = 0;
};

inline void SetName(char (&dst)[4], const char* src) { std::memcpy(dst, src, strnlen(src, sizeof dst)); }

inline TZT8RecData DataRecord(uint8_t decimals, const TChannel& c1, const TChannel& c2, uint32_t time)
{
    TZT8RecData d;
    std::memset(&d, 0, sizeof d);
    d.Kind = 0x80;
    d.Decimals = decimals;
    d.State1 = c1.State;
    SetName(d.Name1, c1.Name);
    d.Value1 = c1.Value;
    d.UnitClass1 = c1.UnitClass;
    d.UnitIndex1 = c1.UnitIndex;
    d.State2 = c2.State;
    SetName(d.Name2, c2.Name);
    d.Value2 = c2.Value;
    d.UnitClass2 = c2.UnitClass;
    d.UnitIndex2 = c2.UnitIndex;
    d.Time = time;
    return d;
}

// channelBits: 0x40 channel 1, 0x80 channel 2, with the decimals in bits 0-1 / 4-5.
inline TZT8RecHeader HeaderRecord(uint8_t channelBits, const TChannel& c, uint32_t time)
{
    TZT8RecHeader h;
    std::memset(&h, 0, sizeof h);
    h.Channel = channelBits;
    h.State = c.State;
    SetName(h.Name, c.Name);
    h.Value = c.Value;
    h.Time = time;
    h.UnitClass = c.UnitClass;
    h.UnitIndex = c.UnitIndex;
    return h;
}

// A list that owns its copies and frees them.
struct TOwnedList {
    TZT8RecList List;
    TOwnedList() = default;
    TOwnedList(const TOwnedList&) = delete;
    TOwnedList& operator=(const TOwnedList&) = delete;
    ~TOwnedList() { recorder::ClearRecordList(List); }
    TOwnedList& Add(const TZT8RecData& d)
    {
        recorder::AddRecord(List, reinterpret_cast<const uint8_t*>(&d), 1);
        return *this;
    }
    TOwnedList& Add(const TZT8RecHeader& h)
    {
        recorder::AddRecord(List, reinterpret_cast<const uint8_t*>(&h), 0);
        return *this;
    }
};

// A one-element list element for the text functions (points at the caller's record).
inline TZT8RecMem Element(TZT8RecData& d) { return {1, nullptr, &d}; }
inline TZT8RecMem Element(TZT8RecHeader& h) { return {0, &h, nullptr}; }

}  // namespace rectest
