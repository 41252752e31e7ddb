// The request procedure under a fake master: function codes, the queued road's sends and
// retries, the direct road, the port lock and replies that cross to the main thread.
#include "FakeMasterRig.h"
#include "MbDeviceTestSupport.h"

#include "Clstimecheck.h"
#include "CommTestSupport.h"
#include "PortLock.h"
#include "WaitFor.h"
#include "runtime/ClsCommBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace mbdev;

namespace {

// What reaches a requester.
struct TRequester {
    // Holds one comma-ended token per callback, in the order they arrive, so comparing the whole
    // string also proves that nothing else was called. "R2,N0," is a queued result of two bytes
    // followed by the next step with value 0.
    std::string Log;
    // Queued and direct replies are stored apart, so a reply delivered to the wrong event shows as
    // wrong bytes and not just as a wrong token.
    std::vector<uint8_t> Bytes, DirectBytes;
    void Result(int n, const uint8_t* d) { Log += "R" + std::to_string(n) + ","; Bytes.assign(d, d + n); }
    // The suffix records whether a code pointer came with the reason: "F-1n" is reason -1 with a
    // null pointer, and a "c" would mean that a code was passed.
    void Fail(int r, const uint8_t* code) { Log += "F" + std::to_string(r) + (code ? "c" : "n") + ","; }
    void Next(int v) { Log += "N" + std::to_string(v) + ","; }
    void DirectResult(int n, const uint8_t* d) { Log += "DR" + std::to_string(n) + ","; DirectBytes.assign(d, d + n); }
    // Writes the code byte itself, with -1 standing for a null pointer, so "DF1:6," reads as
    // reason 1 with code 6.
    void DirectFail(int r, const uint8_t* code) { Log += "DF" + std::to_string(r) + ":" + std::to_string(code ? *code : -1) + ","; }
    // The four events keep a pointer to this object, so it has to stay alive until the procedure
    // can no longer call it. The next-step event is not bound here because it travels with each
    // queued request; see NextEvent.
    void Bind(TMbmCommProc& p)
    {
        p.OnResult = TMbmCommProc::TResultEvent::Of<&TRequester::Result>(this);
        p.OnFail = TMbmCommProc::TFailEvent::Of<&TRequester::Fail>(this);
        p.OnDirectResult = TMbmCommProc::TResultEvent::Of<&TRequester::DirectResult>(this);
        p.OnDirectFail = TMbmCommProc::TFailEvent::Of<&TRequester::DirectFail>(this);
    }
    TMbmCommProc::TNextEvent NextEvent() { return TMbmCommProc::TNextEvent::Of<&TRequester::Next>(this); }
};

class CommProc : public ::testing::Test {
protected:
    // Waits (bounded) until the master has been handed n answers, without running the event loop:
    // what the answers post to the main thread stays posted.
    bool AnsweredWithoutEvents(int n)
    {
        // The steady clock keeps the 60 second bound right if the system time is changed. The loop
        // sleeps and deliberately does not turn the event loop, as that would run the posted
        // callbacks these tests need to hold back.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Rig.Answered < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Rig.Answered >= n;
    }
    void SetUp() override
    {
        mbtest::EnsureApp();
        Proc.SetMaster(Rig.Master);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a procedure
        // that did not connect.
        ASSERT_TRUE(Proc.Connect());
        Req.Bind(Proc);
    }
    // Declared before Proc and therefore destroyed after it, which keeps the rig's master in place
    // while the procedure is torn down.
    TMasterRig Rig;
    TMbmCommProc Proc;
    TRequester Req;
};

TEST_F(CommProc, FunctionCodeTable)
{
    struct TCase {
        const char* Name;
        std::function<bool(TMbmCommProc&)> Call;
        bool Sent;
        int Function, Quantity;
        std::vector<uint8_t> Data;
    };
    const uint8_t three[] = {1, 2, 3}, four[] = {1, 2, 3, 4}, two[] = {0, 1};
    // Types 1 to 4 of a read become function codes 1 to 4, and type 5 is refused. A coil value of
    // 1 is sent as FF 00, while 0 and 2 go out as plain high and low bytes. A multi write of two
    // bytes falls back to the single write functions, 5 or 6, with the bytes untouched; four bytes
    // go as function 16 with a quantity of 2 registers.
    const std::vector<TCase> cases = {
        {"read coil", [](TMbmCommProc& p) { return p.SendRead(1, 1, 10, 8); }, true, 1, 8, {}},
        {"read input", [](TMbmCommProc& p) { return p.SendRead(1, 2, 10, 8); }, true, 2, 8, {}},
        {"read holding", [](TMbmCommProc& p) { return p.SendRead(1, 3, 10, 2); }, true, 3, 2, {}},
        {"read input reg", [](TMbmCommProc& p) { return p.SendRead(1, 4, 10, 2); }, true, 4, 2, {}},
        {"read bad type", [](TMbmCommProc& p) { return p.SendRead(1, 5, 10, 2); }, false, 0, 0, {}},
        {"coil 1", [](TMbmCommProc& p) { return p.SendWriteSingle(1, 1, 7, 1); }, true, 5, 0, {0xFF, 0x00}},
        {"coil 0", [](TMbmCommProc& p) { return p.SendWriteSingle(1, 1, 7, 0); }, true, 5, 0, {0x00, 0x00}},
        {"coil 2", [](TMbmCommProc& p) { return p.SendWriteSingle(1, 1, 7, 2); }, true, 5, 0, {0x00, 0x02}},
        {"register", [](TMbmCommProc& p) { return p.SendWriteSingle(1, 2, 7, 0x1234); }, true, 6, 0, {0x12, 0x34}},
        {"write bad type", [](TMbmCommProc& p) { return p.SendWriteSingle(1, 3, 7, 1); }, false, 0, 0, {}},
        {"multi 2 bytes", [&](TMbmCommProc& p) { return p.SendWriteMulti(1, 2, 7, 2, two); }, true, 6, 0, {0, 1}},
        {"multi 3 bytes", [&](TMbmCommProc& p) { return p.SendWriteMulti(1, 2, 7, 3, three); }, true, 16, 1, {1, 2, 3}},
        {"multi 4 bytes", [&](TMbmCommProc& p) { return p.SendWriteMulti(1, 2, 7, 4, four); }, true, 16, 2, {1, 2, 3, 4}},
        {"multi coil", [&](TMbmCommProc& p) { return p.SendWriteMulti(1, 1, 7, 2, two); }, true, 5, 0, {0, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The send counter runs on through the table, so a refused call is judged against its
        // value just before the call, not against zero.
        const int before = Rig.Sends;
        Rig.Answer({1, 2});
        ASSERT_TRUE(Proc.LockPort());
        EXPECT_EQ(c.Call(Proc), c.Sent);
        Proc.UnlockPort();
        if (!c.Sent) {
            EXPECT_EQ(Rig.Sends, before);
            // A refused call leaves its scripted answer unused. It has to go, or the next case
            // would be given this one's answer and the rest of the table would be out of step.
            std::lock_guard<std::mutex> l(Rig.Lock);
            Rig.Answers.clear();
            continue;
        }
        const TSent s = Rig.Last();
        EXPECT_EQ(s.Function, c.Function);
        // Reads in the table ask for address 10 and writes for address 7, hence the 3 added for
        // function codes up to 4.
        EXPECT_EQ(s.Address, 7 + (c.Function <= 4 ? 3 : 0));
        // For the single writes, functions 5 and 6, the table's 0 is a filler and not an expected
        // quantity, so it is not compared.
        if (c.Function <= 4 || c.Function == 16) {
            EXPECT_EQ(s.Quantity, c.Quantity);
        }
        EXPECT_EQ(s.Data, c.Data);
    }
    // The queued single write keeps the coil rule too.
    Rig.Answer({0xFF, 0x00});
    ASSERT_TRUE(Proc.SetWriteRequest(2, 1, 9, 1, Req.NextEvent()));
    // The next step is delivered through the main thread, so this wait has to let the event loop
    // turn. Once "N0" is logged the send is over and the rig's last frame can be read.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Req.Log.find("N0") != std::string::npos; })) << Req.Log << " " << Rig.Sends;
    EXPECT_EQ(Rig.Last().Function, 5);
    EXPECT_EQ(Rig.Last().Data, (std::vector<uint8_t>{0xFF, 0x00}));
    EXPECT_TRUE(Rig.LockHeld);
}

// The slave byte is one byte: an address that does not fit 1..255 is refused by every request
// builder, never cut to another unit's (256 to 0, the broadcast; 257 to 1; -1 to 255).
TEST_F(CommProc, AnAddressThatDoesNotFitOneByteSendsNoFrame)
{
    const uint8_t two[] = {0, 1};
    using TCall = std::function<bool(TMbmCommProc&, int slave)>;
    // The first three builders are the direct road and the last three the queued one. The test
    // tells them apart by the "Send" prefix of the name, so a new entry has to follow that naming.
    const std::vector<std::pair<const char*, TCall>> builders = {
        {"SendRead", [](TMbmCommProc& p, int s) { return p.SendRead(s, 3, 10, 1); }},
        {"SendWriteSingle", [](TMbmCommProc& p, int s) { return p.SendWriteSingle(s, 2, 7, 5); }},
        {"SendWriteMulti", [&](TMbmCommProc& p, int s) { return p.SendWriteMulti(s, 2, 7, 2, two); }},
        {"SetReadRequest", [this](TMbmCommProc& p, int s) { return p.SetReadRequest(s, 3, 10, 1, Req.NextEvent()); }},
        {"SetWriteRequest", [this](TMbmCommProc& p, int s) { return p.SetWriteRequest(s, 2, 7, 5, Req.NextEvent()); }},
        {"SetWriteMultiRequest",
         [this](TMbmCommProc& p, int s) { return p.SetWriteMultiRequest(s, 2, 7, {0, 1, 2, 3}, Req.NextEvent()); }},
    };
    // The refused values include those a cut to one byte would turn into a valid looking unit,
    // 65536 giving 0 like 256. The accepted ones, 1 and 255, are the two ends of the range.
    const struct {
        int Slave;
        bool Sent;
    } slaves[] = {{0, false}, {256, false}, {257, false}, {-1, false}, {65536, false}, {1, true}, {255, true}};
    for (const auto& [name, call] : builders)
        for (const auto& c : slaves) {
            SCOPED_TRACE(std::string(name) + " to " + std::to_string(c.Slave));
            size_t before = 0;
            {
                // The count of frames is taken under the rig's lock and in its own scope, so the
                // lock is free again before the call below makes the rig record a frame.
                std::lock_guard<std::mutex> l(Rig.Lock);
                before = Rig.Sent.size();
            }
            Req.Log.clear();
            Rig.Answer({1, 2});
            // The direct road runs under the port lock its caller holds; the queued road takes it itself.
            const bool direct = std::string(name).rfind("Send", 0) == 0;
            if (direct) {
                ASSERT_TRUE(Proc.LockPort());
            }
            // The result is kept and the port released before anything is checked, so a failed
            // check cannot leave the port locked for the following cases.
            const bool sent = call(Proc, c.Slave);
            if (direct)
                Proc.UnlockPort();
            EXPECT_EQ(sent, c.Sent);
            // An accepted queued request is finished by the worker after the call has returned.
            // Waiting for its next step keeps its frames from being counted in the following case.
            if (c.Sent && !direct) {
                ASSERT_TRUE(vqxtest::WaitFor([&] { return Req.Log.find('N') != std::string::npos; })) << Req.Log;
            }
            std::lock_guard<std::mutex> l(Rig.Lock);
            if (c.Sent) {
                ASSERT_GT(Rig.Sent.size(), before);
                // Looks at each frame added since the snapshot, so a repeat sent to a different
                // unit would be caught too.
                for (size_t i = before; i < Rig.Sent.size(); ++i)
                    EXPECT_EQ(Rig.Sent[i].Slave, c.Slave);
            } else {
                EXPECT_EQ(Rig.Sent.size(), before);
            }
            Rig.Answers.clear();
        }
    // A last pass over the whole run: a frame to unit 0 fails here even if it arrived after the
    // case that caused it had been checked.
    std::lock_guard<std::mutex> l(Rig.Lock);
    for (const TSent& s : Rig.Sent)
        EXPECT_NE(s.Slave, 0) << "a frame to the broadcast address";
}

TEST_F(CommProc, QueuedFailuresGiveOneFailThenNext)
{
    // No answer is scripted, so each attempt fails: the first send and two retries make the three
    // sends expected below, and the requester hears of it once.
    ASSERT_TRUE(Proc.SetReadRequest(1, 3, 100, 2, Req.NextEvent()));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Req.Log.find("N0") != std::string::npos; }));
    // Runs whatever was posted after "N0" before the log is compared, so a surplus callback would
    // show up in the exact match.
    vqxtest::RunPosted();
    EXPECT_EQ(Req.Log, "F-1n,N0,");
    EXPECT_EQ(Rig.Sends, 3);
    EXPECT_TRUE(Rig.LockHeld);
    // The worker gave the port back (just after it reported).
    EXPECT_TRUE(vqxtest::PortLockFreeSoon(Rig.Port));

