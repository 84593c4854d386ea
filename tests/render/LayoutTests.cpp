// Pure geometry: FitLayer's fractions and the multiview tile rectangles.
#include "render/Compositor.h"
#include "render/Renderer.h"
#include "render/ShadedRegion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

TEST(FitLayer, FractionsFollowTheResizeMode) {
    struct Case {
        float width, height, aspect;
        int resize;
        float W, H;
        float fracX, fracY;
    };
    const Case cases[] = {
        {1920, 1080, 1.0f, 0, 1000, 1000, 1.0f, 0.5625f}, // Fit
        {1920, 1080, 1.0f, 2, 1000, 1000, 1.0f, 0.5625f}, // 2 is Fit too
        {1920, 1080, 1.0f, 1, 1000, 1000, 1.7778f, 1.0f}, // Fill
        {1920, 1080, 1.0f, 3, 1000, 1000, 1.92f, 1.08f},  // Native 1:1
        {1920, 1080, 1.0f, 7, 1000, 1000, 1.0f, 1.0f},    // anything else stretches
        {1920, 1080, 1.0f, -1, 1000, 1000, 1.0f, 1.0f},
        {720, 576, 1.0667f, 0, 1024, 576, 0.75f, 1.0f}, // pixel aspect widens
        {1280, 720, 0.0f, 3, 640, 360, 2.0f, 2.0f},     // aspect <= 0 counts as 1
        {1280, 720, -2.0f, 0, 1280, 720, 1.0f, 1.0f},
        {0, 0, 1.0f, 3, 300, 200, 1.0f, 1.0f},      // missing size = viewport
        {100, 100, 1.0f, 3, 0, -5, 100.0f, 100.0f}, // empty viewport counts as 1
    };
    for (const Case& test : cases) {
        render::LayerDesc layer;
        layer.width = test.width;
        layer.height = test.height;
        layer.pixelAspect = test.aspect;
        layer.resize = test.resize;
        layer.fracX = 123.0f; // always rewritten
        render::FitLayer(layer, test.W, test.H);
        EXPECT_NEAR(layer.fracX, test.fracX, 1e-3) << test.width << " resize " << test.resize;
        EXPECT_NEAR(layer.fracY, test.fracY, 1e-3) << test.width << " resize " << test.resize;
    }
}

// The anti-aliasing level follows the fitted picture's texels per output
// pixel on its more shrunk axis: up to 1.25 one tap, up to 2.5 a 2 x 2 box,
// beyond a 4 x 4 box; exact reads only for a picture 1:1 on the pixel grid; a
// layer with no image, an empty viewport or sizes that are not finite need none.
TEST(AntiAliasLevel, FollowsTheTexelsPerPixelOfTheMoreShrunkAxis) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float width, height;
        int mode;
        int resize;
        float frac; // both fractions, as given, when resize is -1 (no fit)
        int W, H;
        int level;
    };
    const Case cases[] = {
        {640, 360, 0, 0, 0, 1280, 720, 0},     // enlarged
        {1280, 720, 0, 0, 0, 1280, 720, 3},    // 1:1 on the pixel grid: exact reads
        {640, 360, 0, 3, 0, 1280, 720, 3},     // native size, centred on whole pixels
        {641, 360, 0, 3, 0, 1280, 720, 0},     // native size, half a pixel off the grid
        {1280, 720, 0, 0, 0, 1280, 721, 0},    // 1:1, half a pixel off the grid down
        {1600, 900, 0, 0, 0, 1280, 720, 0},    // 1.25: still one tap
        {1920, 1080, 0, 0, 0, 1280, 720, 1},   // 1.5
        {1920, 1080, 0, 0, 0, 768, 432, 1},    // 2.5: still the 2 x 2 box
        {1920, 1080, 0, 0, 0, 475, 267, 2},    // a Grid 8 tile
        {1920, 1080, 0, 7, 0, 1920, 270, 2},   // stretched: the shrunk axis counts
        {1920, 1080, 1, 0, 0, 100, 56, 0},     // opaque black: no image
        {1920, 1080, 2, 0, 0, 100, 56, 0},     // transparent: no image
        {1920, 1080, 0, -1, 0.0f, 100, 56, 0}, // a zero fraction
        {1920, 1080, 0, -1, nan, 100, 56, 0},  {1920, 1080, 0, -1, inf, 100, 56, 0},
        {1920, 1080, 0, 0, 0, 0, 0, 0}, // empty viewport
    };
    for (const Case& test : cases) {
        render::LayerDesc layer;
        layer.mode = test.mode;
        layer.width = test.width;
        layer.height = test.height;
        layer.resize = test.resize < 0 ? 7 : test.resize;
        render::FitLayer(layer, static_cast<float>(test.W), static_cast<float>(test.H));
        if (test.resize < 0) {
            layer.fracX = test.frac;
            layer.fracY = test.frac;
        }
        EXPECT_EQ(render::AntiAliasLevel(layer, test.W, test.H), test.level)
            << test.width << "x" << test.height << " mode " << test.mode << " into " << test.W
            << "x" << test.H << " frac " << test.frac;
    }
}

