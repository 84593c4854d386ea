// Frame upload: Bgra32 straight into the picture texture, Packed422 through the
// unpack pass, refusals, and the unpack state left as found.
#include "RenderFixture.h"

#include "common/Clock.h"
#include "render/FrameUpload.h"
#include "render/PictureStore.h"
#include "render/Renderer.h"

#include <cmath>

namespace rendertest {
namespace {

using zelvane::CaptureFrame;
using zelvane::PixelLayout;

class UploadTest : public RenderTest {
protected:
    const render::SlotPicture& Slot() { return PictureOf(0); }
    Picture Picture0() { return ShownPicture(0); }
};

// A BGRA picture whose pixel (x, y) encodes its position, with `pad` bytes of
// junk after each row.
std::vector<std::uint8_t> PositionPattern(int width, int height, int pad) {
    const int rowBytes = width * 4 + pad;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * rowBytes + x * 4];
            p[0] = static_cast<std::uint8_t>(y * 7); // B
            p[1] = static_cast<std::uint8_t>(x * 5); // G
            p[2] = 200;                              // R
            p[3] = 255;
        }
    }
    return bytes;
}

TEST_F(UploadTest, PaddedBgraRowsUploadInPlaceWithRowZeroAsTheTopRow) {
    auto source = AttachSource(0);
    const int width = 13;
    const int height = 5;
    source->PublishBgra(width, height, PositionPattern(width, height, 64), width * 4 + 64);
    ASSERT_TRUE(Poll(0));

    const Picture picture = Picture0();
    ASSERT_EQ(picture.width, width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Texture row y holds the source's row y (top row first).
            EXPECT_EQ(picture.At(x, y), (Rgba8{200, static_cast<std::uint8_t>(x * 5),
                                               static_cast<std::uint8_t>(y * 7), 255}))
                << x << "," << y;
        }
    }
    EXPECT_TRUE(Slot().hasPicture);
    EXPECT_TRUE(Slot().isCurrent);
    EXPECT_EQ(Slot().seq, source->frame.seq);
    GLint alignment = 0;
    GLint rowLength = -1;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(alignment, 4);
    EXPECT_EQ(rowLength, 0);
}

// Bgra32 frames go up as GL_BGRA or as GL_RGBA with red and blue swapped by
// the swizzle, whichever the driver prefers: both give the same picture, in
// the texture and on the output, also when one buffer changes path.
TEST_F(UploadTest, BothUploadFormatsGiveTheSamePicture) {
    const std::vector<std::uint8_t> pattern = PositionPattern(13, 5, 0);
    std::vector<Picture> textures;
    std::vector<Picture> outputs;
    auto source = AttachSource(0);
    for (const render::UploadFormat format :
         {render::UploadFormat::Bgra, render::UploadFormat::Rgba, render::UploadFormat::Bgra,
          render::UploadFormat::Preferred}) {
        render::PictureStore::ForCurrentContext().SetUploadFormat(format);
        source->PublishBgra(13, 5, pattern);
        ASSERT_TRUE(Poll(0));
        textures.push_back(Picture0());
        MakeOutput(26, 10);
        const render::LayerDesc layer = render::CameraLayer(Slot(), render::PictureSettings{});
        render::DrawComposite(render::RendererProbe::CompositeShader(Renderer()), layer,
                              render::LayerDesc{}, 0.0f, render::CompositeOptions{}, 0, 0, 26, 10,
                              false);
        outputs.push_back(ReadOutput());
    }
    EXPECT_EQ(textures[0].At(3, 2), (Rgba8{200, 15, 14, 255}));
    for (std::size_t i = 1; i < textures.size(); ++i) {
        EXPECT_EQ(textures[i].pixels, textures[0].pixels) << i;
        EXPECT_EQ(outputs[i].pixels, outputs[0].pixels) << i;
    }
    const GLenum preferred = render::PictureStore::ForCurrentContext().BgraClientFormat();
    EXPECT_TRUE(preferred == GL_RGBA || preferred == GL_BGRA) << preferred;
}

TEST_F(UploadTest, HostUnpackStateIsRestoredAfterEveryUploadPath) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    auto source = AttachSource(0);
    source->PublishSolid(8, 4, 1, 2, 3);
    ASSERT_TRUE(Poll(0));
    CaptureFrame shape;
    shape.layout = static_cast<std::int32_t>(PixelLayout::Packed422);
    shape.width = 8;
    shape.height = 4;
    shape.rowBytes = 16;
    source->Publish(shape, std::vector<std::uint8_t>(64, 128));
    ASSERT_TRUE(Poll(0));
    GLint alignment = 0;
    GLint rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(alignment, 1);
    EXPECT_EQ(rowLength, 7);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

TEST_F(UploadTest, AFrameAlreadyShownUploadsNothing) {
    auto source = AttachSource(0);
    source->PublishSolid(4, 4, 10, 20, 30);
    ASSERT_TRUE(Poll(0));
    EXPECT_FALSE(Poll(0));
    // No source or no frame: nothing either.
    SlotOf(1).source.reset();
    EXPECT_FALSE(Poll(1));
    auto empty = AttachSource(2);
    EXPECT_FALSE(Poll(2));
    EXPECT_FALSE(Poll(8));
    EXPECT_FALSE(Poll(-1));
}