    // One failure, then a reply: the result and the next step, nothing else.
    Req.Log.clear();
    // A single negative number scripts a failed attempt; the next entry answers the retry. The two
    // bytes 00 2A are the one register asked for, hence "R2".
    Rig.Answer({-7});
    Rig.Answer({0x00, 0x2A});
    ASSERT_TRUE(Proc.SetReadRequest(1, 3, 100, 1, Req.NextEvent()));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Req.Log.find("N0") != std::string::npos; }));
    vqxtest::RunPosted();
    EXPECT_EQ(Req.Log, "R2,N0,");
    EXPECT_EQ(Req.Bytes, (std::vector<uint8_t>{0x00, 0x2A}));
}

TEST_F(CommProc, RetryPendingAtDisconnectCallsNothing)
{
    ASSERT_TRUE(Proc.SetReadRequest(1, 3, 100, 2, Req.NextEvent()));
    // The first failure is posted to the main thread; disconnect before it runs.
    ASSERT_TRUE(AnsweredWithoutEvents(1));
    // Still one send: the retry depends on the posted failure being handled on the main thread,
    // and that thread has not turned its event loop yet.
    ASSERT_EQ(Rig.Sends, 1);
    Proc.Disconnect();
    vqxtest::RunPosted();
    // Gives a retry that wrongly survived the disconnect time to send and post its outcome; the
    // second RunPosted would then bring it into the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vqxtest::RunPosted();
    EXPECT_EQ(Req.Log, "");
    EXPECT_EQ(Rig.Sends, 1);
    // Disconnected: nothing is queued or sent any more.
    EXPECT_FALSE(Proc.SetReadRequest(1, 3, 100, 2, Req.NextEvent()));
    EXPECT_FALSE(Proc.SendRead(1, 3, 100, 2));
}

