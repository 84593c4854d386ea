// The statistics line: its text, geometry, the timestamp-query ring and the
// averages.
#include "RenderFixture.h"

#include "common/Clock.h"
#include "render/Compositor.h"
#include "render/Stats.h"

#include <limits>

namespace rendertest {
namespace {

constexpr Rgba8 kGreen{0, 255, 0, 255};
constexpr Rgba8 kBox{10, 10, 12, 255};

class StatsTest : public RenderTest {
protected:
    void TearDown() override {
        render::DeleteLabelTexture(line);
        render::DeleteGpuTimer(timer);
        RenderTest::TearDown();
    }
    // One frame as the driver runs it with "Show Stats" on, with a draw in
    // between so the GPU has work to time.
    void Frame() {
        const std::int64_t t0 = zelvane::SteadyNowNs();
        render::BeginGpuTimer(timer);
        render::DrawComposite(render::RendererProbe::CompositeShader(Renderer()),
                              render::BlackLayer(), render::LayerDesc{}, 0.0f,
                              render::CompositeOptions{}, 0, 0, outputWidth, outputHeight, false);
        glViewport(0, 0, outputWidth, outputHeight);
        render::EndGpuTimer(timer);
        Access::FoldCpuTime(*instance, t0);
        glFinish();
    }
    // The line as the instance draws it, with `gpuMs` as the GPU figure.
    void DrawLine(float gpuMs = -1.0f) {
        render::DrawStatsLine(line, Access::PlanStats(*instance), gpuMs,
                              render::RendererProbe::CompositeShader(Renderer()));
    }

