// The capture source against simulated devices: connection, frame delivery,
// states and texts, failures and reconnection, Start/Stop and buffer lifetime.
#include "MFWorldFixture.h"
#include "support/MFSourceProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace zelvane::mftest {
namespace {

// A picture in which every pixel differs from its neighbours and from the
// same pixel of the mirrored picture, so any row or column mix-up shows.
std::vector<std::uint8_t> TestPicture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(std::size_t{y} * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x * 7 + y * 13);
            p[3] = 255;
        }
    }
    return bgra;
}

// The 32-bit picture of `frame`, top row first and tightly packed, whatever
// its row step and row order.
std::vector<std::uint8_t> UprightPixels(const CaptureFrame& frame) {
    const std::size_t rowBytes = std::size_t(frame.width) * 4;
    std::vector<std::uint8_t> upright(rowBytes * std::size_t(frame.height));
    for (std::int32_t row = 0; row < frame.height; ++row) {
        const std::int32_t stored = frame.bottomUp != 0 ? frame.height - 1 - row : row;
        std::memcpy(upright.data() + std::size_t(row) * rowBytes,
                    frame.pixels + std::size_t(stored) * std::size_t(frame.rowBytes), rowBytes);
    }
    return upright;
}

std::vector<std::uint8_t> Snapshot(const CaptureFrame& frame) {
    return {frame.pixels, frame.pixels + std::size_t(frame.rowBytes) * std::size_t(frame.height)};
}

// ---- Frame delivery ------------------------------------------------------------

struct LayoutCase {
    const char* what;
    mfsim::StrideLayout stride;
    bool has2DBuffer;
    std::uint32_t rowPadding;
    bool lock2DFails;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.what;
}

class FrameLayout : public MFWorldTest, public ::testing::WithParamInterface<LayoutCase> {};

// Rows arrive as they lie in the device's buffer (padding included), a
// bottom-up buffer flagged as such; read in that order the picture is exact.
TEST_P(FrameLayout, FramesArriveAsTheyLieWithTheirRowOrderFlagged) {
    const LayoutCase& c = GetParam();
    constexpr std::uint32_t kWidth = 37;
    constexpr std::uint32_t kHeight = 23;
    mfsim::DeviceSpec deviceSpec = Camera("Cam", "cam", {Mode(kWidth, kHeight, 30)});
    deviceSpec.stride = c.stride;
    deviceSpec.has2DBuffer = c.has2DBuffer;
    deviceSpec.rowPadding = c.rowPadding;
    const mfsim::DeviceId id = mfsim::AddDevice(deviceSpec);
    const std::vector<std::uint8_t> picture = TestPicture(kWidth, kHeight);
    ASSERT_TRUE(mfsim::SetFixedPicture(id, kWidth, kHeight, picture));
    if (c.lock2DFails) {
        mfsim::InjectFault(id, mfsim::Fault::Lock2DFails, mfsim::kAlways);
    }

    auto source = OpenSource("cam");
    source->Start();
    const CaptureFrame frame = WaitForFrameAfter(*source, 0);

    EXPECT_EQ(frame.layout, static_cast<std::int32_t>(PixelLayout::Bgra32));
    EXPECT_EQ(frame.width, static_cast<std::int32_t>(kWidth));
    EXPECT_EQ(frame.height, static_cast<std::int32_t>(kHeight));
    // The odd width keeps this camera on the 32-bit RGB output. A padded 2-D
    // buffer's valid length counts only the tight picture, so its rows are
    // read through the contiguous view: tight.
    EXPECT_EQ(frame.rowBytes, static_cast<std::int32_t>(kWidth * 4));
    EXPECT_EQ(frame.bottomUp, c.stride == mfsim::StrideLayout::TopDown ? 0 : 1);
    EXPECT_EQ(frame.interlaced + frame.stacked + frame.rec601 + frame.fullRange, 0);
    EXPECT_EQ(frame.handle, 0u);
    EXPECT_EQ(frame.pixelAspect, 1.0f);
    EXPECT_EQ(frame.pixels, frame.owner.get());
    EXPECT_GE(frame.seq, 1u);
    EXPECT_GT(frame.arrivalTime, 0);
    EXPECT_EQ(UprightPixels(frame), picture);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    EXPECT_EQ(source->GetStatusText(), "37x23 30p");

    const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
    EXPECT_TRUE(stats.rgb32Output);
    EXPECT_TRUE(stats.lastReader.videoProcessing);
    EXPECT_TRUE(stats.lastReader.lowLatency);
    EXPECT_FALSE(stats.lastReader.convertersDisabled);
}

