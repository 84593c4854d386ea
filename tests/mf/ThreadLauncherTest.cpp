// The launcher that creates capture threads off the caller's thread, alone
// and under MFSource: the order of jobs, Cancel against waiting and running
// jobs, and a source's Stop racing a launch that has not happened yet.
#include "capture/mf/ThreadLauncher.h"
#include "MFWorldFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane::mftest {
namespace {

// Holds the launcher thread inside a job until Open, so that jobs posted
// meanwhile are waiting.
class Gate {
public:
    explicit Gate(ThreadLauncher& launcher) {
        std::future<void> inside = entered.get_future();
        // The job keeps its own handle: it runs on after the Gate is gone.
        launcher.Post(this, [this, open = opened.get_future().share()] {
            entered.set_value();
            open.wait();
        });
        inside.wait();
    }
    ~Gate() { Open(); }
    void Open() {
        if (!isOpen) {
            isOpen = true;
            opened.set_value();
        }
    }

private:
    std::promise<void> entered;
    std::promise<void> opened;
    bool isOpen = false;
};

TEST(ThreadLauncherTest, RunsJobsInOrderOffTheCallingThread) {
    ThreadLauncher launcher;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> runners;
    std::promise<void> last;
    for (int i = 0; i < 5; ++i) {
        launcher.Post(&order, [&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            runners.push_back(std::this_thread::get_id());
            if (i == 4) {
                last.set_value();
            }
        });
    }
    last.get_future().wait();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& runner : runners) {
        EXPECT_NE(runner, std::this_thread::get_id());
        EXPECT_EQ(runner, runners.front());
    }
}

TEST(ThreadLauncherTest, CancelDropsOnlyTheWaitingJobsOfItsKey) {
    ThreadLauncher launcher;
    int keyA = 0;
    int keyB = 0;
    std::atomic<int> ranA{0};
    std::atomic<int> ranB{0};
    {
        Gate gate(launcher);
        launcher.Post(&keyA, [&] { ++ranA; });
        launcher.Post(&keyB, [&] { ++ranB; });
        launcher.Post(&keyA, [&] { ++ranA; });
        launcher.Cancel(&keyA); // returns at once: nothing of keyA is running
    }
    std::promise<void> drained;
    launcher.Post(&drained, [&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(ranB.load(), 1);
    launcher.Post(&keyA, [&] { ++ranA; });
    ASSERT_TRUE(WaitUntil([&] { return ranA.load() == 1; }));
    EXPECT_EQ(ranA.load(), 1);
    EXPECT_EQ(ranB.load(), 1);
}

TEST(ThreadLauncherTest, CancelWaitsForTheRunningJobOfItsKey) {
    ThreadLauncher launcher;
    int key = 0;
    std::promise<void> entered;
    bool finished = false; // written by the job, read after Cancel: no lock
    launcher.Post(&key, [&] {
        entered.set_value();
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    entered.get_future().wait();
    launcher.Cancel(&key);
    EXPECT_TRUE(finished);
}

// End lets the thread run what was posted before it, and a later Post starts
// a new thread; a launcher nobody posted to runs no thread.
TEST(ThreadLauncherTest, EndRunsTheWaitingJobsAndALaterPostStartsAThreadAgain) {
    ThreadLauncher launcher;
    EXPECT_FALSE(launcher.Running());
    launcher.End(); // nothing to end
    std::atomic<int> ran{0};
    std::thread ending;
    {
        Gate gate(launcher);
        EXPECT_TRUE(launcher.Running());
        launcher.Post(&ran, [&] { ++ran; });
        ending = std::thread([&] { launcher.End(); });
    } // the gate opens: the waiting job runs, then the thread ends
    ending.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(launcher.Running());

    std::promise<std::thread::id> runner;
    launcher.Post(&runner, [&] { runner.set_value(std::this_thread::get_id()); });
    EXPECT_NE(runner.get_future().get(), std::this_thread::get_id());
    EXPECT_TRUE(launcher.Running());
    launcher.End();
    EXPECT_FALSE(launcher.Running());
    launcher.Start();
    EXPECT_TRUE(launcher.Running());
    launcher.Start(); // one thread only
    launcher.End();
    EXPECT_FALSE(launcher.Running());
}

// Posts racing End from several threads: every job runs once, none is lost
// to a thread that was ending, and Cancel never waits for a job of its key
// that never runs.
TEST(ThreadLauncherTest, PostsRacingEndAreNeverLost) {
    ThreadLauncher launcher;
    constexpr int kPerThread = 200;
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                launcher.Post(&ran, [&] { ++ran; });
            }
        });
    }
    std::thread ender([&] {
        for (int i = 0; i < 50; ++i) {
            launcher.End();
            std::this_thread::yield();
        }
    });
    for (auto& poster : posters) {
        poster.join();
    }
    ender.join();
    launcher.End(); // runs whatever still waits
    EXPECT_EQ(ran.load(), 3 * kPerThread);
}

