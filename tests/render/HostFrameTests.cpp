// Two instances in one GL context, drawn in turn once per host frame as a
// host draws its layers: every host frame shows the same camera picture in
// both, whatever arrives between their draws. The plugin library goes
// through the test host and plugMain; the simulated camera is paced by the
// frozen project clock, so each camera frame arrives exactly where a script
// puts it, and each instance's output is read back after its draw.
#include "TestHost.h"
#include "common/Clock.h"
#include "mfsim/World.h"
#include "support/Patience.h"
#include "support/PluginHostEnd.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using zelvane::testhost::GLContext;
using zelvane::testhost::Image;
using zelvane::testhost::PluginHost;
using zelvane::testsupport::kPatience;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr FFUInt32 kSignalLoss = 28;
// One slot of the 30 fps camera on the project clock's grid.
constexpr std::int64_t kCameraFrameNs = 1'000'000'000 / 30 + 1;
// Longer than the 1.2 s after which a camera without frames has no signal.
constexpr std::int64_t kSignalLostNs = 1'300'000'000;

class HostFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        zelvane::testclock::Reset();
        zelvane::testclock::Freeze();
        mfsim::SetPacing(mfsim::Pacing::ProjectClock);
        std::string error;
        context = GLContext::Create(kWidth, kHeight, &error);
        ASSERT_NE(context, nullptr) << error;
        host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_EQ(host->Initialise(), FF_SUCCESS);
        mfsim::DeviceSpec deviceSpec;
        deviceSpec.friendlyName = mfsim::Utf16("Host Frame Cam");
        deviceSpec.symbolicLink = mfsim::Utf16("\\\\?\\usb#vid_7e57&pid_0002#hostframe");
        mfsim::NativeType type;
        type.width = kWidth;
        type.height = kHeight;
        type.frameRate = mfsim::Ratio{30, 1};
        deviceSpec.nativeTypes = {type};
        // The frame number in big digits changes with every frame.
        deviceSpec.picture = mfsim::PictureMode::FastPattern;
        device = mfsim::AddDevice(deviceSpec);
    }

    void TearDown() override {
        zelvane::testsupport::EndPluginHost(host, context, instances);
        instances.clear();
        if (device != 0) {
            mfsim::RemoveDevice(device);
        }
        mfsim::SetPacing(mfsim::Pacing::RealTime);
        zelvane::testclock::Reset();
    }

    FFInstanceID AddInstance(float signalLoss) {
        FFInstanceID instance = host->Instantiate(*context);
        if (instance != nullptr) {
            host->SetFloat(instance, kSignalLoss, signalLoss);
        }
        instances.push_back(instance);
        return instance;
    }

    Image Draw(FFInstanceID instance) {
        EXPECT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
        return context->ReadOutput();
    }

    // Draws `instance` until the camera's picture is up: its top-left marker
    // (red) in the top-left corner. The frozen clock holds the camera on its
    // first frame meanwhile.
    void WaitForPicture(FFInstanceID instance) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const Image image = Draw(instance);
            if (zelvane::testhost::Near(image.At(2, kHeight - 3),
                                        zelvane::testhost::Rgba8{255, 0, 0, 255}, 2)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no picture within the test patience";
    }

    // The camera's next frame on the project clock, published by its source
    // before this returns.
    void CameraFrameArrives() {
        const std::uint64_t delivered = mfsim::GetDeviceStats(device).framesDelivered;
        zelvane::testclock::Advance(kCameraFrameNs);
        ASSERT_TRUE(mfsim::WaitForFrames(device, delivered + 1, kPatience));
        ASSERT_TRUE(mfsim::WaitForReadersCaughtUp(kPatience));
    }

    void SignalLost() {
        ASSERT_TRUE(mfsim::SetSignal(device, mfsim::Signal::LostBlocking));
        zelvane::testclock::Advance(kSignalLostNs);
    }

    void SignalBack() {
        const std::uint64_t delivered = mfsim::GetDeviceStats(device).framesDelivered;
        ASSERT_TRUE(mfsim::SetSignal(device, mfsim::Signal::Present));
        ASSERT_TRUE(mfsim::WaitForFrames(device, delivered + 1, kPatience));
        ASSERT_TRUE(mfsim::WaitForReadersCaughtUp(kPatience));
    }

    std::unique_ptr<GLContext> context;
    std::unique_ptr<PluginHost> host;
    std::vector<FFInstanceID> instances;
    mfsim::DeviceId device = 0;
};

// A script of host frames, separated by '|'. 'A' and 'B' draw the first and
// the second instance; '+' lets one camera frame arrive; 'N' creates the
// second instance (between host frames, as hosts do); 'L' makes the camera
// lose its signal for longer than the no-signal limit, 'R' gives it back
// with a new frame.
struct Script {
    const char* name;
    const char* steps;
    float signalLoss; // 0 Hold Last Frame, 1 Show Slate, 2 Black, 3 Transparent
};

const Script kScripts[] = {
    {"frames arriving between the draws", "A+B|A+B|+A+B|A+B|+A+B", 2.0f},
    {"the second instance joining", "A|+A|N|A+B|+A+B|A+B|+A+B", 2.0f},
    {"the second instance joining with no frame between", "A|+A|N|A B|+A+B|A+B", 2.0f},
    {"the first instance skipping host frames", "A+B|+B|+B|+A+B|A+B|+A+B", 2.0f},
    {"the second instance skipping host frames", "A+B|+A|+A|+A+B|A+B|+A+B", 2.0f},
    {"both skipping in turn", "A+B|+A|+B|+A|+B|A+B|+A+B|A+B", 2.0f},
    {"the signal lost before the first draw and back before the second", "A+B|A+B|L A R B|A+B|+A+B",
     2.0f},
    {"the signal lost between the draws", "A+B|+A+B|A L B|R A+B|A+B", 2.0f},
    {"the signal lost between the draws, slate", "A+B|+A+B|A L B|R A+B|A+B", 1.0f},
};

