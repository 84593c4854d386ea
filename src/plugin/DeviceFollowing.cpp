// Which device each camera slot follows, decided once per change of the
// device list or of the Source values, before the bind pass:
//  - an automatic slot follows the device it took, also while that device is
//    absent (its camera then shows the signal-loss policy), and takes it
//    again when it returns; it never moves to another camera by itself;
//  - a device that appears goes only to an automatic slot that follows
//    nothing, and no two automatic slots_ follow one device;
//  - a followed device that is absent while exactly one listed device has
//    its kind and name, followed by no other slot, has moved (a camera
//    without a serial number plugged into another port gets a new link): the
//    slot follows it there. A chosen slot's Source value becomes the new
//    device's number, with a value event so that the host saves it. Two
//    look-alikes, or two absent devices of that name, are never guessed
//    between.
// Part of CameraBank; render thread only.
#include "plugin/CameraBank.h"

#include "plugin/ParamRules.h"

#include <algorithm>

namespace plugin {

namespace {

// Position of the listed device with this id in `devices`, or -1.
int ListedIndex(const std::vector<zelvane::DeviceInfo>& devices, const std::string& id) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

const CameraBank::KnownDevice* CameraBank::FindKnownDevice(const std::string& id) const {
    for (const auto& [number, known] : knownNumbers_) {
        if (known.id == id) {
            return &known;
        }
    }
    return nullptr;
}

int CameraBank::FindLookAlike(const KnownDevice& absent) const {
    int found = -1;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].name == absent.name && devices_[i].kind == absent.kind) {
            if (found >= 0) {
                return -1; // two look-alikes: no guess
            }
            found = static_cast<int>(i);
        }
    }
    return found;
}

