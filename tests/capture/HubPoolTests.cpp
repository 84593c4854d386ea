// The source pool: sharing, the 3 s release window, parking and resuming,
// restarts, retired (stale) entries and failed acquisitions.
#include "HubFixture.h"

namespace zelvane::test {
namespace {

TEST_F(HubTest, HoldersOfOneDeviceShareOneSourceUntilTheLastReleaseIsOlderThanThreeSeconds) {
    StartHub();
    auto first = hub->AcquireSource("fake:a");
    auto second = hub->AcquireSource("fake:a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    const std::shared_ptr<CaptureSource> source = first.Shared();
    EXPECT_EQ(family->OpenCalls(), 1);
    EXPECT_EQ(Fake(source).Starts(), 1);
    EXPECT_TRUE(Fake(source).Running());
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 1u);

    // One holder gives its use back; the other keeps watching.
    hub->ReleaseSource(first);
    EXPECT_FALSE(first);
    for (int i = 0; i < 5; ++i) {
        testclock::Advance(kSec); // touched every second: never parked
        Touch(second);
    }
    NextTurn();
    EXPECT_TRUE(Fake(source).Running());
    EXPECT_EQ(Fake(source).StopCalls(), 0);

    // The last release: the entry survives exactly 3 s, then goes.
    hub->ReleaseSource(second);
    testclock::Advance(3 * kSec);
    NextTurn();
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 1u);
    testclock::Advance(1);
    NextTurn();
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
    EXPECT_FALSE(Fake(source).Running());
    EXPECT_EQ(Fake(source).Starts(), Fake(source).Stops());
}

// Whichever way a holder lets go of its lease, the entry loses exactly that
// one use; a lease moved elsewhere keeps it.
TEST_F(HubTest, ALeaseGivesItsUseBackOnceWhetherReleasedResetReplacedOrDestroyed) {
    const struct {
        const char* what;
        void (*letGo)(CaptureHub&, SourceLease&);
    } ways[] = {
        {"ReleaseSource, twice",
         [](CaptureHub& h, SourceLease& l) {
             h.ReleaseSource(l);
             h.ReleaseSource(l);
         }},
        {"reset", [](CaptureHub&, SourceLease& l) { l.reset(); }},
        {"replaced by an empty lease", [](CaptureHub&, SourceLease& l) { l = SourceLease(); }},
        {"destroyed after a move",
         [](CaptureHub&, SourceLease& l) {
             SourceLease moved(std::move(l));
             EXPECT_TRUE(moved);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        StartHub();
        auto kept = hub->AcquireSource("fake:a");
        auto lease = hub->AcquireSource("fake:a");
        ASSERT_TRUE(lease);
        way.letGo(*hub, lease);
        EXPECT_FALSE(lease);
        // One use is left: the entry outlives the release window.
        testclock::Advance(10 * kSec);
        Touch(kept);
        NextTurn();
        EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 1u);
        // And the last one ends it.
        const std::shared_ptr<CaptureSource> source = kept.Shared();
        kept.reset();
        testclock::Advance(3 * kSec + 1);
        NextTurn();
        EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
        EXPECT_FALSE(Fake(source).Running());
        hub.reset();
    }
}

TEST_F(HubTest, AcquiringAgainWithinTheWindowReusesTheRunningSourceAndAfterItOpensAFreshOne) {
    struct Case {
        std::int64_t after;
        bool sameSource;
    };
    const Case cases[] = {{1500 * kMs, true}, {3 * kSec, true}, {3 * kSec + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "acquired again after " << c.after << " ns");
        StartHub();
        auto lease = hub->AcquireSource("fake:a");
        ASSERT_TRUE(lease);
        const std::shared_ptr<CaptureSource> source = lease.Shared();
        hub->ReleaseSource(lease);
        testclock::Advance(c.after);
        NextTurn();
        auto again = hub->AcquireSource("fake:a");
        ASSERT_TRUE(again);
        EXPECT_EQ(again.Shared() == source, c.sameSource);
        EXPECT_TRUE(Fake(again).Running() || Parked(again));
        EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 1u);
        if (!c.sameSource) {
            EXPECT_FALSE(Fake(source).Running());
        }
        hub->ReleaseSource(again);
        hub.reset();
    }
}

TEST_F(HubTest, ASourceUnusedForMoreThanTwoSecondsIsParkedAndResumedAfterATouch) {
    StartHub();
    auto source = hub->AcquireSource("fake:a");
    ASSERT_TRUE(source);

    testclock::Advance(2 * kSec);
    NextTurn();
    EXPECT_FALSE(Parked(source));
    EXPECT_TRUE(Fake(source).Running());

    testclock::Advance(1);
    NextTurn();
    EXPECT_TRUE(Parked(source));
    EXPECT_FALSE(Fake(source).Running());
    EXPECT_EQ(Fake(source).Stops(), 1);

    // Long after parking, a frame of the plugin touches it again.
    testclock::Advance(10 * kSec);
    const std::int64_t touchedAt = SteadyNowNs();
    Touch(source);
    EXPECT_EQ(SourceLeaseProbe::ResumeGraceUntil(source), touchedAt + kResumeGraceNs);
    EXPECT_TRUE(source.IsParked(touchedAt + kResumeGraceNs - 1));
    NextTurn();
    EXPECT_FALSE(Parked(source));
    EXPECT_TRUE(source.IsParked(touchedAt + kResumeGraceNs - 1)) << "still inside the grace";
    EXPECT_FALSE(source.IsParked(touchedAt + kResumeGraceNs)) << "grace over";
    EXPECT_TRUE(Fake(source).Running());
    EXPECT_EQ(Fake(source).Starts(), 2);
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 1u);
}

