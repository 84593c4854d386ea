// The selection step: which camera is on program, whether a change cuts or
// fades (and from what), and what the host is told. Observed in the record
// and in the pixels of the output.
#include "DriverFixture.h"

#include <algorithm>

namespace plugintest {
namespace {

using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kBlue{0, 0, 255, 255};
constexpr Rgba8 kGreen{0, 255, 0, 255};

// Two live cameras: camera 1 red, camera 2 blue, camera 3 green, all with a
// picture uploaded.
class Selection : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        AddDevice("fake:a", "Cam A");
        AddDevice("fake:b", "Cam B");
        AddDevice("fake:c", "Cam C");
    }

    void StartLive() {
        Start();
        Frames(1);
        PublishAll();
        Frames(1);
        ASSERT_EQ(OutputCentre(), kRed);
    }

    void PublishAll() {
        Publish(0, 255, 0, 0);
        Publish(1, 0, 0, 255);
        Publish(2, 0, 255, 0);
    }

    // Moves the clock by `ns` in steps the hub does not take for disuse,
    // keeping the cameras live, with one frame per step.
    void RunFor(std::int64_t ns) {
        while (ns > 0) {
            const std::int64_t step = std::min<std::int64_t>(ns, kSec);
            Advance(step);
            ns -= step;
            PublishAll();
            Frames(1);
        }
    }

    void SelectCamera(int camera) {
        Set(kParamCam1 + camera, 1);
        Set(kParamCam1 + camera, 0);
    }
};

TEST_F(Selection, ARestoredCameraCutsOnTheFirstFrameEvenWithFade) {
    Start();
    // Values the host restores from a project, before the first frame.
    Set(kParamTransition, 1);
    Set(kParamFadeTime, 1.0f);
    Set(kParamCamera, 2);
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 2);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);
    const auto events = TakeEvents();
    for (FFUInt32 index = kParamCamera; index <= kParamCam1 + 7; ++index) {
        ASSERT_TRUE(events.contains(index)) << index;
        EXPECT_EQ(events.at(index) & FF_EVENT_FLAG_VALUE, FF_EVENT_FLAG_VALUE) << index;
    }
    EXPECT_EQ(plugin->GetFloatParameter(kParamCam1 + 2), 1.0f);
    EXPECT_EQ(plugin->GetFloatParameter(kParamCam1), 0.0f);
}

TEST_F(Selection, OnlyFadesLongerThanOneHundredthOfASecondAreFaded) {
    const struct {
        float transition;
        float fadeTime;
        int kind;
    } cases[] = {
        {1, 0.011f, 1}, {1, 0.01f, 0}, {1, 0.0f, 0}, {0, 1.0f, 0}, {1, 2.0f, 1},
    };
    StartLive();
    int camera = 0;
    for (const auto& c : cases) {
        Set(kParamTransition, c.transition);
        Set(kParamFadeTime, c.fadeTime);
        camera = 1 - camera;
        SelectCamera(camera);
        Frames(1);
        EXPECT_EQ(Access::ProgramSlot(*plugin), camera);
        EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), c.kind)
            << "transition " << c.transition << ", fade time " << c.fadeTime;
        if (c.kind == 1) {
            EXPECT_EQ(Access::Transition(*plugin).From(), 1 - camera);
            EXPECT_EQ(Access::Transition(*plugin).Duration(), c.fadeTime);
            EXPECT_EQ(Access::Transition(*plugin).StartTime(), zelvane::SteadyNowNs());
        }
        // Let any fade run out before the next case.
        RunFor(3 * kSec);
        ASSERT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);
    }
}

TEST_F(Selection, AFadeMixesTheOldCameraIntoTheNewOneOverItsTime) {
    StartLive();
    Set(kParamTransition, 1);
    Set(kParamFadeTime, 1.0f);
    SelectCamera(1);
    Frames(1);
    ASSERT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 1);
    EXPECT_EQ(OutputCentre(), kRed) << "the fade starts on the old camera";

    RunFor(500 * kMs);
    const Rgba8 half = OutputCentre();
    EXPECT_TRUE(Near(half, Rgba8{128, 0, 128, 255}, 2)) << half;

    RunFor(500 * kMs);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);
    EXPECT_EQ(OutputCentre(), kBlue);
}

TEST_F(Selection, TheOutgoingCameraKeepsUpdatingDuringAFade) {
    StartLive();
    Set(kParamTransition, 1);
    Set(kParamFadeTime, 1.0f);
    SelectCamera(1);
    Frames(1);
    ASSERT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 1);
    // The old camera turns green mid-fade: the mix shows its new picture.
    Advance(500 * kMs);
    Publish(0, 0, 255, 0);
    Publish(1, 0, 0, 255);
    Frames(1);
    const Rgba8 half = OutputCentre();
    EXPECT_TRUE(Near(half, Rgba8{0, 128, 128, 255}, 2)) << half;
}

