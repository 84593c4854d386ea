#include "ChaosWorld.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zelvane::stress {

namespace {

constexpr std::array<mfsim::Fault, mfsim::kFaultCount> kFaults = {
    mfsim::Fault::OpenRefused,         mfsim::Fault::ReaderRefused,
    mfsim::Fault::Rgb32Refused,        mfsim::Fault::NativeTypeRefused,
    mfsim::Fault::CurrentTypeFails,    mfsim::Fault::ReadFails,
    mfsim::Fault::ReadErrorFlag,       mfsim::Fault::ReadEndOfStream,
    mfsim::Fault::ContiguousFails,     mfsim::Fault::Lock2DFails,
    mfsim::Fault::ShortBuffer,         mfsim::Fault::FirstReadFails,
    mfsim::Fault::NativeOutputRefused,
};

constexpr std::array<const char*, mfsim::kFaultCount> kFaultNames = {
    "fault open refused",          "fault reader refused",     "fault rgb32 refused",
    "fault native type refused",   "fault current type fails", "fault read fails",
    "fault read error flag",       "fault end of stream",      "fault contiguous fails",
    "fault lock2d fails",          "fault short buffer",       "fault first read fails",
    "fault native output refused",
};

static_assert(kFaultNames.back() != nullptr, "a name for every fault");

// Failure codes real devices report, and 0 for the fault's own default.
const std::vector<HRESULT> kResults = {
    0,
    E_FAIL,
    E_ACCESSDENIED,
    E_OUTOFMEMORY,
    MF_E_HW_MFT_FAILED_START_STREAMING,
    MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED,
    MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED,
    MF_E_VIDEO_DEVICE_LOCKED,
    MF_E_SHUTDOWN,
    MF_E_INVALIDMEDIATYPE,
};

// What Windows answers for a camera held, locked or taken over by another
// application, or refused by the privacy settings.
const std::vector<HRESULT> kHeldElsewhere = {
    MF_E_HW_MFT_FAILED_START_STREAMING,
    MF_E_VIDEO_DEVICE_LOCKED,
    MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED,
    E_ACCESSDENIED,
};

} // namespace

ChaosWorld::ChaosWorld(std::uint64_t seed, ChaosOptions options) : rng_(seed), options_(options) {}

mfsim::NativeType ChaosWorld::RandomMode() {
    // Small pictures: the point is the traffic, not the pixels. Odd sizes
    // and a rare zero size are what broken drivers report.
    static const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
        {64, 36}, {48, 48}, {32, 18}, {96, 54}, {80, 60}, {33, 17}, {1, 1}, {128, 72}, {0, 0},
    };
    mfsim::NativeType mode;
    const auto size = Uniform(0, 40) == 0 ? sizes.back() : sizes[Uniform(0, 7)];
    mode.width = size.first;
    mode.height = size.second;
    if (Uniform(0, 12) != 0) {
        mode.frameRate = mfsim::Ratio{static_cast<std::uint32_t>(Pick<int>({25, 30, 50, 60})), 1};
    } else if (Uniform(0, 1) == 0) {
        mode.frameRate = mfsim::Ratio{30000, 1001};
    }
    if (Uniform(0, 15) == 0) {
        mode.subtype.reset();
    } else {
        mode.subtype = Pick<mfsim::Subtype>({mfsim::Subtype::YUY2, mfsim::Subtype::NV12,
                                             mfsim::Subtype::MJPG, mfsim::Subtype::RGB32,
                                             mfsim::Subtype::H264, mfsim::Subtype::HEVC});
    }
    if (Uniform(0, 6) == 0) {
        mode.pixelAspect = mfsim::Ratio{static_cast<std::uint32_t>(Uniform(1, 16)),
                                        static_cast<std::uint32_t>(Uniform(0, 15))};
    }
    mode.omitFrameSize = Uniform(0, 40) == 0;
    return mode;
}

