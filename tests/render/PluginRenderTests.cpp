// The renderer on the real path: the plugin library loaded by the test host
// through plugMain, a simulated camera of the Media Foundation stand-in, the
// output read back. The host checks after every call that the GL state was
// handed back as it was found.
#include "TestHost.h"
#include "mfsim/World.h"
#include "support/Patience.h"
#include "support/PluginHostEnd.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using zelvane::testhost::ExistingPrograms;
using zelvane::testhost::FrameOptions;
using zelvane::testhost::GLContext;
using zelvane::testhost::Image;
using zelvane::testhost::PluginHost;
using zelvane::testhost::Rgba8;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr FFUInt32 kFlipH = 25;
constexpr FFUInt32 kFlipV = 26;
constexpr FFUInt32 kShowStats = 29;

class PluginRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        context = GLContext::Create(kWidth, kHeight, &error);
        ASSERT_NE(context, nullptr) << error;
        host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_EQ(host->Initialise(), FF_SUCCESS);
        mfsim::DeviceSpec deviceSpec;
        deviceSpec.friendlyName = mfsim::Utf16("Render Test Cam");
        deviceSpec.symbolicLink = mfsim::Utf16("\\\\?\\usb#vid_7e57&pid_0001#render");
        mfsim::NativeType type;
        type.width = kWidth;
        type.height = kHeight;
        type.frameRate = mfsim::Ratio{30, 1};
        deviceSpec.nativeTypes = {type};
        deviceSpec.picture = mfsim::PictureMode::FastPattern;
        device = mfsim::AddDevice(deviceSpec);
        instance = host->Instantiate(*context);
        ASSERT_NE(instance, nullptr);
    }

    void TearDown() override {
        zelvane::testsupport::EndPluginHost(host, context, {&instance, 1});
        if (device != 0) {
            mfsim::RemoveDevice(device);
        }
    }

    // Draws frames until the camera's picture is on screen: its top-left
    // marker (red, or the colour a flip puts there) at the top-left corner.
    // A slate is not the picture: the CONNECTING slate is dark grey, not
    // black, and stays up for as long as the camera takes to open (long on
    // a loaded machine). Gives up only when the test patience runs out.
    Image FrameWithPicture(Rgba8 topLeft = Rgba8{255, 0, 0, 255}) {
        const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
        Image image;
        while (std::chrono::steady_clock::now() < deadline) {
            host->ProcessFrame(instance);
            image = context->ReadOutput();
            if (zelvane::testhost::Near(image.At(5, kHeight - 6), topLeft, 2)) {
                return image;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no picture within the deadline";
        return image;
    }

    std::unique_ptr<GLContext> context;
    std::unique_ptr<PluginHost> host;
    FFInstanceID instance = nullptr;
    mfsim::DeviceId device = 0;
};

// The corner markers of the simulated picture: top-left red, top-right green,
// bottom-left blue, bottom-right white. GL rows count from the bottom.
struct Corners {
    Rgba8 topLeft, topRight, bottomLeft, bottomRight;
};
Corners ReadCorners(const Image& image) {
    return {image.At(5, kHeight - 6), image.At(kWidth - 6, kHeight - 6), image.At(5, 5),
            image.At(kWidth - 6, 5)};
}

constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kGreen{0, 255, 0, 255};
constexpr Rgba8 kBlue{0, 0, 255, 255};
constexpr Rgba8 kWhite{255, 255, 255, 255};

TEST_F(PluginRenderTest, CameraPictureIsUprightAndFlipsMirrorAndTurnIt) {
    struct Case {
        bool flipH, flipV;
        Corners expected;
    };
    const Case cases[] = {
        {false, false, {kRed, kGreen, kBlue, kWhite}},
        {true, false, {kGreen, kRed, kWhite, kBlue}},
        {false, true, {kBlue, kWhite, kRed, kGreen}},
        {true, true, {kWhite, kBlue, kGreen, kRed}},
    };
    for (const Case& test : cases) {
        host->SetFloat(instance, kFlipH, test.flipH ? 1.0f : 0.0f);
        host->SetFloat(instance, kFlipV, test.flipV ? 1.0f : 0.0f);
        const Image image = FrameWithPicture(test.expected.topLeft);
        host->ProcessFrame(instance);
        const Corners corners = ReadCorners(context->ReadOutput());
        EXPECT_TRUE(zelvane::testhost::Near(corners.topLeft, test.expected.topLeft, 2))
            << test.flipH << test.flipV << " " << corners.topLeft;
        EXPECT_TRUE(zelvane::testhost::Near(corners.topRight, test.expected.topRight, 2))
            << test.flipH << test.flipV << " " << corners.topRight;
        EXPECT_TRUE(zelvane::testhost::Near(corners.bottomLeft, test.expected.bottomLeft, 2))
            << test.flipH << test.flipV << " " << corners.bottomLeft;
        EXPECT_TRUE(zelvane::testhost::Near(corners.bottomRight, test.expected.bottomRight, 2))
            << test.flipH << test.flipV << " " << corners.bottomRight;
        if (HasFailure()) {
            image.SavePng("render_failure_plugin_flips.png");
            return;
        }
    }
}

// Timer queries are made only while "Show Stats" is on. Query names are
// per context, so the host can see whether the plugin created any.
TEST_F(PluginRenderTest, NoTimerQueriesExistWhileShowStatsIsOff) {
    const auto anyQuery = [] {
        for (GLuint name = 1; name <= 256; ++name) {
            if (glIsQuery(name) == GL_TRUE) {
                return true;
            }
        }
        return false;
    };
    for (int frame = 0; frame < 5; ++frame) {
        host->ProcessFrame(instance);
    }
    EXPECT_FALSE(anyQuery());
    host->SetFloat(instance, kShowStats, 1.0f);
    for (int frame = 0; frame < 5; ++frame) {
        host->ProcessFrame(instance);
    }
    EXPECT_TRUE(anyQuery());
    // The statistics line: a dark box at the top-left corner. Its size follows
    // the length of its text (the timings vary from run to run), so look for
    // the box colour over the corner rather than at one pixel.
    const Image image = context->ReadOutput();
    int boxPixels = 0;
    for (int y = kHeight - 40; y < kHeight; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (zelvane::testhost::Near(image.At(x, y), Rgba8{10, 10, 12, 255}, 1)) {
                ++boxPixels;
            }
        }
    }
    EXPECT_GT(boxPixels, 200);
}

