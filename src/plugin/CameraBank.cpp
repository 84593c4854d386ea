// The camera slots: the device list and its numbers, binding, the per-frame
// passes over the sources, and the views others get of the slots. Render
// thread only.
#include "plugin/CameraBank.h"

#include "capture/CaptureHub.h"
#include "common/Clock.h"
#include "plugin/AutoFormat.h"
#include "plugin/DeviceNumbers.h"
#include "plugin/ParamRules.h"
#include "render/Renderer.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace plugin {

namespace {

constexpr auto kOffline = static_cast<std::int32_t>(zelvane::InputState::Offline);
constexpr auto kIdle = static_cast<std::int32_t>(zelvane::InputState::Idle);
constexpr auto kLive = static_cast<std::int32_t>(zelvane::InputState::Live);

const std::string& NoDevice() {
    static const std::string empty;
    return empty;
}

bool NeedsRestart(std::int32_t state) {
    return state == static_cast<std::int32_t>(zelvane::InputState::NoSignal) ||
           state == static_cast<std::int32_t>(zelvane::InputState::AccessBlocked) ||
           state == static_cast<std::int32_t>(zelvane::InputState::Error) ||
           state == static_cast<std::int32_t>(zelvane::InputState::InUseElsewhere);
}

} // namespace

CameraBank::CameraBank(zelvane::CaptureHub* hub, render::Renderer& renderer)
    : hub_(hub), renderer_(renderer) {}

CameraBank::~CameraBank() {
    bool holdsSource = false;
    for (const CameraSlot& slot : slots_) {
        holdsSource = holdsSource || slot.source != nullptr;
    }
    // The private instance the SDK uses for parameter queries never
    // registered: it must not create the hub here.
    if (!hubRegistered_ && !holdsSource) {
        return;
    }
    zelvane::CaptureHub& hub = Hub();
    for (CameraSlot& slot : slots_) {
        if (slot.source) {
            hub.ReleaseSource(slot.source);
            slot.source.reset();
        }
    }
    if (hubRegistered_) {
        hubRegistered_ = false;
        hub.RemoveUser();
    }
}

zelvane::CaptureHub& CameraBank::Hub() const {
    return hub_ != nullptr ? *hub_ : zelvane::CaptureHub::Instance();
}

void CameraBank::Register() {
    if (!hubRegistered_) {
        Hub().AddUser();
        hubRegistered_ = true;
    }
}

// --- Devices ---

void CameraBank::RefreshDeviceList(const std::array<float, kMaxCameras>& chosen) {
    zelvane::CaptureHub& hub = Hub();
    const auto version = static_cast<std::int64_t>(hub.GetDevicesVersion());
    if (version == deviceListVersion_) {
        return;
    }
    deviceListVersion_ = version;
    devices_ = hub.GetDevices();
    platformHint_ = hub.GetPlatformHint();
    AssignDeviceNumbers(devices_, deviceNumbers_, deviceNumberList_);
    const std::size_t listed = std::min(devices_.size(), deviceNumberList_.size());
    for (std::size_t i = 0; i < listed; ++i) {
        if (deviceNumberList_[i] != 0) {
            KnownDevice& known = knownNumbers_[deviceNumberList_[i]];
            known.id = devices_[i].id;
            known.name = devices_[i].name;
            known.kind = devices_[i].kind;
        }
    }
    ForgetUnusedDeviceNames(chosen);
}

