// The control interface of the simulated world.
#include "Capture.h"
#include "Libraries.h"
#include "Objects.h"
#include "Pattern.h"

#include "common/Clock.h"

#include <algorithm>

namespace mfsim::detail {

World& TheWorld() {
    // Never destroyed: capture threads, thread-exit hooks and objects in the
    // quarantine may still reach it while the process shuts down.
    static World* const world = new World();
    return *world;
}

Device* FindDevice(World& world, DeviceId id) {
    for (const auto& device : world.devices) {
        if (device->id == id) {
            return device.get();
        }
    }
    return nullptr;
}

namespace {

// Result of a fault when the injector gave none (or a success code).
HRESULT DefaultResult(Fault fault) {
    switch (fault) {
    case Fault::OpenRefused:
    case Fault::FirstReadFails:
        return MF_E_HW_MFT_FAILED_START_STREAMING;
    case Fault::Rgb32Refused:
    case Fault::NativeTypeRefused:
    case Fault::NativeOutputRefused:
        return MF_E_INVALIDMEDIATYPE;
    case Fault::ReaderRefused:
    case Fault::CurrentTypeFails:
    case Fault::ReadFails:
    case Fault::ReadErrorFlag:
    case Fault::ReadEndOfStream:
    case Fault::ContiguousFails:
    case Fault::Lock2DFails:
    case Fault::ShortBuffer:
        break;
    }
    return E_FAIL;
}

} // namespace

HRESULT TakeFault(Device& device, Fault fault) {
    FaultSlot& slot = device.faults[static_cast<std::size_t>(fault)];
    if (slot.remaining == 0) {
        return S_OK;
    }
    if (slot.remaining > 0) {
        --slot.remaining;
    }
    return FAILED(slot.result) ? slot.result : DefaultResult(fault);
}

MFTIME ToSampleClock(std::chrono::steady_clock::time_point time) {
    return static_cast<MFTIME>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() /
        100);
}

MFTIME SampleClockNow() {
    bool projectClock = false;
    {
        World& world = TheWorld();
        std::lock_guard lock(world.mutex);
        projectClock = world.pacing == Pacing::ProjectClock;
    }
    if (projectClock) {
        return static_cast<MFTIME>(zelvane::SteadyNowNs() / 100);
    }
    return ToSampleClock(std::chrono::steady_clock::now());
}

std::chrono::nanoseconds FramePeriod(const NativeType& type) {
    constexpr std::int64_t kDefault = 1'000'000'000 / 30;
    std::int64_t ns = kDefault;
    if (type.frameRate && type.frameRate->numerator != 0 && type.frameRate->denominator != 0) {
        // At most 2^32 * 10^9 / 1: fits in 64 bits.
        ns = static_cast<std::int64_t>(std::uint64_t{type.frameRate->denominator} *
                                       1'000'000'000ull / type.frameRate->numerator);
    }
    return std::chrono::nanoseconds(std::clamp<std::int64_t>(ns, 100'000, 10'000'000'000));
}

} // namespace mfsim::detail

namespace mfsim {

using namespace detail;

namespace {

// Runs `change` on the device under the world lock and wakes readers and
// stats waiters; false for an unknown id.
template <class Change> bool ChangeDevice(DeviceId id, Change&& change) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    Device* device = FindDevice(world, id);
    if (device == nullptr) {
        return false;
    }
    change(*device);
    world.deviceChanged.notify_all();
    world.statsChanged.notify_all();
    return true;
}

} // namespace

GUID SubtypeGuid(Subtype subtype) {
    switch (subtype) {
    case Subtype::YUY2:
        return MFVideoFormat_YUY2;
    case Subtype::NV12:
        return MFVideoFormat_NV12;
    case Subtype::MJPG:
        return MFVideoFormat_MJPG;
    case Subtype::H264:
        return MFVideoFormat_H264;
    case Subtype::HEVC:
        return MFVideoFormat_HEVC;
    case Subtype::UYVY:
        return MFVideoFormat_UYVY;
    case Subtype::RGB32:
        break;
    }
    return MFVideoFormat_RGB32;
}

DeviceId AddDevice(const DeviceSpec& deviceSpec) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    auto device = std::make_shared<Device>();
    device->id = world.nextId++;
    device->deviceSpec = deviceSpec;
    device->stats.exists = true;
    device->stats.plugged = true;
    world.devices.push_back(device);
    world.statsChanged.notify_all();
    return device->id;
}

