// One of the eight camera slots of an instance: its device binding, format
// choice, input-list elements, rate measurement, and the picture and GL
// objects of the uploader. Render thread only; the shared source is reached
// through its thread-safe operations.
#pragma once

#include "capture/CaptureModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render {
struct SourcePicture;
}

struct CameraSlot {
    // Binding.
    std::string deviceId;   // empty = none
    std::string deviceName; // kept after the device is gone or the slot is off
    bool firstBind = true;
    bool autoMode = false;
    // The device the slot last took automatically; an automatic slot returns
    // to it whenever it is listed (after a replug, or when the slot is shown
    // again after "Cameras" hid it). Cleared when the slot is given another
    // device by hand.
    std::string autoDeviceId;
    // The device `formatIndex` was chosen for: the last device the slot held
    // a source of. Only a source of another device resets the choice.
    std::string formatDeviceId;
    float boundValue = 0.0f;
    std::shared_ptr<zelvane::CaptureSource> source;
    std::int64_t bindGeneration = -1;
    std::int32_t formatIndex = 0;
    std::int32_t appliedFormatIndex = -1;
    // Input list last published for this slot.
    std::vector<std::string> sourceNames;
    std::vector<float> sourceElementValues;
    // Frames and rate.
    std::uint64_t lastSeq = 0;
    std::uint64_t fpsBaseSeq = 0;
    std::int64_t fpsBaseTime = 0;
    float measuredFps = 0.0f;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    std::int64_t lastFrameTime = 0;
    bool hasPicture = false;
    bool pictureIsCurrent = false;
    // Picture: the entry of the context's picture store the slot holds (its
    // source's, or the previous source's until the new one delivers), and
    // the fields of its current buffer as last shown.
    render::SourcePicture* picture = nullptr;
    std::uint8_t pictureInterlaced = 0;
    bool pictureBottomUp = false; // texture row 0 holds the bottom row: turned upright when drawn
    float pictureAspect = 1.0f;
    std::int32_t pictureWidth = 0;
    std::int32_t pictureHeight = 0;
    std::uint32_t pictureTexture = 0;
    std::int32_t textureWidth = 0;
    std::int32_t textureHeight = 0;
};
