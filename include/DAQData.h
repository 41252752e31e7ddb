#pragma once
// Records that cross libraries and files byte for byte: the sample record, the sample-map header
// and the data file's header and channel block. Little-endian, packed; char fields hold a
// zero-terminated text unless a field's comment says otherwise.
#include "FieldText.h"
#include "PinzRxData.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)

// One sample of one IO point.
struct TDAQData {
    double Time;      // date-time value
    double Value;     // already scaled by the decimal point
    int32_t Decimals; // digits to show; -1: show Text instead of Value
    char Text[10];    // status or list text; a 10-character text has no terminating zero
    uint8_t Valid;    // 0: the read failed (log channels only, never a map)

    TDAQData() : Time(PinzNowAsDateTime()), Value(0), Decimals(0), Text{}, Valid(1) {}
    // Stamped with a time the caller took: the samples of one reply share theirs.
    explicit TDAQData(double time) : Time(time), Value(0), Decimals(0), Text{}, Valid(1) {}
};

// The first 512 bytes of a sample map.
struct TDAQMapHeader {
    char MapName[100];
    int32_t TypeId;
    int32_t RingSize;
    int32_t WriteIndex;  // ring index of the last byte written; 0 before the first
    int32_t OwnerPid;    // the creating process; 0: not recorded
    uint64_t OwnerStart; // its start (clock ticks after boot), telling it from a later process of that id
    uint32_t WriteSeq;   // writes begun and ended: odd while the writer changes the ring
    // The creator's PID namespace (the inode of /proc/self/ns/pid) and boot (the bytes of
    // /proc/sys/kernel/random/boot_id); 0 when not recorded. A process id means that process only
    // in that namespace and boot.
    uint64_t OwnerPidNs;
    uint8_t OwnerBoot[16];
    uint8_t Reserved[360];
};

// The start of a data file, written by the program that creates it.
struct TDataFileHeader {
    double Version;
    double CreateTime;
    char ProjectName[256];
    char Company[256];
    char Worker[256];
    char Description[256];
    uint8_t Reserved[256];
    int32_t Reserved2;
};

// One logged channel of a data file; SampleCount TDAQData records follow it.
struct TDataFileChannel {
    int32_t TypeId;
    int32_t UnitAddress;
    char DeviceModel[256];
    char Source[256];
    char TagName[256];
    char Unit[256];
    char Description[512];
    int32_t SignalKind;
    int32_t VarType;
    int32_t Decimals;
    uint8_t ListCount;       // 0 to 16
    uint8_t ListValues[16];  // low 8 bits of each item's value
    char ListNames[16][64];
    int32_t Reserved;
    int32_t SampleCount;
};

#pragma pack(pop)

static_assert(sizeof(TDAQData) == 31, "TDAQData is 31 bytes in maps and files");
static_assert(offsetof(TDAQData, Decimals) == 16 && offsetof(TDAQData, Text) == 20 && offsetof(TDAQData, Valid) == 30);
static_assert(sizeof(TDAQMapHeader) == 512, "a sample map's header is 512 bytes");
static_assert(offsetof(TDAQMapHeader, TypeId) == 100 && offsetof(TDAQMapHeader, WriteIndex) == 108 &&
              offsetof(TDAQMapHeader, OwnerPid) == 112 && offsetof(TDAQMapHeader, OwnerStart) == 116 &&
              offsetof(TDAQMapHeader, WriteSeq) == 124 && offsetof(TDAQMapHeader, OwnerPidNs) == 128 &&
              offsetof(TDAQMapHeader, OwnerBoot) == 136);
static_assert(sizeof(TDataFileHeader) == 1300, "a data file's header is 1300 bytes");
static_assert(offsetof(TDataFileHeader, ProjectName) == 16 && offsetof(TDataFileHeader, Description) == 784 &&
              offsetof(TDataFileHeader, Reserved2) == 1296);
static_assert(sizeof(TDataFileChannel) == 2605, "a data file's channel block is 2605 bytes");
static_assert(offsetof(TDataFileChannel, Source) == 264 && offsetof(TDataFileChannel, Description) == 1032 &&
              offsetof(TDataFileChannel, SignalKind) == 1544 && offsetof(TDataFileChannel, ListCount) == 1556 &&
              offsetof(TDataFileChannel, ListValues) == 1557 && offsetof(TDataFileChannel, ListNames) == 1573 &&
              offsetof(TDataFileChannel, SampleCount) == 2601);

