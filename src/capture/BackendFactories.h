// The fixed, ordered list of backend factories the production hub is built
// with. A backend's position in the hub is the order in which the factories
// that produced one were called; factories that yield nothing take no position.
//
// Threads: called once, by CaptureHub::Instance() under its creation mutex.
#pragma once

#include "capture/CaptureModel.h"

#include <vector>

namespace zelvane {

// First a placeholder for a device family this platform does not provide
// (yields no backend), then Media Foundation.
std::vector<BackendFactory> DefaultBackendFactories();

} // namespace zelvane