std::vector<mfsim::NativeType> ChaosWorld::RandomModes() {
    std::vector<mfsim::NativeType> modes;
    const int count = Uniform(0, 25) == 0 ? 0 : Uniform(1, 4);
    for (int i = 0; i < count; ++i) {
        modes.push_back(RandomMode());
    }
    return modes;
}

mfsim::DeviceSpec ChaosWorld::RandomSpec() {
    mfsim::DeviceSpec device;
    const std::uint32_t n = nextName_++;
    if (Uniform(0, 20) != 0) {
        // Now and then two devices share a name.
        const std::uint32_t shown = Uniform(0, 8) == 0 && n > 1 ? n - 1 : n;
        device.friendlyName = mfsim::Utf16("Stress Cam " + std::to_string(shown));
    }
    if (Uniform(0, 30) != 0) {
        device.symbolicLink = mfsim::Utf16("\\\\?\\stress#cam" + std::to_string(n));
    }
    device.nativeTypes = RandomModes();
    device.defaultType = device.nativeTypes.empty()
                             ? 0
                             : static_cast<std::uint32_t>(
                                   Uniform(0, static_cast<int>(device.nativeTypes.size()) - 1));
    device.stride =
        Pick<mfsim::StrideLayout>({mfsim::StrideLayout::TopDown, mfsim::StrideLayout::BottomUp,
                                   mfsim::StrideLayout::Unreported});
    device.has2DBuffer = Uniform(0, 3) != 0;
    device.rowPadding = Uniform(0, 2) == 0 ? static_cast<std::uint32_t>(Uniform(1, 16) * 4) : 0;
    device.picture =
        Uniform(0, 1) == 0 ? mfsim::PictureMode::FastPattern : mfsim::PictureMode::MovingPattern;
    if (Uniform(0, 5) == 0) {
        device.firstFrameDelay = std::chrono::milliseconds(Uniform(10, 1500));
    }
    // Some cameras refuse a second simultaneous open, as most real ones do.
    device.exclusive = Uniform(0, 2) == 0;
    device.usbController = static_cast<std::uint32_t>(Uniform(0, 3));
    device.invalidatedAfterOpen = Uniform(0, 6) == 0 ? Uniform(1, 2) : 0;
    device.paddedLength = Pick<mfsim::DeviceSpec::PaddedLength>(
        {mfsim::DeviceSpec::PaddedLength::Tight, mfsim::DeviceSpec::PaddedLength::Padded,
         mfsim::DeviceSpec::PaddedLength::Zero});
    device.splitSamples = Uniform(0, 5) == 0;
    return device;
}

void ChaosWorld::Populate(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        Add();
    }
}

void ChaosWorld::Add() {
    const mfsim::DeviceSpec device = RandomSpec();
    const mfsim::DeviceId id = mfsim::AddDevice(device);
    devices_.push_back(Device{id, true, device.nativeTypes});
    Count(device.exclusive ? "add exclusive" : "add");
    const int kind = Uniform(0, 7);
    if (kind == 0) {
        // A capture card without a cable: it opens and delivers nothing.
        mfsim::SetSignal(id, Uniform(0, 1) == 0 ? mfsim::Signal::LostBlocking
                                                : mfsim::Signal::LostStreamTicks);
        Count("add without signal");
    } else if (kind == 1) {
        // Held by another application from the start: it opens, and its
        // first reads fail with the code Windows gives for that.
        mfsim::InjectFault(id, mfsim::Fault::FirstReadFails,
                           Uniform(0, 2) == 0 ? mfsim::kAlways : Uniform(1, 4),
                           Pick(kHeldElsewhere));
        Count("add held elsewhere");
    }
}

// Only called with at least one device: Step adds devices while it has fewer
// than two.
ChaosWorld::Device& ChaosWorld::RandomDevice() {
    return devices_[static_cast<std::size_t>(Uniform(0, static_cast<int>(devices_.size()) - 1))];
}

