#include "FormTestPages.h"

#include "MbFunctions.h"
#include "Mbm/ClsMbm.h"
#include "Modbusm.h"
#include "WorkerThread.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace mbm {

const char* const kTestFunctions[8] = {
    "01 READ COIL STATUS",    "02 READ INPUT STATUS",    "03 READ HOLDING REGISTERS", "04 READ INPUT REGISTERS",
    "05 WRITE SINGLE COIL",   "06 WRITE SINGLE REGISTER", "15 WRITE MULTIPLE COILS",  "16 WRITE MULTIPLE REGISTERS",
};

namespace {

// The page's own captions; which inputs a function uses follows from its request shape.
struct TCaptions {
    int Function;
    const char* Address;
    const char* Quantity;
};

const TCaptions kCaptions[] = {
    {1, " Starting Address(Hex)", " Quantity of Outputs(Dec)"},
    {2, " Starting Address(Hex)", " Quantity of Inputs(Dec)"},
    {3, " Starting Address(Hex)", " No. of Registers(Dec)"},
    {4, " Starting Address(Hex)", " Quantity of Input Reg.(Dec)"},
    {5, " Output Address(Hex)", " "},
    {6, " Register Address(Hex)", " "},
    {15, " Coil Address(Hex)", " Number of Coils(Dec)"},
    {16, " Start Address(Hex)", " Number of Registers(Dec)"},
};

struct TLayoutEntry {
    int Function;
    TFunctionLayout Layout;
};

std::vector<TLayoutEntry> MakeLayouts()
{
    std::vector<TLayoutEntry> out;
    for (const TCaptions& c : kCaptions) {
        const TMbFunction* f = FindMbFunction(static_cast<unsigned>(c.Function));
        if (!f)
            continue;
        const bool multiple = f->Request == TRequestShape::Coils || f->Request == TRequestShape::Registers;
        out.push_back({c.Function, {c.Address, c.Quantity, f->Request != TRequestShape::OneValue, multiple, f->Write}});
    }
    return out;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

int ParseWhole(const std::string& text, int base, int fallback)
{
    const std::string t = Trim(text);
    long v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v < INT32_MIN || v > INT32_MAX)
        return fallback;
    return static_cast<int>(v);
}

void PutWord(std::vector<uint8_t>& f, int v)
{
    f.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    f.push_back(static_cast<uint8_t>(v & 0xFF));
}

}  // namespace

int FunctionOfEntry(const std::string& entry) { return entry.size() < 2 ? 0 : DecToInt(entry.substr(0, 2), 0); }

const TFunctionLayout* FunctionLayout(int function)
{
    static const std::vector<TLayoutEntry> layouts = MakeLayouts();
    for (const auto& e : layouts)
        if (e.Function == function)
            return &e.Layout;
    return nullptr;
}

std::vector<uint8_t> ParseHexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < text.size() && static_cast<int>(out.size()) < kHexBufferSize) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size())
            break;
        size_t j = i;
        while (j < text.size() && text[j] != ' ')
            ++j;
        const std::string token = Trim(text.substr(i, j - i));
        if (!token.empty())
            out.push_back(static_cast<uint8_t>(ParseWhole(token, 16, 0) & 0xFF));
        i = j;
    }
    return out;
}

int HexToInt(const std::string& text, int fallback) { return ParseWhole(text, 16, fallback); }

int DecToInt(const std::string& text, int fallback) { return ParseWhole(text, 10, fallback); }

std::string HexBytesText(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}

std::optional<std::vector<uint8_t>> BuildPreview(int function, const TTestFields& f)
{
    const int slave = DecToInt(f.Slave, 1);
    const int address = HexToInt(f.Address, 1);
    const int quantity = DecToInt(f.Quantity, 0);
    const int byteCount = DecToInt(f.ByteCount, 0);
    const std::vector<uint8_t> data = ParseHexBytes(f.WriteData);

    std::vector<uint8_t> frame{static_cast<uint8_t>(slave), static_cast<uint8_t>(function)};
    PutWord(frame, address);
    const TMbFunction* fn =
        function >= 0 && function <= 0xFF ? FindMbFunction(static_cast<unsigned char>(function)) : nullptr;
    if (!fn)
        return std::nullopt;
    // The operator's byte count stands as typed: the page shows what the fields make.
    const size_t have = data.size();
    if ((fn->Request == TRequestShape::OneValue && have < 2) ||
        (fn->Request == TRequestShape::Coils && (byteCount < 0 || static_cast<int>(have) < byteCount)) ||
        (fn->Request == TRequestShape::Registers && static_cast<int>(have) < byteCount))
        return std::nullopt;
    AppendMbRequestData(frame, *fn, static_cast<uint16_t>(quantity), data.data(), have,
                        static_cast<size_t>(std::max(byteCount, 0)));
    const unsigned short crc = CRC16(frame.data(), static_cast<unsigned short>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

TTestRequest BuildTestRequest(int function, const TTestFields& f)
{
    TTestRequest r;
    r.Slave = static_cast<uint8_t>(DecToInt(f.Slave, 1));
    r.Function = static_cast<uint8_t>(function);
    r.Address = static_cast<uint16_t>(HexToInt(f.Address, 1));
    r.Quantity = static_cast<uint16_t>(DecToInt(f.Quantity, 0));
    r.Reserved = 2;
    r.Data = ParseHexBytes(f.WriteData);
    // A request carries at most 255 data bytes.
    if (r.Data.size() > 255)
        r.Data.resize(255);
    return r;
}

std::string ZeroBytesText(int n)
{
    std::string s;
    for (int i = 0; i < n && i < kHexBufferSize; ++i)
        s += "00 ";
    return s;
}

std::string CrcText(const std::string& input, unsigned short* crcOut)
{
    const std::vector<uint8_t> bytes = ParseHexBytes(input);
    const unsigned short crc = CRC16(bytes.data(), static_cast<unsigned short>(bytes.size()));
    if (crcOut)
        *crcOut = crc;
    char b[8];
    std::snprintf(b, sizeof b, "%02X %02X", crc & 0xFF, crc >> 8);
    return b;
}

void TTestExchange::Start(QObject* context, std::function<void()> send,
                          std::function<void(const TTestOutcome&)> done)
{
    Join();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_outcome = {};
    }
    m_running = true;
    QPointer<QObject> target(context);
    try {
        m_thread = std::thread([this, target, send = std::move(send), done] {
            send();
            TTestOutcome outcome;
            {
                std::lock_guard<std::mutex> g(m_lock);
                outcome = m_outcome;
            }
            m_running = false;
            vqx::PostToMainThread(target.data(), [done, outcome] { done(outcome); });
        });
    } catch (const std::system_error&) {
        // No thread left to the process: nothing was sent, and the page hears of an exchange
        // that nobody answered.
        m_running = false;
        vqx::PostToMainThread(target.data(), [done] { done(TTestOutcome{}); });
    }
}

void TTestExchange::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TTestExchange::OnResult(void*, int, int length, const void* data)
{
    // A failure reaches the failure closure first; its read-event twice is not needed.
    if (length < 0)
        return;
    std::lock_guard<std::mutex> g(m_lock);
    const auto* b = static_cast<const uint8_t*>(data);
    m_outcome.Reported = true;
    m_outcome.Ok = true;
    m_outcome.Data.assign(b, b + length);
}

void TTestExchange::OnFail(unsigned char code)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_outcome.Reported = true;
    m_outcome.Ok = false;
    m_outcome.Code = code;
}

}  // namespace mbm
