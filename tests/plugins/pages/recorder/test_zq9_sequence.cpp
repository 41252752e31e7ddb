// The second family's write sequence against a recording write request.
#include "ZQ9Sequence.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace recorder;
using vqxtest::WaitFor;

namespace {

// Records each write; answers it as the test says.
struct TWriter {
    enum TMode { Confirm, FailOnThread, Silent, Refuse } Mode = Confirm;
    int FailAt = -1;  // index of the write that gets Mode; the others are confirmed
    std::vector<TZQ9Write> Writes;
    std::vector<std::thread> Threads;
    ~TWriter()
    {
        for (auto& t : Threads)
            t.join();
    }
    int Write(TIOList*, int slave, TIOWriteDone done, const uint8_t* data, int length, int objType, int address)
    {
        EXPECT_EQ(slave, -1);
        EXPECT_EQ(objType, 2);
        const int index = int(Writes.size());
        const TMode mode = index == FailAt ? Mode : Confirm;
        if (mode == Refuse)
            return 0;
        Writes.push_back({address, std::vector<uint8_t>(data, data + length)});
        if (mode == Confirm)
            QTimer::singleShot(1, [done] { done(1); });
        else if (mode == FailOnThread)
            Threads.emplace_back([done] { done(0); });
        return 1;
    }
};

// A write's wait is ample where every write is answered; a silent write's case gives the writes
// that are answered before it 5 s each, and waits that long for the silent one.
struct TRun {
    TWriter writer;
    TZQ9Sequence sequence;
    std::vector<std::pair<bool, QString>> ends;
    explicit TRun(int writeTimeoutMs = 60000) : sequence(nullptr, writeTimeoutMs)
    {
        sequence.SetWriteRequest(TIOWriteEvent::Of<&TWriter::Write>(&writer));
        QObject::connect(&sequence, &TZQ9Sequence::Finished,
                         [this](bool ok, const QString& message) { ends.push_back({ok, message}); });
    }
};

}  // namespace

TEST(ZQ9Sequence, RunsEveryWriteInOrder)
{
    TRun run;
    ASSERT_TRUE(run.sequence.Start(ZQ9BootDownload(std::vector<uint8_t>(4800, 1))));
    EXPECT_FALSE(run.sequence.Start(ZQ9BootDelete(1)));  // one at a time
    ASSERT_TRUE(WaitFor([&] { return !run.ends.empty(); }, 60000));
    EXPECT_TRUE(run.ends[0].first);
    ASSERT_EQ(run.writer.Writes.size(), 48u);
    EXPECT_EQ(run.writer.Writes.front().Register, 7000);
    EXPECT_EQ(run.writer.Writes.back().Register, 9350);
}

TEST(ZQ9Sequence, FailedRefusedOrUnansweredWriteEndsWithAMessage)
{
    const struct {
        const char* name;
        TWriter::TMode mode;
        size_t writes;
    } cases[] = {{"failed", TWriter::FailOnThread, 2}, {"unanswered", TWriter::Silent, 2}, {"refused", TWriter::Refuse, 1}};
    for (const auto& c : cases) {
        TRun run(5000);
        run.writer.Mode = c.mode;
        run.writer.FailAt = 1;
        ASSERT_TRUE(run.sequence.Start(ZQ9UnitDelete(4, 0x1234)));
        ASSERT_TRUE(WaitFor([&] { return !run.ends.empty(); }, 60000)) << c.name;
        EXPECT_FALSE(run.ends[0].first) << c.name;
        EXPECT_TRUE(run.ends[0].second.contains("6004")) << c.name << ": " << run.ends[0].second.toStdString();
        EXPECT_EQ(run.writer.Writes.size(), c.writes) << c.name;
        EXPECT_FALSE(run.sequence.Running());
        vqxtest::RunPosted();
        EXPECT_EQ(run.ends.size(), 1u) << c.name;
    }
}