void ChaosWorld::Step() {
    const int roll = Uniform(0, 99);
    if (devices_.size() < 2 || (roll < 6 && devices_.size() < options_.maxDevices)) {
        Add();
        return;
    }
    Device* const device = &RandomDevice();
    if (roll < 10) {
        mfsim::RemoveDevice(device->id);
        devices_.erase(devices_.begin() + (device - devices_.data()));
        Count("remove");
    } else if (roll < 22) {
        if (device->plugged) {
            mfsim::Unplug(device->id);
            Count("unplug");
        } else {
            mfsim::Plug(device->id);
            Count("replug");
        }
        device->plugged = !device->plugged;
    } else if (roll < 34) {
        const auto signal =
            Pick<mfsim::Signal>({mfsim::Signal::Present, mfsim::Signal::Present,
                                 mfsim::Signal::LostBlocking, mfsim::Signal::LostStreamTicks});
        mfsim::SetSignal(device->id, signal);
        Count(signal == mfsim::Signal::Present ? "signal back" : "signal lost");
    } else if (roll < 44) {
        const mfsim::NativeType mode = RandomMode();
        mfsim::ChangeMediaType(device->id, mode.width, mode.height);
        Count("mode change announced");
    } else if (roll < 54) {
        if (options_.silentModeChanges) {
            // Mostly a list of the same length (a capture card whose input
            // changed: every open reader keeps its index and gets the new
            // picture size without being told), sometimes a new list.
            std::vector<mfsim::NativeType> modes;
            const int kind = Uniform(0, 3);
            if (!device->modes.empty() && kind < 2) {
                // Rows wider and fewer, or of another size: every buffer
                // of the same mode index is now laid out differently from
                // what the reader was told.
                for (mfsim::NativeType mode : device->modes) {
                    if (kind == 0) {
                        mode.width += static_cast<std::uint32_t>(Uniform(0, 8) * 4);
                        mode.height = std::max(1u, mode.height / 2 + 1);
                    } else {
                        const mfsim::NativeType other = RandomMode();
                        mode.width = other.width;
                        mode.height = other.height;
                    }
                    modes.push_back(mode);
                }
            } else {
                modes = RandomModes();
            }
            device->modes = modes;
            const auto defaultType =
                modes.empty()
                    ? 0u
                    : static_cast<std::uint32_t>(Uniform(0, static_cast<int>(modes.size()) - 1));
            mfsim::SetNativeTypes(device->id, std::move(modes), defaultType);
            Count("mode change silent");
        }
    } else if (roll < 58) {
        mfsim::SetPictureMode(device->id, Uniform(0, 1) == 0 ? mfsim::PictureMode::FastPattern
                                                             : mfsim::PictureMode::MovingPattern);
        Count("picture mode");
    } else if (roll < 64) {
        HeldElsewhere(*device);
    } else if (roll < 88) {
        const std::size_t which = static_cast<std::size_t>(Uniform(0, mfsim::kFaultCount - 1));
        const int count = Uniform(0, 10) == 0 ? mfsim::kAlways : Uniform(1, 6);
        mfsim::InjectFault(device->id, kFaults[which], count, Pick(kResults));
        Count(kFaultNames[which]);
    } else if (roll < 94) {
        mfsim::ClearFaults(device->id);
        Count("faults cleared");
    } else if (roll < 96) {
        RandomRealism();
    } else if (roll < 98) {
        if (device->asleep) {
            // Back from sleep, now and then under a new link.
            std::optional<std::u16string> link;
            if (Uniform(0, 3) == 0) {
                link = mfsim::Utf16("\\\\?\\stress#woke" + std::to_string(nextName_++));
            }
            mfsim::Resume(device->id, link);
            Count("resume");
        } else {
            mfsim::Sleep(device->id);
            Count("sleep");
        }
        device->asleep = !device->asleep;
    } else if (roll < 99) {
        const mfsim::NativeType mode = RandomMode();
        mfsim::ChangeNativeMode(device->id, mode.width, mode.height,
                                Uniform(0, 1) == 0 ? mfsim::ModeChange::NativeOnly
                                                   : mfsim::ModeChange::Silent);
        Count("native mode change, current type stale");
    } else {
        const bool enumeration = Uniform(0, 1) == 0;
        mfsim::InjectWorldFault(enumeration ? mfsim::WorldFault::EnumFails
                                            : mfsim::WorldFault::CreateAttributesFails,
                                Uniform(1, 3), Pick(kResults));
        Count(enumeration ? "world fault enumeration" : "world fault attributes");
    }
}

