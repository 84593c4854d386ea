// The process-wide hub. The only test in this executable that creates it.
#include "capture/CaptureHub.h"
#include "support/CaptureHubProbe.h"
#include "support/FakeCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zelvane::test {
namespace {

TEST(CaptureHubInstance, IsCreatedOnceOnFirstUseEvenWhenManyThreadsAskAtOnce) {
    ASSERT_FALSE(CaptureHub::Exists()) << "another test created the process-wide hub";
    auto family = std::make_shared<fake::FakeDeviceFamily>("fake:");
    family->AddDevice("fake:a", "Cam A");
    ASSERT_TRUE(CaptureHubProbe::UseFactories({fake::NoBackendFactory(), family->Factory()}));
    EXPECT_FALSE(CaptureHub::Exists());

    std::vector<CaptureHub*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &CaptureHub::Instance(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(CaptureHub::Exists());
    for (CaptureHub* hub : seen) {
        EXPECT_EQ(hub, &CaptureHub::Instance());
    }
    // Creation builds no backend; the first user does.
    EXPECT_EQ(family->BackendsCreated(), 0);
    EXPECT_FALSE(CaptureHubProbe::UseFactories({}));

    CaptureHub& hub = CaptureHub::Instance();
    hub.AddUser();
    EXPECT_EQ(family->BackendsCreated(), 1);
    ASSERT_EQ(hub.GetDevices().size(), 1u);
    auto source = hub.AcquireSource("fake:a");
    ASSERT_TRUE(source);
    // Unload: everything stops, the object stays usable.
    hub.Shutdown();
    EXPECT_FALSE(CaptureHubProbe::ThreadRunning(hub));
    EXPECT_FALSE(family->LastOpenedFor("fake:a")->Running());
    EXPECT_TRUE(CaptureHub::Exists());
}

} // namespace
} // namespace zelvane::test
