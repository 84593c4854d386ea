// The end of the library's use (the host's unload), and the end of its last
// user: after the hub's Shutdown, and after the last RemoveUser, no thread of
// the hub, the Media Foundation backend (its launcher) or any source (capture
// threads) is left in the process, whatever state the sources were in, and a
// later user brings everything back.
#include "MFWorldFixture.h"
#include "capture/CaptureHub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <thread>

namespace zelvane::mftest {
namespace {

using MFHubShutdownTest = MFWorldTest;

// Threads of this process now (Linux).
std::ptrdiff_t ThreadCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
}

// The count before the first user. A thread is started and joined first:
// ThreadSanitizer starts its own background thread with the process's first
// thread, and that one must not count as ours.
std::ptrdiff_t ThreadCountBeforeUse() {
    std::thread([] {}).join();
    return ThreadCount();
}

TEST_F(MFHubShutdownTest, NoThreadOutlivesShutdownAndALaterUserStartsAfresh) {
    mfsim::AddDevice(Camera("Live Cam", "live"));
    // One that is refused at every open (the source waits to retry), one
    // whose reads block until its signal returns.
    mfsim::InjectFault(mfsim::AddDevice(Camera("Busy Cam", "busy")), mfsim::Fault::OpenRefused,
                       mfsim::kAlways);
    const mfsim::DeviceId dark = mfsim::AddDevice(Camera("Dark Card", "dark"));
    const std::ptrdiff_t before = ThreadCountBeforeUse();
    // Nobody marks the sources as used: with the project clock standing still
    // the hub does not park them however slowly their first frames come.
    testclock::Freeze();

    CaptureHub hub({CreateMFBackend});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hub.AddUser();
        SourceLease live = hub.AcquireSource("mf:live");
        SourceLease waiting = hub.AcquireSource("mf:busy");
        SourceLease blocked = hub.AcquireSource("mf:dark");
        ASSERT_NE(live, nullptr);
        ASSERT_NE(waiting, nullptr);
        ASSERT_NE(blocked, nullptr);
        CaptureFrame frame;
        ASSERT_TRUE(WaitUntil([&] { return live->GetFrame(frame) && blocked->GetFrame(frame); }));
        mfsim::SetSignal(dark, mfsim::Signal::LostBlocking);
        EXPECT_GT(ThreadCount(), before);

        // Released or still held by an instance that never said goodbye.
        hub.ReleaseSource(live);
        hub.Shutdown();
        waiting.reset();
        blocked.reset();
        mfsim::SetSignal(dark, mfsim::Signal::Present);
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }))
            << ThreadCount() << " threads, " << before << " before the first user";
    }
}

// The backends stay built from one user to the next, their threads do not.
TEST_F(MFHubShutdownTest, NoThreadOutlivesTheLastUserAndTheNextUserStartsThemAgain) {
    mfsim::AddDevice(Camera("Live Cam", "live"));
    mfsim::InjectFault(mfsim::AddDevice(Camera("Busy Cam", "busy")), mfsim::Fault::OpenRefused,
                       mfsim::kAlways);
    const std::ptrdiff_t before = ThreadCountBeforeUse();
    testclock::Freeze(); // nothing parked or released by the clock meanwhile

    CaptureHub hub({CreateMFBackend});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        hub.AddUser();
        hub.AddUser(); // a second instance
        SourceLease liveLease = hub.AcquireSource("mf:live");
        SourceLease waiting = hub.AcquireSource("mf:busy");
        ASSERT_NE(liveLease, nullptr);
        std::shared_ptr<CaptureSource> live = liveLease.Shared();
        ASSERT_NE(waiting, nullptr);
        CaptureFrame frame;
        ASSERT_TRUE(WaitUntil([&] { return live->GetFrame(frame); }));
        ASSERT_TRUE(
            WaitUntil([&] { return waiting->GetState() == StateOf(InputState::InUseElsewhere); }));
        // The hub's thread, the launcher and two capture threads.
        EXPECT_GE(ThreadCount(), before + 4);

        hub.ReleaseSource(liveLease);
        hub.RemoveUser();
        EXPECT_GE(ThreadCount(), before + 3) << "one user left: capture goes on";
        // The last instance goes without giving back what it holds.
        hub.RemoveUser();
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }))
            << ThreadCount() << " threads, " << before << " before the first user";
        EXPECT_EQ(live->GetState(), StateOf(InputState::Idle));
        EXPECT_EQ(waiting->GetState(), StateOf(InputState::Idle));
        live.reset();
        waiting.reset();
    }
    EXPECT_EQ(hub.GetDevices().size(), 2u);
}

} // namespace
} // namespace zelvane::mftest
