// The part of a viewport a draw must shade when the rest already holds the
// colour the draw would give it: a set of rectangles (a picture's kept
// rectangle, a label's, the border's four bands) turned into disjoint
// rectangles, so that each pixel is shaded once (whatever the host's
// blending) and none outside them is shaded at all.
//
// Pure geometry: no GL; any thread.
#pragma once

#include <array>

namespace render {

// Pixels [x0, x1) x [y0, y1), viewport-relative, rows counted from the bottom.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// At most this many parts go in.
inline constexpr int kMaxShadedParts = 6;

struct ShadedRegion {
    // Enough for kMaxShadedParts parts: at most 2 n - 1 bands of n intervals.
    std::array<PixelRect, (2 * kMaxShadedParts - 1) * kMaxShadedParts> rects{};
    int count = 0;
};

// The pixels both rectangles cover (empty: x1 <= x0 or y1 <= y0).
PixelRect Intersection(const PixelRect& a, const PixelRect& b);

// The pixels of `r` outside `hole` as at most 4 disjoint rectangles (the
// rows below the hole, those above it, and left and right of it between
// them), written to `out`; returns how many (0 for an empty result).
int Difference(const PixelRect& r, const PixelRect& hole, PixelRect* out);

// The union of `count` parts (at most kMaxShadedParts; empty ones are
// skipped), clipped to the w x h viewport, as disjoint rectangles: bands of
// rows, each with the merged column intervals of the parts that cover it.
ShadedRegion DisjointUnion(const PixelRect* parts, int count, int w, int h);

} // namespace render
