// The parameter table, the host's value operations and the element lists.
// Host operations store under paramMutex and tell the host after releasing
// it; each list is republished only when its content differs from what the
// host was last given, so a steady device list costs comparisons and no
// allocation per frame.
#include "plugin/HostParameters.h"

#include "plugin/ParamRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace plugin {

namespace {

struct Element {
    const char* name;
    float value;
};

constexpr Element kCamerasElements[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},
                                        {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
// Initial "Camera" list; RebuildCameraList keeps it in step with "Cameras".
constexpr Element kCameraElements[] = {{"Cam 1", 0}, {"Cam 2", 1}, {"Cam 3", 2}, {"Cam 4", 3}};
constexpr Element kViewElements[] = {{"Program (full)", kViewProgram},
                                     {"Quad 4", kViewQuad4},
                                     {"Row 4", kViewRow4},
                                     {"Grid 8", kViewGrid8},
                                     {"Row 8", kViewRow8}};
constexpr Element kTransitionElements[] = {{"Cut", 0}, {"Fade", 1}};
constexpr Element kFormatElements[] = {{"Auto", 0}};
constexpr Element kResizeElements[] = {{"Fit", 0}, {"Fill", 1}, {"Native 1:1", 3}};
constexpr Element kDeinterlaceElements[] = {{"Auto", 0}, {"On", 1}, {"Off", 2}};
constexpr Element kSignalLossElements[] = {
    {"Hold Last Frame", 0}, {"Show Slate", 1}, {"Black", 2}, {"Transparent", 3}};

// Option parameters other than the per-camera ones, in index order.
struct OptionRow {
    FFUInt32 index;
    const char* name;
    float defaultValue;
    std::span<const Element> elements;
};

constexpr OptionRow kOptionRows[] = {
    {kParamCameras, "Cameras", 4, kCamerasElements},
    {kParamCamera, "Camera", 0, kCameraElements},
    {kParamView, "View", kViewProgram, kViewElements},
    {kParamTransition, "Transition", 0, kTransitionElements},
    {kParamFormat, "Format", 0, kFormatElements},
    {kParamResize, "Resize", 0, kResizeElements},
    {kParamDeinterlace, "Deinterlace", 0, kDeinterlaceElements},
    {kParamSignalLoss, "On Signal Loss", 2, kSignalLossElements},
};

// Boolean and event parameters other than the camera buttons.
struct SwitchRow {
    FFUInt32 index;
    const char* name;
    FFUInt32 type;
};

constexpr SwitchRow kSwitchRows[] = {
    {kParamNextCamera, "Next Camera", FF_TYPE_EVENT},
    {kParamRefreshInputs, "Refresh Inputs", FF_TYPE_EVENT},
    {kParamFlipH, "Flip H", FF_TYPE_BOOLEAN},
    {kParamFlipV, "Flip V", FF_TYPE_BOOLEAN},
    {kParamShowStats, "Show Stats", FF_TYPE_BOOLEAN},
};

constexpr std::string_view kOfflinePrefix = "Offline: ";
constexpr std::string_view kSavedFormatPrefix = "Saved format ";

// "Auto (input k)" written into `buffer`; the view points into it.
std::string_view AutoInputName(int k, char (&buffer)[32]) {
    const int length = std::snprintf(buffer, sizeof buffer, "Auto (input %d)", k + 1);
    return {buffer, static_cast<std::size_t>(std::max(length, 0))};
}

bool IsOfflineEntry(std::string_view name, std::string_view device) {
    return name.size() == kOfflinePrefix.size() + device.size() &&
           name.starts_with(kOfflinePrefix) && name.ends_with(device);
}

// Mathematical modulo for the camera walk (c may be any stored value).
int Wrap(int value, int count) {
    const int r = value % count;
    return r < 0 ? r + count : r;
}

// The camera "Next Camera" moves to from camera c, given the bound cameras.
int NextCamera(int c, int count, std::uint32_t boundMask) {
    if (boundMask == 0) {
        return Wrap(c + 1, count);
    }
    for (int step = 1; step <= count; ++step) {
        const int candidate = Wrap(c + step, count);
        if ((boundMask >> candidate) & 1u) {
            return candidate;
        }
    }
    return c;
}

} // namespace

HostParameters::HostParameters(ParameterHost& host) : host_(host) {
    for (const OptionRow& row : kOptionRows) {
        host_.DeclareOption(row.index, row.name, static_cast<FFUInt32>(row.elements.size()),
                            row.defaultValue);
        for (std::size_t e = 0; e < row.elements.size(); ++e) {
            host_.DeclareElement(row.index, static_cast<FFUInt32>(e), row.elements[e].name,
                                 row.elements[e].value);
        }
    }
    for (const SwitchRow& row : kSwitchRows) {
        host_.DeclareSwitch(row.index, row.name, row.type, false);
    }
    host_.DeclareRange(kParamFadeTime, "Fade Time", 0.5f, 0.0f, 2.0f);

    for (int k = 0; k < kMaxCameras; ++k) {
        const std::string camera = "Cam " + std::to_string(k + 1);
        host_.DeclareSwitch(kParamCam1 + k, camera.c_str(), FF_TYPE_BOOLEAN, k == 0);

        const std::string source = camera + " Source";
        char autoBuffer[32];
        const std::string autoName(AutoInputName(k, autoBuffer));
        host_.DeclareOption(kParamCam1Source + k, source.c_str(), 2, 0.0f);
        host_.DeclareElement(kParamCam1Source + k, 0, autoName.c_str(), 0.0f);
        host_.DeclareElement(kParamCam1Source + k, 1, "Off", kSourceOff);
        sourceNames_[k] = {autoName, "Off"};
        sourceElementValues_[k] = {0.0f, kSourceOff};
    }

    // Shows "Cam 1" ... "Cam 4" and their input lists, hides the others.
    RebuildCameraList(4, false);
}

FFResult HostParameters::Set(FFUInt32 index, float value) {
    if (index >= kParamCount) {
        return FF_FAIL;
    }
    // A NaN has no meaning for any parameter: it changes nothing and is
    // reported as refused.
    if (std::isnan(value)) {
        return FF_FAIL;
    }

    bool selectionChanged = false;
    int newCameraCount = 0; // > 0: rebuild the "Camera" list for it
    std::uint64_t camerasOrder = 0;
    {
        zelvane::MutexLock lock(paramMutex);
        ParamValues& p = params;
        const bool pressed = IsPressed(value);
        const int count = CameraCount(p.camerasValue);
        switch (index) {
        case kParamCameras: {
            newCameraCount = CameraCount(value);
            p.camerasValue = static_cast<float>(newCameraCount);
            camerasOrder = ++camerasSerial;
            if (IntegerPart(p.cameraValue) >= newCameraCount) {
                p.cameraValue = 0.0f;
                selectionChanged = true;
            }
            break;
        }
        case kParamCamera: {
            const float stored = LimitOptionValue(value);
            selectionChanged = IntegerPart(stored) != IntegerPart(p.cameraValue);
            p.cameraValue = stored;
            break;
        }
        case kParamNextCamera:
            if (pressed) {
                const int c = IntegerPart(p.cameraValue);
                p.cameraValue = static_cast<float>(NextCamera(c, count, boundMask.load()));
                p.selectionTouched = true;
                selectionChanged = true;
            }
            break;
        case kParamView:
            p.viewValue = LimitOptionValue(value);
            break;
        case kParamTransition:
            p.transitionValue = LimitOptionValue(value);
            break;
        case kParamFadeTime:
            p.fadeTime = std::clamp(value, 0.0f, 2.0f);
            break;
        case kParamRefreshInputs:
            if (pressed) {
                p.refreshRequested = true;
            }
            break;
        case kParamFormat:
            // Kept as an index: below 0 is automatic, beyond the limit would
            // only pad the Format list.
            p.formatValue = std::clamp(value, 0.0f, static_cast<float>(kMaxFormatIndex));
            p.formatTouched = true;
            break;
        case kParamResize:
            p.resizeValue = LimitOptionValue(value);
            break;
        case kParamFlipH:
            p.flipH = pressed;
            break;
        case kParamFlipV:
            p.flipV = pressed;
            break;
        case kParamDeinterlace:
            p.deinterlaceValue = LimitOptionValue(value);
            break;
        case kParamSignalLoss:
            p.signalLossValue = LimitOptionValue(value);
            break;
        case kParamShowStats:
            p.showStats = pressed;
            break;
        default:
            if (index >= kParamCam1 && index < kParamCam1 + kMaxCameras) {
                const int camera = static_cast<int>(index - kParamCam1); // 0-based
                if (pressed && camera < count) {
                    selectionChanged = IntegerPart(p.cameraValue) != camera;
                    p.cameraValue = static_cast<float>(camera);
                }
                p.selectionTouched = true;
            } else if (index >= kParamCam1Source && index < kParamCam1Source + kMaxCameras) {
                // Not checked against the list: a device number restored
                // while its device is absent is kept (shown as "Offline: ").
                p.sourceValues[index - kParamCam1Source] = LimitOptionValue(value);
            }
            break;
        }
    }

    if (newCameraCount > 0) {
        RebuildCameraList(newCameraCount, true, camerasOrder);
    }
    if (selectionChanged) {
        RaiseSelectionEvents();
    }
    return FF_SUCCESS;
}

float HostParameters::Get(FFUInt32 index) {
    zelvane::MutexLock lock(paramMutex);
    const ParamValues& p = params;
    switch (index) {
    case kParamCameras:
        return p.camerasValue;
    case kParamCamera:
        return std::trunc(p.cameraValue);
    case kParamNextCamera:
    case kParamRefreshInputs:
        return 0.0f;
    case kParamView:
        return p.viewValue;
    case kParamTransition:
        return p.transitionValue;
    case kParamFadeTime:
        return p.fadeTime;
    case kParamFormat:
        return p.formatValue;
    case kParamResize:
        return p.resizeValue;
    case kParamFlipH:
        return p.flipH ? 1.0f : 0.0f;
    case kParamFlipV:
        return p.flipV ? 1.0f : 0.0f;
    case kParamDeinterlace:
        return p.deinterlaceValue;
    case kParamSignalLoss:
        return p.signalLossValue;
    case kParamShowStats:
        return p.showStats ? 1.0f : 0.0f;
    default:
        if (index >= kParamCam1 && index < kParamCam1 + kMaxCameras) {
            const float camera = static_cast<float>(index - kParamCam1);
            return std::trunc(p.cameraValue) == camera ? 1.0f : 0.0f;
        }
        if (index >= kParamCam1Source && index < kParamCam1Source + kMaxCameras) {
            return p.sourceValues[index - kParamCam1Source];
        }
        return 0.0f;
    }
}

void HostParameters::AnnounceHost(const char* name) {
    // A host may announce itself while another of its threads draws, so the
    // text waits under the lock for the next frame.
    std::string announced = name != nullptr ? name : "";
    zelvane::MutexLock lock(paramMutex);
    announcedHostName_ = std::move(announced);
    ++hostNameSerial_;
}

ParamValues HostParameters::TakeSnapshot() {
    zelvane::MutexLock lock(paramMutex);
    ParamValues snapshot = params;
    params.refreshRequested = false;
    params.formatTouched = false;
    params.selectionTouched = false;
    if (hostNameSerial_ != hostNameSeen_) {
        hostNameSeen_ = hostNameSerial_;
        hostName_ = announcedHostName_;
    }
    return snapshot;
}

std::array<float, kMaxCameras> HostParameters::SourceValues() {
    zelvane::MutexLock lock(paramMutex);
    return params.sourceValues;
}

void HostParameters::ResetCamera() {
    {
        zelvane::MutexLock lock(paramMutex);
        params.cameraValue = 0.0f;
    }
    RaiseSelectionEvents();
}

void HostParameters::RaiseSelectionEvents() {
    host_.RaiseValueEvent(kParamCamera);
    for (int k = 0; k < kMaxCameras; ++k) {
        host_.RaiseValueEvent(kParamCam1 + k);
    }
}

void HostParameters::PublishFormatValue(std::int32_t formatIndex) {
    {
        zelvane::MutexLock lock(paramMutex);
        params.formatValue = static_cast<float>(formatIndex);
    }
    host_.RaiseValueEvent(kParamFormat);
}

bool HostParameters::ReplaceSourceValue(int k, float expected, float replacement) {
    if (k < 0 || k >= kMaxCameras) {
        return false;
    }
    const auto slot = static_cast<std::size_t>(k);
    {
        zelvane::MutexLock lock(paramMutex);
        // A value the host set meanwhile is the newer choice.
        if (params.sourceValues[slot] != expected) {
            return false;
        }
        params.sourceValues[slot] = replacement;
    }
    host_.RaiseValueEvent(kParamCam1Source + static_cast<FFUInt32>(k));
    return true;
}

void HostParameters::RebuildCameraList(int count, bool notifyHost, std::uint64_t serial) {
    count = std::clamp(count, 1, kMaxCameras);
    zelvane::MutexLock lock(listMutex);
    // Two host threads may set "Cameras" at once: each stores its value
    // under paramMutex and then rebuilds here, in either order. The later
    // value's rebuild must win, whichever thread gets here last.
    if (serial < cameraListSerial) {
        return;
    }
    cameraListSerial = serial;
    if (count == cameraListCount) {
        return;
    }
    cameraListCount = count;
    for (int k = 0; k < kMaxCameras; ++k) {
        const bool visible = k < count;
        host_.ShowParameter(kParamCam1 + k, visible, notifyHost);
        host_.ShowParameter(kParamCam1Source + k, visible, notifyHost);
    }
    std::vector<std::string> names;
    std::vector<float> values;
    for (int k = 0; k < count; ++k) {
        names.push_back("Cam " + std::to_string(k + 1));
        values.push_back(static_cast<float>(k));
    }
    host_.PublishElements(kParamCamera, names, values, notifyHost);
}

void HostParameters::PublishInputList(int k, float v, std::span<const zelvane::DeviceInfo> devices,
                                      std::span<const std::int32_t> numbers,
                                      std::optional<std::string_view> offlineDevice) {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    char autoBuffer[32];
    const std::string_view autoName = AutoInputName(k, autoBuffer);

    const std::size_t listed = std::min(devices.size(), numbers.size());
    std::size_t deviceEntries = 0;
    for (std::size_t i = 0; i < listed; ++i) {
        deviceEntries += numbers[i] != 0 ? 1 : 0;
    }
    const std::size_t count = 2 + deviceEntries + (offlineDevice ? 1 : 0);

    // Compare in place first; build only when something differs.
    std::vector<std::string>& names = sourceNames_[static_cast<std::size_t>(k)];
    std::vector<float>& values = sourceElementValues_[static_cast<std::size_t>(k)];
    bool same = names.size() == count && values.size() == count && names[0] == autoName &&
                values[0] == 0.0f && names[1] == "Off" && values[1] == kSourceOff;
    std::size_t e = 2;
    for (std::size_t i = 0; same && i < listed; ++i) {
        if (numbers[i] == 0) {
            continue;
        }
        same = names[e] == devices[i].name && values[e] == static_cast<float>(numbers[i]);
        ++e;
    }
    if (same && offlineDevice) {
        same = IsOfflineEntry(names[e], *offlineDevice) && values[e] == v;
    }
    if (same) {
        return;
    }

    std::vector<std::string> newNames;
    std::vector<float> newValues;
    newNames.reserve(count);
    newValues.reserve(count);
    newNames.emplace_back(autoName);
    newValues.push_back(0.0f);
    newNames.emplace_back("Off");
    newValues.push_back(kSourceOff);
    for (std::size_t i = 0; i < listed; ++i) {
        if (numbers[i] != 0) {
            newNames.push_back(devices[i].name);
            newValues.push_back(static_cast<float>(numbers[i]));
        }
    }
    if (offlineDevice) {
        newNames.push_back(std::string(kOfflinePrefix).append(*offlineDevice));
        newValues.push_back(v);
    }
    names = std::move(newNames);
    values = std::move(newValues);
    host_.PublishElements(kParamCam1Source + static_cast<FFUInt32>(k), names, values, true);
}

void HostParameters::PublishFormatList(std::vector<std::string> formats, std::int32_t formatIndex) {
    std::vector<std::string> names = std::move(formats);
    if (names.empty()) {
        names.emplace_back("Auto");
    }
    // A remembered choice beyond the source's list keeps an entry of its own
    // until the source reports a longer list.
    const auto index =
        static_cast<std::size_t>(std::clamp(formatIndex, std::int32_t{0}, kMaxFormatIndex));
    if (index >= names.size()) {
        names.resize(index, "-");
        names.push_back(std::string(kSavedFormatPrefix) + std::to_string(index));
    }
    if (names == formatNames_) {
        return;
    }
    formatNames_ = std::move(names);
    std::vector<float> values(formatNames_.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i);
    }
    host_.PublishElements(kParamFormat, formatNames_, values, true);
}

} // namespace plugin
