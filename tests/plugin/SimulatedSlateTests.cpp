// The states a real device gets into, read back in pixels through plugMain
// with simulated Media Foundation devices: a camera held by another
// application shows the "INPUT IN USE" slate until frames flow, refused
// camera access shows "CAMERA ACCESS BLOCKED" with the privacy hint, and a
// connection that delivers nothing shows "CONNECTING" for 3 s of project clock
// and "NO SIGNAL" after, until "Refresh Inputs" connects it afresh.
//
// The output is 1280 x 720, the slate's own size, so the program view draws
// the slate texel for pixel and the whole output can be compared with a
// reference render of the expected texts.
//
// The project clock stands still unless a test steps it: a loaded machine
// draws these large frames slowly, and with a running clock the pause
// between two of them could pass the time rules (2 s to parking, 3 s to NO
// SIGNAL) that a host drawing every few milliseconds never reaches.
#include "support/Patience.h"
#include "SimulatedCameras.h"

#include "common/Clock.h"
#include "mfsim/World.h"
#include "plugin/ParamValues.h"
#include "render/TextOverlay.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace plugintest {
namespace {

using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

constexpr int kSlateWidth = 1280;
constexpr int kSlateHeight = 720;
constexpr std::int64_t kMs = 1'000'000;
constexpr float kShowSlate = 1.0f; // "On Signal Loss" element
constexpr Rgba8 kRed{220, 30, 30, 255};
constexpr const char* kLink = "\\\\?\\usb#vid_1234&pid_0001#stage";
constexpr const char* kShownName = "CAM 1: USB: Stage Cam";

constexpr HRESULT kBusy = static_cast<HRESULT>(0xC00D3704);      // failed to start streaming
constexpr HRESULT kLocked = static_cast<HRESULT>(0xC00D4E24);    // device locked
constexpr HRESULT kPreempted = static_cast<HRESULT>(0xC00D3EA3); // taken over
constexpr HRESULT kDenied = static_cast<HRESULT>(0x80070005);    // E_ACCESSDENIED

// Pixels of the output that differ from the reference slate by more than a
// rounding step in any channel, counted up to `limit` + 1 (a poll needs only
// to know that the slate is not there yet).
std::size_t Mismatches(const zelvane::testhost::Image& output, const render::TextImage& slate,
                       std::size_t limit) {
    std::size_t count = 0;
    for (int y = 0; y < kSlateHeight && count <= limit; ++y) {
        // The output's rows come bottom first, the reference's top first.
        const std::uint8_t* seen =
            output.rgba.data() + static_cast<std::size_t>(kSlateHeight - 1 - y) * kSlateWidth * 4;
        const std::uint8_t* want =
            slate.pixels.data() + static_cast<std::size_t>(y) * kSlateWidth * 4;
        for (int x = 0; x < kSlateWidth; ++x, seen += 4, want += 4) {
            if (!Near(Rgba8{seen[0], seen[1], seen[2], seen[3]},
                      Rgba8{want[0], want[1], want[2], 255}, 2)) {
                ++count;
            }
        }
    }
    return count;
}

class SimulatedSlates : public FrozenClockHostTest {
protected:
    void SetUp() override {
        FrozenClockHostTest::SetUp();
        std::string error;
        context.reset();
        context = zelvane::testhost::GLContext::Create(kSlateWidth, kSlateHeight, &error);
        ASSERT_NE(context, nullptr) << error;
    }
    // A camera showing solid red; `configure` adjusts its description.
    static mfsim::DeviceId
    AddCamera(const std::function<void(mfsim::DeviceSpec&)>& configure = nullptr) {
        return AddSolidCamera("Stage Cam", kLink, kRed, {VideoMode()}, configure);
    }

    // An instance whose camera 1 is the stage camera, chosen by hand (so no
    // automatic walk moves it), with the slate shown on signal loss.
    void ShowStageCamera() {
        Instantiate();
        Set(kParamSignalLoss, kShowSlate);
        Set(kParamCam1Source, static_cast<float>(ExpectedDeviceNumber(std::string("mf:") + kLink)));
    }

