// The Program view (signal-loss rules, fades, stills) and the multiviews
// (tile geometry and order, tally borders, labels), with the slate and label
// texts they show.
#include "RenderFixture.h"

#include "common/Clock.h"
#include "plugin/ParamRules.h"
#include "plugin/ViewRules.h"
#include "render/Renderer.h"
#include "render/TextOverlay.h"
#include "support/TransitionBegin.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

namespace rendertest {
namespace {

using render::CompositeOptions;
using render::LayerDesc;
using zelvane::InputState;

constexpr Rgba8 kGreen{0, 255, 0, 255};
constexpr Rgba8 kClear{0, 0, 0, 0};
constexpr Rgba8 kBlack{0, 0, 0, 255};
constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kBlue{0, 0, 255, 255};
constexpr std::int64_t kSecond = 1'000'000'000;

class ViewsTest : public RenderTest {
protected:
    void TearDown() override {
        for (render::LabelTexture& label : labels) {
            render::DeleteLabelTexture(label);
        }
        render::DeleteSlateTexture(slate);
        RenderTest::TearDown();
    }
    CameraSlot& Slot(int k) { return SlotOf(k); }
    std::int32_t& ProgramSlot() { return Access::ProgramSlot(*instance); }
    // Slate title and subtitle as the instance composes them now.
    std::pair<std::string, std::string> SlateTexts() {
        std::pair<std::string, std::string> texts;
        Access::Slate(*instance, zelvane::SteadyNowNs(), texts.first, texts.second);
        return texts;
    }
    // Slot k's label as the instance writes it, rendered into labels[k].
    void UpdateLabel(int k, bool isProgram) {
        render::UpdateTileLabel(labels[static_cast<std::size_t>(k)],
                                Access::TileLabel(*instance, k, isProgram, zelvane::SteadyNowNs()),
                                isProgram);
    }
    // The border and label of slot k's tile, its label brought up to date.
    CompositeOptions TileOverlay(int k, int tileWidth, int tileHeight) {
        const bool isProgram = k == ProgramSlot();
        UpdateLabel(k, isProgram);
        return render::TileOverlay(&labels[static_cast<std::size_t>(k)], isProgram, tileWidth,
                                   tileHeight);
    }
    // Starts a fade as a camera change does, from `oldSlot` (whose picture
    // is taken as on air) to the current program slot, or from the still
    // last taken.
    void BeginFade(plugin::TransitionKind kind, int oldSlot, float seconds, std::int64_t at) {
        plugin::TransitionRequest request;
        request.transitionValue = 1.0f;
        request.fadeTime = seconds;
        request.oldSlot = oldSlot;
        request.oldStaysBound = kind == plugin::TransitionKind::FromCamera;
        request.oldCameraShown = true;
        BeginTransition(Access::Transition(*instance), request, at, [] { return true; });
    }
    int TransitionKind() { return static_cast<int>(Access::Transition(*instance).Kind()); }
    bool CaptureStill(int w, int h) {
        return Renderer().CaptureStill(
            Access::PlanFrame(*instance, snapshot, zelvane::SteadyNowNs()), w, h);
    }

    std::array<render::LabelTexture, 8> labels{};
    render::SlateTexture slate;

