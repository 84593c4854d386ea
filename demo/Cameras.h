// The simulated devices of the demo's show, plugged into the Media Foundation
// stand-in that the plugin library enumerates. Each shows a still: its test
// pattern (bars, a band in its hue, its name, orientation markers in the
// corners) as one fixed frame, so what a camera shows never depends on when
// its frames are taken.
//
// Threads: call from any thread (the stand-in's world is thread-safe); the
// devices deliver frames on capture threads of their own once the plugin
// opens them.
#pragma once

#include "mfsim/World.h"

#include <cstdint>
#include <map>
#include <vector>

namespace zelvane::demo {

// A device's still, top row first, B, G, R, X bytes.
struct Still {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgrx;
};

// The show's devices, in the order the stand-in enumerates them. The four
// cameras are what automatic camera slots take, in this order; the virtual
// camera and the capture card sit between them and must be skipped.
struct Cast {
    mfsim::DeviceId stageLeft = 0;  // 1920 x 1080, 30 fps, 4:2:2
    mfsim::DeviceId obsVirtual = 0; // a software camera
    mfsim::DeviceId stageRight = 0; // 1280 x 720, 30 fps, NV12
    mfsim::DeviceId deckLink = 0;   // an SD capture card: 720 x 576, 25 fps, 16:15 pixels
    mfsim::DeviceId drum = 0;       // 1920 x 1080, RGB output stored bottom row first
    mfsim::DeviceId crowd = 0;      // 1920 x 1080, buffers without 2-D access

    // Plugged in later in the show, one at a time; zero until then.
    mfsim::DeviceId interview = 0; // 1280 x 720, 30 fps: held by another application
    mfsim::DeviceId doorCam = 0;   // 1280 x 720, 30 fps: camera access blocked by Windows
    mfsim::DeviceId magewell = 0;  // an HDMI capture card, 1920 x 1080, 60 fps: no cable
    // Stage Right Cam once it is plugged into another USB port: the same
    // camera under a new symbolic link.
    mfsim::DeviceId stageRightMoved = 0;

    std::map<mfsim::DeviceId, Still> stills; // every device's still, at its first mode's size
};

// Plugs every device of the cast in; all ids are non-zero.
Cast AddCast();

// Plug in a device that another application holds: it opens, and every
// read fails with the busy code until ClearFaults().
void AddBusyCamera(Cast& cast);
// Plug in a camera that Windows' privacy settings block: every open is
// refused with E_ACCESSDENIED until ClearFaults().
void AddBlockedCamera(Cast& cast);
// Plug in a capture card without a cable: it opens and delivers nothing
// until its signal is set Present.
void AddCableLessCard(Cast& cast);

// Stage Right Cam, unplugged before, is plugged into another USB port: it
// is listed again under a new symbolic link (a camera without a serial
// number), with its name, modes and picture.
void MoveStageRightCam(Cast& cast);

// Removes every device of the cast; open connections fail from then on.
void RemoveCast(const Cast& cast);

} // namespace zelvane::demo
