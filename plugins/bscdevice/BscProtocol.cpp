/*
 * Builds read and write requests with an XOR or CRC-8 check byte, sends them through the port and
 * parses the reply byte by byte. Send notes who asked, picks the parser and registers the read
 * event; the port then feeds OnPortRead until the parser calls Accept or Fail. Both queue a
 * hand-over that RunHandOver delivers on the main thread. Request numbers, the noted requester and
 * the queue are shared between threads under m_handLock, and the numbers decide whether an answer
 * is still wanted after a timeout. There is one parse state, so one request is under way at a
 * time.
 */
#include "BscProtocol.h"

#include "BscDevice.h"
#include "DeviceEntry.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace bscdev {

namespace {
constexpr const char* kTraceFile = "ClsBSCProtocol";

// The published table of the 1-Wire CRC-8: entry i is the CRC of the single byte i.
constexpr uint8_t kCrc8Table[256] = {
    0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83, 0xC2, 0x9C, 0x7E, 0x20, 0xA3, 0xFD, 0x1F, 0x41,
    0x9D, 0xC3, 0x21, 0x7F, 0xFC, 0xA2, 0x40, 0x1E, 0x5F, 0x01, 0xE3, 0xBD, 0x3E, 0x60, 0x82, 0xDC,
    0x23, 0x7D, 0x9F, 0xC1, 0x42, 0x1C, 0xFE, 0xA0, 0xE1, 0xBF, 0x5D, 0x03, 0x80, 0xDE, 0x3C, 0x62,
    0xBE, 0xE0, 0x02, 0x5C, 0xDF, 0x81, 0x63, 0x3D, 0x7C, 0x22, 0xC0, 0x9E, 0x1D, 0x43, 0xA1, 0xFF,
    0x46, 0x18, 0xFA, 0xA4, 0x27, 0x79, 0x9B, 0xC5, 0x84, 0xDA, 0x38, 0x66, 0xE5, 0xBB, 0x59, 0x07,
    0xDB, 0x85, 0x67, 0x39, 0xBA, 0xE4, 0x06, 0x58, 0x19, 0x47, 0xA5, 0xFB, 0x78, 0x26, 0xC4, 0x9A,
    0x65, 0x3B, 0xD9, 0x87, 0x04, 0x5A, 0xB8, 0xE6, 0xA7, 0xF9, 0x1B, 0x45, 0xC6, 0x98, 0x7A, 0x24,
    0xF8, 0xA6, 0x44, 0x1A, 0x99, 0xC7, 0x25, 0x7B, 0x3A, 0x64, 0x86, 0xD8, 0x5B, 0x05, 0xE7, 0xB9,
    0x8C, 0xD2, 0x30, 0x6E, 0xED, 0xB3, 0x51, 0x0F, 0x4E, 0x10, 0xF2, 0xAC, 0x2F, 0x71, 0x93, 0xCD,
    0x11, 0x4F, 0xAD, 0xF3, 0x70, 0x2E, 0xCC, 0x92, 0xD3, 0x8D, 0x6F, 0x31, 0xB2, 0xEC, 0x0E, 0x50,
    0xAF, 0xF1, 0x13, 0x4D, 0xCE, 0x90, 0x72, 0x2C, 0x6D, 0x33, 0xD1, 0x8F, 0x0C, 0x52, 0xB0, 0xEE,
    0x32, 0x6C, 0x8E, 0xD0, 0x53, 0x0D, 0xEF, 0xB1, 0xF0, 0xAE, 0x4C, 0x12, 0x91, 0xCF, 0x2D, 0x73,
    0xCA, 0x94, 0x76, 0x28, 0xAB, 0xF5, 0x17, 0x49, 0x08, 0x56, 0xB4, 0xEA, 0x69, 0x37, 0xD5, 0x8B,
    0x57, 0x09, 0xEB, 0xB5, 0x36, 0x68, 0x8A, 0xD4, 0x95, 0xCB, 0x29, 0x77, 0xF4, 0xAA, 0x48, 0x16,
    0xE9, 0xB7, 0x55, 0x0B, 0x88, 0xD6, 0x34, 0x6A, 0x2B, 0x75, 0x97, 0xC9, 0x4A, 0x14, 0xF6, 0xA8,
    0x74, 0x2A, 0xC8, 0x96, 0x15, 0x4B, 0xA9, 0xF7, 0xB6, 0xE8, 0x0A, 0x54, 0xD7, 0x89, 0x6B, 0x35,
};

// Frame text at 1, ETX at etx, check byte after it; the callers checked that the text fits.
std::vector<uint8_t> Frame(const std::string& text, int etx, bool crc)
{
    // The buffer is larger than the longest frame, 18 bytes with ETX at 16, and is cut to size at
    // the end.
    std::vector<uint8_t> buf(32, 0);
    buf[0] = STX;
    std::memcpy(buf.data() + 1, text.data(), std::min<size_t>(text.size(), size_t(etx - 1)));
    buf[etx] = ETX;
    // The two checks cover different spans: the CRC runs from the first text byte through ETX, the
    // BCC includes STX as well. For ETX at 7 that is bytes 1 to 7 against bytes 0 to 7, with the
    // check byte at 8.
    buf[etx + 1] = crc ? CalcCRC8(buf.data() + 1, etx) : CalcBCC(buf.data(), etx + 1);
    buf.resize(etx + 2);
    return buf;
}

// The attribute sits on a declaration of its own because GCC does not accept it there on a
// definition. It makes the compiler check the arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

std::string HexText(const uint8_t* data, int n)
{
    std::string s;
    // Two digits, a blank and the terminating zero fill the four characters exactly.
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", data[i]);
        s += b;
    }
    return s;
}