    // Slot k shows a solid picture of `colour` from a source in `state`.
    std::shared_ptr<ScriptedSource> Camera(int k, Rgba8 colour, int width = 32, int height = 32) {
        auto source = AttachSource(k, "test:cam" + std::to_string(k));
        source->PublishSolid(width, height, colour.r, colour.g, colour.b);
        Poll(k);
        return source;
    }
};

// ---------------------------------------------------------------- signal loss

TEST_F(ViewsTest, StalePicturesSurviveOnlyUnderTheSignalLossRules) {
    zelvane::testclock::Freeze();
    const std::int64_t now = zelvane::SteadyNowNs();
    struct Case {
        const char* what;
        bool current;
        bool withSource;
        InputState state;
        float policy;
        bool idle;
        bool inGrace;
        std::int64_t age;
        bool shown;
    };
    const Case cases[] = {
        {"live", true, true, InputState::Live, 2, false, false, 0, true},
        {"no signal, Black", true, true, InputState::NoSignal, 2, false, false, 2 * kSecond, false},
        {"no signal, Hold Last Frame", true, true, InputState::NoSignal, 0, false, false,
         600 * kSecond, true},
        {"no signal, Show Slate", true, true, InputState::NoSignal, 1, false, false, kSecond,
         false},
        {"parked while connecting", true, true, InputState::Connecting, 2, true, false, kSecond,
         true},
        {"resume grace, idle", true, true, InputState::Idle, 3, false, true, 29 * kSecond, true},
        {"grace at 30 s", true, true, InputState::Idle, 2, false, true, 30 * kSecond, false},
        {"just under 30 s", true, true, InputState::Idle, 2, true, false, 30 * kSecond - 1, true},
        {"connecting, neither parked nor in grace", true, true, InputState::Connecting, 2, false,
         false, kSecond, false},
        {"parked but offline", true, true, InputState::Offline, 2, true, true, kSecond, false},
        {"parked but in error", true, true, InputState::Error, 1, true, true, kSecond, false},
        {"no source, Black", true, false, InputState::Idle, 2, false, false, 0, false},
        {"no source, Hold Last Frame", true, false, InputState::Idle, 0, false, false, 0, true},
        {"old device while the new one connects", false, true, InputState::Connecting, 2, false,
         false, 100 * kSecond, true},
        {"old device, new one live", false, true, InputState::Live, 2, false, false, 0, true},
        {"old device, new one offline", false, true, InputState::Offline, 0, false, false, 0,
         false},
        {"old device, new one without signal", false, true, InputState::NoSignal, 0, false, false,
         0, false},
    };
    for (const Case& test : cases) {
        plugin::PictureFacts facts;
        facts.hasPicture = true;
        facts.isCurrent = test.current;
        facts.hasSource = test.withSource;
        facts.parkedOrGrace = test.withSource && (test.idle || test.inGrace);
        // A slot bound to a device without a source reports it Offline.
        facts.state = static_cast<std::int32_t>(test.withSource ? test.state : InputState::Offline);
        facts.lastFrameTime = now - test.age;
        EXPECT_EQ(plugin::PictureShown(facts, plugin::IntegerPart(test.policy), now), test.shown)
            << test.what;
    }
    // Through the instance: a live picture is planned as the program layer,
    // a slot without a picture or out of range never is.
    auto source = Camera(0, kRed);
    EXPECT_TRUE(Access::CameraShown(*instance, 0, snapshot, now));
    const render::FrameDescription& frame = Access::PlanProgram(*instance, snapshot, now);
    EXPECT_EQ(frame.current.source, render::LayerSource::Camera);
    EXPECT_EQ(frame.current.slot, 0);
    EXPECT_FALSE(Access::CameraShown(*instance, 1, snapshot, now));
    EXPECT_FALSE(Access::CameraShown(*instance, -1, snapshot, now));
    EXPECT_FALSE(Access::CameraShown(*instance, 8, snapshot, now));
}

// Through the instance: a camera the hub parked, then asked for again, keeps
// its last picture on air under "Black" while parked and through the resume
// grace, and turns black the moment the grace ends without a new frame.
TEST_F(ViewsTest, AParkedCamerasPictureStaysThroughTheResumeGrace) {
    zelvane::testclock::Freeze();
    MakeOutput(32, 32, kGreen);
    snapshot.signalLossValue = 2; // Black
    auto source = Camera(0, kRed);
    source->state = InputState::Idle;
    const auto centre = [&] {
        DrawProgramView(0, 0, 32, 32);
        return OutputAt(16, 16);
    };
    const zelvane::SourceLease& lease = SlotOf(0).source;
    zelvane::SourceLeaseProbe::SetParked(lease, true);
    EXPECT_EQ(centre(), kRed) << "parked";
    zelvane::SourceLeaseProbe::SetParked(lease, false);
    source->state = InputState::Connecting;
    zelvane::SourceLeaseProbe::SetResumeGraceUntil(lease, zelvane::SteadyNowNs() + 3 * kSecond);
    EXPECT_EQ(centre(), kRed) << "grace begins";
    zelvane::testclock::Advance(3 * kSecond - 1);
    EXPECT_EQ(centre(), kRed) << "last nanosecond of the grace";
    zelvane::testclock::Advance(1);
    EXPECT_EQ(centre(), kBlack) << "grace over";
}

// Shader creation that fails from the n-th call on (0: never), counting
// every call: stands in for a driver that cannot build a program.
int shaderCalls = 0;
int failShaderFrom = 0;
PFNGLCREATESHADERPROC realCreateShader = nullptr;
GLuint GLAPIENTRY CreateShaderThatFails(GLenum type) {
    ++shaderCalls;
    if (failShaderFrom > 0 && shaderCalls >= failShaderFrom) {
        return 0;
    }
    return realCreateShader(type);
}

// Whichever shader of InitGL cannot be built, InitGL fails and every frame
// after it fails too: the instance never reports success while drawing
// nothing.
TEST_F(ViewsTest, AFailedShaderBuildFailsInitGLAndEveryFrame) {
    const FFGLViewportStruct viewport{0, 0, 64, 64};
    ASSERT_EQ(instance->DeInitGL(), FF_SUCCESS);
    realCreateShader = glCreateShader;
    glCreateShader = CreateShaderThatFails;
    shaderCalls = 0;
    failShaderFrom = 0;
    ASSERT_EQ(instance->InitGL(&viewport), FF_SUCCESS);
    const int shaders = shaderCalls;
    ASSERT_GE(shaders, 2);
    ASSERT_EQ(instance->DeInitGL(), FF_SUCCESS);
    for (int n = 1; n <= shaders; ++n) {
        shaderCalls = 0;
        failShaderFrom = n;
        EXPECT_EQ(instance->InitGL(&viewport), FF_FAIL) << "shader " << n;
        EXPECT_FALSE(Renderer().IsReady()) << "shader " << n;
        EXPECT_EQ(instance->ProcessOpenGL(nullptr), FF_FAIL) << "shader " << n;
        instance->DeInitGL();
    }
    glCreateShader = realCreateShader;
    failShaderFrom = 0;
    // A later InitGL that succeeds draws again.
    ASSERT_EQ(instance->InitGL(&viewport), FF_SUCCESS);
    EXPECT_TRUE(Renderer().IsReady());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewsTest, CameraLayerTakesFlipsDeinterlaceResizeAndAspectFromTheSettings) {
    auto source = Camera(0, kRed, 40, 30);
    render::SlotPicture picture = PictureOf(0);
    picture.aspect = 1.25f;
    struct Case {
        float deinterlace;
        std::uint8_t interlaced;
        std::uint8_t expected;
    };
    const Case deinterlaceCases[] = {{0, 1, 1}, {0, 0, 0},    {1, 0, 1},  {2, 1, 0},
                                     {5, 1, 0}, {0.9f, 1, 1}, {NAN, 1, 1}};
    for (const Case& test : deinterlaceCases) {
        picture.interlaced = test.interlaced;
        snapshot.deinterlaceValue = test.deinterlace;
        const LayerDesc layer = render::CameraLayer(picture, plugin::PictureSettingsOf(snapshot));
        EXPECT_EQ(layer.deinterlace, test.expected) << test.deinterlace;
    }
    const std::pair<float, int> resizeCases[] = {
        {1.7f, 1}, {3.0f, 3}, {NAN, 0}, {1.0e30f, std::numeric_limits<int>::max()}};
    for (const auto& [value, expected] : resizeCases) {
        snapshot.resizeValue = value;
        const LayerDesc layer = render::CameraLayer(picture, plugin::PictureSettingsOf(snapshot));
        // Any value beyond the options stretches; the exact large number is free.
        if (expected == std::numeric_limits<int>::max()) {
            EXPECT_GT(layer.resize, 3);
        } else {
            EXPECT_EQ(layer.resize, expected) << value;
        }
    }
    snapshot.flipH = true;
    snapshot.flipV = true;
    const LayerDesc layer = render::CameraLayer(picture, plugin::PictureSettingsOf(snapshot));
    EXPECT_EQ(layer.mode, 0);
    EXPECT_EQ(layer.texture, picture.texture);
    EXPECT_EQ(layer.flipX, 1.0f);
    EXPECT_EQ(layer.flipY, 1.0f);
    EXPECT_EQ(layer.width, 40.0f);
    EXPECT_EQ(layer.height, 30.0f);
    EXPECT_EQ(layer.pixelAspect, 1.25f);
    EXPECT_EQ(layer.keepAlpha, 0) << "camera pictures are opaque";
}

TEST_F(ViewsTest, SignalLossPolicyReplacesTheProgramCamera) {
    MakeOutput(128, 72, kGreen);
    struct Case {
        float policy;
        Rgba8 centre;
    };
    const Case cases[] = {{0, kBlack},
                          {2, kBlack},
                          {3, kClear},
                          {1, Rgba8{14, 14, 17, 255}},
                          {9, Rgba8{14, 14, 17, 255}}};
    for (const Case& test : cases) {
        snapshot.signalLossValue = test.policy;
        DrawProgramView(0, 0, 128, 72);
        EXPECT_TRUE(Near(OutputAt(5, 5), test.centre)) << test.policy << " " << OutputAt(5, 5);
    }
    EXPECT_NE(render::RendererProbe::Slate(Renderer()).texture, 0u);
    EXPECT_EQ(render::RendererProbe::Slate(Renderer()).key,
              "NO INPUTS FOUND\nConnect a camera or capture card, then press "
              "Refresh Inputs");
}

TEST_F(ViewsTest, SlateTextsDescribeTheProgramSlotsState) {
    ProgramSlot() = 2;
    zelvane::DeviceInfo desk;
    desk.id = "test:cam2";
    desk.name = "USB: Desk";
    Access::Devices(*instance) = {desk};
    auto source = AttachSource(2, "test:cam2");
    struct Case {
        InputState state;
        const char* title;
        const char* subtitle;
    };
    const Case cases[] = {
        {InputState::Connecting, "CONNECTING", "CAM 3: USB: Desk"},
        {InputState::Live, "CONNECTING", "CAM 3: USB: Desk"},
        {InputState::NoSignal, "NO SIGNAL", "CAM 3: USB: Desk"},
        {InputState::Offline, "INPUT OFFLINE",
         "CAM 3: USB: Desk - reconnect it or press Refresh Inputs"},
        {InputState::AccessBlocked, "CAMERA ACCESS BLOCKED",
         "Allow Resolume Arena in Privacy & Security > Camera"},
        {InputState::Error, "INPUT ERROR", "CAM 3: USB: Desk"},
        {InputState::InUseElsewhere, "INPUT IN USE",
         "CAM 3: USB: Desk is used by Resolume or another app"},
        {InputState::Idle, "CAM 3: NO INPUT", "Choose Cam 3 Source"},
        {static_cast<InputState>(42), "CAM 3: NO INPUT", "Choose Cam 3 Source"},
    };
    for (const Case& test : cases) {
        source->state = test.state;
        const auto [title, subtitle] = SlateTexts();
        EXPECT_EQ(title, test.title);
        EXPECT_EQ(subtitle, test.subtitle);
        // Drawn as the signal-loss slate of the program camera (no picture).
        snapshot.signalLossValue = 1;
        DrawProgramView(0, 0, 64, 64);
        EXPECT_EQ(render::RendererProbe::Slate(Renderer()).key,
                  std::string(test.title) + "\n" + test.subtitle);
    }
    // The remembered name stands in for a device that is no longer listed.
    Access::Devices(*instance).clear();
    Slot(2).deviceName = "USB: Old";
    source->state = InputState::NoSignal;
    EXPECT_EQ(SlateTexts().second, "CAM 3: USB: Old");
    // A chosen device this instance never saw listed is named as its
    // "Offline: " entry names it, never with an empty name.
    Slot(2).deviceName.clear();
    source->state = InputState::Offline;
    EXPECT_EQ(SlateTexts().second, "CAM 3: saved input - reconnect it or press Refresh Inputs");
    source->state = InputState::Idle;
    EXPECT_EQ(SlateTexts().first, "NO INPUTS FOUND");
}

// A bound camera whose source the hub parked (or is waking) reads as
// reconnecting, on the slate and on its label, however old its last frame.
TEST_F(ViewsTest, AParkedCameraSaysConnectingOnSlateAndLabel) {
    ProgramSlot() = 2;
    zelvane::DeviceInfo desk;
    desk.id = "test:cam2";
    desk.name = "USB: Desk";
    Access::Devices(*instance) = {desk};
    auto source = AttachSource(2, "test:cam2");
    source->state = InputState::Idle;
    const struct {
        bool idle;
        std::int64_t graceFromNow;
        const char* title;
        const char* label;
    } cases[] = {
        {true, 0, "CONNECTING", "CAM 3 PGM  CONNECTING#p"},
        {false, 5'000'000'000, "CONNECTING", "CAM 3 PGM  CONNECTING#p"},
        {false, 0, "CAM 3: NO INPUT", "CAM 3 PGM  NO INPUT#p"},
    };
    for (const auto& test : cases) {
        zelvane::SourceLeaseProbe::SetParked(SlotOf(2).source, test.idle);
        zelvane::SourceLeaseProbe::SetResumeGraceUntil(SlotOf(2).source,
                                                       zelvane::SteadyNowNs() + test.graceFromNow);
        EXPECT_EQ(SlateTexts().first, test.title) << test.idle;
        UpdateLabel(2, true);
        EXPECT_EQ(labels[2].key, test.label) << test.idle;
    }
}

// The slate is re-rendered only when its text changes, and then into the
// other of its two textures (never the one a queued draw may still read):
// the textures alternate, each keeps its storage, only the rows of the texts
// are repainted and uploaded once both exist, and the texture shown equals a
// whole render of the new texts.
// (Until the two textures came, a change was uploaded in place and the test
// asserted the texture name stayed the same.)
TEST_F(ViewsTest, SlateIsReRenderedOnlyWhenItsTextChanges) {
    render::UpdateSlateTexture(slate, "NO SIGNAL", "CAM 1: X");
    const GLuint texture = slate.texture;
    ASSERT_NE(texture, 0u);
    // Mark a texel behind the cache's back: an unchanged text keeps it.
    const std::uint8_t mark[4] = {1, 2, 3, 4};
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, mark);
    glBindTexture(GL_TEXTURE_2D, 0);
    render::UpdateSlateTexture(slate, "NO SIGNAL", "CAM 1: X");
    EXPECT_EQ(slate.texture, texture);
    EXPECT_EQ(ReadTexture(texture, 1, 1).At(0, 0), (Rgba8{1, 2, 3, 4}));
    glBindTexture(GL_TEXTURE_2D, texture);
    const std::uint8_t background[4] = {14, 14, 17, 255};
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, background);
    glBindTexture(GL_TEXTURE_2D, 0);

