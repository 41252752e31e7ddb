// Check bytes, request frames and the two reply parsers fed byte by byte.
#include "BscProtocol.h"
#include "BscTestSupport.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

using namespace bscdev;

namespace {

std::string Text(const std::vector<uint8_t>& f) { return std::string(f.begin(), f.end()); }

TEST(BscFrames, RequestFramesCarryTheirTextAtFixedPlacesAndTheirCheckByte)
{
    struct TCase {
        std::vector<uint8_t> Frame;
        std::string Body;
        uint8_t Check;  // from an independent bitwise computation
    };
    const TCase cases[] = {
        {FrameReadBCC(1, "X1"), "01RXX1", 0x63},
        {FrameReadCRC(1, 0, "X1"), "01RX0X1+0000000", 0x85},
        {FrameWriteBCC(1, "X1", -12), "01WXX1-0012", 0x48},
        {FrameWriteCRC(1, 0, "X1", -12, 1), "01WX0X1-0000121", 0xEE},
        {FrameWriteBCC(1, "X1", 0), "01WXX1 0000", 0x46},
        {FrameWriteCRC(1, 0, "X1", 250, 2), "01WX0X1+0002502", 0x8A},
        {FrameWriteBCC(7, "A2", -5), "07WXA2-0005", 0x52},
        {FrameReadCRC(12, 10, "P1"), "12RXaP1+0000000", 0xA3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        ASSERT_EQ(c.Frame.size(), c.Body.size() + 3);
        EXPECT_EQ(c.Frame.front(), STX);
        EXPECT_EQ(Text(c.Frame).substr(1, c.Body.size()), c.Body);
        EXPECT_EQ(c.Frame[c.Body.size() + 1], ETX);
        EXPECT_EQ(c.Frame.back(), c.Check);
    }
}

// At the edges of the fixed widths a frame is whole; past them none is made, and the protocol
// sends nothing for such a request.
TEST(BscFrames, RequestsPastTheFixedWidthsMakeNoFrame)
{
    struct TCase {
        std::vector<uint8_t> Frame;
        const char* Body;  // null: no frame
    };
    const TCase cases[] = {
        {FrameReadBCC(99, "X1"), "99RXX1"},
        {FrameReadBCC(0, "X1"), "00RXX1"},
        {FrameReadBCC(100, "X1"), nullptr},
        {FrameReadBCC(-1, "X1"), nullptr},
        {FrameReadBCC(1, "X"), nullptr},
        {FrameReadBCC(1, "X12"), nullptr},
        {FrameReadBCC(1, ""), nullptr},
        {FrameReadCRC(99, 15, "X1"), "99RXfX1+0000000"},
        {FrameReadCRC(1, 16, "X1"), nullptr},
        {FrameReadCRC(1, -1, "X1"), nullptr},
        {FrameReadCRC(100, 0, "X1"), nullptr},
        {FrameWriteBCC(1, "X1", 9999), "01WXX1 9999"},
        {FrameWriteBCC(1, "X1", -9999), "01WXX1-9999"},
        {FrameWriteBCC(1, "X1", 10000), nullptr},
        {FrameWriteBCC(1, "X1", -10000), nullptr},
        {FrameWriteCRC(1, 0, "X1", 999999, 9), "01WX0X1+9999999"},
        {FrameWriteCRC(1, 0, "X1", -999999, 0), "01WX0X1-9999990"},
        {FrameWriteCRC(1, 0, "X1", 1000000, 0), nullptr},
        {FrameWriteCRC(1, 0, "X1", -1000000, 0), nullptr},
        {FrameWriteCRC(1, 0, "X1", 5, 10), nullptr},
        {FrameWriteCRC(1, 0, "X1", 5, -1), nullptr},
        {FrameWriteCRC(1, 0, "X12", 5, 0), nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(i);
        if (!c.Body) {
            EXPECT_TRUE(c.Frame.empty());
            continue;
        }
        ASSERT_EQ(c.Frame.size(), std::strlen(c.Body) + 3);
        EXPECT_EQ(Text(c.Frame).substr(1, std::strlen(c.Body)), c.Body);
    }

    TBSCProtocol p;
    EXPECT_EQ(p.ReadDataBCC(100, "X1"), 0);
    EXPECT_EQ(p.ReadDataCRC(1, 0, "X"), 0);
    EXPECT_EQ(p.WriteDataBCC(1, "X1", 12340), 0);
    p.WritePending = true;  // as the writer sets it before it sends
    EXPECT_EQ(p.WriteDataCRC(1, 0, "X1", 1234567, 0), 0);
    EXPECT_FALSE(p.WritePending) << "a refused write leaves the grid free";
    EXPECT_EQ(p.RequestNo(), 0);
    EXPECT_GT(p.ReadDataBCC(1, "X1"), 0);
}

TEST(BscFrames, CheckFunctions)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CalcCRC8(digits, 9), 0xA1);
    EXPECT_EQ(CalcBCC(digits, 9), '1' ^ '2' ^ '3' ^ '4' ^ '5' ^ '6' ^ '7' ^ '8' ^ '9');
    EXPECT_EQ(CalcCRC8(digits, 0), 0);
    EXPECT_EQ(CalcBCC(digits, 0), 0);
    EXPECT_EQ(CalcCRC8(nullptr, 5), 0);
    EXPECT_EQ(CalcBCC(nullptr, 5), 0);
}

TEST(BscFrames, ValueCharacters)
{
    EXPECT_EQ(ParseValueChars("+000250", 7), 250);
    EXPECT_EQ(ParseValueChars("-000012", 7), -12);
    EXPECT_EQ(ParseValueChars(" 0012", 5), 12);
    EXPECT_EQ(ParseValueChars("-0005", 5), -5);
    EXPECT_EQ(ParseValueChars(" BURN", 5), kNotANumber);
    EXPECT_EQ(ParseValueChars("+00A250", 7), kNotANumber);
    EXPECT_EQ(ParseValueChars("     ", 5), kNotANumber);
}

// Reply bytes: ACK, STX, body, ETX and the check byte over what the mode covers.
std::vector<uint8_t> CrcReply(const std::string& body)
{
    // Sized first: g++ 12 at -O3 takes an insert after a two-byte list for a write past it.
    std::vector<uint8_t> r(body.size() + 2);
    r[0] = ACK;
    r[1] = STX;
    std::copy(body.begin(), body.end(), r.begin() + 2);
    r.push_back(ETX);
    r.push_back(CalcCRC8(r.data() + 2, static_cast<int>(r.size()) - 2));
    return r;
}

std::vector<uint8_t> BccReply(const std::string& body, bool withCheck = true)
{
    // Sized first: g++ 12 at -O3 takes an insert after a two-byte list for a write past it.
    std::vector<uint8_t> r(body.size() + 2);
    r[0] = ACK;
    r[1] = STX;
    std::copy(body.begin(), body.end(), r.begin() + 2);
    r.push_back(ETX);
    if (withCheck)
        r.push_back(CalcBCC(r.data(), static_cast<int>(r.size())));
    return r;
}

struct TParse {
    const char* Name;
    bool Crc;
    std::vector<uint8_t> Bytes;
    std::string Log;  // hand-overs
    int Value;
    int Decimals;
    std::string Text;
};

TEST(BscParser, RepliesByteByByte)
{
    std::vector<uint8_t> badCrc = CrcReply("01RD0X1+0002502");
    badCrc.back() ^= 1;
    std::vector<uint8_t> badBcc = BccReply("01RDX1 00121");
    badBcc.back() ^= 1;
    std::vector<uint8_t> noise{0x33, ACK, 0x44};
    std::vector<uint8_t> noisy = noise;
    const std::vector<uint8_t> good = CrcReply("01RD0X1+0002502");
    noisy.insert(noisy.end(), good.begin(), good.end());
    std::vector<uint8_t> otherAddress = CrcReply("02RD0X1+0000011");
    otherAddress.insert(otherAddress.end(), good.begin(), good.end());
    std::vector<uint8_t> bccTail = BccReply("01RDX1 0007", false);
    bccTail.push_back(0xEE);  // not examined

    const TParse cases[] = {
        {"crc value", true, CrcReply("01RD0X1+0002502"), "R", 250, 2, "+000250"},
        {"crc negative", true, CrcReply("01RD0X1-0000121"), "R", -12, 1, "-000012"},
        {"crc letters", true, CrcReply("01RD0X1+ABCDEF0"), "R", kNotANumber, 0, "+ABCDEF"},
        {"crc nak", true, {NAK}, "F", 0, -1, ""},
        {"crc bad check", true, badCrc, "F", 0, -1, ""},
        {"crc noise first", true, noisy, "R", 250, 2, "+000250"},
        {"crc other address first", true, otherAddress, "R", 250, 2, "+000250"},
        {"crc other command", true, CrcReply("01WD0X1+0002502"), "", 0, 0, ""},
        {"crc other code", true, CrcReply("01RD0X2+0002502"), "", 0, 0, ""},
        {"crc other bank", true, CrcReply("01RD1X1+0002502"), "", 0, 0, ""},
        {"bcc value", false, BccReply("01RDX1 00121"), "R", 12, 1, " 0012"},
        {"bcc without point", false, bccTail, "R", 7, -1, " 0007"},
        {"bcc nak ignored", false, {NAK}, "", 0, 0, ""},
        {"bcc bad check", false, badBcc, "F", 0, -1, ""},
        {"bcc letters", false, BccReply("01RDX1 BURN0"), "R", kNotANumber, 0, " BURN"},
    };
    for (const TParse& c : cases) {
        SCOPED_TRACE(c.Name);
        TBSCProtocol p;
        bsctest::TRecorder rec;
        rec.Arm(p);
        if (c.Crc)
            p.ReadDataCRC(1, 0, "X1");
        else
            p.ReadDataBCC(1, "X1");
        for (uint8_t b : c.Bytes)
            c.Crc ? p.AnalProtocolCRC(b) : p.AnalProtocolBCC(b);
        vqxtest::RunPosted();
        EXPECT_EQ(rec.Log, c.Log);
        if (c.Log == "R") {
            EXPECT_EQ(rec.Value, c.Value);
            EXPECT_EQ(rec.Decimals, c.Decimals);
            EXPECT_EQ(rec.Text, c.Text);
            EXPECT_TRUE(p.ResultReady);
        }
    }
}

TEST(BscParser, HighBanksMatchTheCharacterSent)
{
    TBSCProtocol p;
    bsctest::TRecorder rec;
    rec.Arm(p);
    p.ReadDataCRC(3, 11, "P1");
    for (uint8_t b : CrcReply("03RDbP1+0000042"))
        p.AnalProtocolCRC(b);
    vqxtest::RunPosted();
    EXPECT_EQ(rec.Log, "R");
    EXPECT_EQ(rec.Value, 4);
    EXPECT_EQ(rec.Decimals, 2);
}

// A reply handed over once: when the requester's wait ran out after the reply was accepted,
// its own delivery and the parser's carry one number and only the first is delivered.
TEST(BscParser, AnAcceptedReplyIsHandedOverOnce)
{
    TBSCProtocol p;
    bsctest::TRecorder rec;
    rec.Arm(p);
    const int no = p.ReadDataCRC(1, 0, "X1");
    for (uint8_t b : CrcReply("01RD0X1+0002502"))
        p.AnalProtocolCRC(b);
    ASSERT_TRUE(p.ResultReady);
    EXPECT_FALSE(p.TimeoutUnlessAccepted());  // accepted: not abandoned
    p.DeliverAccepted(no);  // the requester's own delivery, before the main thread ran
    vqxtest::RunPosted();
    EXPECT_EQ(rec.Log, "R");

    // A reply accepted after the requester gave the request up is not handed over.
    p.ReadDataCRC(1, 0, "X1");
    EXPECT_TRUE(p.TimeoutUnlessAccepted());
    for (uint8_t b : CrcReply("01RD0X1+0000072"))
        p.AnalProtocolCRC(b);
    vqxtest::RunPosted();
    EXPECT_EQ(rec.Log, "R");

    // The next request starts clean; a hand-over of an abandoned request is dropped.
    const int next = p.ReadDataCRC(1, 0, "X1");
    EXPECT_EQ(next, no + 2);
    for (uint8_t b : CrcReply("01RD0X1+0000072"))
        p.AnalProtocolCRC(b);
    p.SetTimeout();
    vqxtest::RunPosted();
    EXPECT_EQ(rec.Log, "R");
}

// A request whose frame cannot be built is not sent, and the reply accepted for the request
// before does not answer it: nothing is ready, the give-up abandons it and no hand-over comes.
TEST(BscParser, AnUnframeableRequestAfterAnAcceptedReplyIsNotAnswered)
{
    struct TCase {
        const char* Name;
        std::function<int(TBSCProtocol&)> Request;
        bool Write;
    };
    const TCase cases[] = {
        {"read bank 16", [](TBSCProtocol& p) { return p.ReadDataCRC(1, 16, "X1"); }, false},
        {"read bank -1", [](TBSCProtocol& p) { return p.ReadDataCRC(1, -1, "X1"); }, false},
        {"crc read code cut short", [](TBSCProtocol& p) { return p.ReadDataCRC(1, 0, "X"); }, false},
        {"bcc read code cut short", [](TBSCProtocol& p) { return p.ReadDataBCC(1, "X"); }, false},
        {"write bank 16", [](TBSCProtocol& p) { return p.WriteDataCRC(1, 16, "X1", 5, 0); }, true},
        {"write bank -1", [](TBSCProtocol& p) { return p.WriteDataCRC(1, -1, "X1", 5, 0); }, true},
        {"bcc write code cut short", [](TBSCProtocol& p) { return p.WriteDataBCC(1, "X", 5); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBSCProtocol p;
        bsctest::TRecorder rec;
        rec.Arm(p);
        p.ReadDataCRC(1, 0, "X1");
        for (uint8_t b : CrcReply("01RD0X1+0002502"))
            p.AnalProtocolCRC(b);
        vqxtest::RunPosted();
        ASSERT_EQ(rec.Log, "R");
        ASSERT_TRUE(p.ResultReady);

        if (c.Write)
            p.WritePending = true;  // as the writer sets it before it sends
        EXPECT_EQ(c.Request(p), 0);
        EXPECT_FALSE(p.ResultReady);
        EXPECT_FALSE(p.WritePending) << "the grid is not held for a write that never went out";
        EXPECT_TRUE(p.TimeoutUnlessAccepted()) << "abandoned, not answered";
        vqxtest::RunPosted();
        EXPECT_EQ(rec.Log, "R") << "no second hand-over";
    }
}

TEST(BscProtocolRows, SettingsRowsAndEdits)
{
    TBSCProtocol p;
    ASSERT_EQ(p.Rows.Count, PROW_COUNT);
    EXPECT_EQ(std::string(p.Rows.Items[PROW_NAME]->Value), "BSC Protocol");
    EXPECT_EQ(std::string(p.Rows.Items[PROW_TIMEOUT]->Unit), "msec");
    EXPECT_EQ(p.OnPropertyChange(p.Rows.Items[PROW_ABOUT], PROW_ABOUT, pctButton, nullptr), pcrShowInform);
    p.Rows.Items[PROW_TIMEOUT]->SetValue("250");
    p.OnPropertyChange(p.Rows.Items[PROW_TIMEOUT], PROW_TIMEOUT, pctEdit, nullptr);
    EXPECT_EQ(p.Timeout, 250);
    p.Rows.Items[PROW_RETRY]->SetValue("abc");
    p.OnPropertyChange(p.Rows.Items[PROW_RETRY], PROW_RETRY, pctEdit, nullptr);
    EXPECT_EQ(p.Retry, 3);
    p.SetRetryCount(-1);
    EXPECT_EQ(std::string(p.Rows.Items[PROW_RETRY]->Value), "-1");
}

}  // namespace