TEST_F(HubTest, AcquiringAParkedSourceGivesItGraceAndResumesIt) {
    StartHub();
    auto lease = hub->AcquireSource("fake:a");
    const std::shared_ptr<CaptureSource> source = lease.Shared();
    hub->ReleaseSource(lease);
    testclock::Advance(2500 * kMs); // parked, but still inside the release window
    NextTurn();
    ASSERT_TRUE(CaptureHubProbe::Parked(*hub, "fake:a"));

    const std::int64_t now = SteadyNowNs();
    auto again = hub->AcquireSource("fake:a");
    ASSERT_EQ(again.Shared(), source);
    EXPECT_EQ(SourceLeaseProbe::LastUsed(again), now);
    EXPECT_EQ(SourceLeaseProbe::ResumeGraceUntil(again), now + kResumeGraceNs);
    NextTurn();
    EXPECT_FALSE(Parked(again));
    EXPECT_TRUE(Fake(source).Running());
}

TEST_F(HubTest, RepeatedRestartRequestsBeforeATurnRestartOnce) {
    StartHub();
    auto source = hub->AcquireSource("fake:a");
    // Keep the hub thread busy outside its lock (parking a slow source) so
    // that both requests are queued before its next turn.
    auto slow = hub->AcquireSource("fake:b");
    Fake(slow).stopDelayMs.store(200);
    testclock::Advance(2 * kSec + 1);
    Touch(source);
    hub->Wake();
    ASSERT_TRUE(WaitUntil([&] { return Fake(slow).StopCalls() > 0; }));
    hub->RequestRestart(source.Shared());
    hub->RequestRestart(source.Shared());
    hub->RequestRestart({}); // ignored
    NextTurn();
    EXPECT_EQ(Fake(source).StopCalls(), 1);
    EXPECT_EQ(Fake(source).StartCalls(), 2);
    EXPECT_TRUE(Fake(source).Running());
}

