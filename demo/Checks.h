// What the demo looks for in the output pictures: lit and black areas, a
// camera's still where it should be (also half-way through a fade), and which
// status slate is on screen. Each check answers with an empty string when the
// picture keeps its promise and with what is wrong otherwise.
//
// Output pictures are read back from OpenGL: row 0 is the bottom row, and
// areas are fractions of the output with y upward.
#pragma once

#include "Cameras.h"
#include "TestHost.h"

#include <string>
#include <vector>

namespace zelvane::demo {

struct Area {
    double left = 0.0;
    double bottom = 0.0;
    double right = 1.0;
    double top = 1.0;
};
inline constexpr Area kWhole{};

// Share of the sampled pixels of `area` that are visible and not near black.
double LitShare(const testhost::Image& image, const Area& area = kWhole);
// A camera picture fills most of `area`; a slate, black or a transparent
// output does not.
bool ShowsCamera(const testhost::Image& image, const Area& area = kWhole);
bool IsOpaqueBlack(const testhost::Image& image, const Area& area = kWhole);
bool IsTransparent(const testhost::Image& image);

// A still drawn into the output: where it lies (it may reach beyond the
// output), whether it is mirrored left to right, and its share of the mix.
struct Layer {
    Layer(const Still* s, const Area& a = kWhole, bool m = false, double w = 1.0)
        : still(s), area(a), mirrored(m), weight(w) {}

    const Still* still;
    Area area;
    bool mirrored;
    double weight;
};

// Compares the output within `where` with the weighted sum of the layers at
// sampled points where every layer's still is of one colour all around
// (edges blur when scaled). Needs a dozen such points; `tolerance` is per
// channel.
std::string MatchesLayers(const testhost::Image& image, const std::vector<Layer>& layers,
                          const Area& where = kWhole, int tolerance = 8);

// The status slate the plugin draws: a title, a subtitle and the plugin's
// name on a dark background.
struct Slate {
    std::string title;
    std::string subtitle;
};
// Passes when the output looks more like `expected` (drawn as the plugin
// draws its slate, fitted into the output) than like any of `others`.
std::string ShowsSlate(const testhost::Image& image, const Slate& expected,
                       const std::vector<Slate>& others);

} // namespace zelvane::demo
