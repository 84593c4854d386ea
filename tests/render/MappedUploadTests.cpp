// Uploads from mapped pixel buffers against uploads from client memory: the
// same frames give the same pictures, texel for texel, and only the client
// path has the render thread hand the driver bytes of its own. The sources
// are scripted ones that take lent memory and copy each frame into it, as a
// capture thread does.
#include "RenderFixture.h"

#include "render/PictureStore.h"
#include "render/PixelBufferRing.h"
#include "support/PictureStoreProbe.h"
#include "support/RendererProbe.h"
#include "TestHost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rendertest {
namespace {

using zelvane::CaptureFrame;
using zelvane::PixelLayout;

struct LayoutCase {
    const char* name;
    PixelLayout layout;
    int width;
    int height;
    int pad; // bytes after each row, a multiple of 4
};

// The bytes of a frame of `c`: every byte from a fixed pseudo-random
// sequence, padding included, so a row or plane read from a wrong offset
// shows.
CaptureFrame ShapeOf(const LayoutCase& c, std::vector<std::uint8_t>& bytes, std::uint32_t seed) {
    CaptureFrame shape;
    shape.layout = static_cast<std::int32_t>(c.layout);
    shape.width = c.width;
    shape.height = c.height;
    int picture = c.width * 4;
    if (c.layout == PixelLayout::Nv12) {
        picture = (c.width + 3) / 4 * 4;
    } else if (c.layout != PixelLayout::Bgra32) {
        picture = (c.width + 1) / 2 * 4;
    }
    shape.rowBytes = picture + c.pad;
    std::size_t size = static_cast<std::size_t>(shape.rowBytes) * c.height;
    if (c.layout == PixelLayout::Nv12) {
        shape.chromaRowBytes = shape.rowBytes;
        size += static_cast<std::size_t>(shape.chromaRowBytes) * ((c.height + 1) / 2);
    }
    bytes.resize(size);
    std::uint32_t state = seed;
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return shape;
}

void Publish(ScriptedSource& source, const CaptureFrame& shape,
             const std::vector<std::uint8_t>& bytes) {
    source.Publish(shape, bytes);
    if (shape.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        source.frame.chroma =
            source.frame.pixels + static_cast<std::size_t>(shape.rowBytes) * shape.height;
    }
}

std::uint64_t TexelBytes(const LayoutCase& c) {
    const auto w = static_cast<std::uint64_t>(c.width);
    const auto h = static_cast<std::uint64_t>(c.height);
    switch (c.layout) {
    case PixelLayout::Bgra32:
        return w * h * 4;
    case PixelLayout::Nv12:
        return w * h + (w + 1) / 2 * 2 * ((h + 1) / 2);
    default:
        return w / 2 * 4 * h;
    }
}

const LayoutCase kCases[] = {
    {"BGRA32", PixelLayout::Bgra32, 70, 38, 16},
    {"YUY2", PixelLayout::Yuy2, 70, 38, 8},
    {"UYVY", PixelLayout::Packed422, 64, 37, 0},
    {"NV12", PixelLayout::Nv12, 70, 39, 12},
};

class MappedUploadTest : public RenderTest {
protected:
    render::PictureStore& Store() { return *render::RendererProbe::Store(Renderer()); }

