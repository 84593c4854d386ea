// The composite programs are one set per GL context: the first instance's
// InitGL builds them, later instances in the same context build nothing and
// draw the same pictures with them, a context of its own builds its own, and
// the last instance's DeInitGL deletes them in their context. Program builds
// are counted by wrapping the GL entry points the renderer calls.
#include "RenderFixture.h"

#include "TestHost.h"
#include "common/Clock.h"
#include "render/PictureStore.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rendertest {
namespace {

using zelvane::PixelLayout;
using zelvane::testhost::ExistingPrograms;

int programsCreated = 0;
int programsLinked = 0;
PFNGLCREATEPROGRAMPROC realCreateProgram = nullptr;
PFNGLLINKPROGRAMPROC realLinkProgram = nullptr;
GLuint GLAPIENTRY CountingCreateProgram() {
    ++programsCreated;
    return realCreateProgram();
}
void GLAPIENTRY CountingLinkProgram(GLuint program) {
    ++programsLinked;
    realLinkProgram(program);
}

class SharedProgramTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        CountBuilds();
    }
    // Routes the program entry points through the counters (again after a
    // context's creation, which loads them afresh).
    static void CountBuilds() {
        realCreateProgram = glCreateProgram;
        realLinkProgram = glLinkProgram;
        glCreateProgram = CountingCreateProgram;
        glLinkProgram = CountingLinkProgram;
        programsCreated = 0;
        programsLinked = 0;
    }
    void TearDown() override {
        glCreateProgram = realCreateProgram;
        glLinkProgram = realLinkProgram;
        if (second) {
            second->DeInitGL();
            for (CameraSlot& slot : Access::Slots(*second)) {
                slot.source.reset();
            }
            second.reset();
        }
        RenderTest::TearDown();
    }

    // A second instance on the fixture's hub, its GL initialised in the
    // current context.
    void MakeSecond() {
        second = std::make_unique<ZelvaneSDI>(*hub);
        const FFGLViewportStruct viewport{0, 0, 64, 64};
        ASSERT_EQ(second->InitGL(&viewport), FF_SUCCESS);
    }
    render::Renderer& SecondRenderer() { return Access::Renderer(*second); }

    // A solid (200, 30, 30) camera in slot k.
    std::shared_ptr<ScriptedSource> Camera(int k) {
        auto source = AttachSource(k, "test:solid" + std::to_string(k));
        source->PublishSolid(32, 32, 200, 30, 30);
        Poll(k);
        return source;
    }

    // A 4:2:2 camera in slot k (16 x 8, a ramp of bytes).
    std::shared_ptr<ScriptedSource> PackedCamera(int k, PixelLayout layout) {
        auto source = AttachSource(k, "test:packed" + std::to_string(k));
        zelvane::CaptureFrame shape;
        shape.layout = static_cast<std::int32_t>(layout);
        shape.width = 16;
        shape.height = 8;
        shape.rowBytes = 32;
        std::vector<std::uint8_t> bytes(32 * 8);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(40 + (i * 29) % 180);
        }
        source->Publish(shape, bytes);
        return source;
    }

    // One host frame of both instances: each begins its frame, takes the
    // cameras' frames and draws the first instance's plan of `layout` (0:
    // Program view) into a fresh output; returns both pictures.
    std::pair<Picture, Picture> HostFrame(int layout, int cameras) {
        std::pair<Picture, Picture> pictures;
        const std::int64_t now = zelvane::SteadyNowNs();
        Renderer().BeginFrame();
        for (int k = 0; k < cameras; ++k) {
            Poll(k);
        }
        const render::FrameDescription frame =
            layout == 0 ? Access::PlanFrame(*instance, snapshot, now)
                        : Access::PlanMultiview(*instance, layout, snapshot, now);
        MakeOutput(160, 90);
        Renderer().Draw(frame, 0, 0, 160, 90);
        pictures.first = ReadOutput();
        SecondRenderer().BeginFrame();
        for (int k = 0; k < cameras; ++k) {
            const CameraSlot& slot = SlotOf(k);
            zelvane::CaptureFrame latest;
            if (slot.source && slot.source->GetFrame(latest)) {
                SecondRenderer().TakeFrame(k, slot.source.Shared(), latest);
            }
        }
        MakeOutput(160, 90);
        SecondRenderer().Draw(frame, 0, 0, 160, 90);
        pictures.second = ReadOutput();
        return pictures;
    }

    std::unique_ptr<ZelvaneSDI> second;
};

