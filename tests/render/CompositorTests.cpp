// The composite draw: fitting, the scissor shortcut, flips, deinterlace,
// anti-aliased minification, the premultiplied cross-fade, label and border,
// and the GL state it leaves.
#include "RenderFixture.h"

#include "render/Compositor.h"
#include "render/RenderUtil.h"
#include "render/ShadedRegion.h"

#include <array>
#include <cmath>
#include <limits>

namespace rendertest {
namespace {

using render::CompositeOptions;
using render::LayerDesc;

class CompositorTest : public RenderTest {
protected:
    void TearDown() override {
        for (GLuint texture : textures_) {
            glDeleteTextures(1, &texture);
        }
        RenderTest::TearDown();
    }

    // A texture from RGBA pixels given top row first.
    GLuint MakeTexture(int width, int height, const std::vector<Rgba8>& topFirst) {
        GLuint texture = 0;
        render::UploadRgbaTexture(texture, reinterpret_cast<const std::uint8_t*>(topFirst.data()),
                                  width, height);
        textures_.push_back(texture);
        return texture;
    }
    // A texture whose every pixel differs from its neighbours.
    GLuint Pattern(int width, int height) {
        std::vector<Rgba8> pattern(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] =
                Rgba8{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i / 3), 200, 255};
        }
        return MakeTexture(width, height, pattern);
    }
    // Pixels in which two pictures of the same size differ.
    static int Differences(const Picture& a, const Picture& b) {
        int differences = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) {
            differences += a.pixels[i] == b.pixels[i] ? 0 : 1;
        }
        return differences;
    }
    // The scissor state a test set before a draw (box 1, 2, 3, 4; test off)
    // is as it was after it.
    static void ExpectScissorHandedBack() {
        GLint scissor[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        EXPECT_EQ(scissor[0], 1);
        EXPECT_EQ(scissor[3], 4);
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    }
    GLuint Solid(int width, int height, Rgba8 colour) {
        return MakeTexture(width, height,
                           std::vector<Rgba8>(static_cast<std::size_t>(width) * height, colour));
    }
    LayerDesc Image(GLuint texture, int width, int height, int resize = 0) {
        LayerDesc layer;
        layer.mode = 0;
        layer.texture = texture;
        layer.width = static_cast<float>(width);
        layer.height = static_cast<float>(height);
        layer.resize = resize;
        return layer;
    }
    void Draw(const LayerDesc& a, const LayerDesc& b, float mix, const CompositeOptions& options,
              int x, int y, int w, int h, bool clearOutside = false) {
        render::DrawComposite(render::RendererProbe::CompositeShader(Renderer()), a, b, mix,
                              options, x, y, w, h, clearOutside);
    }
    // A multiview tile's options over its opaque black outside: a border of
    // borderPx in the opaque colour `border` (RGB), and where labelW > 0 a
    // label filled with `labelColour` at (labelX, labelY, labelW, labelH).
    CompositeOptions TileOptions(float borderPx, std::array<float, 3> border, float labelX,
                                 float labelY, float labelW, float labelH, Rgba8 labelColour) {
        CompositeOptions options;
        options.outsideBlack = 1;
        options.borderPx = borderPx;
        options.borderColor[0] = border[0];
        options.borderColor[1] = border[1];
        options.borderColor[2] = border[2];
        options.borderColor[3] = 1.0f;
        if (labelW > 0.0f) {
            options.labelTexture = Solid(8, 4, labelColour);
            options.labelX = labelX;
            options.labelY = labelY;
            options.labelW = labelW;
            options.labelH = labelH;
        }
        return options;
    }
    // Builds the lean programs of a draw's jobs (one a host frame) in draws
    // into a scratch output, then makes a fresh output for DrawLeanAgain: the
    // draw as the views make it, a tile shaded in parts being three jobs (the
    // picture alone, the picture under its label, and black under the label
    // or the border).
    void DrawLean(const LayerDesc& a, const CompositeOptions& options, int x, int y, int w, int h,
                  int outputW, int outputH, Rgba8 clear) {
        MakeOutput(outputW, outputH, clear);
        for (int i = 0; i < 4; ++i) {
            render::RendererProbe::Composite(Renderer()).NewFrame();
            render::DrawComposite(render::RendererProbe::Composite(Renderer()), a, LayerDesc{},
                                  0.0f, options, x, y, w, h, false);
        }
        MakeOutput(outputW, outputH, clear);
    }
    void DrawLeanAgain(const LayerDesc& a, const CompositeOptions& options, int x, int y, int w,
                       int h) {
        render::DrawComposite(render::RendererProbe::Composite(Renderer()), a, LayerDesc{}, 0.0f,
                              options, x, y, w, h, false);
    }

private:
    std::vector<GLuint> textures_;
};

