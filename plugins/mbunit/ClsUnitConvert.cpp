// A reply turned into samples: decoding by data type, the value actions, publishing to the
// maps and the log, and what the lists show of a point.
#include "ClsInterface.h"
#include "ClsUnitRoads.h"

#include "Tracedaq.h"
#include "UnitTexts.h"
#include "WorkerThread.h"
#include "model/ClsDeviceBase.h"
#include "model/ClsValueActions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mbunit {

using mbdev::TMBParamList;

int64_t Accumulate(const uint8_t* b, int n, int width, bool isSigned)
{
    uint64_t v = 0;
    if (n == 2)  // one register, the most common reply
        v = uint64_t(b[0]) << 8 | b[1];
    else
        for (int k = 0; k < n; ++k)
            v += static_cast<uint64_t>(static_cast<uint32_t>(b[k]) << ((8 * (n - 1 - k)) % 32));
    const uint64_t mask = width >= 64 ? ~0ull : ((1ull << width) - 1);
    v &= mask;
    if (isSigned && width < 64 && (v >> (width - 1)) & 1)
        return static_cast<int64_t>(v | ~mask);
    return static_cast<int64_t>(v);
}

namespace {

// A one-register reply by the data type, as the rules below give it for two bytes; false for
// the types that carry no map sample.
inline bool DecodeRegister(int type, int valueInv, const uint8_t* b, int64_t& raw)
{
    const uint16_t high = static_cast<uint16_t>(b[0] << 8 | b[1]);
    const uint16_t low = static_cast<uint16_t>(b[1] << 8 | b[0]);  // low byte first
    switch (type) {
    case mbdev::dtList: case mbdev::dtFloat: case mbdev::dtTwoState:
        raw = high;
        return true;
    case mbdev::dtInt8:
        raw = int8_t(b[1]);
        return true;
    case mbdev::dtUInt8:
        raw = b[1];
        return true;
    case mbdev::dtInt16: case mbdev::dtInt32:
        raw = int16_t(valueInv == 1 ? high : low);
        return true;
    case mbdev::dtUInt16: case mbdev::dtBitWord: case mbdev::dtUInt32:
        raw = valueInv == 1 ? high : low;
        return true;
    default:
        raw = 0;
        return false;
    }
}

}  // namespace

bool DecodeReply(const TMBParamList& p, int n, const uint8_t* b, TDAQData& s, int64_t& raw)
{
    raw = 0;
    if (n == 2) {
        const bool toMap = DecodeRegister(p.ParamType, p.ValueInv, b, raw);
        s.Value = static_cast<double>(raw);
        if (toMap)
            s.Decimals = 0;
        return toMap;
    }
    switch (p.ParamType) {
    case mbdev::dtList: case mbdev::dtFloat: case mbdev::dtTwoState:
        raw = Accumulate(b, n, 32, true);
        break;
    case mbdev::dtInt8:
        raw = Accumulate(b, n, 8, true);
        break;
    case mbdev::dtUInt8:
        raw = Accumulate(b, n, 8, false);
        break;
    case mbdev::dtInt16: case mbdev::dtUInt16: case mbdev::dtBitWord: {
        const bool sign = p.ParamType == mbdev::dtInt16;
        if (p.ValueInv == 1 || n < 2)
            raw = Accumulate(b, n, 16, sign);
        else
            raw = sign ? int64_t(int16_t(b[0] | b[1] << 8)) : int64_t(uint16_t(b[0] | b[1] << 8));
        break;
    }
    case mbdev::dtInt32: case mbdev::dtUInt32: {
        const bool sign = p.ParamType == mbdev::dtInt32;
        if (p.ValueInv == 1) {
            const int from = n > 8 ? n - 8 : 0;
            uint64_t v = 0;
            for (int k = from; k < n; ++k)
                v = v << 8 | b[k];
            const int bits = 8 * (n - from);
            if (sign && bits > 0 && bits < 64 && (v >> (bits - 1)) & 1)
                v |= ~0ull << bits;
            raw = static_cast<int64_t>(v);
        } else if (n == 2) {
            raw = sign ? int64_t(int16_t(b[0] | b[1] << 8)) : int64_t(uint16_t(b[0] | b[1] << 8));
        } else if (n == 4) {
            const uint32_t v = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[0]) << 8 | b[1];
            raw = sign ? int64_t(int32_t(v)) : int64_t(v);
        }
        break;
    }
    default:
        // Strings, bit fields and unknown types carry no map sample.
        s.Value = 0;
        return false;
    }
    s.Value = static_cast<double>(raw);
    s.Decimals = 0;
    return true;
}

