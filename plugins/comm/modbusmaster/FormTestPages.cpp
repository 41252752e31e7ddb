/*
 * Turns the texts typed on the test page into a Modbus request, an RTU preview or a reason for
 * refusal, and runs one exchange on its own thread. ReadTestFields is the one checker behind the
 * refusal, the preview and the request, so all three accept the same input. The check-sum page
 * goes through the more lenient ParseHexBytes instead. In TTestExchange the closures write
 * m_outcome under m_lock while send runs; the thread then copies it and posts the copy to the main
 * thread. Start first waits for the exchange before it.
 */
#include "FormTestPages.h"

#include "MbFunctions.h"
#include "Mbm/ClsMbm.h"
#include "Modbusm.h"
#include "NumberText.h"
#include "WorkerThread.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

namespace mbm {

// FunctionOfEntry reads the code back from the first two characters, so an entry must begin with
// two decimal digits: "15 WRITE MULTIPLE COILS" gives 15.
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

// The layouts keep these pointers as they are, which works because string literals live as long as
// the program. Functions 5 and 6 carry one value and no quantity, hence their blank caption.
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

// Joins the captions with the function table. A code the table does not know gets no layout, and
// FunctionLayout then answers null for it.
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
    // The casts matter: isspace is undefined for a negative char, which a byte above 7F can be.
    // For a text of blanks b reaches e and the result is empty.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Accepts a text only when the number fills it apart from outer white space. In base 16 "1F" gives
// 31, while "1Fh", "0x1F" and "+1F" give the fallback; a leading minus is read as a sign.
int ParseWhole(const std::string& text, int base, int fallback)
{
    const std::string t = Trim(text);
    long v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    // from_chars reports what overflows a long; where long has 64 bits, the range test catches
    // what an int cannot hold before the cast narrows it.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v < INT32_MIN || v > INT32_MAX)
        return fallback;
    return static_cast<int>(v);
}

// High byte first, the order of Modbus words: 0x1234 becomes 12 34.
void PutWord(std::vector<uint8_t>& f, int v)
{
    f.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    f.push_back(static_cast<uint8_t>(v & 0xFF));
}

}  // namespace

int FunctionOfEntry(const std::string& entry) { return entry.size() < 2 ? 0 : DecToInt(entry.substr(0, 2), 0); }

const TFunctionLayout* FunctionLayout(int function)
{
    // Built on the first call and never changed afterwards, so the pointers handed out stay valid.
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
        // Input is never refused here: "01 1FF zz" gives 01 FF 00. Only a blank ends a token, so
        // one made of tabs alone trims to nothing and adds no byte.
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
    // Two digits, the blank and the terminating null fill it exactly.
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}

// Compares the text, not the number, so "00" is no broadcast.
bool IsBroadcast(const TTestFields& f) { return Trim(f.Slave) == "0"; }