bool RemoveDevice(DeviceId id) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    auto it = std::find_if(world.devices.begin(), world.devices.end(),
                           [id](const auto& device) { return device->id == id; });
    if (it == world.devices.end()) {
        return false;
    }
    (*it)->removed = true;
    (*it)->plugged = false;
    ++(*it)->generation;
    world.devices.erase(it);
    world.deviceChanged.notify_all();
    world.statsChanged.notify_all();
    return true;
}

bool Unplug(DeviceId id) {
    return ChangeDevice(id, [](Device& device) {
        if (device.plugged) {
            device.plugged = false;
            device.stats.plugged = false;
            ++device.generation;
        }
    });
}

bool Plug(DeviceId id) {
    return ChangeDevice(id, [](Device& device) {
        device.plugged = true;
        device.stats.plugged = true;
    });
}

bool Sleep(DeviceId id) {
    return ChangeDevice(id, [](Device& device) {
        if (!device.asleep) {
            device.asleep = true;
            device.plugged = false;
            device.stats.plugged = false;
            ++device.sleepSerial;
        }
    });
}

bool Resume(DeviceId id, std::optional<std::u16string> newLink) {
    return ChangeDevice(id, [&newLink](Device& device) {
        device.asleep = false;
        device.plugged = true;
        device.stats.plugged = true;
        if (newLink) {
            device.deviceSpec.symbolicLink = std::move(*newLink);
        }
    });
}

bool ChangeNativeMode(DeviceId id, std::uint32_t width, std::uint32_t height, ModeChange how) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    Device* device = FindDevice(world, id);
    if (device == nullptr) {
        return false;
    }
    // Readers first note the size their current type reports now.
    for (ReaderImpl* reader : world.readers) {
        if (&reader->Source().GetDevice() == device) {
            reader->NoteNativeChangeLocked(how == ModeChange::NativeOnly);
        }
    }
    for (NativeType& type : device->deviceSpec.nativeTypes) {
        type.width = width;
        type.height = height;
        type.omitFrameSize = false;
    }
    world.deviceChanged.notify_all();
    world.statsChanged.notify_all();
    return true;
}

void SetRealism(const Realism& realism) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    world.realism = realism;
    world.deviceChanged.notify_all();
}

Realism GetRealism() {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    return world.realism;
}

std::vector<NativeType> RealisticWebcamModes() {
    auto mode = [](std::uint32_t w, std::uint32_t h, std::uint32_t fps, Subtype subtype) {
        NativeType type;
        type.width = w;
        type.height = h;
        type.frameRate = Ratio{fps, 1};
        type.subtype = subtype;
        return type;
    };
    const NativeType formats[] = {
        mode(640, 480, 30, Subtype::YUY2),  mode(320, 240, 30, Subtype::YUY2),
        mode(1280, 720, 30, Subtype::MJPG), mode(1920, 1080, 30, Subtype::MJPG),
        mode(1280, 720, 10, Subtype::YUY2), mode(1920, 1080, 5, Subtype::YUY2),
    };
    std::vector<NativeType> modes;
    for (const NativeType& format : formats) {
        modes.push_back(format); // VideoInfo
        modes.push_back(format); // VideoInfo2: the same format again
    }
    return modes;
}

bool SetNativeTypes(DeviceId id, std::vector<NativeType> types, std::uint32_t defaultType) {
    return ChangeDevice(id, [&](Device& device) {
        device.deviceSpec.nativeTypes = std::move(types);
        device.deviceSpec.defaultType = defaultType;
    });
}

bool SetSignal(DeviceId id, Signal signal) {
    return ChangeDevice(id, [signal](Device& device) { device.signal = signal; });
}

bool SetPictureMode(DeviceId id, PictureMode mode) {
    return ChangeDevice(id, [mode](Device& device) { device.deviceSpec.picture = mode; });
}

bool SetFixedPicture(DeviceId id, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint8_t> bgra) {
    if (bgra.size() != std::uint64_t{width} * height * 4) {
        return false;
    }
    static std::atomic<std::uint64_t> versions{0};
    auto image = std::make_shared<FixedImage>();
    image->width = width;
    image->height = height;
    image->bgra = std::move(bgra);
    image->version = ++versions;
    return ChangeDevice(id, [&image](Device& device) {
        device.fixed = std::move(image);
        device.deviceSpec.picture = PictureMode::FixedPicture;
    });
}

