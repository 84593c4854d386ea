// The eight camera slots: the instance's copy of the hub's device list with
// its device numbers, binding each slot to a shared source, and the small
// per-frame passes over the slots. Render thread only; sources are reached
// through their thread-safe operations and atomic fields.
#include "capture/CaptureHub.h"
#include "common/Clock.h"
#include "plugin/DeviceNumbers.h"
#include "plugin/ParamRules.h"
#include "plugin/ZelvaneSDI.h"

#include <algorithm>

namespace {

constexpr auto kOffline = static_cast<std::int32_t>(zelvane::InputState::Offline);
constexpr auto kIdle = static_cast<std::int32_t>(zelvane::InputState::Idle);
constexpr auto kLive = static_cast<std::int32_t>(zelvane::InputState::Live);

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
    platformHint = hub.GetPlatformHint();
    plugin::AssignDeviceNumbers(devices, deviceNumbers, deviceNumberList_);
    const std::size_t listed = std::min(devices.size(), deviceNumberList_.size());
    for (std::size_t i = 0; i < listed; ++i) {
        if (deviceNumberList_[i] != 0) {
            KnownDevice& known = knownNumbers_[deviceNumberList_[i]];
            known.id = devices[i].id;
            known.name = devices[i].name;
            known.kind = devices[i].kind;
        }
    }
    ForgetUnusedDeviceNames();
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
    // Automatic: the device the slot follows (FollowDevices), listed or not.
    const CameraSlot& slot = slots[k];
    return slot.autoDeviceId.empty() ? nullptr : &slot.autoDeviceId;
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
    if (found == nullptr && v != 0.0f && v != kSourceOff) {
        // A chosen device that is not listed is named by its own number,
        // never by the name of the device the slot had before.
        const auto known = knownNumbers_.find(plugin::IntegerPart(v));
        if (known == knownNumbers_.end()) {
            slot.deviceName.clear();
        } else if (slot.deviceName != known->second.name) {
            slot.deviceName = known->second.name;
        }
    }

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
    // The old device's picture may bridge the new device's start only when
    // it is what the audience sees now: a picture of a device the slot left
    // earlier, or of one that had lost its signal, was already replaced by
    // the signal-loss policy and must not come back.
    const bool pictureOnAir =
        renderer.Picture(k).isCurrent && slot.source && slot.source->GetState() == kLive;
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
    // told the slot's format choice. Its rate is measured afresh: a source
    // that already runs for another slot has a seq far beyond this slot's
    // window.
    slot.appliedFormatIndex = -1;
    slot.autoFormatVersion = -1;
    slot.fpsBaseSeq = 0;
    slot.fpsBaseTime = 0;

    renderer.SourceChanged(k, !reopen, pictureOnAir);
    if (!reopen) {
        slot.deviceId = id;
        slot.measuredFps = 0.0f; // another camera's rate is not this one's
    }
    if (slot.source) {
        // The first device keeps the slot's choice (it may be a restored
        // "Format" value), and so does the same device coming back; the
        // formats of another device are not the old one's.
        if (!slot.firstBind && id != slot.formatDeviceId) {
            slot.formatIndex = 0;
            if (k == programSlot) {
                parameters_.PublishFormatValue(0);
            }
        }
        slot.firstBind = false;
        slot.formatDeviceId = id;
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
        if (slot.source->GetState() != kLive) {
            // The rate is measured over live time only: the window starts
            // again when frames flow, so the first figure after a signal loss
            // is not diluted by it, and no figure is shown meanwhile.
            slot.measuredFps = 0.0f;
            slot.fpsBaseTime = 0;
            continue;
        }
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
