// The texts the output shows about the cameras: the status slate of the
// program camera, the tile labels and the format text of the statistics
// line. Each is written into a string the caller keeps, cleared and refilled
// in place, so an unchanged text costs no allocation. Render thread only.
#include "capture/CaptureHub.h"
#include "plugin/ZelvaneSDI.h"
#include "render/TextFormat.h"
#include "render/TextPieces.h"

#include <cstdio>
#include <string_view>

namespace {

using zelvane::InputState;

// Decimal text of a small number.
render::FixedText<15> Number(int value) {
    render::FixedText<15> text;
    text.AppendInt(value);
    return text;
}

// The longest host name a slate quotes: the sentence around it must still fit
// on the slate.
constexpr std::size_t kMaxHostNameLength = 32;

} // namespace

std::string_view ZelvaneSDI::HostName(std::string_view fallback) const {
    std::string_view name = hostName_;
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') {
        name.remove_prefix(1);
    }
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') {
        name.remove_suffix(1);
    }
    if (name.empty()) {
        return fallback;
    }
    if (name.size() > kMaxHostNameLength) {
        // Cut at a character boundary of the UTF-8 text.
        std::size_t cut = kMaxHostNameLength;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) {
            --cut;
        }
        name = name.substr(0, cut);
    }
    return name;
}

InputState ZelvaneSDI::ShownState(int k, std::int64_t now) {
    const auto state = static_cast<InputState>(SlotInputState(k));
    if (state != InputState::Idle || k < 0 || k >= kMaxCameras) {
        return state;
    }
    const bool parked = slots[static_cast<std::size_t>(k)].source.IsParked(now);
    return parked ? InputState::Connecting : state;
}

const std::string& ZelvaneSDI::DisplayName(int k) const {
    static const std::string kNone;
    if (k < 0 || k >= kMaxCameras) {
        return kNone;
    }
    const CameraSlot& slot = slots[static_cast<std::size_t>(k)];
    for (const zelvane::DeviceInfo& device : devices) {
        if (device.id == slot.deviceId) {
            return device.name;
        }
    }
    return slot.deviceName;
}

void ZelvaneSDI::AppendFormatText(int k, std::string& out) {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    const CameraSlot& slot = slots[static_cast<std::size_t>(k)];
    if (slot.frameWidth > 0 && slot.frameHeight > 0) {
        // The buffer bounds the text to 47 characters whatever the rate holds.
        render::FixedText<47> text;
        text.AppendInt(slot.frameWidth);
        text.Append("x");
        text.AppendInt(slot.frameHeight);
        if (slot.measuredFps > 0.5f) {
            text.Append(" ");
            text.AppendFixed(static_cast<double>(slot.measuredFps), 2);
            text.Append(" fps");
        }
        out.append(text.View());
        return;
    }
    if (slot.source) {
        out.append(slot.source->GetStatusText());
    }
}

void ZelvaneSDI::ComposeSlate(std::int64_t now, std::string& title, std::string& subtitle) {
    title.clear();
    subtitle.clear();
    const int k = programSlot;
    const render::FixedText<15> number = Number(k + 1);
    // States that name the camera: title, then "CAM k: name" and a hint.
    struct StateSlate {
        InputState state;
        const char* title;
        const char* hint;               // appended after the camera's name
        const char* hostHint = nullptr; // then the host's name and this
    };
    static constexpr StateSlate kStateSlates[] = {
        {InputState::Connecting, "CONNECTING", ""},
        {InputState::Live, "CONNECTING", ""},
        {InputState::NoSignal, "NO SIGNAL", ""},
        {InputState::Offline, "INPUT OFFLINE", " - reconnect it or press Refresh Inputs"},
        {InputState::Error, "INPUT ERROR", ""},
        {InputState::InUseElsewhere, "INPUT IN USE", " is used by ", " or another app"},
    };
    const InputState state = ShownState(k, now);
    if (state == InputState::AccessBlocked) {
        title.append("CAMERA ACCESS BLOCKED");
        subtitle.append("Allow ");
        subtitle.append(HostName("Resolume Arena"));
        subtitle.append(" in Privacy & Security > Camera");
        return;
    }
    for (const StateSlate& slate : kStateSlates) {
        if (slate.state == state) {
            title.append(slate.title);
            subtitle.append("CAM ");
            subtitle.append(number.View());
            subtitle.append(": ");
            const std::string& name = DisplayName(k);
            // A chosen device this instance never saw listed has no name:
            // it is named as its "Offline: " entry names it.
            subtitle.append(name.empty() && state == InputState::Offline ? kSavedInputName
                                                                         : std::string_view(name));
            subtitle.append(slate.hint);
            if (slate.hostHint != nullptr) {
                subtitle.append(HostName("Resolume"));
                subtitle.append(slate.hostHint);
            }
            return;
        }
    }
    // Capture itself is missing from the system: the backend's hint says
    // what to install.
    if (devices.empty() && !platformHint.empty()) {
        title.append("NO CAMERA SUPPORT");
        subtitle.append(platformHint);
        return;
    }
    if (devices.empty()) {
        title.append("NO INPUTS FOUND");
        subtitle.append("Connect a camera or capture card, then press Refresh Inputs");
        return;
    }
    title.append("CAM ");
    title.append(number.View());
    title.append(": NO INPUT");
    subtitle.append("Choose Cam ");
    subtitle.append(number.View());
    subtitle.append(" Source");
}

void ZelvaneSDI::ComposeTileLabel(int k, bool isProgram, std::int64_t now, std::string& out) {
    out.clear();
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    const CameraSlot& slot = slots[static_cast<std::size_t>(k)];
    out.append("CAM ");
    out.append(Number(k + 1).View());
    if (isProgram) {
        out.append(" PGM");
    }
    switch (ShownState(k, now)) {
    case InputState::Connecting:
        out.append("  CONNECTING");
        break;
    case InputState::Live:
        out.append("  ");
        AppendFormatText(k, out);
        out.append("  ");
        out.append(DisplayName(k));
        break;
    case InputState::NoSignal:
        out.append("  NO SIGNAL");
        break;
    case InputState::Offline:
        out.append("  OFFLINE");
        break;
    case InputState::AccessBlocked:
        out.append("  NO CAMERA ACCESS");
        break;
    case InputState::Error:
        out.append("  ERROR");
        break;
    case InputState::InUseElsewhere:
        out.append("  IN USE ELSEWHERE");
        break;
    default:
        out.append(slot.boundValue == kSourceOff ? std::string_view("  OFF")
                                                 : std::string_view("  NO INPUT"));
        break;
    }
}