namespace {

// The fields as the request carries them, read once by the one reader that checks them.
struct TTestValues {
    const TMbFunction* Fn = nullptr;
    // Quantity stays 0 for a function that takes one value, and ByteCount stays 0 unless the
    // request writes coils.
    int Slave = 0, Address = 0, Quantity = 0, ByteCount = 0;
    std::vector<uint8_t> Data;
};

// Empty when the fields make a request, which v then holds; else what is wrong, naming the
// field, the text and what fits. Every field the request uses is read here and only here.
std::string ReadTestFields(int function, const TTestFields& f, TTestValues& v)
{
    // Data is appended to below, so what an earlier reading left must go first. After a refusal v
    // may be half filled; callers use it only when the returned text is empty.
    v = {};
    // The range is checked before the cast, which would otherwise turn 259 into function 3.
    const TMbFunction* fn =
        function >= 0 && function <= 0xFF ? FindMbFunction(static_cast<unsigned char>(function)) : nullptr;
    if (!fn)
        return "Function " + std::to_string(function) + " is not one of the test's functions";
    v.Fn = fn;
    const auto quoted = [](const std::string& t) { return "\"" + t + "\""; };
    if (ReadIntIn(f.Slave, 0, 255, v.Slave) != TIntRead::Ok || (v.Slave == 0 && !IsBroadcast(f)))
        return "Slave ID " + quoted(f.Slave) + " is outside 1 ~ 255 (0 typed alone: broadcast)";
    if (v.Slave == 0 && !fn->Write)
        return "Slave ID 0 is a broadcast, which no instrument answers: a read needs one slave";
    const std::string address = Trim(f.Address);
    v.Address = ParseWhole(address, 16, -1);
    // The empty test must come before front(). The signs are tested on their own because "-0"
    // would read as 0 and pass the test for negatives. Four digits at most keep the value within
    // FFFF.
    if (address.empty() || address.size() > 4 || address.front() == '-' || address.front() == '+' || v.Address < 0)
        return "Address " + quoted(f.Address) + " is outside 0 ~ FFFF (hexadecimal)";
    if (fn->Request != TRequestShape::OneValue) {
        const int most = MbMostQuantity(fn->Code);
        if (ReadIntIn(f.Quantity, 1, most, v.Quantity) != TIntRead::Ok)
            return "Quantity " + quoted(f.Quantity) + " is outside 1 ~ " + std::to_string(most) + " (function " +
                   std::to_string(fn->Code) + ")";
    }
    // Rounds up to whole bytes: 8 coils take 1, 10 coils take (10 + 7) / 8 = 2.
    const int coilBytes = (v.Quantity + 7) / 8;
    if (fn->Request == TRequestShape::Coils) {
        if (ReadIntIn(f.ByteCount, 0, 255, v.ByteCount) != TIntRead::Ok)
            return "Byte count " + quoted(f.ByteCount) + " is outside 0 ~ 255";
        // The master sends the count the coils take: the page shows no other.
        if (v.ByteCount != coilBytes)
            return "Byte count " + quoted(f.ByteCount) + " is not the " + std::to_string(coilBytes) + " bytes " +
                   std::to_string(v.Quantity) + " coils take";
    }
    // For a read the write data are not looked at, whatever the field holds.
    if (fn->Write) {
        size_t i = 0;
        const std::string& t = f.WriteData;
        while (i < t.size()) {
            while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
                ++i;
            size_t j = i;
            while (j < t.size() && !std::isspace(static_cast<unsigned char>(t[j])))
                ++j;
            // Reached when only white space was left; without it trailing blanks would be refused
            // as an empty token.
            if (j == i)
                break;
            const std::string token = t.substr(i, j - i);
            const int byte = ParseWhole(token, 16, -1);
            // A single digit passes, "5" being 05. Text that is no number comes back as -1 and is
            // refused, where ParseHexBytes would make it 00.
            if (token.size() > 2 || byte < 0 || token.front() == '-' || token.front() == '+')
                return "Write data " + quoted(token) + " is not a byte (00 ~ FF)";
            v.Data.push_back(static_cast<uint8_t>(byte));
            i = j;
        }
        const size_t bytes = v.Data.size();
        if (bytes > static_cast<size_t>(kMbMostWriteBytes))
            return "Write data holds " + std::to_string(bytes) + " bytes, a request carries at most " +
                   std::to_string(kMbMostWriteBytes);
        // Data the master would refuse to frame make no request here either.
        const std::string holds = "Write data holds " + std::to_string(bytes) + " bytes, ";
        // One value and coils set a minimum, so extra bytes pass; registers must match exactly, 3
        // registers taking 6 bytes. ClsModbusM::Exchange applies the same three rules.
        if (fn->Request == TRequestShape::OneValue && bytes < 2)
            return holds + "function " + std::to_string(fn->Code) + " takes 2";
        if (fn->Request == TRequestShape::Coils && bytes < static_cast<size_t>(coilBytes))
            return holds + std::to_string(v.Quantity) + " coils take " + std::to_string(coilBytes);
        if (fn->Request == TRequestShape::Registers && bytes != 2u * static_cast<size_t>(v.Quantity))
            return holds + std::to_string(v.Quantity) + " registers take " + std::to_string(2 * v.Quantity);
    }
    return {};
}

}  // namespace

std::string TestFieldsRefusal(int function, const TTestFields& f)
{
    TTestValues v;
    return ReadTestFields(function, f, v);
}

