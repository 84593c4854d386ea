/*
 * Cuts and merges pixel rectangles with integer arithmetic, using fixed-size arrays. Difference
 * takes the overlap from Intersection and builds strips around it. DisjointUnion clips its parts,
 * cuts the viewport at their row edges and merges columns band by band, with SortFirst ordering
 * both the edges and the intervals. No state survives a call.
 */
#include "render/ShadedRegion.h"

#include <algorithm>
#include <array>

namespace render {
namespace {

// Sorts the first `count` elements by `less`: a plain insertion sort, for
// the handful of elements here.
template <typename T, std::size_t N, typename Less>
void SortFirst(std::array<T, N>& items, int count, Less less) {
    for (int i = 1; i < count; ++i) {
        const T item = items[static_cast<std::size_t>(i)];
        int j = i - 1;
        // The index test must come first, since j reaches -1 when the item belongs at the front.
        while (j >= 0 && less(item, items[static_cast<std::size_t>(j)])) {
            items[static_cast<std::size_t>(j + 1)] = items[static_cast<std::size_t>(j)];
            --j;
        }
        items[static_cast<std::size_t>(j + 1)] = item;
    }
}

} // namespace

PixelRect Intersection(const PixelRect& a, const PixelRect& b) {
    return PixelRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                     std::min(a.y1, b.y1)};
}

int Difference(const PixelRect& r, const PixelRect& hole, PixelRect* out) {
    if (r.x1 <= r.x0 || r.y1 <= r.y0) {
        return 0;
    }
    // Clipping the hole to r keeps its edges inside r, so the strips below need no clamping of
    // their own.
    const PixelRect cut = Intersection(r, hole);
    if (cut.x1 <= cut.x0 || cut.y1 <= cut.y0) {
        out[0] = r;
        return 1;
    }
    int n = 0;
    const auto add = [out, &n](PixelRect p) {
        if (p.x1 > p.x0 && p.y1 > p.y0) {
            out[n++] = p;
        }
    };
    // The first two strips take the full width and the side ones only the cut's rows, so no corner
    // is covered twice. For r 0,0,10,10 and a hole 4,4,6,6 the areas are 40, 40, 8 and 8, which is
    // 100 less the hole's 4.
    add(PixelRect{r.x0, r.y0, r.x1, cut.y0});
    add(PixelRect{r.x0, cut.y1, r.x1, r.y1});
    add(PixelRect{r.x0, cut.y0, cut.x0, cut.y1});
    add(PixelRect{cut.x1, cut.y0, r.x1, cut.y1});
    return n;
}

ShadedRegion DisjointUnion(const PixelRect* parts, int count, int w, int h) {
    ShadedRegion region;
    std::array<PixelRect, kMaxShadedParts> clipped{};
    int n = 0;
    for (int i = 0; i < std::min(count, kMaxShadedParts); ++i) {
        PixelRect r = parts[i];
        // std::clamp needs ordered bounds, hence the max: a negative w becomes 0 and leaves every
        // part empty.
        r.x0 = std::clamp(r.x0, 0, std::max(w, 0));
        r.x1 = std::clamp(r.x1, 0, std::max(w, 0));
        r.y0 = std::clamp(r.y0, 0, std::max(h, 0));
        r.y1 = std::clamp(r.y1, 0, std::max(h, 0));
        if (r.x1 > r.x0 && r.y1 > r.y0) {
            clipped[static_cast<std::size_t>(n++)] = r;
        }
    }
    // Row boundaries of every part, sorted and unique.
    std::array<int, 2 * kMaxShadedParts> ys{};
    int yCount = 0;
    for (int i = 0; i < n; ++i) {
        ys[static_cast<std::size_t>(yCount++)] = clipped[static_cast<std::size_t>(i)].y0;
        ys[static_cast<std::size_t>(yCount++)] = clipped[static_cast<std::size_t>(i)].y1;
    }
    SortFirst(ys, yCount, [](int p, int q) { return p < q; });
    int unique = 0;
    for (int i = 0; i < yCount; ++i) {
        // Compacts in place; unique never exceeds i, so no unread edge is overwritten.
        if (unique == 0 ||
            ys[static_cast<std::size_t>(i)] != ys[static_cast<std::size_t>(unique - 1)]) {
            ys[static_cast<std::size_t>(unique++)] = ys[static_cast<std::size_t>(i)];
        }
    }
    yCount = unique;
    for (int b = 0; b + 1 < yCount; ++b) {
        const int ya = ys[static_cast<std::size_t>(b)];
        const int yb = ys[static_cast<std::size_t>(b + 1)];
        // Column intervals of the parts covering this band, by their start.
        std::array<PixelRect, kMaxShadedParts> spans{};
        int spanCount = 0;
        for (int i = 0; i < n; ++i) {
            const PixelRect& r = clipped[static_cast<std::size_t>(i)];
            // Bands end at every part's edges, so a part spans a band fully or misses it.
            if (r.y0 <= ya && r.y1 >= yb) {
                spans[static_cast<std::size_t>(spanCount++)] = r;
            }
        }
        SortFirst(spans, spanCount,
                  [](const PixelRect& p, const PixelRect& q) { return p.x0 < q.x0; });
        int i = 0;
        while (i < spanCount) {
            int x0 = spans[static_cast<std::size_t>(i)].x0;
            int x1 = spans[static_cast<std::size_t>(i)].x1;
            ++i;
            // With <=, touching intervals merge too: [0, 4) and [4, 9) give [0, 9). The max keeps
            // the longer end when one interval lies inside another.
            while (i < spanCount && spans[static_cast<std::size_t>(i)].x0 <= x1) {
                x1 = std::max(x1, spans[static_cast<std::size_t>(i)].x1);
                ++i;
            }
            region.rects[static_cast<std::size_t>(region.count++)] = PixelRect{x0, ya, x1, yb};
        }
    }
    return region;
}

} // namespace render
