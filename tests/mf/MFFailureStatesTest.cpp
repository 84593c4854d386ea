// States that tell the operator the truth about a device: held by another
// application, taken over mid-stream, exclusive, connected without a signal,
// and devices whose announced types cannot be used.
#include "MFWorldFixture.h"

#include <gtest/gtest.h>

namespace zelvane::mftest {
namespace {

constexpr std::int64_t kMs = 1'000'000;

using MFFailureStatesTest = MFWorldTest;

// The frame last published before the takeover stays the source's latest
// frame (a consumer may hold it on screen), and any number of frames may have
// come between the first one and the takeover: only a frame after the one
// held while in use elsewhere shows that frames flow again. The project clock
// stands still, so the 1.2 s and 3 s rules cannot fire while the test thread
// waits for its turn on a loaded machine.
TEST_F(MFFailureStatesTest, ACameraTakenOverMidStreamIsInUseElsewhereUntilFramesFlowAgain) {
    testclock::Freeze();
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Start();
    const CaptureFrame first = WaitForFrameAfter(*source, 0);
    // A few more frames before the takeover, as a busy machine may let pass.
    WaitForFrameAfter(*source, first.seq + 2);
    // Taken over for a while: every reopen's first read fails too.
    mfsim::InjectFault(id, mfsim::Fault::ReadFails, 1, MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED);
    mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, mfsim::kAlways);
    WaitForState(*source, InputState::InUseElsewhere, "Device in use by another application");
    const std::uint64_t attempts = mfsim::GetDeviceStats(id).openAttempts;
    EXPECT_TRUE(mfsim::WaitForStats(
        id, [&](const mfsim::DeviceStats& s) { return s.openAttempts > attempts; }, kPatience))
        << "kept retrying";
    EXPECT_EQ(source->GetState(), StateOf(InputState::InUseElsewhere));
    CaptureFrame held;
    ASSERT_TRUE(source->GetFrame(held)) << "the last frame before the takeover stays";
    EXPECT_GT(held.seq, first.seq);
    mfsim::ClearFaults(id);
    WaitForFrameAfter(*source, held.seq);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
}

// A known failure is what the operator must see while the device is retried,
// however long a retry that opened waits for its first frame (a loaded
// machine, a slow device): it never turns into NoSignal by the first-frame
// rule, and the first frame turns it Live.
TEST_F(MFFailureStatesTest, AKnownFailureOutlastsARetryThatWaitsLongForItsFirstFrame) {
    struct Case {
        const char* what;
        InputState state;
        const char* text;
        HRESULT firstRead; // first reads fail with this; S_OK: the device is unplugged instead
    };
    const Case cases[] = {
        {"in use", InputState::InUseElsewhere, "Device in use by another application",
         MF_E_VIDEO_DEVICE_LOCKED},
        {"blocked", InputState::AccessBlocked, "Camera access blocked", E_ACCESSDENIED},
        {"error", InputState::Error, "Capture stopped, reconnecting", E_FAIL},
        {"offline", InputState::Offline, "Device disconnected", S_OK},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        mfsim::Reset();
        testclock::Reset();
        testclock::Freeze();
        const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
        auto source = OpenSource("cam");
        if (test.firstRead != S_OK) {
            mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, mfsim::kAlways, test.firstRead);
            source->Start();
        } else {
            source->Start();
            WaitForFrameAfter(*source, 0);
            mfsim::Unplug(id);
        }
        ASSERT_TRUE(WaitForState(*source, test.state, test.text));

        // The next retry opens, and its first frame keeps it waiting.
        mfsim::SetSignal(id, mfsim::Signal::LostBlocking);
        const std::uint64_t readers = mfsim::GetDeviceStats(id).readersCreated;
        mfsim::ClearFaults(id);
        mfsim::Plug(id);
        ASSERT_TRUE(mfsim::WaitForStats(
            id,
            [&](const mfsim::DeviceStats& s) {
                return s.readersCreated > readers && s.pendingReads >= 1;
            },
            kPatience));
        testclock::Advance(3000 * kMs + 1);
        // (The status text already names the mode the retry opened in.)
        EXPECT_EQ(source->GetState(), StateOf(test.state)) << "not NoSignal";
        testclock::Advance(60'000 * kMs);
        EXPECT_EQ(source->GetState(), StateOf(test.state)) << "a minute later";

        mfsim::SetSignal(id, mfsim::Signal::Present);
        CaptureFrame held;
        const std::uint64_t seq = source->GetFrame(held) ? held.seq : 0;
        WaitForFrameAfter(*source, seq);
        EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
        source->Stop();
    }
}

// Two sources of one exclusive device (the hub can briefly hold a stale
// entry next to a fresh one): the second is refused while the first holds
// the device, and gets a picture as soon as the first lets go.
TEST_F(MFFailureStatesTest, AnExclusiveDeviceRefusesASecondOpenUntilTheFirstLetsGo) {
    mfsim::DeviceSpec deviceSpec = Camera("Cam", "cam");
    deviceSpec.exclusive = true;
    const mfsim::DeviceId id = mfsim::AddDevice(deviceSpec);
    auto holder = OpenSource("cam");
    holder->Start();
    WaitForFrameAfter(*holder, 0);
    auto second = OpenSource("cam");
    second->Start();
    WaitForState(*second, InputState::InUseElsewhere, "Device in use by another application");
    EXPECT_EQ(mfsim::GetDeviceStats(id).maxOpenSources, 1u);
    holder->Stop();
    WaitForFrameAfter(*second, 0);
    EXPECT_EQ(second->GetState(), StateOf(InputState::Live));
}

// A capture card without a cable opens and delivers nothing. A camera may
// take a second or two for its first frame, so NO SIGNAL comes only after 3 s.
TEST_F(MFFailureStatesTest, AConnectionWithoutAFirstFrameReportsNoSignalAfterThreeSeconds) {
    const mfsim::Signal silences[] = {mfsim::Signal::LostBlocking, mfsim::Signal::LostStreamTicks};
    for (mfsim::Signal silence : silences) {
        SCOPED_TRACE(static_cast<int>(silence));
        mfsim::Reset();
        testclock::Reset();
        testclock::Freeze();
        const mfsim::DeviceId id = mfsim::AddDevice(Camera("Card", "card"));
        mfsim::SetSignal(id, silence);
        auto source = OpenSource("card");
        source->Start();
        ASSERT_TRUE(mfsim::WaitForStats(
            id, [](const mfsim::DeviceStats& s) { return s.reads >= 1; }, kPatience));
        EXPECT_EQ(source->GetState(), StateOf(InputState::Connecting));
        testclock::Advance(3000 * kMs);
        EXPECT_EQ(source->GetState(), StateOf(InputState::Connecting)) << "exactly 3 s";
        testclock::Advance(1);
        EXPECT_EQ(source->GetState(), StateOf(InputState::NoSignal));

        // A restart (what "Refresh Inputs" asks for) connects afresh.
        source->Stop();
        source->Start();
        ASSERT_TRUE(mfsim::WaitForStats(
            id, [](const mfsim::DeviceStats& s) { return s.opens >= 2 && s.reads >= 2; },
            kPatience));
        EXPECT_EQ(source->GetState(), StateOf(InputState::Connecting));

        // The cable is plugged in: the first frame turns it Live.
        mfsim::SetSignal(id, mfsim::Signal::Present);
        WaitForFrameAfter(*source, 0);
        EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
        source->Stop();
    }
}

// While the device is reopened for another format the old frame and Live
// stay; if the new connection brings no frame, 1.2 s after the last frame
// it reads NoSignal, like any live source that stops delivering.
TEST_F(MFFailureStatesTest, AFormatChangeReopenKeepsTheOldFrameAndLiveThenNoSignalAfter1200Ms) {
    const mfsim::DeviceId id =
        mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 48, 120), Mode(32, 24, 120)}));
    auto source = OpenSource("cam");
    testclock::Freeze();
    source->Start();
    const CaptureFrame last = WaitForFrameAfter(*source, 0);
    mfsim::SetSignal(id, mfsim::Signal::LostStreamTicks);
    // Whatever was already on its way has arrived before the clock moves: a
    // read begun after the signal went means the capture thread has published
    // the frame of the read before it (it reads again only after that).
    const std::uint64_t readsAtLoss = mfsim::GetDeviceStats(id).reads;
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [&](const mfsim::DeviceStats& s) { return s.reads > readsAtLoss; }, kPatience));
    CaptureFrame held;
    ASSERT_TRUE(source->GetFrame(held));
    source->SetFormat(2);
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& s) { return s.opens >= 2 && s.nativeTypeSet == 1; },
        kPatience));
    CaptureFrame during;
    ASSERT_TRUE(source->GetFrame(during));
    EXPECT_EQ(during.seq, held.seq);
    EXPECT_EQ(during.width, last.width);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    testclock::Advance(1200 * kMs);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    testclock::Advance(1);
    EXPECT_EQ(source->GetState(), StateOf(InputState::NoSignal));
    mfsim::SetSignal(id, mfsim::Signal::Present);
    const CaptureFrame resumed = WaitForFrameAfter(*source, held.seq);
    EXPECT_EQ(resumed.width, 32);
    EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
}

