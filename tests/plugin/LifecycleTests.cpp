// The instance lifecycle: what InitGL publishes, what DeInitGL frees, what a
// frame leaves behind in GL state, and how an instance gives its sources and
// its hub registration back.
#include "DriverFixture.h"

#include "render/PictureStore.h"
#include "support/CaptureHubProbe.h"

#include <GL/glew.h>

namespace plugintest {
namespace {

class Lifecycle : public DriverTest {
protected:
    void SelectCamera(int camera) {
        Set(kParamCam1 + camera, 1);
        Set(kParamCam1 + camera, 0);
    }
    // Camera A and a second instance in the context, both having drawn
    // camera A's red frame, each once per host frame.
    void TwoInstancesShowingRed(std::unique_ptr<ZelvaneSDI>& second) {
        AddDevice("fake:a", "Cam A");
        Start();
        second = MakeInstance();
        Frames(1); // binds the slots
        ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
        Publish(0, 255, 0, 0);
        Frames(1);
        ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
        EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{255, 0, 0, 255}));
    }
};

TEST_F(Lifecycle, InitGLPublishesThePresentDevicesBeforeTheFirstFrame) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    const std::vector<std::string> expected{"Auto (input 1)", "Off", "USB: Cam A", "USB: Cam B"};
    EXPECT_EQ(ElementNames(kParamCam1Source), expected);
    const auto events = TakeEvents();
    for (int k = 0; k < kMaxCameras; ++k) {
        ASSERT_TRUE(events.contains(kParamCam1Source + k)) << k;
        EXPECT_NE(events.at(kParamCam1Source + k) & FF_EVENT_FLAG_ELEMENTS, 0u) << k;
    }
}

TEST_F(Lifecycle, DeInitGLFreesEveryGLObjectAndALaterInitGLResumesTheBindings) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Set(kParamShowStats, 1);
    Frames(1);
    Publish(0, 255, 0, 0);
    Publish(1, 0, 0, 255);
    Frames(1);
    // Two fades from stills fill both still buffers.
    Set(kParamTransition, 1);
    Set(kParamFadeTime, 1.0f);
    for (const int camera : {1, 0, 1}) {
        SelectCamera(camera);
        Frames(1);
    }
    // Tile labels, then the slate of a camera without input.
    Set(kParamView, kViewQuad4);
    Frames(1);
    Set(kParamView, kViewProgram);
    Set(kParamSignalLoss, 1);
    Set(kParamCam1Source + 3, kSourceOff);
    Set(kParamTransition, 0);
    SelectCamera(3);
    Frames(1);

    render::Renderer& renderer = Access::Renderer(*plugin);
    std::vector<GLuint> textures{render::RendererProbe::Stills(renderer).texture[0],
                                 render::RendererProbe::Stills(renderer).texture[1],
                                 renderer.Picture(0).texture,
                                 renderer.Picture(1).texture,
                                 render::RendererProbe::Slate(renderer).texture,
                                 render::RendererProbe::Stats(renderer).texture,
                                 render::RendererProbe::Label(renderer, 0).texture};
    const std::vector<GLuint> framebuffers{render::RendererProbe::Stills(renderer).fbo[0],
                                           render::RendererProbe::Stills(renderer).fbo[1]};
    const std::vector<GLuint> queries(render::RendererProbe::Timer(renderer).queries.begin(),
                                      render::RendererProbe::Timer(renderer).queries.end());
    const std::vector<GLuint> programs{render::RendererProbe::CompositeShader(renderer).GetGLID()};
    // The context's vertex array of the composite draws, freed with its programs.
    const GLuint vertexArray = render::RendererProbe::CompositeShader(renderer).VertexArray();
    ASSERT_TRUE(glIsVertexArray(vertexArray));
    for (const GLuint name : textures) {
        ASSERT_TRUE(glIsTexture(name)) << name;
    }
    ASSERT_TRUE(render::RendererProbe::Timer(renderer).created);
    const auto sourceBefore = Slot(0).source.Shared();

    ASSERT_EQ(plugin->DeInitGL(), FF_SUCCESS);
    for (const GLuint name : textures) {
        EXPECT_FALSE(glIsTexture(name)) << name;
    }
    for (const GLuint name : framebuffers) {
        EXPECT_FALSE(glIsFramebuffer(name)) << name;
    }
    for (const GLuint name : queries) {
        EXPECT_FALSE(glIsQuery(name)) << name;
    }
    for (const GLuint name : programs) {
        EXPECT_FALSE(glIsProgram(name)) << name;
    }
    EXPECT_FALSE(glIsVertexArray(vertexArray));
    EXPECT_EQ(static_cast<int>(Access::Transition(*plugin).Kind()), 0);
    EXPECT_FALSE(render::RendererProbe::Timer(renderer).created);
    EXPECT_EQ(render::RendererProbe::GpuMs(renderer), -1.0f);
    EXPECT_TRUE(render::RendererProbe::Slate(renderer).key.empty());
    EXPECT_TRUE(render::RendererProbe::Label(renderer, 0).key.empty());
    EXPECT_EQ(renderer.Picture(0).seq, 0u);
    EXPECT_FALSE(renderer.Picture(0).hasPicture);
    EXPECT_EQ(renderer.Picture(0).texture, 0u);
    EXPECT_EQ(renderer.Picture(0).textureWidth, 0);
    EXPECT_EQ(Frame(), FF_FAIL) << "no frame without GL resources";

    // Capture was not touched: the same sources come back with the next InitGL.
    EXPECT_EQ(Slot(0).source.Shared(), sourceBefore);
    const FFGLViewportStruct viewport{0, 0, kOutputWidth, kOutputHeight};
    ASSERT_EQ(plugin->InitGL(&viewport), FF_SUCCESS);
    Set(kParamShowStats, 0);
    SelectCamera(0);
    Frames(2);
    EXPECT_EQ(Slot(0).source.Shared(), sourceBefore);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{255, 0, 0, 255}));
}