void CameraBank::ForgetUnusedDeviceNames(const std::array<float, kMaxCameras>& chosen) {
    // A number that a slot chooses or follows keeps its device while the
    // device is away (the slot's "Offline: " entry and labels show it, and a
    // moved device is recognised by it), and so do the
    // devices that left last, for a slot set to one of them soon after;
    // the others go, so devices that came and went over a long show leave
    // at most kRememberedAwayDevices names behind.
    const auto isChosen = [&](std::int32_t number) {
        return std::any_of(chosen.begin(), chosen.end(), [number](float v) {
            return v != 0.0f && v != kSourceOff && IntegerPart(v) == number;
        });
    };
    const auto isFollowed = [&](const KnownDevice& known) {
        return std::any_of(slots_.begin(), slots_.end(), [&](const CameraSlot& slot) {
            return !slot.autoDeviceId.empty() && slot.autoDeviceId == known.id;
        });
    };
    const std::uint64_t now = ++deviceListChanges_;
    std::vector<std::pair<std::uint64_t, std::int32_t>> away; // (last seen, number)
    for (const auto& entry : knownNumbers_) {
        if (deviceNumbers_.contains(entry.first) || isChosen(entry.first) ||
            isFollowed(entry.second)) {
            deviceNumberSeen_[entry.first] = now;
        } else {
            away.emplace_back(deviceNumberSeen_[entry.first], entry.first);
        }
    }
    if (away.size() > kRememberedAwayDevices) {
        const auto excess = static_cast<std::ptrdiff_t>(away.size() - kRememberedAwayDevices);
        std::nth_element(away.begin(), away.begin() + excess, away.end());
        for (auto it = away.begin(); it != away.begin() + excess; ++it) {
            knownNumbers_.erase(it->second);
            deviceNumberSeen_.erase(it->second);
        }
    }
}

const std::string* CameraBank::FindSlotDevice(int k, float v) const {
    if (v == kSourceOff) {
        return nullptr;
    }
    if (v != 0.0f) {
        // A chosen device, by its number; a value that is no number of a
        // listed device names nothing.
        const auto it = deviceNumbers_.find(IntegerPart(v));
        return it == deviceNumbers_.end() ? nullptr : &it->second;
    }
    // Automatic: the device the slot follows (FollowDevices), listed or not.
    const CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
    return slot.autoDeviceId.empty() ? nullptr : &slot.autoDeviceId;
}

std::string CameraBank::ResolveSlotDevice(int k, float v) const {
    if (k < 0 || k >= kMaxCameras) {
        return {};
    }
    const std::string* id = FindSlotDevice(k, v);
    return id != nullptr ? *id : std::string();
}

void CameraBank::RequestRefresh() {
    zelvane::CaptureHub& hub = Hub();
    hub.RequestRefresh();
    for (CameraSlot& slot : slots_) {
        if (slot.source && NeedsRestart(slot.source->GetState())) {
            hub.RequestRestart(slot.source.Shared());
        }
    }
}

void CameraBank::PublishInputList(int k, float v, HostParameters& parameters) const {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    // A saved choice whose device is not listed stays selectable, under the
    // name of the device last listed with that number (another device the
    // slot had before may well be listed right above it).
    std::optional<std::string_view> offlineDevice;
    if (v != 0.0f && v != kSourceOff && !deviceNumbers_.contains(IntegerPart(v))) {
        offlineDevice = kSavedInputName;
        const auto known = knownNumbers_.find(IntegerPart(v));
        if (known != knownNumbers_.end() && !known->second.name.empty()) {
            offlineDevice = known->second.name;
        }
    }
    parameters.PublishInputList(k, v, devices_, deviceNumberList_, offlineDevice);
}

// --- Slots ---

void CameraBank::BindSlot(int k, float v, int program, bool programChanged,
                          HostParameters& parameters) {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
    const std::string* found = FindSlotDevice(k, v);
    // Points into `devices_` or `deviceNumbers_`, which nothing below changes.
    const std::string& id = found != nullptr ? *found : NoDevice();
    slot.boundValue = v;
    slot.autoMode = v == 0.0f;
    if (found == nullptr && v != 0.0f && v != kSourceOff) {
        // A chosen device that is not listed is named by its own number,
        // never by the name of the device the slot had before.
        const auto known = knownNumbers_.find(IntegerPart(v));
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
        if (slot.bindGeneration == deviceListVersion_) {
            return;
        }
    }

    zelvane::CaptureHub& hub = Hub();
    slot.bindGeneration = deviceListVersion_;
    slot.stateHostFrame = 0; // told of the source given back
    // The old device's picture may bridge the new device's start only when
    // it is what the audience sees now: a picture of a device the slot left
    // earlier, or of one that had lost its signal, was already replaced by
    // the signal-loss policy and must not come back.
    const bool pictureOnAir =
        renderer_.Picture(k).isCurrent && slot.source && slot.source->GetState() == kLive;
    if (slot.source) {
        hub.ReleaseSource(slot.source);
        slot.source.reset();
    }
    if (!id.empty()) {
        slot.source = hub.AcquireSource(id);
        for (const zelvane::DeviceInfo& device : devices_) {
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

    renderer_.SourceChanged(k, !reopen, pictureOnAir);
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
            if (k == program && !programChanged) {
                parameters.PublishFormatValue(0);
            }
        }
        slot.firstBind = false;
        slot.formatDeviceId = id;
    }
    if (k == program) {
        formatsVersionSeen_ = -1;
    }
}

