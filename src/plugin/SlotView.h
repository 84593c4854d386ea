// What the frame's decisions may know of one camera slot: CameraBank fills
// it, the Director reads it. Plain values, render thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace plugin {

// A slot as the bank describes it; the texts are valid until the bank
// changes (the next bind pass or device list).
struct SlotView {
    bool hasSource = false;
    // The source is parked by the hub or in its resume grace.
    bool parked = false;
    std::int32_t state = 0;         // zelvane::InputState to show for the slot
    std::int64_t lastFrameTime = 0; // arrival of the newest frame taken
    float boundValue = 0.0f;        // the Source value of the last bind pass
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    float measuredFps = 0.0f;
    // The listed device's name, else the remembered one.
    std::string_view displayName;
    // The source's status text, for a slot with a source but no frame size
    // (read only for the texts that may show it: see CameraBank::Describe).
    std::string_view statusText;
};

} // namespace plugin