TEST_F(Lifecycle, WithStatsOffNoTimerQueriesAreCreated) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(3);
    EXPECT_FALSE(render::RendererProbe::Timer(Access::Renderer(*plugin)).created);
    for (const std::uint32_t query :
         render::RendererProbe::Timer(Access::Renderer(*plugin)).queries) {
        EXPECT_EQ(query, 0u);
    }
}

TEST_F(Lifecycle, EveryViewHandsTheHostItsViewportBack) {
    AddDevice("fake:a", "Cam A");
    Start();
    Set(kParamShowStats, 1);
    const float views[] = {kViewProgram, kViewQuad4, kViewRow4, kViewGrid8, kViewRow8, 5};
    for (const float view : views) {
        Set(kParamView, view);
        context->BindOutput();
        glViewport(5, 3, 40, 20);
        ProcessOpenGLStruct gl{0, nullptr, context->OutputFramebuffer()};
        ASSERT_EQ(plugin->ProcessOpenGL(&gl), FF_SUCCESS);
        GLint after[4] = {};
        glGetIntegerv(GL_VIEWPORT, after);
        EXPECT_EQ(after[0], 5) << view;
        EXPECT_EQ(after[1], 3) << view;
        EXPECT_EQ(after[2], 40) << view;
        EXPECT_EQ(after[3], 20) << view;
    }
}

TEST_F(Lifecycle, LatencyIsFoldedFromEachNewProgramFrame) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    EXPECT_EQ(Access::LatencyMs(*plugin), -1.0f);
    Publish(0, 1, 2, 3);
    Advance(10 * kMs);
    Frames(1);
    EXPECT_FLOAT_EQ(Access::LatencyMs(*plugin), 10.0f) << "the first sample is taken as it is";

    Advance(5 * kMs);
    Frames(1);
    EXPECT_FLOAT_EQ(Access::LatencyMs(*plugin), 10.0f) << "no new frame, no new sample";

    Publish(0, 1, 2, 3);
    Advance(20 * kMs);
    Frames(1);
    EXPECT_FLOAT_EQ(Access::LatencyMs(*plugin), 11.0f);

    Set(kParamView, kViewQuad4);
    Publish(0, 1, 2, 3);
    Advance(50 * kMs);
    Frames(1);
    EXPECT_FLOAT_EQ(Access::LatencyMs(*plugin), 11.0f) << "measured in the Program view only";
}