void ChaosWorld::RandomRealism() {
    mfsim::Realism realism;
    realism.shutdownRead =
        Pick<mfsim::ShutdownRead>({mfsim::ShutdownRead::EndsRead, mfsim::ShutdownRead::Never,
                                   mfsim::ShutdownRead::AfterDelay});
    realism.shutdownReadDelay = std::chrono::milliseconds(Uniform(10, 500));
    if (Uniform(0, 2) == 0) {
        realism.deviceCreationDelay = std::chrono::milliseconds(Uniform(10, 3000));
    }
    if (Uniform(0, 3) == 0) {
        realism.enumerationDelay = std::chrono::milliseconds(Uniform(10, 300));
    }
    realism.negotiation =
        Pick<mfsim::Negotiation>({mfsim::Negotiation::Lenient, mfsim::Negotiation::StrictRefuse,
                                  mfsim::Negotiation::StrictFirstMode});
    realism.streamsPerController = static_cast<std::uint32_t>(Pick<int>({0, 0, 1, 2}));
    mfsim::SetRealism(realism);
    Count("realism");
}

void ChaosWorld::HeldElsewhere(const Device& device) {
    const HRESULT code = Pick(kHeldElsewhere);
    const int count = Uniform(0, 3) == 0 ? mfsim::kAlways : Uniform(1, 4);
    switch (Uniform(0, 2)) {
    case 0:
        // Another application opened it first: the open succeeds and the
        // first reads fail.
        mfsim::InjectFault(device.id, mfsim::Fault::FirstReadFails, count, code);
        Count("held elsewhere at first read");
        break;
    case 1:
        // Taken over mid-stream: a read fails, and so do the reopens' first
        // reads while the other application holds it.
        mfsim::InjectFault(device.id, mfsim::Fault::ReadFails, 1, code);
        mfsim::InjectFault(device.id, mfsim::Fault::FirstReadFails, count, code);
        Count("taken over mid-stream");
        break;
    default:
        // Refused at the open (busy, or the privacy settings).
        mfsim::InjectFault(device.id, mfsim::Fault::OpenRefused, count, code);
        Count("held elsewhere at open");
        break;
    }
}

void ChaosWorld::Calm() {
    for (Device& device : devices_) {
        mfsim::ClearFaults(device.id);
        mfsim::SetSignal(device.id, mfsim::Signal::Present);
        if (device.asleep) {
            mfsim::Resume(device.id);
            device.asleep = false;
        }
        // Reads that a Shutdown never ended (or a sleep left hanging) end
        // when the device goes away: it is replugged at once.
        if (device.plugged) {
            mfsim::Unplug(device.id);
            mfsim::Plug(device.id);
        }
        if (!device.plugged) {
            mfsim::Plug(device.id);
            device.plugged = true;
        }
    }
    mfsim::InjectWorldFault(mfsim::WorldFault::EnumFails, 0);
    mfsim::InjectWorldFault(mfsim::WorldFault::CreateAttributesFails, 0);
    mfsim::SetRealism(mfsim::Realism{});
}

void ChaosWorld::RemoveAll() {
    for (const Device& device : devices_) {
        mfsim::RemoveDevice(device.id);
    }
    devices_.clear();
}

} // namespace zelvane::stress