// Refused frames keep the previous picture and its seq (so the frame is tried
// again), but their arrival time is recorded.
TEST_F(UploadTest, RefusedFramesKeepThePreviousPictureAndRecordTheirArrival) {
    auto source = AttachSource(0);
    source->PublishSolid(4, 2, 10, 20, 30);
    ASSERT_TRUE(Poll(0));
    const std::uint64_t goodSeq = Slot().seq;

    struct Case {
        const char* what;
        std::int32_t layout;
        int width, height, rowBytes;
        bool pixels;
    };
    const std::int32_t bgra = static_cast<std::int32_t>(PixelLayout::Bgra32);
    const std::int32_t packed = static_cast<std::int32_t>(PixelLayout::Packed422);
    const Case cases[] = {
        {"stride below 4 x width", bgra, 8, 2, 28, true},
        {"stride not a multiple of 4", bgra, 8, 2, 34, true},
        {"no pixels", bgra, 8, 2, 32, false},
        {"height 0", bgra, 8, 0, 32, true},
        {"width 16385", bgra, 16385, 1, 16385 * 4, true},
        {"negative stride", bgra, 8, 2, -32, true},
        {"layout None", 0, 8, 2, 32, true},
        {"layout GpuTexture", 1, 8, 2, 32, true},
        {"unknown layout", 9, 8, 2, 32, true},
        {"packed width 1", packed, 1, 2, 4, true},
        {"packed stride below 2 x width", packed, 8, 2, 12, true},
        {"packed stride not a multiple of 4", packed, 8, 2, 18, true},
    };
    for (const Case& test : cases) {
        CaptureFrame shape;
        shape.layout = test.layout;
        shape.width = test.width;
        shape.height = test.height;
        shape.rowBytes = test.rowBytes;
        const std::size_t size = test.pixels
                                     ? static_cast<std::size_t>(std::abs(test.rowBytes)) *
                                           static_cast<std::size_t>(std::max(test.height, 1))
                                     : 0;
        zelvane::testclock::Freeze();
        zelvane::testclock::Advance(1000);
        source->Publish(shape, std::vector<std::uint8_t>(size, 99));
        EXPECT_FALSE(Poll(0)) << test.what;
        EXPECT_EQ(Slot().seq, goodSeq) << test.what;
        EXPECT_EQ(SlotOf(0).lastFrameTime, source->frame.arrivalTime) << test.what;
        EXPECT_EQ(Slot().width, 4) << test.what;
        EXPECT_EQ(Slot().textureWidth, 4) << test.what;
        // Still refused when polled again: the seq did not move.
        EXPECT_FALSE(Poll(0)) << test.what;
    }
    EXPECT_EQ(Picture0().At(0, 0), (Rgba8{10, 20, 30, 255}));
}

TEST_F(UploadTest, TheLargestAcceptedWidthIs16384) {
    auto source = AttachSource(0);
    source->PublishSolid(16384, 1, 1, 2, 3);
    EXPECT_TRUE(Poll(0));
    EXPECT_EQ(Slot().textureWidth, 16384);
}

TEST_F(UploadTest, PixelAspectOutsideTheOpenRangeIsRecordedAsSquare) {
    auto source = AttachSource(0);
    const std::pair<float, float> cases[] = {
        {1.25f, 1.25f}, {10.0f, 1.0f},  {0.1f, 1.0f},          {0.0f, 1.0f},    {-2.0f, 1.0f},
        {20.0f, 1.0f},  {9.99f, 9.99f}, {std::nanf(""), 1.0f}, {INFINITY, 1.0f}};
    for (const auto& [aspect, expected] : cases) {
        source->PublishSolid(4, 2, 1, 2, 3);
        source->frame.pixelAspect = aspect;
        source->frame.interlaced = 1;
        ASSERT_TRUE(Poll(0));
        EXPECT_FLOAT_EQ(Slot().aspect, expected) << aspect;
        EXPECT_EQ(Slot().interlaced, 1);
    }
}

// One 4:2:2 frame from rows of (Y, Cb, Cr) per pixel pair, UYVY order.
struct PairSample {
    std::uint8_t cb, y0, cr, y1;
};

CaptureFrame PackedShape(int width, int height, bool rec601, bool stacked = false) {
    CaptureFrame shape;
    shape.layout = static_cast<std::int32_t>(PixelLayout::Packed422);
    shape.width = width;
    shape.height = height;
    shape.rowBytes = ((width * 2 + 3) / 4) * 4;
    shape.rec601 = rec601 ? 1 : 0;
    shape.stacked = stacked ? 1 : 0;
    return shape;
}

std::vector<std::uint8_t> PackedBytes(const CaptureFrame& shape,
                                      const std::vector<std::vector<PairSample>>& rows) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(shape.rowBytes) * shape.height, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t p = 0; p < rows[r].size(); ++p) {
            std::uint8_t* q = &bytes[r * static_cast<std::size_t>(shape.rowBytes) + p * 4];
            q[0] = rows[r][p].cb;
            q[1] = rows[r][p].y0;
            q[2] = rows[r][p].cr;
            q[3] = rows[r][p].y1;
        }
    }
    return bytes;
}