// Lowering "Cameras" below the program camera releases it in the same frame;
// the fade still starts from what was on screen, never from a slate.
TEST_F(Selection, AFadeFromACameraTheCountReleasesStartsFromItsPicture) {
    StartLive();
    Set(kParamCameras, 4);
    Set(kParamCamera, 2);
    Frames(1);
    ASSERT_EQ(OutputCentre(), kGreen);
    Set(kParamSignalLoss, 1); // a slate would show
    Set(kParamTransition, 1);
    Set(kParamFadeTime, 1.0f);

    Set(kParamCameras, 2);
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 0);
    EXPECT_EQ(Slot(2).source, nullptr);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 2);
    EXPECT_EQ(OutputCentre(), kGreen) << "the fade starts on the picture that was shown";
    Advance(500 * kMs);
    Publish(0, 255, 0, 0);
    Frames(1);
    const Rgba8 half = OutputCentre();
    EXPECT_TRUE(Near(half, Rgba8{128, 128, 0, 255}, 2)) << half;
}

TEST_F(Selection, SwitchingAgainDuringAFadeFadesFromAStillOfTheOutput) {
    StartLive();
    Set(kParamTransition, 1);
    Set(kParamFadeTime, 1.0f);
    SelectCamera(1);
    Frames(1);
    ASSERT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 1);
    RunFor(500 * kMs);
    const Rgba8 mixed = OutputCentre();

    // A -> B -> A inside one fade.
    const std::int32_t stillBefore =
        render::RendererProbe::Stills(Access::Renderer(*plugin)).current;
    SelectCamera(0);
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 0);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 2);
    EXPECT_NE(render::RendererProbe::Stills(Access::Renderer(*plugin)).current, stillBefore);
    EXPECT_EQ(Access::Transition(*plugin).StartTime(), zelvane::SteadyNowNs());
    EXPECT_TRUE(Near(OutputCentre(), mixed, 2)) << "the new fade starts from the mixed picture";

    RunFor(kSec);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);
    EXPECT_EQ(OutputCentre(), kRed);
}

TEST_F(Selection, AnOldCameraWithNothingToShowFadesFromAStill) {
    StartLive();
    Set(kParamCam1Source + 3, kSourceOff);
    SelectCamera(3);
    Frames(1);
    ASSERT_EQ(Access::ProgramSlot(*plugin), 3);

    Set(kParamTransition, 1);
    Set(kParamFadeTime, 1.0f);
    SelectCamera(0);
    Frames(1);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 2);
}

TEST_F(Selection, AMultiviewCancelsAFadeAndProgramReturnsWithoutOne) {
    StartLive();
    Set(kParamTransition, 1);
    Set(kParamFadeTime, 2.0f);
    SelectCamera(1);
    Frames(1);
    ASSERT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 1);

    Set(kParamView, kViewQuad4);
    Frames(1);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);

    // Camera changes in a multiview cut.
    SelectCamera(2);
    Frames(1);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 2);

    Set(kParamView, kViewProgram);
    Frames(1);
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);
    EXPECT_EQ(OutputCentre(), kGreen);
}

TEST_F(Selection, LoweringCamerasBelowTheProgramCameraReturnsToCameraOne) {
    StartLive();
    Set(kParamCameras, 4);
    Set(kParamCamera, 2);
    Frames(1);
    ASSERT_EQ(Access::ProgramSlot(*plugin), 2);
    TakeEvents();

    Set(kParamCameras, 2);
    EXPECT_EQ(plugin->GetFloatParameter(kParamCamera), 0.0f);
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 0);
    EXPECT_EQ(Slot(2).source, nullptr);
    EXPECT_EQ(OutputCentre(), kRed);
    const auto events = TakeEvents();
    for (FFUInt32 index = kParamCamera; index <= kParamCam1 + 7; ++index) {
        ASSERT_TRUE(events.contains(index)) << index;
        EXPECT_NE(events.at(index) & FF_EVENT_FLAG_VALUE, 0u) << index;
    }
}

TEST_F(Selection, ACameraValueBeyondTheCountIsResetByTheNextFrame) {
    StartLive();
    SelectCamera(1);
    Frames(1);
    TakeEvents();
    for (const float value : {5.0f, -1.0f, 1.0e30f}) {
        Set(kParamCamera, value);
        Frames(1);
        EXPECT_EQ(Access::ProgramSlot(*plugin), 0) << value;
        EXPECT_EQ(plugin->GetFloatParameter(kParamCamera), 0.0f) << value;
        EXPECT_TRUE(TakeEvents().contains(kParamCamera)) << value;
        SelectCamera(1);
        Frames(1);
    }
}

TEST_F(Selection, PressingAHiddenCameraChangesNothingButTheHostRereadsTheButtons) {
    StartLive();
    TakeEvents();
    Set(kParamCam1 + 5, 1);
    EXPECT_EQ(plugin->GetFloatParameter(kParamCamera), 0.0f);
    EXPECT_TRUE(TakeEvents().empty());
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 0);
    const auto events = TakeEvents();
    for (FFUInt32 index = kParamCamera; index <= kParamCam1 + 7; ++index) {
        EXPECT_TRUE(events.contains(index)) << index;
    }
    // Consumed: the next frame is quiet.
    Frames(1);
    EXPECT_TRUE(TakeEvents().empty());
}

} // namespace
} // namespace plugintest
