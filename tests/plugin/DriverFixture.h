// Fixture of the driver tests: one ZelvaneSDI instance driven the way the SDK
// drives it (defaults pushed through SetFloatParameter, then InitGL, then one
// ProcessOpenGL per host frame) on a headless GL context of the test host,
// and served by a capture hub of its own over a scripted device family
// (tests/support/FakeCapture.h). Tests read the instance record through
// ZelvaneSDIAccess: slot bindings, program slot, transition, format choices.
//
// Threads: the test thread is the host's render thread; the hub runs its own
// thread. The project clock is frozen for every test and moved by Advance().
#pragma once

#include "capture/CaptureHub.h"
#include "common/Clock.h"
#include "plugin/ZelvaneSDI.h"
#include "support/FakeCapture.h"
#include "support/InstanceAccess.h"
#include "support/SourceLeaseProbe.h"

#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plugintest {

using Access = ZelvaneSDIAccess;

inline constexpr std::int64_t kMs = 1'000'000;
inline constexpr std::int64_t kSec = 1'000'000'000;

// Output size of the fixture's host framebuffer.
inline constexpr int kOutputWidth = 64;
inline constexpr int kOutputHeight = 36;

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the hub over `family` and a first instance, as a host would.
    void Start();
    // A further instance on the same hub (defaults pushed, InitGL done).
    std::unique_ptr<ZelvaneSDI> MakeInstance();

    // One host frame of `instance` (the fixture's own when null).
    FFResult Frame(ZelvaneSDI* instance = nullptr);
    void Frames(int count);
    void Set(FFUInt32 index, float value);

    // Makes the hub list the family's current devices before the next frame.
    void DevicesChanged();
    void AddDevice(const std::string& id, const std::string& friendlyName,
                   const std::string& kind = "USB", bool isVirtual = false);
    void RemoveDevice(const std::string& id);

    // Waits for a hub turn that began after the call.
    void NextHubTurn();
    // Moves the frozen project clock.
    static void Advance(std::int64_t ns) { zelvane::testclock::Advance(ns); }

    // The parameter events pending on the instance, taken (index -> flags).
    std::map<FFUInt32, FFUInt64> TakeEvents(ZelvaneSDI* instance = nullptr);
    // The element names of a parameter as the host would read them.
    std::vector<std::string> ElementNames(FFUInt32 index) const;
    std::vector<float> ElementValues(FFUInt32 index) const;

    // The scripted source slot k holds (fails the test when none).
    zelvane::fake::FakeCaptureSource& SourceOf(int k);
    // Publishes a solid picture (R, G, B) on slot k's source.
    void Publish(int k, std::uint8_t r, std::uint8_t g, std::uint8_t b, int width = 32,
                 int height = 18);
    zelvane::testhost::Rgba8 OutputCentre();

    CameraSlot& Slot(int k) { return Access::Slots(*plugin)[k]; }

    std::unique_ptr<zelvane::testhost::GLContext> context;
    std::shared_ptr<zelvane::fake::FakeDeviceFamily> family;
    std::unique_ptr<zelvane::CaptureHub> hub;
    std::unique_ptr<ZelvaneSDI> plugin;
};

// The device number a device id gets when nothing collides with it.
std::int32_t NumberOf(const std::string& id);

} // namespace plugintest
