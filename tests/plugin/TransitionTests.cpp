// The transition state machine on its own, without GL: when a camera change
// cuts, fades from the old camera or from a still, how a fade advances and
// when it ends.
#include "plugin/Transition.h"
#include "support/TransitionBegin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using plugin::Transition;
using plugin::TransitionKind;
using plugin::TransitionRequest;

constexpr std::int64_t kSec = 1'000'000'000;

// A change with a 1 s fade wanted, in the Program view, from a bound old
// camera whose picture is on air.
TransitionRequest FadeRequest() {
    TransitionRequest request;
    request.transitionValue = 1.0f;
    request.fadeTime = 1.0f;
    request.programView = true;
    request.settled = true;
    request.oldSlot = 3;
    request.oldStaysBound = true;
    request.oldCameraShown = true;
    return request;
}

TEST(Transition, ACameraChangeCutsFadesFromTheOldCameraOrFromAStill) {
    struct Case {
        const char* what;
        TransitionRequest request;
        bool fadeRunning; // a fade from camera 5 runs when the change comes
        bool stillTaken;  // what taking the still gives
        TransitionKind kind;
        int stillsTaken;
    };
    const auto with = [](auto change) {
        TransitionRequest request = FadeRequest();
        change(request);
        return request;
    };
    const Case cases[] = {
        {"fade from the old camera", FadeRequest(), false, true, TransitionKind::FromCamera, 0},
        {"Transition is Cut", with([](auto& r) { r.transitionValue = 0.0f; }), false, true,
         TransitionKind::None, 0},
        {"Transition 1.9 is still Fade", with([](auto& r) { r.transitionValue = 1.9f; }), false,
         true, TransitionKind::FromCamera, 0},
        {"NaN Transition cuts", with([](auto& r) { r.transitionValue = NAN; }), false, true,
         TransitionKind::None, 0},
        {"a hundredth of a second cuts", with([](auto& r) { r.fadeTime = 0.01f; }), false, true,
         TransitionKind::None, 0},
        {"zero fade time cuts", with([](auto& r) { r.fadeTime = 0.0f; }), false, true,
         TransitionKind::None, 0},
        {"negative fade time cuts", with([](auto& r) { r.fadeTime = -1.0f; }), false, true,
         TransitionKind::None, 0},
        {"NaN fade time cuts", with([](auto& r) { r.fadeTime = NAN; }), false, true,
         TransitionKind::None, 0},
        {"a multiview cuts", with([](auto& r) { r.programView = false; }), false, true,
         TransitionKind::None, 0},
        {"a multiview cuts a running fade", with([](auto& r) { r.programView = false; }), true,
         true, TransitionKind::None, 0},
        {"the first frame cuts", with([](auto& r) { r.settled = false; }), false, true,
         TransitionKind::None, 0},
        {"a fade already running fades from a still", FadeRequest(), true, true,
         TransitionKind::FromStill, 1},
        {"an old camera with nothing to show fades from a still",
         with([](auto& r) { r.oldCameraShown = false; }), false, true, TransitionKind::FromStill,
         1},
        {"an old camera giving up its source fades from a still",
         with([](auto& r) { r.oldStaysBound = false; }), false, true, TransitionKind::FromStill, 1},
        {"no still, no fade", with([](auto& r) { r.oldCameraShown = false; }), false, false,
         TransitionKind::None, 1},
    };
    for (const Case& test : cases) {
        Transition transition;
        if (test.fadeRunning) {
            TransitionRequest first = FadeRequest();
            first.oldSlot = 5;
            BeginTransition(transition, first, 0, [] { return true; });
            ASSERT_EQ(transition.Kind(), TransitionKind::FromCamera) << test.what;
        }
        int stills = 0;
        BeginTransition(transition, test.request, 7 * kSec, [&] {
            ++stills;
            return test.stillTaken;
        });
        EXPECT_EQ(transition.Kind(), test.kind) << test.what;
        EXPECT_EQ(stills, test.stillsTaken) << test.what;
        if (test.kind != TransitionKind::None) {
            EXPECT_EQ(transition.StartTime(), 7 * kSec) << test.what;
            EXPECT_EQ(transition.Duration(), 1.0f) << test.what;
        }
        if (test.kind == TransitionKind::FromCamera) {
            EXPECT_EQ(transition.From(), 3) << test.what;
        }
    }
}

