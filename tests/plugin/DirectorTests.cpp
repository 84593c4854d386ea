// The Director on its own, without GL or a capture hub: the frame's facts
// are plain values, so each test states the slots and pictures it needs.
// Covers the choice of the program camera (once per frame; cut, fade from
// the old camera, fade from a still it asks the caller for), the signal-loss
// replacement of a picture, and the multiview's tile order and labels.
#include "plugin/Director.h"

#include "plugin/ParamRules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using plugin::Director;
using plugin::FrameFacts;
using plugin::PictureState;
using plugin::SlotView;
using render::LayerSource;
using zelvane::InputState;

constexpr std::int64_t kSec = 1'000'000'000;
constexpr std::int64_t kStart = 100 * kSec;

// Eight slots, the first four live with a current picture and a frame that
// just arrived; slot k's device is "Cam device k".
struct Scene {
    Scene() {
        for (int k = 0; k < kMaxCameras; ++k) {
            names[static_cast<std::size_t>(k)] = "Cam device " + std::to_string(k + 1);
            SlotView& slot = slots[static_cast<std::size_t>(k)];
            slot.displayName = names[static_cast<std::size_t>(k)];
            if (k < 4) {
                slot.hasSource = true;
                slot.state = static_cast<std::int32_t>(InputState::Live);
                slot.lastFrameTime = kStart;
                pictures[static_cast<std::size_t>(k)] = {true, true};
            }
        }
    }
    FrameFacts At(std::int64_t now) const { return {values, slots, pictures, false, {}, {}, now}; }
    SlotView& Slot(int k) { return slots[static_cast<std::size_t>(k)]; }

    ParamValues values;
    std::array<std::string, kMaxCameras> names;
    std::array<SlotView, kMaxCameras> slots{};
    std::array<PictureState, kMaxCameras> pictures{};
};

// One frame's selection as the instance runs it: choose, and on a change
// begin it with the facts before the bind pass, answering a still request
// with `stillTaken`. Returns whether a still was asked for.
bool SelectFrame(Director& director, const Scene& scene, std::int64_t now, bool stillTaken = true) {
    const plugin::Selection selection =
        director.Choose(scene.values, plugin::CameraCount(scene.values.camerasValue));
    if (!selection.changed) {
        return false;
    }
    const bool wantsStill = director.BeginChange(scene.At(now), true);
    if (wantsStill) {
        director.StillTaken(stillTaken);
    }
    return wantsStill;
}

