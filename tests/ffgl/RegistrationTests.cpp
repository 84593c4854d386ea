// The plugin's registration linked statically (entry dispatch, record,
// factory, unload hook), so the process-wide capture hub and the thumbnail
// decoder can be observed directly: a shipped library hides both.
#include "capture/CaptureHub.h"
#include "support/CaptureHubProbe.h"
#include "support/Patience.h"
#include "ffgl/FFGLDispatch.h"
#include "plugin/Thumbnail.h"

#include <gtest/gtest.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
#include <stb_image_write.h> // the implementation comes with the test host
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern const unsigned char zelvane_thumbnail_png[];
extern const unsigned long long zelvane_thumbnail_png_size;

namespace {

FFMixed Call(FFUInt32 code, std::uint64_t raw = 0, FFInstanceID instance = nullptr) {
    FFMixed input;
    std::memcpy(&input, &raw, sizeof(input));
    return FFGLDispatch(code, input, instance);
}

FFMixed CallPointer(FFUInt32 code, const void* pointer) {
    FFMixed input;
    input.PointerValue = const_cast<void*>(pointer);
    return FFGLDispatch(code, input, nullptr);
}

// Runs first (declaration order): nothing before it may touch the hub.
TEST(Registration, ScanningAndUnloadingWithoutAnInstanceCreatesNoCaptureHub) {
    ASSERT_FALSE(zelvane::CaptureHub::Exists());
    ASSERT_NE(Call(FF_GET_INFO).PointerValue, nullptr);
    ASSERT_EQ(Call(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
    const FFUInt32 count = Call(FF_GET_NUM_PARAMETERS).UIntValue;
    for (FFUInt32 i = 0; i < count; ++i) {
        Call(FF_GET_PARAMETER_NAME, i);
        Call(FF_GET_PARAMETER_TYPE, i);
        Call(FF_GET_PARAMETER_DEFAULT, i);
        Call(FF_GET_PARAMETER_VISIBILITY, i);
        const FFUInt32 elements = Call(FF_GET_NUM_PARAMETER_ELEMENTS, i).UIntValue;
        for (FFUInt32 e = 0; elements != FF_FAIL && e < elements; ++e) {
            GetParameterElementNameStruct element{i, e};
            CallPointer(FF_GET_PARAMETER_ELEMENT_NAME, &element);
            CallPointer(FF_GET_PARAMETER_ELEMENT_VALUE, &element);
        }
        GetRangeStruct range{i, 0, 0};
        CallPointer(FF_GET_RANGE, &range);
    }
    GetThumbnailStruct thumbnail{0, 0, nullptr};
    CallPointer(FF_GET_THUMBNAIL, &thumbnail);
    EXPECT_FALSE(zelvane::CaptureHub::Exists());
    // The unload hook must not create the hub in order to shut it down.
    EXPECT_EQ(Call(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
    EXPECT_FALSE(zelvane::CaptureHub::Exists());
}

TEST(Registration, DeinitialiseShutsDownACaptureHubThatExists) {
    zelvane::CaptureHub& hub = zelvane::CaptureHub::Instance();
    hub.AddUser();
    const auto deadline = std::chrono::steady_clock::now() + zelvane::testsupport::kPatience;
    while (!zelvane::CaptureHubProbe::ThreadRunning(hub) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(zelvane::CaptureHubProbe::ThreadRunning(hub));
    EXPECT_EQ(Call(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
    EXPECT_FALSE(zelvane::CaptureHubProbe::ThreadRunning(hub));
    EXPECT_TRUE(zelvane::CaptureHub::Exists());
}

// --- Thumbnail decoding ---

std::vector<unsigned char> EncodePng(int width, int height, int channels,
                                     const std::vector<unsigned char>& pixels) {
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<unsigned char>*>(context);
            const auto* bytes = static_cast<const unsigned char*>(data);
            out->insert(out->end(), bytes, bytes + size);
        },
        &png, width, height, channels, pixels.data(), width * channels);
    return png;
}

std::vector<unsigned char> Pattern(int width, int height, int channels) {
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) *
                                      std::size_t(channels));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return pixels;
}

bool AllZero(const std::vector<std::uint32_t>& words) {
    for (std::uint32_t word : words) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

constexpr std::size_t kWords = std::size_t{kThumbnailWidth} * kThumbnailHeight;

TEST(ThumbnailDecoding, PixelsArePackedRedHighAlphaLowTopRowFirst) {
    const std::vector<unsigned char> rgba = Pattern(160, 90, 4);
    const std::vector<unsigned char> png = EncodePng(160, 90, 4, rgba);
    const std::vector<std::uint32_t> words = DecodeThumbnail(png.data(), png.size());
    ASSERT_EQ(words.size(), kWords);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{159}, std::size_t{160},
                          kWords / 2 + 17, kWords - 1}) {
        const unsigned char* p = rgba.data() + 4 * i;
        const std::uint32_t expected = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                       std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
        EXPECT_EQ(words[i], expected) << "pixel " << i;
    }
}

TEST(ThumbnailDecoding, PicturesWithoutAlphaBecomeOpaque) {
    struct Case {
        int channels;
        std::uint32_t expected; // first pixel
    };
    // Pattern bytes start 3, 10, 17.
    const Case cases[] = {{1, 0x030303FFu}, {2, 0x0303030Au}, {3, 0x030A11FFu}};
    for (const Case& c : cases) {
        const std::vector<unsigned char> png =
            EncodePng(160, 90, c.channels, Pattern(160, 90, c.channels));
        const std::vector<std::uint32_t> words = DecodeThumbnail(png.data(), png.size());
        ASSERT_EQ(words.size(), kWords);
        EXPECT_EQ(words[0], c.expected) << c.channels << " channels";
    }
}

TEST(ThumbnailDecoding, AnythingButADecodable160By90PictureGivesAllZero) {
    const std::vector<unsigned char> valid = EncodePng(160, 90, 4, Pattern(160, 90, 4));
    std::vector<unsigned char> corrupted = valid;
    for (std::size_t i = 40; i < corrupted.size(); i += 3) {
        corrupted[i] ^= 0x5A;
    }
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"161 x 90", EncodePng(161, 90, 4, Pattern(161, 90, 4))},
        {"160 x 91", EncodePng(160, 91, 4, Pattern(160, 91, 4))},
        {"90 x 160", EncodePng(90, 160, 4, Pattern(90, 160, 4))},
        {"1 x 1", EncodePng(1, 1, 4, Pattern(1, 1, 4))},
        {"truncated", std::vector<unsigned char>(valid.begin(), valid.begin() + valid.size() / 2)},
        {"signature only", std::vector<unsigned char>(valid.begin(), valid.begin() + 8)},
        {"corrupted", corrupted},
        {"not a picture", std::vector<unsigned char>(4000, 0x42)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> words = DecodeThumbnail(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(words.size(), kWords) << c.name;
        EXPECT_TRUE(AllZero(words)) << c.name;
    }
    EXPECT_TRUE(AllZero(DecodeThumbnail(nullptr, 100)));
}

TEST(ThumbnailDecoding, EmbeddedAssetDecodesToTheRegisteredThumbnail) {
    const std::vector<std::uint32_t> words = DecodeThumbnail(
        zelvane_thumbnail_png, static_cast<std::size_t>(zelvane_thumbnail_png_size));
    EXPECT_FALSE(AllZero(words));
    std::vector<std::uint32_t> registered(kWords, 0xCDCDCDCDu);
    GetThumbnailStruct request{0, 0, registered.data()};
    ASSERT_EQ(CallPointer(FF_GET_THUMBNAIL, &request).UIntValue, FF_SUCCESS);
    EXPECT_EQ(request.width, kThumbnailWidth);
    EXPECT_EQ(request.height, kThumbnailHeight);
    EXPECT_TRUE(registered == words);
}

// The thumbnail is decoded at the first request, not at library load; hosts
// may ask from several threads at once, and every one gets the same words.
TEST(ThumbnailDecoding, ConcurrentFirstRequestsAllGetTheDecodedThumbnail) {
    const std::vector<std::uint32_t> expected = DecodeThumbnail(
        zelvane_thumbnail_png, static_cast<std::size_t>(zelvane_thumbnail_png_size));
    constexpr int kThreads = 8;
    std::vector<std::vector<std::uint32_t>> results(kThreads,
                                                    std::vector<std::uint32_t>(kWords, 0u));
    std::vector<FFUInt32> codes(kThreads, FF_FAIL);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&results, &codes, t] {
            GetThumbnailStruct request{0, 0, results[static_cast<std::size_t>(t)].data()};
            codes[static_cast<std::size_t>(t)] = CallPointer(FF_GET_THUMBNAIL, &request).UIntValue;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(codes[static_cast<std::size_t>(t)], FF_SUCCESS) << "thread " << t;
        EXPECT_TRUE(results[static_cast<std::size_t>(t)] == expected) << "thread " << t;
    }
}

} // namespace
