#pragma once
// A stand-in for the Modbus device unit as the record-memory backup window sees it: its record
// (address, parameter state, language, setting-lock parameter) and its write and read-request
// closures over a register table, answered on the main thread like the unit's request object.
#include "IOList.h"
#include "UnitPages.h"

#include <QTimer>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace rectest {

// The bytes of a 24-byte data record (first byte as given) and of a 15-byte channel-1 header
// record, each with its recorder time.
inline std::vector<uint8_t> DataRecordBytes(uint32_t time, uint8_t first = 0x80)
{
    std::vector<uint8_t> r(24, 0);
    r[0] = first;
    std::memcpy(r.data() + 18, &time, 4);
    return r;
}
inline std::vector<uint8_t> HeaderRecordBytes(uint32_t time)
{
    std::vector<uint8_t> r(15, 0);
    r[1] = 0x40;
    std::memcpy(r.data() + 9, &time, 4);
    return r;
}

constexpr int kLockRegister = 310;

struct TFakeUnit {
    std::map<int, int> Registers;
    std::vector<std::pair<int, int>> Writes;  // register, value
    std::vector<int> Reads;
    std::set<int> FailAt;   // requests to these registers fail
    bool Refuse = false;    // writes are not queued (master offline)
    bool Hold = false;      // outcomes are kept, not delivered
    TIOWriteDone HeldDone;
    TPageReadResult HeldResult;
    TPageReadFail HeldFail;
    int HeldRegister = -1;

    bool ParamReading = false;
    int ReadAllState = 0;
    bool LockKnown = true;
    int LockValue = 0;
    pugi::xml_document Language;

    int Write(TIOList*, int slave, TIOWriteDone done, const uint8_t* data, int length, int objType, int address)
    {
        if (Refuse || slave != -1 || objType != 2 || length != 2)
            return 0;
        const int value = data[0] << 8 | data[1];
        Writes.emplace_back(address, value);
        if (Hold) {
            HeldDone = done;
            HeldRegister = address;
            return 1;
        }
        const bool ok = !FailAt.count(address);
        if (ok)
            Registers[address] = value;
        QTimer::singleShot(1, [done, ok] { done(ok ? 1 : 0); });
        return 1;
    }
    void Read(int objType, int address, int count, TPageReadNext, TPageReadResult result, TPageReadFail fail)
    {
        Reads.push_back(address);
        if (Hold) {
            HeldResult = result;
            HeldFail = fail;
            HeldRegister = address;
            return;
        }
        if (objType != 3 || FailAt.count(address)) {
            QTimer::singleShot(1, [fail] {
                const uint8_t code = 7;
                fail(-1, &code);
            });
            return;
        }
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; ++i) {
            const int v = Registers.count(address + i) ? Registers[address + i] : 0;
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v));
        }
        QTimer::singleShot(1, [result, bytes] { result(int(bytes.size()), bytes.data()); });
    }
    bool Param(int index, TPageParam& out)
    {
        if (index != 30 || !LockKnown)
            return false;
        out = {3, kLockRegister, 1, ReadAllState == 1, LockValue};
        return true;
    }

    TIOWriteEvent WriteEvent() { return TIOWriteEvent::Of<&TFakeUnit::Write>(this); }
    TPageReadRequest ReadEvent() { return TPageReadRequest::Of<&TFakeUnit::Read>(this); }
    TPageUnitInfo Info(int address)
    {
        TPageUnitInfo info;
        info.SlaveAddress = address;
        info.ParamReading = &ParamReading;
        info.ReadAllState = &ReadAllState;
        info.Language = Language.document_element();
        info.Param = TPageParamQuery::Of<&TFakeUnit::Param>(this);
        return info;
    }
    // The memory range in registers 90 to 97.
    void SetRange(const std::vector<int>& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
            Registers[90 + int(i)] = values[i];
    }
};

}  // namespace rectest
