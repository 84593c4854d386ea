// The eight camera slots: the instance's copy of the hub's device list with
// its device numbers, binding each slot to a shared source, and the small
// per-frame passes over the slots. Render thread only; sources are reached
// through their thread-safe operations and atomic fields.
#include "capture/CaptureHub.h"
#include "common/Clock.h"
#include "plugin/DeviceNumbers.h"
#include "plugin/ParamRules.h"
#include "plugin/ZelvaneSDI.h"

namespace {

constexpr auto kOffline = static_cast<std::int32_t>(zelvane::InputState::Offline);
constexpr auto kIdle = static_cast<std::int32_t>(zelvane::InputState::Idle);

const std::string& NoDevice() {
    static const std::string empty;
    return empty;
}

} // namespace

void ZelvaneSDI::RefreshDeviceList() {
    zelvane::CaptureHub& hub = Hub();
    const auto version = static_cast<std::int64_t>(hub.GetDevicesVersion());
    if (version == deviceListVersion) {
        return;
    }
    deviceListVersion = version;
    devices = hub.GetDevices();
    plugin::AssignDeviceNumbers(devices, deviceNumbers, deviceNumberList_);
}

const std::string* ZelvaneSDI::FindSlotDevice(int k, float v) const {
    if (v == kSourceOff) {
        return nullptr;
    }
    if (v != 0.0f) {
        // A chosen device, by its number; a value that is no number of a
        // listed device names nothing.
        const auto it = deviceNumbers.find(plugin::IntegerPart(v));
        return it == deviceNumbers.end() ? nullptr : &it->second;
    }
    // Automatic: a slot that was already automatic stays on its device for
    // as long as that device is listed.
    const CameraSlot& slot = slots[k];
    if (slot.autoMode && !slot.deviceId.empty()) {
        for (const zelvane::DeviceInfo& device : devices) {
            if (device.id == slot.deviceId) {
                return &device.id;
            }
        }
    }
    // Otherwise the k-th device that may be taken automatically; virtual
    // cameras and capture cards of other tools are only taken by hand.
    int position = 0;
    for (const zelvane::DeviceInfo& device : devices) {
        if (device.isVirtual || device.autoSkip) {
            continue;
        }
        if (position == k) {
            return &device.id;
        }
        ++position;
    }
    return nullptr;
}

std::string ZelvaneSDI::ResolveSlotDevice(int k, float v) {
    if (k < 0 || k >= kMaxCameras) {
        return {};
    }
    const std::string* id = FindSlotDevice(k, v);
    return id != nullptr ? *id : std::string();
}

void ZelvaneSDI::BindSlot(int k, float v) {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    CameraSlot& slot = slots[k];
    const std::string* found = FindSlotDevice(k, v);
    // Points into `devices` or `deviceNumbers`, which nothing below changes.
    const std::string& id = found != nullptr ? *found : NoDevice();
    slot.boundValue = v;
    slot.autoMode = v == 0.0f;

    const bool reopen = id == slot.deviceId;
    if (reopen) {
        if (id.empty()) {
            return;
        }
        if (slot.source && slot.source->GetState() != kOffline) {
            return; // settled: no hub call
        }
        // No source, or one whose device went away: one retry per change
        // of the device list.
        if (slot.bindGeneration == deviceListVersion) {
            return;
        }
    }

    zelvane::CaptureHub& hub = Hub();
    slot.bindGeneration = deviceListVersion;
    if (slot.source) {
        hub.ReleaseSource(slot.source);
        slot.source.reset();
    }
    if (!id.empty()) {
        slot.source = hub.AcquireSource(id);
        for (const zelvane::DeviceInfo& device : devices) {
            if (device.id == id) {
                slot.deviceName = device.name;
            }
        }
    }
    // The new source's first frame is uploaded whatever its seq, and it is
    // told the slot's format choice.
    slot.lastSeq = 0;
    slot.appliedFormatIndex = -1;

    if (reopen) {
        if (slot.source) {
            slot.firstBind = false;
        }
        if (k == programSlot) {
            formatsVersionSeen = -1;
        }
        return;
    }

    slot.deviceId = id;
    slot.pictureIsCurrent = false;
    if (slot.firstBind) {
        // The first device keeps the slot's choice, which may be a restored
        // "Format" value.
        if (slot.source) {
            slot.firstBind = false;
        }
    } else if (slot.source) {
        // Another device: its formats are not the old one's.
        slot.formatIndex = 0;
        if (k == programSlot) {
            PublishFormatValue(0);
        }
    }
    if (k == programSlot) {
        formatsVersionSeen = -1;
    }
}

void ZelvaneSDI::TouchSources(int n) {
    const std::int64_t now = zelvane::SteadyNowNs();
    bool resumed = false;
    const int count = std::clamp(n, 0, kMaxCameras);
    for (int k = 0; k < count; ++k) {
        zelvane::CaptureSource* source = slots[k].source.get();
        if (source == nullptr) {
            continue;
        }
        source->lastUsed.store(now);
        if (source->idle.load()) {
            source->resumeGraceUntil.store(now + zelvane::kResumeGraceNs);
            resumed = true;
        }
    }
    if (resumed) {
        Hub().Wake();
    }
}

void ZelvaneSDI::MeasureInputRates() {
    const std::int64_t now = zelvane::SteadyNowNs();
    for (CameraSlot& slot : slots) {
        if (!slot.source) {
            slot.measuredFps = 0.0f;
            continue;
        }
        zelvane::CaptureFrame frame;
        if (!slot.source->GetFrame(frame)) {
            continue;
        }
        slot.frameWidth = frame.width;
        slot.frameHeight = frame.height;
        const std::uint64_t seq = frame.seq;
        if (seq >= slot.fpsBaseSeq && slot.fpsBaseTime != 0) {
            const double seconds = static_cast<double>(now - slot.fpsBaseTime) / 1.0e9;
            if (seconds >= 1.0) {
                slot.measuredFps =
                    static_cast<float>(static_cast<double>(seq - slot.fpsBaseSeq) / seconds);
                slot.fpsBaseSeq = seq;
                slot.fpsBaseTime = now;
            }
        } else {
            // First sample, or a new source whose seq starts lower.
            slot.fpsBaseSeq = seq;
            slot.fpsBaseTime = now;
        }
    }
}

std::int32_t ZelvaneSDI::SlotInputState(int k) {
    if (k < 0 || k >= kMaxCameras) {
        return kIdle;
    }
    const CameraSlot& slot = slots[k];
    if (slot.source) {
        return slot.source->GetState();
    }
    if (slot.boundValue == 0.0f || slot.boundValue == kSourceOff) {
        return slot.deviceId.empty() ? kIdle : kOffline;
    }
    // A chosen device that is not present.
    return kOffline;
}