    render::StatsLine line;
    render::GpuTimer timer;
};

TEST_F(StatsTest, LineNamesTheProgramCameraFormatAndTimings) {
    MakeOutput(640, 360);
    Access::ProgramSlot(*instance) = 1;
    CameraSlot& slot = SlotOf(1);
    slot.frameWidth = 1920;
    slot.frameHeight = 1080;
    slot.measuredFps = 60.0f;
    struct Case {
        float latency, gpu, cpu;
        const char* line;
    };
    const Case cases[] = {
        {-1, -1, 0, "CAM 2  1920x1080 60.00 fps  |  CPU 0.00 ms"},
        {12.34f, -1, 0.5f, "CAM 2  1920x1080 60.00 fps  |  in->out 12.3 ms  |  CPU 0.50 ms"},
        {12.34f, 1.256f, 0.5f,
         "CAM 2  1920x1080 60.00 fps  |  in->out 12.3 ms  |  GPU 1.26 ms  CPU 0.50 ms"},
        {-1, 0.0f, 2.0f, "CAM 2  1920x1080 60.00 fps  |  GPU 0.00 ms  CPU 2.00 ms"},
    };
    for (const Case& test : cases) {
        Access::LatencyMs(*instance) = test.latency;
        Access::CpuMs(*instance) = test.cpu;
        DrawLine(test.gpu);
        EXPECT_EQ(line.key, test.line);
        EXPECT_EQ(line.width, 24 * static_cast<int>(std::string(test.line).size()) + 12);
        EXPECT_EQ(line.height, 44);
    }
    // A camera without a known size and without a source: empty format text.
    Access::ProgramSlot(*instance) = 0;
    Access::LatencyMs(*instance) = -1;
    Access::CpuMs(*instance) = 0;
    DrawLine(-1);
    EXPECT_EQ(line.key, "CAM 1    |  CPU 0.00 ms");
}

TEST_F(StatsTest, LineSitsAtTheTopLeftScaledToTheOutputHeight) {
    struct Case {
        int width, height;
        int boxHeight, margin;
    };
    // 0.045 x 1080 = 48.6 (drawn 48 high, 19 from the edges); 0.045 x 400 is
    // below the 24-pixel minimum.
    const Case cases[] = {{1920, 1080, 48, 19}, {711, 400, 24, 9}};
    for (const Case& test : cases) {
        MakeOutput(test.width, test.height, kGreen);
        DrawLine();
        const Picture out = ReadOutput();
        const int top = test.height - 1 - test.margin;
        const int bottom = top - test.boxHeight + 1;
        const int left = test.margin;
        EXPECT_EQ(out.At(left, top), kBox) << test.height;
        EXPECT_EQ(out.At(left, bottom), kBox) << test.height;
        EXPECT_EQ(out.At(left - 1, top), kGreen) << test.height;
        EXPECT_EQ(out.At(left, top + 1), kGreen) << test.height;
        EXPECT_EQ(out.At(left, bottom - 1), kGreen) << test.height;
        const float h = std::max(0.045f * static_cast<float>(test.height), 24.0f);
        const int width =
            static_cast<int>(static_cast<float>(line.width) * h / static_cast<float>(line.height));
        EXPECT_EQ(out.At(left + width - 1, top), kBox) << test.height;
        EXPECT_EQ(out.At(left + width, top), kGreen) << test.height;
        if (HasFailure()) {
            SavePng(out, "render_failure_stats_" + std::to_string(test.height) + ".png");
            return;
        }
    }
}

TEST_F(StatsTest, NarrowOutputsShrinkTheLineOrSkipIt) {
    // 200 wide: the line is scaled to 200 - 16 pixels.
    MakeOutput(200, 1080, kGreen);
    DrawLine();
    // 14.35 high, 184 wide, 5 from the edges: rows 1061 ... 1074.
    EXPECT_NE(OutputAt(6, 1068), kGreen);
    EXPECT_NE(OutputAt(188, 1068), kGreen);
    EXPECT_EQ(OutputAt(189, 1068), kGreen);
    EXPECT_EQ(OutputAt(6, 1075), kGreen);
    // 16 or fewer pixels leave no room: nothing is drawn (and no invalid
    // viewport is set, which the fixture's GL error check would catch).
    for (const int width : {16, 10, 1}) {
        MakeOutput(width, 300, kGreen);
        DrawLine();
        for (const Rgba8& c : ReadOutput().pixels) {
            ASSERT_EQ(c, kGreen) << width;
        }
    }
}

TEST_F(StatsTest, GpuTimeAppearsFromTheFourthFrameOnAndCpuTimeIsAveraged) {
    MakeOutput(256, 256);
    EXPECT_FALSE(timer.created);
    for (int frame = 1; frame <= 3; ++frame) {
        Frame();
        EXPECT_EQ(timer.gpuMs, -1.0f) << frame;
    }
    EXPECT_TRUE(timer.created);
    EXPECT_EQ(timer.frame, 3);
    for (int frame = 4; frame <= 12 && timer.gpuMs < 0.0f; ++frame) {
        Frame();
    }
    EXPECT_GT(timer.gpuMs, 0.0f);

    zelvane::testclock::Freeze();
    Access::CpuMs(*instance) = 0.0f;
    Access::FoldCpuTime(*instance, zelvane::SteadyNowNs() - 10'000'000);
    EXPECT_FLOAT_EQ(Access::CpuMs(*instance), 1.0f);
    Access::FoldCpuTime(*instance, zelvane::SteadyNowNs() - 20'000'000);
    EXPECT_FLOAT_EQ(Access::CpuMs(*instance), 2.9f);
}

TEST_F(StatsTest, FrameCounterKeepsItsRingPositionAtTheEndOfItsRange) {
    for (int frame = 0; frame < 4; ++frame) {
        Frame();
    }
    timer.frame = std::numeric_limits<std::int32_t>::max();
    render::BeginGpuTimer(timer);
    render::EndGpuTimer(timer);
    // max is 3 modulo 4, so the ring continues at 0, still past the start.
    EXPECT_EQ(timer.frame, 4);
    glFinish();
}

} // namespace
} // namespace rendertest
