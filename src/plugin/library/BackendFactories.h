// The composition root of the capture path: the fixed, ordered list of
// backend factories the library's process-wide hub is built with. Only the
// library (and tests of the production list) see it; the hub and the plugin
// know no backend. A backend's position in the hub is the order in which the
// factories that produced one were called; factories that yield nothing take
// no position.
//
// Threads: called once, by CaptureHub::Instance() under its creation mutex
// (the library hands it to CaptureHub::SetFactorySource at load).
#pragma once

#include "capture/CaptureModel.h"

#include <vector>

namespace zelvane {

// First a placeholder for a device family this platform does not provide
// (yields no backend), then Media Foundation.
std::vector<BackendFactory> ProductionBackendFactories();

} // namespace zelvane
