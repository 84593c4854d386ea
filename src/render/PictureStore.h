// The camera pictures on the GPU, shared by every instance that draws in the
// same GL context: one entry per capture source, holding the newest uploaded
// frame. The first instance that needs a frame uploads it; the others draw
// from the same texture. Within one host frame (see BeginFrame) a source is
// uploaded at most once: instances drawing later in that host frame show the
// picture the first one showed (uploaded, or found as it was) even when a
// newer frame has arrived since, and they judge the source by the state the
// first one saw (HostFrameState). Each entry has two buffers swapped per
// upload, so a frame never goes into a texture that draws still queued from
// the previous host frame may be reading (which would make the driver wait
// for them).
//
// Bgra32 frames are uploaded in the client format the driver prefers for
// GL_RGBA8: as GL_BGRA, or as GL_RGBA with red and blue swapped back by the
// texture's swizzle; the picture is the same either way. Frames of the YCbCr
// layouts (Packed422, Yuy2, Nv12) go up raw, as their bytes lie, and are
// converted to RGB where the compositor samples them (no conversion pass);
// rows keep their stored order (bottomUp).
//
// Threads and lifetime: a store belongs to one GL context and is touched only
// by the thread that has that context current (a context is current on one
// thread at a time), so it needs no lock of its own; the registry of stores
// is guarded by its mutex. Instances count themselves in with AddUser (from
// InitGL) and out with RemoveUser (from DeInitGL); the last user's RemoveUser
// deletes every GL object of the store, in its own context. An entry is held
// by the slots that show it (Acquire / Release); the last Release deletes its
// textures. Nothing is ever deleted from another context.
//
// Uploads from memory the render thread does not copy: when the context can
// keep buffers mapped while the GPU reads them (PixelBufferRing.h), each
// entry lends its source a ring of mapped pixel-unpack buffers, and frames
// the source copied there go up from the bound buffer; everything else (the
// first frames, frames for which no region was free, sources that do not
// take lent memory, contexts without the extension) goes up from client
// memory as before. A source is lent memory only while one context alone
// uses it: when a second context's store takes an entry for it, the memory
// is withdrawn (the source moves its latest frame out of it) and that source
// goes up from client memory in both. A frame found in a region of a ring
// that is not the entry's own is refused once (its memory may belong to a
// context that is going away); the next frame lies in the source's own
// buffers. The lending record of every source is process-wide, guarded by
// its own mutex, and taken only when an entry is made or freed.
//
// The store also holds the context's composite programs (Programs()): the
// first user's InitGL builds them, every later user draws with them, and
// they go with the last user like the pictures.
#pragma once

#include "capture/CaptureModel.h"
#include "render/Compositor.h"
#include "render/PixelBufferRing.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace render {

// Which client format Bgra32 frames are uploaded in.
enum class UploadFormat {
    Preferred, // the driver's answer for GL_RGBA8, GL_BGRA when it has none
    Bgra,      // GL_BGRA, identity swizzle
    Rgba,      // GL_RGBA, red and blue swapped by the swizzle
};

// How a picture's samples lie in its textures (the compositor converts
// YCbCr where it samples).
enum class PictureLayout : std::int32_t {
    Rgba = 0, // pictureTexture: RGBA (Bgra32 frames)
    Uyvy = 1, // packedTexture: RGBA8, one texel per pixel pair, bytes Cb Y0 Cr Y1
    Yuy2 = 2, // packedTexture: RGBA8, one texel per pixel pair, bytes Y0 Cb Y1 Cr
    Nv12 = 3, // packedTexture: R8 luma, chromaTexture: RG8 Cb Cr per 2 x 2 block
};

// One of an entry's two sets of textures.
struct PictureBuffer {
    GLuint pictureTexture = 0;     // Bgra32 frames
    GLuint packedTexture = 0;      // YCbCr frames: packed 4:2:2, or the NV12 luma plane
    GLuint chromaTexture = 0;      // NV12 chroma plane
    std::int32_t textureWidth = 0; // storage of pictureTexture
    std::int32_t textureHeight = 0;
    std::int32_t packedWidth = 0; // storage of packedTexture (texels)
    std::int32_t packedHeight = 0;
    std::int32_t chromaWidth = 0; // storage of chromaTexture
    std::int32_t chromaHeight = 0;
    GLenum packedFormat = 0;                    // internal format of packedTexture's storage
    bool swizzled = false;                      // pictureTexture: red and blue swapped on sampling
    PictureLayout layout = PictureLayout::Rgba; // of the frame last uploaded here
    std::uint8_t rec601 = 0;                    // YCbCr: BT.601, else BT.709
    std::uint8_t fullRange = 0;                 // YCbCr: 0-255, else video range
    std::uint8_t stacked = 0;                   // packed 4:2:2: field after field
};

// The newest picture of one capture source in this context.
struct SourcePicture {
    std::weak_ptr<zelvane::CaptureSource> source; // identity only, never locked
    std::array<PictureBuffer, 2> buffers;
    std::int32_t current = 0; // buffer holding the picture
    std::uint64_t seq = 0;    // frame in the current buffer
    bool hasPicture = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t interlaced = 0;
    bool bottomUp = false; // texture row 0 holds the bottom row
    float aspect = 1.0f;
    std::int32_t users = 0; // slots holding the entry
    // The last host frame (store generation) that showed the current
    // picture, and the user that showed it there first (by uploading it or
    // by taking it as it was).
    std::uint64_t generation = 0;
    const void* uploader = nullptr;
    // The source's state (an InputState value) as the first user to ask in
    // host frame `stateGeneration` saw it.
    std::int32_t state = 0;
    std::uint64_t stateGeneration = 0;
    // The mapped buffers lent to the source; null when none are.
    std::unique_ptr<PixelBufferRing> ring;
    bool lending = false; // counted in the source's lending record
};

