// The layer's shader program and full-screen quad on a real GL context,
// linked statically: compile and link errors, uniforms by name, the quad's
// geometry and uv orientation, and the bindings both leave behind.
#include "ffgl/FFGLPluginInfo.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"

#include "TestHost.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zelvane::testhost::GLContext;
using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

const char* kVertex = R"(#version 410 core
in vec4 vPosition;
in vec2 vUV;
out vec2 uv;
void main() { gl_Position = vPosition; uv = vUV; }
)";

// Shows uv in red and green, and the uniforms in blue and alpha.
const char* kFragment = R"(#version 410 core
uniform float uBlue;
uniform int uOpaque;
in vec2 uv;
out vec4 colour;
void main() { colour = vec4(uv, uBlue, uOpaque == 1 ? 1.0 : 0.5); }
)";

std::string gLastLog;
void RecordLog(const char* message) {
    gLastLog = message;
}

class GLFacilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        context = GLContext::Create(64, 64, &error);
        ASSERT_NE(context, nullptr) << error;
        FFGLSetLogCallback(&RecordLog);
        gLastLog.clear();
    }
    void TearDown() override { FFGLSetLogCallback(nullptr); }

    std::unique_ptr<GLContext> context;
};

TEST_F(GLFacilityTest, QuadCoversTheViewportWithUvFromBottomLeftToTopRight) {
    FFGLShader shader;
    FFGLScreenQuad quad;
    ASSERT_TRUE(shader.Compile(kVertex, kFragment));
    ASSERT_TRUE(quad.Initialise());
    const auto before = zelvane::testhost::CaptureGLState();
    shader.Use();
    shader.Set("uBlue", 1.0f);
    shader.Set("uOpaque", 1);
    quad.Draw();
    glUseProgram(0);
    EXPECT_TRUE(
        zelvane::testhost::DiffGLState(before, zelvane::testhost::CaptureGLState()).empty());

    const zelvane::testhost::Image image = context->ReadOutput();
    // Pixel centres: uv = (x + 0.5) / 64.
    EXPECT_TRUE(Near(image.At(0, 0), Rgba8{2, 2, 255, 255}, 1)) << image.At(0, 0);
    EXPECT_TRUE(Near(image.At(63, 0), Rgba8{253, 2, 255, 255}, 1)) << image.At(63, 0);
    EXPECT_TRUE(Near(image.At(0, 63), Rgba8{2, 253, 255, 255}, 1)) << image.At(0, 63);
    EXPECT_TRUE(Near(image.At(63, 63), Rgba8{253, 253, 255, 255}, 1)) << image.At(63, 63);
    shader.FreeGLResources();
    quad.Release();
    EXPECT_FALSE(shader.IsReady());
    EXPECT_FALSE(quad.IsReady());
}

TEST_F(GLFacilityTest, UniformLocationsAreCachedAndUnknownNamesIgnored) {
    FFGLShader shader;
    ASSERT_TRUE(shader.Compile(kVertex, kFragment));
    const GLint blue = shader.FindUniform("uBlue");
    EXPECT_GE(blue, 0);
    EXPECT_EQ(shader.FindUniform("uBlue"), blue);
    EXPECT_EQ(shader.FindUniform("uMissing"), -1);
    shader.Use();
    shader.Set("uMissing", 1.0f); // no GL error for a name the program lacks
    shader.Set("uMissing", 1.0f, 2.0f);
    shader.Set("uMissing", 1.0f, 2.0f, 3.0f, 4.0f);
    shader.Set("uMissing", 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glUseProgram(0);
    // Recompiling drops the old program and its cached locations.
    ASSERT_TRUE(shader.Compile(kVertex, kFragment));
    EXPECT_GE(shader.FindUniform("uBlue"), 0);
    shader.FreeGLResources();
}

TEST_F(GLFacilityTest, CompileAndLinkErrorsAreReportedAndLeaveNoProgram) {
    struct Case {
        const char* name;
        const char* vertex;
        const char* fragment;
        const char* report;
    };
    const Case cases[] = {
        {"vertex syntax", "#version 410 core\nvoid main() { nonsense }", kFragment,
         "vertex shader failed to compile"},
        {"fragment syntax", kVertex, "#version 410 core\nvoid main() { x = ; }",
         "fragment shader failed to compile"},
        {"link: the fragment stage has no main", kVertex,
         "#version 410 core\nout vec4 c;\nvoid helper() { c = vec4(1.0); }", "failed to link"},
        {"missing source", nullptr, kFragment, "missing shader source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLastLog.clear();
        FFGLShader shader;
        EXPECT_FALSE(shader.Compile(c.vertex, c.fragment));
        EXPECT_FALSE(shader.IsReady());
        EXPECT_EQ(shader.FindUniform("uBlue"), -1);
        EXPECT_NE(gLastLog.find(c.report), std::string::npos) << gLastLog;
        EXPECT_EQ(std::string(FFGLLastReport()), gLastLog);
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0);
    }
}

TEST_F(GLFacilityTest, QuadSetUpRestoresTheBindingsItFound) {
    GLuint vao = 0;
    GLuint buffer = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &buffer);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    FFGLScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    GLint boundVao = 0;
    GLint boundBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &boundVao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &boundBuffer);
    EXPECT_EQ(static_cast<GLuint>(boundVao), vao);
    EXPECT_EQ(static_cast<GLuint>(boundBuffer), buffer);
    EXPECT_TRUE(quad.Initialise()); // already made: nothing new
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &buffer);
    quad.Release();
}

} // namespace