constexpr Rgba8 kGreen{0, 255, 0, 255};
constexpr Rgba8 kClear{0, 0, 0, 0};
constexpr Rgba8 kBlack{0, 0, 0, 255};
constexpr Rgba8 kWhite{255, 255, 255, 255};

TEST_F(CompositorTest, ScissorShortcutClearsTheBandsAndKeepsAOnePixelMargin) {
    MakeOutput(1000, 500, kGreen);
    const GLuint red = Solid(500, 500, Rgba8{255, 0, 0, 255});
    Draw(Image(red, 500, 500), LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 1000, 500, true);
    const Picture picture = ReadOutput();
    // Fractions (0.5, 1): the picture covers columns 250 ... 749.
    for (const int x : {0, 248, 249, 750, 751, 999}) {
        EXPECT_EQ(picture.At(x, 250), kClear) << x;
    }
    for (const int x : {250, 500, 749}) {
        EXPECT_EQ(picture.At(x, 250), (Rgba8{255, 0, 0, 255})) << x;
    }
}

// Whatever the shortcut clears or scissors, the picture equals a full draw,
// also for edges between pixels and in a viewport that does not start at 0.
TEST_F(CompositorTest, ScissorShortcutGivesTheSamePictureAsAFullDraw) {
    struct Case {
        int pictureW, pictureH, resize;
        int x, y, w, h;
    };
    const Case cases[] = {
        {500, 500, 0, 0, 0, 1000, 500},  // pillarbox with integer edges
        {1920, 1080, 0, 0, 0, 300, 300}, // letterbox, edges at half pixels
        {333, 500, 0, 37, 11, 301, 203}, // odd sizes in an offset viewport
        {64, 48, 3, 20, 30, 200, 100},   // Native 1:1, smaller than the viewport
        {640, 480, 3, 0, 0, 320, 240},   // Native 1:1, larger: no band at all
        {100, 100, 7, 5, 5, 90, 90},     // stretched: no band at all
    };
    for (const Case& test : cases) {
        const LayerDesc layer =
            Image(Pattern(test.pictureW, test.pictureH), test.pictureW, test.pictureH, test.resize);

        MakeOutput(1024, 512, kGreen);
        Draw(layer, LayerDesc{}, 0.0f, CompositeOptions{}, test.x, test.y, test.w, test.h, false);
        const Picture full = ReadOutput();
        MakeOutput(1024, 512, kGreen);
        glScissor(1, 2, 3, 4);
        Draw(layer, LayerDesc{}, 0.0f, CompositeOptions{}, test.x, test.y, test.w, test.h, true);
        const Picture shortcut = ReadOutput();

        EXPECT_EQ(Differences(full, shortcut), 0)
            << test.pictureW << "x" << test.pictureH << " in " << test.w << "x" << test.h;
        // Outside the viewport nothing was touched.
        EXPECT_EQ(shortcut.At(1023, 511), kGreen);
        ExpectScissorHandedBack();
        if (HasFailure()) {
            SavePng(full, "render_failure_scissor_full.png");
            SavePng(shortcut, "render_failure_scissor_shortcut.png");
            return;
        }
    }
}