// The second instance of a context builds no program, draws with the first
// one's, and both give the same pictures, frame after frame; lean programs
// are built at most one per host frame of the context whichever instance
// draws, and once. The programs outlive the instance that built them and go
// with the last one.
TEST_F(SharedProgramTest, ASecondInstanceInTheContextBuildsNoProgramAndDrawsTheSamePictures) {
    // The context without instances, then the first instance again.
    instance->DeInitGL();
    const std::set<std::uint32_t> before = ExistingPrograms();
    programsCreated = 0;
    const FFGLViewportStruct viewport{0, 0, 64, 64};
    ASSERT_EQ(instance->InitGL(&viewport), FF_SUCCESS);
    EXPECT_EQ(programsCreated, 1) << "the generic program";
    ASSERT_NE(render::RendererProbe::Store(Renderer()), nullptr);
    const std::uint64_t builds = render::RendererProbe::Store(Renderer())->Programs().Builds();
    EXPECT_EQ(builds, 1u);

    programsCreated = 0;
    programsLinked = 0;
    MakeSecond();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(programsCreated, 0);
    EXPECT_EQ(programsLinked, 0);
    EXPECT_EQ(render::RendererProbe::Store(SecondRenderer()),
              render::RendererProbe::Store(Renderer()));
    EXPECT_EQ(render::RendererProbe::CompositeShader(SecondRenderer()).GetGLID(),
              render::RendererProbe::CompositeShader(Renderer()).GetGLID());
    EXPECT_EQ(render::RendererProbe::Store(Renderer())->Programs().Builds(), builds);

    Camera(0);
    PackedCamera(1, PixelLayout::Yuy2);
    PackedCamera(2, PixelLayout::Packed422);
    // Program view, then Quad 4 over host frames of both instances: three
    // tiles with labels and borders, each two jobs (the picture alone, the
    // RGBA one the Program view's job too, and the picture under its label),
    // and one job for the borders and the fourth tile without a camera (a
    // black layer under its label and border), one at most built in each
    // host frame.
    const int layouts[] = {0, 0, 3, 3, 3, 3, 3, 3, 3, 3};
    for (const int layout : layouts) {
        programsCreated = 0;
        const auto [first, other] = HostFrame(layout, 3);
        EXPECT_LE(programsCreated, 1) << "one lean build per host frame of the context";
        EXPECT_EQ(first.pixels, other.pixels) << "layout " << layout;
    }
    EXPECT_EQ(render::RendererProbe::Composite(Renderer()).LeanCount(), 7)
        << "Program RGBA, three camera tiles' two jobs each, the borders and the empty tile";
    programsCreated = 0;
    HostFrame(3, 3);
    HostFrame(0, 3);
    EXPECT_EQ(programsCreated, 0) << "every job built once";

    // The first instance leaves; the programs stay for the second.
    const std::set<std::uint32_t> built = ExistingPrograms();
    EXPECT_EQ(built.size(), before.size() + 8);
    const GLuint generic = render::RendererProbe::CompositeShader(Renderer()).GetGLID();
    instance->DeInitGL();
    EXPECT_EQ(ExistingPrograms(), built);
    EXPECT_EQ(render::RendererProbe::CompositeShader(SecondRenderer()).GetGLID(), generic);
    // The last instance's DeInitGL deletes them all in the context.
    second->DeInitGL();
    EXPECT_EQ(ExistingPrograms(), before);
    EXPECT_FALSE(glIsProgram(generic));
    ASSERT_EQ(instance->InitGL(&viewport), FF_SUCCESS);
}

// A failed build in the first instance's InitGL fails it and leaves nothing
// behind; a second instance then builds the programs itself.
TEST_F(SharedProgramTest, AFailedBuildLeavesNoProgramsForTheNextInstance) {
    instance->DeInitGL();
    const std::set<std::uint32_t> before = ExistingPrograms();
    const FFGLViewportStruct viewport{0, 0, 64, 64};
    glLinkProgram = [](GLuint) {}; // never linked: the build fails
    EXPECT_EQ(instance->InitGL(&viewport), FF_FAIL);
    EXPECT_FALSE(Renderer().IsReady());
    EXPECT_EQ(render::RendererProbe::Store(Renderer()), nullptr);
    EXPECT_EQ(instance->ProcessOpenGL(nullptr), FF_FAIL);
    glLinkProgram = CountingLinkProgram;
    EXPECT_EQ(ExistingPrograms(), before);
    programsCreated = 0;
    MakeSecond();
    EXPECT_EQ(programsCreated, 1);
    EXPECT_TRUE(SecondRenderer().IsReady());
    ASSERT_EQ(instance->InitGL(&viewport), FF_SUCCESS);
}

// Instances in two GL contexts each have their own programs, deleted in their
// own context by their last instance; the other context's stay.
TEST_F(SharedProgramTest, InstancesInTwoContextsEachBuildAndDeleteTheirOwn) {
    ASSERT_NE(render::RendererProbe::Store(Renderer()), nullptr);
    const GLuint firstGeneric = render::RendererProbe::CompositeShader(Renderer()).GetGLID();
    Camera(0);
    programsCreated = 0;
    std::string error;
    auto other = zelvane::testhost::GLContext::Create(64, 64, &error);
    ASSERT_NE(other, nullptr) << error;
    ASSERT_TRUE(other->IsCurrent());
    if (glCreateProgram != CountingCreateProgram) {
        glCreateProgram = realCreateProgram;
        glLinkProgram = realLinkProgram;
        CountBuilds();
    }
    const std::set<std::uint32_t> before = ExistingPrograms();
    MakeSecond();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(programsCreated, 1) << "its own generic program";
    EXPECT_NE(render::RendererProbe::Store(SecondRenderer()),
              render::RendererProbe::Store(Renderer()));
    const GLuint otherGeneric = render::RendererProbe::CompositeShader(SecondRenderer()).GetGLID();
    EXPECT_TRUE(glIsProgram(otherGeneric));
    second->DeInitGL();
    EXPECT_FALSE(glIsProgram(otherGeneric));
    EXPECT_EQ(ExistingPrograms(), before);
    second.reset();
    other.reset();

    EnsureContext();
    EXPECT_TRUE(glIsProgram(firstGeneric)) << "the first context's programs stay";
    MakeOutput(32, 32);
    DrawProgramView(0, 0, 32, 32);
    EXPECT_EQ(OutputAt(16, 16), (Rgba8{200, 30, 30, 255}));
}

} // namespace
} // namespace rendertest