// The bank as the request carries it: one lowercase hexadecimal digit.
char BankChar(int bank)
{
    // Bank 7 gives "7" and bank 12 gives "c". The CRC parser compares the reply with this same
    // character, so both directions change together.
    const int b = bank & 0xF;
    return static_cast<char>(b < 10 ? '0' + b : 'a' + b - 10);
}

}  // namespace

// XOR of the bytes; no data or a count below 1 gives 0.
uint8_t CalcBCC(const uint8_t* data, int count)
{
    if (!data || count < 1)
        return 0;
    uint8_t x = 0;
    for (int i = 0; i < count; ++i)
        x ^= data[i];
    return x;
}

// Starts from 0 and lets the table replace eight shift steps per byte: the running value XOR the
// next byte is the index of the new value.
uint8_t CalcCRC8(const uint8_t* data, int count)
{
    if (!data || count < 1)
        return 0;
    uint8_t crc = 0;
    for (int i = 0; i < count; ++i)
        crc = kCrc8Table[crc ^ data[i]];
    return crc;
}

// The bank counts for CRC frames alone; the BCC builders pass 0 for it.
bool RequestFits(bool crc, int address, int bank, const std::string& code)
{
    return UnitAddressOk(address) && ValidCode(code) && (!crc || (bank >= 0 && bank <= kMaxBank));
}

// The sign has its own place in the frame, so the range is symmetric. That also keeps out the
// smallest int, whose negation in the frame builders would overflow. Decimals must fit one digit.
bool WriteFits(bool crc, int value, int decimals)
{
    const int limit = WriteValueLimit(crc);
    return value >= -limit && value <= limit && (!crc || (decimals >= 0 && decimals <= 9));
}

// A request that does not fit gives an empty vector, which Send takes as a refusal. Address 5 with
// code "PV" becomes "05RXPV" at places 1 to 6, then ETX at 7 and the check byte, nine bytes
// together.
std::vector<uint8_t> FrameReadBCC(int address, const std::string& code)
{
    if (!RequestFits(false, address, 0, code))
        return {};
    return Frame(Format("%.2dRX%s", address, code.c_str()), 7, false);
}

// The sign place holds a blank or a minus, followed by four digits: 25 for code "SV" at address 5
// is "05WXSV 0025", and -25 is "05WXSV-0025". Either way the text has 11 characters, which puts
// ETX at 12.
std::vector<uint8_t> FrameWriteBCC(int address, const std::string& code, int value)
{
    if (!RequestFits(false, address, 0, code) || !WriteFits(false, value, 0))
        return {};
    const std::string text = value < 0 ? Format("%.2dWX%s-%.4d", address, code.c_str(), -value)
                                       : Format("%.2dWX%s %.4d", address, code.c_str(), value);
    return Frame(text, 12, false);
}