// A multiview tile drawn over its background (opaque black, the outside
// colour) shading only its picture, label and border gives exactly the
// picture of a draw that shades the whole tile: letterboxed, pillarboxed,
// with a label in the letterbox or over the picture, a black tile with its
// label, fractional label and border sizes, and an offset viewport.
TEST_F(CompositorTest, ShadingOnlyPictureLabelAndBorderGivesTheWholeTilesPicture) {
    struct Case {
        int pictureW, pictureH;
        int mode; // 0 picture, 1 black
        float labelX, labelY, labelW, labelH, borderPx;
        int x, y, w, h;
    };
    const Case cases[] = {
        {1920, 1080, 0, 10.0f, 10.0f, 120.0f, 30.0f, 3.0f, 0, 0, 300,
         340}, // label in the letterbox
        {1920, 1080, 0, 10.5f, 150.25f, 90.5f, 20.5f, 1.0f, 7, 9, 301,
         339},                                                         // label over the picture
        {500, 900, 0, 4.0f, 4.0f, 60.0f, 14.0f, 2.5f, 0, 0, 400, 200}, // pillarbox
        {64, 36, 1, 5.0f, 5.0f, 70.0f, 14.0f, 3.0f, 20, 30, 250, 180}, // a black tile
        {640, 360, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0, 0, 256, 144},   // no label
    };
    const Rgba8 outside{0, 0, 0, 255};
    for (const Case& test : cases) {
        LayerDesc layer =
            Image(Pattern(test.pictureW, test.pictureH), test.pictureW, test.pictureH);
        layer.mode = test.mode;
        CompositeOptions options =
            TileOptions(test.borderPx, {0.92f, 0.12f, 0.10f}, test.labelX, test.labelY, test.labelW,
                        test.labelH, Rgba8{255, 255, 255, 160});
        MakeOutput(512, 384, outside);
        Draw(layer, LayerDesc{}, 0.0f, options, test.x, test.y, test.w, test.h);
        const Picture whole = ReadOutput();
        MakeOutput(512, 384, outside);
        glScissor(1, 2, 3, 4);
        options.outsideFilled = 1;
        Draw(layer, LayerDesc{}, 0.0f, options, test.x, test.y, test.w, test.h);
        const Picture parts = ReadOutput();
        // The lean programs: the picture alone away from label and border.
        DrawLean(layer, options, test.x, test.y, test.w, test.h, 512, 384, outside);
        glScissor(1, 2, 3, 4);
        DrawLeanAgain(layer, options, test.x, test.y, test.w, test.h);
        const Picture lean = ReadOutput();

        EXPECT_EQ(Differences(whole, parts), 0) << test.pictureW << "x" << test.pictureH << " mode "
                                                << test.mode << " in " << test.w << "x" << test.h;
        EXPECT_EQ(Differences(whole, lean), 0)
            << "lean: " << test.pictureW << "x" << test.pictureH << " mode " << test.mode << " in "
            << test.w << "x" << test.h;
        ExpectScissorHandedBack();
        if (HasFailure()) {
            SavePng(whole, "render_failure_parts_whole.png");
            SavePng(parts, "render_failure_parts_shaded.png");
            return;
        }
    }
}

// The parts of a tile are shaded by one draw of many rectangles. Drawn with
// additive blending over the outside colour, a pixel shaded twice would come
// out brighter (every picture pixel has blue 200, the border red 102) and one
// left out would keep the outside colour, so the parts must still give the
// picture of the whole tile drawn without blending: parts that overlap (a
// label over the picture's edge, the border's corners, a border wider than
// the tile), parts that only touch, and viewports far from the origin.
TEST_F(CompositorTest, OneDrawOfOverlappingPartsShadesEachPixelExactlyOnce) {
    struct Case {
        int pictureW, pictureH;
        float labelX, labelY, labelW, labelH, borderPx;
        int x, y, w, h;
    };
    const Case cases[] = {
        {1920, 1080, 20.0f, 50.0f, 150.0f, 40.0f, 3.0f, 3, 5, 300, 250}, // label over the edge
        {500, 900, 2.0f, 2.0f, 200.0f, 30.0f, 2.0f, 200, 120, 301, 201}, // over the pillarbox
        {1920, 1080, 0.0f, 0.0f, 300.0f, 56.0f, 1.0f, 100, 0, 300, 225}, // label touching
        {64, 36, 1.5f, 1.5f, 9.0f, 5.0f, 6.5f, 490, 370, 17, 13},        // bands cross
        {640, 360, 0.0f, 0.0f, 0.0f, 0.0f, 40.0f, 11, 13, 60, 50},       // border fills it
    };
    const Rgba8 outside{0, 0, 0, 255};
    for (const Case& test : cases) {
        const LayerDesc layer =
            Image(Pattern(test.pictureW, test.pictureH), test.pictureW, test.pictureH);
        CompositeOptions options =
            TileOptions(test.borderPx, {0.4f, 0.2f, 0.0f}, test.labelX, test.labelY, test.labelW,
                        test.labelH, Rgba8{90, 60, 30, 160});
        MakeOutput(512, 384, outside);
        Draw(layer, LayerDesc{}, 0.0f, options, test.x, test.y, test.w, test.h);
        const Picture whole = ReadOutput();
        MakeOutput(512, 384, outside);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        options.outsideFilled = 1;
        Draw(layer, LayerDesc{}, 0.0f, options, test.x, test.y, test.w, test.h);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_BLEND);
        const Picture parts = ReadOutput();
        // The lean programs' draws, the picture alone, the picture under its
        // label, black under the label and the border, shade no pixel twice
        // between them either.
        DrawLean(layer, options, test.x, test.y, test.w, test.h, 512, 384, outside);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        DrawLeanAgain(layer, options, test.x, test.y, test.w, test.h);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_BLEND);
        const Picture lean = ReadOutput();

        EXPECT_EQ(Differences(whole, parts), 0)
            << test.pictureW << "x" << test.pictureH << " at " << test.x << ", " << test.y << " in "
            << test.w << "x" << test.h;
        EXPECT_EQ(Differences(whole, lean), 0)
            << "lean: " << test.pictureW << "x" << test.pictureH << " at " << test.x << ", "
            << test.y << " in " << test.w << "x" << test.h;
        if (HasFailure()) {
            SavePng(whole, "render_failure_once_whole.png");
            SavePng(parts, "render_failure_once_blended.png");
            return;
        }
    }
}