    // Publishes frames of `c` into slot k's source and polls them until one
    // was copied into the lent memory; false when none is within a few
    // frames (the ring is made by the first poll and sized by the first
    // frame that did not fit).
    bool PollUntilMapped(int k, ScriptedSource& source, const std::vector<std::uint8_t>& bytes,
                         const CaptureFrame& shape) {
        for (int i = 0; i < 4; ++i) {
            const int lent = source.lentFrames;
            Publish(source, shape, bytes);
            if (!Poll(k)) {
                return false;
            }
            if (source.lentFrames > lent) {
                return true;
            }
        }
        return false;
    }
};

TEST(MappedUploadChoice, MappedBuffersNeedGl44OrTheBufferStorageExtension) {
    struct Case {
        int major, minor;
        bool extension;
        bool mapped;
    };
    const Case cases[] = {
        {4, 1, false, false}, {4, 3, false, false}, {4, 4, false, true},
        {4, 6, false, true},  {4, 1, true, true},   {3, 3, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render::MappedUploadsSupported(c.major, c.minor, c.extension), c.mapped)
            << c.major << "." << c.minor << " extension " << c.extension;
    }
}

// The store chooses by the context it was made in: llvmpipe's 4.5 core
// context has buffer storage (a context made with the extension switched off
// chooses client memory; see the plugin-level test run without it).
TEST_F(MappedUploadTest, TheStoreUsesMappedBuffersWhereTheContextHasThem) {
    EXPECT_EQ(Store().MappedUploads(), render::CurrentContextSupportsMappedUploads());
}

// Each layout: a frame that went up from the mapped ring and the same frame
// from client memory show identical pictures; the ring's upload hands the
// driver no byte from client memory, the client path hands it every texel.
TEST_F(MappedUploadTest, BothPathsShowIdenticalPicturesAndOnlyTheClientPathCopies) {
    if (!Store().MappedUploads()) {
        GTEST_SKIP() << "this context has no buffer storage";
    }
    int next = 0;
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes;
        const CaptureFrame shape = ShapeOf(c, bytes, 7u + static_cast<std::uint32_t>(next));

        // Mapped: a source that takes the lent ring.
        const int mappedSlot = next++;
        auto mappedSource = AttachSource(mappedSlot, std::string("test:mapped-") + c.name);
        mappedSource->takesMemory = true;
        Publish(*mappedSource, shape, bytes);
        ASSERT_TRUE(Poll(mappedSlot));
        ASSERT_NE(mappedSource->memory, nullptr) << "no memory lent";
        const std::uint64_t clientBefore = Store().ClientMemoryBytes();
        const std::uint64_t mappedBefore = Store().MappedBufferBytes();
        std::uint64_t clientDuring = clientBefore;
        // The frames before the first one in the ring go up from client
        // memory; only the last poll below counts.
        for (int i = 0; i < 4 && mappedSource->lentFrames == 0; ++i) {
            clientDuring = Store().ClientMemoryBytes();
            Publish(*mappedSource, shape, bytes);
            ASSERT_TRUE(Poll(mappedSlot));
        }
        ASSERT_GT(mappedSource->lentFrames, 0) << "no frame was copied into the ring";
        EXPECT_EQ(Store().ClientMemoryBytes(), clientDuring);
        EXPECT_EQ(Store().MappedBufferBytes() - mappedBefore, TexelBytes(c));
        const Picture fromRing = ShownPicture(mappedSlot);

        // Client memory: a store that lends nothing to entries made now.
        render::PictureStoreProbe::UseClientMemory(Store());
        const int clientSlot = next++;
        auto clientSource = AttachSource(clientSlot, std::string("test:client-") + c.name);
        clientSource->takesMemory = true;
        const std::uint64_t clientStart = Store().ClientMemoryBytes();
        const std::uint64_t mappedStart = Store().MappedBufferBytes();
        Publish(*clientSource, shape, bytes);
        ASSERT_TRUE(Poll(clientSlot));
        EXPECT_EQ(clientSource->memory, nullptr);
        EXPECT_EQ(clientSource->lentFrames, 0);
        EXPECT_EQ(Store().ClientMemoryBytes() - clientStart, TexelBytes(c));
        EXPECT_EQ(Store().MappedBufferBytes(), mappedStart);
        const Picture fromClient = ShownPicture(clientSlot);

        ASSERT_EQ(fromRing.width, c.width);
        ASSERT_EQ(fromRing.height, c.height);
        ASSERT_EQ(fromClient.width, fromRing.width);
        ASSERT_EQ(fromClient.height, fromRing.height);
        int differing = 0;
        for (std::size_t i = 0; i < fromRing.pixels.size(); ++i) {
            differing += fromRing.pixels[i] == fromClient.pixels[i] ? 0 : 1;
        }
        EXPECT_EQ(differing, 0);
        if (differing != 0) {
            SavePng(fromRing, std::string("mapped_") + c.name + ".png");
            SavePng(fromClient, std::string("client_") + c.name + ".png");
        }
        // The next case's mapped source is lent a ring again.
        render::PictureStoreProbe::UseContextChoice(Store());
    }
}

