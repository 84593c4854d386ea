// The shipped plugin library, loaded through the test host as a host loads
// it: its records, thumbnail, refusal of codes it does not know, and the
// lifecycle of GL instances.
#include "TestHost.h"

#include <gtest/gtest.h>

#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
#include <stb_image.h> // the implementation comes with the plugin's static library
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using zelvane::testhost::GLContext;
using zelvane::testhost::PluginHost;

std::uint64_t Raw(FFMixed value) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof(raw));
    return raw;
}

class PluginLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
        ASSERT_NE(host, nullptr) << error;
    }

    std::unique_ptr<PluginHost> host;
};

class PluginInstanceTest : public PluginLibraryTest {
protected:
    void SetUp() override {
        std::string error;
        context = GLContext::Create(96, 54, &error);
        ASSERT_NE(context, nullptr) << error;
        PluginLibraryTest::SetUp();
    }
    void TearDown() override {
        host.reset();
        context.reset();
    }

    std::unique_ptr<GLContext> context;
};

TEST_F(PluginLibraryTest, InfoRecordRegistersTheZelvaneSource) {
    const PluginInfoStruct* info = host->GetInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    EXPECT_EQ(std::string(info->PluginUniqueID, 4), "ZVN1");
    // The name with the rest of the 16-byte field zeroed.
    EXPECT_EQ(std::string(info->PluginName, 16), std::string("Zelvane SDI\0\0\0\0\0", 16));
    EXPECT_EQ(info->PluginType, FF_SOURCE);
}

TEST_F(PluginLibraryTest, ExtendedInfoCarriesVersionDescriptionAndAbout) {
    const PluginExtendedInfoStruct* extended = host->GetExtendedInfo();
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->PluginMajorVersion, 2u);
    EXPECT_EQ(extended->PluginMinorVersion, 4u);
    EXPECT_STREQ(extended->Description,
                 "Live SDI / HDMI / camera input with instant switching of up to 8 cameras");
    EXPECT_STREQ(extended->About, "Orrimond");
    EXPECT_EQ(extended->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(extended->FreeFrameExtendedDataBlock, nullptr);
}

TEST_F(PluginLibraryTest, ThumbnailSizeQueryWithANullBufferCopiesNothing) {
    GetThumbnailStruct request{0, 0, nullptr};
    EXPECT_EQ(Raw(host->CallPointer(FF_GET_THUMBNAIL, &request)), std::uint64_t{FF_SUCCESS});
    EXPECT_EQ(request.width, 160u);
    EXPECT_EQ(request.height, 90u);
    EXPECT_EQ(request.rgbaPixelBuffer, nullptr);
}

TEST_F(PluginLibraryTest, ThumbnailPixelsAreTheEmbeddedPngPackedAsRgbaWords) {
    std::ifstream file(ZELVANE_THUMBNAIL_PATH, std::ios::binary);
    ASSERT_TRUE(file) << ZELVANE_THUMBNAIL_PATH;
    const std::vector<unsigned char> png((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width,
                                                   &height, &channels, 4);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 90);
    std::vector<std::uint32_t> expected(160 * 90);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char* p = decoded + 4 * i;
        expected[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                      (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    }
    stbi_image_free(decoded);

    const zelvane::testhost::ThumbnailResult thumbnail = host->GetThumbnail();
    EXPECT_EQ(thumbnail.copyResult, FF_SUCCESS);
    ASSERT_EQ(thumbnail.pixels.size(), expected.size());
    EXPECT_TRUE(thumbnail.pixels == expected);
    // The asset is a real picture: opaque in the middle, transparent corners.
    EXPECT_EQ(thumbnail.pixels[45 * 160 + 80] & 0xFFu, 0xFFu);
    EXPECT_EQ(thumbnail.pixels[0] & 0xFFu, 0u);
}

TEST_F(PluginLibraryTest, RetiredAndUnknownCodesFailWithTheUpperHalfZeroed) {
    for (FFUInt32 code : {1u, 3u, 11u, 12u, 14u, 24u, 52u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Raw(host->CallUInt(code, 0)), 0x00000000FFFFFFFFull) << "code " << code;
    }
}

TEST_F(PluginLibraryTest, CapsDescribeASourceThatWantsTime) {
    EXPECT_EQ(host->GetCaps(FF_CAP_SET_TIME), 1u);
    EXPECT_EQ(host->GetCaps(FF_CAP_MINIMUM_INPUT_FRAMES), 0u);
    EXPECT_EQ(host->GetCaps(FF_CAP_MAXIMUM_INPUT_FRAMES), 0u);
    EXPECT_EQ(host->GetCaps(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION), 0u);
}

TEST_F(PluginLibraryTest, ScanNamesEveryParameterItCounts) {
    const auto params = host->Scan();
    EXPECT_EQ(params.size(), host->GetNumParameters());
    for (const auto& param : params) {
        EXPECT_FALSE(param.name.empty()) << "parameter " << param.index;
        EXPECT_NE(param.type, FF_FAIL) << param.name;
        EXPECT_EQ(param.elementNames.size(), param.elementValues.size()) << param.name;
    }
    EXPECT_EQ(host->GetParameterName(static_cast<FFUInt32>(params.size())), std::nullopt);
    EXPECT_EQ(host->Deinitialise(), FF_SUCCESS);
}

TEST_F(PluginLibraryTest, LogCallbackIsExported) {
    EXPECT_TRUE(host->ExportsSetLogCallback());
    EXPECT_TRUE(host->SetLogCallback([](const char*) {}));
    EXPECT_TRUE(host->SetLogCallback(nullptr));
}

TEST_F(PluginInstanceTest, InstancesAreCreatedDrawnAndDestroyedLeavingTheHostStateAlone) {
    host->Scan();
    zelvane::testhost::ApplyUnusualHostState();
    FFInstanceID first = host->Instantiate(*context);
    ASSERT_NE(first, nullptr);
    FFInstanceID second = host->Instantiate(*context, FFGLViewportStruct{0, 0, 48, 27});
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(host->ProcessFrame(first), FF_SUCCESS);
        EXPECT_EQ(host->ProcessFrame(second), FF_SUCCESS);
    }
    const zelvane::testhost::Image image = context->ReadOutput();
    EXPECT_EQ(image.width, 96);
    EXPECT_EQ(host->Deinstantiate(first), FF_SUCCESS);
    EXPECT_EQ(host->Deinstantiate(second), FF_SUCCESS);
    EXPECT_EQ(host->Deinitialise(), FF_SUCCESS);
    const std::vector<std::string> violations = host->TakeStateViolations();
    EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

TEST_F(PluginInstanceTest, InstanceWithoutAScanOrInitialiseStillWorks) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(host->ProcessFrame(instance), FF_SUCCESS);
    EXPECT_EQ(host->Deinstantiate(instance), FF_SUCCESS);
    EXPECT_TRUE(host->TakeStateViolations().empty());
}

} // namespace