TEST_F(HubTest, RestartRequestsForParkedUnpooledOrUnregisteredSourcesDoNothing) {
    StartHub();
    auto parked = hub->AcquireSource("fake:a");
    testclock::Advance(2 * kSec + 1);
    auto used = hub->AcquireSource("fake:b");
    Touch(used);
    NextTurn();
    ASSERT_TRUE(Parked(parked));
    const std::int32_t parkedStarts = Fake(parked).StartCalls();

    hub->RequestRestart(parked.Shared());
    auto stranger = std::make_shared<fake::FakeCaptureSource>("fake:z");
    hub->RequestRestart(stranger);
    NextTurn();
    EXPECT_EQ(Fake(parked).StartCalls(), parkedStarts);
    EXPECT_EQ(stranger->StartCalls(), 0);
    EXPECT_EQ(stranger->StopCalls(), 0);

    // Without users the request is not even kept for a later thread. (A
    // source acquired while nobody is registered is pooled all the same.)
    hub->RemoveUser();
    auto lone = hub->AcquireSource("fake:b");
    ASSERT_TRUE(lone);
    hub->RequestRestart(lone.Shared());
    hub->AddUser();
    NextTurn();
    EXPECT_EQ(Fake(lone).StopCalls(), 0);
    EXPECT_EQ(Fake(lone).StartCalls(), 1);
}

TEST_F(HubTest, AnOfflineSourceOfAListedDeviceIsRetiredAndRaisesTheVersionOnce) {
    StartHub();
    auto old = hub->AcquireSource("fake:a");
    ASSERT_TRUE(old);
    const std::uint64_t before = hub->GetDevicesVersion();
    // Unplugged and plugged back between two listings: the list is unchanged.
    Fake(old).SetStoredState(InputState::Offline);
    hub->RequestRefresh();
    NextTurn();
    EXPECT_EQ(hub->GetDevicesVersion(), before + 1);
    hub->RequestRefresh();
    NextTurn();
    EXPECT_EQ(hub->GetDevicesVersion(), before + 1);
    EXPECT_NE(hub->AcquireSource("fake:a"), old);
}

// An unplugged device's source reports Offline; when the device is listed
// again, that source is retired and a fresh one is opened beside it.
TEST_F(HubTest, AnOfflineSourceWhoseDeviceIsListedAgainIsReplacedByAFreshOne) {
    StartHub();
    auto old = hub->AcquireSource("fake:a");
    ASSERT_TRUE(old);
    Fake(old).SetStoredState(InputState::Offline);

    // Not listed: nothing to retire yet; the holder keeps its source.
    family->RemoveDevice("fake:a");
    hub->RequestRefresh();
    NextTurn();
    const std::uint64_t unlisted = hub->GetDevicesVersion();
    EXPECT_EQ(hub->AcquireSource("fake:a"), old); // given back at once
    const std::shared_ptr<CaptureSource> oldSource = old.Shared();

    // Listed again: one increment for the changed list and the retirement.
    family->SetDevices({DeviceInfo{"fake:a", "USB: Cam A", "USB", false, false, -1},
                        DeviceInfo{"fake:b", "USB: Cam B", "USB", false, false, -1}});
    hub->RequestRefresh();
    NextTurn();
    EXPECT_EQ(hub->GetDevicesVersion(), unlisted + 1);
    hub->RequestRefresh(); // a retired entry is not counted twice
    NextTurn();
    EXPECT_EQ(hub->GetDevicesVersion(), unlisted + 1);

    auto fresh = hub->AcquireSource("fake:a");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(Fake(fresh).Running());
    EXPECT_EQ(hub->AcquireSource("fake:a"), fresh);
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 2u);
    EXPECT_EQ(Fake(old).StopCalls(), 0); // still held

    // Once its last holder lets go, the retired entry goes on the next turn.
    hub->ReleaseSource(old);
    NextTurn();
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 1u);
    EXPECT_FALSE(Fake(oldSource).Running());
    EXPECT_TRUE(Fake(fresh).Running());
}