TEST_F(CommProc, QueuedAndDirectRepliesKeepTheirOwnBytes)
{
    Rig.Answer({0xAA, 0xBB});
    ASSERT_TRUE(Proc.SetReadRequest(1, 3, 100, 1, Req.NextEvent()));
    // The queued reply is taken while the main loop is held here.
    ASSERT_TRUE(AnsweredWithoutEvents(1));
    ASSERT_EQ(Rig.Sends, 1);
    // Then a direct request, under the port lock, on this thread.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Rig.Port->Lock.TryEnter(); }, 60000));
    Rig.Port->Lock.Leave();
    Rig.Answer({0xCC, 0xDD, 0xEE, 0xFF});
    ASSERT_TRUE(Proc.LockPort());
    ASSERT_TRUE(Proc.SendRead(1, 3, 200, 2));
    Proc.UnlockPort();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Req.Log.find("DR") != std::string::npos && Req.Log.find("N0") != std::string::npos; }));
    EXPECT_EQ(Req.Bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(Req.DirectBytes, (std::vector<uint8_t>{0xCC, 0xDD, 0xEE, 0xFF}));
    // The direct reply came in while the queued one was still waiting in the main thread's queue.
    // "DR4" stands last because direct results are posted as well and keep their turn; a result
    // handed over on the spot would have been logged first.
    EXPECT_EQ(Req.Log, "R2,N0,DR4,");
}