    // The output equals the reference slate of these texts (a few pixels of
    // slack for the GPU's rounding at glyph edges).
    ::testing::AssertionResult ShowsSlate(const std::string& title, const std::string& subtitle) {
        const std::size_t mismatches =
            Mismatches(context->ReadOutput(), Reference(title, subtitle), kSlack);
        if (mismatches <= kSlack) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "more than " << kSlack << " pixels differ from the slate \"" << title << " / "
               << subtitle << "\"";
    }
    bool WaitForSlate(const std::string& title, const std::string& subtitle) {
        return FramesUntil([&] { return ShowsSlate(title, subtitle); });
    }
    bool ShowsRed() { return Near(context->ReadPixel(kSlateWidth / 2, kSlateHeight / 2), kRed, 3); }

    static constexpr std::size_t kSlack = 64;

private:
    // The reference render of a slate, made once per text: tests poll for a
    // slate frame after frame, and a render of the whole slate on the CPU
    // costs far more than a frame under the sanitizers.
    const render::TextImage& Reference(const std::string& title, const std::string& subtitle) {
        const auto key = std::make_pair(title, subtitle);
        auto found = references_.find(key);
        if (found == references_.end()) {
            found = references_
                        .emplace(key, render::RenderSlateImage(title, subtitle, kSlateWidth,
                                                               kSlateHeight))
                        .first;
        }
        return found->second;
    }

    std::map<std::pair<std::string, std::string>, render::TextImage> references_;
};

const std::string kInUseHint = std::string(kShownName) + " is used by Resolume or another app";
constexpr const char* kPrivacyHint = "Allow Resolume Arena in Privacy & Security > Camera";

// The reference comparison tells slates apart: each expected slate differs
// from the others by far more than the slack.
TEST(SlateReference, DifferentTextsDifferByFarMoreThanTheSlack) {
    const std::pair<std::string, std::string> texts[] = {
        {"INPUT IN USE", kInUseHint}, {"CAMERA ACCESS BLOCKED", kPrivacyHint},
        {"NO SIGNAL", kShownName},    {"CONNECTING", kShownName},
        {"INPUT ERROR", kShownName},
    };
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            if (a == b) {
                continue;
            }
            const render::TextImage one =
                render::RenderSlateImage(a.first, a.second, kSlateWidth, kSlateHeight);
            const render::TextImage other =
                render::RenderSlateImage(b.first, b.second, kSlateWidth, kSlateHeight);
            std::size_t differing = 0;
            for (std::size_t i = 0; i + 3 < one.pixels.size(); i += 4) {
                differing += one.pixels[i] != other.pixels[i] ||
                                     one.pixels[i + 1] != other.pixels[i + 1] ||
                                     one.pixels[i + 2] != other.pixels[i + 2]
                                 ? 1
                                 : 0;
            }
            EXPECT_GT(differing, 20 * 64u) << a.first << " vs " << b.first;
        }
    }
}

// A camera held elsewhere or refused opens, and its first reads fail with
// the code Windows gives; the slate names the state and the source keeps
// retrying, so the picture comes as soon as frames flow.
struct FirstReadCase {
    const char* what;
    HRESULT code;
    const char* title;
    bool privacyHint;
};

class FirstReadSlates : public SimulatedSlates,
                        public ::testing::WithParamInterface<FirstReadCase> {};

TEST_P(FirstReadSlates, ShowTheStateUntilFramesFlow) {
    const FirstReadCase& test = GetParam();
    const mfsim::DeviceId id = AddCamera();
    ASSERT_TRUE(mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, mfsim::kAlways, test.code));
    ShowStageCamera();
    const std::string subtitle = test.privacyHint ? std::string(kPrivacyHint) : kInUseHint;
    EXPECT_TRUE(WaitForSlate(test.title, subtitle)) << ShowsSlate(test.title, subtitle).message();
    EXPECT_GE(mfsim::GetDeviceStats(id).opens, 1u) << "the open itself succeeded";
    EXPECT_EQ(mfsim::GetDeviceStats(id).framesDelivered, 0u);

    // The other application lets go: the next retry brings the picture.
    ASSERT_TRUE(mfsim::ClearFaults(id));
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FirstReadSlates,
    ::testing::Values(FirstReadCase{"Busy", kBusy, "INPUT IN USE", false},
                      FirstReadCase{"Locked", kLocked, "INPUT IN USE", false},
                      FirstReadCase{"Preempted", kPreempted, "INPUT IN USE", false},
                      FirstReadCase{"AccessDenied", kDenied, "CAMERA ACCESS BLOCKED", true}),
    [](const ::testing::TestParamInfo<FirstReadCase>& param) { return param.param.what; });