// The disjoint union covers every pixel of the parts inside the viewport
// exactly once and nothing else: hand-picked parts (nested, touching,
// crossing, outside, empty, the border's four bands with a picture and a
// label) and a few hundred pseudo-random sets, checked pixel by pixel.
TEST(DisjointUnion, CoversEachPixelOfThePartsOnceAndNothingElse) {
    using render::PixelRect;
    constexpr int W = 40;
    constexpr int H = 30;
    std::vector<std::vector<PixelRect>> sets = {
        {},
        {{0, 0, W, H}},
        {{5, 5, 20, 20}, {8, 8, 12, 12}},                     // nested
        {{0, 0, 10, 10}, {10, 0, 20, 10}},                    // touching
        {{0, 5, 40, 10}, {15, 0, 20, 30}},                    // crossing
        {{-5, -5, 3, 3}, {35, 25, 60, 60}, {50, 50, 70, 70}}, // clipped and outside
        {{4, 4, 4, 9}, {9, 9, 3, 3}},                         // empty
        {{0, 7, W, 23},
         {3, 2, 25, 9},
         {0, 0, W, 4},
         {0, H - 4, W, H},
         {0, 0, 4, H},
         {W - 4, 0, W, H}}, // a tile: picture, label, border
    };
    std::uint32_t seed = 12345;
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(range));
    };
    for (int i = 0; i < 300; ++i) {
        std::vector<PixelRect> set;
        const int n = 1 + next(render::kMaxShadedParts);
        for (int k = 0; k < n; ++k) {
            const int x0 = next(W + 10) - 5;
            const int y0 = next(H + 10) - 5;
            set.push_back(PixelRect{x0, y0, x0 + next(W), y0 + next(H)});
        }
        sets.push_back(set);
    }
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const std::vector<PixelRect>& parts = sets[s];
        const render::ShadedRegion region =
            render::DisjointUnion(parts.data(), static_cast<int>(parts.size()), W, H);
        std::vector<int> covered(W * H, 0);
        for (int r = 0; r < region.count; ++r) {
            const PixelRect& rect = region.rects[static_cast<std::size_t>(r)];
            ASSERT_LT(rect.x0, rect.x1) << "set " << s;
            ASSERT_LT(rect.y0, rect.y1) << "set " << s;
            for (int y = rect.y0; y < rect.y1; ++y) {
                for (int x = rect.x0; x < rect.x1; ++x) {
                    ASSERT_TRUE(x >= 0 && x < W && y >= 0 && y < H) << "set " << s;
                    ++covered[static_cast<std::size_t>(y * W + x)];
                }
            }
        }
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                bool inPart = false;
                for (const PixelRect& p : parts) {
                    inPart = inPart || (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1);
                }
                ASSERT_EQ(covered[static_cast<std::size_t>(y * W + x)], inPart ? 1 : 0)
                    << "set " << s << " pixel " << x << "," << y;
            }
        }
    }
}

struct Rect {
    int x, y, w, h;
};

