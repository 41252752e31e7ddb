#pragma once
// The vendor's ASCII serial protocol: check bytes, the four request frames, the two reply parsers
// and the protocol object that every unit of one plug-in instance shares. One request is out on a
// port at a time: the requester holds the port's lock from before its frame-time wait until its
// reply wait has ended.
#include "Clstimecheck.h"
#include "PinzVqx.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bscdev {

enum : uint8_t { STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15 };

// XOR of the bytes; 0 for no bytes.
uint8_t CalcBCC(const uint8_t* data, int count);
// CRC-8 of the 1-Wire bus (reflected 0x8C, initial 0, no final XOR); 0 for no bytes.
uint8_t CalcCRC8(const uint8_t* data, int count);

// What the fixed-width frames can carry: unit addresses 0 to 99, a two-character code (see
// ValidCode), banks 0 to 15, write values of four (BCC) or six (CRC-8) digits with a sign, and
// one decimal point digit.
inline constexpr int kMaxUnitAddress = 99;
inline constexpr int kMaxBank = 15;
inline bool UnitAddressOk(int address) { return address >= 0 && address <= kMaxUnitAddress; }
inline int WriteValueLimit(bool crc) { return crc ? 999999 : 9999; }
bool RequestFits(bool crc, int address, int bank, const std::string& code);
bool WriteFits(bool crc, int value, int decimals);

// Request frames, STX to the check byte; empty when the arguments do not fit the frame.
std::vector<uint8_t> FrameReadBCC(int address, const std::string& code);
std::vector<uint8_t> FrameWriteBCC(int address, const std::string& code, int value);
std::vector<uint8_t> FrameReadCRC(int address, int bank, const std::string& code);
std::vector<uint8_t> FrameWriteCRC(int address, int bank, const std::string& code, int value, int decimals);

// The value characters of a reply as a number; kNotANumber when they are none.
inline constexpr int32_t kNotANumber = -99999999;
int32_t ParseValueChars(const char* chars, int count);

struct TBSCProtocolResult {
    int32_t Value = 0;
    int32_t Decimals = 0;
    std::string Text;
};

// Rows of the protocol's property list.
enum : int { PROW_GENERAL = 0, PROW_NAME, PROW_ABOUT, PROW_CONFIG, PROW_TIMEOUT, PROW_RETRY, PROW_COUNT };

// A protocol setting's limits, one for its row and the project file alike.
struct TBscSettingRange {
    const char* Row;   // the row's name
    const char* File;  // the project file's attribute
    int Lo, Hi, Def;
};
inline constexpr TBscSettingRange kBscTimeoutRange{"Timeout", "TimeOut", 0, 1000, 1000};
inline constexpr TBscSettingRange kBscRetryRange{"Retry", "Retry", -1, 100, 3};

class TBSCProtocol {
public:
    using TResultEvent = TClosure<void(int value, int decimals, const std::string& text)>;
    using TParser = void (TBSCProtocol::*)(uint8_t byte);

    TBSCProtocol();
    virtual ~TBSCProtocol();
    TBSCProtocol(const TBSCProtocol&) = delete;
    TBSCProtocol& operator=(const TBSCProtocol&) = delete;

    TPropList Rows;
    TTList<std::string>* LanguageTexts = nullptr;
    TPinzVqx* Port = nullptr;
    bool Connected = false;
    TTimeCounter* PortStopwatch = nullptr;
    int ParsePosition = 0;
    std::atomic<int> Address{0};
    std::atomic<int> Bank{0};
    char Echo[9] = {};
    std::string RequestCommand;
    std::string RequestCode;
    char ValueChars[256] = {};
    int ValueCount = 0;
    uint8_t Received[256] = {};
    TParser Parser = nullptr;
    TResultEvent FailEvent;
    TResultEvent ResultEvent;
    int32_t ParsedValue = 0;
    int32_t ParsedDecimals = 0;
    std::atomic<int> Timeout{1000};
    std::atomic<int> Retry{3};
    std::string ParsedText;
    std::atomic<bool> WritePending{false};
    std::atomic<bool> WriteSent{false};
    TPropChangeEvent PropChangeEvent;
    // The message panel: a typed setting that is refused is told there.
    std::function<void(int level, const std::string& text)> Tell;
    std::atomic<bool> ResultReady{false};
    TBSCProtocolResult LastResult;

