// The first family's exchanges against a port that records frames and hands back replies.
#include "ZT8Exchange.h"

#include "CommTestSupport.h"
#include "WaitFor.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>

using namespace recorder;
using commtest::FakeOf;
using vqxtest::WaitFor;

namespace {

// The fixture passes this address to every exchange and the reply helpers repeat it. Bytes such as
// 0xFF and 0x42 in the tests are chosen to differ from it.
constexpr uint8_t kAddress = 3;
constexpr uint16_t kCode = 0x5A17;

// The fake port stands for the wire. Frames the exchange sends are copied into sent, Reply hands
// bytes to the port as if the recorder had sent them, and each Finished signal adds an entry to
// finished. A test therefore plays the recorder step by step: start, look at sent, reply, wait for
// the next frame.
class ZT8Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = commtest::CreateFake(PT_SERIAL);
        ASSERT_NE(port, nullptr);
        FakeOf(port)->OnSend = [this](const void* data, int length) {
            const auto* b = static_cast<const uint8_t*>(data);
            sent.emplace_back(b, b + length);
            // Returning the full length reports the whole frame as sent.
            return length;
        };
        // Ample for the replies the test gives; only a silent recorder's case waits for less.
        MakeExchange(60000);
    }
    void MakeExchange(int replyTimeoutMs)
    {
        // The old exchange is destroyed before the new one is built. Assigning the result of
        // make_unique alone would construct the second while the first was still attached to the
        // same port.
        exchange.reset();
        exchange = std::make_unique<TZT8Exchange>(port, kAddress, replyTimeoutMs);
        // The lambda captures the fixture, so the exchange must be gone before the fixture is.
        // TearDown sees to that.
        QObject::connect(exchange.get(), &TZT8Exchange::Finished, [this](int kind, bool ok, const QString& message) {
            finished.push_back({kind, ok, message});
        });
    }
    void TearDown() override
    {
        // The order matters: the exchange uses the port, and the count of read closures can only
        // be judged after the exchange is gone and before the port is deleted.
        exchange.reset();
        EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0) << "reception closures left on the port";
        delete port;
    }
    void Reply(const TBytes& bytes) { FakeOf(port)->Deliver(bytes); }
    // 0x5A and 0x17 are kCode with its high byte first. The last two bytes are arbitrary; another
    // test completes the same reply with two zeros.
    void UnlockReply() { Reply({kAddress, 0x61, 0x5A, 0x17, 0xAA, 0xBB}); }
    // Seven bytes complete an acknowledge. Only the address and the function are compared, the
    // five after them are just counted.
    void Ack(uint8_t function) { Reply({kAddress, function, 0, 0, 0, 0, 0}); }

    struct TEnd {
        int kind;
        bool ok;
        QString message;
    };
    TPinzVqx* port = nullptr;
    std::unique_ptr<TZT8Exchange> exchange;
    std::vector<TBytes> sent;
    std::vector<TEnd> finished;
};

}  // namespace

TEST_F(ZT8Exchange, LogoSendsUnlockThenSixteenBlocksEachAfterItsAcknowledge)
{
    TBytes logo(4096, 0);
    // Each block gets its own value: bytes 0 to 255 hold 1, bytes 3584 to 3839 hold 15, and block
    // 15 from 3840 on stays zero. A block sent twice or out of order would thus differ from the
    // expected frame.
    for (size_t i = 0; i < 3840; ++i)
        logo[i] = uint8_t(i / 256 + 1);
    exchange->StartLogo(kCode, logo);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], UnlockFrame(kAddress, kCode));
    UnlockReply();
    for (int block = 0; block < 16; ++block) {
        // The unlock frame is counted too, so block 0 is there at size 2 and block 15 at size 17.
        ASSERT_TRUE(WaitFor([&] { return sent.size() == size_t(block) + 2; }, 60000)) << "block " << block;
        EXPECT_EQ(sent.back(), BlockFrame(kAddress, ZT8_FC_LOGO_BLOCK, block, logo));
        // No further block before the acknowledge.
        vqxtest::RunPosted();
        EXPECT_EQ(sent.size(), size_t(block) + 2);
        Ack(ZT8_FC_LOGO_BLOCK);
    }
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }, 60000));
    EXPECT_EQ(finished[0].kind, TZT8Exchange::exLogo);
    EXPECT_TRUE(finished[0].ok);
    EXPECT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent.back()[6], 0);  // the last block carries the appended zero bytes
}