TEST_F(CommProc, DirectFailureReachesTheSenderAtOnceAndRestartsTheStopwatch)
{
    // Puts some age on the traffic stopwatch, so one that was not restarted by the send would read
    // more than the counter started below.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Rig.Answer({-6});
    TTimeCounter sinceTheSend;
    ASSERT_TRUE(Proc.LockPort());
    ASSERT_TRUE(Proc.SendRead(1, 3, 5, 1));
    Proc.UnlockPort();
    // No main-loop turn was needed.
    EXPECT_EQ(Req.Log, "DF1:6,");
    // Restarted during the send: younger than the send, whatever the machine's speed.
    const double watch = Proc.TrafficWatch->GetElapsed();
    // The stopwatch was read first and this counter second, so the delay between the two readings
    // can only help the comparison and never make it fail.
    EXPECT_LE(watch, sinceTheSend.GetElapsed());
}

TEST_F(CommProc, ARequesterForgottenBeforeItsReplyIsNotCalled)
{
    Rig.Answer({0x00, 0x01});
    ASSERT_TRUE(Proc.SetWriteRequest(1, 2, 3, 1, Req.NextEvent()));
    ASSERT_TRUE(AnsweredWithoutEvents(1));
    ASSERT_EQ(Rig.Sends, 1);
    // The reply is on its way to the main thread; the requester goes away first.
    Proc.Forget(&Req);
    vqxtest::RunPosted();
    EXPECT_EQ(Req.Log, "");
    // Forget also empties the events bound to the requester, checked here on one queued and one
    // direct event, and does not merely drop the pending reply.
    EXPECT_FALSE(Proc.OnResult);
    EXPECT_FALSE(Proc.OnDirectFail);
}