// A device that keeps announcing a type ConfigureOutput refuses is reopened
// at once the first time, then at the pace of a failed open.
TEST_F(MFFailureStatesTest, RefusedTypeChangesAreNotReopenedInATightLoop) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 48, 240)}));
    auto source = OpenSource("cam");
    source->Start();
    WaitForFrameAfter(*source, 0);
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t opensBefore = mfsim::GetDeviceStats(id).opens;
    // Every connection open now gets a type without a size on its next frame.
    while (std::chrono::steady_clock::now() - start < 1500ms) {
        mfsim::ChangeMediaType(id, 0, 0);
        std::this_thread::sleep_for(2ms);
    }
    // However slowly the machine let the capture thread run meanwhile, the
    // type change it was sent ends in a reopen.
    EXPECT_TRUE(mfsim::WaitForStats(
        id, [&](const mfsim::DeviceStats& s) { return s.opens > opensBefore; }, kPatience));
    // Counted before the time is taken: the bound holds for the whole span.
    const std::uint64_t reopens = mfsim::GetDeviceStats(id).opens - opensBefore;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    EXPECT_LE(reopens, static_cast<std::uint64_t>(seconds) + 2) << "one reopen a second at most";
    WaitForFrameAfter(*source, 0);
}

// Waits between attempts are real time: a frozen or jumping project clock
// neither stops the retries nor makes them run faster.
TEST_F(MFFailureStatesTest, RetriesKeepTheirPaceUnderASteppedProjectClock) {
    testclock::Freeze();
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    mfsim::InjectFault(id, mfsim::Fault::OpenRefused, mfsim::kAlways, E_FAIL);
    auto source = OpenSource("cam");
    const auto start = std::chrono::steady_clock::now();
    source->Start();
    for (int i = 0; i < 30; ++i) {
        testclock::Advance(500 * kMs);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& s) { return s.openAttempts >= 2; }, kPatience))
        << "retried with the clock frozen";
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    EXPECT_LE(mfsim::GetDeviceStats(id).openAttempts, static_cast<std::uint64_t>(seconds) + 2)
        << "one attempt a second at most";
    EXPECT_EQ(source->GetState(), StateOf(InputState::Error));
}

} // namespace
} // namespace zelvane::mftest
