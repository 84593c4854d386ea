#include "RenderFixture.h"

#include "common/Clock.h"

#include "TestHost.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace rendertest {
namespace {

// The test host's headless context, shared by every test of the program.
zelvane::testhost::GLContext* SharedContext(std::string& error) {
    static std::string createError;
    static std::unique_ptr<zelvane::testhost::GLContext> context =
        zelvane::testhost::GLContext::Create(64, 64, &createError);
    error = createError;
    return context.get();
}

} // namespace

std::ostream& operator<<(std::ostream& os, const Rgba8& c) {
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

bool Near(Rgba8 a, Rgba8 b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

void EnsureContext() {
    std::string error;
    zelvane::testhost::GLContext* context = SharedContext(error);
    ASSERT_NE(context, nullptr) << error;
    ASSERT_TRUE(context->IsCurrent() || context->MakeCurrent());
}

void ScriptedSource::PublishBgra(int width, int height, const std::vector<std::uint8_t>& bgra,
                                 int rowBytes) {
    zelvane::CaptureFrame shape;
    shape.layout = static_cast<std::int32_t>(zelvane::PixelLayout::Bgra32);
    shape.width = width;
    shape.height = height;
    shape.rowBytes = rowBytes > 0 ? rowBytes : width * 4;
    Publish(shape, bgra);
}

void ScriptedSource::Publish(const zelvane::CaptureFrame& shape,
                             const std::vector<std::uint8_t>& bytes) {
    frame = shape;
    frame.seq = nextSeq++;
    const zelvane::FrameRegion region =
        memory && !bytes.empty() ? memory->Take(bytes.size()) : zelvane::FrameRegion{};
    if (region.bytes != nullptr) {
        std::memcpy(region.bytes, bytes.data(), bytes.size());
        frame.owner = std::shared_ptr<const std::uint8_t>(region.token, region.bytes);
        ++lentFrames;
    } else {
        std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes.size() + 1]);
        if (!bytes.empty()) {
            std::memcpy(buffer.get(), bytes.data(), bytes.size());
        }
        frame.owner = std::shared_ptr<const std::uint8_t>(buffer, buffer.get());
    }
    frame.pixels = bytes.empty() ? nullptr : frame.owner.get();
    frame.arrivalTime = zelvane::SteadyNowNs();
    hasFrame = true;
}

void ScriptedSource::PublishSolid(int width, int height, std::uint8_t r, std::uint8_t g,
                                  std::uint8_t b) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = b;
        bgra[i + 1] = g;
        bgra[i + 2] = r;
        bgra[i + 3] = 255;
    }
    PublishBgra(width, height, bgra);
}

namespace {

// A pass that copies texel (x, y) of a texture to pixel (x, y), through the
// sampler, so the texture's swizzle applies as it does for every draw.
GLuint CopyProgram() {
    static GLuint program = 0;
    if (program != 0) {
        return program;
    }
    const char* vertex = R"(#version 410 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
    const char* fragment = R"(#version 410 core
uniform sampler2D uTexture;
out vec4 fragColor;
void main() {
    fragColor = texelFetch(uTexture, ivec2(gl_FragCoord.xy), 0);
}
)";
    const auto stage = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint vs = stage(GL_VERTEX_SHADER, vertex);
    const GLuint fs = stage(GL_FRAGMENT_SHADER, fragment);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

} // namespace

Picture ReadTexture(GLuint texture, int width, int height) {
    GLint previous = 0;
    GLint viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint copy = 0;
    glGenTextures(1, &copy);
    glBindTexture(GL_TEXTURE_2D, copy);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, copy, 0);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glViewport(0, 0, width, height);
    glUseProgram(CopyProgram());
    glUniform1i(glGetUniformLocation(CopyProgram(), "uTexture"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glDeleteVertexArrays(1, &vao);
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &copy);
    return picture;
}