void CameraBank::TouchSources(int n) {
    const std::int64_t now = zelvane::SteadyNowNs();
    bool resumed = false;
    const int count = std::clamp(n, 0, kMaxCameras);
    for (int k = 0; k < count; ++k) {
        if (slots_[static_cast<std::size_t>(k)].source.Touch(now)) {
            resumed = true;
        }
    }
    if (resumed) {
        Hub().Wake();
    }
}

void CameraBank::FollowProgramFormat(int program, bool changed, const ParamValues& snapshot,
                                     HostParameters& parameters) {
    CameraSlot& slot = slots_[static_cast<std::size_t>(std::clamp(program, 0, kMaxCameras - 1))];
    if (changed) {
        formatsVersionSeen_ = -1;
        if (snapshot.formatTouched) {
            // A Format change that arrived with the camera change belongs to
            // the new camera.
            slot.formatIndex = FormatIndexFromValue(snapshot.formatValue);
        } else {
            // Each camera keeps its own choice; "Format" shows the new one's.
            parameters.PublishFormatValue(slot.formatIndex);
        }
    } else if (snapshot.formatTouched) {
        slot.formatIndex = FormatIndexFromValue(snapshot.formatValue);
        formatsVersionSeen_ = -1; // a value beyond the list gets its "Saved format" entry
    }
}

void CameraBank::ApplyFormats(int program, HostParameters& parameters) {
    for (CameraSlot& slot : slots_) {
        if (!slot.source) {
            continue;
        }
        if (slot.formatIndex == 0) {
            DecideAutoFormat(slot);
        }
        const std::int32_t wanted = slot.formatIndex != 0 ? slot.formatIndex : slot.autoFormatIndex;
        if (wanted != slot.appliedFormatIndex) {
            slot.appliedFormatIndex = wanted;
            slot.source->SetFormat(wanted);
        }
    }
    const CameraSlot& slot =
        slots_[static_cast<std::size_t>(std::clamp(program, 0, kMaxCameras - 1))];
    const std::int32_t version = slot.source ? slot.source->GetFormatsVersion() : -2;
    if (version != formatsVersionSeen_) {
        formatsVersionSeen_ = version;
        parameters.PublishFormatList(
            slot.source ? slot.source->GetFormats() : std::vector<std::string>{}, slot.formatIndex);
    }
}

void CameraBank::DecideAutoFormat(CameraSlot& slot) {
    // Automatic choice opens a USB camera in its best mode, decided again
    // whenever its list changes; other kinds keep the mode the device is in
    // (a capture card follows its input signal).
    const std::int32_t version = slot.source->GetFormatsVersion();
    if (version == slot.autoFormatVersion) {
        return;
    }
    bool usb = false;
    for (const zelvane::DeviceInfo& device : devices_) {
        usb = usb || (device.id == slot.deviceId && device.kind == kUsbKind);
    }
    if (!usb) {
        slot.autoFormatVersion = version;
        slot.autoFormatIndex = 0;
        return;
    }
    // A camera already in its best mode is not reopened for it: that is
    // known once it delivers (its mode, and whether its pictures come
    // uncompressed). Until then the list is not even read.
    if (slot.source->GetState() != kLive) {
        return;
    }
    const std::vector<std::string> names = slot.source->GetFormats();
    const std::int32_t best = ChooseAutoFormat(names);
    zelvane::CaptureFrame frame;
    const bool delivering = slot.source->GetFrame(frame);
    const std::optional<ModeFacts> wanted =
        best > 0 ? ParseFormatLabel(names[static_cast<std::size_t>(best)]) : std::nullopt;
    const std::optional<ModeFacts> current = ParseCurrentMode(slot.source->GetStatusText());
    // A camera that lists one mode can only be in it.
    const bool alreadyThere =
        best == 0 || names.size() == 2 ||
        (delivering && wanted && current && SameSizeAndRate(*wanted, *current) &&
         (wanted->compressed || zelvane::IsYCbCrLayout(frame.layout)));
    slot.autoFormatVersion = version;
    slot.autoFormatIndex = alreadyThere ? 0 : best;
}

