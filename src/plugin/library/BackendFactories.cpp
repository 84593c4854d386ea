#include "plugin/library/BackendFactories.h"

#include "capture/mf/MFBackend.h"

namespace zelvane {

std::vector<BackendFactory> ProductionBackendFactories() {
    std::vector<BackendFactory> factories;
    // A device family without a backend on this platform: it yields nothing,
    // so the backends that follow keep the positions 0, 1, ...
    factories.emplace_back(
        [](const DevicesChangedCallback&) -> std::unique_ptr<Backend> { return {}; });
    // Media Foundation comes second.
    factories.emplace_back(CreateMFBackend);
    return factories;
}

} // namespace zelvane