class PictureStore {
public:
    // The store of the GL context current on the calling thread, made on
    // first use.
    static PictureStore& ForCurrentContext();

    // The first user (from InitGL, context current) decides whether frames
    // go up from mapped buffers where the source takes them.
    void AddUser();

    // `user` begins a frame. A host draws the instances of a context in
    // turn, each once per host frame, in an order it keeps; the store learns
    // that order from the draws. A new host frame begins when `user` already
    // drew in the current one, or when it comes before, in that order, a user
    // that drew in the current one (it skipped host frames and is back in its
    // place, at the start of the next host frame). Otherwise `user` draws
    // within the host frame that is running; a user drawing for the first
    // time takes its place after the last one that drew. `drawnGeneration`
    // is the user's record of the host frame it last drew in (0 before its
    // first frame). `user` is an identity only, never dereferenced.
    void BeginFrame(const void* user, std::uint64_t& drawnGeneration);
    // `user` leaves the store (its place in the drawing order with it). The
    // last user frees every GL object of the store (its context must be
    // current) and the store itself: the reference is dangling afterwards.
    void RemoveUser(const void* user);

    // The entry of `source`, held once more; null for no source.
    SourcePicture* Acquire(const std::shared_ptr<zelvane::CaptureSource>& source);
    // Gives back a hold; the last one deletes the entry's textures.
    void Release(SourcePicture* picture);
    // True when `picture` is the entry of `source`.
    static bool Holds(const SourcePicture* picture,
                      const std::shared_ptr<zelvane::CaptureSource>& source);

    // Brings `frame` into the entry for `user` unless its seq is already
    // there, or, when `shareHostFrame`, another user already uploaded a frame
    // of this source in the current host frame (then every user of the host
    // frame shows that one picture, and the newer frame waits for the next
    // host frame). False when the frame is refused (bad size, layout or
    // stride), or, when `shareHostFrame`, when another user found no frame
    // of a source without a picture in this host frame (NoteNoFrame); both
    // leave the previous picture in place.
    bool Update(SourcePicture& picture, const zelvane::CaptureFrame& frame,
                const void* user = nullptr, bool shareHostFrame = false);
    // `user` shows the entry's current picture in the current host frame
    // without taking a new frame: the other users of this host frame then
    // show it too (see Update), even when a newer frame arrives before they
    // draw.
    void NoteShown(SourcePicture& picture, const void* user);
    // `user` found no frame of `picture`'s source, which has no picture yet:
    // the first user of a host frame to find none makes the host frame one
    // without a picture of it, and a frame arriving before the others draw
    // waits for the next host frame (see Update).
    void NoteNoFrame(SourcePicture& picture, const void* user);
    // The entry of `source` that some slot holds; null when none does.
    SourcePicture* Find(const std::shared_ptr<zelvane::CaptureSource>& source);
    // The state of `picture`'s source in the current host frame: the one
    // the first user to ask in it observed, so every user of a host frame
    // judges the camera alike (a signal lost, or back, between two draws
    // changes what the next host frame shows, not the rest of this one).
    // `observed` is the source's state as the caller reads it now.
    std::int32_t HostFrameState(SourcePicture& picture, std::int32_t observed);

    void SetUploadFormat(UploadFormat format) { format_ = format; }
    // The client format Bgra32 frames go up in (GL_BGRA or GL_RGBA).
    GLenum BgraClientFormat();
    // Frames uploaded into this store since it was made.
    std::uint64_t UploadCount() const { return uploads_; }
    // Whether entries lend their sources mapped buffers (chosen by the first
    // AddUser).
    bool MappedUploads() const { return mapped_; }
    // Bytes of picture the render thread handed the driver from client
    // memory (which the driver copies on this thread), and bytes that went
    // up from mapped buffers the capture side wrote, since the store was
    // made.
    std::uint64_t ClientMemoryBytes() const { return clientBytes_; }
    std::uint64_t MappedBufferBytes() const { return mappedBytes_; }
    // The composite programs of this context, shared by its users.
    CompositePrograms& Programs() { return programs_; }
    const CompositePrograms& Programs() const { return programs_; }
    // The current host frame of the context (see BeginFrame).
    std::uint64_t HostFrame() const { return generation_; }

private:
    // Tests choose the client-memory path (tests/support/PictureStoreProbe.h).
    friend class PictureStoreProbe;

    static void FreeBuffers(SourcePicture& picture);
    // Lends a new entry's source a ring when this store uses mapped buffers
    // and no other context uses the source; withdraws another context's.
    void Lend(SourcePicture& picture, const std::shared_ptr<zelvane::CaptureSource>& source);
    // Ends the entry's lending (before its ring is released).
    static void EndLending(SourcePicture& picture);

    std::vector<std::unique_ptr<SourcePicture>> pictures_;
    std::int32_t users_ = 0;
    UploadFormat format_ = UploadFormat::Preferred;
    GLenum preferred_ = 0; // 0 until asked
    std::uint64_t uploads_ = 0;
    bool mapped_ = false;
    std::uint64_t clientBytes_ = 0;
    std::uint64_t mappedBytes_ = 0;
    CompositePrograms programs_;
    // The current host frame.
    std::uint64_t generation_ = 1;
    // The users in the order they draw within a host frame, as last seen,
    // and the one that drew last (null when it left).
    std::vector<const void*> order_;
    const void* lastDrawer_ = nullptr;
};

} // namespace render