TEST(CommProcAlone, WithoutMasterOrPortEveryCallAnswersFalse)
{
    mbtest::EnsureApp();
    const uint8_t two[] = {0, 1};
    TMbmCommProc none;
    TPinzVqx* master = commtest::CreateFake(PT_MODBUS_MASTER);  // no port above it
    TMbmCommProc orphan;
    orphan.SetMaster(master);
    orphan.Connect();
    // One procedure has no master and the other a master without a port above it; both must refuse
    // each call by returning false. Empty next events will do, as no request gets far enough to
    // use them.
    for (TMbmCommProc* p : {&none, &orphan}) {
        EXPECT_FALSE(p->SetReadRequest(1, 3, 0, 1, {}));
        EXPECT_FALSE(p->SetWriteRequest(1, 2, 0, 1, {}));
        EXPECT_FALSE(p->SendRead(1, 3, 0, 1));
        EXPECT_FALSE(p->SendWriteSingle(1, 2, 0, 1));
        EXPECT_FALSE(p->SendWriteMulti(1, 2, 0, 2, two));
        EXPECT_FALSE(p->LockPort());
    }
    EXPECT_FALSE(none.Connect());
    orphan.Disconnect();
    // The master is deleted on the next line while orphan lives on to the end of the test, so its
    // pointer is cleared first.
    orphan.SetMaster(nullptr);
    delete master;
}

}  // namespace
