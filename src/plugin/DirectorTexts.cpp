// The texts the output shows about the cameras: the status slate of the
// program camera, the tile labels and the format text of the statistics
// line. Each is written into a string the caller keeps, cleared and refilled
// in place, so an unchanged text costs no allocation. Render thread only.
#include "plugin/Director.h"

#include "render/TextFormat.h"
#include "render/TextPieces.h"

#include <cstdio>
#include <string_view>

namespace plugin {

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

// What the slates call the host: its own name once it gave one, else
// `fallback`.
std::string_view HostName(std::string_view announced, std::string_view fallback) {
    std::string_view name = announced;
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

} // namespace

InputState Director::ShownState(int k, const FrameFacts& facts) {
    if (k < 0 || k >= kMaxCameras) {
        return InputState::Idle;
    }
    const SlotView& slot = facts.slots[static_cast<std::size_t>(k)];
    const auto state = static_cast<InputState>(slot.state);
    if (state != InputState::Idle) {
        return state;
    }
    return slot.parked ? InputState::Connecting : state;
}

void Director::AppendFormatText(const SlotView& slot, std::string& out) {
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
    if (slot.hasSource) {
        out.append(slot.statusText);
    }
}

void Director::ComposeSlate(const FrameFacts& facts, std::string& title,
                            std::string& subtitle) const {
    title.clear();
    subtitle.clear();
    const int k = program_;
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
    const InputState state = ShownState(k, facts);
    if (state == InputState::AccessBlocked) {
        title.append("CAMERA ACCESS BLOCKED");
        subtitle.append("Allow ");
        subtitle.append(HostName(facts.hostName, "Resolume Arena"));
        subtitle.append(" in Privacy & Security > Camera");
        return;
    }
    for (const StateSlate& slate : kStateSlates) {
        if (slate.state == state) {
            title.append(slate.title);
            subtitle.append("CAM ");
            subtitle.append(number.View());
            subtitle.append(": ");
            const std::string_view name = k >= 0 && k < kMaxCameras
                                              ? facts.slots[static_cast<std::size_t>(k)].displayName
                                              : std::string_view();
            // A chosen device this instance never saw listed has no name:
            // it is named as its "Offline: " entry names it.
            subtitle.append(name.empty() && state == InputState::Offline ? kSavedInputName : name);
            subtitle.append(slate.hint);
            if (slate.hostHint != nullptr) {
                subtitle.append(HostName(facts.hostName, "Resolume"));
                subtitle.append(slate.hostHint);
            }
            return;
        }
    }
    // Capture itself is missing from the system: the backend's hint says
    // what to install.
    if (facts.noDevices && !facts.platformHint.empty()) {
        title.append("NO CAMERA SUPPORT");
        subtitle.append(facts.platformHint);
        return;
    }
    if (facts.noDevices) {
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

void Director::ComposeTileLabel(int k, bool isProgram, const FrameFacts& facts, std::string& out) {
    out.clear();
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    const SlotView& slot = facts.slots[static_cast<std::size_t>(k)];
    out.append("CAM ");
    out.append(Number(k + 1).View());
    if (isProgram) {
        out.append(" PGM");
    }
    switch (ShownState(k, facts)) {
    case InputState::Connecting:
        out.append("  CONNECTING");
        break;
    case InputState::Live:
        out.append("  ");
        AppendFormatText(slot, out);
        out.append("  ");
        out.append(slot.displayName);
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

} // namespace plugin