INSTANTIATE_TEST_SUITE_P(
    Strides, FrameLayout,
    ::testing::Values(
        LayoutCase{"TopDown2D", mfsim::StrideLayout::TopDown, true, 0, false},
        LayoutCase{"BottomUp2D", mfsim::StrideLayout::BottomUp, true, 0, false},
        LayoutCase{"PaddedTopDown2D", mfsim::StrideLayout::TopDown, true, 16, false},
        LayoutCase{"PaddedBottomUp2D", mfsim::StrideLayout::BottomUp, true, 12, false},
        LayoutCase{"TopDownLock", mfsim::StrideLayout::TopDown, false, 0, false},
        LayoutCase{"BottomUpLock", mfsim::StrideLayout::BottomUp, false, 0, false},
        LayoutCase{"NoStatedStrideLock", mfsim::StrideLayout::Unreported, false, 0, false},
        LayoutCase{"NoStatedStride2D", mfsim::StrideLayout::Unreported, true, 0, false},
        LayoutCase{"Lock2DFailsFallsBackToLock", mfsim::StrideLayout::BottomUp, true, 0, true}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
        return std::string(param.param.what);
    });

using MFSourceTest = MFWorldTest;

TEST_F(MFSourceTest, StatusTextAndPixelAspectDescribeTheMode) {
    const struct {
        const char* link;
        mfsim::NativeType type;
        std::optional<mfsim::Ratio> aspect;
        const char* status;
        float pixelAspect;
    } cases[] = {
        {"a", Mode(48, 27, 30, 1), std::nullopt, "48x27 30p", 1.0f},
        {"b", Mode(48, 27, 30000, 1001), mfsim::Ratio{4, 3}, "48x27 29.97p", 4.0f / 3.0f},
        {"c", Mode(48, 27, 60000, 1001), mfsim::Ratio{1, 0}, "48x27 59.94p", 1.0f},
        {"d", Mode(48, 27, 30, 0), mfsim::Ratio{0, 1}, "48x27 ?p", 0.0f},
        {"e", Mode(48, 27, 15, 1), mfsim::Ratio{10, 11}, "48x27 15p", 10.0f / 11.0f},
    };
    std::vector<std::shared_ptr<MFSource>> opened;
    for (const auto& c : cases) {
        mfsim::NativeType type = c.type;
        type.pixelAspect = c.aspect;
        mfsim::AddDevice(Camera("Cam", c.link, {type}));
        opened.push_back(OpenSource(c.link));
        opened.back()->Start();
    }
    mfsim::DeviceSpec noRate = Camera("Cam", "f", {Mode(48, 27)});
    noRate.nativeTypes[0].frameRate.reset();
    mfsim::AddDevice(noRate);
    auto noRateSource = OpenSource("f");
    noRateSource->Start();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].link);
        const CaptureFrame frame = WaitForFrameAfter(*opened[i], 0);
        EXPECT_EQ(opened[i]->GetStatusText(), cases[i].status);
        EXPECT_FLOAT_EQ(frame.pixelAspect, cases[i].pixelAspect);
    }
    EXPECT_TRUE(WaitUntil([&] { return noRateSource->GetStatusText() == "48x27 ?p"; }))
        << noRateSource->GetStatusText();
}

// ---- Start, Stop and sequence numbers -------------------------------------------