TEST_F(Lifecycle, DestroyingInstancesGivesSourcesBackAndTheLastStopsTheHubThread) {
    AddDevice("fake:a", "Cam A");
    Start();
    auto second = MakeInstance();
    Frames(1);
    ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
    auto source = family->LastOpenedFor("fake:a");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(zelvane::CaptureHubProbe::ThreadRunning(*hub));

    plugin->DeInitGL();
    plugin.reset();
    EXPECT_TRUE(zelvane::CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_TRUE(source->Running()) << "still shown by the second instance";

    second->DeInitGL();
    second.reset();
    EXPECT_FALSE(zelvane::CaptureHubProbe::ThreadRunning(*hub));
    EXPECT_FALSE(source->Running());
    EXPECT_EQ(zelvane::CaptureHubProbe::PoolSize(*hub), 0u);
}

TEST_F(Lifecycle, AnInstanceThatNeverReceivesInitGLLeavesTheHubAlone) {
    AddDevice("fake:a", "Cam A");
    hub = std::make_unique<zelvane::CaptureHub>(
        std::vector<zelvane::BackendFactory>{zelvane::fake::NoBackendFactory(), family->Factory()});
    {
        // The private instance the SDK keeps for parameter queries.
        ZelvaneSDI prototype(*hub);
        EXPECT_EQ(prototype.SetFloatParameter(kParamCamera, 1), FF_SUCCESS);
        EXPECT_EQ(prototype.ProcessOpenGL(nullptr), FF_FAIL);
        // No parameter is a text: text calls are refused and read empty.
        EXPECT_EQ(prototype.SetTextParameter(kParamCamera, "Cam 2"), FF_FAIL);
        EXPECT_STREQ(prototype.GetTextParameter(kParamCamera), "");
    }
    EXPECT_EQ(family->BackendsCreated(), 0);
    EXPECT_FALSE(zelvane::CaptureHubProbe::ThreadRunning(*hub));

    { ZelvaneSDI production; }
    EXPECT_FALSE(zelvane::CaptureHub::Exists()) << "the process-wide hub was never made";
}

// Two instances in one GL context draw the same camera from one upload per
// camera frame, and each goes on drawing after the other is gone.
TEST_F(Lifecycle, InstancesInOneContextShareUploadsAndSurviveEachOther) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    auto second = MakeInstance();
    ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
    Publish(0, 255, 0, 0);
    Frames(1);
    ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{255, 0, 0, 255}));
    ASSERT_NE(render::RendererProbe::Store(Access::Renderer(*plugin)), nullptr);
    EXPECT_EQ(render::RendererProbe::Store(Access::Renderer(*second)),
              render::RendererProbe::Store(Access::Renderer(*plugin)));
    EXPECT_EQ(Access::Renderer(*second).Picture(0).entry,
              Access::Renderer(*plugin).Picture(0).entry);

    render::PictureStore& store = *render::RendererProbe::Store(Access::Renderer(*plugin));
    const std::uint64_t before = store.UploadCount();
    for (int i = 0; i < 3; ++i) {
        Publish(0, 0, static_cast<std::uint8_t>(100 + i), 0);
        Frames(1);
        ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
        EXPECT_EQ(OutputCentre(),
                  (zelvane::testhost::Rgba8{0, static_cast<std::uint8_t>(100 + i), 0, 255}));
    }
    EXPECT_EQ(store.UploadCount(), before + 3) << "one upload per camera frame";

    // The first instance leaves; the second keeps the picture and uploads on.
    plugin->DeInitGL();
    plugin = std::move(second);
    Publish(0, 0, 0, 255);
    Frames(1);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{0, 0, 255, 255}));

    // A newcomer joins the running host frame and shows its picture; the
    // next host frame shows the newer frame to both. It leaves again; the
    // remaining instance draws on.
    second = MakeInstance();
    Publish(0, 255, 255, 0);
    ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{0, 0, 255, 255})) << "the host frame's";
    Frames(1);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{255, 255, 0, 255}));
    ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{255, 255, 0, 255}));
    second->DeInitGL();
    second.reset();
    Publish(0, 255, 0, 255);
    Frames(1);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{255, 0, 255, 255}));
}

