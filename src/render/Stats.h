// The statistics line: GPU time from a ring of four timestamp-query pairs read
// two frames late (never waiting), and the line itself drawn at the top-left
// of the output. Render thread only, with the owner's GL context current.
#pragma once

#include "render/Compositor.h"
#include "render/FrameDescription.h"
#include "render/TextOverlay.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// GPU time of the work between Begin and End, smoothed; -1 until the first
// result is in.
struct GpuTimer {
    std::array<GLuint, 8> queries{};
    bool created = false;
    std::int32_t frame = 0; // pairs issued, for the position in the ring
    float gpuMs = -1.0f;
};

void BeginGpuTimer(GpuTimer& timer);
// Issues the end stamp and folds the result of the pair issued two frames
// earlier, when the GPU has it.
void EndGpuTimer(GpuTimer& timer);
// Deletes the queries (their context must be current) and forgets the figure.
void DeleteGpuTimer(GpuTimer& timer);

// The texture of the line and the text it shows.
// The line's text texture, its pixels reused by each re-render (most frames
// while the line is shown) so drawing it does not allocate.
using StatsLine = LabelTexture;

// Draws the line for `values` (and the GPU figure, shown when >= 0) over the
// current viewport; the caller restores the viewport.
void DrawStatsLine(StatsLine& line, const StatsDescription& values, float gpuMs,
                   const CompositeProgram& compositeProgram);

} // namespace render
