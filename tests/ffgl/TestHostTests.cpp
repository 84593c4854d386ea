// The test host's GL state check must catch a plugin that does not hand the
// host's state back, or every other suite's "no violations" proves nothing.
#include "FakePluginFixture.h"

#include <GL/glew.h>

#include <cstdint>

namespace fake {
namespace {

using zelvane::testhost::ApplyUnusualHostState;

TEST_F(FakePluginGLTest, StateCheckReportsEachKindOfStateAPluginLeavesBehind) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    struct Case {
        GLMisbehaviour misbehaviour;
        std::vector<std::string> expected; // a substring per expected line
    };
    const std::vector<Case> cases = {
        {GLMisbehaviour::TextureLeftBound, {"GL_ACTIVE_TEXTURE", "unit 3 GL_TEXTURE_BINDING_2D"}},
        {GLMisbehaviour::ProgramLeftInUse, {"GL_CURRENT_PROGRAM"}},
        {GLMisbehaviour::ViewportChanged,
         {"GL_VIEWPORT: before {0, 0, 64, 32} after {1, 2, 3, 4}"}},
        {GLMisbehaviour::BlendLeftOn, {"GL_BLEND: before {0} after {1}"}},
        {GLMisbehaviour::FramebufferLeftBound,
         {"GL_DRAW_FRAMEBUFFER_BINDING", "GL_READ_FRAMEBUFFER_BINDING"}},
        {GLMisbehaviour::UnpackAlignmentReset, {"GL_UNPACK_ALIGNMENT: before {2} after {4}"}},
        {GLMisbehaviour::ErrorLeftPending, {"left GL error 0x502 pending"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.misbehaviour));
        control->misbehaviour = c.misbehaviour;
        ApplyUnusualHostState();
        EXPECT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
        const std::vector<std::string> violations = host->TakeStateViolations();
        ASSERT_EQ(violations.size(), c.expected.size()) << ::testing::PrintToString(violations);
        for (std::size_t i = 0; i < violations.size(); ++i) {
            EXPECT_EQ(violations[i].rfind("process: ", 0), 0u) << violations[i];
            EXPECT_NE(violations[i].find(c.expected[i]), std::string::npos) << violations[i];
        }
        // Put the host's state back for the next case.
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glDisable(GL_BLEND);
    }
    control->misbehaviour = GLMisbehaviour::None;
    ApplyUnusualHostState();
    EXPECT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
    EXPECT_TRUE(host->TakeStateViolations().empty());
}

TEST_F(FakePluginGLTest, FrameIntoAViewportLeavesTheRestOfTheOutputAlone) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    zelvane::testhost::FrameOptions options;
    options.viewport = FFGLViewportStruct{16, 8, 32, 16};
    options.clearColour[3] = 1.0f;
    ASSERT_EQ(host->ProcessFrame(instance, options), FF_SUCCESS);
    const zelvane::testhost::Image image = context->ReadOutput();
    const zelvane::testhost::Rgba8 drawn{64, 107, 255, 255};
    const zelvane::testhost::Rgba8 cleared{0, 0, 0, 255};
    // Window coordinates: (16, 8) is the bottom-left corner of the viewport.
    EXPECT_TRUE(zelvane::testhost::Near(image.At(16, 8), drawn, 1)) << image.At(16, 8);
    EXPECT_TRUE(zelvane::testhost::Near(image.At(47, 23), drawn, 1)) << image.At(47, 23);
    EXPECT_EQ(image.At(15, 8), cleared);
    EXPECT_EQ(image.At(16, 7), cleared);
    EXPECT_EQ(image.At(48, 23), cleared);
    EXPECT_EQ(image.At(47, 24), cleared);
    EXPECT_TRUE(host->TakeStateViolations().empty());
}

// A host gives each clip a framebuffer of its own: the frame draws there, the
// plugin is told it as the host's framebuffer, and the output is left alone.
TEST_F(FakePluginGLTest, FrameIntoItsOwnFramebufferLeavesTheOutputAlone) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    GLuint texture = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 64, 32);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    context->BindOutput();
    context->ClearOutput(1.0f, 0.0f, 0.0f, 1.0f);

    zelvane::testhost::FrameOptions options;
    options.framebuffer = framebuffer;
    options.clearColour[3] = 1.0f;
    ASSERT_EQ(host->ProcessFrame(instance, options), FF_SUCCESS);
    EXPECT_TRUE(host->TakeStateViolations().empty());

    std::uint8_t pixel[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(40, 20, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    const zelvane::testhost::Rgba8 drawn{64, 107, 255, 255};
    EXPECT_TRUE(zelvane::testhost::Near(
        zelvane::testhost::Rgba8{pixel[0], pixel[1], pixel[2], pixel[3]}, drawn, 1));
    context->BindOutput();
    EXPECT_EQ(context->ReadOutput().At(40, 20), (zelvane::testhost::Rgba8{255, 0, 0, 255}));
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
}

TEST_F(FakePluginGLTest, HostTimeAdvancesOneSixtiethPerFrameUnlessGiven) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    host->ProcessFrame(instance);
    EXPECT_EQ(control->hostTime(instance), 0.0);
    host->ProcessFrame(instance);
    EXPECT_DOUBLE_EQ(control->hostTime(instance), 1.0 / 60.0);
    zelvane::testhost::FrameOptions options;
    options.time = 5.0;
    host->ProcessFrame(instance, options);
    EXPECT_EQ(control->hostTime(instance), 5.0);
}

} // namespace
} // namespace fake
