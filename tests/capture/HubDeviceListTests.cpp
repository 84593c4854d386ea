// Registration, backend creation and the device list with its version.
#include "HubFixture.h"

#include <stdexcept>
#include <string>

namespace zelvane::test {
namespace {

std::vector<std::string> Ids(const std::vector<DeviceInfo>& devices) {
    std::vector<std::string> ids;
    for (const DeviceInfo& device : devices) {
        ids.push_back(device.id);
    }
    return ids;
}

TEST_F(HubTest, FirstUserBuildsBackendsOnceAndListsDevicesBeforeReturning) {
    StartHub();
    EXPECT_TRUE(CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_EQ(family->BackendsCreated(), 1);
    EXPECT_EQ(family->EnumerateCalls(), 1);
    const auto devices = hub->GetDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "fake:a");
    EXPECT_EQ(devices[0].name, "USB: Cam A");
    // The placeholder factory yields nothing, so the family is backend 0.
    EXPECT_EQ(devices[0].backendIndex, 0);
    EXPECT_EQ(devices[1].backendIndex, 0);
    EXPECT_EQ(hub->GetDevicesVersion(), 1u);

    // A second user neither rebuilds backends nor enumerates.
    hub->AddUser();
    EXPECT_EQ(family->BackendsCreated(), 1);
    EXPECT_EQ(family->EnumerateCalls(), 1);

    hub->RemoveUser();
    EXPECT_TRUE(CaptureHubProbe::ThreadRunning(*hub));
    hub->RemoveUser();
    EXPECT_FALSE(CaptureHubProbe::ThreadRunning(*hub));
    hub->RemoveUser(); // no user left: nothing happens
    EXPECT_FALSE(CaptureHubProbe::ThreadRunning(*hub));

    // Registering again starts a new thread and enumerates again, with the
    // backends built the first time.
    hub->AddUser();
    EXPECT_TRUE(CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_EQ(family->BackendsCreated(), 1);
    EXPECT_EQ(family->EnumerateCalls(), 2);
    EXPECT_EQ(hub->GetDevicesVersion(), 1u); // same list, same version
}

TEST_F(HubTest, DevicesCarryThePositionOfTheirBackendAmongThoseThatExist) {
    auto second = std::make_shared<fake::FakeDeviceFamily>("other:");
    second->AddDevice("other:x", "X");
    auto broken = [](DevicesChangedCallback) -> std::unique_ptr<Backend> {
        throw std::runtime_error("no such device family here");
    };
    StartHub({fake::NoBackendFactory(), family->Factory(), broken, fake::NoBackendFactory(),
              second->Factory()});
    const auto devices = hub->GetDevices();
    ASSERT_EQ(Ids(devices), (std::vector<std::string>{"fake:a", "fake:b", "other:x"}));
    EXPECT_EQ(devices[0].backendIndex, 0);
    EXPECT_EQ(devices[1].backendIndex, 0);
    EXPECT_EQ(devices[2].backendIndex, 1);

    // Open is routed to the backend that listed the device.
    ASSERT_TRUE(hub->AcquireSource("other:x"));
    EXPECT_EQ(second->OpenCalls(), 1);
    EXPECT_EQ(family->OpenCalls(), 0);
}

TEST_F(HubTest, OnlyACountIdOrNameChangeRaisesTheVersion) {
    struct Case {
        const char* what;
        void (*change)(fake::FakeDeviceFamily&);
        bool raises;
    };
    const Case cases[] = {
        {"nothing", [](fake::FakeDeviceFamily&) {}, false},
        {"kind only", [](fake::FakeDeviceFamily& f) { f.SetKind("fake:b", "Blackmagic"); }, false},
        {"virtual flag only",
         [](fake::FakeDeviceFamily& f) {
             DeviceInfo a{"fake:a", "USB: Cam A", "USB", true, false, -1};
             DeviceInfo b{"fake:b", "USB: Cam B", "USB", false, true, -1};
             f.SetDevices({a, b});
         },
         false},
        {"name",
         [](fake::FakeDeviceFamily& f) {
             DeviceInfo a{"fake:a", "USB: Cam A", "USB", false, false, -1};
             DeviceInfo b{"fake:b", "USB: Cam B2", "USB", false, false, -1};
             f.SetDevices({a, b});
         },
         true},
        {"id",
         [](fake::FakeDeviceFamily& f) {
             DeviceInfo a{"fake:a", "USB: Cam A", "USB", false, false, -1};
             DeviceInfo b{"fake:c", "USB: Cam B", "USB", false, false, -1};
             f.SetDevices({a, b});
         },
         true},
        {"order",
         [](fake::FakeDeviceFamily& f) {
             DeviceInfo a{"fake:a", "USB: Cam A", "USB", false, false, -1};
             DeviceInfo b{"fake:b", "USB: Cam B", "USB", false, false, -1};
             f.SetDevices({b, a});
         },
         true},
        {"added", [](fake::FakeDeviceFamily& f) { f.AddDevice("fake:c", "Cam C"); }, true},
        {"removed", [](fake::FakeDeviceFamily& f) { f.RemoveDevice("fake:a"); }, true},
    };
    StartHub();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the two plain USB devices first.
        family->SetDevices({DeviceInfo{"fake:a", "USB: Cam A", "USB", false, false, -1},
                            DeviceInfo{"fake:b", "USB: Cam B", "USB", false, false, -1}});
        hub->RequestRefresh();
        NextTurn();
        const std::uint64_t before = hub->GetDevicesVersion();

        c.change(*family);
        hub->RequestRefresh();
        NextTurn();
        EXPECT_EQ(hub->GetDevicesVersion(), before + (c.raises ? 1u : 0u));
        // The new list is installed either way, kind and flags included.
        const auto listed = hub->GetDevices();
        const auto wanted = family->Devices();
        ASSERT_EQ(listed.size(), wanted.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].id, wanted[i].id);
            EXPECT_EQ(listed[i].name, wanted[i].name);
            EXPECT_EQ(listed[i].kind, wanted[i].kind);
            EXPECT_EQ(listed[i].isVirtual, wanted[i].isVirtual);
            EXPECT_EQ(listed[i].autoSkip, wanted[i].autoSkip);
        }
    }
}

