// The element lists that change while the plugin runs: "Camera" (follows
// "Cameras"), the eight input lists (follow the device list and the saved
// choices) and "Format" (follows the program camera's source). Each is
// republished, with an elements event, only when its content differs from
// what the host was last given, so a steady device list costs comparisons and
// no allocation per frame.
#include "plugin/ParamRules.h"
#include "plugin/ZelvaneSDI.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace {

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

} // namespace

void ZelvaneSDI::ForgetUnusedDeviceNames() {
    // A number that a slot chooses or follows keeps its device while the
    // device is away (the slot's "Offline: " entry and labels show it, and a
    // moved device is recognised by it), and so do the
    // devices that left last, for a slot set to one of them soon after;
    // the others go, so devices that came and went over a long show leave
    // at most kRememberedAwayDevices names behind.
    std::array<float, kMaxCameras> chosen{};
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        chosen = params.sourceValues;
    }
    const auto isChosen = [&](std::int32_t number) {
        return std::any_of(chosen.begin(), chosen.end(), [number](float v) {
            return v != 0.0f && v != kSourceOff && plugin::IntegerPart(v) == number;
        });
    };
    const auto isFollowed = [&](const KnownDevice& known) {
        return std::any_of(slots.begin(), slots.end(), [&](const CameraSlot& slot) {
            return !slot.autoDeviceId.empty() && slot.autoDeviceId == known.id;
        });
    };
    const std::uint64_t now = ++deviceListChanges_;
    std::vector<std::pair<std::uint64_t, std::int32_t>> away; // (last seen, number)
    for (const auto& entry : knownNumbers_) {
        if (deviceNumbers.contains(entry.first) || isChosen(entry.first) ||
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

void ZelvaneSDI::RebuildCameraList(int count, bool notifyHost, std::uint64_t serial) {
    count = std::clamp(count, 1, kMaxCameras);
    std::lock_guard<std::mutex> lock(listMutex);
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
        SetParamVisibility(kParamCam1 + k, visible, notifyHost);
        SetParamVisibility(kParamCam1Source + k, visible, notifyHost);
    }
    std::vector<std::string> names;
    std::vector<float> values;
    for (int k = 0; k < count; ++k) {
        names.push_back("Cam " + std::to_string(k + 1));
        values.push_back(static_cast<float>(k));
    }
    SetParamElements(kParamCamera, names, values, notifyHost);
}

void ZelvaneSDI::RebuildSourceList(int k, float v) {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    CameraSlot& slot = slots[k];
    char autoBuffer[32];
    const std::string_view autoName = AutoInputName(k, autoBuffer);

    // A saved choice whose device is not listed stays selectable, under the
    // name of the device last listed with that number (another device the
    // slot had before may well be listed right above it).
    const bool offlineEntry =
        v != 0.0f && v != kSourceOff && !deviceNumbers.contains(plugin::IntegerPart(v));
    std::string_view offlineDevice = kSavedInputName;
    if (offlineEntry) {
        const auto known = knownNumbers_.find(plugin::IntegerPart(v));
        if (known != knownNumbers_.end() && !known->second.name.empty()) {
            offlineDevice = known->second.name;
        }
    }

    // deviceNumberList_ runs parallel to devices.
    const std::size_t listed = std::min(devices.size(), deviceNumberList_.size());
    std::size_t deviceEntries = 0;
    for (std::size_t i = 0; i < listed; ++i) {
        deviceEntries += deviceNumberList_[i] != 0 ? 1 : 0;
    }
    const std::size_t count = 2 + deviceEntries + (offlineEntry ? 1 : 0);

    // Compare in place first; build only when something differs.
    const std::vector<std::string>& names = slot.sourceNames;
    const std::vector<float>& values = slot.sourceElementValues;
    bool same = names.size() == count && values.size() == count && names[0] == autoName &&
                values[0] == 0.0f && names[1] == "Off" && values[1] == kSourceOff;
    std::size_t e = 2;
    for (std::size_t i = 0; same && i < listed; ++i) {
        if (deviceNumberList_[i] == 0) {
            continue;
        }
        same = names[e] == devices[i].name && values[e] == static_cast<float>(deviceNumberList_[i]);
        ++e;
    }
    if (same && offlineEntry) {
        same = IsOfflineEntry(names[e], offlineDevice) && values[e] == v;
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
        if (deviceNumberList_[i] != 0) {
            newNames.push_back(devices[i].name);
            newValues.push_back(static_cast<float>(deviceNumberList_[i]));
        }
    }
    if (offlineEntry) {
        newNames.push_back(std::string(kOfflinePrefix).append(offlineDevice));
        newValues.push_back(v);
    }
    slot.sourceNames = std::move(newNames);
    slot.sourceElementValues = std::move(newValues);
    SetParamElements(kParamCam1Source + k, slot.sourceNames, slot.sourceElementValues, true);
}

void ZelvaneSDI::RebuildFormatList() {
    const int p = std::clamp(programSlot, 0, kMaxCameras - 1);
    const CameraSlot& slot = slots[p];
    std::vector<std::string> names;
    if (slot.source) {
        names = slot.source->GetFormats();
    }
    if (names.empty()) {
        names.emplace_back("Auto");
    }
    // A remembered choice beyond the source's list keeps an entry of its own
    // until the source reports a longer list.
    const std::size_t index = static_cast<std::size_t>(
        std::clamp(slot.formatIndex, std::int32_t{0}, plugin::kMaxFormatIndex));
    if (index >= names.size()) {
        names.resize(index, "-");
        names.push_back(std::string(kSavedFormatPrefix) + std::to_string(index));
    }
    if (names == formatNames) {
        return;
    }
    formatNames = std::move(names);
    std::vector<float> values(formatNames.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i);
    }
    SetParamElements(kParamFormat, formatNames, values, true);
}
