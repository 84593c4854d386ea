#include "capture/mf/FormatList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane {
namespace {

TEST(FrameRateText, WholeWhenTheFractionIsBelowOneHundredthElseTwoDecimals) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {30.0, "30"},
        {30.004, "30"},
        {29.97, "29.97"},
        {59.94, "59.94"},
        {14.999, "15.00"},
        {0.0, "0"},
        {2.5, "2.50"},
        {0.005, "0"},
        {30000.0 / 1001.0, "29.97"},
        {60000.0 / 1001.0, "59.94"},
        // The largest rate two unsigned 32-bit numbers can state is far
        // beyond a 32-bit integer and must still print exactly.
        {4294967295.0, "4294967295"},
        {4294967295.5, "4294967295.50"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameRateText(c.rate), c.text) << "rate " << c.rate;
    }
}

TEST(FormatLabel, SizeTwoSpacesRateFpsAndOneSuffixForEveryCompressedType) {
    EXPECT_EQ(FormatLabel(1920, 1080, 30.0, false), "1920x1080  30 fps");
    EXPECT_EQ(FormatLabel(1280, 720, 59.94, true), "1280x720  59.94 fps  (MJPEG)");
    EXPECT_EQ(FormatLabel(640, 480, 0.0, false), "640x480  0 fps");
}

struct NativeType {
    std::uint32_t width;
    std::uint32_t height;
    double rate;
    bool compressed;
};

// Collects the types as the capture thread does, index by index, then sorts.
std::vector<FormatEntry> Build(const std::vector<NativeType>& types) {
    std::vector<FormatEntry> entries;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const NativeType& t = types[i];
        CollectFormat(entries, static_cast<std::uint32_t>(i), t.width, t.height, t.rate,
                      t.compressed);
    }
    SortFormats(entries);
    return entries;
}

std::vector<std::uint32_t> Indices(const std::vector<FormatEntry>& entries) {
    std::vector<std::uint32_t> indices;
    for (const FormatEntry& e : entries) {
        indices.push_back(e.nativeIndex);
    }
    return indices;
}

using Indexes = std::vector<std::uint32_t>;

TEST(FormatList, UncompressedTypeReplacesAnEarlierCompressedOneInItsPlace) {
    const auto entries = Build({
        {1280, 720, 30.0, true},  // 0: MJPG, replaced by 2
        {720, 1280, 30.0, false}, // 1: same pixel count and rate
        {1280, 720, 30.0, false}, // 2: YUY2
    });
    // The replacement keeps the place of the MJPG entry, so it stays ahead of
    // the equal-ranked 720x1280 entry.
    EXPECT_EQ(Indices(entries), (Indexes{2, 1}));
    EXPECT_FALSE(entries[0].compressed);
    EXPECT_EQ(entries[0].label, "1280x720  30 fps");
}

TEST(FormatList, FoldingKeepsTheFirstUnlessAnUncompressedTypeFollowsACompressedOne) {
    const struct {
        const char* what;
        std::vector<NativeType> types;
        Indexes expected;
    } cases[] = {
        {"YUY2 then MJPG", {{640, 480, 30, false}, {640, 480, 30, true}}, {0}},
        {"MJPG then H264", {{640, 480, 30, true}, {640, 480, 30, true}}, {0}},
        {"two uncompressed", {{640, 480, 30, false}, {640, 480, 30, false}}, {0}},
        {"30 and 30.004", {{640, 480, 30.004, false}, {640, 480, 30, false}}, {0}},
        {"30 and 29.97", {{640, 480, 29.97, false}, {640, 480, 30, false}}, {1, 0}},
        {"rate 0.01 apart", {{640, 480, 30, false}, {640, 480, 30.01, false}}, {1, 0}},
        {"same rate other size", {{640, 480, 30, true}, {480, 640, 30, false}}, {0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Indices(Build(c.types)), c.expected) << c.what;
    }
}

TEST(FormatList, LargerSizesComeFirstThenHigherRatesThenCollectionOrder) {
    const auto entries = Build({
        {640, 480, 60, false},  // 0
        {1920, 1080, 5, false}, // 1
        {720, 1280, 30, false}, // 2
        {1280, 720, 30, false}, // 3
        {1280, 720, 60, true},  // 4
        {3840, 2160, 0, false}, // 5: no rate still wins on size
        {720, 1280, 60, false}, // 6
    });
    EXPECT_EQ(Indices(entries), (Indexes{5, 1, 4, 6, 2, 3, 0}));
    EXPECT_EQ(entries[0].label, "3840x2160  0 fps");
}

TEST(FormatList, TypesWithoutASizeAreSkipped) {
    EXPECT_TRUE(Build({{0, 0, 30, false}, {640, 0, 30, false}, {0, 480, 30, false}}).empty());
}

TEST(FormatList, PixelCountDoesNotWrapForTheLargestSizes) {
    // 65536 x 65536 overflows 32 bits; it must still rank above 65535 x 65535.
    const auto entries = Build({{65535, 65535, 30, false}, {65536, 65536, 30, false}});
    EXPECT_EQ(Indices(entries), (Indexes{1, 0}));
}

} // namespace
} // namespace zelvane
