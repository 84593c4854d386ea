// The layer loads the GL entry points once per process, before the first
// InitGL. In a process of its own: the first attempt must be the one tested.
#include "FakePluginFixture.h"

namespace fake {
namespace {

std::string& lastLog() {
    static std::string text;
    return text;
}

void RecordLog(const char* message) {
    lastLog() = message;
}

TEST_F(FakePluginGLTest, LoaderFailureRefusesTheInstanceAndALaterAttemptWithAContextSucceeds) {
    ASSERT_TRUE(host->SetLogCallback(&RecordLog));
    // A host that instantiates without a current context: the entry points
    // cannot be loaded, so the instance is refused before InitGL.
    context->ReleaseCurrent();
    const FFGLViewportStruct viewport{0, 0, 64, 32};
    EXPECT_EQ(Raw(host->CallPointer(FF_INSTANTIATE_GL, &viewport)), kFailRaw);
    EXPECT_EQ(control->constructed, 1);
    EXPECT_EQ(control->destroyed, 1);
    for (const std::string& call : control->calls) {
        EXPECT_EQ(call.rfind("initgl", 0), std::string::npos) << call;
    }
    EXPECT_NE(lastLog().find("GLEW"), std::string::npos) << lastLog();

    // The failure is not remembered: with the context current it works.
    ASSERT_TRUE(context->MakeCurrent());
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
    EXPECT_TRUE(host->TakeStateViolations().empty());
    host->SetLogCallback(nullptr);
}

} // namespace
} // namespace fake