// Two instances in one context through plugMain: the second one's
// instantiation and frames build no program (the first one's are shared),
// and the programs go with the last instance.
TEST_F(PluginRenderTest, TwoInstancesInOneContextShareTheirPrograms) {
    ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
    instance = nullptr;
    const std::set<std::uint32_t> base = ExistingPrograms();
    instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    FrameWithPicture();
    for (int frame = 0; frame < 3; ++frame) {
        host->ProcessFrame(instance);
    }
    const std::set<std::uint32_t> built = ExistingPrograms();
    EXPECT_GT(built.size(), base.size()) << "the generic program and the Program view's";

    const FFInstanceID other = host->Instantiate(*context);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ExistingPrograms(), built) << "the second instance built nothing";
    for (int frame = 0; frame < 10; ++frame) {
        host->ProcessFrame(instance);
        host->ProcessFrame(other);
    }
    const Rgba8 corner = context->ReadOutput().At(5, kHeight - 6);
    EXPECT_TRUE(zelvane::testhost::Near(corner, kRed, 2)) << "the second instance draws " << corner;
    EXPECT_EQ(ExistingPrograms(), built) << "the second instance built nothing";

    ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
    instance = nullptr;
    EXPECT_EQ(ExistingPrograms(), built) << "kept for the other instance";
    host->ProcessFrame(other);
    ASSERT_EQ(host->Deinstantiate(other), FF_SUCCESS);
    EXPECT_EQ(ExistingPrograms(), base) << "deleted with the last instance";
}

} // namespace