bool InjectFault(DeviceId id, Fault fault, int count, HRESULT result) {
    const auto index = static_cast<std::size_t>(fault);
    if (index >= kFaultCount) {
        return false;
    }
    return ChangeDevice(id, [&](Device& device) {
        device.faults[index] = FaultSlot{count < 0 ? kAlways : count, result};
    });
}

bool ClearFaults(DeviceId id) {
    return ChangeDevice(id, [](Device& device) { device.faults = {}; });
}

bool ChangeMediaType(DeviceId id, std::uint32_t width, std::uint32_t height) {
    return ChangeDevice(id, [&](Device& device) {
        ++device.typeChangeSerial;
        device.changeWidth = width;
        device.changeHeight = height;
    });
}

void InjectWorldFault(WorldFault fault, int count, HRESULT result) {
    const auto index = static_cast<std::size_t>(fault);
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    if (index < world.worldFaults.size()) {
        world.worldFaults[index] = FaultSlot{count < 0 ? kAlways : count, result};
    }
}

DeviceStats GetDeviceStats(DeviceId id) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    const Device* device = FindDevice(world, id);
    return device != nullptr ? device->stats : DeviceStats{};
}

WorldStats GetWorldStats() {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    return world.stats;
}

bool WaitForStats(DeviceId id, const std::function<bool(const DeviceStats&)>& done,
                  std::chrono::milliseconds timeout) {
    World& world = TheWorld();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(world.mutex);
    for (;;) {
        const Device* device = FindDevice(world, id);
        if (done(device != nullptr ? device->stats : DeviceStats{})) {
            return true;
        }
        if (world.statsChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
            device = FindDevice(world, id);
            return done(device != nullptr ? device->stats : DeviceStats{});
        }
    }
}

bool WaitForFrames(DeviceId id, std::uint64_t framesDelivered, std::chrono::milliseconds timeout) {
    return WaitForStats(
        id,
        [framesDelivered](const DeviceStats& s) { return s.framesDelivered >= framesDelivered; },
        timeout);
}

bool WaitForPendingRead(DeviceId id, std::chrono::milliseconds timeout) {
    return WaitForStats(
        id, [](const DeviceStats& s) { return s.pendingReads > 0; }, timeout);
}

