// What the renderer draws in one frame, as plain values: the view (Program
// or a multiview layout), the layers of the Program view and the mix of a
// running fade, the tiles of a multiview with their label texts, the slate's
// texts and the picture settings. The caller decides every choice in it (the
// renderer never applies a signal-loss policy, never orders tiles and never
// starts or ends a fade); the renderer only draws it.
//
// Built and read on the render thread. The strings are cleared and refilled
// in place, so a description reused from frame to frame stops allocating
// once they have grown to their texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace render {

// Camera slots a description can name (0 ... kMaxSlots - 1).
inline constexpr int kMaxSlots = 8;

// Multiview layouts (the "View" values that name them).
inline constexpr std::int32_t kLayoutQuad4 = 3;
inline constexpr std::int32_t kLayoutRow4 = 6;
inline constexpr std::int32_t kLayoutGrid8 = 7;
inline constexpr std::int32_t kLayoutRow8 = 8;

enum class ViewKind : std::uint8_t { Program, Multiview };

// Where a layer of the Program view takes its pixels from.
enum class LayerSource : std::uint8_t {
    Camera,      // the picture of `slot` (black while the slot has none)
    Still,       // the still of the output taken by the last CaptureStill
    Slate,       // the status slate with the description's texts
    Black,       // opaque black
    Transparent, // nothing (alpha 0)
};

struct LayerChoice {
    LayerSource source = LayerSource::Transparent;
    std::int32_t slot = -1; // Camera only
};

enum class Deinterlace : std::uint8_t {
    Auto, // line-average only pictures the source marks as interlaced
    On,
    Off,
};

// How camera pictures are placed and filtered.
struct PictureSettings {
    bool flipH = false;
    bool flipV = false;
    Deinterlace deinterlace = Deinterlace::Auto;
    // 0 Fit, 1 Fill, 2 Fit, 3 Native 1:1, any other value stretches.
    std::int32_t resize = 0;
};

// One multiview tile, in tile order.
struct TileDescription {
    std::int32_t slot = -1;   // -1: an empty tile (black, no border, no label)
    bool showPicture = false; // false: black behind the label
    bool isProgram = false;   // red tally border and label
    std::string label;        // label text (ASCII; other bytes are sanitised)
};

struct FrameDescription {
    ViewKind view = ViewKind::Program;
    // Program: the layer on air and, while `fading`, the layer it fades from;
    // `mix` (0 ... 1) is the share of `current`.
    LayerChoice current;
    LayerChoice from;
    bool fading = false;
    float mix = 0.0f;
    // Multiview: the layout and its tiles (the first TileCount(layout) used).
    std::int32_t layout = kLayoutQuad4;
    std::array<TileDescription, kMaxSlots> tiles{};
    // Texts of the slate, drawn when a layer's source is Slate.
    std::string slateTitle;
    std::string slateSubtitle;
    PictureSettings picture;
};

// Values of the statistics line.
struct StatsDescription {
    std::int32_t cameraNumber = 1; // 1 ... 8
    std::string formatText;        // the camera's size and rate, or its status
    float latencyMs = -1.0f;       // < 0: not shown
    float cpuMs = 0.0f;
};

} // namespace render