TEST_F(HubTest, AFailingEnumerationEmptiesOnlyThatBackendsShareUntilItRecovers) {
    auto second = std::make_shared<fake::FakeDeviceFamily>("other:");
    second->AddDevice("other:x", "X");
    StartHub({fake::NoBackendFactory(), family->Factory(), second->Factory()});
    ASSERT_EQ(Ids(hub->GetDevices()), (std::vector<std::string>{"fake:a", "fake:b", "other:x"}));
    const std::uint64_t before = hub->GetDevicesVersion();

    family->failEnumerate.store(true);
    hub->RequestRefresh();
    NextTurn();
    const auto devices = hub->GetDevices();
    ASSERT_EQ(Ids(devices), (std::vector<std::string>{"other:x"}));
    EXPECT_EQ(devices[0].backendIndex, 1); // positions do not shift
    EXPECT_EQ(hub->GetDevicesVersion(), before + 1);
    EXPECT_TRUE(CaptureHubProbe::ThreadRunning(*hub));

    family->failEnumerate.store(false);
    hub->RequestRefresh();
    NextTurn();
    EXPECT_EQ(Ids(hub->GetDevices()), (std::vector<std::string>{"fake:a", "fake:b", "other:x"}));
    EXPECT_EQ(hub->GetDevicesVersion(), before + 2);
}

// A family whose platform is missing from the system says what to install;
// the first such hint in backend order is published with the device list and
// a change of it moves the version, so instances fetch it with the list.
TEST_F(HubTest, ThePlatformHintOfTheFirstBackendMissingItsPlatformIsPublishedWithTheList) {
    auto second = std::make_shared<fake::FakeDeviceFamily>("other:");
    second->SetPlatformHint("Install the other platform");
    StartHub({fake::NoBackendFactory(), family->Factory(), second->Factory()});
    EXPECT_EQ(hub->GetPlatformHint(), "Install the other platform");
    EXPECT_EQ(Ids(hub->GetDevices()), (std::vector<std::string>{"fake:a", "fake:b"}));
    const std::uint64_t before = hub->GetDevicesVersion();

    struct Step {
        const char* first;
        const char* second;
        const char* published;
        bool moves;
    };
    const Step steps[] = {
        {"", "Install the other platform", "Install the other platform", false},
        {"Install the first platform", "Install the other platform", "Install the first platform",
         true},
        {"", "", "", true},
        {"", "", "", false},
    };
    std::uint64_t version = before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.published);
        family->SetPlatformHint(step.first);
        second->SetPlatformHint(step.second);
        hub->RequestRefresh();
        NextTurn();
        EXPECT_EQ(hub->GetPlatformHint(), step.published);
        EXPECT_EQ(hub->GetDevicesVersion(), version + (step.moves ? 1u : 0u));
        version = hub->GetDevicesVersion();
    }
}

TEST_F(HubTest, AFailingFirstEnumerationStillRegistersTheUser) {
    family->failEnumerate.store(true);
    StartHub();
    EXPECT_TRUE(hub->GetDevices().empty());
    EXPECT_EQ(hub->GetDevicesVersion(), 0u);
    EXPECT_TRUE(CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_FALSE(hub->AcquireSource("fake:a"));
}

// The timed enumeration runs on the first turn more than 3 s after the last
// one, and only when a backend asked for polling.
TEST_F(HubTest, PollingEnumeratesOnlyAfterMoreThanThreeSecondsAndOnlyWhenAsked) {
    struct Case {
        bool needsPolling;
        std::int64_t after;
        bool enumerates;
    };
    const Case cases[] = {
        {true, 3 * kSec, false},
        {true, 3 * kSec + 1, true},
        {false, 60 * kSec, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "polling " << c.needsPolling << ", after " << c.after);
        testclock::Freeze();
        family->needsPolling.store(c.needsPolling);
        const std::int32_t before = family->EnumerateCalls();
        StartHub();
        NextTurn(); // the thread has read its start time
        EXPECT_EQ(family->EnumerateCalls(), before + 1);
        testclock::Advance(c.after);
        NextTurn();
        EXPECT_EQ(family->EnumerateCalls(), before + 1 + (c.enumerates ? 1 : 0));
        hub.reset();
    }
}

TEST_F(HubTest, RefreshRequestsAndBackendNotificationsEnumerateOnTheNextTurn) {
    family->needsPolling.store(false);
    StartHub();
    family->AddDevice("fake:c", "Cam C");
    hub->RequestRefresh();
    NextTurn();
    EXPECT_EQ(hub->GetDevices().size(), 3u);

    family->AddDevice("fake:d", "Cam D");
    family->NotifyDevicesChanged();
    NextTurn();
    EXPECT_EQ(hub->GetDevices().size(), 4u);
    EXPECT_EQ(family->EnumerateCalls(), 3);
}

} // namespace
} // namespace zelvane::test