// A read carries a zero value field so that it is as long as a write and ETX stands at 16 in both.
std::vector<uint8_t> FrameReadCRC(int address, int bank, const std::string& code)
{
    if (!RequestFits(true, address, bank, code))
        return {};
    return Frame(Format("%.2dRX%c%s+0000000", address, BankChar(bank), code.c_str()), 16, true);
}

// Six digits of value are followed by one digit for the decimals. Address 5, bank 12, code "SV",
// value -125 and one decimal give "05WXcSV-0001251", 15 characters.
std::vector<uint8_t> FrameWriteCRC(int address, int bank, const std::string& code, int value, int decimals)
{
    if (!RequestFits(true, address, bank, code) || !WriteFits(true, value, decimals))
        return {};
    const std::string text = value < 0
        ? Format("%.2dWX%c%s-%.6d%d", address, BankChar(bank), code.c_str(), -value, decimals)
        : Format("%.2dWX%c%s+%.6d%d", address, BankChar(bank), code.c_str(), value, decimals);
    return Frame(text, 16, true);
}

// Accepts leading blanks, one sign and then digits to the end of the field: " 0025" is 25 and
// "-0012" is -12. A blank after the sign or behind the digits, or a field without digits, gives
// kNotANumber. The magnitude is limited to 2147483647, so the negation cannot overflow.
int32_t ParseValueChars(const char* chars, int count)
{
    int i = 0;
    while (i < count && chars[i] == ' ')
        ++i;
    bool negative = false;
    if (i < count && (chars[i] == '+' || chars[i] == '-'))
        negative = chars[i++] == '-';
    if (i >= count)
        return kNotANumber;
    int64_t v = 0;
    for (; i < count; ++i) {
        if (chars[i] < '0' || chars[i] > '9')
            return kNotANumber;
        v = v * 10 + (chars[i] - '0');
        if (v > 2147483647LL)
            return kNotANumber;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

// ---------------------------------------------------------------- protocol object

TBSCProtocol::TBSCProtocol()
{
    struct TRowDef {
        int Kind;
        const char* Name;
        const char* Value;
        const char* Unit;
        const char* Min;
        const char* Max;
        int Category;
    };
    // The position in this table is the row number used through the PROW_ constants, so both must
    // keep the same order.
    static const TRowDef kRows[PROW_COUNT] = {
        {pkCategory, "General", "", "", "", "", 0},
        {pkEdit, "Name", "BSC Protocol", "", "", "", 0},
        {pkButton, "About", "...", "", "", "", 0},
        {pkCategory, "Config", "", "", "", "", 0},
        {pkEdit, "Timeout", "1000", "msec", "0", "1000", 1},
        {pkEdit, "Retry", "3", "", "-1", "100", 1},
    };
    for (int i = 0; i < PROW_COUNT; ++i) {
        const TRowDef& d = kRows[i];
        auto* row = new TPropValue(d.Kind, d.Category, d.Name, d.Value);
        row->SetUnit(d.Unit);
        row->SetMin(d.Min);
        row->SetMax(d.Max);
        row->Expanded = true;
        row->Enabled = true;
        row->ItemIndex = -1;
        row->ListIndex = i;
        Rows.Add(row);
    }
}

TBSCProtocol::~TBSCProtocol()
{
    for (int i = Rows.Count - 1; i >= 0; --i)
        delete Rows.Items[i];
    // Disconnect looks at Rows.Count before it touches the retry row, so the list has to be empty
    // once its rows are deleted.
    Rows.Clear();
    Disconnect();
    // Covers an event that was registered without Connected being set, since Disconnect then
    // returns early. It must be removed before the object goes, as the port would otherwise call
    // into it.
    if (Port && m_registered.load())
        Port->SetDelReadEvent(nullptr, ReadEvent());
}

bool TBSCProtocol::Connect()
{
    if (!Port || !Port->Connect(nullptr))
        return false;
    // The retry row is locked while connected; Disconnect opens it again.
    if (Rows.Count > PROW_RETRY)
        Rows.Items[PROW_RETRY]->ReadOnly = true;
    // The port may have no time counter to give, which is why the uses of PortStopwatch test it
    // for null.
    TPinDevice d = SendPinDevice(Port, PD_GET_TIME_COUNTER);
    PortStopwatch = static_cast<TTimeCounter*>(d.Data);
    Port->DAQRun(drtAcquire);
    Connected = Port->Connected;
    if (PortStopwatch)
        PortStopwatch->Restart();
    return Connected;
}

void TBSCProtocol::Disconnect()
{
    if (!Port || !Connected)
        return;
    Port->DAQStop(drtAcquire);
    Port->Disconnect();
    m_registered = false;  // the port dropped every read event
    Connected = Port->Connected;
    if (Rows.Count > PROW_RETRY)
        Rows.Items[PROW_RETRY]->ReadOnly = false;
}

// Answers the number of the request, which DeliverAccepted takes later, or 0 when the frame was
// refused. The order of the steps matters: the requester and the parse state are in place before
// the read event is registered, and the data goes out last, because the reply may arrive on
// another thread at once.
int TBSCProtocol::Send(const std::vector<uint8_t>& frame, bool write, bool crc, int address, int bank,
                       const std::string& code, const char* command, bool traceAddress)
{
    if (frame.empty()) {
        // A frame that cannot carry its request is not sent at all, and the reply accepted for
        // the request before is not its answer.
        {
            std::lock_guard<std::mutex> g(m_handLock);
            ResultReady = false;
        }
        if (write)
            WritePending = false;
        TRACE_PLACE("TBSCProtocol::Send", kTraceFile);
        TraceMessage(2, "%d, %s refused : does not fit the frame (code \"%s\", bank %d)", address, command,
                     code.c_str(), bank);
        return 0;
    }
    // A result left from the previous request must not make TimeoutUnlessAccepted believe that
    // this one was answered.
    ResultReady = false;
    if (write) {
        // WritePending is what GetParamWrite reports; WriteSent tells ClearWriteFlags that there
        // is something to clear.
        WriteSent = true;
        WritePending = true;
    }
    int no;
    {
        std::lock_guard<std::mutex> g(m_handLock);
        // The events and the tag are copied together with the number, so setting ResultEvent or
        // FailEvent for a later request does not redirect the answer to this one.
        no = ++m_requestNo;
        m_sentNo = no;
        m_sentResult = ResultEvent;
        m_sentFail = FailEvent;
        m_sentTag = m_tag;
    }
    // The parse state is set before the port may call us with the first reply byte.
    ParsePosition = 0;
    Parser = crc ? &TBSCProtocol::AnalProtocolCRC : &TBSCProtocol::AnalProtocolBCC;
    Address = address;
    Bank = bank;
    RequestCommand = command;
    RequestCode = code;
    if (Port) {
        // Set before the port knows the event: OnPortRead ignores bytes while the flag is false.
        m_registered = true;
        Port->SetAddReadEvent(nullptr, ReadEvent());
    }
    const std::string hex = HexText(frame.data(), static_cast<int>(frame.size()));
    const std::string text(frame.begin(), frame.end());
    TRACE_PLACE("TBSCProtocol::Send", kTraceFile);
    if (traceAddress)
        TraceMessage(0, "%d, Tx : %s, %s", address, hex.c_str(), text.c_str());
    else
        TraceMessage(0, "Tx : %s, %s", hex.c_str(), text.c_str());
    if (Port)
        Port->SendData(frame.data(), static_cast<int>(frame.size()));
    return no;
}

// The four request methods build their frame and leave refusal, tracing and sending to Send. The
// command given here, "RX" or "WX", also decides which reply CheckCommand accepts.
int TBSCProtocol::ReadDataBCC(int address, const std::string& code)
{
    return Send(FrameReadBCC(address, code), false, false, address, 0, code, "RX", true);
}

int TBSCProtocol::WriteDataBCC(int address, const std::string& code, int value)
{
    return Send(FrameWriteBCC(address, code, value), true, false, address, 0, code, "WX", true);
}

int TBSCProtocol::ReadDataCRC(int address, int bank, const std::string& code)
{
    return Send(FrameReadCRC(address, bank, code), false, true, address, bank, code, "RX", true);
}

int TBSCProtocol::WriteDataCRC(int address, int bank, const std::string& code, int value, int decimals)
{
    return Send(FrameWriteCRC(address, bank, code, value, decimals), true, true, address, bank, code, "WX", false);
}

// The flag falls first. Accept and Fail call this from inside OnPortRead's loop, which tests the
// flag before each byte and so drops the rest of the batch.
void TBSCProtocol::Unregister()
{
    m_registered = false;
    if (Port)
        Port->SetDelReadEvent(nullptr, ReadEvent());
}

void TBSCProtocol::OnPortRead(void*, int, int length, const void* data)
{
    const auto* records = static_cast<const TPinzRxData*>(data);
    // length counts bytes while the data comes as records, so the division gives the number of
    // received bytes; an incomplete record at the end is ignored.
    const int n = length / static_cast<int>(sizeof(TPinzRxData));
    // Bytes after an accepted or failed reply belong to no request.
    for (int i = 0; i < n && m_registered.load() && Parser; ++i)
        (this->*Parser)(records[i].Value);
}

// Runs on the second address digit; the first is already in Echo[0]. "0" and "5" give 5, and
// anything but two digits gives -1, which matches no address that RequestFits lets through.
bool TBSCProtocol::CheckAddress()
{
    Echo[1] = static_cast<char>(Received[3]);
    Echo[2] = 0;
    int v = -1;
    if (Echo[0] >= '0' && Echo[0] <= '9' && Echo[1] >= '0' && Echo[1] <= '9')
        v = (Echo[0] - '0') * 10 + (Echo[1] - '0');
    return v == Address;
}

// The device echoes the command in another form: RX is answered by RD and WX by WD.
bool TBSCProtocol::CheckCommand()
{
    Echo[4] = static_cast<char>(Received[5]);
    Echo[5] = 0;
    const std::string got(Echo + 3, 2);
    return (RequestCommand == "RX" && got == "RD") || (RequestCommand == "WX" && got == "WD");
}

// Handles STX, address and command, which stand at the same places in both protocols. A byte that
// does not belong to the awaited reply restarts the parse instead of failing the request, so the
// right reply can still follow.
void TBSCProtocol::ParseHead(int pos, uint8_t byte)
{
    switch (pos) {
    case 1:
        // The cast to void gives both branches of the conditional the same type, as Restart
        // returns nothing.
        byte == STX ? void(++ParsePosition) : Restart();
        break;
    case 2:
        Echo[0] = static_cast<char>(byte);
        ++ParsePosition;
        break;
    case 3:
        CheckAddress() ? void(++ParsePosition) : Restart();
        break;
    case 4:
        Echo[3] = static_cast<char>(byte);
        ++ParsePosition;
        break;
    case 5:
        CheckCommand() ? void(++ParsePosition) : Restart();
        break;
    default: break;
    }
}

// k is 0 or 1 for the two code characters. The comparison waits for the second, and ValueCount is
// reset here because the value characters follow next and are stored from index 0.
void TBSCProtocol::ParseCode(int k, uint8_t byte)
{
    Echo[6 + k] = static_cast<char>(byte);
    if (k == 0) {
        ++ParsePosition;
        return;
    }
    Echo[8] = 0;
    if (std::string(Echo + 6, 2) == RequestCode)
        ++ParsePosition;
    else
        Restart();
    ValueCount = 0;
}

// Reply by position: 0 ACK, 1 STX, 2-3 address, 4-5 command, 6 bank, 7-8 code, 9-15 value, 16
// decimals, 17 ETX, 18 check byte. A NAK in place of the ACK fails the request at once, as does a
// wrong check byte; other mismatches restart the parse.
void TBSCProtocol::AnalProtocolCRC(uint8_t byte)
{
    const int pos = ParsePosition;
    // Keeps the index into Received within the frame.
    if (pos > 18)
        return;
    Received[pos] = byte;
    switch (pos) {
    case 0:
        if (byte == ACK) {
            ++ParsePosition;
        } else if (byte == NAK) {
            Fail("NAK");
        } else {
            Restart();
        }
        break;
    case 1: case 2: case 3: case 4: case 5:
        ParseHead(pos, byte);
        break;
    case 6:
        // Banks 10 to 15 go out as "a" to "f"; the reply must carry the character sent.
        byte == static_cast<uint8_t>(BankChar(Bank)) ? void(++ParsePosition) : Restart();
        break;
    case 7: case 8:
        ParseCode(pos - 7, byte);
        break;
    case 9: case 10: case 11: case 12: case 13: case 14:
        ValueChars[ValueCount++] = static_cast<char>(byte);
        ++ParsePosition;
        break;
    case 15:
        ValueChars[ValueCount++] = static_cast<char>(byte);
        // Seven characters are complete here, for example "+000125", which is 125. The text is
        // kept beside the number, so the requester still gets it when the number is kNotANumber.
        ParsedValue = ParseValueChars(ValueChars, 7);
        ParsedText.assign(ValueChars, 7);
        ++ParsePosition;
        break;
    case 16:
        ValueChars[ValueCount++] = static_cast<char>(byte);
        // A character that is no digit counts as no decimals.
        ParsedDecimals = byte >= '0' && byte <= '9' ? byte - '0' : 0;
        ++ParsePosition;
        break;
    case 17:
        byte == ETX ? void(++ParsePosition) : Restart();
        break;
    case 18:
        // The sum covers bytes 2 to 17, address through ETX, the same span as in a sent frame.
        if (CalcCRC8(Received + 2, 16) == byte)
            Accept();
        else
            Fail("CRC ERROR");
        break;
    }
}

// Reply by position: 0 ACK, 1 STX, 2-3 address, 4-5 command, 6-7 code, 8-12 value, then either ETX
// at 13 or a decimals digit at 13, ETX at 14 and the check byte at 15. A NAK is not told apart
// from other bytes here and restarts the parse.
void TBSCProtocol::AnalProtocolBCC(uint8_t byte)
{
    const int pos = ParsePosition;
    if (pos > 15)
        return;
    Received[pos] = byte;
    switch (pos) {
    case 0:
        byte == ACK ? void(++ParsePosition) : Restart();
        break;
    case 1: case 2: case 3: case 4: case 5:
        ParseHead(pos, byte);
        break;
    case 6: case 7:
        ParseCode(pos - 6, byte);
        break;
    case 8: case 9: case 10: case 11:
        ValueChars[ValueCount++] = static_cast<char>(byte);
        ++ParsePosition;
        break;
    case 12:
        ValueChars[ValueCount++] = static_cast<char>(byte);
        ParsedValue = ParseValueChars(ValueChars, 5);
        ParsedText.assign(ValueChars, 5);
        ++ParsePosition;
        break;
    case 13:
        if (byte == ETX) {
            // A frame without decimal point ends here, without a check byte.
            ParsedDecimals = -1;
            // Accept traces as many bytes as ParsePosition says, so the ETX just stored has to be
            // counted first.
            ++ParsePosition;
            Accept();
        } else {
            ValueChars[ValueCount++] = static_cast<char>(byte);
            ParsedDecimals = byte >= '0' && byte <= '9' ? byte - '0' : 0;
            ++ParsePosition;
        }
        break;
    case 14:
        byte == ETX ? void(++ParsePosition) : Restart();
        break;
    case 15:
        // Covers bytes 0 to 14, so the ACK is part of this sum.
        if (CalcBCC(Received, 15) == byte)
            Accept();
        else
            Fail("CRC ERROR");
        break;
    }
}

void TBSCProtocol::Accept()
{
    if (PortStopwatch)
        PortStopwatch->Restart();
    // Taken before Restart gives up the position. For a reply with a check byte it leaves that
    // byte out of the trace: 18 of 19 bytes for CRC.
    const int n = ParsePosition;
    const std::string hex = HexText(Received, n);
    const std::string text(reinterpret_cast<const char*>(Received), static_cast<size_t>(n));
    TRACE_PLACE("TBSCProtocol::Accept", kTraceFile);
    TraceMessage(0, "%d, Rx %d : %s, %s", Address.load(), n, hex.c_str(), text.c_str());
    Restart();
    Unregister();
    THandOver h;
    h.Ok = true;
    h.Result = {ParsedValue, ParsedDecimals, ParsedText};
    {
        // Result and ResultReady change under one lock, so a caller that sees the flag in
        // TimeoutUnlessAccepted can rely on LastResult being complete.
        std::lock_guard<std::mutex> g(m_handLock);
        LastResult = h.Result;
        ResultReady = true;
        h.No = m_sentNo;
        h.Event = m_sentResult;
        h.Tag = m_sentTag;
    }
    TRACE_PLACE("TBSCProtocol::Accept", kTraceFile);
    TraceMessage(0, "%d, Result OK Timer Start", Address.load());
    PostHandOver(std::move(h));
}

// Delivers value 0, decimals -1 and no text to the fail event noted by Send. ResultReady stays
// false, so a caller that waits for acceptance still runs into its timeout.
void TBSCProtocol::Fail(const char* why)
{
    TRACE_PLACE("TBSCProtocol::Fail", kTraceFile);
    TraceMessage(2, "%s", why);
    Unregister();
    THandOver h;
    h.Result = {0, -1, {}};
    {
        std::lock_guard<std::mutex> g(m_handLock);
        h.No = m_sentNo;
        h.Event = m_sentFail;
        h.Tag = m_sentTag;
    }
    Restart();
    PostHandOver(std::move(h));
}

// Parsers run inside a read-event call, which must not wait for the main thread, so the result is
// queued and the delivery posted. The posted call carries no result, which lets ForgetRequester
// still change the queued entry. The weak pointer makes the call do nothing once this object is
// gone.
void TBSCProtocol::PostHandOver(THandOver h)
{
    {
        std::lock_guard<std::mutex> g(m_handLock);
        m_pending.push_back(std::move(h));
    }
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(m_life)] {
        if (life.lock())
            RunHandOver();
    });
}

