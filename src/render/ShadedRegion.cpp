#include "render/ShadedRegion.h"

#include <algorithm>
#include <array>

namespace render {

ShadedRegion DisjointUnion(const PixelRect* parts, int count, int w, int h) {
    ShadedRegion region;
    std::array<PixelRect, kMaxShadedParts> clipped{};
    int n = 0;
    for (int i = 0; i < std::min(count, kMaxShadedParts); ++i) {
        PixelRect r = parts[i];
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
    std::sort(ys.begin(), ys.begin() + yCount);
    yCount = static_cast<int>(std::unique(ys.begin(), ys.begin() + yCount) - ys.begin());
    for (int b = 0; b + 1 < yCount; ++b) {
        const int ya = ys[static_cast<std::size_t>(b)];
        const int yb = ys[static_cast<std::size_t>(b + 1)];
        // Column intervals of the parts covering this band, by their start.
        std::array<PixelRect, kMaxShadedParts> spans{};
        int spanCount = 0;
        for (int i = 0; i < n; ++i) {
            const PixelRect& r = clipped[static_cast<std::size_t>(i)];
            if (r.y0 <= ya && r.y1 >= yb) {
                spans[static_cast<std::size_t>(spanCount++)] = r;
            }
        }
        std::sort(spans.begin(), spans.begin() + spanCount,
                  [](const PixelRect& p, const PixelRect& q) { return p.x0 < q.x0; });
        int i = 0;
        while (i < spanCount) {
            int x0 = spans[static_cast<std::size_t>(i)].x0;
            int x1 = spans[static_cast<std::size_t>(i)].x1;
            ++i;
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
