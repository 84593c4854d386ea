// Encoding of the simulated pictures into the native YCbCr layouts
// (internal): YUY2 (Y0 Cb Y1 Cr), UYVY (Cb Y0 Cr Y1) and NV12 (a Y plane,
// then an interleaved Cb Cr plane at half size in both directions).
//
// Pure functions of their arguments; callable from any thread.
#pragma once

#include "mfsim/World.h"

#include <cstddef>
#include <cstdint>

namespace mfsim::detail {

struct YuvEncoding {
    Subtype subtype = Subtype::YUY2; // YUY2, UYVY or NV12
    bool rec601 = false;             // BT.601, else BT.709
    bool fullRange = false;          // 0-255, else Y 16-235 and Cb/Cr 16-240
};

// What a native type states, else BT.601 below 720 lines and BT.709 from 720
// lines up, video range.
YuvEncoding EncodingFor(const NativeType& type, Subtype subtype, std::uint32_t height);

// Rows of memory a picture of this height takes: height, plus (height + 1) / 2
// chroma rows for NV12.
std::uint32_t EncodedRows(Subtype subtype, std::uint32_t height);
// Bytes of picture in one row, the width rounded up to whole pairs: 2 x width
// for 4:2:2, width for NV12.
std::uint64_t EncodedRowBytes(Subtype subtype, std::uint32_t width);

// Encodes rows [y0, y1) of a top-down B, G, R, X picture of width x height
// (`bgrxPitch` bytes per row) into `out`, whose rows are `pitch` bytes apart
// (NV12: the chroma plane starts `height` rows below `out`). Width pairs and,
// for NV12, row pairs are averaged for chroma, so y0 and y1 are widened to
// even rows for NV12.
void EncodeRows(const YuvEncoding& encoding, const std::uint8_t* bgrx, std::size_t bgrxPitch,
                std::uint32_t width, std::uint32_t height, std::uint8_t* out, std::size_t pitch,
                std::uint32_t y0, std::uint32_t y1);

} // namespace mfsim::detail