TEST_F(CompositorTest, NonFiniteOrHugeFractionsDrawWithoutTheShortcut) {
    MakeOutput(64, 32, kGreen);
    const GLuint red = Solid(4, 4, Rgba8{255, 0, 0, 255});
    LayerDesc nan = Image(red, 4, 4);
    nan.width = std::numeric_limits<float>::quiet_NaN();
    Draw(nan, LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 64, 32, true);
    LayerDesc huge = Image(red, 4, 4, 3);
    huge.width = 1.0e30f;
    huge.pixelAspect = 9.0f;
    Draw(huge, LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 64, 32, true);
    // 1e30 texels wide in Native 1:1: a sliver of the picture, nothing cleared
    // wrongly and no GL error (checked by the fixture).
    EXPECT_EQ(OutputAt(32, 16), (Rgba8{255, 0, 0, 255}));
}

TEST_F(CompositorTest, LetterboxIsBlackInsideTilesAndTransparentOtherwise) {
    MakeOutput(100, 100, kGreen);
    const GLuint white = Solid(200, 100, kWhite);
    CompositeOptions tile;
    tile.outsideBlack = 1;
    Draw(Image(white, 200, 100), LayerDesc{}, 0.0f, tile, 0, 0, 100, 100);
    EXPECT_EQ(OutputAt(50, 5), kBlack);
    EXPECT_EQ(OutputAt(50, 50), kWhite);
    Draw(Image(white, 200, 100), LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 100, 100);
    EXPECT_EQ(OutputAt(50, 5), kClear);
}

TEST_F(CompositorTest, FlipsMirrorAndTurnThePicture) {
    // Top row: red, green; bottom row: blue, white (top row first, as sources store).
    const GLuint texture = MakeTexture(
        2, 2, {Rgba8{255, 0, 0, 255}, Rgba8{0, 255, 0, 255}, Rgba8{0, 0, 255, 255}, kWhite});
    struct Case {
        float flipX, flipY;
        Rgba8 topLeft, bottomRight;
    };
    const Case cases[] = {
        {0, 0, Rgba8{255, 0, 0, 255}, kWhite},
        {1, 0, Rgba8{0, 255, 0, 255}, Rgba8{0, 0, 255, 255}},
        {0, 1, Rgba8{0, 0, 255, 255}, Rgba8{0, 255, 0, 255}},
        {1, 1, kWhite, Rgba8{255, 0, 0, 255}},
    };
    MakeOutput(2, 2);
    for (const Case& test : cases) {
        LayerDesc layer = Image(texture, 2, 2, 7);
        layer.flipX = test.flipX;
        layer.flipY = test.flipY;
        Draw(layer, LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 2, 2);
        // Output row 1 is the top (GL counts rows from the bottom).
        EXPECT_EQ(OutputAt(0, 1), test.topLeft) << test.flipX << "," << test.flipY;
        EXPECT_EQ(OutputAt(1, 0), test.bottomRight) << test.flipX << "," << test.flipY;
    }
}

TEST_F(CompositorTest, DeinterlaceAveragesEachLineWithTheNextStoredLine) {
    std::vector<Rgba8> lines;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            lines.push_back(y % 2 == 0 ? kWhite : kBlack);
        }
    }
    const GLuint texture = MakeTexture(8, 8, lines);
    MakeOutput(8, 8);
    LayerDesc layer = Image(texture, 8, 8, 7);
    Draw(layer, LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 8, 8);
    EXPECT_EQ(OutputAt(3, 7), kWhite); // without: combing stays
    EXPECT_EQ(OutputAt(3, 6), kBlack);
    layer.deinterlace = 1;
    Draw(layer, LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 8, 8);
    for (int y = 1; y < 8; ++y) { // the bottom stored line has no next line
        EXPECT_TRUE(Near(OutputAt(3, y), Rgba8{128, 128, 128, 255})) << y << " " << OutputAt(3, y);
    }
}