void TBSCProtocol::RunHandOver()
{
    THandOver h;
    {
        std::lock_guard<std::mutex> g(m_handLock);
        if (m_pending.empty())
            return;
        h = std::move(m_pending.front());
        // Popped before the check below, so that a dropped entry also uses up its posted call and
        // the two stay paired. If Accept and DeliverAccepted both queue request 7, the first sets
        // m_delivered to 7 and the second is dropped.
        m_pending.pop_front();
        // One delivery per request, none for a request whose requester stopped waiting for it.
        if (h.No <= m_delivered || h.No <= m_abandoned)
            return;
        m_delivered = h.No;
    }
    // The flags are cleared before the event, and the lock is released by then, because the
    // handler may send the next request: Send takes the lock, and a new write sets these flags
    // again.
    ClearWriteFlags();
    // Number and tag are set for the duration of the event, so the handler can tell which request
    // it is being answered for.
    m_handOverNo = h.No;
    m_handOverTag = h.Tag;
    h.Event(h.Result.Value, h.Result.Decimals, h.Result.Text);
    m_handOverNo = 0;
    m_handOverTag = 0;
}

// Queues the last result once more, for a caller that saw the acceptance itself. ResultReady is
// not checked here, so the request must have been accepted. If a newer request has been sent
// nothing happens, and the number check in RunHandOver prevents a second delivery.
void TBSCProtocol::DeliverAccepted(int requestNo)
{
    THandOver h;
    h.Ok = true;
    {
        std::lock_guard<std::mutex> g(m_handLock);
        if (requestNo != m_sentNo)
            return;
        h.No = requestNo;
        h.Result = LastResult;
        h.Event = m_sentResult;
        h.Tag = m_sentTag;
    }
    PostHandOver(std::move(h));
}