ClsInterface::TShown& ClsInterface::Shown(int i)
{
    if (FShown.size() != static_cast<size_t>(Unit->Points().Count)) {
        FShown.resize(static_cast<size_t>(Unit->Points().Count));
        for (int k = 0; k < Unit->Points().Count; ++k)
            FShown[size_t(k)] = {Unit->Points().Items[k].Decimals, Unit->Points().Items[k].UnitText};
    }
    return FShown[static_cast<size_t>(i)];
}

void ClsInterface::ShowLater(int i, const TShown& before)
{
    const TShown now = FShown[static_cast<size_t>(i)];
    if (now.Decimals == before.Decimals && now.UnitText == before.UnitText)
        return;
    // The lists and screens read these on the main thread; a later run drops what is left over.
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), run = FRun.load(), i, now] {
        if (life.expired() || !Unit || run != FRun || i >= Unit->Points().Count)
            return;
        TIOList& io = Unit->Points().Items[i];
        io.Decimals = now.Decimals;
        io.UnitText = now.UnitText;
    });
}

void ClsInterface::Publish(TIOList& io, int ioIndex, const TDAQData& s, bool toMap)
{
    if (toMap && s.Valid && io.MapWriter)
        static_cast<TClsDaqMM*>(io.MapWriter)->WriteData(sizeof s, &s);
    Log.AppendHeld(ioIndex, s);
}