    GLuint other = 0;
    int change = 0;
    for (const auto& [title, subtitle] :
         {std::pair<std::string, std::string>{"NO SIGNAL", "CAM 1: Y"},
          {"CAMERA ACCESS BLOCKED", "Allow Resolume Arena in Privacy & Security > Camera"},
          {"CONNECTING", "CAM 1: A much longer name than fits on one line of the slate at all"},
          {"INPUT OFFLINE", "CAM 1: X"}}) {
        const GLuint shownBefore = slate.texture;
        render::UpdateSlateTexture(slate, title, subtitle);
        EXPECT_NE(slate.texture, shownBefore) << title;
        EXPECT_EQ(slate.spare, shownBefore) << title;
        if (change == 0) {
            other = slate.texture;
        }
        EXPECT_EQ(slate.texture, change % 2 == 0 ? other : texture) << title;
        ++change;
        const Picture shown = ReadTexture(slate.texture, 1280, 720);
        const render::TextImage whole = render::RenderSlateImage(title, subtitle, 1280, 720);
        ASSERT_EQ(shown.pixels.size() * 4, whole.pixels.size());
        EXPECT_EQ(std::memcmp(shown.pixels.data(), whole.pixels.data(), whole.pixels.size()), 0)
            << title;
    }
}

// ---------------------------------------------------------------- fades

TEST_F(ViewsTest, FadeWeightsFollowSmoothstepOfTheElapsedFraction) {
    // The clock stands still from the start: the cameras' frames must not
    // age past the signal-loss time on a loaded machine before it does.
    zelvane::testclock::Freeze();
    MakeOutput(32, 32);
    Camera(0, kRed);
    Camera(1, kBlue);
    ProgramSlot() = 1;
    BeginFade(plugin::TransitionKind::FromCamera, 0, 1.0f, zelvane::SteadyNowNs());
    ASSERT_EQ(TransitionKind(), 1);
    struct Step {
        std::int64_t advance;
        Rgba8 expected;
        int kindAfter;
    };
    const Step steps[] = {
        {0, kRed, 1},
        {kSecond / 4, Rgba8{215, 0, 40, 255}, 1},  // weight 0.15625 on the new camera
        {kSecond / 4, Rgba8{128, 0, 128, 255}, 1}, // 0.5
        {kSecond / 2, kBlue, 0},                   // done
    };
    for (const Step& step : steps) {
        zelvane::testclock::Advance(step.advance);
        DrawProgramView(0, 0, 32, 32);
        EXPECT_TRUE(Near(OutputAt(16, 16), step.expected)) << OutputAt(16, 16);
        EXPECT_EQ(TransitionKind(), step.kindAfter);
    }
}

TEST_F(ViewsTest, FadeEndsAtOnceWhenItsOldCameraIsProgramAgainOrItHasNoLength) {
    // The clock stands still from the start: the cameras' frames must not
    // age past the signal-loss time on a loaded machine before it does.
    zelvane::testclock::Freeze();
    MakeOutput(16, 16);
    Camera(0, kRed);
    Camera(1, kBlue);
    ProgramSlot() = 0;
    BeginFade(plugin::TransitionKind::FromCamera, 0, 1.0f, zelvane::SteadyNowNs());
    ASSERT_EQ(TransitionKind(), 1);
    DrawProgramView(0, 0, 16, 16);
    EXPECT_EQ(TransitionKind(), 0);
    EXPECT_EQ(OutputAt(8, 8), kRed);
    // A fade time without a length never starts a fade.
    for (const float duration : {0.0f, -1.0f, NAN}) {
        BeginFade(plugin::TransitionKind::FromStill, 1, duration, zelvane::SteadyNowNs());
        DrawProgramView(0, 0, 16, 16);
        EXPECT_EQ(TransitionKind(), 0) << duration;
        EXPECT_EQ(OutputAt(8, 8), kRed) << duration;
    }
}

TEST_F(ViewsTest, OldCameraWithoutPictureFadesFromItsSignalLossLayer) {
    // The clock stands still from the start: the cameras' frames must not
    // age past the signal-loss time on a loaded machine before it does.
    zelvane::testclock::Freeze();
    MakeOutput(16, 16);
    Camera(1, kBlue);
    ProgramSlot() = 1;
    // Slot 0 has nothing (any more).
    BeginFade(plugin::TransitionKind::FromCamera, 0, 1.0f, zelvane::SteadyNowNs() - kSecond / 2);
    snapshot.signalLossValue = 3; // transparent
    DrawProgramView(0, 0, 16, 16);
    // Half way from transparent into blue: blue at half alpha, never darker.
    EXPECT_TRUE(Near(OutputAt(8, 8), Rgba8{0, 0, 255, 128})) << OutputAt(8, 8);
}

TEST_F(ViewsTest, StillCapturesTheOutputIntoTheSpareBufferAndFadesFromIt) {
    // The clock stands still from the start: the cameras' frames must not
    // age past the signal-loss time on a loaded machine before it does.
    zelvane::testclock::Freeze();
    MakeOutput(64, 32, kGreen);
    // Top half red, bottom half blue, pillarboxed in the 64 x 32 output.
    auto source = AttachSource(0, "test:cam0");
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool top = y < 16;
            bgra.insert(bgra.end(), {static_cast<std::uint8_t>(top ? 0 : 255), 0,
                                     static_cast<std::uint8_t>(top ? 255 : 0), 255});
        }
    }
    source->PublishBgra(32, 32, bgra);
    Poll(0);
    Camera(1, Rgba8{0, 255, 0, 255});

    glViewport(0, 0, 64, 32);
    ASSERT_TRUE(CaptureStill(64, 32));
    EXPECT_EQ(render::RendererProbe::Stills(Renderer()).current, 1);
    EXPECT_EQ(render::RendererProbe::Stills(Renderer()).width[1], 64);
    // Bindings and viewport restored after the offscreen draw.
    GLint draw = 0;
    GLint viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(draw), outputFbo);
    EXPECT_EQ(viewport[2], 64);

    ProgramSlot() = 1;
    BeginFade(plugin::TransitionKind::FromStill, 0, 1.0f, zelvane::SteadyNowNs());
    ASSERT_EQ(TransitionKind(), 2);
    DrawProgramView(0, 0, 64, 32);
    // At the start only the still shows: upright, letterbox transparent.
    EXPECT_EQ(OutputAt(32, 28), kRed);
    EXPECT_EQ(OutputAt(32, 3), kBlue);
    EXPECT_EQ(OutputAt(3, 16), kClear);

    // A second switch half way through captures the mixed output into the
    // other buffer; the still on screen is not overwritten.
    zelvane::testclock::Advance(kSecond / 2);
    ASSERT_TRUE(CaptureStill(64, 32));
    EXPECT_EQ(render::RendererProbe::Stills(Renderer()).current, 0);
    const Picture mixed = ReadTexture(render::RendererProbe::Stills(Renderer()).texture[0], 64, 32);
    const Picture first = ReadTexture(render::RendererProbe::Stills(Renderer()).texture[1], 64, 32);
    // GL rows: row 3 is the bottom of the picture.
    EXPECT_TRUE(Near(mixed.At(32, 3), Rgba8{0, 128, 128, 255})) << mixed.At(32, 3);
    EXPECT_EQ(mixed.At(3, 16), kClear);
    EXPECT_EQ(first.At(32, 3), kBlue);
}