// Entries lose their event but stay in the queue, because a posted call is still to come for them.
// An event that RunHandOver has already taken out is not reached; calling this on the main thread
// rules that overlap out.
void TBSCProtocol::ForgetRequester(void* requester)
{
    std::lock_guard<std::mutex> g(m_handLock);
    for (THandOver& h : m_pending)
        if (h.Event.Data == requester)
            h.Event = {};
    if (m_sentResult.Data == requester)
        m_sentResult = {};
    if (m_sentFail.Data == requester)
        m_sentFail = {};
}

// A timeout and a delivery can both arrive here for one write; the exchange lets a single caller
// clear and trace it.
void TBSCProtocol::ClearWriteFlags()
{
    if (WriteSent.exchange(false)) {
        WritePending = false;
        TRACE_PLACE("TBSCProtocol::OnReadRltTimer", kTraceFile);
        TraceMessage(2, "%d, Param Write : %d", Address.load(), WritePending.load() ? 1 : 0);
    }
}

// Gives up the current request whether or not it was accepted: an answer already queued is dropped
// by RunHandOver. The maximum keeps the mark from moving backwards.
void TBSCProtocol::SetTimeout()
{
    ClearWriteFlags();
    {
        std::lock_guard<std::mutex> g(m_handLock);
        m_abandoned = std::max(m_abandoned, m_sentNo);
    }
    Unregister();
}