TEST(Transition, LongFadeTimesAreShortenedToTwoSeconds) {
    for (const float fadeTime : {2.0f, 2.5f, 1.0e30f, std::numeric_limits<float>::infinity()}) {
        Transition transition;
        TransitionRequest request = FadeRequest();
        request.fadeTime = fadeTime;
        BeginTransition(transition, request, 0, [] { return true; });
        ASSERT_EQ(transition.Kind(), TransitionKind::FromCamera) << fadeTime;
        EXPECT_EQ(transition.Duration(), 2.0f) << fadeTime;
        EXPECT_TRUE(transition.Advance(0, 2 * kSec - 1).running) << fadeTime;
        EXPECT_FALSE(transition.Advance(0, 2 * kSec).running) << fadeTime;
    }
}

TEST(Transition, AFadeMixesBySmoothstepAndEndsWhenComplete) {
    Transition transition;
    BeginTransition(transition, FadeRequest(), 10 * kSec, [] { return true; });
    struct Step {
        std::int64_t at;
        bool running;
        float mix;
    };
    const Step steps[] = {
        {10 * kSec - kSec / 2, true, 0.0f}, // a clock behind the start counts as the start
        {10 * kSec, true, 0.0f},
        {10 * kSec + kSec / 4, true, 0.15625f},
        {10 * kSec + kSec / 2, true, 0.5f},
        {11 * kSec, false, 0.0f},            // t = 1: over
        {10 * kSec + kSec / 2, false, 0.0f}, // and stays over
    };
    for (const Step& step : steps) {
        const plugin::TransitionProgress progress = transition.Advance(0, step.at);
        EXPECT_EQ(progress.running, step.running) << step.at;
        EXPECT_FLOAT_EQ(progress.mix, step.mix) << step.at;
        if (step.running) {
            EXPECT_EQ(progress.kind, TransitionKind::FromCamera);
            EXPECT_EQ(progress.from, 3);
        }
    }
    EXPECT_EQ(transition.Kind(), TransitionKind::None);
}

TEST(Transition, AFadeFromACameraEndsWhenThatCameraIsOnProgramAgain) {
    Transition fromCamera;
    BeginTransition(fromCamera, FadeRequest(), 0, [] { return true; });
    EXPECT_TRUE(fromCamera.Advance(1, kSec / 2).running);
    EXPECT_FALSE(fromCamera.Advance(3, kSec / 2).running);
    EXPECT_EQ(fromCamera.Kind(), TransitionKind::None);

    // A fade from a still has no old camera: any program slot keeps it.
    Transition fromStill;
    TransitionRequest request = FadeRequest();
    request.oldCameraShown = false;
    BeginTransition(fromStill, request, 0, [] { return true; });
    ASSERT_EQ(fromStill.Kind(), TransitionKind::FromStill);
    for (const int program : {0, 3, 7}) {
        const plugin::TransitionProgress progress = fromStill.Advance(program, kSec / 2);
        EXPECT_TRUE(progress.running) << program;
        EXPECT_EQ(progress.kind, TransitionKind::FromStill) << program;
    }
}

TEST(Transition, ResetEndsARunningFade) {
    Transition transition;
    BeginTransition(transition, FadeRequest(), 0, [] { return true; });
    transition.Reset();
    EXPECT_EQ(transition.Kind(), TransitionKind::None);
    EXPECT_FALSE(transition.Advance(0, kSec / 2).running);
    // The next change fades from the old camera again.
    BeginTransition(transition, FadeRequest(), kSec, [] { return true; });
    EXPECT_EQ(transition.Kind(), TransitionKind::FromCamera);
}

} // namespace