// Instances drawing in the same host frame (same host time, each once)
// upload a camera once: a frame that arrives between their draws waits for
// the next host frame, so both show the same picture.
TEST_F(Lifecycle, InstancesDrawingInOneHostFrameUploadEachCameraOnce) {
    std::unique_ptr<ZelvaneSDI> second;
    ASSERT_NO_FATAL_FAILURE(TwoInstancesShowingRed(second));
    render::PictureStore* store = render::RendererProbe::Store(Access::Renderer(*plugin));
    ASSERT_NE(store, nullptr);
    const std::uint64_t before = store->UploadCount();
    for (int i = 0; i < 3; ++i) {
        const auto level = static_cast<std::uint8_t>(100 + i);
        Publish(0, 0, level, 0);
        Frames(1);
        EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{0, level, 0, 255}));
        Publish(0, 0, 0, level); // arrives between the two draws
        ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
        EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{0, level, 0, 255}))
            << "the host frame's picture";
    }
    EXPECT_EQ(store->UploadCount(), before + 3) << "one upload per camera per host frame";
    // The next host frame shows the newer frame, to both.
    Frames(1);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{0, 0, 102, 255}));
    ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{0, 0, 102, 255}));
    EXPECT_EQ(store->UploadCount(), before + 4);
    second->DeInitGL();
}

// A host frame in which the first instance finds no new camera frame shows
// that picture in every instance: a frame arriving before the second one
// draws waits for the next host frame, as it does after an upload.
TEST_F(Lifecycle, AFrameArrivingAfterTheFirstInstanceFoundNothingNewWaitsForTheNextHostFrame) {
    std::unique_ptr<ZelvaneSDI> second;
    ASSERT_NO_FATAL_FAILURE(TwoInstancesShowingRed(second));
    zelvane::testhost::Rgba8 shown{255, 0, 0, 255};
    for (int i = 0; i < 3; ++i) {
        const auto level = static_cast<std::uint8_t>(100 + i);
        Frames(1); // nothing new for the first instance
        EXPECT_EQ(OutputCentre(), shown);
        Publish(0, 0, level, 0); // arrives between the two draws
        ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
        EXPECT_EQ(OutputCentre(), shown) << "the host frame's picture";
        // The next host frame shows the new frame, to both.
        shown = zelvane::testhost::Rgba8{0, level, 0, 255};
        Frames(1);
        EXPECT_EQ(OutputCentre(), shown);
        ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
        EXPECT_EQ(OutputCentre(), shown);
    }
    second->DeInitGL();
}

// Hidden and undrawn cameras are not uploaded; a cut to one shows its newest
// frame in the same frame.
TEST_F(Lifecycle, OnlyDrawnCamerasAreUploadedAndACutShowsTheNewCameraAtOnce) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    Publish(0, 255, 0, 0);
    Publish(1, 0, 0, 255);
    Frames(1);
    ASSERT_NE(render::RendererProbe::Store(Access::Renderer(*plugin)), nullptr);
    const std::uint64_t before =
        render::RendererProbe::Store(Access::Renderer(*plugin))->UploadCount();
    Publish(0, 250, 0, 0);
    Publish(1, 0, 0, 250);
    Frames(1);
    EXPECT_EQ(render::RendererProbe::Store(Access::Renderer(*plugin))->UploadCount(), before + 1)
        << "only the program camera";
    EXPECT_EQ(Access::Renderer(*plugin).Picture(1).entry, nullptr);

    Set(kParamCam1 + 1, 1);
    Set(kParamCam1 + 1, 0);
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 1);
    EXPECT_EQ(OutputCentre(), (zelvane::testhost::Rgba8{0, 0, 250, 255}));
}

} // namespace
} // namespace plugintest