std::uint8_t To8(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

Rgba8 Expected(int y, int cb, int cr, bool rec601) {
    const double Y = (y - 16) / 219.0;
    const double U = (cb - 128) / 224.0;
    const double V = (cr - 128) / 224.0;
    if (rec601) {
        return {To8(Y + 1.402 * V), To8(Y - 0.344136 * U - 0.714136 * V), To8(Y + 1.772 * U), 255};
    }
    return {To8(Y + 1.5748 * V), To8(Y - 0.187324 * U - 0.468124 * V), To8(Y + 1.8556 * U), 255};
}

// ------------------------------------------------ colour of every YCbCr layout

// Video-range BT.709 samples whose colours are exact in 8 bits, well away
// from a rounding step: white, and two saturated colours that turn into each
// other when red and blue are swapped.
constexpr Rgba8 kWhite{255, 255, 255, 255};
constexpr Rgba8 kBlackPixel{0, 0, 0, 255};
struct Sample {
    std::uint8_t y, cb, cr;
};
constexpr Sample kOrange{235, 16, 240}; // (255, 219, 18)
constexpr Sample kCyan{235, 240, 16};   // (54, 255, 255)
constexpr Rgba8 kOrangeRgb{255, 219, 18, 255};
constexpr Rgba8 kCyanRgb{54, 255, 255, 255};

// A 4:2:2 frame of `layout` (Packed422 = UYVY or Yuy2), rows of pairs given as
// (Y0, Y1, Cb, Cr).
struct Pair {
    std::uint8_t y0, y1, cb, cr;
};
std::vector<std::uint8_t> Packed422Bytes(PixelLayout layout, const CaptureFrame& shape,
                                         const std::vector<std::vector<Pair>>& rows) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(shape.rowBytes) * shape.height, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t p = 0; p < rows[r].size(); ++p) {
            std::uint8_t* q = &bytes[r * static_cast<std::size_t>(shape.rowBytes) + p * 4];
            const Pair& s = rows[r][p];
            if (layout == PixelLayout::Yuy2) {
                q[0] = s.y0;
                q[1] = s.cb;
                q[2] = s.y1;
                q[3] = s.cr;
            } else {
                q[0] = s.cb;
                q[1] = s.y0;
                q[2] = s.cr;
                q[3] = s.y1;
            }
        }
    }
    return bytes;
}

CaptureFrame Shape422(PixelLayout layout, int width, int height) {
    CaptureFrame shape = PackedShape(width, height, false);
    shape.layout = static_cast<std::int32_t>(layout);
    return shape;
}

// An NV12 frame: a luma plane of `luma` everywhere and one (Cb, Cr) pair per
// 2 x 2 block, blocks[row][column]. Both planes in one buffer.
void PublishNv12(ScriptedSource& source, int width, int height, std::uint8_t luma,
                 const std::vector<std::vector<Sample>>& blocks) {
    CaptureFrame shape;
    shape.layout = static_cast<std::int32_t>(PixelLayout::Nv12);
    shape.width = width;
    shape.height = height;
    shape.rowBytes = ((width + 3) / 4) * 4;
    shape.chromaRowBytes = shape.rowBytes;
    const int chromaRows = (height + 1) / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(shape.rowBytes) * height;
    std::vector<std::uint8_t> bytes(
        lumaBytes + static_cast<std::size_t>(shape.chromaRowBytes) * chromaRows, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bytes[static_cast<std::size_t>(y) * shape.rowBytes + x] = luma;
        }
    }
    for (std::size_t r = 0; r < blocks.size(); ++r) {
        for (std::size_t c = 0; c < blocks[r].size(); ++c) {
            std::uint8_t* q = &bytes[lumaBytes + r * shape.chromaRowBytes + 2 * c];
            q[0] = blocks[r][c].cb;
            q[1] = blocks[r][c].cr;
        }
    }
    source.Publish(shape, bytes);
    source.frame.chroma = source.frame.pixels + lumaBytes;
}

TEST_F(UploadTest, PackedLevelsAndColoursConvertWithEitherMatrix) {
    auto source = AttachSource(0);
    struct Level {
        std::uint8_t y, cb, cr;
    };
    // Mid-grey, black, white, and three saturated colours.
    const Level levels[] = {{128, 128, 128}, {16, 128, 128}, {235, 128, 128},
                            {81, 90, 240},   {145, 54, 34},  {41, 240, 110}};
    for (const bool rec601 : {true, false}) {
        const CaptureFrame shape = PackedShape(2 * 6, 1, rec601);
        std::vector<PairSample> row;
        for (const Level& level : levels) {
            row.push_back({level.cb, level.y, level.cr, level.y});
        }
        source->Publish(shape, PackedBytes(shape, {row}));
        ASSERT_TRUE(Poll(0));
        const Picture picture = Picture0();
        for (int i = 0; i < 6; ++i) {
            const Level& level = levels[i];
            // Even pixels use their own pair's chroma.
            EXPECT_TRUE(Near(picture.At(2 * i, 0), Expected(level.y, level.cb, level.cr, rec601)))
                << "rec601 " << rec601 << " level " << i << " got " << picture.At(2 * i, 0)
                << " want " << Expected(level.y, level.cb, level.cr, rec601);
        }
        // 112 / 219 of full scale under both matrices.
        EXPECT_TRUE(Near(picture.At(0, 0), Rgba8{130, 130, 130, 255}));
        EXPECT_EQ(picture.At(2, 0), (Rgba8{0, 0, 0, 255}));
        EXPECT_EQ(picture.At(4, 0), (Rgba8{255, 255, 255, 255}));
    }
}