TEST_F(MFSourceTest, SecondStartAndSecondStopDoNothing) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Stop(); // never started: nothing to do
    EXPECT_EQ(source->GetState(), StateOf(InputState::Idle));

    source->Start();
    source->Start();
    WaitForFrameAfter(*source, 0);
    EXPECT_EQ(mfsim::GetDeviceStats(id).maxOpenSources, 1u);
    EXPECT_EQ(mfsim::GetDeviceStats(id).opens, 1u);

    source->Stop();
    source->Stop();
    EXPECT_EQ(source->GetState(), StateOf(InputState::Idle));
    EXPECT_EQ(mfsim::GetDeviceStats(id).openSources, 0u);
}

TEST_F(MFSourceTest, StopEndsABlockedReadClearsTheFrameAndSequenceNumbersContinue) {
    mfsim::DeviceSpec deviceSpec = Camera("Cam", "cam");
    deviceSpec.firstFrameDelay = 500ms;
    const mfsim::DeviceId id = mfsim::AddDevice(deviceSpec);
    auto source = OpenSource("cam");
    source->Start();
    EXPECT_EQ(source->GetState(), StateOf(InputState::Connecting));
    CaptureFrame untouched;
    EXPECT_FALSE(source->GetFrame(untouched));
    WaitForFrameAfter(*source, 2);

    mfsim::SetSignal(id, mfsim::Signal::LostBlocking);
    ASSERT_TRUE(mfsim::WaitForPendingRead(id, kPatience));
    CaptureFrame last;
    ASSERT_TRUE(source->GetFrame(last));
    const std::vector<std::uint8_t> lastPixels = Snapshot(last);

    source->Stop();
    EXPECT_EQ(source->GetState(), StateOf(InputState::Idle));
    CaptureFrame after;
    after.seq = 12345;
    EXPECT_FALSE(source->GetFrame(after));
    EXPECT_EQ(after.seq, 12345u) << "a failed GetFrame leaves the record alone";
    EXPECT_EQ(mfsim::GetDeviceStats(id).openSources, 0u);
    // Stop ends the read but waits at most kStopWaitMs for the capture
    // thread: on a loaded machine the read returns after that, in the
    // reaper's hands.
    EXPECT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& stats) { return stats.pendingReads == 0; }, kPatience))
        << "the blocked read ended";
    // The status text and the format list outlive Stop.
    EXPECT_EQ(source->GetStatusText(), "64x48 60p");
    EXPECT_EQ(source->GetFormats().size(), 2u);
    // The consumer's copy is still intact.
    EXPECT_EQ(Snapshot(last), lastPixels);

    mfsim::SetSignal(id, mfsim::Signal::Present);
    source->Start();
    CaptureFrame resumed;
    ASSERT_TRUE(WaitUntil([&] { return source->GetFrame(resumed); }));
    EXPECT_EQ(resumed.seq, last.seq + 1);
}

TEST_F(MFSourceTest, LiveTurnsIntoNoSignalOnlyWhenTheLastFrameIsOlderThan1200Ms) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Start();
    const CaptureFrame first = WaitForFrameAfter(*source, 0);

    // Every frame published after the freeze is stamped with the frozen time;
    // wait for one so that the last frame surely is.
    testclock::Freeze();
    CaptureFrame atFreeze;
    ASSERT_TRUE(source->GetFrame(atFreeze));
    WaitForFrameAfter(*source, std::max(first.seq, atFreeze.seq));
    mfsim::SetSignal(id, mfsim::Signal::LostBlocking);
    ASSERT_TRUE(mfsim::WaitForPendingRead(id, kPatience));

    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    testclock::Advance(kNoSignalAfterNs);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    testclock::Advance(1);
    EXPECT_EQ(source->GetState(), StateOf(InputState::NoSignal));
    CaptureFrame held;
    EXPECT_TRUE(source->GetFrame(held)) << "the last picture stays available";

    // The stored state was never changed: the next frame reads Live again.
    mfsim::SetSignal(id, mfsim::Signal::Present);
    WaitForFrameAfter(*source, held.seq);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
}

