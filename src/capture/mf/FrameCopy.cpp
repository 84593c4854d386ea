#include "capture/mf/FrameCopy.h"

#include "capture/mf/ComRef.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace zelvane {
namespace {

std::int64_t EvenWidth(std::uint32_t width) {
    return (std::int64_t{width} + 1) & ~std::int64_t{1};
}

// Copies `rows` rows `step` bytes apart from `first` (the lowest address),
// of which `readable` bytes may be read: at least step x (rows - 1) plus a
// row.
CopiedPicture CopyRows(const BYTE* first, std::int64_t step, std::int64_t rowBytes,
                       std::int64_t rows, std::int64_t readable, FramePool& pool,
                       FrameMemory* lent) {
    CopiedPicture copied;
    // A row step that is a multiple of 4 can be published as it is (the
    // uploader needs whole 32-bit texels per row): one straight block copy,
    // padding included. Otherwise rows are packed at a step of 4k bytes.
    const bool block = step % 4 == 0;
    const std::int64_t outStep = block ? step : (rowBytes + 3) / 4 * 4;
    const auto size = static_cast<std::size_t>(outStep * rows);
    if (lent != nullptr) {
        copied.lent = lent->Take(size);
        if (copied.lent.bytes != nullptr) {
            copied.lentFrom = lent;
        } else {
            copied.lent = {};
        }
    }
    if (copied.lent.bytes == nullptr) {
        try {
            copied.pixels = pool.Acquire(size);
        } catch (const std::exception&) {
            return {}; // no memory for this frame: drop it
        }
    }
    copied.bytes = size;
    std::uint8_t* out = copied.Data();
    if (block) {
        const std::int64_t total = step * rows;
        const std::int64_t copiedBytes = std::min(total, readable);
        std::memcpy(out, first, static_cast<std::size_t>(copiedBytes));
        // The last row's padding may lie past the valid bytes: never read.
        std::memset(out + copiedBytes, 0, static_cast<std::size_t>(total - copiedBytes));
    } else {
        for (std::int64_t r = 0; r < rows; ++r) {
            std::memcpy(out + r * outStep, first + r * step, static_cast<std::size_t>(rowBytes));
        }
    }
    copied.rowBytes = static_cast<std::int32_t>(outStep);
    return copied;
}

void TakeMemory(CopiedPicture& result, CopiedPicture& copied) {
    result.pixels = std::move(copied.pixels);
    result.lent = std::move(copied.lent);
    result.lentFrom = copied.lentFrom;
    result.bytes = copied.bytes;
}

} // namespace

bool SizeFitsFrame(std::uint32_t width, std::uint32_t height) {
    // 4 bytes per pixel bounds every layout (NV12 takes 1.5, 4:2:2 2).
    const std::uint64_t rowBytes = std::uint64_t{width} * 4;
    return rowBytes <= INT32_MAX && height <= INT32_MAX &&
           rowBytes * height <= std::uint64_t{UINT32_MAX};
}

std::int64_t PictureRowBytes(PixelLayout layout, std::uint32_t width) {
    switch (layout) {
    case PixelLayout::Packed422:
    case PixelLayout::Yuy2:
        return EvenWidth(width) * 2;
    case PixelLayout::Nv12:
        return EvenWidth(width);
    default:
        return std::int64_t{width} * 4;
    }
}

std::int64_t PictureRows(PixelLayout layout, std::uint32_t height) {
    return layout == PixelLayout::Nv12 ? std::int64_t{height} + (std::int64_t{height} + 1) / 2
                                       : std::int64_t{height};
}

CopiedPicture CopyPicture(IMFMediaBuffer* buffer, const OutputShape& shape, FramePool& pool,
                          const KnownShapes* known, FrameMemory* lent) {
    // Sizes in 64 bits: a stride of INT_MIN or a huge pitch must not wrap in
    // the checks below.
    const std::int64_t rowBytes = PictureRowBytes(shape.layout, shape.width);
    const std::int64_t rows = PictureRows(shape.layout, shape.height);
    const bool planar = shape.layout == PixelLayout::Nv12;
    if (rows < 1 || rowBytes < 1) {
        return {};
    }

    CopiedPicture result;
    ComRef<IMF2DBuffer> buffer2d;
    buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Put()));
    if (buffer2d) {
        BYTE* scanLine0 = nullptr;
        LONG pitch = 0;
        if (SUCCEEDED(buffer2d->Lock2D(&scanLine0, &pitch))) {
            DWORD length = 0;
            if (scanLine0 == nullptr || FAILED(buffer->GetCurrentLength(&length))) {
                length = 0; // nothing known to be readable: use Lock below
            }
            const BufferShape seen{pitch, length};
            if (known != nullptr && seen != known->lock2D) {
                buffer2d->Unlock2D();
                result.stopped = true;
                return result;
            }
            result.shape2D = seen;
            // Every row, the last one included, must lie inside the valid
            // bytes, which start at the first row of a top-down buffer. A
            // bottom-up buffer's first row is its last in memory and the
            // length does not say where the memory begins: its rows are
            // checked through the contiguous view (Lock) instead.
            const std::int64_t step = pitch;
            const std::int64_t lastRowEnd = step * (rows - 1) + rowBytes;
            const bool fits = scanLine0 != nullptr && step > 0 && step >= rowBytes &&
                              lastRowEnd <= std::int64_t{length};
            if (fits) {
                CopiedPicture copied =
                    CopyRows(scanLine0, step, rowBytes, rows, std::int64_t{length}, pool, lent);
                TakeMemory(result, copied);
                result.rowBytes = copied.rowBytes;
                result.fits = true;
            }
            buffer2d->Unlock2D();
            if (fits) {
                return result;
            }
            if (scanLine0 != nullptr && std::abs(step) < rowBytes) {
                return result; // rows narrower than this picture: dropped
            }
            // No first row, a bottom-up buffer, or padded rows whose valid
            // length counts only the tight picture: the contiguous view can
            // still be checked.
        }
    }

    BYTE* base = nullptr;
    DWORD maxLength = 0;
    DWORD currentLength = 0;
    if (FAILED(buffer->Lock(&base, &maxLength, &currentLength)) || base == nullptr) {
        return result;
    }
    const BufferShape seen{shape.stride, currentLength};
    if (known != nullptr && seen != known->lock) {
        buffer->Unlock();
        result.stopped = true;
        return result;
    }
    result.shapeLock = seen;
    const std::int64_t step = std::abs(std::int64_t{shape.stride});
    // Where a bottom-up NV12 buffer keeps its chroma plane is not defined:
    // dropped.
    const bool fits = step >= rowBytes && std::int64_t{currentLength} >= step * rows &&
                      !(shape.stride < 0 && planar);
    if (fits) {
        // A negative stride means the buffer holds the bottom row first.
        CopiedPicture copied =
            CopyRows(base, step, rowBytes, rows, std::int64_t{currentLength}, pool, lent);
        TakeMemory(result, copied);
        result.rowBytes = copied.rowBytes;
        result.bottomUp = shape.stride < 0;
        result.fits = true;
    }
    buffer->Unlock();
    return result;
}

} // namespace zelvane
