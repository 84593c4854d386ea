#include "capture/mf/MFBackend.h"

#include "capture/mf/CaptureReaper.h"
#include "capture/mf/MFDeviceList.h"
#include "capture/mf/MFLibrary.h"
#include "capture/mf/MFSource.h"
#include "capture/mf/ThreadLauncher.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

namespace zelvane {
namespace {

// Bounds of the wait for reaped capture threads at unloading: short for
// threads stuck in the device, longer for threads that are only finishing
// (they run the library's code, which is about to go).
constexpr auto kReaperStuckWait = std::chrono::milliseconds(10);
constexpr auto kReaperFinishingWait = std::chrono::milliseconds(2000);

} // namespace

MFBackend::MFBackend() : launcher(std::make_shared<ThreadLauncher>()) {}

MFBackend::~MFBackend() {
    launcher->End();
    // Within Stop's promise: unloading never waits on a device for long.
    WaitForReapedCaptureThreads(kReaperStuckWait, kReaperFinishingWait);
}

void MFBackend::StartThreads() {
    launcher->Start();
}

void MFBackend::EndThreads() {
    launcher->End();
}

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
