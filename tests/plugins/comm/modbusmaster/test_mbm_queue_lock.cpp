// The receive queue's lock: a plain lock of its owner, and every wait for it is bounded, also
// without a time-out of its own.
#include "modbusmaster/Mbm/ClsMbm.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(MbmQueueLock, AHolderThatNeverLetsGoCostsTheDefaultTimeOutOnly)
{
    mbm::TSharedMemory owner("MBMLockTest");
    ASSERT_TRUE(owner.Open(64, true));
    mbm::TSharedMemory view("MBMLockTest");
    view.ShareRing(owner);
    ASSERT_TRUE(view.Open(64, false));
    ASSERT_EQ(view.Timeout, -1);

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        held = owner.RequestOwnership();
        // Far past any load: the lock is let go only once the wait below has ended.
        vqxtest::WaitFor([&] { return release.load(); }, 120000);
        owner.ReleaseOwnership();
    });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return held.load(); }));

    // Another master's queue has a lock of its own, whatever its name.
    mbm::TSharedMemory other("MBMLockTest");
    ASSERT_TRUE(other.Open(64, true));
    other.Timeout = 0;
    EXPECT_TRUE(other.RequestOwnership());
    other.ReleaseOwnership();

    // The wait's deadline is on the system clock: it is measured on that clock, so a step of the
    // steady one (or a host that held the machine) cannot make it look short.
    const auto t0 = std::chrono::system_clock::now();
    EXPECT_FALSE(view.RequestOwnership()) << "the holder still holds it: only the time-out ends the wait";
    const auto waited = std::chrono::system_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(mbm::TSharedMemory::kDefaultLockTimeoutMs));
    EXPECT_LT(waited, std::chrono::seconds(60)) << "the wait is bounded";
    release = true;
    holder.join();
    EXPECT_TRUE(view.RequestOwnership());
    view.ReleaseOwnership();
}
