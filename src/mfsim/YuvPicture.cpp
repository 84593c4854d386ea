#include "YuvPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mfsim::detail {

namespace {

struct Coefficients {
    float kr;
    float kb;
};

struct Sample3 {
    float y;  // 0..1
    float cb; // -0.5..0.5
    float cr;
};

Sample3 ToYCbCr(const std::uint8_t* bgrx, const Coefficients& k) {
    const float b = bgrx[0] / 255.0f;
    const float g = bgrx[1] / 255.0f;
    const float r = bgrx[2] / 255.0f;
    const float y = k.kr * r + (1.0f - k.kr - k.kb) * g + k.kb * b;
    return {y, (b - y) / (2.0f * (1.0f - k.kb)), (r - y) / (2.0f * (1.0f - k.kr))};
}

std::uint8_t Quantise(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

std::uint8_t LumaByte(float y, bool fullRange) {
    return Quantise(fullRange ? y * 255.0f : 16.0f + 219.0f * y);
}

std::uint8_t ChromaByte(float c, bool fullRange) {
    return Quantise(128.0f + (fullRange ? 255.0f : 224.0f) * c);
}

// Eight bytes at p (two B, G, R, X pixels) as one value, for run detection:
// the pictures are mostly flat, and equal input gives equal output.
std::uint64_t Load8(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

YuvEncoding EncodingFor(const NativeType& type, Subtype subtype, std::uint32_t height) {
    YuvEncoding encoding;
    encoding.subtype = subtype;
    if (type.yuvMatrix && (*type.yuvMatrix == MFVideoTransferMatrix_BT601 ||
                           *type.yuvMatrix == MFVideoTransferMatrix_BT709)) {
        encoding.rec601 = *type.yuvMatrix == MFVideoTransferMatrix_BT601;
    } else {
        encoding.rec601 = height < 720;
    }
    encoding.fullRange = type.nominalRange && *type.nominalRange == MFNominalRange_0_255;
    return encoding;
}

std::uint32_t EncodedRows(Subtype subtype, std::uint32_t height) {
    return subtype == Subtype::NV12 ? height + (height + 1) / 2 : height;
}

std::uint64_t EncodedRowBytes(Subtype subtype, std::uint32_t width) {
    const std::uint64_t even = (std::uint64_t{width} + 1) & ~std::uint64_t{1};
    return subtype == Subtype::NV12 ? even : even * 2;
}

void EncodeRows(const YuvEncoding& encoding, const std::uint8_t* bgrx, std::size_t bgrxPitch,
                std::uint32_t width, std::uint32_t height, std::uint8_t* out, std::size_t pitch,
                std::uint32_t y0, std::uint32_t y1) {
    const Coefficients k =
        encoding.rec601 ? Coefficients{0.299f, 0.114f} : Coefficients{0.2126f, 0.0722f};
    const bool full = encoding.fullRange;
    y1 = std::min(y1, height);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        return ToYCbCr(bgrx + std::size_t{y} * bgrxPitch + std::size_t{std::min(x, width - 1)} * 4,
                       k);
    };

    if (encoding.subtype != Subtype::NV12) {
        const bool uyvy = encoding.subtype == Subtype::UYVY;
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* row = out + std::size_t{y} * pitch;
            const std::uint8_t* in = bgrx + std::size_t{y} * bgrxPitch;
            bool havePrevious = false;
            std::uint64_t previous = 0;
            for (std::uint32_t x = 0; x < width; x += 2) {
                std::uint8_t* pair = row + std::size_t{x} * 2;
                const bool whole = x + 1 < width;
                const std::uint64_t input = whole ? Load8(in + std::size_t{x} * 4) : 0;
                if (whole && havePrevious && input == previous) {
                    std::memcpy(pair, pair - 4, 4);
                    continue;
                }
                havePrevious = whole;
                previous = input;
                const Sample3 a = pixel(x, y);
                const Sample3 b = pixel(x + 1, y);
                const std::uint8_t cb = ChromaByte(0.5f * (a.cb + b.cb), full);
                const std::uint8_t cr = ChromaByte(0.5f * (a.cr + b.cr), full);
                const std::uint8_t ya = LumaByte(a.y, full);
                const std::uint8_t yb = LumaByte(b.y, full);
                if (uyvy) {
                    pair[0] = cb;
                    pair[1] = ya;
                    pair[2] = cr;
                    pair[3] = yb;
                } else {
                    pair[0] = ya;
                    pair[1] = cb;
                    pair[2] = yb;
                    pair[3] = cr;
                }
            }
        }
        return;
    }

    y0 &= ~1u;
    for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* row = out + std::size_t{y} * pitch;
        const std::uint8_t* in = bgrx + std::size_t{y} * bgrxPitch;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (x > 0 &&
                std::memcmp(in + std::size_t{x} * 4, in + std::size_t{x - 1} * 4, 4) == 0) {
                row[x] = row[x - 1];
                continue;
            }
            row[x] = LumaByte(pixel(x, y).y, full);
        }
    }
    std::uint8_t* chroma = out + std::size_t{height} * pitch;
    for (std::uint32_t y = y0; y < y1; y += 2) {
        const std::uint32_t below = std::min(y + 1, height - 1);
        std::uint8_t* row = chroma + std::size_t{y / 2} * pitch;
        const std::uint8_t* upper = bgrx + std::size_t{y} * bgrxPitch;
        const std::uint8_t* lower = bgrx + std::size_t{below} * bgrxPitch;
        bool havePrevious = false;
        std::uint64_t previousUpper = 0;
        std::uint64_t previousLower = 0;
        for (std::uint32_t x = 0; x < width; x += 2) {
            const bool whole = x + 1 < width;
            const std::uint64_t u = whole ? Load8(upper + std::size_t{x} * 4) : 0;
            const std::uint64_t l = whole ? Load8(lower + std::size_t{x} * 4) : 0;
            if (whole && havePrevious && u == previousUpper && l == previousLower) {
                row[x] = row[x - 2];
                row[x + 1] = row[x - 1];
                continue;
            }
            havePrevious = whole;
            previousUpper = u;
            previousLower = l;
            const Sample3 s[4] = {pixel(x, y), pixel(x + 1, y), pixel(x, below),
                                  pixel(x + 1, below)};
            const float cb = 0.25f * (s[0].cb + s[1].cb + s[2].cb + s[3].cb);
            const float cr = 0.25f * (s[0].cr + s[1].cr + s[2].cr + s[3].cr);
            row[x] = ChromaByte(cb, full);
            row[x + 1] = ChromaByte(cr, full);
        }
    }
}

} // namespace mfsim::detail
