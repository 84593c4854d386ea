// Persistently mapped pixel-unpack buffers lent to a capture source, so that
// the source's one copy of each frame lands in memory the driver transfers
// from: the render thread then only issues the transfer (glTexSubImage2D
// from the bound buffer) and copies no byte itself.
//
// Threads:
//  - The ring is created, used and destroyed on the render thread of one GL
//    context, with that context current for every call except the
//    constructor, the destructor, Memory, Locate and IsLentRegion.
//  - Its memory (Memory(), a zelvane::FrameMemory) is shared with the source
//    it is lent to: the source's capture thread calls Take on it. The
//    memory's `mutex` guards each region's state, address and size, the
//    largest request no region could meet, and `closed`; the render thread
//    takes it in Reclaim and Release, the capture thread in Take. No other
//    lock is taken while it is held, and no GL call is made under it.
//
// Lifetime of a region: Free (mapped, its last transfer finished) -> Lent
// (Take handed it out: the capture thread writes, then frames hold it through
// its token) -> back to Free in Reclaim once nobody holds the token and the
// fence of the last transfer from it has signalled (checked with timeout 0;
// the render thread never waits for it). Take also hands out again a Lent
// region that nobody holds and nobody transferred from (its frame was
// superseded before the render thread took it), so a camera faster than the
// host's frames keeps finding regions. When no region is free the source
// copies into its own buffers instead. A region is unmapped and its buffer
// deleted only in Release or to grow it, on the render thread, and only while
// nobody holds it; a region still held in Release stays mapped and its buffer
// name is left to the context (never touched from another context).
//
// GL state: every buffer is bound to GL_PIXEL_UNPACK_BUFFER for one
// operation and the previous binding is put back.
#pragma once

#include "capture/FrameMemory.h"

#include <GL/glew.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace render {

// True when a context of this version and these extensions can keep buffers
// mapped while the GPU reads them (GL 4.4, or GL_ARB_buffer_storage).
bool MappedUploadsSupported(int glMajor, int glMinor, bool hasBufferStorage);
// The same for the context current on the calling thread (through GLEW).
bool CurrentContextSupportsMappedUploads();

class RingMemory;

class PixelBufferRing {
public:
    static constexpr std::size_t kRegions = 4;

    PixelBufferRing();
    // No GL call: Release must have run (otherwise the buffers are left to
    // the context).
    ~PixelBufferRing();
    PixelBufferRing(const PixelBufferRing&) = delete;
    PixelBufferRing& operator=(const PixelBufferRing&) = delete;

    // What is lent to the source.
    std::shared_ptr<zelvane::FrameMemory> Memory() const;

    // Once per frame of the source, before it is uploaded: regions nobody
    // holds whose last transfer has finished become free again, and regions
    // too small for the frames asked for are replaced by larger ones (when
    // nobody holds them). Never waits for the GPU.
    void Reclaim();

    // Where `bytes` bytes at `first` lie when all of them are in one region
    // of this ring: its buffer, the offset of `first` in it and the region.
    struct Place {
        GLuint buffer = 0;
        std::uintptr_t offset = 0;
        std::size_t region = 0;
    };
    bool Locate(const std::uint8_t* first, std::size_t bytes, Place& place) const;
    // A transfer from `region` was issued: it is not handed out again before
    // the GPU has finished it.
    void Fence(std::size_t region);

    // Hands out no region any more and frees every region nobody holds (see
    // the header comment for a held one). Idempotent.
    void Release();

    // True when `owner` (a CaptureFrame's) holds a region of any ring, in
    // this context or another.
    static bool IsLentRegion(const std::shared_ptr<const std::uint8_t>& owner);

private:
    // Render thread only.
    struct Buffer {
        GLuint name = 0;
        GLsync fence = nullptr;
        std::uint8_t* base = nullptr; // mapped address, null when none
        std::size_t capacity = 0;
    };
    // Replaces region i's buffer with one of `size` bytes; false (and no
    // buffer) when the driver refuses.
    bool Grow(std::size_t i, std::size_t size);

    std::shared_ptr<RingMemory> memory_;
    std::array<Buffer, kRegions> buffers_{};
    bool released_ = false;
};

} // namespace render
