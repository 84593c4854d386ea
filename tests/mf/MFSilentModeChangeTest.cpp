// Devices that change their picture size without announcing a new media type
// (capture cards do this when their input changes): every frame is copied
// within the buffer it came in, and the source follows the new size.
#include "MFWorldFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zelvane::mftest {
namespace {

std::vector<std::uint8_t> Gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(std::size_t{y} * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 3);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 255;
        }
    }
    return bgra;
}

struct SilentChangeCase {
    const char* what;
    bool has2DBuffer;
    mfsim::StrideLayout stride;
    std::uint32_t width;
    std::uint32_t height;
};

void PrintTo(const SilentChangeCase& c, std::ostream* os) {
    *os << c.what;
}

class SilentModeChange : public MFWorldTest,
                         public ::testing::WithParamInterface<SilentChangeCase> {};

TEST_P(SilentModeChange, FramesStayInsideTheirBufferAndFollowTheNewSize) {
    const SilentChangeCase& c = GetParam();
    // MJPG keeps the output 32-bit RGB, so the picture compares byte for byte.
    mfsim::DeviceSpec deviceSpec =
        Camera("Card", "card", {Mode(48, 48, 120, 1, mfsim::Subtype::MJPG)});
    deviceSpec.has2DBuffer = c.has2DBuffer;
    deviceSpec.stride = c.stride;
    const mfsim::DeviceId id = mfsim::AddDevice(deviceSpec);
    ASSERT_TRUE(mfsim::SetFixedPicture(id, 48, 48, Gradient(48, 48)));
    auto source = OpenSource("card");
    source->Start();
    const CaptureFrame first = WaitForFrameAfter(*source, 0);
    ASSERT_EQ(first.width, 48);

    // No media-type-changed flag: the next frames simply come at the new size.
    ASSERT_TRUE(mfsim::SetNativeTypes(id, {Mode(c.width, c.height, 120, 1, mfsim::Subtype::MJPG)}));
    CaptureFrame resized;
    ASSERT_TRUE(WaitUntil([&] {
        return source->GetFrame(resized) && resized.width == static_cast<std::int32_t>(c.width) &&
               resized.height == static_cast<std::int32_t>(c.height);
    })) << "last frame "
        << resized.width << "x" << resized.height;
    EXPECT_EQ(resized.rowBytes, static_cast<std::int32_t>(c.width * 4));
    const std::vector<std::uint8_t> expected = mfsim::ExpectedPicture(id, 0, c.width, c.height);
    ASSERT_EQ(expected.size(), std::size_t(resized.rowBytes) * std::size_t(resized.height));
    // Rows as they lay in the buffer: a bottom-up frame holds its bottom row
    // first.
    std::vector<std::uint8_t> upright(expected.size());
    const std::size_t rowBytes = std::size_t(resized.rowBytes);
    for (std::size_t row = 0; row < c.height; ++row) {
        const std::size_t stored = resized.bottomUp != 0 ? c.height - 1 - row : row;
        std::memcpy(upright.data() + row * rowBytes, resized.pixels + stored * rowBytes, rowBytes);
    }
    EXPECT_EQ(upright, expected);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    EXPECT_EQ(source->GetStatusText(),
              std::to_string(c.width) + "x" + std::to_string(c.height) + " 120p");
    EXPECT_EQ(mfsim::GetDeviceStats(id).opens, 1u) << "followed without reopening";

    // Frames keep coming at the new size.
    const CaptureFrame later = WaitForFrameAfter(*source, resized.seq);
    EXPECT_EQ(later.width, static_cast<std::int32_t>(c.width));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SilentModeChange,
    ::testing::Values(
        // 48x48 -> 64x36 has the same byte count: only the rows tell.
        SilentChangeCase{"WiderAndShorter2D", true, mfsim::StrideLayout::TopDown, 64, 36},
        SilentChangeCase{"Smaller2D", true, mfsim::StrideLayout::TopDown, 32, 24},
        SilentChangeCase{"Larger2D", true, mfsim::StrideLayout::TopDown, 96, 64},
        SilentChangeCase{"SmallerBottomUp2D", true, mfsim::StrideLayout::BottomUp, 40, 30},
        SilentChangeCase{"WiderAndShorterLock", false, mfsim::StrideLayout::TopDown, 64, 36},
        SilentChangeCase{"SmallerLock", false, mfsim::StrideLayout::TopDown, 32, 24},
        SilentChangeCase{"LargerLock", false, mfsim::StrideLayout::TopDown, 96, 64},
        SilentChangeCase{"SmallerBottomUpLock", false, mfsim::StrideLayout::BottomUp, 40, 30}),
    [](const ::testing::TestParamInfo<SilentChangeCase>& param) {
        return std::string(param.param.what);
    });

} // namespace
} // namespace zelvane::mftest
