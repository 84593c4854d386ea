// One of the eight camera slots of an instance, held by CameraBank: its device
// binding, format choice and rate measurement (its picture is the
// renderer's). Render thread only; the shared source is reached
// through its thread-safe operations.
#pragma once

#include "capture/SourceLease.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CameraSlot {
    // Binding.
    std::string deviceId;   // empty = none
    std::string deviceName; // kept after the device is gone or the slot is off
    bool firstBind = true;
    bool autoMode = false;
    // The device an automatic slot follows, listed or not: it shows that
    // device's loss while it is absent, takes it again when it returns and
    // keeps it while "Cameras" hides the slot. Cleared when the Source value
    // becomes anything but automatic. Written by FollowDevices only.
    std::string autoDeviceId;
    // The device `formatIndex` was chosen for: the last device the slot held
    // a source of. Only a source of another device resets the choice.
    std::string formatDeviceId;
    float boundValue = 0.0f;
    zelvane::SourceLease source; // the hub's lease on the device's source
    std::int64_t bindGeneration = -1;
    std::int32_t formatIndex = 0;
    std::int32_t appliedFormatIndex = -1;
    // What automatic format choice means for the source: the best mode of a
    // USB camera's list (0 for other kinds), as decided for the source's
    // format list version `autoFormatVersion` (-1: not decided).
    std::int32_t autoFormatIndex = 0;
    std::int32_t autoFormatVersion = -1;
    // Frames and rate.
    std::uint64_t fpsBaseSeq = 0;
    std::int64_t fpsBaseTime = 0;
    float measuredFps = 0.0f;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    // Arrival of the newest frame taken (even one the renderer refused).
    std::int64_t lastFrameTime = 0;
    // The source's state as the context's instances judge it in host frame
    // `stateHostFrame` (0: none), told when the slot was polled for drawing.
    std::int32_t hostFrameState = 0;
    std::uint64_t stateHostFrame = 0;
};
