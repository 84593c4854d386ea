// The capture source asks the reader for the device's own YCbCr subtype and
// publishes it without conversion, falls back to 32-bit RGB in the same
// connection, describes matrix and range, and stamps frames with the
// device's capture time.
#include "MFWorldFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvane::mftest {
namespace {

using MFNativeFormatTest = MFWorldTest;

std::int32_t LayoutOf(PixelLayout layout) {
    return static_cast<std::int32_t>(layout);
}

TEST_F(MFNativeFormatTest, TheReaderIsAskedForTheNativeSubtypeAndFramesArriveUnconverted) {
    constexpr std::uint32_t kWidth = 64;
    constexpr std::uint32_t kHeight = 36;
    const struct {
        const char* link;
        mfsim::Subtype subtype;
        PixelLayout layout;
        std::int32_t rowBytes;
    } cases[] = {
        {"yuy2", mfsim::Subtype::YUY2, PixelLayout::Yuy2, 128},
        {"uyvy", mfsim::Subtype::UYVY, PixelLayout::Packed422, 128},
        {"nv12", mfsim::Subtype::NV12, PixelLayout::Nv12, 64},
        {"mjpg", mfsim::Subtype::MJPG, PixelLayout::Bgra32, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const mfsim::DeviceId id =
            mfsim::AddDevice(Camera("Cam", c.link, {Mode(kWidth, kHeight, 60, 1, c.subtype)}));
        auto source = OpenSource(c.link);
        source->Start();
        const CaptureFrame frame = WaitForFrameAfter(*source, 0);
        EXPECT_EQ(frame.layout, LayoutOf(c.layout));
        EXPECT_EQ(frame.rowBytes, c.rowBytes);
        EXPECT_EQ(frame.bottomUp, 0);
        if (c.layout == PixelLayout::Nv12) {
            EXPECT_EQ(frame.chroma, frame.pixels + std::size_t{kHeight} * 64);
            EXPECT_EQ(frame.chromaRowBytes, 64);
        } else {
            EXPECT_EQ(frame.chroma, nullptr);
        }
        // 36 lines, no stated matrix or range: BT.601, video range.
        EXPECT_EQ(frame.rec601, c.layout == PixelLayout::Bgra32 ? 0 : 1);
        EXPECT_EQ(frame.fullRange, 0);
        const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
        // An uncompressed mode is set in full as the current type (no partial
        // request); anything else is converted to 32-bit RGB.
        const bool compressed = c.subtype == mfsim::Subtype::MJPG;
        EXPECT_EQ(stats.outputRequests, compressed
                                            ? std::vector<mfsim::Subtype>{mfsim::Subtype::RGB32}
                                            : std::vector<mfsim::Subtype>{});
        EXPECT_EQ(stats.nativeTypeSet, compressed ? -1 : 0);
        EXPECT_EQ(stats.rgb32Output, c.layout == PixelLayout::Bgra32);
        EXPECT_EQ(stats.opens, 1u);
        source->Stop();
    }
}

TEST_F(MFNativeFormatTest, ARefusedNativeSubtypeFallsBackToRgb32InTheSameConnection) {
    const mfsim::DeviceId id =
        mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 36, 60, 1, mfsim::Subtype::NV12)}));
    mfsim::InjectFault(id, mfsim::Fault::NativeTypeRefused, mfsim::kAlways);
    auto source = OpenSource("cam");
    source->Start();
    const CaptureFrame frame = WaitForFrameAfter(*source, 0);
    EXPECT_EQ(frame.layout, LayoutOf(PixelLayout::Bgra32));
    EXPECT_EQ(frame.rowBytes, 256);
    const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
    EXPECT_EQ(stats.outputRequests, std::vector<mfsim::Subtype>{mfsim::Subtype::RGB32});
    EXPECT_EQ(stats.nativeTypeSet, -1) << "the native type was refused";
    EXPECT_EQ(stats.opens, 1u);
    EXPECT_TRUE(stats.rgb32Output);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
}