// While every region is held (by frames someone still keeps), the source
// copies into its own memory and the frame goes up from client memory; once
// the holders let go and the GPU is done, regions are handed out again.
TEST_F(MappedUploadTest, AFrameFindingNoFreeRegionGoesUpFromClientMemory) {
    if (!Store().MappedUploads()) {
        GTEST_SKIP() << "this context has no buffer storage";
    }
    const LayoutCase c{"BGRA32", PixelLayout::Bgra32, 32, 16, 0};
    std::vector<std::uint8_t> bytes;
    const CaptureFrame shape = ShapeOf(c, bytes, 3u);
    auto source = AttachSource(0);
    source->takesMemory = true;
    ASSERT_TRUE(PollUntilMapped(0, *source, bytes, shape));

    // Keep every frame: each new one needs another region.
    std::vector<CaptureFrame> held{source->frame};
    while (held.size() < render::PixelBufferRing::kRegions) {
        const int lent = source->lentFrames;
        Publish(*source, shape, bytes);
        ASSERT_EQ(source->lentFrames, lent + 1) << "a free region was not handed out";
        ASSERT_TRUE(Poll(0));
        held.push_back(source->frame);
    }
    const int lent = source->lentFrames;
    const std::uint64_t clientBefore = Store().ClientMemoryBytes();
    Publish(*source, shape, bytes);
    EXPECT_EQ(source->lentFrames, lent) << "a held region was handed out again";
    ASSERT_TRUE(Poll(0));
    EXPECT_EQ(Store().ClientMemoryBytes() - clientBefore, TexelBytes(c));

    // Let go; the transfers finish; the next poll reclaims the regions.
    held.clear();
    glFinish();
    Publish(*source, shape, bytes);
    ASSERT_TRUE(Poll(0));
    Publish(*source, shape, bytes);
    EXPECT_GT(source->lentFrames, lent);
}

// A source is lent mapped memory only while one context alone uses it: a
// second context's store withdraws it, refuses the frame still lying in the
// first context's ring (that memory is the other context's, and may go with
// it) and uploads the next frames from client memory, as the first context
// does from then on.
TEST_F(MappedUploadTest, ASecondContextWithdrawsTheMemoryAndBothUploadFromClientMemory) {
    if (!Store().MappedUploads()) {
        GTEST_SKIP() << "this context has no buffer storage";
    }
    const LayoutCase c{"NV12", PixelLayout::Nv12, 32, 18, 0};
    std::vector<std::uint8_t> bytes;
    const CaptureFrame shape = ShapeOf(c, bytes, 11u);
    auto source = AttachSource(0);
    source->takesMemory = true;
    ASSERT_TRUE(PollUntilMapped(0, *source, bytes, shape));
    const int lent = source->lentFrames;

    {
        std::string error;
        auto other = zelvane::testhost::GLContext::Create(32, 32, &error);
        ASSERT_NE(other, nullptr) << error;
        render::PictureStore& second = render::PictureStore::ForCurrentContext();
        ASSERT_NE(&second, &Store());
        second.AddUser();
        render::SourcePicture* entry = second.Acquire(source);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(source->memory, nullptr) << "still lent with two contexts";
        EXPECT_FALSE(second.Update(*entry, source->frame)) << "read the first context's ring";
        Publish(*source, shape, bytes);
        EXPECT_EQ(source->lentFrames, lent);
        EXPECT_TRUE(second.Update(*entry, source->frame));
        EXPECT_EQ(second.ClientMemoryBytes(), TexelBytes(c));
        EXPECT_EQ(second.MappedBufferBytes(), 0u);
        second.Release(entry);
        second.RemoveUser(nullptr);
    }
    EnsureContext();
    const std::uint64_t clientBefore = Store().ClientMemoryBytes();
    const std::uint64_t mappedBefore = Store().MappedBufferBytes();
    Publish(*source, shape, bytes);
    ASSERT_TRUE(Poll(0));
    EXPECT_EQ(source->lentFrames, lent);
    EXPECT_EQ(Store().ClientMemoryBytes() - clientBefore, TexelBytes(c));
    EXPECT_EQ(Store().MappedBufferBytes(), mappedBefore);
}