std::optional<std::string> PreviewLine(int function, const TTestFields& f)
{
    // Checked before anything is built, so a refused field shows its reason in place of the bytes.
    const std::string why = TestFieldsRefusal(function, f);
    if (!why.empty())
        return why;
    const auto frame = BuildPreview(function, f);
    if (!frame)
        return std::nullopt;
    std::string line = HexBytesText(*frame);
    if (IsBroadcast(f))
        line += "(broadcast: every instrument on the line obeys, none answers)";
    return line;
}

// Lays out slave, function, address and the function's own data, then the CRC. Slave 1, function
// 3, address 0 and quantity 2 give 01 03 00 00 00 02 C4 0B.
std::optional<std::vector<uint8_t>> BuildPreview(int function, const TTestFields& f)
{
    TTestValues v;
    if (!ReadTestFields(function, f, v).empty())
        return std::nullopt;
    std::vector<uint8_t> frame{static_cast<uint8_t>(v.Slave), static_cast<uint8_t>(function)};
    PutWord(frame, v.Address);
    AppendMbRequestData(frame, *v.Fn, static_cast<uint16_t>(v.Quantity), v.Data.data(), v.Data.size(),
                        static_cast<size_t>(v.ByteCount));
    // Has to be taken before its own two bytes are appended, as it covers the whole frame so far.
    const unsigned short crc = CRC16(frame.data(), static_cast<unsigned short>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// The request has no place for the typed byte count or a CRC. The casts of slave and address lose
// nothing, since ReadTestFields has bounded both.
std::optional<TTestRequest> BuildTestRequest(int function, const TTestFields& f)
{
    TTestValues v;
    if (!ReadTestFields(function, f, v).empty())
        return std::nullopt;
    TTestRequest r;
    r.Slave = static_cast<uint8_t>(v.Slave);
    r.Function = static_cast<uint8_t>(function);
    r.Address = static_cast<uint16_t>(v.Address);
    r.Quantity = static_cast<uint16_t>(v.Quantity);
    r.Reserved = 2;
    r.Data = v.Data;  // each a byte, no more than a request carries
    return r;
}

std::string ZeroBytesText(int n)
{
    std::string s;
    // Stops at kHexBufferSize bytes however large n is; zero or a negative n gives an empty text.
    for (int i = 0; i < n && i < kHexBufferSize; ++i)
        s += "00 ";
    return s;
}

std::string CrcText(const std::string& input, unsigned short* crcOut)
{
    // A mistyped token counts as a 00 byte in the sum instead of being refused.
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
    // Assigning to a thread that is still joinable would end the program, so the previous one is
    // joined first. The caller blocks here while an exchange is still running.
    Join();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_outcome = {};
    }
    // Set before the thread exists; set afterwards, it could overwrite the false of an exchange
    // that ended quickly and stay true.
    m_running = true;
    // Becomes null when the context is destroyed, so no dangling pointer is left for the post.
    QPointer<QObject> target(context);
    try {
        // The thread uses this, which the destructor's Join keeps alive long enough. Only send is
        // moved; done is copied because the handler below still needs it.
        m_thread = std::thread([this, target, send = std::move(send), done] {
            send();
            TTestOutcome outcome;
            {
                std::lock_guard<std::mutex> g(m_lock);
                outcome = m_outcome;
            }
            // Cleared before the post, so Running() is already false when done runs and done may
            // start the next exchange.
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
    // Not joinable when nothing was started or it was joined before, so repeated calls do nothing.
    // The exchange's own thread must not call this: a thread cannot join itself.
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
    // Copies the bytes, so the outcome does not depend on how long the sender keeps its buffer. A
    // length of 0 is a success without data.
    m_outcome.Data.assign(b, b + length);
}

void TTestExchange::OnFail(unsigned char code, bool fromDevice)
{
    // Runs while send is still working. If several reports arrive in one exchange, the last one
    // decides Ok.
    std::lock_guard<std::mutex> g(m_lock);
    m_outcome.Reported = true;
    m_outcome.Ok = false;
    m_outcome.Code = code;
    m_outcome.FromDevice = fromDevice;
}

}  // namespace mbm