// Refused access at the open itself gives the same slate as at the first read.
TEST_F(SimulatedSlates, AccessRefusedAtTheOpenShowsCameraAccessBlocked) {
    const mfsim::DeviceId id = AddCamera();
    ASSERT_TRUE(mfsim::InjectFault(id, mfsim::Fault::OpenRefused, mfsim::kAlways, kDenied));
    ShowStageCamera();
    EXPECT_TRUE(WaitForSlate("CAMERA ACCESS BLOCKED", kPrivacyHint))
        << ShowsSlate("CAMERA ACCESS BLOCKED", kPrivacyHint).message();
    ASSERT_TRUE(mfsim::ClearFaults(id));
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
}

// A capture card without a cable: "CONNECTING" while a camera could still be
// warming up (at 2 s, and at exactly 3 s), "NO SIGNAL" after 3 s of project
// clock. "Refresh Inputs" connects it afresh, and the cable brings the picture.
TEST_F(SimulatedSlates, AConnectionThatSendsNothingSaysNoSignalAfterThreeSeconds) {
    const mfsim::DeviceId id = AddCamera();
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::LostBlocking));
    ShowStageCamera();
    ASSERT_TRUE(FramesUntil([&] { return mfsim::GetDeviceStats(id).reads >= 1; }));
    EXPECT_TRUE(WaitForSlate("CONNECTING", kShownName))
        << ShowsSlate("CONNECTING", kShownName).message();

    zelvane::testclock::Advance(2000 * kMs);
    Frames(3);
    EXPECT_TRUE(ShowsSlate("CONNECTING", kShownName)) << "no NO SIGNAL flash at 2 s";
    zelvane::testclock::Advance(1000 * kMs);
    Frames(3);
    EXPECT_TRUE(ShowsSlate("CONNECTING", kShownName)) << "exactly 3 s";
    zelvane::testclock::Advance(1);
    EXPECT_TRUE(WaitForSlate("NO SIGNAL", kShownName))
        << ShowsSlate("NO SIGNAL", kShownName).message();
    // The reader stays blocked: nothing reopens it by itself.
    EXPECT_EQ(mfsim::GetDeviceStats(id).opens, 1u);

    Set(kParamRefreshInputs, 1);
    Set(kParamRefreshInputs, 0);
    EXPECT_TRUE(FramesUntil([&] {
        const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
        return stats.opens >= 2 && stats.reads >= 2;
    })) << "Refresh Inputs restarts the source";
    EXPECT_TRUE(WaitForSlate("CONNECTING", kShownName))
        << ShowsSlate("CONNECTING", kShownName).message();

    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::Present));
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
}

// A camera held by another application keeps its slate while it is retried,
// also when a retry's open works and its first frame is slow to come (a
// loaded machine, a slow device): the known failure wins over the 3 s rule
// for a first frame, without a NO SIGNAL flash, until the picture comes.
TEST_F(SimulatedSlates, ACameraInUseKeepsItsSlateWhileARetryWaitsForItsFirstFrame) {
    const mfsim::DeviceId id = AddCamera();
    ASSERT_TRUE(mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, mfsim::kAlways, kLocked));
    ShowStageCamera();
    ASSERT_TRUE(WaitForSlate("INPUT IN USE", kInUseHint))
        << ShowsSlate("INPUT IN USE", kInUseHint).message();

    // The next retry opens and waits for its first frame.
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::LostBlocking));
    const std::uint64_t readers = mfsim::GetDeviceStats(id).readersCreated;
    ASSERT_TRUE(mfsim::ClearFaults(id));
    ASSERT_TRUE(FramesUntil([&] {
        const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
        return stats.readersCreated > readers && stats.pendingReads >= 1;
    }));
    // In steps the hub does not park a source in (at most 2 s between uses).
    zelvane::testclock::Advance(2000 * kMs);
    Frames(3);
    EXPECT_TRUE(ShowsSlate("INPUT IN USE", kInUseHint)) << "at 2 s";
    zelvane::testclock::Advance(1000 * kMs + 1);
    Frames(3);
    EXPECT_TRUE(ShowsSlate("INPUT IN USE", kInUseHint))
        << "past 3 s: " << ShowsSlate("INPUT IN USE", kInUseHint).message();
    EXPECT_EQ(mfsim::GetDeviceStats(id).framesDelivered, 0u);

    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::Present));
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
}