TEST_F(MFNativeFormatTest, OddSizesThatSplitAChromaPairAreConvertedToRgb32) {
    const struct {
        const char* link;
        mfsim::NativeType type;
    } cases[] = {
        {"odd-width-yuy2", Mode(63, 36, 60, 1, mfsim::Subtype::YUY2)},
        {"odd-height-nv12", Mode(64, 35, 60, 1, mfsim::Subtype::NV12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", c.link, {c.type}));
        auto source = OpenSource(c.link);
        source->Start();
        const CaptureFrame frame = WaitForFrameAfter(*source, 0);
        EXPECT_EQ(frame.layout, LayoutOf(PixelLayout::Bgra32));
        EXPECT_EQ(mfsim::GetDeviceStats(id).outputRequests,
                  std::vector<mfsim::Subtype>{mfsim::Subtype::RGB32});
        source->Stop();
    }
}

TEST_F(MFNativeFormatTest, MatrixAndRangeComeFromTheTypeElseFromTheHeight) {
    const struct {
        const char* link;
        std::uint32_t height;
        std::optional<std::uint32_t> matrix;
        std::optional<std::uint32_t> range;
        std::uint8_t rec601;
        std::uint8_t fullRange;
    } cases[] = {
        {"sd", 480, std::nullopt, std::nullopt, 1, 0},
        {"below-720", 718, std::nullopt, std::nullopt, 1, 0},
        {"hd", 720, std::nullopt, std::nullopt, 0, 0},
        {"hd-stated-601", 720, MFVideoTransferMatrix_BT601, std::nullopt, 1, 0},
        {"sd-stated-709", 480, MFVideoTransferMatrix_BT709, std::nullopt, 0, 0},
        {"sd-unknown-matrix", 480, MFVideoTransferMatrix_Unknown, std::nullopt, 1, 0},
        {"full-range", 480, std::nullopt, MFNominalRange_0_255, 1, 1},
        {"stated-video-range", 720, std::nullopt, MFNominalRange_16_235, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        mfsim::NativeType type = Mode(64, c.height, 60, 1, mfsim::Subtype::UYVY);
        type.yuvMatrix = c.matrix;
        type.nominalRange = c.range;
        mfsim::DeviceSpec device = Camera("Cam", c.link, {type});
        device.picture = mfsim::PictureMode::FastPattern;
        mfsim::AddDevice(device);
        auto source = OpenSource(c.link);
        source->Start();
        const CaptureFrame frame = WaitForFrameAfter(*source, 0);
        EXPECT_EQ(frame.layout, LayoutOf(PixelLayout::Packed422));
        EXPECT_EQ(frame.rec601, c.rec601);
        EXPECT_EQ(frame.fullRange, c.fullRange);
        source->Stop();
    }
}

// With the project clock frozen, a frame without a device time stamp is
// stamped with the frozen reading itself; one with a stamp lies at least the
// device's capture latency before it.
TEST_F(MFNativeFormatTest, FramesCarryTheDevicesCaptureTimeElseTheirArrival) {
    testclock::Freeze();
    const std::int64_t frozen = SteadyNowNs();
    mfsim::DeviceSpec stamped = Camera("Cam", "stamped", {Mode(64, 36, 60)});
    stamped.captureLatency = std::chrono::milliseconds(40);
    mfsim::DeviceSpec unstamped = Camera("Cam", "unstamped", {Mode(64, 36, 60)});
    unstamped.sampleTimes = false;
    mfsim::AddDevice(stamped);
    mfsim::AddDevice(unstamped);
    auto withStamps = OpenSource("stamped");
    auto withoutStamps = OpenSource("unstamped");
    withStamps->Start();
    withoutStamps->Start();
    const CaptureFrame a = WaitForFrameAfter(*withStamps, 0);
    const CaptureFrame b = WaitForFrameAfter(*withoutStamps, 0);
    EXPECT_LE(a.arrivalTime, frozen - 40'000'000);
    EXPECT_GT(a.arrivalTime, frozen - kMaxCaptureAgeNs);
    EXPECT_EQ(b.arrivalTime, frozen);
}

} // namespace
} // namespace zelvane::mftest