TEST(LayoutTiles, RectanglesAndTileCountsOfTheFourLayouts) {
    std::array<std::int32_t, 8> order{};
    for (int i = 0; i < 8; ++i) {
        order[static_cast<std::size_t>(i)] = 7 - i;
    }
    struct Case {
        int layout;
        int W, H;
        int count;
        std::array<Rect, 8> rects;
    };
    const Case cases[] = {
        {3,
         1920,
         1080,
         4,
         {{{0, 540, 960, 540}, {960, 540, 960, 540}, {0, 0, 960, 540}, {960, 0, 960, 540}}}},
        {6,
         1280,
         720,
         4,
         {{{0, 0, 320, 720}, {320, 0, 320, 720}, {640, 0, 320, 720}, {960, 0, 320, 720}}}},
        {7,
         1001,
         721,
         8,
         {{{0, 361, 250, 360},
           {250, 361, 250, 360},
           {500, 361, 250, 360},
           {750, 361, 251, 360},
           {0, 0, 250, 361},
           {250, 0, 250, 361},
           {500, 0, 250, 361},
           {750, 0, 251, 361}}}},
        {8,
         1280,
         720,
         8,
         {{{0, 0, 160, 720},
           {160, 0, 160, 720},
           {320, 0, 160, 720},
           {480, 0, 160, 720},
           {640, 0, 160, 720},
           {800, 0, 160, 720},
           {960, 0, 160, 720},
           {1120, 0, 160, 720}}}},
        {0, 100, 50, 4, {{{0, 25, 50, 25}, {50, 25, 50, 25}, {0, 0, 50, 25}, {50, 0, 50, 25}}}},
    };
    for (const Case& test : cases) {
        int count = -1;
        const auto tiles = render::LayoutTiles(test.layout, test.W, test.H, order, count);
        ASSERT_EQ(count, test.count) << "layout " << test.layout;
        for (int i = 0; i < count; ++i) {
            const auto& tile = tiles[static_cast<std::size_t>(i)];
            const Rect& want = test.rects[static_cast<std::size_t>(i)];
            EXPECT_EQ(tile.slot, 7 - i);
            EXPECT_EQ(tile.x, want.x) << "layout " << test.layout << " tile " << i;
            EXPECT_EQ(tile.y, want.y) << "layout " << test.layout << " tile " << i;
            EXPECT_EQ(tile.w, want.w) << "layout " << test.layout << " tile " << i;
            EXPECT_EQ(tile.h, want.h) << "layout " << test.layout << " tile " << i;
        }
    }
}

} // namespace

// A rectangle minus a hole covers each pixel of the rectangle outside the
// hole exactly once, in at most four non-empty rectangles: holes inside,
// across an edge, covering it, outside and empty, and pseudo-random pairs.
TEST(Difference, CoversTheRectangleOutsideTheHoleOnce) {
    using render::PixelRect;
    constexpr int W = 30;
    constexpr int H = 20;
    std::vector<std::pair<PixelRect, PixelRect>> cases = {
        {{2, 2, 20, 15}, {5, 5, 10, 10}},   // inside
        {{2, 2, 20, 15}, {-3, 4, 8, 30}},   // across the left edge and beyond
        {{2, 2, 20, 15}, {0, 0, W, H}},     // covering it
        {{2, 2, 20, 15}, {25, 16, 29, 19}}, // outside
        {{2, 2, 20, 15}, {6, 6, 6, 12}},    // an empty hole
        {{4, 4, 4, 9}, {0, 0, 10, 10}},     // an empty rectangle
        {{0, 0, W, H}, {0, 0, W, 5}},       // a band: one piece left
    };
    std::uint32_t seed = 99;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(n));
    };
    for (int i = 0; i < 300; ++i) {
        const int x0 = next(W) - 3;
        const int y0 = next(H) - 3;
        const int hx = next(W) - 3;
        const int hy = next(H) - 3;
        cases.push_back(
            {{x0, y0, x0 + next(W), y0 + next(H)}, {hx, hy, hx + next(W), hy + next(H)}});
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& [r, hole] = cases[c];
        PixelRect out[4];
        const int n = render::Difference(r, hole, out);
        ASSERT_LE(n, 4);
        for (int y = -5; y < H + 5; ++y) {
            for (int x = -5; x < W + 5; ++x) {
                const auto in = [x, y](const PixelRect& p) {
                    return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
                };
                int covered = 0;
                for (int k = 0; k < n; ++k) {
                    ASSERT_TRUE(out[k].x0 < out[k].x1 && out[k].y0 < out[k].y1) << "case " << c;
                    covered += in(out[k]) ? 1 : 0;
                }
                ASSERT_EQ(covered, in(r) && !in(hole) ? 1 : 0)
                    << "case " << c << " pixel " << x << "," << y;
            }
        }
    }
}
