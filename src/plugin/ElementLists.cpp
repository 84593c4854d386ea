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
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

void ZelvaneSDI::ForgetUnusedDeviceNames() {
    // A number that a slot chooses or follows keeps its device while the
    // device is away (the slot's "Offline: " entry and labels show it, and a
    // moved device is recognised by it), and so do the
    // devices that left last, for a slot set to one of them soon after;
    // the others go, so devices that came and went over a long show leave
    // at most kRememberedAwayDevices names behind.
    const std::array<float, kMaxCameras> chosen = parameters_.SourceValues();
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

void ZelvaneSDI::RebuildSourceList(int k, float v) {
    if (k < 0 || k >= kMaxCameras) {
        return;
    }
    // A saved choice whose device is not listed stays selectable, under the
    // name of the device last listed with that number (another device the
    // slot had before may well be listed right above it).
    const bool offlineEntry =
        v != 0.0f && v != kSourceOff && !deviceNumbers.contains(plugin::IntegerPart(v));
    std::optional<std::string_view> offlineDevice;
    if (offlineEntry) {
        offlineDevice = kSavedInputName;
        const auto known = knownNumbers_.find(plugin::IntegerPart(v));
        if (known != knownNumbers_.end() && !known->second.name.empty()) {
            offlineDevice = known->second.name;
        }
    }
    parameters_.PublishInputList(k, v, devices, deviceNumberList_, offlineDevice);
}

void ZelvaneSDI::RebuildFormatList() {
    const int p = std::clamp(programSlot, 0, kMaxCameras - 1);
    const CameraSlot& slot = slots[p];
    parameters_.PublishFormatList(
        slot.source ? slot.source->GetFormats() : std::vector<std::string>{}, slot.formatIndex);
}
