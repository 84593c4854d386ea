#include "capture/mf/MFBackend.h"

#include "capture/mf/MFDeviceList.h"
#include "capture/mf/MFLibrary.h"
#include "capture/mf/MFSource.h"
#include "capture/mf/ThreadLauncher.h"

#include <string_view>
#include <thread>
#include <utility>

namespace zelvane {

MFBackend::MFBackend() : launcher(std::make_shared<ThreadLauncher>()) {}

std::vector<DeviceInfo> MFBackend::Enumerate() {
    // Without the Feature Pack nothing can be listed; the next enumeration
    // (every few seconds, or "Refresh Inputs") tries the libraries again.
    const bool bound = ProcessMF().Load();
    platformMissing.store(!bound);
    if (!bound) {
        return {};
    }
    std::vector<DeviceInfo> devices;
    // A thread of its own gives the listing a fresh multithreaded apartment,
    // whatever apartment the calling thread (the hub's, or a host render
    // thread in the first AddUser) has joined.
    std::thread lister([&devices] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT mf = MF().MFStartup(MF_VERSION, MFSTARTUP_LITE);
        try {
            devices = ListVideoDevices();
        } catch (...) {
            devices.clear();
        }
        if (SUCCEEDED(mf)) {
            MF().MFShutdown();
        }
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    });
    lister.join();
    return devices;
}

std::string MFBackend::MissingPlatformHint() {
    if (!platformMissing.load()) {
        return {};
    }
    // Windows N editions ship without Media Foundation; Microsoft's Media
    // Feature Pack for them installs it, and asks for a restart.
    return "Install the Media Feature Pack and restart Windows";
}

std::shared_ptr<CaptureSource> MFBackend::Open(const DeviceInfo& device) {
    constexpr std::string_view kPrefix = "mf:";
    if (!std::string_view(device.id).starts_with(kPrefix)) {
        return nullptr;
    }
    return std::make_shared<MFSource>(Utf8ToWide(device.id.substr(kPrefix.size())), launcher);
}

std::unique_ptr<Backend> CreateMFBackend(const DevicesChangedCallback& /*devicesChanged*/) {
    return std::make_unique<MFBackend>();
}

} // namespace zelvane