void CameraBank::MeasureInputRates() {
    const std::int64_t now = zelvane::SteadyNowNs();
    for (CameraSlot& slot : slots_) {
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

bool CameraBank::Poll(int k) {
    if (k < 0 || k >= kMaxCameras) {
        return false;
    }
    CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
    if (!slot.source) {
        return false;
    }
    // The copy holds a reference to the capture buffer for the upload only; it
    // is dropped on return so the source's pool can reuse the buffer.
    zelvane::CaptureFrame frame;
    if (!slot.source->GetFrame(frame)) {
        // Nothing published yet: no instance of this host frame shows a
        // picture of the source, whatever arrives before the others draw.
        renderer_.NoFrame(k, slot.source.Shared());
        TellHostFrameState(k);
        return false;
    }
    if (frame.seq != renderer_.Picture(k).seq) {
        // Kept even when the renderer refuses the frame: the latency fold and
        // the signal-loss age look at the newest arrival.
        slot.lastFrameTime = frame.arrivalTime;
    }
    // A frame already shown is handed over too: the renderer then marks its
    // picture as this host frame's, which the context's other instances show.
    const bool changed = renderer_.TakeFrame(k, slot.source.Shared(), frame);
    TellHostFrameState(k);
    return changed;
}

void CameraBank::TellHostFrameState(int k) {
    // The signal-loss rules judge the state the picture is drawn with as the
    // host frame's first instance saw it, like the picture itself.
    CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
    slot.hostFrameState =
        renderer_.HostFrameState(k, slot.source.Shared(), slot.source->GetState());
    slot.stateHostFrame = renderer_.HostFrame();
}

std::int64_t CameraBank::LastFrameTime(int k) const {
    return k >= 0 && k < kMaxCameras ? slots_[static_cast<std::size_t>(k)].lastFrameTime : 0;
}

bool CameraBank::Assigned(int k) const {
    return k >= 0 && k < kMaxCameras && !slots_[static_cast<std::size_t>(k)].deviceId.empty();
}

std::uint32_t CameraBank::AssignedMask(int n) const {
    std::uint32_t mask = 0;
    for (int k = 0; k < n && k < kMaxCameras; ++k) {
        if (Assigned(k)) {
            mask |= 1u << k;
        }
    }
    return mask;
}

std::int32_t CameraBank::SlotInputState(int k) {
    if (k < 0 || k >= kMaxCameras) {
        return kIdle;
    }
    const CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
    if (slot.source) {
        if (slot.stateHostFrame != 0 && slot.stateHostFrame == renderer_.HostFrame()) {
            return slot.hostFrameState;
        }
        return slot.source->GetState();
    }
    if (slot.boundValue == 0.0f || slot.boundValue == kSourceOff) {
        return slot.deviceId.empty() ? kIdle : kOffline;
    }
    // A chosen device that is not present.
    return kOffline;
}

const std::string& CameraBank::DisplayName(int k) const {
    const CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
    for (const zelvane::DeviceInfo& device : devices_) {
        if (device.id == slot.deviceId) {
            return device.name;
        }
    }
    return slot.deviceName;
}

void CameraBank::Describe(std::array<SlotView, kMaxCameras>& views, std::int64_t now,
                          int statusSlot) {
    for (int k = 0; k < kMaxCameras; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const CameraSlot& slot = slots_[i];
        SlotView& view = views[i];
        view.hasSource = slot.source != nullptr;
        view.parked = slot.source.IsParked(now);
        view.state = SlotInputState(k);
        view.lastFrameTime = slot.lastFrameTime;
        view.boundValue = slot.boundValue;
        view.frameWidth = slot.frameWidth;
        view.frameHeight = slot.frameHeight;
        view.measuredFps = slot.measuredFps;
        view.displayName = DisplayName(k);
        const bool textShown = view.state == kLive || k == statusSlot;
        if (textShown && slot.source && (slot.frameWidth <= 0 || slot.frameHeight <= 0)) {
            statusTexts_[i] = slot.source->GetStatusText();
        } else {
            statusTexts_[i].clear();
        }
        view.statusText = statusTexts_[i];
    }
}

} // namespace plugin