std::optional<std::int64_t> FrameDeliveryTime(DeviceId id, std::uint64_t frameNumber) {
    World& world = TheWorld();
    std::lock_guard lock(world.mutex);
    const Device* device = FindDevice(world, id);
    if (device == nullptr || frameNumber == 0) {
        return std::nullopt;
    }
    for (const auto& [frame, ns] : device->deliveries) {
        if (frame == frameNumber) {
            return ns;
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> ExpectedPicture(DeviceId id, std::uint64_t frameNumber,
                                          std::uint32_t width, std::uint32_t height) {
    PictureMode mode = PictureMode::MovingPattern;
    PatternStyle style;
    std::shared_ptr<const FixedImage> fixed;
    {
        World& world = TheWorld();
        std::lock_guard lock(world.mutex);
        const Device* device = FindDevice(world, id);
        if (device == nullptr) {
            return {};
        }
        mode = device->deviceSpec.picture;
        style = StyleFor(device->deviceSpec);
        fixed = device->fixed;
    }
    std::vector<std::uint8_t> picture(std::size_t{width} * height * 4);
    Canvas canvas{picture.data(), static_cast<std::ptrdiff_t>(std::size_t{width} * 4), width,
                  height};
    DrawPicture(mode, style, fixed.get(), frameNumber, canvas);
    return picture;
}

const char* ObjectKindName(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Attributes:
        return "IMFAttributes";
    case ObjectKind::Activate:
        return "IMFActivate";
    case ObjectKind::MediaType:
        return "IMFMediaType";
    case ObjectKind::MediaSource:
        return "IMFMediaSource";
    case ObjectKind::SourceReader:
        return "IMFSourceReader";
    case ObjectKind::Sample:
        return "IMFSample";
    case ObjectKind::Buffer:
        return "IMFMediaBuffer";
    }
    return "?";
}

Discipline GetDiscipline() {
    World& world = TheWorld();
    Discipline d;
    for (std::size_t k = 0; k < kObjectKindCount; ++k) {
        d.liveObjects[k] = world.live[k].load(std::memory_order_relaxed);
    }
    d.overReleases = world.overReleases.load(std::memory_order_relaxed);
    d.callsOnReleased = world.callsOnReleased.load(std::memory_order_relaxed);
    {
        std::lock_guard lock(world.taskMemMutex);
        d.taskMemOutstanding = static_cast<std::int64_t>(world.taskMem.size());
    }
    d.strayFrees = world.strayFrees.load(std::memory_order_relaxed);
    d.sourcesNotShutDown = world.sourcesNotShutDown.load(std::memory_order_relaxed);
    d.buffersReleasedLocked = world.buffersReleasedLocked.load(std::memory_order_relaxed);
    d.unlocksWithoutLock = world.unlocksWithoutLock.load(std::memory_order_relaxed);
    d.callsWithoutCom = world.callsWithoutCom.load(std::memory_order_relaxed);
    d.callsWithoutStartup = world.callsWithoutStartup.load(std::memory_order_relaxed);
    d.unmatchedUninitialize = world.unmatchedUninitialize.load(std::memory_order_relaxed);
    d.unmatchedShutdown = world.unmatchedShutdown.load(std::memory_order_relaxed);
    d.threadsEndedUnbalanced = world.threadsEndedUnbalanced.load(std::memory_order_relaxed);
    return d;
}

std::string DisciplineProblems() {
    const Discipline d = GetDiscipline();
    std::string problems;
    auto add = [&problems](std::int64_t count, const std::string& what) {
        if (count != 0) {
            problems += std::to_string(count) + " " + what + "\n";
        }
    };
    for (std::size_t k = 0; k < kObjectKindCount; ++k) {
        add(d.liveObjects[k],
            std::string("live ") + ObjectKindName(static_cast<ObjectKind>(k)) + " (not released)");
    }
    add(static_cast<std::int64_t>(d.overReleases), "Release on an already released object");
    add(static_cast<std::int64_t>(d.callsOnReleased), "call(s) on an already released object");
    add(d.taskMemOutstanding, "CoTaskMem block(s) not freed");
    add(static_cast<std::int64_t>(d.strayFrees), "CoTaskMemFree of unknown memory");
    add(static_cast<std::int64_t>(d.sourcesNotShutDown),
        "media source(s) released without Shutdown");
    add(static_cast<std::int64_t>(d.buffersReleasedLocked), "buffer(s) released while locked");
    add(static_cast<std::int64_t>(d.unlocksWithoutLock), "Unlock without Lock");
    add(static_cast<std::int64_t>(d.callsWithoutCom), "call(s) on a thread without COM");
    add(static_cast<std::int64_t>(d.callsWithoutStartup), "call(s) on a thread without MFStartup");
    add(static_cast<std::int64_t>(d.unmatchedUninitialize),
        "CoUninitialize without CoInitializeEx");
    add(static_cast<std::int64_t>(d.unmatchedShutdown), "MFShutdown without MFStartup");
    add(static_cast<std::int64_t>(d.threadsEndedUnbalanced),
        "thread(s) ended with COM or Media Foundation still started");
    const ThreadBalance here = CurrentThreadBalance();
    add(here.com, "CoInitializeEx without CoUninitialize on the calling thread");
    add(here.mf, "MFStartup without MFShutdown on the calling thread");
    return problems;
}

void Reset() {
    detail::ResetLibraries();
    World& world = TheWorld();
    {
        std::lock_guard lock(world.mutex);
        for (const auto& device : world.devices) {
            device->removed = true;
            device->plugged = false;
            ++device->generation;
        }
        world.devices.clear();
        world.worldFaults = {};
        world.stats = {};
        world.pacing = Pacing::RealTime;
        world.realism = Realism{};
        world.deviceChanged.notify_all();
        world.statsChanged.notify_all();
    }
    for (auto* counter :
         {&world.overReleases, &world.callsOnReleased, &world.strayFrees, &world.sourcesNotShutDown,
          &world.buffersReleasedLocked, &world.unlocksWithoutLock, &world.callsWithoutCom,
          &world.callsWithoutStartup, &world.unmatchedUninitialize, &world.unmatchedShutdown,
          &world.threadsEndedUnbalanced}) {
        counter->store(0, std::memory_order_relaxed);
    }
}

} // namespace mfsim
