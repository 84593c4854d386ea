// Fixture for the hub tests: a frozen project clock, one scripted device
// family listed behind a factory that yields nothing (as in production), and
// helpers that act like a plugin instance does each frame.
#pragma once

#include "capture/CaptureHub.h"
#include "support/CaptureHubProbe.h"
#include "common/Clock.h"
#include "support/FakeCapture.h"
#include "support/Patience.h"
#include "support/SourceLeaseProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace zelvane::test {

inline constexpr std::int64_t kMs = 1'000'000;
inline constexpr std::int64_t kSec = 1'000'000'000;

// Polls `done` until it holds; false only after the patience of
// support/Patience.h (a hang).
template <typename Condition> bool WaitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        testclock::Reset();
        testclock::Freeze();
        family = std::make_shared<fake::FakeDeviceFamily>("fake:");
        family->AddDevice("fake:a", "Cam A");
        family->AddDevice("fake:b", "Cam B");
    }

    void TearDown() override {
        hub.reset(); // ends the hub thread before the clock jumps back
        testclock::Reset();
    }

    // Builds the hub over `family` (or the given factories) and registers one user.
    void StartHub() { StartHub({fake::NoBackendFactory(), family->Factory()}); }
    void StartHub(std::vector<BackendFactory> factories) {
        hub = std::make_unique<CaptureHub>(std::move(factories));
        hub->AddUser();
    }

    // Waits for a complete hub turn that saw everything done before the call.
    void NextTurn() {
        ASSERT_TRUE(CaptureHubProbe::WaitForNextTurn(*hub)) << "the hub made no turn";
    }

    // What a plugin instance does for a source it shows, once per host frame.
    void Touch(const SourceLease& lease) {
        if (lease.Touch(SteadyNowNs())) {
            hub->Wake();
        }
    }

    static bool Parked(const SourceLease& lease) { return SourceLeaseProbe::Parked(lease); }

    static fake::FakeCaptureSource& Fake(const SourceLease& lease) {
        return static_cast<fake::FakeCaptureSource&>(*lease);
    }
    static fake::FakeCaptureSource& Fake(const std::shared_ptr<CaptureSource>& source) {
        return static_cast<fake::FakeCaptureSource&>(*source);
    }

    std::shared_ptr<fake::FakeDeviceFamily> family;
    std::unique_ptr<CaptureHub> hub;
};

} // namespace zelvane::test