// A camera held by another application is retried at its own pace; "Refresh
// Inputs" restarts it at once as well, and the picture comes when it is free.
TEST_F(SimulatedSlates, RefreshInputsRestartsACameraInUseElsewhere) {
    const mfsim::DeviceId id = AddCamera();
    ASSERT_TRUE(mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, mfsim::kAlways, kBusy));
    ShowStageCamera();
    ASSERT_TRUE(WaitForSlate("INPUT IN USE", kInUseHint));
    const std::uint64_t opens = mfsim::GetDeviceStats(id).opens;
    Set(kParamRefreshInputs, 1);
    Set(kParamRefreshInputs, 0);
    EXPECT_TRUE(FramesUntil([&] { return mfsim::GetDeviceStats(id).opens > opens; }));
    EXPECT_TRUE(WaitForSlate("INPUT IN USE", kInUseHint));
    ASSERT_TRUE(mfsim::ClearFaults(id));
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
}

// An exclusive camera shown by two instances is opened once, and both show
// its picture: the hub never leaves a second open stuck on the busy code.
TEST_F(SimulatedSlates, AnExclusiveCameraShownByTwoInstancesEndsInAPicture) {
    const mfsim::DeviceId id =
        AddCamera([](mfsim::DeviceSpec& device) { device.exclusive = true; });
    ShowStageCamera();
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
    FFInstanceID second = host->Instantiate(*context);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(host->SetFloat(second, kParamSignalLoss, kShowSlate), FF_SUCCESS);
    EXPECT_TRUE(
        FramesUntil([&] { return host->ProcessFrame(second) == FF_SUCCESS && ShowsRed(); }));
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
    EXPECT_EQ(mfsim::GetDeviceStats(id).maxOpenSources, 1u);
    EXPECT_EQ(host->Deinstantiate(second), FF_SUCCESS);
}

// A host that announces its name (FF_SET_HOSTINFO) is named where the slates
// would name Resolume; an empty or blank name keeps the texts above, and a
// long one is cut so the sentence around it still fits.
struct HostNameCase {
    const char* what;
    const char* hostName; // null: the host announces nothing
    const char* inUseHost;
    const char* privacyHost;
};

class HostNamedSlates : public SimulatedSlates,
                        public ::testing::WithParamInterface<HostNameCase> {};