TEST_F(ViewsTest, StillIsRefusedOutsideTheSizeLimits) {
    for (const auto& [w, h] : {std::pair{0, 10}, {10, 0}, {16385, 10}, {10, -3}}) {
        EXPECT_FALSE(CaptureStill(w, h)) << w << "x" << h;
    }
    EXPECT_EQ(render::RendererProbe::Stills(Renderer()).texture[1], 0u);
    EXPECT_EQ(render::RendererProbe::Stills(Renderer()).current, 0);
}

// ---------------------------------------------------------------- multiview

class MultiviewTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        snapshot.resizeValue = 7; // stretch: pictures fill their tiles
    }
};

constexpr Rgba8 kTally{235, 31, 26, 255};
constexpr Rgba8 kFrame{82, 82, 92, 255};

TEST_F(MultiviewTest, Quad4TilesAt1920x1080HaveGapsAndTallyBorders) {
    MakeOutput(1920, 1080, kGreen);
    const Rgba8 colours[4] = {Rgba8{200, 0, 0, 255}, Rgba8{0, 200, 0, 255}, Rgba8{0, 0, 200, 255},
                              Rgba8{200, 200, 0, 255}};
    for (int k = 0; k < 4; ++k) {
        Camera(k, colours[k]);
    }
    glViewport(0, 0, 1920, 1080);
    DrawMultiview(3);
    const Picture out = ReadOutput();
    // Tiles (2, 542, 955, 535), (962, 542, 955, 535), (2, 2, ...), (962, 2, ...).
    struct Probe {
        int x, y;
        Rgba8 expected;
    };
    const Probe probes[] = {
        {1, 800, kBlack},     {2, 800, kTally},        {6, 800, kTally},
        {7, 800, colours[0]}, {956, 800, kTally},      {957, 800, kBlack},
        {961, 800, kBlack},   {962, 800, kFrame},      {963, 800, colours[1]},
        {1916, 800, kFrame},  {1917, 800, kBlack},     {500, 1076, kTally},
        {500, 1077, kBlack},  {500, 541, kBlack},      {500, 542, kTally},
        {500, 539, kBlack},   {500, 536, kFrame},      {500, 535, colours[2]},
        {1400, 536, kFrame},  {1400, 535, colours[3]}, {1400, 2, kFrame},
        {1400, 1, kBlack},
    };
    for (const Probe& probe : probes) {
        EXPECT_TRUE(Near(out.At(probe.x, probe.y), probe.expected))
            << probe.x << "," << probe.y << " " << out.At(probe.x, probe.y);
    }
    // The output is opaque everywhere.
    for (const Rgba8& c : out.pixels) {
        ASSERT_EQ(c.a, 255);
    }
}