// Thin lines shrunk by 3: one tap per pixel would land between the lines and
// show black; the 4 x 4 footprint average shows them as grey in every column.
TEST_F(CompositorTest, ShrunkPicturesAverageTheirFootprintInsteadOfAliasing) {
    std::vector<Rgba8> stripes;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            stripes.push_back(x % 3 == 0 ? kWhite : kBlack);
        }
    }
    const GLuint texture = MakeTexture(24, 24, stripes);
    MakeOutput(8, 8);
    Draw(Image(texture, 24, 24), LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 8, 8);
    const Picture picture = ReadOutput();
    for (int x = 1; x < 7; ++x) { // the edge columns clamp at the border
        const Rgba8 c = picture.At(x, 4);
        EXPECT_GE(c.r, 40) << x;
        EXPECT_LE(c.r, 110) << x;
        EXPECT_TRUE(Near(c, picture.At(1, 4), 2)) << x;
    }
    // At its own size one texel per pixel comes through unchanged.
    MakeOutput(24, 24);
    Draw(Image(texture, 24, 24), LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 24, 24);
    EXPECT_EQ(OutputAt(3, 5), kWhite);
    EXPECT_EQ(OutputAt(4, 5), kBlack);
}

TEST_F(CompositorTest, CrossFadeMixesInPremultipliedSpace) {
    const GLuint white = Solid(4, 4, kWhite);
    const GLuint red = Solid(4, 4, Rgba8{255, 0, 0, 255});
    LayerDesc transparent; // mode 2
    LayerDesc black;
    black.mode = 1;
    struct Case {
        const char* what;
        LayerDesc a, b;
        float mix;
        Rgba8 expected;
    };
    const Case cases[] = {
        {"white over transparent", Image(white, 4, 4, 7), transparent, 0.5f,
         Rgba8{255, 255, 255, 128}},
        {"transparent into white", transparent, Image(white, 4, 4, 7), 0.25f,
         Rgba8{255, 255, 255, 64}},
        {"white into black", Image(white, 4, 4, 7), black, 0.5f, Rgba8{128, 128, 128, 255}},
        {"red into white", Image(red, 4, 4, 7), Image(white, 4, 4, 7), 0.25f,
         Rgba8{255, 64, 64, 255}},
        {"mix 0 shows only A", Image(red, 4, 4, 7), Image(white, 4, 4, 7), 0.0f,
         Rgba8{255, 0, 0, 255}},
        {"negative mix shows only A", Image(red, 4, 4, 7), Image(white, 4, 4, 7), -1.0f,
         Rgba8{255, 0, 0, 255}},
        {"mix 1 shows only B", Image(red, 4, 4, 7), Image(white, 4, 4, 7), 1.0f, kWhite},
        {"both transparent", transparent, transparent, 0.5f, kClear},
    };
    MakeOutput(4, 4, kGreen);
    for (const Case& test : cases) {
        Draw(test.a, test.b, test.mix, CompositeOptions{}, 0, 0, 4, 4);
        EXPECT_TRUE(Near(OutputAt(2, 2), test.expected)) << test.what << ": " << OutputAt(2, 2);
    }
}

TEST_F(CompositorTest, KeepAlphaUsesTheTexturesAlphaOtherwiseCamerasAreOpaque) {
    const GLuint halfRed = Solid(4, 4, Rgba8{255, 0, 0, 128});
    MakeOutput(4, 4);
    LayerDesc layer = Image(halfRed, 4, 4, 7);
    Draw(layer, LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 4, 4);
    EXPECT_EQ(OutputAt(1, 1), (Rgba8{255, 0, 0, 255}));
    layer.keepAlpha = 1;
    Draw(layer, LayerDesc{}, 0.0f, CompositeOptions{}, 0, 0, 4, 4);
    EXPECT_EQ(OutputAt(1, 1), (Rgba8{255, 0, 0, 128}));
}