// The test and the giving up share one lock with Accept. Either the reply was accepted first, then
// this answers false and its delivery stands, or the request is given up first and a reply that
// comes later is not delivered.
bool TBSCProtocol::TimeoutUnlessAccepted()
{
    {
        std::lock_guard<std::mutex> g(m_handLock);
        if (ResultReady)
            return false;
        m_abandoned = std::max(m_abandoned, m_sentNo);
    }
    ClearWriteFlags();
    Unregister();
    return true;
}

bool TBSCProtocol::GetParamWrite()
{
    TRACE_PLACE("TBSCProtocol::GetParamWrite", kTraceFile);
    TraceMessage(2, "%d, Param Write : %d", Address.load(), WritePending.load() ? 1 : 0);
    return WritePending;
}

void TBSCProtocol::LockPort()
{
    if (Port)
        Port->Lock.Enter();
}

// Leaves the lock if this thread holds it, so a clean-up path may call this without knowing
// whether LockPort was reached.
void TBSCProtocol::UnlockPort()
{
    if (Port && Port->Lock.HeldByCurrentThread())
        Port->Lock.Leave();
}

// Keeps the setting and the row that shows it in step; the value is taken as given, while the
// limits are applied in OnPropertyChange.
void TBSCProtocol::SetTimeoutTime(int ms)
{
    Timeout = ms;
    if (Rows.Count > PROW_TIMEOUT)
        Rows.Items[PROW_TIMEOUT]->SetValue(std::to_string(ms));
}