TEST_F(MFSourceTest, HeldFramesKeepTheirPixelsAndThePoolStaysAtSixBuffers) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 48, 240)}));
    auto source = OpenSource("cam");
    source->Start();

    // Hold more frames than the pool has buffers; every one must keep its
    // picture while newer frames (each a different picture) keep arriving.
    std::vector<std::pair<CaptureFrame, std::vector<std::uint8_t>>> held;
    std::uint64_t seq = 0;
    for (int i = 0; i < 9; ++i) {
        CaptureFrame frame = WaitForFrameAfter(*source, seq);
        seq = frame.seq;
        std::vector<std::uint8_t> pixels = Snapshot(frame);
        held.emplace_back(std::move(frame), std::move(pixels));
        EXPECT_LE(MFSourceProbe::PooledBufferCount(*source), FramePool::kMaxBuffers);
    }
    const std::uint64_t delivered = mfsim::GetDeviceStats(id).framesDelivered;
    ASSERT_TRUE(mfsim::WaitForFrames(id, delivered + 40, kPatience));
    WaitForFrameAfter(*source, seq + 30);
    EXPECT_LE(MFSourceProbe::PooledBufferCount(*source), FramePool::kMaxBuffers);
    for (const auto& [frame, pixels] : held) {
        EXPECT_EQ(Snapshot(frame), pixels) << "frame " << frame.seq;
    }

    source->Stop();
    sources.clear();
    source.reset(); // the source is gone; the copies must not be
    for (const auto& [frame, pixels] : held) {
        EXPECT_EQ(Snapshot(frame), pixels) << "frame " << frame.seq;
    }
}

// ---- Failures and reconnection -------------------------------------------------------

TEST_F(MFSourceTest, AnUnpluggedDeviceGoesOfflineAndIsReopenedUntilItReturns) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Start();
    WaitForFrameAfter(*source, 0);

    mfsim::Unplug(id);
    WaitForState(*source, InputState::Offline, "Device disconnected");
    // Frames published between the first one and the unplug are not the
    // return: the newest before the unplug is the mark.
    CaptureFrame live;
    ASSERT_TRUE(source->GetFrame(live));
    const std::uint64_t attempts = mfsim::GetDeviceStats(id).openAttempts;
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [&](const mfsim::DeviceStats& s) { return s.openAttempts >= attempts + 2; },
        kPatience));
    EXPECT_EQ(source->GetState(), StateOf(InputState::Offline));
    EXPECT_EQ(source->GetStatusText(), "Device disconnected");

    mfsim::Plug(id);
    const CaptureFrame back = WaitForFrameAfter(*source, live.seq);
    EXPECT_EQ(back.width, 64);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    EXPECT_EQ(source->GetStatusText(), "64x48 60p");
}

TEST_F(MFSourceTest, ASourceForAnUnlistedDeviceIsOfflineUntilTheDeviceAppears) {
    auto source = OpenSource("later");
    source->Start();
    WaitForState(*source, InputState::Offline, "Device disconnected");
    mfsim::AddDevice(Camera("Cam", "later"));
    WaitForFrameAfter(*source, 0);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
}

TEST_F(MFSourceTest, AFailingReadReportsReconnectingAndTheDeviceIsReopened) {
    const mfsim::Fault faults[] = {mfsim::Fault::ReadFails, mfsim::Fault::ReadErrorFlag,
                                   mfsim::Fault::ReadEndOfStream};
    std::vector<mfsim::DeviceId> ids;
    std::vector<std::shared_ptr<MFSource>> opened;
    for (mfsim::Fault fault : faults) {
        const std::string link = "cam" + std::to_string(ids.size());
        ids.push_back(mfsim::AddDevice(Camera("Cam", link)));
        opened.push_back(OpenSource(link));
        opened.back()->Start();
        WaitForFrameAfter(*opened.back(), 0);
        mfsim::InjectFault(ids.back(), fault, mfsim::kAlways);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        WaitForState(*opened[i], InputState::Error, "Capture stopped, reconnecting");
        const std::uint64_t opens = mfsim::GetDeviceStats(ids[i]).opens;
        EXPECT_TRUE(mfsim::WaitForStats(
            ids[i], [&](const mfsim::DeviceStats& s) { return s.opens > opens; }, kPatience));
        CaptureFrame frame;
        ASSERT_TRUE(opened[i]->GetFrame(frame));
        mfsim::ClearFaults(ids[i]);
        WaitForFrameAfter(*opened[i], frame.seq);
        EXPECT_EQ(opened[i]->GetState(), StateOf(InputState::Live));
        EXPECT_EQ(opened[i]->GetStatusText(), "64x48 60p");
    }
}