TEST(ThreadLauncherTest, DestructionDropsWaitingJobs) {
    std::atomic<int> ran{0};
    {
        ThreadLauncher launcher;
        Gate gate(launcher);
        launcher.Post(&ran, [&] { ++ran; });
        gate.Open();
    }
    EXPECT_LE(ran.load(), 1); // ran or dropped, never after destruction
}

using LaunchedSourceTest = MFWorldTest;

TEST_F(LaunchedSourceTest, StopBeforeTheLaunchCancelsIt) {
    mfsim::AddDevice(Camera("Cam", "cam"));
    auto launcher = std::make_shared<ThreadLauncher>();
    {
        MFSource source(u"cam", launcher);
        Gate gate(*launcher);
        source.Start();
        // Connecting from Start on, never Idle, while the launch waits.
        EXPECT_EQ(source.GetState(), StateOf(InputState::Connecting));
        source.Stop();
        EXPECT_EQ(source.GetState(), StateOf(InputState::Idle));
        gate.Open();
        launcher->Cancel(&gate); // the gate and anything posted before it ran
        launcher->Cancel(&source);
        CaptureFrame frame;
        EXPECT_FALSE(source.GetFrame(frame));
        EXPECT_EQ(source.GetState(), StateOf(InputState::Idle));
    }
    // The source is gone; the launcher must not have touched it since Stop.
    std::promise<void> done;
    launcher->Post(&done, [&] { done.set_value(); });
    done.get_future().wait();
}

TEST_F(LaunchedSourceTest, RestartWhileTheLaunchWaitsStartsOneThread) {
    mfsim::AddDevice(Camera("Cam", "cam"));
    auto launcher = std::make_shared<ThreadLauncher>();
    MFSource source(u"cam", launcher);
    {
        Gate gate(*launcher);
        source.Start();
        source.RequestStop();
        source.Start(); // completes the stop (cancelling the launch), posts again
        EXPECT_EQ(source.GetState(), StateOf(InputState::Connecting));
    }
    CaptureFrame frame;
    EXPECT_TRUE(WaitUntil([&] { return source.GetFrame(frame); }));
    EXPECT_EQ(source.GetState(), StateOf(InputState::Live));
    source.Stop();
    EXPECT_FALSE(source.GetFrame(frame));
    EXPECT_EQ(source.GetState(), StateOf(InputState::Idle));
}

// Start and Stop in quick turns through the backend, so that Stop meets the
// launch waiting, running and done; ThreadSanitizer watches the hand-over.
TEST_F(LaunchedSourceTest, StopRacingTheLaunchLeavesNothingBehind) {
    mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    for (int i = 0; i < 200; ++i) {
        source->Start();
        if (i % 3 == 1) {
            std::this_thread::yield();
        } else if (i % 3 == 2) {
            source->RequestStop();
        }
        source->Stop();
        CaptureFrame frame;
        ASSERT_FALSE(source->GetFrame(frame)) << "turn " << i;
        ASSERT_EQ(source->GetState(), StateOf(InputState::Idle)) << "turn " << i;
    }
    source->Start();
    CaptureFrame frame;
    EXPECT_TRUE(WaitUntil([&] { return source->GetFrame(frame); }));
}

} // namespace
} // namespace zelvane::mftest
