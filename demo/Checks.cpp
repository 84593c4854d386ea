#include "Checks.h"

#include "render/TextOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace zelvane::demo {

namespace {

using testhost::Image;
using testhost::Rgba8;

// Calls `visit` for the pixels of `area` on a 4-pixel grid.
template <typename Visit> void Sample(const Image& image, const Area& area, Visit&& visit) {
    const int x0 = std::max(0, static_cast<int>(area.left * image.width));
    const int x1 = std::min(image.width, static_cast<int>(area.right * image.width));
    const int y0 = std::max(0, static_cast<int>(area.bottom * image.height));
    const int y1 = std::min(image.height, static_cast<int>(area.top * image.height));
    for (int y = y0; y < y1; y += 4) {
        for (int x = x0; x < x1; x += 4) {
            visit(image.At(x, y));
        }
    }
}

struct Colour {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// The still's colour at (u, v) (fractions, v downward) when every pixel
// within 2 % of its size all around has that colour; nothing otherwise.
std::optional<Colour> UniformColour(const Still& still, double u, double v) {
    constexpr double kReach = 0.02;
    if (u - kReach < 0.0 || u + kReach >= 1.0 || v - kReach < 0.0 || v + kReach >= 1.0) {
        return std::nullopt;
    }
    const auto x0 = static_cast<std::size_t>((u - kReach) * still.width);
    const auto x1 = static_cast<std::size_t>((u + kReach) * still.width);
    const auto y0 = static_cast<std::size_t>((v - kReach) * still.height);
    const auto y1 = static_cast<std::size_t>((v + kReach) * still.height);
    const std::uint8_t* first = still.bgrx.data() + (y0 * still.width + x0) * 4;
    for (std::size_t y = y0; y <= y1; ++y) {
        for (std::size_t x = x0; x <= x1; ++x) {
            const std::uint8_t* p = still.bgrx.data() + (y * still.width + x) * 4;
            if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) {
                return std::nullopt;
            }
        }
    }
    return Colour{static_cast<double>(first[2]), static_cast<double>(first[1]),
                  static_cast<double>(first[0])};
}

std::string Describe(const Rgba8& c) {
    char text[48];
    std::snprintf(text, sizeof(text), "(%d, %d, %d, %d)", c.r, c.g, c.b, c.a);
    return text;
}

} // namespace

double LitShare(const Image& image, const Area& area) {
    int lit = 0;
    int all = 0;
    Sample(image, area, [&](const Rgba8& c) {
        ++all;
        lit += c.a > 128 && std::max({c.r, c.g, c.b}) > 40 ? 1 : 0;
    });
    return all > 0 ? static_cast<double>(lit) / all : 0.0;
}

bool ShowsCamera(const Image& image, const Area& area) {
    return LitShare(image, area) > 0.4;
}

bool IsOpaqueBlack(const Image& image, const Area& area) {
    bool black = true;
    Sample(image, area, [&](const Rgba8& c) {
        black = black && testhost::Near(c, {0, 0, 0, 255}, 2);
    });
    return black;
}

bool IsTransparent(const Image& image) {
    bool clear = true;
    Sample(image, kWhole, [&](const Rgba8& c) { clear = clear && c.a == 0; });
    return clear;
}