// The failure code names what the user can act on: a device held by another
// application, refused camera access, or anything else.
TEST_F(MFSourceTest, ADeviceThatCannotBeOpenedOrReadShowsWhyAndIsRetriedUntilItWorks) {
    const struct {
        mfsim::Fault fault;
        HRESULT result;
        InputState state;
        const char* text;
        mfsim::Subtype subtype;
    } faults[] = {
        {mfsim::Fault::OpenRefused, 0, InputState::InUseElsewhere,
         "Device in use by another application",
         mfsim::Subtype::YUY2}, // default: failed to start streaming
        {mfsim::Fault::OpenRefused, MF_E_VIDEO_DEVICE_LOCKED, InputState::InUseElsewhere,
         "Device in use by another application", mfsim::Subtype::YUY2},
        {mfsim::Fault::OpenRefused, E_ACCESSDENIED, InputState::AccessBlocked,
         "Camera access blocked", mfsim::Subtype::YUY2},
        {mfsim::Fault::OpenRefused, E_FAIL, InputState::Error, "Device busy or unsupported",
         mfsim::Subtype::YUY2},
        {mfsim::Fault::ReaderRefused, 0, InputState::Error, "Device busy or unsupported",
         mfsim::Subtype::YUY2},
        {mfsim::Fault::ReaderRefused, E_ACCESSDENIED, InputState::AccessBlocked,
         "Camera access blocked", mfsim::Subtype::YUY2},
        // Only RGB32 can show MJPG.
        {mfsim::Fault::Rgb32Refused, 0, InputState::Error, "Device busy or unsupported",
         mfsim::Subtype::MJPG},
        {mfsim::Fault::CurrentTypeFails, 0, InputState::Error, "Device busy or unsupported",
         mfsim::Subtype::YUY2},
        // Opens fine, then its first read fails: what a busy camera usually does.
        {mfsim::Fault::FirstReadFails, 0, InputState::InUseElsewhere,
         "Device in use by another application", mfsim::Subtype::YUY2},
        {mfsim::Fault::FirstReadFails, MF_E_VIDEO_DEVICE_LOCKED, InputState::InUseElsewhere,
         "Device in use by another application", mfsim::Subtype::YUY2},
        {mfsim::Fault::FirstReadFails, E_ACCESSDENIED, InputState::AccessBlocked,
         "Camera access blocked", mfsim::Subtype::YUY2},
        {mfsim::Fault::FirstReadFails, E_FAIL, InputState::Error, "Capture stopped, reconnecting",
         mfsim::Subtype::YUY2},
    };
    std::vector<mfsim::DeviceId> ids;
    std::vector<std::shared_ptr<MFSource>> opened;
    for (const auto& f : faults) {
        const std::string link = "cam" + std::to_string(ids.size());
        ids.push_back(mfsim::AddDevice(Camera("Cam", link, {Mode(64, 48, 60, 1, f.subtype)})));
        mfsim::InjectFault(ids.back(), f.fault, mfsim::kAlways, f.result);
        opened.push_back(OpenSource(link));
        opened.back()->Start();
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        WaitForState(*opened[i], faults[i].state, faults[i].text);
        EXPECT_TRUE(mfsim::WaitForStats(
            ids[i], [](const mfsim::DeviceStats& s) { return s.openAttempts >= 2; }, kPatience))
            << "retried";
        EXPECT_EQ(opened[i]->GetState(), StateOf(faults[i].state));
        EXPECT_EQ(opened[i]->GetStatusText(), faults[i].text);
        EXPECT_EQ(mfsim::GetDeviceStats(ids[i]).framesDelivered, 0u);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        mfsim::ClearFaults(ids[i]);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        WaitForFrameAfter(*opened[i], 0);
        EXPECT_EQ(opened[i]->GetState(), StateOf(InputState::Live));
    }
}