TEST_F(MultiviewTest, CamerasWithADeviceFillTheFirstTiles) {
    MakeOutput(400, 200);
    // Cameras 2 and 4 assigned; 1 and 3 not (and without pictures).
    Camera(1, Rgba8{0, 200, 0, 255});
    Camera(3, Rgba8{200, 200, 0, 255});
    DrawMultiview(3);
    EXPECT_EQ(OutputAt(100, 150), (Rgba8{0, 200, 0, 255}));   // top-left: camera 2
    EXPECT_EQ(OutputAt(300, 150), (Rgba8{200, 200, 0, 255})); // top-right: camera 4
    EXPECT_EQ(OutputAt(100, 90), kBlack);                     // camera 1, nothing to show
    EXPECT_EQ(OutputAt(1, 50), kTally); // camera 1 is the program camera: red border
    EXPECT_EQ(OutputAt(201, 50), kFrame);
    // Black tiles still carry their labels.
    EXPECT_EQ(render::RendererProbe::Label(Renderer(), 0).key, "CAM 1 PGM  NO INPUT#p");
    EXPECT_EQ(render::RendererProbe::Label(Renderer(), 2).key, "CAM 3  NO INPUT#o");
}

TEST_F(MultiviewTest, SmallViewportsDrawOnlyTilesThatFit) {
    // Grid 8 in 64 x 64: gap 2, tiles 14 x 30 at x = 16c + 1.
    MakeOutput(64, 64, kGreen);
    snapshot.camerasValue = 8;
    for (int k = 0; k < 8; ++k) {
        Camera(k, Rgba8{0, 0, 200, 255});
    }
    DrawMultiview(7);
    const Picture grid = ReadOutput();
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(grid.At(16 * c, 40), kBlack) << c;
        EXPECT_NE(grid.At(16 * c + 1, 40), kBlack) << c;
        EXPECT_NE(grid.At(16 * c + 14, 40), kBlack) << c;
        EXPECT_EQ(grid.At(16 * c + 15, 40), kBlack) << c;
    }
    EXPECT_EQ(grid.At(8, 0), kBlack);
    EXPECT_NE(grid.At(8, 1), kBlack);
    EXPECT_NE(grid.At(8, 30), kBlack);
    EXPECT_EQ(grid.At(8, 31), kBlack);
    EXPECT_EQ(grid.At(8, 32), kBlack);
    EXPECT_NE(grid.At(8, 33), kBlack);

    // 30 x 30: every tile would be 5 or 6 pixels wide, so only black remains.
    MakeOutput(30, 30, kGreen);
    DrawMultiview(7);
    for (const Rgba8& c : ReadOutput().pixels) {
        ASSERT_EQ(c, kBlack);
    }
}

