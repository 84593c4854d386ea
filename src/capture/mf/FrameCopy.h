// The one copy of a frame: from a locked Media Foundation output buffer into
// a pooled buffer, in the layout the reader delivers (32-bit RGB, YUY2, UYVY
// or NV12), rows kept in the order they lie in memory.
//
// Called on a source's capture thread (and by tests and benchmarks on theirs);
// the pool serialises itself. Nothing here allocates once the pool is warm.
#pragma once

#include "capture/CaptureModel.h"
#include "capture/mf/FramePool.h"
#include "capture/mf/MFPlatform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace zelvane {

// What the reader's current output type says about its buffers.
struct OutputShape {
    PixelLayout layout = PixelLayout::Bgra32; // Bgra32, Packed422, Yuy2 or Nv12
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // MF_MT_DEFAULT_STRIDE: bytes from one row to the next, negative when the
    // bottom row comes first in memory.
    std::int32_t stride = 0;
};

// Whether a picture of this size fits the frame record (32-bit signed row
// fields) and Media Foundation's 32-bit buffer lengths in every layout, so
// that no size arithmetic wraps.
bool SizeFitsFrame(std::uint32_t width, std::uint32_t height);

// Bytes of picture in one row (4 x width, 2 x width rounded up to whole
// pairs, or the width rounded up to whole pairs for NV12) and rows in memory
// (NV12 adds (height + 1) / 2 chroma rows).
std::int64_t PictureRowBytes(PixelLayout layout, std::uint32_t width);
std::int64_t PictureRows(PixelLayout layout, std::uint32_t height);

// What a locked buffer says about its picture: the distance between rows
// (Lock2D's pitch, or the output type's stride for Lock) and the bytes of
// valid data (GetCurrentLength).
struct BufferShape {
    std::int64_t pitch = 0;
    std::uint64_t length = 0;
    bool operator==(const BufferShape&) const = default;
};

// Buffer shapes a caller has seen to work with the current output type, one
// per lock path. A lock showing any other shape stops the copy before a byte
// is read (CopiedPicture::stopped), so that the caller can read the type
// again first.
struct KnownShapes {
    std::optional<BufferShape> lock2D;
    std::optional<BufferShape> lock;
};

struct CopiedPicture {
    // Where the picture went: a pool buffer, or a region of lent memory
    // (`lent`, from `lentFrom`); neither: the frame is dropped.
    std::shared_ptr<FramePool::Buffer> pixels;
    FrameRegion lent;
    const FrameMemory* lentFrom = nullptr;
    std::size_t bytes = 0;     // bytes of picture written
    std::int32_t rowBytes = 0; // bytes from one stored row to the next
    bool bottomUp = false;     // the bottom row is stored first
    // The buffer held the whole picture within its valid bytes (pixels may
    // still be null when no memory could be had).
    bool fits = false;
    // A lock showed a shape not in the caller's KnownShapes: nothing copied.
    bool stopped = false;
    std::optional<BufferShape> shape2D;   // what Lock2D showed, when it was locked
    std::optional<BufferShape> shapeLock; // what Lock showed, when that path was taken

    // The first byte of the copied picture; null when it was dropped.
    std::uint8_t* Data() const {
        return lent.bytes != nullptr ? lent.bytes : pixels ? pixels->data() : nullptr;
    }
};

// Copies the picture of `buffer`, reading only bytes the buffer says it
// holds. Through IMF2DBuffer::Lock2D when the buffer offers it, its pitch is
// positive (top row first) and every row, the last included, lies inside
// GetCurrentLength; otherwise through IMFMediaBuffer::Lock with the shape's
// stride, whose valid length must hold |stride| x rows. A bottom-up 2-D
// buffer therefore always goes through Lock (its length does not say where
// its memory begins). The rows are copied as they lie: one block copy when
// the row step is a multiple of 4 bytes (padding included; the padding of a
// last row that lies past the valid bytes is zeroed, not read), else row by
// row at the picture's row bytes rounded up to 4. A bottom-up buffer stays
// bottom-up (flagged). The frame is dropped when the buffer cannot be
// locked, a row step is shorter than a row, the buffer is shorter than its
// rows, an NV12 buffer is bottom-up, or no memory can be had. With `known`,
// a lock showing a shape other than the known one for its path stops the
// copy (see KnownShapes). With `lent`, the picture goes into a region of
// it when one is free, else into the pool.
CopiedPicture CopyPicture(IMFMediaBuffer* buffer, const OutputShape& shape, FramePool& pool,
                          const KnownShapes* known = nullptr, FrameMemory* lent = nullptr);

} // namespace zelvane