TEST(Director, ChoosesTheCameraOnceAndCutsOrFadesFromTheOldCamera) {
    struct Case {
        const char* what;
        float transition;
        float fadeTime;
        bool firstFrame; // the change is the instance's first frame
        bool fades;      // camera 2 fades from camera 1
    };
    const Case cases[] = {
        {"Fade", 1.0f, 1.0f, false, true},
        {"Cut", 0.0f, 1.0f, false, false},
        {"Fade of no length cuts", 1.0f, 0.0f, false, false},
        {"a restored camera on the first frame cuts", 1.0f, 1.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        Director director;
        scene.values.transitionValue = c.transition;
        scene.values.fadeTime = c.fadeTime;
        if (!c.firstFrame) {
            SelectFrame(director, scene, kStart); // camera 1 settled
        }
        scene.values.cameraValue = 1.0f;
        const plugin::Selection selection = director.Choose(scene.values, 4);
        EXPECT_TRUE(selection.changed);
        EXPECT_EQ(selection.program, 1);
        EXPECT_EQ(director.Program(), 0) << "the old camera is on program until the change";
        EXPECT_FALSE(director.BeginChange(scene.At(kStart), true)) << "no still is needed";
        EXPECT_EQ(director.Program(), 1);
        EXPECT_EQ(director.FadingFrom(kStart), c.fades ? 0 : -1);
        EXPECT_EQ(director.FadingFrom(kStart + kSec / 2), c.fades ? 0 : -1);
        EXPECT_EQ(director.FadingFrom(kStart + kSec), -1) << "a fade over by then needs no camera";
        // The next frame chooses the same camera: no second change.
        EXPECT_FALSE(director.Choose(scene.values, 4).changed);

        const render::FrameDescription& frame = director.PlanProgram(scene.At(kStart + kSec / 2));
        EXPECT_EQ(frame.current.source, LayerSource::Camera);
        EXPECT_EQ(frame.current.slot, 1);
        EXPECT_EQ(frame.fading, c.fades);
        if (c.fades) {
            EXPECT_EQ(frame.from.source, LayerSource::Camera);
            EXPECT_EQ(frame.from.slot, 0);
            EXPECT_FLOAT_EQ(frame.mix, 0.5f);
        }
    }
}

TEST(Director, AChangeDuringAFadeAsksForAStillOfTheOutputAsItStands) {
    for (const bool stillTaken : {true, false}) {
        SCOPED_TRACE(stillTaken ? "still taken" : "no still");
        Scene scene;
        Director director;
        scene.values.transitionValue = 1.0f;
        scene.values.fadeTime = 1.0f;
        SelectFrame(director, scene, kStart);
        scene.values.cameraValue = 1.0f;
        ASSERT_FALSE(SelectFrame(director, scene, kStart));

        // A quarter into the fade from camera 1 to camera 2, camera 3 is chosen.
        scene.values.cameraValue = 2.0f;
        ASSERT_TRUE(director.Choose(scene.values, 4).changed);
        ASSERT_TRUE(director.BeginChange(scene.At(kStart + kSec / 4), true));
        // The still to take: the output as the audience sees it now.
        const render::FrameDescription& still = director.Frame();
        EXPECT_EQ(still.current.slot, 1);
        EXPECT_TRUE(still.fading);
        EXPECT_EQ(still.from.slot, 0);
        EXPECT_EQ(director.Program(), 1) << "the change waits for the still";
        director.StillTaken(stillTaken);
        EXPECT_EQ(director.Program(), 2);

        const render::FrameDescription& frame = director.PlanProgram(scene.At(kStart + kSec / 2));
        EXPECT_EQ(frame.current.slot, 2);
        EXPECT_EQ(frame.fading, stillTaken) << "without a still the change cuts";
        if (stillTaken) {
            EXPECT_EQ(frame.from.source, LayerSource::Still);
        }
    }
}

TEST(Director, APictureWithoutSignalIsReplacedUnderTheSignalLossRule) {
    struct Case {
        float policy;
        LayerSource layer;
    };
    const Case cases[] = {
        {0.0f, LayerSource::Camera}, // Hold Last Frame
        {1.0f, LayerSource::Slate},  {2.0f, LayerSource::Black}, {3.0f, LayerSource::Transparent},
        {9.0f, LayerSource::Slate}, // unknown values show the slate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        Scene scene;
        Director director;
        SelectFrame(director, scene, kStart);
        scene.values.signalLossValue = c.policy;
        scene.Slot(0).state = static_cast<std::int32_t>(InputState::NoSignal);
        const render::FrameDescription& frame = director.PlanProgram(scene.At(kStart + 2 * kSec));
        EXPECT_EQ(frame.current.source, c.layer);
        if (c.layer == LayerSource::Slate) {
            EXPECT_EQ(frame.slateTitle, "NO SIGNAL");
            EXPECT_EQ(frame.slateSubtitle, "CAM 1: Cam device 1");
        }
        // A live camera is always shown.
        scene.Slot(0).state = static_cast<std::int32_t>(InputState::Live);
        EXPECT_EQ(director.PlanProgram(scene.At(kStart + 2 * kSec)).current.source,
                  LayerSource::Camera);
    }
}

TEST(Director, MultiviewTilesPutAssignedCamerasFirstAndLabelTheirState) {
    Scene scene;
    scene.values.camerasValue = 4.0f;
    // Cameras 2 and 4 have devices; 1 and 3 have none.
    EXPECT_EQ(Director::TileOrder(scene.values, 0b1010u),
              (std::array<std::int32_t, kMaxCameras>{1, 3, 0, 2, -1, -1, -1, -1}));
    scene.values.camerasValue = 2.0f;
    EXPECT_EQ(Director::TileOrder(scene.values, 0b1010u),
              (std::array<std::int32_t, kMaxCameras>{1, 0, -1, -1, -1, -1, -1, -1}))
        << "only the cameras in use";

    scene.values.camerasValue = 4.0f;
    scene.values.cameraValue = 1.0f;
    Director director;
    SelectFrame(director, scene, kStart);
    scene.Slot(1).frameWidth = 1920;
    scene.Slot(1).frameHeight = 1080;
    scene.Slot(1).measuredFps = 59.94f;
    // Camera 4: its parked source waits to be woken.
    scene.Slot(3) = SlotView{};
    scene.Slot(3).hasSource = true;
    scene.Slot(3).parked = true;
    scene.Slot(3).displayName = scene.names[3];
    scene.pictures[3] = {};
    // Cameras 1 and 3: off, and without a device.
    scene.Slot(0) = SlotView{};
    scene.Slot(0).boundValue = kSourceOff;
    scene.pictures[0] = {};
    scene.Slot(2) = SlotView{};
    scene.pictures[2] = {};

    const auto order = Director::TileOrder(scene.values, 0b1010u);
    const render::FrameDescription& frame =
        director.PlanMultiview(scene.At(kStart), render::kLayoutQuad4, order);
    const std::array<const char*, 4> labels = {"CAM 2 PGM  1920x1080 59.94 fps  Cam device 2",
                                               "CAM 4  CONNECTING", "CAM 1  OFF",
                                               "CAM 3  NO INPUT"};
    const std::array<bool, 4> shown = {true, false, false, false};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(frame.tiles[i].slot, order[i]);
        EXPECT_EQ(frame.tiles[i].label, labels[i]);
        EXPECT_EQ(frame.tiles[i].showPicture, shown[i]);
        EXPECT_EQ(frame.tiles[i].isProgram, i == 0);
    }
}

TEST(Director, ACameraValueBeyondTheCountPutsCameraOneOnProgram) {
    Scene scene;
    Director director;
    scene.values.cameraValue = 2.0f;
    SelectFrame(director, scene, kStart);
    ASSERT_EQ(director.Program(), 2);
    for (const float value : {5.0f, -1.0f, 1.0e6f}) {
        scene.values.cameraValue = value;
        const plugin::Selection selection = director.Choose(scene.values, 4);
        EXPECT_TRUE(selection.outOfRange) << value;
        EXPECT_EQ(selection.program, 0) << value;
    }
}

} // namespace