TEST_F(MultiviewTest, Row8At1280x720HasFullHeightColumnsWithAThreePixelGap) {
    MakeOutput(1280, 720, kGreen);
    snapshot.camerasValue = 8;
    ProgramSlot() = 7;
    for (int k = 0; k < 8; ++k) {
        Camera(k, Rgba8{0, 0, 200, 255});
    }
    DrawMultiview(8);
    const Picture out = ReadOutput();
    for (int c = 0; c < 8; ++c) {
        const int x = 160 * c + 1;
        EXPECT_EQ(out.At(x - 1, 360), kBlack) << c;
        EXPECT_NE(out.At(x, 360), kBlack) << c;
        EXPECT_NE(out.At(x + 156, 360), kBlack) << c;
        EXPECT_EQ(out.At(x + 157, 360), kBlack) << c;
        EXPECT_NE(out.At(x + 50, 1), kBlack) << c;
        EXPECT_NE(out.At(x + 50, 717), kBlack) << c;
        EXPECT_EQ(out.At(x + 50, 718), kBlack) << c;
    }
    // Other layout numbers fall back to Quad 4.
    MakeOutput(400, 200, kGreen);
    DrawMultiview(42);
    EXPECT_EQ(OutputAt(200, 100), kBlack);
    EXPECT_EQ(OutputAt(200, 150), kBlack);
    EXPECT_NE(OutputAt(100, 150), kBlack);
}