TEST_F(UploadTest, OddPixelsAverageChromaWithTheNextPairAndTheLastPairWithItself) {
    auto source = AttachSource(0);
    const CaptureFrame shape = PackedShape(6, 1, true);
    // Pairs with Cb 100, 160, 200 and Cr 140, 90, 60; luma 120 everywhere.
    const std::vector<PairSample> row = {
        {100, 120, 140, 120}, {160, 120, 90, 120}, {200, 120, 60, 120}};
    source->Publish(shape, PackedBytes(shape, {row}));
    ASSERT_TRUE(Poll(0));
    const Picture picture = Picture0();
    EXPECT_TRUE(Near(picture.At(0, 0), Expected(120, 100, 140, true)));
    EXPECT_TRUE(Near(picture.At(1, 0), Expected(120, 130, 115, true))) << picture.At(1, 0);
    EXPECT_TRUE(Near(picture.At(3, 0), Expected(120, 180, 75, true))) << picture.At(3, 0);
    // x = 5: nx clamps to the last pair, so the chroma is the pair's own.
    EXPECT_TRUE(Near(picture.At(5, 0), Expected(120, 200, 60, true))) << picture.At(5, 0);
}

TEST_F(UploadTest, StackedFieldsOfAnOddHeightInterleaveBackIntoRows) {
    auto source = AttachSource(0);
    const int height = 1081;
    const CaptureFrame shape = PackedShape(4, height, false, true);
    // Stored row s carries luma 16 + (s % 200): rows 0 ... 540 hold the first
    // field (output rows 0, 2, 4 ...), rows 541 ... 1080 the second.
    std::vector<std::vector<PairSample>> rows;
    for (int s = 0; s < height; ++s) {
        const auto y = static_cast<std::uint8_t>(16 + s % 200);
        rows.push_back({{128, y, 128, y}, {128, y, 128, y}});
    }
    source->Publish(shape, PackedBytes(shape, rows));
    ASSERT_TRUE(Poll(0));
    const Picture picture = Picture0();
    for (const int outputRow : {0, 1, 2, 3, 4, 5, 1078, 1079, 1080}) {
        const int stored = outputRow % 2 == 0 ? outputRow / 2 : 541 + outputRow / 2;
        EXPECT_TRUE(Near(picture.At(1, outputRow), Expected(16 + stored % 200, 128, 128, false)))
            << "output row " << outputRow << " got " << picture.At(1, outputRow);
    }
}

