// Cameras that deliver their own pixel format, on the real path: the plugin
// library through the test host and plugMain, simulated YUY2, UYVY, NV12 and
// MJPG cameras of the Media Foundation stand-in showing one fixed picture of
// flat colour blocks, the output read back and compared with the RGB
// reference. YCbCr frames are converted on the GPU; the MJPG camera arrives
// as bottom-up 32-bit RGB and is turned upright by the compositor.
#include "TestHost.h"
#include "mfsim/World.h"
#include "support/Patience.h"
#include "support/PluginHostEnd.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zelvane::testhost::GLContext;
using zelvane::testhost::Image;
using zelvane::testhost::PluginHost;
using zelvane::testhost::Rgba8;

constexpr int kWidth = 640; // output
constexpr int kHeight = 360;
constexpr int kPictureWidth = 320; // every camera
constexpr int kPictureHeight = 180;
constexpr int kBlockWidth = 40;
constexpr int kBlockHeight = 45;
// Pixels this close to a block's edge mix colours (chroma is shared by pairs
// of pixels, and by pairs of rows in NV12) and are not compared.
constexpr int kEdgeMargin = 3;
constexpr int kTolerance = 2; // per channel

constexpr FFUInt32 kParamCamera = 1;
constexpr FFUInt32 kParamView = 11;
constexpr FFUInt32 kParamResize = 24;
constexpr FFUInt32 kParamFlipH = 25;
constexpr FFUInt32 kParamFlipV = 26;
constexpr float kViewProgram = 0.0f;
constexpr float kViewQuad4 = 3.0f;
constexpr float kResizeNative = 3.0f;

// 8 x 4 blocks of distinct colours (R, G, B): primaries, secondaries, greys,
// skin and sky tones, dark and light shades.
constexpr std::array<std::array<std::uint8_t, 3>, 32> kColours = {{
    {255, 255, 255}, {235, 235, 235}, {128, 128, 128}, {16, 16, 16},    {0, 0, 0},
    {200, 30, 30},   {30, 200, 30},   {30, 30, 200},   {255, 0, 0},     {0, 255, 0},
    {0, 0, 255},     {255, 255, 0},   {0, 255, 255},   {255, 0, 255},   {224, 172, 140},
    {120, 170, 230}, {90, 60, 40},    {250, 200, 80},  {60, 120, 60},   {180, 80, 160},
    {40, 40, 90},    {200, 200, 120}, {100, 100, 100}, {160, 220, 200}, {70, 20, 20},
    {20, 70, 20},    {20, 20, 70},    {191, 191, 0},   {0, 191, 191},   {191, 0, 191},
    {64, 128, 192},  {192, 128, 64},
}};

std::array<std::uint8_t, 3> ReferenceAt(int x, int y) {
    return kColours[static_cast<std::size_t>((y / kBlockHeight) * 8 + x / kBlockWidth)];
}

// The reference as B, G, R, X rows, top row first.
std::vector<std::uint8_t> ReferencePicture() {
    std::vector<std::uint8_t> bgrx;
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            const auto c = ReferenceAt(x, y);
            bgrx.insert(bgrx.end(), {c[2], c[1], c[0], 255});
        }
    }
    return bgrx;
}

bool AwayFromEdges(int x, int y) {
    const int bx = x % kBlockWidth;
    const int by = y % kBlockHeight;
    return bx >= kEdgeMargin && bx < kBlockWidth - kEdgeMargin && by >= kEdgeMargin &&
           by < kBlockHeight - kEdgeMargin;
}

struct CameraCase {
    const char* name;
    mfsim::Subtype subtype;
    mfsim::Subtype asked; // what the reader must be asked for
    std::optional<std::uint32_t> matrix;
    std::optional<std::uint32_t> range;
    mfsim::StrideLayout stride;
};

// In slot order (automatic binding takes the devices in listing order).
const CameraCase kCameras[] = {
    {"YUY2 Cam", mfsim::Subtype::YUY2, mfsim::Subtype::YUY2, std::nullopt, std::nullopt,
     mfsim::StrideLayout::TopDown},
    {"UYVY Cam", mfsim::Subtype::UYVY, mfsim::Subtype::UYVY, MFVideoTransferMatrix_BT601,
     MFNominalRange_0_255, mfsim::StrideLayout::TopDown},
    {"NV12 Cam", mfsim::Subtype::NV12, mfsim::Subtype::NV12, MFVideoTransferMatrix_BT709,
     std::nullopt, mfsim::StrideLayout::TopDown},
    {"MJPG Cam", mfsim::Subtype::MJPG, mfsim::Subtype::RGB32, std::nullopt, std::nullopt,
     mfsim::StrideLayout::BottomUp},
};