TEST_P(HostNamedSlates, BusyAndBlockedSlatesNameTheHost) {
    const HostNameCase& test = GetParam();
    const mfsim::DeviceId id = AddCamera();
    ASSERT_TRUE(mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, mfsim::kAlways, kBusy));
    ShowStageCamera();
    if (test.hostName != nullptr) {
        const SetHostinfoStruct info{test.hostName, "7.19.1"};
        ASSERT_EQ(host->CallPointer(FF_SET_HOSTINFO, &info, instance).UIntValue, FF_SUCCESS);
    }
    const std::string inUse =
        std::string(kShownName) + " is used by " + test.inUseHost + " or another app";
    EXPECT_TRUE(WaitForSlate("INPUT IN USE", inUse)) << ShowsSlate("INPUT IN USE", inUse).message();

    ASSERT_TRUE(mfsim::ClearFaults(id));
    ASSERT_TRUE(mfsim::InjectFault(id, mfsim::Fault::FirstReadFails, mfsim::kAlways, kDenied));
    Set(kParamRefreshInputs, 1);
    Set(kParamRefreshInputs, 0);
    const std::string privacy =
        std::string("Allow ") + test.privacyHost + " in Privacy & Security > Camera";
    EXPECT_TRUE(WaitForSlate("CAMERA ACCESS BLOCKED", privacy))
        << ShowsSlate("CAMERA ACCESS BLOCKED", privacy).message();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostNamedSlates,
    ::testing::Values(
        HostNameCase{"Silent", nullptr, "Resolume", "Resolume Arena"},
        HostNameCase{"Empty", "", "Resolume", "Resolume Arena"},
        HostNameCase{"Blank", "  \t ", "Resolume", "Resolume Arena"},
        HostNameCase{"Avenue", "Resolume Avenue", "Resolume Avenue", "Resolume Avenue"},
        HostNameCase{"OtherHost", " VDMX ", "VDMX", "VDMX"},
        HostNameCase{"Long", "A Host Whose Name Goes On And On Without End",
                     "A Host Whose Name Goes On And On", "A Host Whose Name Goes On And On"}),
    [](const ::testing::TestParamInfo<HostNameCase>& param) { return param.param.what; });

// Real machines: a read that the device's Shutdown never ends must not keep
// the last instance's teardown waiting. The teardown returns while the read
// is still blocked (it would never return if it waited); removing the device
// ends the read later, and the thread then ends by itself.
TEST_F(SimulatedSlates, TeardownDoesNotWaitForAReadThatShutdownNeverEnds) {
    mfsim::Realism realism;
    realism.shutdownRead = mfsim::ShutdownRead::Never;
    mfsim::SetRealism(realism);
    const mfsim::DeviceId id = AddCamera();
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::LostBlocking));
    ShowStageCamera();
    ASSERT_TRUE(FramesUntil([&] { return mfsim::GetDeviceStats(id).pendingReads > 0; }));
    ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
    instance = nullptr;
    const mfsim::DeviceStats after = mfsim::GetDeviceStats(id);
    EXPECT_EQ(after.pendingReads, 1u) << "the teardown returned with the read still blocked";
    EXPECT_EQ(after.openSources, 0u) << "and the device source shut down";
    // Releases the read; the handed-over thread finishes before the library
    // is unloaded at the end of the test.
    ASSERT_TRUE(mfsim::RemoveDevice(id));
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    while (std::chrono::steady_clock::now() < deadline &&
           (mfsim::GetDiscipline().liveObjects[static_cast<int>(mfsim::ObjectKind::SourceReader)] !=
                0 ||
            mfsim::GetDiscipline().liveObjects[static_cast<int>(mfsim::ObjectKind::MediaSource)] !=
                0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(mfsim::GetDiscipline().liveObjects[static_cast<int>(mfsim::ObjectKind::SourceReader)],
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the thread's last steps
}

// A live camera whose reads come back without pictures (stream ticks only)
// for longer than 2 s has stalled: the source shows NO SIGNAL and reopens it
// by itself, without "Refresh Inputs" and without flashing CONNECTING
// between the attempts; the picture comes back with the signal.
TEST_F(SimulatedSlates, AStalledCameraReconnectsByItselfShowingNoSignal) {
    const mfsim::DeviceId id = AddCamera();
    ShowStageCamera();
    ASSERT_TRUE(FramesUntil([&] { return ShowsRed(); }));
    const std::uint64_t opens = mfsim::GetDeviceStats(id).opens;
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::LostStreamTicks));
    // The project clock is frozen here: each frame moves it by 50 ms, so the
    // stall is seen after the same number of frames whatever the load.
    constexpr std::int64_t kStepNs = 50'000'000;
    bool connectingSeen = false;
    EXPECT_TRUE(FramesUntil([&] {
        zelvane::testclock::Advance(kStepNs);
        connectingSeen = connectingSeen || ShowsSlate("CONNECTING", kShownName);
        return mfsim::GetDeviceStats(id).opens > opens;
    })) << "reopened after the stall";
    // A while after the reopen, still no CONNECTING.
    for (int i = 0; i < 30; ++i) {
        zelvane::testclock::Advance(kStepNs);
        Frame();
        connectingSeen = connectingSeen || ShowsSlate("CONNECTING", kShownName);
    }
    EXPECT_FALSE(connectingSeen) << "CONNECTING flashed during the reconnects";
    EXPECT_TRUE(FramesUntil([&] {
        zelvane::testclock::Advance(kStepNs);
        return ShowsSlate("NO SIGNAL", kShownName);
    })) << ShowsSlate("NO SIGNAL", kShownName).message();
    ASSERT_TRUE(mfsim::SetSignal(id, mfsim::Signal::Present));
    EXPECT_TRUE(FramesUntil([&] { return ShowsRed(); }));
}