TEST_F(UploadTest, AnOddWidthRepeatsTheLastCompletePixel) {
    auto source = AttachSource(0);
    CaptureFrame shape = PackedShape(5, 1, true);
    shape.rowBytes = 12; // 2 x 5 = 10 bytes of pixels, padded
    const std::vector<PairSample> row = {{128, 50, 128, 60}, {128, 70, 128, 235}, {0, 0, 0, 0}};
    source->Publish(shape, PackedBytes(shape, {row}));
    ASSERT_TRUE(Poll(0));
    const Picture picture = Picture0();
    EXPECT_EQ(picture.At(3, 0), (Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(picture.At(4, 0), (Rgba8{255, 255, 255, 255}));
}

// Each source has two buffers used in turn; a buffer's size change
// reallocates its storage (same texture), and a Bgra32 frame goes into the
// buffer's own RGBA texture.
TEST_F(UploadTest, ASizeChangeReallocatesTheSameTextures) {
    auto source = AttachSource(0);
    const auto current = [this]() -> const render::PictureBuffer& {
        return Slot().entry->buffers[static_cast<std::size_t>(Slot().entry->current)];
    };
    const CaptureFrame large = PackedShape(64, 36, false);
    const std::vector<std::uint8_t> grey(static_cast<std::size_t>(large.rowBytes) * 36, 16);
    source->Publish(large, grey);
    ASSERT_TRUE(Poll(0));
    const GLuint texture = Slot().texture;
    EXPECT_EQ(texture, current().packedTexture);
    EXPECT_EQ(current().packedWidth, 32);
    source->Publish(large, grey);
    ASSERT_TRUE(Poll(0));
    const GLuint other = Slot().texture;
    EXPECT_NE(other, texture) << "the next frame goes into the other buffer";

    const CaptureFrame small = PackedShape(40, 20, false);
    std::vector<std::uint8_t> white(static_cast<std::size_t>(small.rowBytes) * 20);
    for (std::size_t i = 0; i < white.size(); i += 4) {
        white[i] = 128;
        white[i + 1] = 235;
        white[i + 2] = 128;
        white[i + 3] = 235;
    }
    source->Publish(small, white);
    ASSERT_TRUE(Poll(0));
    EXPECT_EQ(Slot().texture, texture); // the first buffer, new storage
    EXPECT_EQ(Slot().width, 40);
    EXPECT_EQ(Slot().height, 20);
    EXPECT_EQ(current().packedWidth, 20);
    EXPECT_EQ(current().packedHeight, 20);
    const Picture picture = Picture0();
    EXPECT_EQ(picture.At(39, 19), (Rgba8{255, 255, 255, 255}));

    // A Bgra32 frame of another size goes into that buffer's RGBA texture.
    source->PublishSolid(8, 8, 1, 2, 3);
    ASSERT_TRUE(Poll(0));
    EXPECT_EQ(Slot().texture, current().pictureTexture);
    EXPECT_NE(Slot().texture, other);
    EXPECT_EQ(Slot().textureWidth, 8);
    EXPECT_EQ(Picture0().At(7, 7), (Rgba8{1, 2, 3, 255}));
}

TEST_F(UploadTest, DeInitGLFreesTheYCbCrTextures) {
    auto source = AttachSource(0);
    const CaptureFrame shape = PackedShape(8, 4, false);
    source->Publish(shape, std::vector<std::uint8_t>(64, 128)); // one buffer 4:2:2
    ASSERT_TRUE(Poll(0));
    PublishNv12(*source, 8, 4, 128, {{{128, 128, 128}}}); // the other NV12
    ASSERT_TRUE(Poll(0));
    std::vector<GLuint> textures;
    for (const render::PictureBuffer& buffer : Slot().entry->buffers) {
        textures.push_back(buffer.packedTexture);
    }
    textures.push_back(Slot().chroma);
    for (const GLuint name : textures) {
        ASSERT_TRUE(glIsTexture(name)) << name;
    }
    ASSERT_EQ(instance->DeInitGL(), FF_SUCCESS);
    for (const GLuint name : textures) {
        EXPECT_FALSE(glIsTexture(name)) << name;
    }
    EXPECT_EQ(Slot().entry, nullptr);
    EXPECT_EQ(render::RendererProbe::Store(Renderer()), nullptr);
}

TEST_F(UploadTest, YCbCrUploadLeavesBindingsViewportProgramAndUnitAsFound) {
    MakeOutput(32, 16);
    glViewport(3, 4, 5, 6);
    GLuint readFbo = 0;
    glGenFramebuffers(1, &readFbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    auto source = AttachSource(0);
    const CaptureFrame shape = PackedShape(8, 8, true);
    source->Publish(shape, std::vector<std::uint8_t>(128, 128));
    ASSERT_TRUE(Poll(0));
    GLint draw = 0;
    GLint read = 0;
    GLint viewport[4] = {};
    GLint program = -1;
    GLint active = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(static_cast<GLuint>(draw), outputFbo);
    EXPECT_EQ(static_cast<GLuint>(read), readFbo);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[3], 6);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(active, GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
    glDeleteFramebuffers(1, &readFbo);
}

// YUY2 keeps Y0 for the even pixel and Y1 for the odd one, and its chroma
// bytes in the order Cb, Cr; UYVY the same from its own byte order.
TEST_F(UploadTest, PackedLayoutsKeepTheLumaOrderAndChromaOrderOfAPair) {
    for (const PixelLayout layout : {PixelLayout::Yuy2, PixelLayout::Packed422}) {
        const int k = layout == PixelLayout::Yuy2 ? 0 : 1;
        auto source = AttachSource(k, layout == PixelLayout::Yuy2 ? "test:yuy2" : "test:uyvy");
        const CaptureFrame shape = Shape422(layout, 4, 3);
        const std::vector<std::vector<Pair>> rows = {
            {{16, 235, 128, 128}, {235, 16, 128, 128}},
            {{kOrange.y, kOrange.y, kOrange.cb, kOrange.cr},
             {kOrange.y, kOrange.y, kOrange.cb, kOrange.cr}},
            {{kCyan.y, kCyan.y, kCyan.cb, kCyan.cr}, {kCyan.y, kCyan.y, kCyan.cb, kCyan.cr}},
        };
        source->Publish(shape, Packed422Bytes(layout, shape, rows));
        ASSERT_TRUE(Poll(k));
        const Picture picture = ShownPicture(k);
        const char* name = layout == PixelLayout::Yuy2 ? "YUY2" : "UYVY";
        EXPECT_EQ(picture.At(0, 0), kBlackPixel) << name;
        EXPECT_EQ(picture.At(1, 0), kWhite) << name;
        EXPECT_EQ(picture.At(2, 0), kWhite) << name;
        EXPECT_EQ(picture.At(3, 0), kBlackPixel) << name;
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(picture.At(x, 1), kOrangeRgb) << name << " x " << x;
            EXPECT_EQ(picture.At(x, 2), kCyanRgb) << name << " x " << x;
        }
    }
}

// NV12: pixel (x, y) takes the chroma pair of block (x / 2, y / 2), Cb first.
TEST_F(UploadTest, Nv12PixelsTakeTheChromaPairOfTheirTwoByTwoBlock) {
    auto source = AttachSource(0);
    PublishNv12(*source, 4, 4, 235, {{kOrange, kCyan}, {kCyan, kOrange}});
    ASSERT_TRUE(Poll(0));
    const Picture picture = Picture0();
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool orange = (x / 2 + y / 2) % 2 == 0;
            EXPECT_EQ(picture.At(x, y), orange ? kOrangeRgb : kCyanRgb) << x << "," << y;
        }
    }
}