namespace {

double Scaled(double x, int decimals)
{
    return decimals > 0 ? x / std::pow(10.0, decimals) : x;
}

void SetSampleText(TDAQData& s, const std::string& text)
{
    // A text of 10 characters fills the whole field.
    vqx::CopyToField(s.Text, text, vqx::TFieldEnd::Open);
}

// The entries of a multi action in order. Without reply bytes the registers come out of the
// value v (register 0 first); with them, out of the reply at each entry's register offset.
void RunMulti(std::string& unitText, const TMBParamList& p, int64_t v, TDAQData& s, int& dec,
              const TMBParamList* const* params, int paramCount, const uint8_t* d, int n)
{
    using A = mbdev::TValueActions;
    const A& a = *p.Actions;
    const int size = std::max(1, p.Size);
    auto reg = [&](int r) -> int {
        const int shift = 16 * (size - 1 - r);
        return r >= 0 && shift >= 0 && shift < 64 ? static_cast<int>((static_cast<uint64_t>(v) >> shift) & 0xFFFF) : 0;
    };
    // The register at addrOffset of the reply; false when the reply does not reach it.
    auto replyReg = [&](int addrOffset, int& out) {
        const int j = 2 * addrOffset;
        if (!d || j < 0 || j + 2 > n)
            return false;
        out = d[j] << 8 | d[j + 1];
        return true;
    };
    auto unitFromList = [&](int offset, int k) {
        int at = p.ParamIndex + offset;
        if (p.AddrUpDown == 1)
            at += 1 - size;
        if (!params || at < 0 || at >= paramCount || !params[at])
            return;
        const TMBParamList& target = *params[at];
        if (k >= 0 && k < target.Values.Count)
            unitText = target.Values.Items[k].Text;
    };
    const bool mode0 = a.Mode == 0;
    const bool bytes = mode0 && d;
    int h = int16_t(reg(0));
    bool registerRead = false;
    int registerValue = 0;
    for (const A::TActionMulti* e : *a.MultiList) {
        if (!e)
            continue;
        switch (e->Kind) {
        case mbdev::rkTextForValue:
            if (e->ValueMsg() &&
                (bytes ? registerRead && e->ValueMsg()->Value == registerValue : e->ValueMsg()->Value == h)) {
                s.Value = e->ValueMsg()->Value;
                SetSampleText(s, e->ValueMsg()->Msg);
                s.Decimals = -1;
                return;
            }
            break;
        case mbdev::rkDecimals: {
            if (!e->DecimalChange())
                break;
            const A::TActionDecimalChange& c = *e->DecimalChange();
            if (!mode0) {
                if (c.Decimal == -1) {
                    dec = reg(c.Offset) & 255;
                    s.Value = Scaled(h, dec);
                } else {
                    dec = c.Decimal;
                    s.Value = Scaled(double(int32_t(v)), dec);
                }
            } else if (!bytes) {
                dec = c.AddrOffset < 0 ? c.Decimal : reg(c.Offset) & 255;
                s.Value = Scaled(h, dec);
            } else {
                int r = 0;
                if (c.AddrOffset < 0)
                    dec = c.Decimal;
                else if (replyReg(c.AddrOffset, r))
                    dec = r;
                else
                    break;
            }
            s.Decimals = dec;
            break;
        }
        case mbdev::rkUnitFromList: {
            if (!mode0 || !e->UnitChange())
                break;
            const A::TActionUnitChange& u = *e->UnitChange();
            int k = 0;
            if (!bytes)
                k = reg(u.Offset) & 255;
            else if (!replyReg(u.AddrOffset, k))
                break;
            unitFromList(u.Offset, k);
            break;
        }
        case mbdev::rkRegisterOfValue: {
            if (!mode0 || !e->UnitChange())
                break;
            const A::TActionUnitChange& u = *e->UnitChange();
            if (!bytes) {
                h = int16_t(reg(u.Offset));
                s.Value = Scaled(h, s.Decimals);
                break;
            }
            // Two registers, the low one first.
            const int j = 2 * u.AddrOffset;
            if (j < 0 || j + 4 > n)
                break;
            registerValue = static_cast<int32_t>(uint32_t(d[j + 2]) << 24 | uint32_t(d[j + 3]) << 16 | uint32_t(d[j]) << 8 |
                                           d[j + 1]);
            registerRead = true;
            s.Value = Scaled(registerValue, s.Decimals);
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace

void RunAction(TIOList& io, const TMBParamList& p, int64_t v, TDAQData& s, const TMBParamList* const* params,
               int paramCount, const uint8_t* d, int n)
{
    RunAction(io.Decimals, io.UnitText, p, v, s, params, paramCount, d, n);
}

void RunAction(int& decimals, std::string& unitText, const TMBParamList& p, int64_t v, TDAQData& s,
               const TMBParamList* const* params, int paramCount, const uint8_t* d, int n)
{
    int dec = decimals;
    const mbdev::TValueActions* a = p.Actions;
    s.Value = static_cast<double>(v);
    s.Decimals = 0;
    if (a) {
        if (p.ValueAct == mbdev::vaDecimalChange && a->DecimalChangeList && a->DecimalChangeList->Count > 0) {
            const auto& c = a->DecimalChangeList->Items[0];
            dec = c.Decimal;
            s.Decimals = dec;
            s.Value = c.Simple ? double(uint32_t(v)) : double(int32_t(v)) / std::pow(10.0, dec);
        } else if (p.ValueAct == mbdev::vaStatusWord) {
            // Status word: value in the high register; decimals, status and unit in the low one.
            const uint32_t w = static_cast<uint32_t>(v);
            dec = static_cast<int>(w & 3);
            s.Value = double(int16_t(w >> 16)) / std::pow(10.0, dec);
            s.Decimals = dec;
            std::memset(s.Text, 0, sizeof s.Text);
            static const char* const kStatus[] = {"", "HHHH", "LLLL", "BURN"};
            const int status = static_cast<int>((w >> 2) & 3);
            if (status) {
                vqx::CopyToField(s.Text, kStatus[status]);
                s.Decimals = -1;
            }
            const int category = static_cast<int>((w >> 4) & 63), index = static_cast<int>((w >> 10) & 63);
            unitText = GetUnitText(category, index);
            TRACE_PLACE("ClsInterface::RunAction", kTraceFile);
            if (a->Mode == 0)
                TraceMessage(0, "action unit_status_decimal : %4X, %4.2f, status %d, decimal %d, %s, %d, %d", w, s.Value,
                             status, s.Decimals, s.Text, category, index);
            else
                TraceMessage(0, "action unit_status_decimal : %4.2f, status %d, decimal %d, %s, %d, %d", s.Value, status,
                             s.Decimals, s.Text, category, index);
        } else if (p.ValueAct == mbdev::vaMulti && a->MultiList) {
            RunMulti(unitText, p, v, s, dec, params, paramCount, d, n);
        } else if (p.ValueAct == mbdev::vaValueMsg && a->ValueMsgList) {
            for (const auto& m : *a->ValueMsgList)
                if (m.Value == v) {
                    SetSampleText(s, m.Msg);
                    s.Decimals = -1;
                    break;
                }
        }
        // Other action kinds keep the raw value with 0 decimals, as a point without actions.
    }
    decimals = dec;
}

void ClsInterface::BeginReply()
{
    ++FReplySerial;
    FReplyTime = PinzNowAsDateTime();
}

bool ClsInterface::FirstInReply(int i)
{
    if (FPublished.size() != static_cast<size_t>(Unit->Points().Count))
        FPublished.assign(static_cast<size_t>(Unit->Points().Count), 0);
    uint64_t& stamp = FPublished[static_cast<size_t>(i)];
    if (stamp == FReplySerial)
        return false;
    stamp = FReplySerial;
    return true;
}

int ClsInterface::ConvertIOReply(int i, int n, const uint8_t* b)
{
    TTList<TIOList>& ios = Unit->Points();
    if (i < 0 || i >= ios.Count)
        return i;
    TIOList& io = ios.Items[i];
    const TMBParamList* p = ParamOf(io);
    if (!p)
        return i;
    if (p->ParamType == mbdev::dtOneBit) {
        // The bit points of one register share its address; one reply gives them all, and the
        // walk never leaves the register. A block or group reply may name several of them: each
        // point gets its one sample of the reply.
        const int64_t w = Accumulate(b, n, 32, true);
        const int reg = RowAddress(i);
        auto sameRegister = [&](int k) {
            const TMBParamList* bp = ParamOf(ios.Items[k]);
            return bp && bp->ParamType == mbdev::dtOneBit && RowAddress(k) == reg;
        };
        auto publishBit = [&](int k) {
            TIOList& bio = ios.Items[k];
            if ((bio.InDaqList != 1 && bio.Requested != 1) || !FirstInReply(k))
                return;
            TDAQData s(FReplyTime);
            s.Value = double((w >> std::clamp(ParamOf(bio)->BitIndex, 0, 15)) & 1);
            Publish(bio, k, s, true);
        };
        int first = i;
        while (first > 0 && sameRegister(first - 1))
            --first;
        int last = i;
        while (last + 1 < ios.Count && sameRegister(last + 1))
            ++last;
        for (int k = first; k <= last; ++k)
            publishBit(k);
        return last;
    }
    if (!FirstInReply(i))
        return i;
    TDAQData s(FReplyTime);
    int64_t raw = 0;
    const bool toMap = DecodeReply(*p, n, b, s, raw);
    if (toMap && (p->ParamType == mbdev::dtInt16 || p->ParamType == mbdev::dtInt32)) {
        // An Int32 reply of neither one nor two registers leaves its registers to the actions.
        const bool bytes = p->ParamType == mbdev::dtInt32 && p->ValueInv != 1 && n != 2 && n != 4;
        const TTList<TMBParamList*>& params = Unit->Description()->Params;
        TShown& shown = Shown(i);
        const TShown before = shown;
        RunAction(shown.Decimals, shown.UnitText, *p, raw, s, params.Items, params.Count, bytes ? b : nullptr,
                  bytes ? n : 0);
        ShowLater(i, before);
    }
    Publish(io, i, s, toMap);
    return i;
}

void ClsInterface::PlanDecoding(TBlockItem& item)
{
    // The same rules as DecodeRegister and DecodeReply, chosen once a run instead of once a sample.
    const TMBParamList& p = *item.Param;
    const int type = p.ParamType;
    // Past what any reply holds, a point's size only tells that the reply does not reach it.
    constexpr int kMaxRegisters = 1 << 20;
    item.Bytes = 2 * std::clamp(p.Size, 1, kMaxRegisters);
    item.From = 2 * item.First;
    item.To = item.From + item.Bytes;
    if (type == mbdev::dtOneBit || ((type == mbdev::dtInt16 || type == mbdev::dtInt32) && p.Actions)) {
        item.Kind = bkWhole;
        return;
    }
    const bool high = p.ValueInv == 1;
    switch (type) {
    case mbdev::dtList: case mbdev::dtFloat: case mbdev::dtTwoState:
        item.Kind = bkHigh;
        break;
    case mbdev::dtInt8:
        item.Kind = bkInt8;
        break;
    case mbdev::dtUInt8:
        item.Kind = bkUInt8;
        break;
    case mbdev::dtInt16: case mbdev::dtInt32:
        item.Kind = high ? bkHighSigned : bkLowSigned;
        break;
    case mbdev::dtUInt16: case mbdev::dtBitWord: case mbdev::dtUInt32:
        item.Kind = high ? bkHigh : bkLow;
        break;
    default:
        item.Kind = bkLogOnly;
        return;
    }
    if (item.Bytes != 2)
        item.Kind = bkWide;
}

void ClsInterface::ConvertBlock(const TBlockPlan& plan, int n, const uint8_t* b)
{
    const TBlockItem* const items = plan.Items.data();
    const TBlockItem* const end = items + plan.Items.size();
    // The reply's bytes as counted from register 0.
    const int from = 2 * FReadStart;
    const int to = from + n;
    // The log is held for the whole block: each point's channel stays what it is now.
    const TUnitLog::THeldChannels log = Log.HeldChannels(static_cast<size_t>(std::max(plan.Count, 0)), FReplyTime);
    // Every plain sample of the reply shares its time, 0 decimals, no text and validity.
    TDAQData s(FReplyTime);
    // The log's lines of the points ahead come towards the cache while a point is published:
    // first the channel's own, then, that being at hand, the line its next sample goes to. Each
    // channel fills lines of its own, more streams than the hardware follows by itself.
    constexpr ptrdiff_t kAhead = 4;
    // The same for the lines the point and its map's writer read: Polled the point's, the write
    // the writer's (TClsDaqMM::Prefetch tells why the map's own are not asked for). A prefetch
    // of no channel (null) is no fault, only a wasted hint.
    auto early = [&](const TBlockItem* q) {
        // What Polled reads: the point's first 32 bytes, which may cross a line.
        __builtin_prefetch(q->Point);
        __builtin_prefetch(reinterpret_cast<const char*>(q->Point) + 31);
        if (q->Writer)
            q->Writer->Prefetch();
        __builtin_prefetch(log.Of[q->Io]);
    };
    auto late = [&](const TBlockItem* q) {
        if (const int32_t* state = q->Point->EnableState)
            __builtin_prefetch(state);
        if (const TDAQDataCh* ch = log.Of[q->Io])
            ch->Samples.PrefetchNext();
    };
    // An item's value, to its map and its channel.
    auto publish = [&](const TBlockItem* it, auto value) {
        s.Value = value;
        if (it->Writer)
            it->Writer->WriteData(sizeof s, &s);
        if (TDAQDataCh* ch = log.Of[it->Io])
            ch->Samples.AddPlainAt(value, log.At, log.Pool);
    };
    const ptrdiff_t all = end - items;
    for (const TBlockItem* q = items; q < items + std::min(all, 2 * kAhead); ++q)
        early(q);
    for (const TBlockItem* q = items; q < items + std::min(all, kAhead); ++q)
        late(q);
    // Before this item both stages have an item ahead to work on.
    const TBlockItem* const steady = items + (all - std::min(all, 2 * kAhead));
    for (const TBlockItem* it = items; it != end; ++it) {
        if (it < steady) {
            early(it + 2 * kAhead);
            late(it + kAhead);
        }
        if (!Polled(*it->Point, false) || it->From < from || it->To > to)
            continue;
        const uint8_t* const r = b + (it->From - from);
        int32_t value;  // a one-register kind's
        switch (it->Kind) {
        case bkHigh:
            value = uint16_t(r[0] << 8 | r[1]);
            break;
        case bkLow:
            value = uint16_t(r[1] << 8 | r[0]);
            break;
        case bkHighSigned:
            value = int16_t(r[0] << 8 | r[1]);
            break;
        case bkLowSigned:
            value = int16_t(r[1] << 8 | r[0]);
            break;
        case bkInt8:
            value = int8_t(r[1]);
            break;
        case bkUInt8:
            value = r[1];
            break;
        case bkWide: {
            int64_t raw = 0;
            DecodeReply(*it->Param, it->Bytes, r, s, raw);  // a plain type: it has a map sample
            publish(it, s.Value);
            continue;
        }
        case bkLogOnly:
            if (TDAQDataCh* ch = log.Of[it->Io])
                ch->Samples.AddPlainAt(0, log.At, log.Pool);
            continue;
        case bkWhole:
            // Bit runs and value actions take the whole conversion; a point it converted once in
            // this reply is passed over there when named again. A plain point is named once.
            ConvertIOReply(it->Io, it->Bytes, r);
            continue;
        default:
            __builtin_unreachable();  // PlanDecoding gives every item one of the kinds above
        }
        publish(it, value);
    }
}

}  // namespace mbunit