TEST_F(MultiviewTest, TileOverlayBorderWidthsColoursAndLabelPlacement) {
    Camera(0, kRed);
    Camera(1, kRed);
    ProgramSlot() = 0;
    struct Case {
        int k, tw, th;
        float border;
        float red;
    };
    const Case cases[] = {
        {0, 955, 535, 5.0f, 0.92f}, {1, 955, 535, 1.0f, 0.32f},   {1, 1600, 900, 3.0f, 0.32f},
        {0, 300, 200, 3.0f, 0.92f}, {0, 1600, 900, 10.0f, 0.92f}, {1, 500, 599, 1.0f, 0.32f},
    };
    for (const Case& test : cases) {
        const CompositeOptions options = TileOverlay(test.k, test.tw, test.th);
        EXPECT_EQ(options.borderPx, test.border) << test.tw << "x" << test.th;
        EXPECT_FLOAT_EQ(options.borderColor[0], test.red);
        EXPECT_EQ(options.borderColor[3], 1.0f);
        EXPECT_EQ(options.outsideBlack, 1);
    }
    // A 535-high tile: label 40.125 high, margin 10.03 plus the border.
    const CompositeOptions program = TileOverlay(0, 955, 535);
    const render::LabelTexture& label = labels[0];
    ASSERT_NE(label.texture, 0u);
    EXPECT_EQ(program.labelTexture, label.texture);
    EXPECT_FLOAT_EQ(program.labelH, 40.125f);
    EXPECT_FLOAT_EQ(program.labelX, 40.125f / 4.0f + 5.0f);
    EXPECT_FLOAT_EQ(program.labelY, program.labelX);
    EXPECT_FLOAT_EQ(program.labelW, static_cast<float>(label.width) * 40.125f / 44.0f);
    // A narrow tile scales the label down to fit between the borders.
    const CompositeOptions narrow = TileOverlay(1, 120, 535);
    const float o = 40.125f / 4.0f + 1.0f;
    EXPECT_FLOAT_EQ(narrow.labelW, 120.0f - 2.0f * o);
    EXPECT_LT(narrow.labelH, 40.125f);
    // Too small for a readable label: none.
    const CompositeOptions tiny = TileOverlay(1, 20, 30);
    EXPECT_EQ(tiny.labelTexture, 0u);
}

TEST_F(MultiviewTest, TileLabelsNameTheCameraAndItsState) {
    ProgramSlot() = 0;
    zelvane::DeviceInfo desk;
    desk.id = "test:cam1";
    desk.name = "USB: Desk";
    Access::Devices(*instance) = {desk};
    auto source = AttachSource(1, "test:cam1");
    CameraSlot& slot = Slot(1);
    struct Case {
        InputState state;
        int width;
        float fps;
        const char* key;
    };
    const Case cases[] = {
        {InputState::Live, 1920, 59.94f, "CAM 2  1920x1080 59.94 fps  USB: Desk#o"},
        {InputState::Live, 1920, 0.4f, "CAM 2  1920x1080  USB: Desk#o"},
        {InputState::Connecting, 0, 0, "CAM 2  CONNECTING#o"},
        {InputState::NoSignal, 0, 0, "CAM 2  NO SIGNAL#o"},
        {InputState::Offline, 0, 0, "CAM 2  OFFLINE#o"},
        {InputState::AccessBlocked, 0, 0, "CAM 2  NO CAMERA ACCESS#o"},
        {InputState::Error, 0, 0, "CAM 2  ERROR#o"},
        {InputState::InUseElsewhere, 0, 0, "CAM 2  IN USE ELSEWHERE#o"},
        {InputState::Idle, 0, 0, "CAM 2  NO INPUT#o"},
    };
    for (const Case& test : cases) {
        source->state = test.state;
        slot.frameWidth = test.width;
        slot.frameHeight = test.width > 0 ? 1080 : 0;
        slot.measuredFps = test.fps;
        UpdateLabel(1, false);
        EXPECT_EQ(labels[1].key, test.key);
    }
    // Live without a known size shows the source's status text.
    source->state = InputState::Live;
    slot.frameWidth = 0;
    source->statusText = "1280x720 NV12 30 fps";
    UpdateLabel(1, true);
    EXPECT_EQ(labels[1].key, "CAM 2 PGM  1280x720 NV12 30 fps  USB: Desk#p");
    EXPECT_EQ(labels[1].width, 24 * 42 + 12);

    // Source "Off" with no remembered device.
    slot.source.reset();
    slot.deviceId.clear();
    slot.boundValue = kSourceOff;
    UpdateLabel(1, false);
    EXPECT_EQ(labels[1].key, "CAM 2  OFF#o");
}

// Frame rates keep their decimal point under a locale that writes a comma.
TEST_F(MultiviewTest, LabelNumbersIgnoreTheProcessLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            comma = name;
            break;
        }
    }
    if (comma == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    auto source = AttachSource(1, "test:cam1");
    Slot(1).frameWidth = 1920;
    Slot(1).frameHeight = 1080;
    Slot(1).measuredFps = 29.97f;
    UpdateLabel(1, false);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(labels[1].key, "CAM 2  1920x1080 29.97 fps  USB: test:cam1#o") << comma;
}

// A label is re-rendered only when its key changes, and then into the other
// of its two textures: the textures alternate, each keeps its storage while
// the text fits it and grows only with a longer text; a shorter text fills a
// share of it, padded with its background.
// (Until the two textures came, a change was uploaded in place and the test
// asserted the texture name and its storage width stayed the same.)
TEST_F(MultiviewTest, LabelTextureIsReRenderedOnlyWhenItsKeyChanges) {
    auto source = AttachSource(1, "test:cam1");
    source->state = InputState::NoSignal;
    UpdateLabel(1, true);
    const render::LabelTexture& entry = labels[1];
    const GLuint first = entry.texture;
    ASSERT_NE(first, 0u);
    const int width = entry.width;
    EXPECT_EQ(entry.textureWidth, width);
    // Mark a texel behind the cache's back: an unchanged text keeps it.
    const std::uint8_t mark[4] = {1, 2, 3, 4};
    glBindTexture(GL_TEXTURE_2D, first);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, mark);
    glBindTexture(GL_TEXTURE_2D, 0);
    UpdateLabel(1, true);
    EXPECT_EQ(entry.texture, first);
    EXPECT_EQ(ReadTexture(first, width, 44).At(0, 0), (Rgba8{1, 2, 3, 4}));
    // A longer text goes into the second texture, made to its size; the first
    // is kept as it was.
    source->state = InputState::InUseElsewhere;
    UpdateLabel(1, true);
    const GLuint second = entry.texture;
    EXPECT_NE(second, first);
    EXPECT_EQ(entry.spare, first);
    const int longer = entry.width;
    EXPECT_GT(longer, width);
    EXPECT_EQ(entry.textureWidth, longer);
    EXPECT_EQ(ReadTexture(first, width, 44).At(0, 0), (Rgba8{1, 2, 3, 4}))
        << "the texture shown before is not written";
    // The same state on a label that is not the program's: back into the
    // first texture, which grows only if the text is wider than it.
    UpdateLabel(1, false);
    EXPECT_EQ(entry.texture, first);
    EXPECT_EQ(entry.spare, second);
    const int firstStorage = std::max(width, entry.width);
    EXPECT_EQ(entry.textureWidth, firstStorage);
    // A shorter text into the second texture: its storage is kept and the
    // label fills a share of it, padded with its background.
    source->state = InputState::NoSignal;
    UpdateLabel(1, false);
    EXPECT_EQ(entry.texture, second);
    EXPECT_LT(entry.width, longer);
    EXPECT_EQ(entry.textureWidth, longer);
    const Picture shorter = ReadTexture(second, longer, 44);
    EXPECT_EQ(shorter.At(0, 0), (Rgba8{0, 0, 0, 180}));
    EXPECT_EQ(shorter.At(longer - 1, 20), (Rgba8{0, 0, 0, 180}));
    EXPECT_EQ(entry.spareWidth, firstStorage);
    for (const auto& [name, expected] : {std::pair{first, firstStorage}, {second, longer}}) {
        GLint storage = 0;
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &storage);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(storage, expected) << name;
    }
}

