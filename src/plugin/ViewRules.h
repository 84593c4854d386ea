// The rules of what a view shows: whether a camera's picture is on air under
// the signal-loss policy, what replaces it when it is not, and how pictures
// are placed. Pure functions, callable from any thread.
#pragma once

#include "plugin/ParamValues.h"
#include "render/FrameDescription.h"

#include <cstdint>

namespace plugin {

// A stale picture is never held longer than this after its last frame, even
// while its source is parked or in its resume grace.
inline constexpr std::int64_t kHeldPictureLimitNs = 29'999'999'999;

// What is known of one camera slot's picture and source.
struct PictureFacts {
    bool hasPicture = false;
    // False while the picture is a previous device's.
    bool isCurrent = false;
    bool hasSource = false;
    // The source is parked by the hub or in its resume grace.
    bool parkedOrGrace = false;
    std::int32_t state = 0;         // zelvane::InputState of the slot
    std::int64_t lastFrameTime = 0; // arrival of the newest frame, steady ns
};

// True when the picture is shown under "Signal Loss" value `policy`
// (0 Hold Last Frame, 1 Show Slate, 2 Black, 3 Transparent; others as 1):
// a live picture always; a current picture that is not live only under Hold
// Last Frame, or while its parked or waking source waits, up to the limit
// above; a previous device's picture only while the new device connects or
// once it is live.
bool PictureShown(const PictureFacts& facts, std::int32_t policy, std::int64_t now);

// The layer that replaces a picture under `policy`.
render::LayerSource SignalLossLayer(std::int32_t policy);

// Flips, deinterlace and resize of the parameter values.
render::PictureSettings PictureSettingsOf(const ParamValues& values);

} // namespace plugin