std::string MatchesLayers(const Image& image, const std::vector<Layer>& layers, const Area& where,
                          int tolerance) {
    constexpr int kColumns = 32;
    constexpr int kRows = 18;
    constexpr int kPointsNeeded = 12;
    int used = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const double fx = (column + 0.5) / kColumns;
            const double fy = (row + 0.5) / kRows;
            if (fx < where.left || fx > where.right || fy < where.bottom || fy > where.top) {
                continue;
            }
            Colour expected;
            bool usable = true;
            for (const Layer& layer : layers) {
                const double w = layer.area.right - layer.area.left;
                const double h = layer.area.top - layer.area.bottom;
                double u = (fx - layer.area.left) / w;
                const double v = 1.0 - (fy - layer.area.bottom) / h;
                if (layer.mirrored) {
                    u = 1.0 - u;
                }
                const std::optional<Colour> c =
                    layer.still != nullptr ? UniformColour(*layer.still, u, v) : std::nullopt;
                if (!c) {
                    usable = false;
                    break;
                }
                expected.r += layer.weight * c->r;
                expected.g += layer.weight * c->g;
                expected.b += layer.weight * c->b;
            }
            if (!usable) {
                continue;
            }
            const int x = std::min(image.width - 1, static_cast<int>(fx * image.width));
            const int y = std::min(image.height - 1, static_cast<int>(fy * image.height));
            const Rgba8 seen = image.At(x, y);
            const Rgba8 wanted{static_cast<std::uint8_t>(std::lround(expected.r)),
                               static_cast<std::uint8_t>(std::lround(expected.g)),
                               static_cast<std::uint8_t>(std::lround(expected.b)), 255};
            if (!testhost::Near(seen, wanted, tolerance)) {
                char place[64];
                std::snprintf(place, sizeof(place), "at (%d, %d) from the bottom left", x, y);
                return "pixel " + std::string(place) + " is " + Describe(seen) + ", expected " +
                       Describe(wanted);
            }
            ++used;
        }
    }
    if (used < kPointsNeeded) {
        return "only " + std::to_string(used) + " points of one colour to compare";
    }
    return {};
}

std::string ShowsSlate(const Image& image, const Slate& expected,
                       const std::vector<Slate>& others) {
    // The plugin draws its slate at this size, fitted into the output.
    constexpr int kSlateWidth = 1280;
    constexpr int kSlateHeight = 720;
    // Mean absolute difference over a grid of cells, each compared by the
    // mean of its pixels, so that scaling does not matter.
    constexpr int kColumns = 64;
    constexpr int kRows = 36;
    const double fit = std::min(static_cast<double>(image.width) / kSlateWidth,
                                static_cast<double>(image.height) / kSlateHeight);
    const double left = (image.width - kSlateWidth * fit) / 2.0;
    const double bottom = (image.height - kSlateHeight * fit) / 2.0;
    const auto distance = [&](const Slate& slate) {
        const render::TextImage reference =
            render::RenderSlateImage(slate.title, slate.subtitle, kSlateWidth, kSlateHeight);
        double total = 0.0;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                // The cell in the slate (rows from the top) ...
                const int sx0 = column * kSlateWidth / kColumns;
                const int sx1 = (column + 1) * kSlateWidth / kColumns;
                const int sy0 = row * kSlateHeight / kRows;
                const int sy1 = (row + 1) * kSlateHeight / kRows;
                double want = 0.0;
                for (int sy = sy0; sy < sy1; ++sy) {
                    for (int sx = sx0; sx < sx1; ++sx) {
                        const std::uint8_t* p =
                            &reference.pixels[(static_cast<std::size_t>(sy) * kSlateWidth +
                                               static_cast<std::size_t>(sx)) *
                                              4];
                        want += (p[0] + p[1] + p[2]) / 3.0;
                    }
                }
                want /= (sx1 - sx0) * (sy1 - sy0);
                // ... and the same cell in the output (rows from the bottom).
                const int x0 = static_cast<int>(left + sx0 * fit);
                const int x1 = std::max(x0 + 1, static_cast<int>(left + sx1 * fit));
                const int y1 = static_cast<int>(bottom + (kSlateHeight - sy0) * fit);
                const int y0 =
                    std::min(y1 - 1, static_cast<int>(bottom + (kSlateHeight - sy1) * fit));
                double seen = 0.0;
                int n = 0;
                for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
                    for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) {
                        const Rgba8 c = image.At(x, y);
                        seen += (c.r + c.g + c.b) / 3.0;
                        ++n;
                    }
                }
                if (n > 0) {
                    total += std::abs(seen / n - want);
                }
            }
        }
        return total / (kColumns * kRows);
    };
    const double mine = distance(expected);
    for (const Slate& other : others) {
        if (distance(other) <= mine) {
            return "the picture looks more like the slate \"" + other.title + " / " +
                   other.subtitle + "\" than like \"" + expected.title + " / " + expected.subtitle +
                   "\"";
        }
    }
    // The background alone is far closer than an unrelated picture.
    constexpr double kLooksLikeASlate = 12.0;
    if (mine > kLooksLikeASlate) {
        return "the picture is no slate (mean difference " + std::to_string(mine) + ")";
    }
    return {};
}

} // namespace zelvane::demo