class NativeFormatPixelTest : public ::testing::Test {
protected:
    void SetUp() override {
        mfsim::Reset();
        std::string error;
        context = GLContext::Create(kWidth, kHeight, &error);
        ASSERT_NE(context, nullptr) << error;
        host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_EQ(host->Initialise(), FF_SUCCESS);
        const std::vector<std::uint8_t> picture = ReferencePicture();
        int n = 0;
        for (const CameraCase& c : kCameras) {
            mfsim::DeviceSpec device;
            device.friendlyName = mfsim::Utf16(c.name);
            device.symbolicLink = mfsim::Utf16("\\\\?\\usb#vid_7e57&pid_00" + std::to_string(++n));
            mfsim::NativeType type;
            type.width = kPictureWidth;
            type.height = kPictureHeight;
            type.frameRate = mfsim::Ratio{30, 1};
            type.subtype = c.subtype;
            type.yuvMatrix = c.matrix;
            type.nominalRange = c.range;
            device.nativeTypes = {type};
            device.stride = c.stride;
            const mfsim::DeviceId id = mfsim::AddDevice(device);
            ASSERT_TRUE(mfsim::SetFixedPicture(id, kPictureWidth, kPictureHeight, picture));
            devices.push_back(id);
        }
        instance = host->Instantiate(*context);
        ASSERT_NE(instance, nullptr);
    }

    void TearDown() override {
        zelvane::testsupport::EndPluginHost(host, context, {&instance, 1});
        mfsim::Reset();
    }

    // Mismatches of the picture drawn with its top-left pixel at output
    // (left, top) (top counted from the output's top row), read with the
    // given flips, over the pixels away from block edges, at least `frame`
    // pixels inside the picture, and above picture row `rowLimit`. Empty
    // when everything matches.
    static std::string Mismatches(const Image& image, int left, int top, bool flipH, bool flipV,
                                  int rowLimit = kPictureHeight, int frame = 0) {
        int count = 0;
        std::ostringstream first;
        for (int py = 0; py < kPictureHeight; ++py) {
            for (int px = 0; px < kPictureWidth; ++px) {
                const int sx = flipH ? kPictureWidth - 1 - px : px;
                const int sy = flipV ? kPictureHeight - 1 - py : py;
                const bool inFrame = px < frame || py < frame || px >= kPictureWidth - frame ||
                                     py >= kPictureHeight - frame;
                if (!AwayFromEdges(sx, sy) || py >= rowLimit || inFrame) {
                    continue;
                }
                const auto want = ReferenceAt(sx, sy);
                const Rgba8 got = image.At(left + px, kHeight - 1 - (top + py));
                if (std::abs(got.r - want[0]) > kTolerance ||
                    std::abs(got.g - want[1]) > kTolerance ||
                    std::abs(got.b - want[2]) > kTolerance) {
                    if (count++ == 0) {
                        first << "at (" << px << ", " << py << ") want " << int{want[0]} << ","
                              << int{want[1]} << "," << int{want[2]} << " got " << int{got.r} << ","
                              << int{got.g} << "," << int{got.b};
                    }
                }
            }
        }
        return count == 0 ? std::string{}
                          : std::to_string(count) + " pixels differ, first " + first.str();
    }

