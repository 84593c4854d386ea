// Where the pictures of the measured views lie on the 1920 x 1080 output, as
// both sides draw them: the multiview tiles (inset by the gap) and the
// picture fitted into a tile, in output pixels with y upward (GL's window
// coordinates).
#pragma once

#include <algorithm>
#include <vector>

namespace zelvane::bench {

inline constexpr int kOutputWidth = 1920;
inline constexpr int kOutputHeight = 1080;
inline constexpr int kCameraWidth = 1920;
inline constexpr int kCameraHeight = 1080;

struct TileRect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct PictureRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// The tiles of a multiview of `columns` x `rows` (rows from the top), each
// inset by half the gap of max(min(W, H) / 200, 2) pixels.
inline std::vector<TileRect> Tiles(int columns, int rows) {
    const int gap = std::max(std::min(kOutputWidth, kOutputHeight) / 200, 2);
    std::vector<TileRect> tiles;
    for (int r = 0; r < rows; ++r) {
        const int top = r * kOutputHeight / rows;
        const int bottom = (r + 1) * kOutputHeight / rows;
        for (int c = 0; c < columns; ++c) {
            const int left = c * kOutputWidth / columns;
            const int right = (c + 1) * kOutputWidth / columns;
            tiles.push_back({left + gap / 2, kOutputHeight - bottom + gap / 2, right - left - gap,
                             bottom - top - gap});
        }
    }
    return tiles;
}

inline TileRect FullOutput() {
    return {0, 0, kOutputWidth, kOutputHeight};
}

// The camera picture fitted (aspect kept, centred) into a tile.
inline PictureRect Fit(const TileRect& tile) {
    const double s = std::min(static_cast<double>(tile.w) / kCameraWidth,
                              static_cast<double>(tile.h) / kCameraHeight);
    const double w = s * kCameraWidth;
    const double h = s * kCameraHeight;
    return {tile.x + (tile.w - w) / 2.0, tile.y + (tile.h - h) / 2.0, w, h};
}

// The output pixel showing the centre of camera pixel (sx, sy) (top row 0).
inline void ToOutput(const PictureRect& p, double sx, double sy, int& x, int& y) {
    x = static_cast<int>(p.x + (sx + 0.5) / kCameraWidth * p.w);
    y = static_cast<int>(p.y + (1.0 - (sy + 0.5) / kCameraHeight) * p.h);
}

} // namespace zelvane::bench