TEST_F(MFSourceTest, DroppedFramesChangeNeitherStateNorSequence) {
    const mfsim::Fault faults[] = {mfsim::Fault::ShortBuffer, mfsim::Fault::ContiguousFails};
    // Frozen, so that the dropped frames cannot turn Live into NoSignal.
    testclock::Freeze();
    for (mfsim::Fault fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        mfsim::Reset();
        const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 48, 120)}));
        auto source = OpenSource("cam");
        source->Start();
        WaitForFrameAfter(*source, 0);

        mfsim::InjectFault(id, fault, mfsim::kAlways);
        // Let a frame that was already on its way through.
        std::uint64_t delivered = mfsim::GetDeviceStats(id).framesDelivered;
        ASSERT_TRUE(mfsim::WaitForFrames(id, delivered + 2, kPatience));
        CaptureFrame before;
        ASSERT_TRUE(source->GetFrame(before));
        delivered = mfsim::GetDeviceStats(id).framesDelivered;
        ASSERT_TRUE(mfsim::WaitForFrames(id, delivered + 6, kPatience));
        CaptureFrame after;
        ASSERT_TRUE(source->GetFrame(after));
        EXPECT_EQ(after.seq, before.seq);
        EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
        EXPECT_EQ(source->GetStatusText(), "64x48 120p");

        mfsim::ClearFaults(id);
        WaitForFrameAfter(*source, after.seq);
        source->Stop();
    }
}

TEST_F(MFSourceTest, AChangedMediaTypeResizesFramesOrReopensAtOnceWhenUnusable) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 48, 120)}));
    auto source = OpenSource("cam");
    source->Start();
    const CaptureFrame first = WaitForFrameAfter(*source, 0);

    mfsim::ChangeMediaType(id, 32, 24);
    CaptureFrame resized;
    ASSERT_TRUE(WaitUntil([&] { return source->GetFrame(resized) && resized.width == 32; }));
    EXPECT_EQ(resized.height, 24);
    EXPECT_EQ(resized.layout, static_cast<std::int32_t>(PixelLayout::Yuy2));
    EXPECT_EQ(resized.rowBytes, 64);
    EXPECT_EQ(source->GetStatusText(), "32x24 120p");
    EXPECT_EQ(mfsim::GetDeviceStats(id).opens, 1u);

    // A type without a size cannot be configured: the device is reopened at
    // once, without a failure state, and comes back at its native size.
    mfsim::ChangeMediaType(id, 0, 0);
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& s) { return s.opens >= 2; }, kPatience));
    CaptureFrame reopened;
    ASSERT_TRUE(WaitUntil([&] { return source->GetFrame(reopened) && reopened.width == 64; }));
    EXPECT_GT(reopened.seq, first.seq);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    EXPECT_EQ(source->GetStatusText(), "64x48 120p");
}

// A mode whose picture does not fit the 32-bit sizes of the frame record and
// of Media Foundation's buffers is refused instead of wrapping the size
// arithmetic; its device reads as unsupported.
TEST_F(MFSourceTest, ModesTooLargeForThirtyTwoBitSizesAreRefused) {
    const struct {
        std::uint32_t width;
        std::uint32_t height;
    } sizes[] = {{65536, 16384}, {0x40000000u, 1}, {0x20000000u, 2}, {1, 0x80000000u}};
    std::vector<mfsim::DeviceId> ids;
    std::vector<std::shared_ptr<MFSource>> opened;
    for (const auto& size : sizes) {
        const std::string link = "cam" + std::to_string(ids.size());
        ids.push_back(mfsim::AddDevice(Camera("Cam", link, {Mode(size.width, size.height)})));
        opened.push_back(OpenSource(link));
        opened.back()->Start();
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        WaitForState(*opened[i], InputState::Error, "Device busy or unsupported");
        EXPECT_EQ(mfsim::GetDeviceStats(ids[i]).reads, 0u);
        EXPECT_EQ(opened[i]->GetFormats().size(), 2u) << "still listed as a format";
    }
}

} // namespace
} // namespace zelvane::mftest