    bool Connect();
    void Disconnect();

    // Send one request; the caller holds the port lock and has set FailEvent and ResultEvent.
    // Each answers the request's number, which its hand-over carries, or 0 when the arguments
    // do not fit the frame: nothing is sent then, no hand-over follows and no earlier reply
    // counts as ready; the requester fails the request itself.
    int ReadDataBCC(int address, const std::string& code);
    int WriteDataBCC(int address, const std::string& code, int value);
    int ReadDataCRC(int address, int bank, const std::string& code);
    int WriteDataCRC(int address, int bank, const std::string& code, int value, int decimals);

    // The requester's wait ran out: a reply that comes later is not parsed, and a hand-over of
    // this request still on its way is dropped.
    void SetTimeout();
    // The requester's wait ran out: SetTimeout unless a reply was accepted meanwhile, decided
    // at once against the parser. True when the request was abandoned.
    bool TimeoutUnlessAccepted();
    // The requester's wait ran out after the reply was accepted: the accepted result is handed
    // over (on the main thread) unless its own hand-over came first.
    void DeliverAccepted(int requestNo);
    bool GetParamWrite();
    void LockPort();
    void UnlockPort();
    void SetTimeoutTime(int ms);
    void SetRetryCount(int count);
    void SetLanguage(TTList<std::string>* texts);
    TPropChangeResult OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);

    // The requester's own word, handed back with the hand-over of its request.
    void SetRequestTag(intptr_t tag) { m_tag = tag; }
    // During a hand-over (main thread): the request's number and the requester's word.
    int HandOverNo() const { return m_handOverNo; }
    intptr_t HandOverTag() const { return m_handOverTag; }
    // Drops hand-overs still on their way to a requester that goes away.
    void ForgetRequester(void* requester);
    // Number of the last request sent.
    int RequestNo() const { return m_requestNo.load(); }

    // What the port calls with received bytes (TPinzRxData records).
    void OnPortRead(void* sender, int channel, int length, const void* data);
    // Bytes 1 to 5 of a reply, alike in both frames: STX, the echoed address and command.
    void ParseHead(int pos, uint8_t byte);
    // Byte k (0 or 1) of the echoed request code; the second checks it.
    void ParseCode(int k, uint8_t byte);
    void AnalProtocolCRC(uint8_t byte);
    void AnalProtocolBCC(uint8_t byte);

private:
    struct THandOver {
        int No = 0;
        bool Ok = false;
        TBSCProtocolResult Result;
        TResultEvent Event;
        intptr_t Tag = 0;
    };

    int Send(const std::vector<uint8_t>& frame, bool write, bool crc, int address, int bank, const std::string& code,
             const char* command, bool traceAddress);
    DoNotifyUpdate ReadEvent() { return DoNotifyUpdate::Of<&TBSCProtocol::OnPortRead>(this); }
    void Unregister();
    void Accept();
    void Fail(const char* why);
    void PostHandOver(THandOver h);
    void RunHandOver();
    void ClearWriteFlags();
    void Restart() { ParsePosition = 0; }
    bool CheckAddress();
    bool CheckCommand();

    std::mutex m_handLock;  // m_pending, m_sent*, m_abandoned
    std::deque<THandOver> m_pending;
    std::atomic<int> m_requestNo{0};
    int m_sentNo = 0;
    TResultEvent m_sentResult, m_sentFail;
    intptr_t m_sentTag = 0;
    intptr_t m_tag = 0;
    std::atomic<bool> m_registered{false};
    int m_abandoned = 0;      // highest request whose wait ran out
    int m_delivered = 0;      // highest request handed over (main thread)
    int m_handOverNo = 0;
    intptr_t m_handOverTag = 0;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

}  // namespace bscdev
