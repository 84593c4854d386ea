// Texts describing a camera, the status slate and the tile labels, with their
// cached textures. Each texture is re-rendered only when its key changes; the
// keys are compared piece by piece so an unchanged label costs no allocation.
#include "common/Clock.h"
#include "plugin/ZelvaneSDI.h"
#include "render/RenderUtil.h"
#include "render/TextOverlay.h"
#include "render/TextPieces.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace render {
namespace {

using zelvane::InputState;

constexpr int kSlateWidth = 1280;
constexpr int kSlateHeight = 720;
constexpr int kLabelMaxChars = 56;
constexpr std::string_view kProgramTag = "#p";
constexpr std::string_view kOtherTag = "#o";

// The state the texts describe for slot k: a bound camera whose source is
// parked (idle until the host draws the clip again) is reconnecting, not
// without input.
InputState ShownState(ZelvaneSDI& instance, int k) {
    const auto state = static_cast<InputState>(instance.SlotInputState(k));
    if (state != InputState::Idle || k < 0 || k >= kMaxCameras) {
        return state;
    }
    const zelvane::CaptureSource* source = instance.slots[static_cast<std::size_t>(k)].source.get();
    const bool parked =
        source != nullptr &&
        (source->idle.load() || zelvane::SteadyNowNs() < source->resumeGraceUntil.load());
    return parked ? InputState::Connecting : state;
}

// Title and subtitle of the slate as pieces; the storage they point into
// lives in the caller's frame.
struct SlatePieces {
    TextPieces title;
    TextPieces subtitle;
    char number[16] = {};
    char tag[24] = {};
};

void ComposeSlate(ZelvaneSDI& instance, SlatePieces& out) {
    const int k = instance.programSlot;
    const std::string_view number = NumberText(k + 1, out.number);
    const int tagLength = std::snprintf(out.tag, sizeof(out.tag), "CAM %d", k + 1);
    const std::string_view tag(out.tag, tagLength > 0 ? static_cast<std::size_t>(tagLength) : 0);
    const std::string& name = CameraDisplayNameRef(instance, k);
    // States that name the camera: title, then "CAM k: name" and a hint.
    struct StateSlate {
        InputState state;
        const char* title;
        const char* hint; // appended after the camera's name
    };
    static constexpr StateSlate kStateSlates[] = {
        {InputState::Connecting, "CONNECTING", ""},
        {InputState::Live, "CONNECTING", ""},
        {InputState::NoSignal, "NO SIGNAL", ""},
        {InputState::Offline, "INPUT OFFLINE", " - reconnect it or press Refresh Inputs"},
        {InputState::Error, "INPUT ERROR", ""},
        {InputState::InUseElsewhere, "INPUT IN USE", " is used by Resolume or another app"},
    };
    const InputState state = ShownState(instance, k);
    if (state == InputState::AccessBlocked) {
        out.title.Add("CAMERA ACCESS BLOCKED");
        out.subtitle.Add("Allow Resolume Arena in Privacy & Security > Camera");
        return;
    }
    for (const StateSlate& slate : kStateSlates) {
        if (slate.state == state) {
            out.title.Add(slate.title);
            out.subtitle.Add(tag);
            out.subtitle.Add(": ");
            out.subtitle.Add(name);
            out.subtitle.Add(slate.hint);
            return;
        }
    }
    if (instance.devices.empty()) {
        out.title.Add("NO INPUTS FOUND");
        out.subtitle.Add("Connect a camera or capture card, then press Refresh Inputs");
        return;
    }
    out.title.Add(tag);
    out.title.Add(": NO INPUT");
    out.subtitle.Add("Choose Cam ");
    out.subtitle.Add(number);
    out.subtitle.Add(" Source");
}

bool SlateKeyMatches(const std::string& key, const TextPieces& title, const TextPieces& subtitle) {
    const std::size_t titleLength = title.Length();
    return key.size() == titleLength + 1 + subtitle.Length() && title.MatchesAt(key, 0) &&
           key[titleLength] == '\n' && subtitle.MatchesAt(key, titleLength + 1);
}

// Renders and uploads the slate for title + subtitle; the key changes only
// when the upload happened. The first slate is rendered and uploaded whole;
// later ones repaint and upload only the rows of the title and subtitle in
// the kept pixels, so a text change costs a few label-sized uploads.
void RenderSlate(ZelvaneSDI& instance, const std::string& title, const std::string& subtitle,
                 std::string key) {
    std::vector<std::uint8_t>& pixels = instance.slatePixels;
    const bool whole = instance.slateTexture == 0 ||
                       !RenderSlateTextRows(pixels, title, subtitle, kSlateWidth, kSlateHeight);
    if (whole) {
        TextImage image = RenderSlateImage(title, subtitle, kSlateWidth, kSlateHeight);
        if (image.width != kSlateWidth || image.height != kSlateHeight ||
            image.pixels.size() != static_cast<std::size_t>(kSlateWidth) * kSlateHeight * 4) {
            return;
        }
        UploadRgbaTexture(instance.slateTexture, image.pixels.data(), image.width, image.height);
        pixels = std::move(image.pixels);
    } else {
        int first = 0;
        int count = 0;
        SlateTextRows(kSlateHeight, first, count);
        glBindTexture(GL_TEXTURE_2D, instance.slateTexture);
        {
            ScopedUnpackState unpack(4, 0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, kSlateWidth, count, GL_RGBA,
                            GL_UNSIGNED_BYTE,
                            pixels.data() + static_cast<std::size_t>(first) * kSlateWidth * 4);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    instance.slateKey = std::move(key);
}

} // namespace

std::string_view NumberText(int value, char (&buffer)[16]) {
    const int n = std::snprintf(buffer, sizeof(buffer), "%d", value);
    return std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

const std::string& CameraDisplayNameRef(ZelvaneSDI& instance, int k) {
    static const std::string kNone;
    if (k < 0 || k >= kMaxCameras) {
        return kNone;
    }
    const CameraSlot& slot = instance.slots[static_cast<std::size_t>(k)];
    for (const zelvane::DeviceInfo& device : instance.devices) {
        if (device.id == slot.deviceId) {
            return device.name;
        }
    }
    return slot.deviceName;
}

std::string_view CameraFormatTextView(ZelvaneSDI& instance, int k, FormatTextBuffer& buffer) {
    if (k < 0 || k >= kMaxCameras) {
        return {};
    }
    CameraSlot& slot = instance.slots[static_cast<std::size_t>(k)];
    if (slot.frameWidth > 0 && slot.frameHeight > 0) {
        // The buffer bounds the text to 47 characters whatever the rate holds.
        buffer.text.Clear();
        buffer.text.AppendInt(slot.frameWidth);
        buffer.text.Append("x");
        buffer.text.AppendInt(slot.frameHeight);
        if (slot.measuredFps > 0.5f) {
            buffer.text.Append(" ");
            buffer.text.AppendFixed(static_cast<double>(slot.measuredFps), 2);
            buffer.text.Append(" fps");
        }
        return buffer.text.View();
    }
    if (slot.source) {
        buffer.status = slot.source->GetStatusText();
        return buffer.status;
    }
    return {};
}

std::string CameraDisplayName(ZelvaneSDI& instance, int k) {
    if (k < 0 || k >= kMaxCameras) {
        return {};
    }
    return CameraDisplayNameRef(instance, k);
}

std::string CameraFormatText(ZelvaneSDI& instance, int k) {
    if (k < 0 || k >= kMaxCameras) {
        return {};
    }
    FormatTextBuffer buffer;
    return std::string(CameraFormatTextView(instance, k, buffer));
}

std::pair<std::string, std::string> SlateTexts(ZelvaneSDI& instance) {
    SlatePieces pieces;
    ComposeSlate(instance, pieces);
    std::pair<std::string, std::string> texts;
    pieces.title.AppendTo(texts.first);
    pieces.subtitle.AppendTo(texts.second);
    return texts;
}

void UpdateSlateTexture(ZelvaneSDI& instance, const std::string& title,
                        const std::string& subtitle) {
    std::string key;
    key.reserve(title.size() + 1 + subtitle.size());
    key += title;
    key += '\n';
    key += subtitle;
    if (key == instance.slateKey && instance.slateTexture != 0) {
        return;
    }
    RenderSlate(instance, title, subtitle, std::move(key));
}

// The slate for the program slot's state; allocation-free while it is
// unchanged. Used by the signal-loss layer.
void UpdateProgramSlate(ZelvaneSDI& instance) {
    SlatePieces pieces;
    ComposeSlate(instance, pieces);
    if (instance.slateTexture != 0 &&
        SlateKeyMatches(instance.slateKey, pieces.title, pieces.subtitle)) {
        return;
    }
    std::string title;
    std::string subtitle;
    pieces.title.AppendTo(title);
    pieces.subtitle.AppendTo(subtitle);
    UpdateSlateTexture(instance, title, subtitle);
}

void UpdateTileLabel(ZelvaneSDI& instance, int k, bool isProgram) {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    CameraSlot& slot = instance.slots[static_cast<std::size_t>(k)];
    LabelCacheEntry& entry = instance.labelCache[static_cast<std::size_t>(k)];

    TextPieces text;
    char number[16];
    FormatTextBuffer format;
    text.Add("CAM ");
    text.Add(NumberText(k + 1, number));
    if (isProgram) {
        text.Add(" PGM");
    }
    switch (ShownState(instance, k)) {
    case InputState::Connecting:
        text.Add("  CONNECTING");
        break;
    case InputState::Live:
        text.Add("  ");
        text.Add(CameraFormatTextView(instance, k, format));
        text.Add("  ");
        text.Add(CameraDisplayNameRef(instance, k));
        break;
    case InputState::NoSignal:
        text.Add("  NO SIGNAL");
        break;
    case InputState::Offline:
        text.Add("  OFFLINE");
        break;
    case InputState::AccessBlocked:
        text.Add("  NO CAMERA ACCESS");
        break;
    case InputState::Error:
        text.Add("  ERROR");
        break;
    case InputState::InUseElsewhere:
        text.Add("  IN USE ELSEWHERE");
        break;
    default:
        text.Add(slot.boundValue == kSourceOff ? std::string_view("  OFF")
                                               : std::string_view("  NO INPUT"));
        break;
    }
    const std::string_view tag = isProgram ? kProgramTag : kOtherTag;
    const std::size_t textLength = text.Length();
    if (entry.texture != 0 && entry.key.size() == textLength + tag.size() &&
        text.MatchesAt(entry.key, 0) && entry.key.compare(textLength, tag.size(), tag) == 0) {
        return;
    }

    // Built in the key's own storage and rendered into the entry's pixels,
    // padded to the texture while the text fits it: once both have grown to
    // the label's size, a changed text costs no allocation.
    entry.key.clear();
    entry.key.reserve(std::max<std::size_t>(textLength + tag.size(), 96));
    text.AppendTo(entry.key);
    entry.key.append(tag);
    const Rgba background = isProgram ? Rgba{200, 24, 20, 230} : Rgba{0, 0, 0, 180};
    TextImage image;
    image.pixels = std::move(entry.pixels);
    const int labelWidth = RenderLabelInto(image, std::string_view(entry.key).substr(0, textLength),
                                           background, kLabelMaxChars, entry.textureWidth);
    if (image.width > 0 && image.height > 0 && !image.pixels.empty()) {
        GLuint texture = entry.texture;
        UpdateTextTexture(texture, entry.textureWidth, entry.textureHeight, image.pixels.data(),
                          image.width, image.height);
        entry.texture = texture;
        entry.width = labelWidth;
        entry.height = image.height;
    } else {
        entry.key.clear();
    }
    entry.pixels = std::move(image.pixels);
}

} // namespace render