TEST_F(HubTest, FailedAcquisitionsReturnNothingAndLeaveThePoolUnchanged) {
    struct Case {
        const char* what;
        const char* id;
        void (*fault)(fake::FakeDeviceFamily&);
    };
    const Case cases[] = {
        {"unlisted id", "fake:zz", [](fake::FakeDeviceFamily&) {}},
        {"empty id", "", [](fake::FakeDeviceFamily&) {}},
        {"open throws", "fake:a", [](fake::FakeDeviceFamily& f) { f.failOpen.store(true); }},
        {"open returns nothing", "fake:a",
         [](fake::FakeDeviceFamily& f) { f.openReturnsEmpty.store(true); }},
        {"start throws", "fake:a",
         [](fake::FakeDeviceFamily& f) { f.failStartOfNewSources.store(true); }},
        {"listed id the backend does not own", "cam:q",
         [](fake::FakeDeviceFamily& f) { f.AddDevice("cam:q", "Q"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        family = std::make_shared<fake::FakeDeviceFamily>("fake:");
        family->AddDevice("fake:a", "Cam A");
        c.fault(*family);
        StartHub();
        EXPECT_FALSE(hub->AcquireSource(c.id));
        EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
        for (const auto& opened : family->Opened()) {
            EXPECT_FALSE(opened->Running());
        }
        hub.reset();
    }
}

TEST_F(HubTest, ReleasingNothingOrAStrangerChangesNoEntry) {
    StartHub();
    auto source = hub->AcquireSource("fake:a");
    SourceLease none;
    hub->ReleaseSource(none);
    // Over a source of the same device that this hub never handed out.
    auto stranger = SourceLeaseProbe::Detached(std::make_shared<fake::FakeCaptureSource>("fake:a"));
    hub->ReleaseSource(stranger);
    EXPECT_FALSE(stranger);
    testclock::Advance(10 * kSec);
    Touch(source);
    NextTurn();
    EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 1u);
    EXPECT_TRUE(Fake(source).Running());
}

// Start and Stop failures concern one source only: the others still get
// theirs and the hub keeps turning.
TEST_F(HubTest, AThrowingSourceDoesNotKeepTheOthersFromBeingStoppedOrRestarted) {
    enum class Path { Park, Restart, LastUser, Shutdown };
    const Path paths[] = {Path::Park, Path::Restart, Path::LastUser, Path::Shutdown};
    for (Path path : paths) {
        SCOPED_TRACE(static_cast<int>(path));
        StartHub();
        auto bad = hub->AcquireSource("fake:a");
        auto good = hub->AcquireSource("fake:b");
        Fake(bad).failStop.store(true);
        Fake(bad).failStart.store(true);
        switch (path) {
        case Path::Park:
            testclock::Advance(3 * kSec);
            NextTurn();
            EXPECT_TRUE(Parked(good));
            EXPECT_FALSE(Fake(good).Running());
            // Resuming: the failed Start leaves the entry and the flag active.
            Touch(bad);
            Touch(good);
            NextTurn();
            EXPECT_FALSE(Parked(bad));
            EXPECT_FALSE(Parked(good));
            EXPECT_TRUE(Fake(good).Running());
            break;
        case Path::Restart:
            hub->RequestRestart(bad.Shared());
            hub->RequestRestart(good.Shared());
            NextTurn();
            EXPECT_EQ(Fake(good).StopCalls(), 1);
            EXPECT_EQ(Fake(good).Starts(), 2);
            EXPECT_EQ(Fake(bad).StartCalls(), 2);
            break;
        case Path::LastUser:
            hub->RemoveUser();
            EXPECT_FALSE(Fake(good).Running());
            EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
            break;
        case Path::Shutdown:
            hub->Shutdown();
            EXPECT_FALSE(Fake(good).Running());
            EXPECT_EQ(CaptureHubProbe::PoolSize(*hub), 0u);
            break;
        }
        EXPECT_GE(Fake(bad).StopCalls(), 1);
        if (path == Path::Park || path == Path::Restart) {
            EXPECT_TRUE(CaptureHubProbe::WaitForNextTurn(*hub));
        }
        bad.reset(); // leases go back before their hub goes
        good.reset();
        hub.reset();
    }
}

} // namespace
} // namespace zelvane::test