// A camera whose frames go from Bgra32 to a YCbCr layout at the same size
// (a format change, or a reconnect that gets its native format) keeps true
// colours in both buffers, whichever client format the Bgra32 frames used.
TEST_F(UploadTest, ASameSizeSwitchFromBgraToYCbCrKeepsRedAndBlue) {
    int slot = 0;
    for (const render::UploadFormat format :
         {render::UploadFormat::Bgra, render::UploadFormat::Rgba}) {
        render::PictureStore::ForCurrentContext().SetUploadFormat(format);
        for (const PixelLayout layout :
             {PixelLayout::Packed422, PixelLayout::Yuy2, PixelLayout::Nv12}) {
            const int k = slot++;
            auto source = AttachSource(k, "test:switch" + std::to_string(k));
            const auto picture = [&] { return ShownPicture(k); };
            for (int i = 0; i < 2; ++i) { // both buffers take a Bgra32 frame
                source->PublishSolid(4, 2, 200, 30, 30);
                ASSERT_TRUE(Poll(k));
                EXPECT_EQ(picture().At(1, 1), (Rgba8{200, 30, 30, 255}));
            }
            for (int i = 0; i < 2; ++i) { // then both a YCbCr frame of the same size
                if (layout == PixelLayout::Nv12) {
                    PublishNv12(*source, 4, 2, kOrange.y, {{kOrange, kOrange}});
                } else {
                    const CaptureFrame shape = Shape422(layout, 4, 2);
                    const Pair pair{kOrange.y, kOrange.y, kOrange.cb, kOrange.cr};
                    source->Publish(shape,
                                    Packed422Bytes(layout, shape, {{pair, pair}, {pair, pair}}));
                }
                ASSERT_TRUE(Poll(k));
                const Picture shown = picture();
                for (const Rgba8& c : shown.pixels) {
                    ASSERT_EQ(c, kOrangeRgb) << "layout " << static_cast<int>(layout) << " format "
                                             << static_cast<int>(format) << " frame " << i;
                }
            }
        }
    }
    render::PictureStore::ForCurrentContext().SetUploadFormat(render::UploadFormat::Preferred);
}

// Each job's lean program (a layout, a fade and its second layout, a label and
// border) draws exactly the picture of the generic program, enlarged and
// shrunk.
TEST_F(UploadTest, LeanProgramsDrawTheSamePicturesAsTheGenericOne) {
    std::vector<std::uint8_t> bytes(16 * 8 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(16 + (i * 37) % 220);
    }
    auto rgba = AttachSource(0, "test:rgba");
    rgba->PublishBgra(16, 8, bytes);
    ASSERT_TRUE(Poll(0));
    auto uyvy = AttachSource(1, "test:uyvy");
    uyvy->Publish(Shape422(PixelLayout::Packed422, 16, 8), bytes);
    ASSERT_TRUE(Poll(1));
    auto yuy2 = AttachSource(2, "test:yuy2");
    yuy2->Publish(Shape422(PixelLayout::Yuy2, 16, 8), bytes);
    ASSERT_TRUE(Poll(2));
    auto nv12 = AttachSource(3, "test:nv12");
    PublishNv12(*nv12, 16, 8, 120,
                {{kOrange, kCyan, kOrange, kCyan},
                 {kCyan, kOrange, kCyan, kOrange},
                 {kOrange, kOrange, kCyan, kCyan},
                 {kCyan, kCyan, kOrange, kOrange}});
    ASSERT_TRUE(Poll(3));
    render::CompositeOptions overlay;
    overlay.borderPx = 1.0f;
    overlay.borderColor[0] = 1.0f;
    overlay.borderColor[3] = 1.0f;
    overlay.outsideBlack = 1;
    // Each layout alone, a fade between two YCbCr layouts, a tile with its
    // border and a deinterlaced layer (a program is compiled per job: few
    // jobs keep the test short), enlarged and shrunk to each anti-aliasing
    // level (16 x 8 into 40 x 20: one tap; into 8 x 4: the 2 x 2 box; into
    // 5 x 3: the 4 x 4 box, whose 4:2:2 boxes lie in one column; into 3 x 2:
    // in two), each level a program of its own.
    struct Job {
        int a, b;
        bool overlay;
        bool deinterlace;
    };
    const Job jobs[] = {{0, -1, false, false}, {1, -1, false, false}, {2, -1, false, false},
                        {3, -1, false, false}, {2, 3, false, false},  {3, -1, true, false},
                        {2, -1, false, true}};
    const std::pair<int, int> sizes[] = {{40, 20}, {8, 4}, {5, 3}, {3, 2}};
    for (const auto& [w, h] : sizes) {
        for (const Job& job : jobs) {
            render::LayerDesc layerA =
                render::CameraLayer(PictureOf(job.a), render::PictureSettings{});
            layerA.deinterlace = job.deinterlace ? 1 : 0;
            const render::LayerDesc layerB =
                job.b >= 0 ? render::CameraLayer(PictureOf(job.b), render::PictureSettings{})
                           : render::LayerDesc{};
            const float mix = job.b >= 0 ? 0.375f : 0.0f;
            const render::CompositeOptions options =
                job.overlay ? overlay : render::CompositeOptions{};
            MakeOutput(w, h);
            render::DrawComposite(render::RendererProbe::CompositeShader(Renderer()), layerA,
                                  layerB, mix, options, 0, 0, w, h, false);
            const Picture generic = ReadOutput();
            MakeOutput(w, h);
            render::RendererProbe::Composite(Renderer())
                .NewFrame(); // one lean compile per host frame
            render::DrawComposite(render::RendererProbe::Composite(Renderer()), layerA, layerB, mix,
                                  options, 0, 0, w, h, false);
            const Picture lean = ReadOutput();
            EXPECT_EQ(lean.pixels, generic.pixels)
                << w << "x" << h << " a " << job.a << " b " << job.b << " overlay " << job.overlay
                << " deinterlace " << job.deinterlace;
        }
    }
    // 7 jobs at 4 sizes (at 3 x 2 a picture also covers its viewport's pixel
    // centres, which 5 x 3's does not).
    EXPECT_EQ(render::RendererProbe::Composite(Renderer()).LeanCount(), 28);
}

