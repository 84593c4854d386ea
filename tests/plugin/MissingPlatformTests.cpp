// A Windows without Media Foundation (an N edition without the Media Feature
// Pack), driven through plugMain with the stand-in's libraries taken away:
// the plugin still loads and makes instances, lists no device (not even one
// the simulated world holds), and its Program view shows a slate that says
// what to install. Once the Feature Pack is there, "Refresh Inputs" brings
// the cameras without reloading the plugin.
//
// The plugin library stays loaded for the whole process (the test host loads
// it with RTLD_NODELETE) and a successful binding of Media Foundation lasts
// as long as the library, so this program holds only tests that start
// without Media Foundation, and the one test that binds it comes last.
#include "SimulatedCameras.h"

#include "mfsim/World.h"
#include "plugin/ParamValues.h"
#include "render/TextOverlay.h"

#include <string>

namespace plugintest {
namespace {

using zelvane::testhost::Near;
using zelvane::testhost::Rgba8;

constexpr int kSlateWidth = 1280;
constexpr int kSlateHeight = 720;
constexpr float kShowSlate = 1.0f; // "On Signal Loss" element
constexpr Rgba8 kRed{220, 30, 30, 255};
constexpr const char* kTitle = "NO CAMERA SUPPORT";
constexpr const char* kHint = "Install the Media Feature Pack and restart Windows";
// Glyph edges may round differently on the GPU; a different text differs in
// thousands of pixels.
constexpr std::size_t kSlack = 64;

class MissingMediaFoundation : public SimulatedHostTest {
protected:
    void SetUp() override {
        SimulatedHostTest::SetUp();
        std::string error;
        context.reset();
        context = zelvane::testhost::GLContext::Create(kSlateWidth, kSlateHeight, &error);
        ASSERT_NE(context, nullptr) << error;
    }

    // A camera the world holds, which only Media Foundation can list.
    static void AddStageCamera() {
        AddSolidCamera("Stage Cam", "\\\\?\\usb#vid_1234&pid_0001#stage", kRed);
    }

    // An instance showing the slate on signal loss, with its first frames.
    void StartShowingTheSlate() {
        Instantiate();
        Set(kParamSignalLoss, kShowSlate);
        Frames(2);
    }

    // Pixels of the output that differ from the reference slate of these
    // texts by more than a rounding step in any channel.
    std::size_t SlateMismatches(const std::string& title, const std::string& subtitle) {
        const render::TextImage slate =
            render::RenderSlateImage(title, subtitle, kSlateWidth, kSlateHeight);
        const zelvane::testhost::Image output = context->ReadOutput();
        std::size_t count = 0;
        for (int y = 0; y < kSlateHeight; ++y) {
            for (int x = 0; x < kSlateWidth; ++x) {
                // The output's rows come bottom first, the reference's top first.
                const Rgba8 seen = output.At(x, kSlateHeight - 1 - y);
                const std::size_t at = (static_cast<std::size_t>(y) * kSlateWidth + x) * 4;
                const Rgba8 want{slate.pixels[at], slate.pixels[at + 1], slate.pixels[at + 2], 255};
                count += Near(seen, want, 2) ? 0 : 1;
            }
        }
        return count;
    }
};

// The libraries a Windows may lack, all three (an N edition) or any one;
// each case with a fresh world and a fresh instance.
TEST_F(MissingMediaFoundation,
       WithAnyLibraryMissingThePluginLoadsListsNoDeviceAndSaysWhatToInstall) {
    const struct {
        const char* what;
        std::vector<mfsim::SystemLibrary> missing;
    } cases[] = {
        {"all three",
         {mfsim::SystemLibrary::MfPlat, mfsim::SystemLibrary::Mf,
          mfsim::SystemLibrary::MfReadWrite}},
        {"mfplat.dll", {mfsim::SystemLibrary::MfPlat}},
        {"mf.dll", {mfsim::SystemLibrary::Mf}},
        {"mfreadwrite.dll", {mfsim::SystemLibrary::MfReadWrite}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        mfsim::Reset();
        for (const mfsim::SystemLibrary library : test.missing) {
            mfsim::SetLibraryInstalled(library, false);
        }
        AddStageCamera();

        // The fixture loaded the library and initialised it; the instance comes.
        StartShowingTheSlate();
        EXPECT_EQ(ElementNames(kParamCam1Source),
                  (std::vector<std::string>{"Auto (input 1)", "Off"}));
        const std::size_t mismatches = SlateMismatches(kTitle, kHint);
        EXPECT_LE(mismatches, kSlack) << mismatches << " pixels differ from the slate";

        const mfsim::LibraryStats stats = mfsim::GetLibraryStats();
        EXPECT_GT(stats.refused, 0u);
        EXPECT_EQ(stats.unsafeLoads, 0u) << "every library is looked for in System32 only";
        EXPECT_EQ(stats.callsWithoutLibrary, 0u) << "nothing calls Media Foundation directly";
        EXPECT_EQ(stats.referencesHeld, 0) << "a failed binding gives back what it loaded";

        ASSERT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
        instance = nullptr;
    }
}

// "Refresh Inputs" tries again, and while nothing is installed finds nothing.
TEST_F(MissingMediaFoundation, RefreshingInputsWithoutTheFeaturePackKeepsTheSlate) {
    mfsim::SetMediaFeaturePack(false);
    AddStageCamera();
    StartShowingTheSlate();
    EXPECT_GT(SlateMismatches("NO INPUTS FOUND",
                              "Connect a camera or capture card, then press Refresh Inputs"),
              20 * kSlack)
        << "the slate is not the one of a computer without cameras";

    const std::uint64_t refusedBefore = mfsim::GetLibraryStats().refused;
    Set(kParamRefreshInputs, 1);
    Set(kParamRefreshInputs, 0);
    EXPECT_TRUE(FramesUntil([&] { return mfsim::GetLibraryStats().refused > refusedBefore; }));
    Frames(2);
    EXPECT_EQ(ElementNames(kParamCam1Source).size(), 2u);
    EXPECT_LE(SlateMismatches(kTitle, kHint), kSlack);
    EXPECT_EQ(mfsim::GetLibraryStats().referencesHeld, 0);
}

// Runs last in this program (tests run in the order they are defined): it
// binds Media Foundation for good.
TEST_F(MissingMediaFoundation, InstallingTheFeaturePackAndRefreshingInputsBringsTheCameras) {
    mfsim::SetMediaFeaturePack(false);
    AddStageCamera();
    StartShowingTheSlate();
    ASSERT_LE(SlateMismatches(kTitle, kHint), kSlack);

    mfsim::SetMediaFeaturePack(true);
    Set(kParamRefreshInputs, 1);
    Set(kParamRefreshInputs, 0);
    EXPECT_TRUE(FramesUntil(
        [&] { return Near(context->ReadPixel(kSlateWidth / 2, kSlateHeight / 2), kRed, 3); }));
    EXPECT_EQ(ElementNames(kParamCam1Source).size(), 3u);
    const mfsim::LibraryStats stats = mfsim::GetLibraryStats();
    EXPECT_EQ(stats.unsafeLoads, 0u);
    EXPECT_EQ(stats.callsWithoutLibrary, 0u);
    EXPECT_EQ(stats.referencesHeld, 3) << "one reference per library, kept for good";
}

} // namespace
} // namespace plugintest