TEST_F(ZT8Exchange, UnlockReplyInPiecesAfterStrayBytesCompletes)
{
    // 512 bytes are two blocks of 256, the smallest buffer here that still has a next block.
    exchange->StartBoot(kCode, TBytes(512, 0x11));
    // Neither byte is the address 3, so the reading of the reply stays at its first step. The real
    // reply then comes as 2, 1 and 3 bytes, and only the sixth may release block 0.
    Reply({0xFF, 0x00});
    Reply({kAddress, 0x61});
    vqxtest::RunPosted();
    EXPECT_EQ(sent.size(), 1u);
    Reply({0x5A});
    Reply({0x17, 0x00, 0x00});
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 2u; }, 60000));
    EXPECT_EQ(sent[1][1], ZT8_FC_BOOT_BLOCK);
    EXPECT_EQ(sent[1][2], 0);
}

TEST_F(ZT8Exchange, WrongAcknowledgeCodeIsIgnored)
{
    exchange->StartBoot(kCode, TBytes(512, 0x11));
    UnlockReply();
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 2u; }, 60000));
    Ack(ZT8_FC_LOGO_BLOCK);  // a logo acknowledge during a boot transfer
    vqxtest::RunPosted();
    EXPECT_EQ(sent.size(), 2u);
    // The block number stands still as well; the ignored acknowledge must not count as progress.
    EXPECT_EQ(exchange->BlockNo(), 0);
    Ack(ZT8_FC_BOOT_BLOCK);
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 3u; }, 60000));
    EXPECT_EQ(sent[2][2], 1);
    // Blocks 0 and 1 make up the 512 bytes, so this second acknowledge ends the exchange instead
    // of bringing a third block.
    Ack(ZT8_FC_BOOT_BLOCK);
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }, 60000));
    EXPECT_TRUE(finished[0].ok);
}

TEST_F(ZT8Exchange, InitSendsAreaAfterUnlockAndEndsOnAnyReply)
{
    exchange->StartInit(kCode, 0);
    UnlockReply();
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 2u; }, 60000));
    EXPECT_EQ(sent[1], InitModeFrame(kAddress, 0));
    // 0x42 is neither the address nor the init function 0x62, which shows that the content of this
    // reply is not looked at.
    Reply({0x42});
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }, 60000));
    EXPECT_EQ(finished[0].kind, TZT8Exchange::exInit);
    EXPECT_TRUE(finished[0].ok);
}

TEST_F(ZT8Exchange, GlyphGoesWithoutUnlock)
{
    exchange->StartGlyph(9, TBytes(32, 0x0F), "1207");
    // The frame is there as soon as StartGlyph returns, with no reply given first.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], GlyphFrame(kAddress, 9, TBytes(32, 0x0F), "1207"));
    Reply({1, 2, 3});
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }, 60000));
    EXPECT_TRUE(finished[0].ok);
}

TEST_F(ZT8Exchange, SilentRecorderEndsEveryExchangeWithAMessage)
{
    // partReply brings an exchange to the point where the silence begins: nothing for a wait on
    // the first frame, an unlock reply for a wait on the second. The lambdas read the exchange
    // member when they are called, so they use the one MakeExchange builds after this table.
    const struct {
        const char* name;
        std::function<void()> start;
        std::function<void()> partReply;
    } cases[] = {
        {"unlock", [&] { exchange->StartLogo(kCode, TBytes(4096)); }, [] {}},
        {"block", [&] { exchange->StartLogo(kCode, TBytes(4096)); }, [&] { UnlockReply(); }},
        {"init", [&] { exchange->StartInit(kCode, 1); }, [&] { UnlockReply(); }},
        {"glyph", [&] { exchange->StartGlyph(0, TBytes(32), "0104"); }, [] {}},
    };
    MakeExchange(300);  // the wait that must run out
    for (const auto& c : cases) {
        // An end left from the previous case would satisfy the wait below at once.
        finished.clear();
        c.start();
        c.partReply();
        ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }, 60000)) << c.name;
        EXPECT_FALSE(finished[0].ok) << c.name;
        EXPECT_FALSE(finished[0].message.isEmpty()) << c.name;
        // One exchange object serves all four cases, so it has to be back at exNone, with no
        // closure left on the port, before the next start.
        EXPECT_EQ(exchange->Running(), TZT8Exchange::exNone) << c.name;
        EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0) << c.name;
    }
}