// The samples of a w x h YCbCr picture, pixel by pixel: its luma, and the
// chroma of the pair (4:2:2) or 2 x 2 block (NV12) holding it.
struct YccPicture {
    int width, height;
    std::vector<std::uint8_t> y, cb, cr;
};

// Each pixel's colour as a conversion pass gives it (BT.709, video range):
// the odd pixel of a 4:2:2 pair takes the mean chroma of its pair and the
// next (the last pair its own); an NV12 pixel its block's.
std::vector<Rgba8> ConvertedPixels(const YccPicture& p, bool pairs) {
    std::vector<Rgba8> rgb;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const auto at = [&](const std::vector<std::uint8_t>& v, int px) {
                return v[static_cast<std::size_t>(y * p.width + px)];
            };
            double cb = at(p.cb, x);
            double cr = at(p.cr, x);
            if (pairs && x % 2 == 1 && x + 1 < p.width) {
                cb = 0.5 * (cb + at(p.cb, x + 1));
                cr = 0.5 * (cr + at(p.cr, x + 1));
            }
            const double Y = (at(p.y, x) - 16) / 219.0;
            const double U = (cb - 128) / 224.0;
            const double V = (cr - 128) / 224.0;
            rgb.push_back({To8(Y + 1.5748 * V), To8(Y - 0.187324 * U - 0.468124 * V),
                           To8(Y + 1.8556 * U), 255});
        }
    }
    return rgb;
}

