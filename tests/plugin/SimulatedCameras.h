// Simulated Media Foundation cameras for the tests that drive the plugin
// library through plugMain: a solid-colour camera in a few lines, and a
// fixture that starts and ends every test with an empty simulated world.
#pragma once

#include "HostFixture.h"

#include "common/Clock.h"
#include "mfsim/World.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plugintest {

// A native mode of width x height at 30 fps, 4:2:2 (YUY2).
inline mfsim::NativeType VideoMode(std::uint32_t width = 64, std::uint32_t height = 36) {
    mfsim::NativeType mode;
    mode.width = width;
    mode.height = height;
    mode.frameRate = mfsim::Ratio{30, 1};
    mode.subtype = mfsim::Subtype::YUY2;
    return mode;
}

// Adds a camera showing one solid colour in every mode of `modes`;
// `configure`, when given, adjusts its description before it is added.
inline mfsim::DeviceId
AddSolidCamera(const std::string& friendlyName, const std::string& link,
               zelvane::testhost::Rgba8 colour,
               std::vector<mfsim::NativeType> modes = {VideoMode()},
               const std::function<void(mfsim::DeviceSpec&)>& configure = nullptr) {
    mfsim::DeviceSpec device;
    device.friendlyName = mfsim::Utf16(friendlyName);
    device.symbolicLink = mfsim::Utf16(link);
    device.nativeTypes = std::move(modes);
    if (configure) {
        configure(device);
    }
    const mfsim::DeviceId id = mfsim::AddDevice(device);
    std::vector<std::uint8_t> bgra;
    for (int i = 0; i < 4 * 4; ++i) {
        bgra.insert(bgra.end(), {colour.b, colour.g, colour.r, 255});
    }
    EXPECT_TRUE(mfsim::SetFixedPicture(id, 4, 4, bgra));
    return id;
}

// HostTest in a simulated world that is empty before and after each test.
class SimulatedHostTest : public HostTest {
protected:
    void SetUp() override {
        mfsim::Reset();
        HostTest::SetUp();
    }
    void TearDown() override {
        HostTest::TearDown();
        mfsim::Reset();
    }
};

// The same, with the project clock standing still unless the test steps it
// (zelvane::testclock::Advance): the time rules (2 s without a frame to
// parking, 3 s to NO SIGNAL) then count the test's own steps, never the
// pauses of a loaded machine between two frames.
class FrozenClockHostTest : public SimulatedHostTest {
protected:
    void SetUp() override {
        zelvane::testclock::Reset();
        zelvane::testclock::Freeze();
        SimulatedHostTest::SetUp();
    }
    void TearDown() override {
        SimulatedHostTest::TearDown();
        zelvane::testclock::Reset();
    }
};

} // namespace plugintest
