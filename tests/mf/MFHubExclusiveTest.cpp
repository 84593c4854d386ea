// An exclusive device through the hub: the hub can briefly hold two sources
// of one device (a retired entry next to a fresh one after a replug). Acting
// as a plugin instance does, the slot must end with a picture, not with a
// source stuck refusing the device.
#include "MFWorldFixture.h"
#include "capture/CaptureHub.h"

#include <gtest/gtest.h>

namespace zelvane::mftest {
namespace {

using MFHubExclusiveTest = MFWorldTest;

TEST_F(MFHubExclusiveTest, AReplugOfAnExclusiveDeviceEndsInAPicture) {
    // The hub must not park the source while the test waits for its frames
    // (however slowly they come): the project clock stands still.
    testclock::Freeze();
    mfsim::DeviceSpec deviceSpec = Camera("Cam", "cam");
    deviceSpec.exclusive = true;
    const mfsim::DeviceId id = mfsim::AddDevice(deviceSpec);
    CaptureHub hub({CreateMFBackend});
    hub.AddUser();
    SourceLease held = hub.AcquireSource("mf:cam");
    ASSERT_NE(held, nullptr);
    std::uint64_t versionSeen = hub.GetDevicesVersion();
    CaptureFrame frame;
    ASSERT_TRUE(WaitUntil([&] { return held->GetFrame(frame); }));

    mfsim::Unplug(id);
    ASSERT_TRUE(WaitUntil([&] { return held->GetState() == StateOf(InputState::Offline); }));
    mfsim::Plug(id);
    hub.RequestRefresh();

    // What an instance does every frame: rebind on a new device list or an
    // offline source, mark the source as used.
    const bool pictured = WaitUntil([&] {
        if (hub.GetDevicesVersion() != versionSeen ||
            held->GetState() == StateOf(InputState::Offline)) {
            versionSeen = hub.GetDevicesVersion();
            hub.ReleaseSource(held);
            held = hub.AcquireSource("mf:cam");
            if (!held) {
                return false;
            }
        }
        held.Touch(SteadyNowNs());
        CaptureFrame latest;
        return held->GetState() == StateOf(InputState::Live) && held->GetFrame(latest) &&
               latest.seq > 0;
    });
    EXPECT_TRUE(pictured) << "state " << held->GetState() << " \"" << held->GetStatusText() << "\"";
    EXPECT_LE(mfsim::GetDeviceStats(id).maxOpenSources, 1u);
    hub.ReleaseSource(held);
    hub.RemoveUser();
}

} // namespace
} // namespace zelvane::mftest