TEST_F(CompositorTest, BorderIsDrawnOverPictureAndLabel) {
    MakeOutput(400, 300);
    const GLuint white = Solid(8, 8, kWhite);
    const GLuint label = Solid(4, 4, Rgba8{0, 0, 255, 255});
    CompositeOptions options;
    options.borderPx = 3.0f;
    options.borderColor[0] = 1.0f;
    options.borderColor[3] = 1.0f;
    options.labelTexture = label;
    options.labelX = 0.0f;
    options.labelY = 0.0f;
    options.labelW = 100.0f;
    options.labelH = 50.0f;
    Draw(Image(white, 8, 8, 7), LayerDesc{}, 0.0f, options, 0, 0, 400, 300);
    const Rgba8 border{255, 0, 0, 255};
    // uBorder.y = 3 / 300 = 0.01: rows 0 ... 2 and 297 ... 299.
    for (const int y : {0, 2, 297, 299}) {
        EXPECT_EQ(OutputAt(200, y), border) << y;
    }
    EXPECT_EQ(OutputAt(200, 3), kWhite);
    EXPECT_EQ(OutputAt(200, 296), kWhite);
    EXPECT_EQ(OutputAt(1, 150), border);
    EXPECT_EQ(OutputAt(3, 150), kWhite);
    EXPECT_EQ(OutputAt(50, 1), border);                   // over the label
    EXPECT_EQ(OutputAt(50, 25), (Rgba8{0, 0, 255, 255})); // the label
    EXPECT_EQ(OutputAt(150, 25), kWhite);
}

TEST_F(CompositorTest, LabelSitsInItsRectangleBlendsByItsAlphaAndNeedsAPositiveSize) {
    MakeOutput(100, 100);
    const GLuint black = Solid(4, 4, kBlack);
    const GLuint label = Solid(4, 4, Rgba8{255, 0, 0, 128});
    CompositeOptions options;
    options.labelTexture = label;
    options.labelX = 10.0f;
    options.labelY = 20.0f;
    options.labelW = 30.0f;
    options.labelH = 10.0f;
    Draw(Image(black, 4, 4, 7), LayerDesc{}, 0.0f, options, 0, 0, 100, 100);
    EXPECT_TRUE(Near(OutputAt(25, 25), Rgba8{128, 0, 0, 255})) << OutputAt(25, 25);
    EXPECT_EQ(OutputAt(9, 25), kBlack);
    EXPECT_EQ(OutputAt(41, 25), kBlack);
    EXPECT_EQ(OutputAt(25, 31), kBlack);
    // Over a transparent area: colour mixed from black, alpha the label's.
    Draw(LayerDesc{}, LayerDesc{}, 0.0f, options, 0, 0, 100, 100);
    EXPECT_TRUE(Near(OutputAt(25, 25), Rgba8{128, 0, 0, 128})) << OutputAt(25, 25);

    options.labelW = 0.0f;
    Draw(Image(black, 4, 4, 7), LayerDesc{}, 0.0f, options, 0, 0, 100, 100);
    EXPECT_EQ(OutputAt(25, 25), kBlack);
}

// The vertex shader's rectangle array holds kMaxCompositeRects, which covers
// every rectangle a shaded region can have: a draw never indexes past it.
TEST_F(CompositorTest, TheVertexShaderTakesEveryRectangleADrawCanHave) {
    const GLuint program = render::RendererProbe::CompositeShader(Renderer()).GetGLID();
    const GLchar* name = "uParts";
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &name, &index);
    ASSERT_NE(index, GL_INVALID_INDEX);
    GLint size = 0;
    GLenum type = 0;
    GLchar found[32] = {};
    glGetActiveUniform(program, index, sizeof(found), nullptr, &size, &type, found);
    EXPECT_EQ(type, static_cast<GLenum>(GL_INT_VEC4));
    EXPECT_EQ(size, render::kMaxCompositeRects);
    EXPECT_GE(render::kMaxCompositeRects, static_cast<int>(render::ShadedRegion{}.rects.size()));
}

TEST_F(CompositorTest, LeavesTextureUnitsProgramAndBlendingAsDocumented) {
    MakeOutput(16, 16);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    const GLuint white = Solid(4, 4, kWhite);
    CompositeOptions options;
    options.labelTexture = white;
    options.labelW = 4.0f;
    options.labelH = 4.0f;
    glViewport(1, 2, 3, 4);
    Draw(Image(white, 4, 4), Image(white, 4, 4), 0.5f, options, 2, 2, 12, 12);
    GLint value = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    for (int unit = 0; unit < 5; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(value, 0) << unit;
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &value);
        EXPECT_EQ(value, 0) << unit;
    }
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glDisable(GL_BLEND);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 2); // the draw's own viewport; callers restore theirs
    EXPECT_EQ(viewport[2], 12);
}

} // namespace
} // namespace rendertest