    // Draws frames until `check` returns no mismatch; the last mismatch text
    // when the test patience runs out (a hang).
    template <class Check> std::string FramesUntilMatch(Check check) {
        const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
        std::string mismatch = "no frame drawn";
        while (std::chrono::steady_clock::now() < deadline) {
            host->ProcessFrame(instance);
            last = context->ReadOutput();
            mismatch = check(last);
            if (mismatch.empty()) {
                return mismatch;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mismatch;
    }

    std::unique_ptr<GLContext> context;
    std::unique_ptr<PluginHost> host;
    FFInstanceID instance = nullptr;
    std::vector<mfsim::DeviceId> devices;
    Image last;
};

TEST_F(NativeFormatPixelTest, EachCameraIsAskedForItsOwnSubtypeAndShowsTrueColoursAtNative1To1) {
    host->SetFloat(instance, kParamView, kViewProgram);
    host->SetFloat(instance, kParamResize, kResizeNative);
    const int left = (kWidth - kPictureWidth) / 2;
    const int top = (kHeight - kPictureHeight) / 2;
    for (std::size_t k = 0; k < std::size(kCameras); ++k) {
        SCOPED_TRACE(kCameras[k].name);
        host->SetFloat(instance, kParamCamera, static_cast<float>(k));
        const std::string mismatch = FramesUntilMatch(
            [&](const Image& image) { return Mismatches(image, left, top, false, false); });
        EXPECT_EQ(mismatch, "");
        if (!mismatch.empty()) {
            last.SavePng(std::string("native_failure_") + std::to_string(k) + ".png");
        }
        const mfsim::DeviceStats stats = mfsim::GetDeviceStats(devices[k]);
        // The device's own layout is set as its whole native type (no
        // partial request); anything else is asked for as 32-bit RGB.
        if (kCameras[k].asked == mfsim::Subtype::RGB32) {
            ASSERT_FALSE(stats.outputRequests.empty());
            EXPECT_EQ(stats.outputRequests.front(), mfsim::Subtype::RGB32);
        } else {
            EXPECT_TRUE(stats.outputRequests.empty());
            EXPECT_GE(stats.nativeTypeSet, 0);
        }
        EXPECT_EQ(stats.rgb32Output, kCameras[k].asked == mfsim::Subtype::RGB32);
    }
}

TEST_F(NativeFormatPixelTest, FlipsMirrorAndTurnEveryLayout) {
    host->SetFloat(instance, kParamView, kViewProgram);
    host->SetFloat(instance, kParamResize, kResizeNative);
    const int left = (kWidth - kPictureWidth) / 2;
    const int top = (kHeight - kPictureHeight) / 2;
    const struct { bool h, v; } flips[] = {{true, false}, {false, true}, {true, true}};
    for (std::size_t k = 0; k < std::size(kCameras); ++k) {
        host->SetFloat(instance, kParamCamera, static_cast<float>(k));
        for (const auto& flip : flips) {
            SCOPED_TRACE(std::string(kCameras[k].name) + (flip.h ? " H" : "") +
                         (flip.v ? " V" : ""));
            host->SetFloat(instance, kParamFlipH, flip.h ? 1.0f : 0.0f);
            host->SetFloat(instance, kParamFlipV, flip.v ? 1.0f : 0.0f);
            EXPECT_EQ(FramesUntilMatch([&](const Image& image) {
                          return Mismatches(image, left, top, flip.h, flip.v);
                      }),
                      "");
        }
    }
}

TEST_F(NativeFormatPixelTest, Quad4ShowsTheFourCamerasSideBySideInTrueColours) {
    host->SetFloat(instance, kParamView, kViewQuad4);
    // Each 320 x 180 tile shows its 320 x 180 picture at scale 1; the label
    // sits in the bottom rows, the tally border (3 pixels for the program
    // camera) on the edges; both are skipped.
    constexpr int kLabelRows = 40;
    constexpr int kBorder = 6;
    const std::string mismatch = FramesUntilMatch([&](const Image& image) {
        std::string all;
        for (int k = 0; k < 4; ++k) {
            const std::string tile =
                Mismatches(image, (k % 2) * kPictureWidth, (k / 2) * kPictureHeight, false, false,
                           kPictureHeight - kLabelRows, kBorder);
            if (!tile.empty()) {
                all += std::string(kCameras[k].name) + ": " + tile + "; ";
            }
        }
        return all;
    });
    EXPECT_EQ(mismatch, "");
    if (!mismatch.empty()) {
        last.SavePng("native_failure_quad4.png");
    }
}

TEST_F(NativeFormatPixelTest, ARefusedNativeSubtypeFallsBackToRgb32WithTheSamePicture) {
    mfsim::InjectFault(devices[2], mfsim::Fault::NativeTypeRefused, mfsim::kAlways);
    host->SetFloat(instance, kParamView, kViewProgram);
    host->SetFloat(instance, kParamResize, kResizeNative);
    host->SetFloat(instance, kParamCamera, 2.0f);
    const int left = (kWidth - kPictureWidth) / 2;
    const int top = (kHeight - kPictureHeight) / 2;
    EXPECT_EQ(FramesUntilMatch(
                  [&](const Image& image) { return Mismatches(image, left, top, false, false); }),
              "");
    const mfsim::DeviceStats stats = mfsim::GetDeviceStats(devices[2]);
    EXPECT_EQ(stats.outputRequests, std::vector<mfsim::Subtype>{mfsim::Subtype::RGB32});
    EXPECT_EQ(stats.nativeTypeSet, -1) << "the native type was refused";
    EXPECT_TRUE(stats.rgb32Output);
    EXPECT_EQ(stats.opens, 1u);
}

} // namespace