// After a label's text changes, the tile shows exactly the picture a label
// rendered afresh for the new text gives; the texture it samples holds the
// new label pixel for pixel. The previous text stays in the other texture,
// untouched by the change.
TEST_F(MultiviewTest, ATileShowsItsNewLabelExactlyAfterATextChange) {
    MakeOutput(640, 360);
    auto source = Camera(0, kBlue);
    DrawMultiview(3);
    const render::LabelTexture& label = render::RendererProbe::Label(Renderer(), 0);
    const GLuint before = label.texture;
    ASSERT_NE(before, 0u);
    const std::string oldKey = label.key;
    const Picture oldLabel = ReadTexture(before, label.textureWidth, label.height);

    source->state = InputState::NoSignal;
    MakeOutput(640, 360);
    DrawMultiview(3);
    ASSERT_NE(label.key, oldKey);
    EXPECT_NE(label.texture, before);
    const Picture changed = ReadOutput();
    // The label texture holds the new label exactly.
    render::TextImage expected;
    const std::string text = label.key.substr(0, label.key.size() - 2);
    const bool isProgram = label.key.ends_with("#p");
    const render::Rgba background =
        isProgram ? render::Rgba{200, 24, 20, 230} : render::Rgba{0, 0, 0, 180};
    const int labelWidth =
        render::RenderLabelInto(expected, text, background, 56, label.textureWidth);
    EXPECT_EQ(labelWidth, label.width);
    const Picture stored = ReadTexture(label.texture, expected.width, expected.height);
    ASSERT_EQ(stored.pixels.size() * 4, expected.pixels.size());
    EXPECT_EQ(std::memcmp(stored.pixels.data(), expected.pixels.data(), expected.pixels.size()), 0);
    // The texture shown before still holds the old label.
    EXPECT_EQ(ReadTexture(before, oldLabel.width, oldLabel.height).pixels, oldLabel.pixels);

    // The same frame from a renderer made afresh, its label in one new texture.
    Renderer().DeInitGL();
    ASSERT_TRUE(Renderer().InitGL());
    Poll(0);
    MakeOutput(640, 360);
    DrawMultiview(3);
    EXPECT_EQ(ReadOutput().pixels, changed.pixels);
}

// A host that draws with the scissor test on gets it back on, with its box:
// the tiles' draws, which shade only some rectangles, need no scissor of
// their own, and the box clips them as the host asked.
TEST_F(MultiviewTest, AHostsScissorTestStaysOnAndClipsTheTiles) {
    MakeOutput(320, 180);
    Camera(0, kRed);
    Camera(1, kBlue);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 160, 180); // the left half
    DrawMultiview(3);
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const bool scissorOn = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    glDisable(GL_SCISSOR_TEST);
    EXPECT_TRUE(scissorOn);
    EXPECT_EQ((std::array<GLint, 4>{box[0], box[1], box[2], box[3]}),
              (std::array<GLint, 4>{0, 0, 160, 180}));
    EXPECT_EQ(OutputAt(80, 135), kRed);    // the top-left tile
    EXPECT_EQ(OutputAt(240, 135), kClear); // outside the box nothing was drawn
}

TEST_F(MultiviewTest, HostStateIsUnchangedAfterAFrame) {
    MakeOutput(320, 180);
    Camera(0, kRed);
    Camera(1, kBlue);
    GLuint readFbo = 0;
    glGenFramebuffers(1, &readFbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glViewport(10, 20, 300, 150);
    glScissor(5, 6, 7, 8);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    auto source = AttachSource(2, "test:cam2");
    source->PublishSolid(16, 8, 1, 2, 3);
    Poll(2); // an upload inside the frame

    DrawMultiview(7);
    GLint viewport[4] = {};
    GLint box[4] = {};
    GLint value = 0;
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{10, 20, 300, 150}));
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ((std::array<GLint, 4>{box[0], box[1], box[2], box[3]}),
              (std::array<GLint, 4>{5, 6, 7, 8}));
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLuint>(value), outputFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLuint>(value), readFbo);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 2);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
    EXPECT_EQ(value, 3);
    // Outside the viewport nothing was drawn.
    EXPECT_EQ(OutputAt(5, 5), kClear);
    EXPECT_EQ(OutputAt(12, 22), kBlack);

    DrawProgramView(10, 20, 300, 150);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 5);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
    glDeleteFramebuffers(1, &readFbo);
}

} // namespace
} // namespace rendertest
