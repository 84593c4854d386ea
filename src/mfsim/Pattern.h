// Pictures of the simulated devices (internal): the moving test pattern,
// its fast variant and the fixed picture, drawn as 32-bit B, G, R, X rows.
//
// Every function draws into `top` (the top row) with `pitch` bytes from one
// row to the row below it, so a negative pitch draws a bottom-up buffer.
// Pure functions of their arguments; callable from any thread.
#pragma once

#include "WorldState.h"

#include <cstddef>
#include <string>

namespace mfsim::detail {

struct PatternStyle {
    std::array<std::uint8_t, 3> band{}; // B, G, R of the device's hue band
    std::string label;                  // upper-case ASCII name
};

PatternStyle StyleFor(const DeviceSpec& deviceSpec);

struct Canvas {
    std::uint8_t* top = nullptr;
    std::ptrdiff_t pitch = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The whole picture of `mode` for `frame` (fixed may be null: black).
void DrawPicture(PictureMode mode, const PatternStyle& style, const FixedImage* fixed,
                 std::uint64_t frame, const Canvas& canvas);
// FastPattern only: everything but the frame-number strip ...
void DrawFastBase(const PatternStyle& style, const Canvas& canvas);
// ... and the strip, the only part that changes from frame to frame.
void DrawFrameStrip(const PatternStyle& style, std::uint64_t frame, const Canvas& canvas);
// The rows [top, bottom) DrawFrameStrip draws at this size.
void FrameStripRows(std::uint32_t width, std::uint32_t height, std::uint32_t& top,
                    std::uint32_t& bottom);

} // namespace mfsim::detail
