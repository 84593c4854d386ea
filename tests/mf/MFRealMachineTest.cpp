// The source on a machine that behaves as real Windows may: a read that the
// device's Shutdown never ends, an open that takes seconds, a device still
// settling after its open, a camera that stalls or whose machine slept.
// Stop never waits for the device, a handed-over thread publishes nothing,
// and a stalled camera comes back by itself.
#include "MFWorldFixture.h"

#include <cstring>

namespace zelvane::mftest {
namespace {

class RealMachine : public MFWorldTest {};

TEST_F(RealMachine, StopReturnsWhileAReadNeverEndsAndTheNextStartStillDelivers) {
    mfsim::Realism realism;
    realism.shutdownRead = mfsim::ShutdownRead::Never;
    mfsim::SetRealism(realism);
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Start();
    const CaptureFrame first = WaitForFrameAfter(*source, 0);
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::LostBlocking));
    ASSERT_TRUE(mfsim::WaitForPendingRead(id, kPatience));

    source->Stop(); // must not wait for the read, which never ends
    EXPECT_EQ(source->GetState(), StateOf(InputState::Idle));
    CaptureFrame none;
    EXPECT_FALSE(source->GetFrame(none));
    EXPECT_EQ(mfsim::GetDeviceStats(id).pendingReads, 1u) << "the old read is still blocked";
    EXPECT_EQ(ReapedCaptureThreadCount(), 1);

    // A new run opens the device afresh; the abandoned read publishes nothing.
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::Present));
    source->Start();
    const CaptureFrame next = WaitForFrameAfter(*source, first.seq);
    EXPECT_GT(next.seq, first.seq);
    source->Stop();
    // Removing the device ends the abandoned read (TearDown waits for it).
    ASSERT_TRUE(mfsim::RemoveDevice(id));
}

TEST_F(RealMachine, StopReturnsDuringAnOpenThatTakesSecondsAndNothingIsPublishedAfter) {
    mfsim::Realism realism;
    realism.deviceCreationDelay = std::chrono::milliseconds(1500);
    mfsim::SetRealism(realism);
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Start();
    std::this_thread::sleep_for(100ms); // into the open (not needed for the checks)
    source->Stop();
    EXPECT_EQ(source->GetState(), StateOf(InputState::Idle));
    // The open completes later; its device source is shut down at once and
    // no frame appears.
    EXPECT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& s) { return s.opens == 1 && s.openSources == 0; },
        kPatience));
    EXPECT_EQ(mfsim::GetDeviceStats(id).framesDelivered, 0u);
    CaptureFrame none;
    EXPECT_FALSE(source->GetFrame(none));
    EXPECT_EQ(source->GetState(), StateOf(InputState::Idle));
}

TEST_F(RealMachine, ADeviceSettlingAfterItsOpenComesLiveAfterOneRetry) {
    mfsim::DeviceSpec description = Camera("Cam", "cam");
    description.invalidatedAfterOpen = 1;
    const mfsim::DeviceId id = mfsim::AddDevice(description);
    auto source = OpenSource("cam");
    source->Start();
    WaitForFrameAfter(*source, 0);
    EXPECT_EQ(mfsim::GetDeviceStats(id).opens, 2u);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
}

TEST_F(RealMachine, TooLittleUsbBandwidthReadsAsInUseElsewhere) {
    mfsim::Realism realism;
    realism.streamsPerController = 1;
    mfsim::SetRealism(realism);
    for (const char* link : {"a", "b"}) {
        mfsim::DeviceSpec description = Camera("Cam", link);
        description.usbController = 1;
        mfsim::AddDevice(description);
    }
    auto a = OpenSource("a");
    a->Start();
    WaitForFrameAfter(*a, 0);
    auto b = OpenSource("b");
    b->Start();
    EXPECT_TRUE(WaitUntil([&] { return b->GetState() == StateOf(InputState::InUseElsewhere); }));
    EXPECT_EQ(b->GetStatusText(), "Device in use by another application");
    a->Stop(); // bandwidth for b: it comes live by itself
    WaitForFrameAfter(*b, 0);
}

// A live camera whose reads block without end (its machine slept) is
// reconnected by itself: the supervisor shuts the stalled connection down,
// and gives up on it when even that does not end the read. The state is
// NoSignal throughout; when the device is back, frames return.
TEST_F(RealMachine, ACameraWhoseMachineSleptComesBackByItself) {
    for (const mfsim::ShutdownRead mode :
         {mfsim::ShutdownRead::EndsRead, mfsim::ShutdownRead::Never}) {
        SCOPED_TRACE(static_cast<int>(mode));
        mfsim::Reset();
        mfsim::Realism realism;
        realism.shutdownRead = mode;
        mfsim::SetRealism(realism);
        const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
        auto source = OpenSource("cam");
        source->Start();
        const CaptureFrame before = WaitForFrameAfter(*source, 0);
        ASSERT_TRUE(mfsim::Sleep(id));
        EXPECT_TRUE(WaitUntil([&] { return source->GetState() == StateOf(InputState::NoSignal); }));
        EXPECT_TRUE(mfsim::WaitForStats(
            id, [](const mfsim::DeviceStats& s) { return s.openAttempts >= 2; }, kPatience))
            << "it tries to reopen by itself";
        CaptureFrame newest; // frames after `before` may have come before the sleep
        ASSERT_TRUE(source->GetFrame(newest));
        ASSERT_TRUE(mfsim::Resume(id));
        const CaptureFrame after = WaitForFrameAfter(*source, newest.seq);
        EXPECT_GT(after.seq, before.seq);
        EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
        source->Stop();
        ASSERT_TRUE(mfsim::RemoveDevice(id)); // ends a read left blocked
        EXPECT_EQ(WaitForReapedCaptureThreads(kPatience, kPatience), 0);
    }
}

