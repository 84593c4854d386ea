// Test support for the Media Foundation backend: a fixture over the stand-in's
// simulated world that starts every test from an empty world and real time,
// and asserts the stand-in's discipline checks (every interface released
// once, balanced COM and Media Foundation start-ups) once the test's sources
// are gone.
#pragma once

#include "capture/mf/CaptureReaper.h"
#include "capture/mf/MFBackend.h"
#include "capture/mf/CaptureTime.h"
#include "capture/mf/MFSource.h"
#include "common/Clock.h"
#include "mfsim/World.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::mftest {

using namespace std::chrono_literals;

// Only a hang exhausts it (see support/Patience.h).
inline constexpr std::chrono::milliseconds kPatience = testsupport::kPatience;

// Polls `condition` every few milliseconds until it holds or kPatience passes.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline mfsim::NativeType Mode(std::uint32_t width, std::uint32_t height,
                              std::uint32_t rateNumerator = 30, std::uint32_t rateDenominator = 1,
                              mfsim::Subtype subtype = mfsim::Subtype::YUY2) {
    mfsim::NativeType type;
    type.width = width;
    type.height = height;
    type.frameRate = mfsim::Ratio{rateNumerator, rateDenominator};
    type.subtype = subtype;
    return type;
}

inline mfsim::DeviceSpec Camera(const std::string& friendlyName, const std::string& link,
                                std::vector<mfsim::NativeType> types = {Mode(64, 48, 60)}) {
    mfsim::DeviceSpec deviceSpec;
    deviceSpec.friendlyName = mfsim::Utf16(friendlyName);
    deviceSpec.symbolicLink = mfsim::Utf16(link);
    deviceSpec.nativeTypes = std::move(types);
    return deviceSpec;
}

inline std::int32_t StateOf(InputState state) {
    return static_cast<std::int32_t>(state);
}

// Runs `work` on a fresh thread with COM and Media Foundation started, as
// the capture and listing threads have them, and waits for it.
inline void OnPlatformThread(const std::function<void()>& work) {
    std::thread worker([&work] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT mf = MFStartup(MF_VERSION, MFSTARTUP_LITE);
        work();
        if (SUCCEEDED(mf)) {
            MFShutdown();
        }
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    });
    worker.join();
}

class MFWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        mfsim::Reset();
        testclock::Reset();
    }

    void TearDown() override {
        for (auto& source : sources) {
            source->Stop();
        }
        sources.clear();
        testclock::Reset();
        // Stop waits for a capture thread only briefly; one it handed over
        // ends by itself (a test that leaves a read blocked for good removes
        // its device first).
        EXPECT_EQ(WaitForReapedCaptureThreads(kPatience, kPatience), 0);
        EXPECT_EQ(mfsim::DisciplineProblems(), "");
        mfsim::Reset();
    }

    // A source opened through the backend for the device with this link;
    // stopped and dropped at TearDown at the latest.
    std::shared_ptr<MFSource> OpenSource(const std::string& link) {
        DeviceInfo device;
        device.id = "mf:" + link;
        std::shared_ptr<CaptureSource> opened = backend.Open(device);
        EXPECT_NE(opened, nullptr);
        auto source = std::static_pointer_cast<MFSource>(opened);
        sources.push_back(source);
        return source;
    }

    // The frame the source publishes next with a sequence number above `seq`.
    CaptureFrame WaitForFrameAfter(MFSource& source, std::uint64_t seq) {
        CaptureFrame frame;
        EXPECT_TRUE(WaitUntil([&] { return source.GetFrame(frame) && frame.seq > seq; }))
            << "no frame after seq " << seq << "; state " << source.GetState() << ", status \""
            << source.GetStatusText() << "\"";
        return frame;
    }

    bool WaitForState(MFSource& source, InputState state, const std::string& status) {
        const bool reached = WaitUntil([&] {
            return source.GetState() == StateOf(state) && source.GetStatusText() == status;
        });
        EXPECT_TRUE(reached) << "wanted state " << StateOf(state) << " \"" << status << "\", have "
                             << source.GetState() << " \"" << source.GetStatusText() << "\"";
        return reached;
    }

    MFBackend backend;
    std::vector<std::shared_ptr<MFSource>> sources;
};

} // namespace zelvane::mftest
