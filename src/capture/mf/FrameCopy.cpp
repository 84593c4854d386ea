#include "capture/mf/FrameCopy.h"

#include "capture/mf/ComRef.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace zelvane {
namespace {

std::int64_t EvenWidth(std::uint32_t width) {
    return (std::int64_t{width} + 1) & ~std::int64_t{1};
}

// Copies `rows` rows `step` bytes apart from `first` (the lowest address).
CopiedPicture CopyRows(const BYTE* first, std::int64_t step, std::int64_t rowBytes,
                       std::int64_t rows, FramePool& pool) {
    CopiedPicture copied;
    // A row step that is a multiple of 4 can be published as it is (the
    // uploader needs whole 32-bit texels per row): one straight block copy,
    // padding included. Otherwise rows are packed at a step of 4k bytes.
    const bool block = step % 4 == 0;
    const std::int64_t outStep = block ? step : (rowBytes + 3) / 4 * 4;
    try {
        copied.pixels = pool.Acquire(static_cast<std::size_t>(outStep * rows));
    } catch (const std::exception&) {
        return {}; // no memory for this frame: drop it
    }
    std::uint8_t* out = copied.pixels->data();
    if (block) {
        std::memcpy(out, first, static_cast<std::size_t>(step * rows));
    } else {
        for (std::int64_t r = 0; r < rows; ++r) {
            std::memcpy(out + r * outStep, first + r * step, static_cast<std::size_t>(rowBytes));
        }
    }
    copied.rowBytes = static_cast<std::int32_t>(outStep);
    return copied;
}

} // namespace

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

CopiedPicture CopyPicture(IMFMediaBuffer* buffer, const OutputShape& shape, FramePool& pool) {
    // Sizes in 64 bits: a stride of INT_MIN or a huge pitch must not wrap in
    // the checks below.
    const std::int64_t rowBytes = PictureRowBytes(shape.layout, shape.width);
    const std::int64_t rows = PictureRows(shape.layout, shape.height);
    const bool planar = shape.layout == PixelLayout::Nv12;
    if (rows < 1 || rowBytes < 1) {
        return {};
    }

    ComRef<IMF2DBuffer> buffer2d;
    buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Put()));
    if (buffer2d) {
        BYTE* scanLine0 = nullptr;
        LONG pitch = 0;
        if (SUCCEEDED(buffer2d->Lock2D(&scanLine0, &pitch)) && scanLine0 != nullptr) {
            CopiedPicture copied;
            const std::int64_t step = std::abs(std::int64_t{pitch});
            // A pitch shorter than a row cannot hold this picture: copying
            // would read past the end of the last row. Where a bottom-up NV12
            // buffer keeps its chroma plane is not defined: dropped.
            if (step >= rowBytes && !(pitch < 0 && planar)) {
                // Scan line 0 is the top row; with a negative pitch the rows
                // lie bottom row first below it in memory.
                const BYTE* first = pitch < 0 ? scanLine0 - (rows - 1) * step : scanLine0;
                copied = CopyRows(first, step, rowBytes, rows, pool);
                copied.bottomUp = pitch < 0;
            }
            buffer2d->Unlock2D();
            return copied;
        }
    }

    BYTE* base = nullptr;
    DWORD maxLength = 0;
    DWORD currentLength = 0;
    if (FAILED(buffer->Lock(&base, &maxLength, &currentLength)) || base == nullptr) {
        return {};
    }
    CopiedPicture copied;
    const std::int64_t step = std::abs(std::int64_t{shape.stride});
    if (step >= rowBytes && std::int64_t{currentLength} >= step * rows &&
        !(shape.stride < 0 && planar)) {
        // A negative stride means the buffer holds the bottom row first.
        copied = CopyRows(base, step, rowBytes, rows, pool);
        copied.bottomUp = shape.stride < 0;
    }
    buffer->Unlock();
    return copied;
}

} // namespace zelvane