// A pixel-unpack buffer the host left bound is not where either path reads
// from (client pointers would be taken as offsets into it), and it is bound
// again afterwards.
TEST_F(MappedUploadTest, AnUnpackBufferTheHostLeftBoundIsNeitherReadNorChanged) {
    for (const bool lending : {false, true}) {
        SCOPED_TRACE(lending ? "mapped ring" : "client memory");
        if (lending && !Store().MappedUploads()) {
            continue;
        }
        GLuint hostBuffer = 0;
        glGenBuffers(1, &hostBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, hostBuffer);
        const std::vector<std::uint8_t> junk(std::size_t{1} << 16, 0x5A);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(junk.size()), junk.data(),
                     GL_STATIC_DRAW);

        const int k = lending ? 1 : 0;
        auto source = AttachSource(k, lending ? "test:lending" : "test:own");
        source->takesMemory = lending;
        const LayoutCase c{"BGRA32", PixelLayout::Bgra32, 16, 8, 0};
        std::vector<std::uint8_t> bytes;
        const CaptureFrame shape = ShapeOf(c, bytes, 5u);
        for (std::size_t i = 3; i < bytes.size(); i += 4) {
            bytes[i] = 255; // opaque
        }
        if (lending) {
            ASSERT_TRUE(PollUntilMapped(k, *source, bytes, shape));
        } else {
            Publish(*source, shape, bytes);
            ASSERT_TRUE(Poll(k));
        }
        GLint bound = 0;
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), hostBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        const Picture shown = ShownPicture(k);
        ASSERT_EQ(shown.width, c.width);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t* p = &bytes[static_cast<std::size_t>(y * c.width + x) * 4];
                wrong += shown.At(x, y) == Rgba8{p[2], p[1], p[0], p[3]} ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0);
        glDeleteBuffers(1, &hostBuffer);
    }
}

// Frames the render thread never took (a camera faster than the host's
// frames) give their regions back at once: a source publishing many frames
// between two polls keeps copying into the ring, and the last one goes up
// from it.
TEST_F(MappedUploadTest, FramesSupersededBeforeAnyUploadLeaveTheirRegionsFree) {
    if (!Store().MappedUploads()) {
        GTEST_SKIP() << "this context has no buffer storage";
    }
    const LayoutCase c{"YUY2", PixelLayout::Yuy2, 32, 16, 0};
    std::vector<std::uint8_t> bytes;
    const CaptureFrame shape = ShapeOf(c, bytes, 13u);
    auto source = AttachSource(0);
    source->takesMemory = true;
    ASSERT_TRUE(PollUntilMapped(0, *source, bytes, shape));
    const int lent = source->lentFrames;
    constexpr int kFrames = 3 * static_cast<int>(render::PixelBufferRing::kRegions);
    for (int i = 0; i < kFrames; ++i) {
        Publish(*source, shape, bytes);
    }
    EXPECT_EQ(source->lentFrames, lent + kFrames);
    const std::uint64_t clientBefore = Store().ClientMemoryBytes();
    ASSERT_TRUE(Poll(0));
    EXPECT_EQ(Store().ClientMemoryBytes(), clientBefore);
}

} // namespace
} // namespace rendertest
