// Thread lifecycle: the last RemoveUser, Shutdown from any state, an AddUser
// racing a RemoveUser, and many threads using the hub at once.
#include "HubFixture.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace zelvane::test {
namespace {

using std::chrono::milliseconds;

TEST_F(HubTest, TheLastRemoveUserReturnsAfterEverySourceStoppedWhileTheListStaysAvailable) {
    StartHub();
    hub->AddUser();
    auto a = hub->AcquireSource("fake:a");
    auto leaseB = hub->AcquireSource("fake:b");
    const std::shared_ptr<CaptureSource> b = leaseB.Shared();
    hub->ReleaseSource(leaseB); // released but inside its window: still pooled
    Fake(a).stopDelayMs.store(300);
    const std::uint64_t version = hub->GetDevicesVersion();

    hub->RemoveUser(); // not the last one
    NextTurn();
    EXPECT_TRUE(Fake(a).Running());

    std::atomic<bool> returned{false};
    std::thread last([&] {
        hub->RemoveUser();
        returned.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return Fake(a).StopCalls() > 0; }));
    // The final turn stops sources outside the main lock: the device list
    // still answers while the join is under way.
    EXPECT_EQ(hub->GetDevices().size(), 2u);
    EXPECT_EQ(hub->GetDevicesVersion(), version);
    last.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(Fake(a).Running());
    EXPECT_FALSE(Fake(b).Running());
    EXPECT_EQ(Fake(a).Stops(), 1);
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
    EXPECT_FALSE(CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_EQ(hub->GetDevices().size(), 2u);
    EXPECT_EQ(hub->GetDevicesVersion(), version);
}

// Stopping one source after another would add up their stop times: every
// source is asked to stop before the hub waits for any of them.
TEST_F(HubTest, TheLastTurnAndShutdownAskEverySourceToStopBeforeWaitingForAny) {
    for (int i = 0; i < 6; ++i) {
        family->AddDevice("fake:s" + std::to_string(i), "Cam " + std::to_string(i));
    }
    for (const bool viaShutdown : {false, true}) {
        SCOPED_TRACE(viaShutdown ? "Shutdown" : "last RemoveUser");
        StartHub();
        hub->RequestRefresh();
        NextTurn();
        std::vector<std::shared_ptr<CaptureSource>> held;
        for (int i = 0; i < 6; ++i) {
            SourceLease lease = hub->AcquireSource("fake:s" + std::to_string(i));
            ASSERT_TRUE(lease);
            held.push_back(lease.Shared());
            hub->ReleaseSource(lease);
        }
        for (const auto& source : held) {
            ASSERT_EQ(Fake(source).StopRequests(), 0);
        }
        if (viaShutdown) {
            hub->Shutdown();
        } else {
            hub->RemoveUser();
        }
        std::int32_t asked = 0;
        for (const auto& source : held) {
            EXPECT_FALSE(Fake(source).Running());
            asked += Fake(source).StopRequests();
        }
        EXPECT_EQ(asked, 6);
        // Every Stop saw all six requests of this round already made.
        const std::int32_t all = Fake(held.back()).FamilyRequestsSeenAtStop();
        EXPECT_EQ(all, viaShutdown ? 12 : 6);
        for (const auto& source : held) {
            EXPECT_EQ(Fake(source).FamilyRequestsSeenAtStop(), all)
                << "a Stop came before the last request";
        }
        held.clear();
        hub.reset();
    }
}

TEST_F(HubTest, ShutdownStopsEverythingFromAnyStateDropsTheBackendsAndTheHubCanBeUsedAgain) {
    enum class State {
        NeverRegistered,
        Registered,
        Holding,
        Parked,
        RestartPending,
        AfterLastUser,
        AfterShutdown
    };
    const State states[] = {State::NeverRegistered, State::Registered,     State::Holding,
                            State::Parked,          State::RestartPending, State::AfterLastUser,
                            State::AfterShutdown};
    for (State state : states) {
        SCOPED_TRACE(static_cast<int>(state));
        hub = std::make_unique<CaptureHub>(
            std::vector<BackendFactory>{fake::NoBackendFactory(), family->Factory()});
        SourceLease held;
        if (state != State::NeverRegistered) {
            hub->AddUser();
        }
        switch (state) {
        case State::NeverRegistered:
        case State::Registered:
            break;
        case State::Holding:
            held = hub->AcquireSource("fake:a");
            hub->AcquireSource("fake:b").reset();
            break;
        case State::Parked:
            held = hub->AcquireSource("fake:a");
            testclock::Advance(3 * kSec);
            NextTurn();
            ASSERT_TRUE(Parked(held));
            break;
        case State::RestartPending:
            held = hub->AcquireSource("fake:a");
            hub->RequestRestart(held.Shared());
            break;
        case State::AfterLastUser:
            held = hub->AcquireSource("fake:a");
            hub->RemoveUser();
            break;
        case State::AfterShutdown:
            held = hub->AcquireSource("fake:a");
            hub->Shutdown();
            break;
        }
        hub->Shutdown();
        EXPECT_FALSE(CaptureHubProbe::ThreadRunning(*hub));
        EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
        // The backends (and any thread of theirs) are gone too.
        EXPECT_EQ(family->BackendsAlive(), 0);
        for (const auto& opened : family->Opened()) {
            EXPECT_FALSE(opened->Running());
            EXPECT_EQ(opened->Starts(), opened->Stops());
        }
        hub->RemoveUser(); // a late unregistration is harmless
        if (held) {
            hub->ReleaseSource(held); // and so is a late release
        }

        // Registering again brings the thread and the list back.
        hub->AddUser();
        EXPECT_TRUE(CaptureHubProbe::ThreadRunning(*hub));
        EXPECT_EQ(family->BackendsAlive(), 1);
        EXPECT_EQ(hub->GetDevices().size(), 2u);
        auto again = hub->AcquireSource("fake:a");
        ASSERT_TRUE(again);
        EXPECT_TRUE(Fake(again).Running());
        hub->ReleaseSource(again);
        hub->RemoveUser();
        EXPECT_FALSE(CaptureHubProbe::ThreadRunning(*hub));
        hub.reset();
    }
}

// The last RemoveUser sets the stop request while the hub thread is busy
// outside its lock (here: parking a slow source) and then joins it. An
// AddUser arriving in that window must not clear the request before the old
// thread has seen it, or that thread would never end and the join would hang.
TEST_F(HubTest, AnAddUserDuringTheLastRemoveUsersJoinWaitsAndStartsExactlyOneThread) {
    StartHub();
    auto a = hub->AcquireSource("fake:a");
    Fake(a).stopDelayMs.store(300);
    testclock::Advance(2 * kSec + 1);
    hub->Wake();
    ASSERT_TRUE(WaitUntil([&] { return Fake(a).StopCalls() > 0; })); // parking under way

    std::thread remover([&] { hub->RemoveUser(); });
    // The remover has set the request and is joining the busy thread.
    ASSERT_TRUE(WaitUntil([&] { return CaptureHubProbe::StopRequested(*hub); }));
    hub->AddUser(); // waits for the old thread to end
    EXPECT_EQ(Fake(a).Stops(), 1);
    remover.join();

    EXPECT_TRUE(CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_EQ(CaptureHubProbe::PeakThreadCount(*hub), 1);
    NextTurn();
    hub->RemoveUser(); // would hang if a stray thread were left behind
    EXPECT_FALSE(CaptureHubProbe::ThreadRunning(*hub));
}

// Many host threads register, acquire, touch, release and unregister while
// the clock moves over the parking and release limits. Nothing may deadlock,
// at most one hub thread may ever live, and once the last user is gone every
// source that was ever opened is stopped with its starts and stops balanced.
TEST_F(HubTest, ConcurrentUsersNeverDeadlockOrLoseASource) {
    testclock::Unfreeze();
    family->AddDevice("fake:c", "Cam C");
    hub = std::make_unique<CaptureHub>(
        std::vector<BackendFactory>{fake::NoBackendFactory(), family->Factory()});

    constexpr int kThreads = 4;
    constexpr int kIterations = 800;
    const char* const ids[] = {"fake:a", "fake:b", "fake:c", "fake:missing"};
    std::atomic<bool> clockRunning{true};
    std::thread clockMover([&] {
        while (clockRunning.load()) {
            testclock::Advance(700 * kMs);
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    std::atomic<int> ready{0};
    std::vector<std::thread> users;
    for (int t = 0; t < kThreads; ++t) {
        users.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            // Start together so that registrations overlap from the first one.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kIterations; ++i) {
                hub->AddUser();
                std::vector<SourceLease> held;
                const int acquisitions = static_cast<int>(random() % 3);
                for (int k = 0; k < acquisitions; ++k) {
                    if (auto source = hub->AcquireSource(ids[random() % 4])) {
                        held.push_back(std::move(source));
                    }
                }
                for (const SourceLease& source : held) {
                    if (source.Touch(SteadyNowNs())) {
                        hub->Wake();
                    }
                    if (random() % 4 == 0) {
                        hub->RequestRestart(source.Shared());
                    }
                }
                if (random() % 8 == 0) {
                    hub->RequestRefresh();
                }
                (void)hub->GetDevices();
                for (SourceLease& source : held) {
                    hub->ReleaseSource(source);
                }
                hub->RemoveUser();
            }
        });
    }
    for (auto& user : users) {
        user.join();
    }
    clockRunning.store(false);
    clockMover.join();

    EXPECT_FALSE(CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_EQ(CaptureHubProbe::PeakThreadCount(*hub), 1);
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
    const auto opened = family->Opened();
    EXPECT_GT(opened.size(), 0u);
    for (const auto& source : opened) {
        EXPECT_FALSE(source->Running());
        EXPECT_EQ(source->Starts(), source->Stops());
    }
}

} // namespace
} // namespace zelvane::test
