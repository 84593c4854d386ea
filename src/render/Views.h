// The output pictures: the Program view with its signal-loss policy and
// smoothstep fades (from the old camera or from a still of the output), and
// the four multiview layouts with tally borders and labels.
//
// Render thread only; every draw goes through DrawComposite. CaptureStill
// saves and restores the draw and read framebuffer bindings and the viewport;
// DrawMultiview restores the viewport it found.
#pragma once

#include "plugin/ParamValues.h"
#include "render/Compositor.h"

#include <array>
#include <cstdint>

class ZelvaneSDI;

namespace render {

struct TileRect {
    std::int32_t slot = -1;                  // -1 = empty tile
    std::int32_t x = 0, y = 0, w = 0, h = 0; // relative to the viewport, y upward
};

// Fills `layer` with slot k's picture; false (layer untouched) when the slot
// has nothing to show under the signal-loss rules.
bool BuildCameraLayer(ZelvaneSDI& instance, int k, const ParamValues& snapshot, LayerDesc& layer);
void BuildSignalLossLayer(ZelvaneSDI& instance, const ParamValues& snapshot, LayerDesc& layer);
void DrawProgramView(ZelvaneSDI& instance, const ParamValues& snapshot, int x, int y, int w, int h);
bool CaptureStill(ZelvaneSDI& instance, const ParamValues& snapshot, int w, int h);
void DrawMultiview(ZelvaneSDI& instance, int layout, const ParamValues& snapshot);
CompositeOptions BuildTileOverlay(ZelvaneSDI& instance, int k, int tileWidth, int tileHeight);
// Slot shown by each multiview tile in order (-1 = none): the first n slots,
// those with an assigned device first.
std::array<std::int32_t, 8> TileOrder(const ZelvaneSDI& instance, const ParamValues& snapshot);
// Bit k set when a multiview of `layout` (as DrawMultiview draws it) shows
// slot k in one of its tiles.
std::uint32_t DrawnSlots(const ZelvaneSDI& instance, int layout, const ParamValues& snapshot);

// Tile rectangles (before the gap inset) of a layout for a W x H viewport, in
// tile order; `order` gives the slot shown by each tile (-1 = none).
std::array<TileRect, 8> LayoutTiles(int layout, int W, int H,
                                    const std::array<std::int32_t, 8>& order, int& tileCount);

} // namespace render
