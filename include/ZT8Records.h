#pragma once
// Records of a first-family recorder's record memory, byte for byte as the recorder sends them,
// and the record list a backup page hands its viewers (PD_SET_RECORD_LIST).
#include "TTList.h"

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are little-endian and read in place");

#pragma pack(push, 1)
// Bit 7 of Kind set: one sample of both channels.
struct TZT8RecData {
    uint8_t Kind;
    uint8_t Decimals;  // channel 1 in bits 0-1, channel 2 in bits 4-5
    uint8_t State1;
    char Name1[4];
    int16_t Value1;
    uint8_t State2;
    uint8_t UnitClass2;
    uint8_t UnitIndex2;
    char Name2[4];
    int16_t Value2;
    uint32_t Time;  // recorder time
    uint8_t UnitClass1;
    uint8_t UnitIndex1;
};
// Bit 7 of Kind clear: one sample of one channel.
struct TZT8RecHeader {
    uint8_t Kind;
    uint8_t Channel;  // bit 6: channel 1, bit 7: channel 2; decimals as in TZT8RecData
    uint8_t State;
    char Name[4];
    int16_t Value;
    uint32_t Time;
    uint8_t UnitClass;
    uint8_t UnitIndex;
};
#pragma pack(pop)
static_assert(sizeof(TZT8RecData) == 24);
static_assert(sizeof(TZT8RecHeader) == 15);

// One element of the record list: Kind 1 owns Data, Kind 0 owns Header (freed by the list's owner).
struct TZT8RecMem {
    int32_t Kind = 0;
    TZT8RecHeader* Header = nullptr;
    TZT8RecData* Data = nullptr;
};
using TZT8RecList = TTList<TZT8RecMem>;