// A live camera whose reads come back without pictures (stream ticks) is
// reopened by itself at the open-failure pace, again and again, NoSignal
// throughout, until pictures return.
TEST_F(RealMachine, AStalledCameraIsReopenedUntilPicturesReturn) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Start();
    WaitForFrameAfter(*source, 0);
    const std::uint64_t opens = mfsim::GetDeviceStats(id).opens;
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::LostStreamTicks));
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [&](const mfsim::DeviceStats& s) { return s.opens >= opens + 2; }, kPatience));
    EXPECT_EQ(source->GetState(), StateOf(InputState::NoSignal));
    CaptureFrame newest; // frames after `before` came before the stall
    ASSERT_TRUE(source->GetFrame(newest));
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::Present));
    WaitForFrameAfter(*source, newest.seq);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
}

// Whenever the device's mode changes, announced with NATIVEMEDIATYPECHANGED
// alone or silently while the current type stays stale, the format list is
// published again with a new version and the frames follow.
TEST_F(RealMachine, ANativeModeChangeRepublishesTheFormatList) {
    for (const mfsim::ModeChange how : {mfsim::ModeChange::NativeOnly, mfsim::ModeChange::Silent}) {
        SCOPED_TRACE(static_cast<int>(how));
        mfsim::Reset();
        const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
        auto source = OpenSource("cam");
        source->Start();
        const CaptureFrame first = WaitForFrameAfter(*source, 0);
        ASSERT_EQ(first.width, 64);
        const std::int32_t version = source->GetFormatsVersion();
        ASSERT_TRUE(mfsim::ChangeNativeMode(id, 48, 28, how));
        EXPECT_TRUE(WaitUntil([&] {
            CaptureFrame frame;
            return source->GetFrame(frame) && frame.width == 48 && frame.height == 28;
        }));
        EXPECT_GT(source->GetFormatsVersion(), version);
        const std::vector<std::string> labels = source->GetFormats();
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[1], "48x28  60 fps");
        source->Stop();
    }
}

// A known failure says more than the wait for a first frame: a camera found
// in use elsewhere, reopened and then waiting for its first frame, still
// says so long after 3 s (it does not turn into NoSignal).
TEST_F(RealMachine, AKnownFailureWinsOverTheFirstFrameWait) {
    testclock::Freeze();
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    ASSERT_TRUE(mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, 1));
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::LostBlocking));
    auto source = OpenSource("cam");
    source->Start();
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& s) { return s.readersCreated >= 2 && s.pendingReads > 0; },
        kPatience));
    EXPECT_EQ(source->GetState(), StateOf(InputState::InUseElsewhere));
    testclock::Advance(10'000'000'000);
    EXPECT_EQ(source->GetState(), StateOf(InputState::InUseElsewhere));
}

// Padded 2-D buffers whose drivers state the padded length, the tight one
// or none, and samples that come in several buffers (joined into a plain,
// tight one): the picture arrives exact in every case.
TEST_F(RealMachine, EveryStatedLengthAndSplitSamplesGiveTheExactPicture) {
    struct Case {
        mfsim::DeviceSpec::PaddedLength length;
        bool split;
    };
    const Case cases[] = {{mfsim::DeviceSpec::PaddedLength::Tight, false},
                          {mfsim::DeviceSpec::PaddedLength::Padded, false},
                          {mfsim::DeviceSpec::PaddedLength::Zero, false},
                          {mfsim::DeviceSpec::PaddedLength::Tight, true}};
    constexpr std::uint32_t kWidth = 37; // odd: 32-bit RGB output
    constexpr std::uint32_t kHeight = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.length) * 10 + (c.split ? 1 : 0));
        mfsim::Reset();
        mfsim::DeviceSpec description = Camera("Cam", "cam", {Mode(kWidth, kHeight, 30)});
        description.rowPadding = 64;
        description.paddedLength = c.length;
        description.splitSamples = c.split;
        const mfsim::DeviceId id = mfsim::AddDevice(description);
        std::vector<std::uint8_t> picture(std::size_t{kWidth} * kHeight * 4);
        for (std::size_t i = 0; i < picture.size(); ++i) {
            picture[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7 + i / 97);
        }
        ASSERT_TRUE(mfsim::SetFixedPicture(id, kWidth, kHeight, picture));
        auto source = OpenSource("cam");
        source->Start();
        const CaptureFrame frame = WaitForFrameAfter(*source, 0);
        ASSERT_EQ(frame.width, static_cast<std::int32_t>(kWidth));
        std::vector<std::uint8_t> upright(picture.size());
        const std::size_t rowBytes = std::size_t{kWidth} * 4;
        for (std::uint32_t row = 0; row < kHeight; ++row) {
            const std::uint32_t stored = frame.bottomUp != 0 ? kHeight - 1 - row : row;
            std::memcpy(upright.data() + row * rowBytes,
                        frame.pixels + std::size_t{stored} * std::size_t(frame.rowBytes), rowBytes);
        }
        EXPECT_EQ(upright, picture);
        source->Stop();
    }
}

} // namespace
} // namespace zelvane::mftest