void TBSCProtocol::SetRetryCount(int count)
{
    Retry = count;
    if (Rows.Count > PROW_RETRY)
        Rows.Items[PROW_RETRY]->SetValue(std::to_string(count));
}

// The names of these rows start at entry 9 of the list, so row 4, the timeout, takes entry 13. The
// shorter list ends the renaming, and the pointer is kept after the call.
void TBSCProtocol::SetLanguage(TTList<std::string>* texts)
{
    LanguageTexts = texts;
    if (!texts)
        return;
    for (int i = 0; i < PROW_COUNT && i < Rows.Count && 9 + i < texts->Count; ++i)
        Rows.Items[i]->SetName(texts->Items[9 + i]);
}

// The About row asks the caller to show information. An edit of timeout or retry is read into a
// local value first, so a refused text cannot reach the setting that other threads may be reading.
// An accepted one is written back as a plain number and announced through PropChangeEvent.
TPropChangeResult TBSCProtocol::OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    if (index == PROW_ABOUT && (kind == pctButton || kind == pctDblClick))
        return pcrShowInform;
    if ((index == PROW_TIMEOUT || index == PROW_RETRY) && kind == pctEdit && row) {
        // Read as the project file reads it, within the same limits; a refused text leaves the
        // setting as it was, shown again in its row, and is told.
        const TBscSettingRange& r = index == PROW_TIMEOUT ? kBscTimeoutRange : kBscRetryRange;
        std::atomic<int>& setting = index == PROW_TIMEOUT ? Timeout : Retry;
        int value = setting.load();
        const std::string why = ReadMsSetting(r.Row, row->Value, r.Lo, r.Hi, value, "BSC", value);
        if (!why.empty()) {
            row->SetValue(std::to_string(setting.load()));
            if (Tell)
                Tell(3, why);
            return pcrReject;
        }
        setting = value;
        row->SetValue(std::to_string(value));
        PropChangeEvent(row, index, pctListChanged, nullptr);
    }
    return pcrOk;
}

}  // namespace bscdev