void CameraBank::FollowDevices(ParamValues& snapshot, int n, HostParameters& parameters) {
    if (followedListVersion_ == deviceListVersion_ && followedCount_ == n &&
        followedValues_ == snapshot.sourceValues) {
        return;
    }

    // The device each slot follows now, as a position in `devices_` (-1: none
    // listed), and, for a followed device that is absent, its look-alike.
    struct Follow {
        int listed = -1;
        const KnownDevice* absent = nullptr;
        int lookAlike = -1;
    };
    std::array<Follow, kMaxCameras> follow{};
    std::array<bool, kMaxCameras> automatic{};
    for (int k = 0; k < kMaxCameras; ++k) {
        CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
        const float v = snapshot.sourceValues[static_cast<std::size_t>(k)];
        Follow& f = follow[static_cast<std::size_t>(k)];
        automatic[static_cast<std::size_t>(k)] = v == 0.0f;
        if (v == 0.0f) {
            if (slot.autoDeviceId.empty()) {
                continue;
            }
            // One automatic slot per device: the first keeps it.
            for (int j = 0; j < k; ++j) {
                if (automatic[static_cast<std::size_t>(j)] &&
                    slots_[static_cast<std::size_t>(j)].autoDeviceId == slot.autoDeviceId) {
                    slot.autoDeviceId.clear();
                    break;
                }
            }
            if (slot.autoDeviceId.empty()) {
                continue;
            }
            f.listed = ListedIndex(devices_, slot.autoDeviceId);
            if (f.listed < 0) {
                f.absent = FindKnownDevice(slot.autoDeviceId);
            }
        } else {
            // Any other choice ends what the slot followed automatically.
            slot.autoDeviceId.clear();
            if (v == kSourceOff) {
                continue;
            }
            const std::int32_t number = plugin::IntegerPart(v);
            const auto listed = deviceNumbers_.find(number);
            if (listed != deviceNumbers_.end()) {
                f.listed = ListedIndex(devices_, listed->second);
            } else if (const auto known = knownNumbers_.find(number);
                       known != knownNumbers_.end()) {
                f.absent = &known->second;
            }
        }
        if (f.absent != nullptr) {
            f.lookAlike = FindLookAlike(*f.absent);
        }
    }

    // A look-alike moves only when no slot follows it and no other absent
    // device could be the one that moved there.
    auto followedByAny = [&](int device) {
        return std::any_of(follow.begin(), follow.end(),
                           [&](const Follow& f) { return f.listed == device; });
    };
    for (int k = 0; k < kMaxCameras; ++k) {
        Follow& f = follow[static_cast<std::size_t>(k)];
        if (f.lookAlike < 0) {
            continue;
        }
        bool unique = !followedByAny(f.lookAlike);
        for (const Follow& other : follow) {
            if (other.lookAlike == f.lookAlike && other.absent->id != f.absent->id) {
                unique = false;
            }
        }
        if (!unique) {
            continue;
        }
        // Every slot that follows the absent device moves with it.
        const int target = f.lookAlike;
        const std::string absentId = f.absent->id;
        for (int j = 0; j < kMaxCameras; ++j) {
            Follow& same = follow[static_cast<std::size_t>(j)];
            if (same.absent != nullptr && same.absent->id == absentId) {
                MoveToLookAlike(j, *same.absent, target, snapshot, parameters);
                same = Follow{target, nullptr, -1};
            }
        }
    }

    // Automatic slots_ that follow nothing, among the cameras in use, take a
    // usable device: the k-th usable device when no automatic slot follows
    // it (so "Auto (input k)" means what it always meant, also beside a slot
    // that chose the device by hand), else the first usable device that no
    // slot follows at all.
    auto followedAutomatically = [&](int device) {
        for (int j = 0; j < kMaxCameras; ++j) {
            if (automatic[static_cast<std::size_t>(j)] &&
                follow[static_cast<std::size_t>(j)].listed == device) {
                return true;
            }
        }
        return false;
    };
    for (int k = 0; k < n && k < kMaxCameras; ++k) {
        CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
        if (!automatic[static_cast<std::size_t>(k)] || !slot.autoDeviceId.empty()) {
            continue;
        }
        int chosen = -1;
        int firstFree = -1;
        int position = 0;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i].isVirtual || devices_[i].autoSkip) {
                continue;
            }
            if (firstFree < 0 && !followedByAny(static_cast<int>(i))) {
                firstFree = static_cast<int>(i);
            }
            if (position == k && !followedAutomatically(static_cast<int>(i))) {
                chosen = static_cast<int>(i);
            }
            ++position;
        }
        if (chosen < 0) {
            chosen = firstFree;
        }
        if (chosen >= 0) {
            slot.autoDeviceId = devices_[static_cast<std::size_t>(chosen)].id;
            follow[static_cast<std::size_t>(k)].listed = chosen;
        }
    }

    followedListVersion_ = deviceListVersion_;
    followedCount_ = n;
    followedValues_ = snapshot.sourceValues;
}

void CameraBank::MoveToLookAlike(int k, const KnownDevice& absent, int device,
                                 ParamValues& snapshot, HostParameters& parameters) {
    CameraSlot& slot = slots_[static_cast<std::size_t>(k)];
    const std::string& id = devices_[static_cast<std::size_t>(device)].id;
    // The format chosen for the device is the moved device's choice.
    if (slot.formatDeviceId == absent.id) {
        slot.formatDeviceId = id;
    }
    const float v = snapshot.sourceValues[static_cast<std::size_t>(k)];
    if (v == 0.0f) {
        slot.autoDeviceId = id;
        return;
    }
    const std::size_t listed = std::min(devices_.size(), deviceNumberList_.size());
    if (static_cast<std::size_t>(device) >= listed ||
        deviceNumberList_[static_cast<std::size_t>(device)] == 0) {
        return;
    }
    const auto number = static_cast<float>(deviceNumberList_[static_cast<std::size_t>(device)]);
    if (parameters.ReplaceSourceValue(k, v, number)) {
        snapshot.sourceValues[static_cast<std::size_t>(k)] = number;
    }
}

} // namespace plugin