Picture RenderTest::ShownPicture(int k) {
    const render::SlotPicture& shown = PictureOf(k);
    const int width = shown.width;
    const int height = shown.height;
    Picture picture;
    if (width <= 0 || height <= 0) {
        return picture;
    }
    GLint previous = 0;
    GLint viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // Texel for texel, texture row y on output row y, unfiltered by flips or
    // deinterlacing: the picture as the compositor samples it.
    render::LayerDesc layer = render::CameraLayer(shown, render::PictureSettings{});
    layer.flipX = 0.0f;
    layer.flipY = 1.0f;
    layer.deinterlace = 0;
    layer.resize = 3;
    render::DrawComposite(render::RendererProbe::CompositeShader(Renderer()), layer,
                          render::LayerDesc{}, 0.0f, render::CompositeOptions{}, 0, 0, width,
                          height, false);
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    return picture;
}

void SavePng(const Picture& picture, const std::string& name) {
    if (picture.width <= 0 || picture.height <= 0) {
        return;
    }
    std::vector<std::uint8_t> rows(picture.pixels.size() * 4);
    for (int y = 0; y < picture.height; ++y) {
        const Rgba8* source = &picture.pixels[static_cast<std::size_t>(picture.height - 1 - y) *
                                              static_cast<std::size_t>(picture.width)];
        std::memcpy(&rows[static_cast<std::size_t>(y) * picture.width * 4], source,
                    static_cast<std::size_t>(picture.width) * 4);
    }
    zelvane::testhost::WritePng(name, picture.width, picture.height, rows.data());
}

void RenderTest::SetUp() {
    EnsureContext();
    if (HasFatalFailure()) {
        return;
    }
    zelvane::testclock::Reset();
    hub = std::make_unique<zelvane::CaptureHub>(std::vector<zelvane::BackendFactory>{});
    instance = std::make_unique<ZelvaneSDI>(*hub);
    ASSERT_TRUE(Renderer().InitGL());
    Access::GlReady(*instance) = true;
    snapshot = ParamValues{};
    MakeOutput(64, 64);
}

void RenderTest::TearDown() {
    if (!instance) {
        return;
    }
    if (HasFailure() && outputFbo != 0) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string("render_failure_") + info->test_suite_name() + "_" + info->name() + ".png";
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        SavePng(ReadOutput(), name);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    instance->DeInitGL();
    // The scripted sources never came from the hub.
    for (CameraSlot& slot : Access::Slots(*instance)) {
        slot.source.reset();
    }
    instance.reset();
    hub.reset();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &outputFbo);
    glDeleteTextures(1, &outputTexture);
    outputFbo = 0;
    outputTexture = 0;
    zelvane::testclock::Reset();
}

void RenderTest::MakeOutput(int width, int height, Rgba8 clear) {
    if (outputFbo == 0) {
        glGenFramebuffers(1, &outputFbo);
        glGenTextures(1, &outputTexture);
    }
    glBindTexture(GL_TEXTURE_2D, outputTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, width, height);
    glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    outputWidth = width;
    outputHeight = height;
}

Picture RenderTest::ReadOutput() const {
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFbo);
    Picture picture;
    picture.width = outputWidth;
    picture.height = outputHeight;
    picture.pixels.resize(static_cast<std::size_t>(outputWidth) * outputHeight);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, outputWidth, outputHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return picture;
}

Rgba8 RenderTest::OutputAt(int x, int y) const {
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFbo);
    Rgba8 c{};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &c);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return c;
}

std::shared_ptr<ScriptedSource> RenderTest::AttachSource(int k, const std::string& deviceId) {
    auto source = std::make_shared<ScriptedSource>();
    CameraSlot& slot = SlotOf(k);
    slot.source = zelvane::SourceLeaseProbe::Detached(source);
    slot.deviceId = deviceId;
    slot.deviceName = "USB: " + deviceId;
    slot.boundValue = 0.0f;
    return source;
}

bool RenderTest::Poll(int k) {
    return Access::Poll(*instance, k);
}

void RenderTest::DrawProgramView(int x, int y, int w, int h) {
    // Each draw is a host frame of its own: the cameras are judged afresh.
    Renderer().BeginFrame();
    Renderer().Draw(Access::PlanFrame(*instance, snapshot, zelvane::SteadyNowNs()), x, y, w, h);
}

void RenderTest::DrawMultiview(int layout) {
    Renderer().BeginFrame();
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    Renderer().Draw(Access::PlanMultiview(*instance, layout, snapshot, zelvane::SteadyNowNs()),
                    viewport[0], viewport[1], viewport[2], viewport[3]);
}

} // namespace rendertest