TEST_F(HostFrameTest, InstancesOfOneContextShowTheSameCameraFrameInEachHostFrame) {
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        const FFInstanceID first = AddInstance(script.signalLoss);
        ASSERT_NE(first, nullptr);
        FFInstanceID second = nullptr;
        const std::string steps = script.steps;
        const bool joinsLater = steps.find('N') != std::string::npos;
        if (!joinsLater) {
            second = AddInstance(script.signalLoss);
            ASSERT_NE(second, nullptr);
        }
        WaitForPicture(first);
        if (second != nullptr) {
            WaitForPicture(second);
        }
        // The first draw of each host frame, and those that differ from it.
        std::set<std::vector<std::uint8_t>> pictures;
        int hostFrame = 0;
        std::vector<Image> drawn;
        const auto endHostFrame = [&] {
            for (std::size_t i = 1; i < drawn.size(); ++i) {
                if (drawn[i].rgba != drawn[0].rgba) {
                    ADD_FAILURE() << "host frame " << hostFrame << ": draw " << i
                                  << " differs from the first";
                    drawn[0].SavePng("hostframe_failure_first.png");
                    drawn[i].SavePng("hostframe_failure_other.png");
                }
            }
            if (!drawn.empty()) {
                pictures.insert(drawn[0].rgba);
            }
            drawn.clear();
            ++hostFrame;
        };
        for (const char step : steps) {
            switch (step) {
            case 'A':
                drawn.push_back(Draw(first));
                break;
            case 'B':
                ASSERT_NE(second, nullptr);
                drawn.push_back(Draw(second));
                break;
            case '+':
                ASSERT_NO_FATAL_FAILURE(CameraFrameArrives());
                break;
            case 'N':
                second = AddInstance(script.signalLoss);
                ASSERT_NE(second, nullptr);
                break;
            case 'L':
                ASSERT_NO_FATAL_FAILURE(SignalLost());
                break;
            case 'R':
                ASSERT_NO_FATAL_FAILURE(SignalBack());
                break;
            case '|':
                endHostFrame();
                break;
            default:
                break;
            }
        }
        endHostFrame();
        EXPECT_GT(pictures.size(), 2u) << "the camera's picture changed from host frame to frame";
        for (FFInstanceID& instance : instances) {
            ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
            instance = nullptr;
        }
        instances.clear();
    }
}

// The same with the camera paced by real time and the project clock running,
// as in a show: frames arrive wherever the machine's load puts them, and
// the first instance skips a host frame now and then (a clip stopped and
// started again). Every host frame still shows one picture.
TEST_F(HostFrameTest, InstancesAgreeInEveryHostFrameWithTheClockAndTheCameraRunning) {
    mfsim::SetPacing(mfsim::Pacing::RealTime);
    zelvane::testclock::Unfreeze();
    const FFInstanceID first = AddInstance(2.0f);
    const FFInstanceID second = AddInstance(2.0f);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    WaitForPicture(first);
    WaitForPicture(second);
    constexpr int kHostFrames = 850;
    int differing = 0;
    std::set<std::vector<std::uint8_t>> pictures;
    for (int frame = 0; frame < kHostFrames; ++frame) {
        const bool firstSkips = frame % 97 == 50;
        if (firstSkips) {
            Draw(second);
            continue;
        }
        const Image a = Draw(first);
        // Room for a camera frame to arrive between the two draws.
        std::this_thread::sleep_for(std::chrono::milliseconds(frame % 3));
        const Image b = Draw(second);
        pictures.insert(a.rgba);
        if (a.rgba != b.rgba) {
            ++differing;
            if (differing == 1) {
                a.SavePng("hostframe_running_first.png");
                b.SavePng("hostframe_running_other.png");
            }
        }
    }
    EXPECT_EQ(differing, 0) << "host frames of " << kHostFrames << " whose draws differ";
    EXPECT_GT(pictures.size(), 2u) << "the camera's picture changed";
}

// A camera's first frame arriving between the two draws of a host frame:
// the first instance found no frame, so the host frame shows none in either
// (black under "Black"), and the next shows the frame in both.
TEST_F(HostFrameTest, ACamerasFirstFrameArrivingBetweenTheDrawsWaitsForTheNextHostFrame) {
    ASSERT_TRUE(mfsim::SetSignal(device, mfsim::Signal::LostBlocking));
    const FFInstanceID first = AddInstance(2.0f);
    const FFInstanceID second = AddInstance(2.0f);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Draw(first); // binds the camera, which opens
    Draw(second);
    ASSERT_TRUE(mfsim::WaitForPendingRead(device, kPatience));
    EXPECT_EQ(Draw(first).rgba, Draw(second).rgba) << "both without a frame";
    const Image a = Draw(first);
    ASSERT_NO_FATAL_FAILURE(SignalBack());
    const Image b = Draw(second);
    EXPECT_EQ(a.rgba, b.rgba) << "the host frame in which the first frame arrived";
    const Image c = Draw(first);
    const Image d = Draw(second);
    EXPECT_EQ(c.rgba, d.rgba) << "the next host frame";
    EXPECT_TRUE(
        zelvane::testhost::Near(c.At(2, kHeight - 3), zelvane::testhost::Rgba8{255, 0, 0, 255}, 2))
        << "the camera's picture, top-left marker red";
}

} // namespace