// A reader that accepts only whole native types (a partial request for the
// device's subtype would be refused, or would switch the device to the first
// mode of that subtype): the source sets the device's current mode in full,
// so the camera keeps its mode and its own 4:2:2 layout, no RGB conversion.
TEST_F(SimulatedSlates, TheDevicesOwnModeIsSetInFullUnderDocumentedNegotiation) {
    for (const mfsim::Negotiation negotiation :
         {mfsim::Negotiation::StrictRefuse, mfsim::Negotiation::StrictFirstMode}) {
        SCOPED_TRACE(static_cast<int>(negotiation));
        mfsim::Reset();
        mfsim::Realism realism;
        realism.negotiation = negotiation;
        mfsim::SetRealism(realism);
        const mfsim::DeviceId id =
            AddSolidCamera("Stage Cam", kLink, kRed, {VideoMode(32, 18), VideoMode(64, 36)},
                           [](mfsim::DeviceSpec& device) { device.defaultType = 1; });
        if (instance == nullptr) {
            ShowStageCamera();
        } else {
            Set(kParamRefreshInputs, 1);
            Set(kParamRefreshInputs, 0);
        }
        // The previous round's camera is held on screen in red until this
        // one delivers: red alone does not say which camera is shown.
        EXPECT_TRUE(FramesUntil(
            [&] { return mfsim::GetDeviceStats(id).framesDelivered > 0 && ShowsRed(); }));
        const mfsim::DeviceStats stats = mfsim::GetDeviceStats(id);
        EXPECT_EQ(stats.lastFrameWidth, 64u) << "the device kept its current mode";
        EXPECT_FALSE(stats.rgb32Output) << "its own layout, not converted";
    }
}

// A device whose mode changes (a capture card whose input changed),
// announced with NATIVEMEDIATYPECHANGED alone or silently, while the reader's
// current type stays stale: the picture follows, and the Format list shows
// the device's new modes.
TEST_F(SimulatedSlates, TheFormatListFollowsANativeModeChangeAnnouncedOrSilent) {
    for (const mfsim::ModeChange how : {mfsim::ModeChange::NativeOnly, mfsim::ModeChange::Silent}) {
        SCOPED_TRACE(static_cast<int>(how));
        mfsim::Reset();
        const mfsim::DeviceId id = AddCamera();
        if (instance == nullptr) {
            ShowStageCamera();
        } else {
            Set(kParamRefreshInputs, 1);
            Set(kParamRefreshInputs, 0);
        }
        ASSERT_TRUE(FramesUntil([&] { return ShowsRed(); }));
        auto listed = [&](const std::string& label) {
            const std::vector<std::string> names = ElementNames(kParamFormat);
            return std::find(names.begin(), names.end(), label) != names.end();
        };
        ASSERT_TRUE(FramesUntil([&] { return listed("64x36  30 fps"); }));
        ASSERT_TRUE(mfsim::ChangeNativeMode(id, 48, 28, how));
        EXPECT_TRUE(FramesUntil([&] { return listed("48x28  30 fps"); }))
            << "the Format list follows the device";
        EXPECT_FALSE(listed("64x36  30 fps"));
        EXPECT_TRUE(FramesUntil(
            [&] { return mfsim::GetDeviceStats(id).lastFrameWidth == 48 && ShowsRed(); }));
    }
}

} // namespace
} // namespace plugintest
