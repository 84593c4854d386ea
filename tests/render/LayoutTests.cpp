// Pure geometry: FitLayer's fractions and the multiview tile rectangles.
#include "render/Compositor.h"
#include "render/Renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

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
// beyond a 4 x 4 box; a layer with no image, an empty viewport or sizes that
// are not finite need none.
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
        {1280, 720, 0, 0, 0, 1280, 720, 0},    // 1:1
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
