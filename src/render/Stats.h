// The statistics line: GPU time from a ring of four timestamp-query pairs read
// two frames late (never waiting), averaged CPU time of the frame call, and the
// line drawn at the top-left of the output. Called by the driver only while
// "Show Stats" is on. Render thread only.
#pragma once

#include <cstdint>

class ZelvaneSDI;

namespace render {

void BeginGpuTimer(ZelvaneSDI& instance);
// t0: steady ns at the start of the frame call.
void UpdateStats(ZelvaneSDI& instance, std::int64_t t0);
// Draws the line over the current viewport; the caller restores the viewport.
void DrawStatsOverlay(ZelvaneSDI& instance);

} // namespace render