// YCbCr layers sampled as their bytes lie give, at every anti-aliasing level,
// the picture of their pixels converted one by one and uploaded as RGBA:
// read exactly at 1:1 and by one tap enlarged or a little shrunk (random
// samples, so a wrong pixel, pair, block, row or weight shows), and averaged
// by boxes when shrunk 2 and 4 times (gentle gradients: a YCbCr box lies on
// whole pairs or blocks and may sit a pixel from the RGBA box, and takes a
// pair's own chroma). Within 2 of 255, away from the picture's edges.
TEST_F(UploadTest, YCbCrLayersDrawThePictureOfTheirConvertedPixelsAtEveryLevel) {
    constexpr int W = 24;
    constexpr int H = 12;
    std::uint32_t seed = 12345;
    const auto random = [&seed](int lo, int hi) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(lo + static_cast<int>((seed >> 8) % (hi - lo + 1)));
    };
    const auto makePicture = [&](bool gradient, int chromaW, int chromaH) {
        YccPicture p{W, H, {}, {}, {}};
        std::vector<std::uint8_t> blockCb(chromaW * chromaH);
        std::vector<std::uint8_t> blockCr(chromaW * chromaH);
        for (int b = 0; b < chromaW * chromaH; ++b) {
            const int bx = b % chromaW;
            const int by = b / chromaW;
            blockCb[b] = gradient ? static_cast<std::uint8_t>(112 + bx + by) : random(108, 148);
            blockCr[b] = gradient ? static_cast<std::uint8_t>(146 - bx) : random(108, 148);
        }
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                p.y.push_back(gradient ? static_cast<std::uint8_t>(70 + x / 2 + y / 2)
                                       : random(60, 180));
                const int b = (chromaH == H ? y : y / 2) * chromaW + x / 2;
                p.cb.push_back(blockCb[static_cast<std::size_t>(b)]);
                p.cr.push_back(blockCr[static_cast<std::size_t>(b)]);
            }
        }
        return p;
    };
    const auto bgraOf = [](const std::vector<Rgba8>& rgb) {
        std::vector<std::uint8_t> bytes;
        for (const Rgba8& c : rgb) {
            bytes.insert(bytes.end(), {c.b, c.g, c.r, c.a});
        }
        return bytes;
    };
    const auto bytes422 = [](const YccPicture& p, PixelLayout layout) {
        std::vector<std::vector<Pair>> rows(static_cast<std::size_t>(p.height));
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; x += 2) {
                const auto i = static_cast<std::size_t>(y * p.width + x);
                rows[static_cast<std::size_t>(y)].push_back({p.y[i], p.y[i + 1], p.cb[i], p.cr[i]});
            }
        }
        return Packed422Bytes(layout, Shape422(layout, p.width, p.height), rows);
    };
    const auto publishNv12 = [](ScriptedSource& source, const YccPicture& p) {
        CaptureFrame shape;
        shape.layout = static_cast<std::int32_t>(PixelLayout::Nv12);
        shape.width = p.width;
        shape.height = p.height;
        shape.rowBytes = p.width;
        shape.chromaRowBytes = p.width;
        std::vector<std::uint8_t> bytes(p.y);
        for (int y = 0; y < p.height; y += 2) {
            for (int x = 0; x < p.width; x += 2) {
                const auto i = static_cast<std::size_t>(y * p.width + x);
                bytes.insert(bytes.end(), {p.cb[i], p.cr[i]});
            }
        }
        source.Publish(shape, bytes);
        source.frame.chroma = source.frame.pixels + p.y.size();
    };

    struct Size {
        int w, h;
        bool gradient; // the boxes' sizes compare gradients
    };
    const Size sizes[] = {
        {24, 12, false}, {36, 18, false}, {22, 11, false}, {12, 6, true}, {6, 3, true}};
    // Layout k's RGBA picture in slot 2 k, its YCbCr one in slot 2 k + 1.
    std::shared_ptr<ScriptedSource> sources[6];
    for (int k = 0; k < 6; ++k) {
        sources[k] = AttachSource(k, "test:cam" + std::to_string(k));
    }
    for (const bool gradient : {false, true}) {
        for (const int layout : {1, 2, 3}) {
            const bool nv12 = layout == 3;
            const int slot = 2 * (layout - 1);
            const YccPicture p = makePicture(gradient, W / 2, nv12 ? H / 2 : H);
            sources[slot]->PublishBgra(W, H, bgraOf(ConvertedPixels(p, !nv12)));
            ASSERT_TRUE(Poll(slot));
            ScriptedSource& ycc = *sources[slot + 1];
            if (nv12) {
                publishNv12(ycc, p);
            } else {
                const PixelLayout packed = layout == 1 ? PixelLayout::Packed422 : PixelLayout::Yuy2;
                ycc.Publish(Shape422(packed, W, H), bytes422(p, packed));
            }
            ASSERT_TRUE(Poll(slot + 1));
            for (const Size& size : sizes) {
                if (size.gradient != gradient) {
                    continue;
                }
                Picture drawn[2];
                for (int i = 0; i < 2; ++i) {
                    MakeOutput(size.w, size.h);
                    // The lean program of the job, as on air (one build a host frame).
                    render::RendererProbe::Composite(Renderer()).NewFrame();
                    render::DrawComposite(
                        render::RendererProbe::Composite(Renderer()),
                        render::CameraLayer(PictureOf(slot + i), render::PictureSettings{}),
                        render::LayerDesc{}, 0.0f, render::CompositeOptions{}, 0, 0, size.w, size.h,
                        false);
                    drawn[i] = ReadOutput();
                }
                int worst = 0;
                for (int y = 1; y + 1 < size.h; ++y) {
                    for (int x = 1; x + 1 < size.w; ++x) {
                        const Rgba8 a = drawn[0].At(x, y);
                        const Rgba8 b = drawn[1].At(x, y);
                        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g),
                                          std::abs(a.b - b.b), std::abs(a.a - b.a)});
                        EXPECT_TRUE(Near(a, b, 2))
                            << "layout " << layout << " into " << size.w << "x" << size.h << " at "
                            << x << "," << y << ": RGBA " << a << " YCbCr " << b;
                    }
                }
                RecordProperty("worst_" + std::to_string(layout) + "_" + std::to_string(size.w),
                               worst);
            }
        }
    }
}

// A host frame compiles at most one lean program: a view that needs several
// new jobs at once draws the others with the generic program (the same
// picture) and builds theirs in later frames, so no frame waits for them all.
TEST_F(UploadTest, AHostFrameCompilesAtMostOneLeanProgram) {
    std::vector<std::uint8_t> bytes(16 * 8 * 4, 90);
    auto rgba = AttachSource(0, "test:rgba");
    rgba->PublishBgra(16, 8, bytes);
    ASSERT_TRUE(Poll(0));
    auto yuy2 = AttachSource(1, "test:yuy2");
    yuy2->Publish(Shape422(PixelLayout::Yuy2, 16, 8), bytes);
    ASSERT_TRUE(Poll(1));
    const render::LayerDesc layers[] = {
        render::CameraLayer(PictureOf(0), render::PictureSettings{}),
        render::CameraLayer(PictureOf(1), render::PictureSettings{})};
    MakeOutput(16, 8);
    render::RendererProbe::Composite(Renderer()).NewFrame();
    for (const render::LayerDesc& layer : layers) {
        render::DrawComposite(render::RendererProbe::Composite(Renderer()), layer,
                              render::LayerDesc{}, 0.0f, render::CompositeOptions{}, 0, 0, 16, 8,
                              false);
    }
    EXPECT_EQ(render::RendererProbe::Composite(Renderer()).LeanCount(), 1);
    render::RendererProbe::Composite(Renderer()).NewFrame();
    for (const render::LayerDesc& layer : layers) {
        render::DrawComposite(render::RendererProbe::Composite(Renderer()), layer,
                              render::LayerDesc{}, 0.0f, render::CompositeOptions{}, 0, 0, 16, 8,
                              false);
    }
    EXPECT_EQ(render::RendererProbe::Composite(Renderer()).LeanCount(), 2);
}

} // namespace
} // namespace rendertest
