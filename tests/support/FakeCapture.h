// Scripted capture fakes at the Backend / CaptureSource level, for tests of the
// hub and of the plugin shell that should not go through Media Foundation.
//
//   auto family = std::make_shared<fake::FakeDeviceFamily>("fake:");
//   family->AddDevice("fake:cam1", "Desk camera");
//   CaptureHub hub({fake::NoBackendFactory(), family->Factory()});
//
// FakeDeviceFamily is the scripted state behind the backends its Factory()
// creates: the devices it lists now, its named faults, and every source it
// opened (kept alive here so a test can look at their Start/Stop history after
// the hub dropped them). The backend the hub owns only forwards to it and
// shares its ownership, so the test keeps its handle and either may go first.
// Create families with std::make_shared.
//
// Threads: every member of both classes may be called from any thread; the
// fakes guard their state with atomics or their own mutex and never call into
// the hub except through the DevicesChangedCallback (NotifyDevicesChanged).
#pragma once

#include "capture/CaptureModel.h"
#include "common/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvane::fake {

// A source without a capture thread: Start and Stop flip a flag and count,
// frames are published by the test.
class FakeCaptureSource final : public CaptureSource {
public:
    // `stopRequestsOfFamily` (may be null) counts RequestStop calls of every
    // source of the family, so that a test can see the order of asks and waits.
    explicit FakeCaptureSource(std::string deviceId,
                               std::shared_ptr<std::atomic<std::int32_t>> stopRequestsOfFamily = {})
        : deviceId_(std::move(deviceId)), familyRequests_(std::move(stopRequestsOfFamily)) {}
    ~FakeCaptureSource() override = default;

    // Named faults.
    std::atomic<bool> failStart{false};       // Start throws and leaves the source stopped
    std::atomic<bool> failStop{false};        // Stop throws and leaves the source running
    std::atomic<std::int32_t> stopDelayMs{0}; // Stop blocks this long (real time) first

    const std::string& DeviceId() const { return deviceId_; }
    // Calls of Start/Stop, counted whether or not they changed anything or threw.
    std::int32_t StartCalls() const { return startCalls_.load(); }
    std::int32_t StopCalls() const { return stopCalls_.load(); }
    // Transitions stopped -> running and running -> stopped.
    std::int32_t Starts() const { return starts_.load(); }
    std::int32_t Stops() const { return stops_.load(); }
    bool Running() const { return running_.load(); }
    // RequestStop calls on this source.
    std::int32_t StopRequests() const { return stopRequests_.load(); }
    // The family's RequestStop count at this source's last Stop call.
    std::int32_t FamilyRequestsSeenAtStop() const { return requestsSeenAtStop_.load(); }

    // Stores a state as a capture thread would (Offline after an unplug, ...).
    void SetStoredState(InputState state) { state_.store(static_cast<std::int32_t>(state)); }

    // Publishes a solid Bgra32 picture of the given size and stores Live.
    // Ignored while the source is stopped, like a device that delivers nothing.
    void PublishFrame(std::int32_t width, std::int32_t height, std::uint8_t b, std::uint8_t g,
                      std::uint8_t r, std::uint8_t a = 255) {
        if (!running_.load()) {
            return;
        }
        const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
        for (std::size_t i = 0; i < size; i += 4) {
            buffer[i] = b;
            buffer[i + 1] = g;
            buffer[i + 2] = r;
            buffer[i + 3] = a;
        }
        {
            std::lock_guard lock(frameMutex_);
            frame_ = CaptureFrame{};
            frame_.seq = ++seq_;
            frame_.layout = static_cast<std::int32_t>(PixelLayout::Bgra32);
            frame_.width = width;
            frame_.height = height;
            frame_.rowBytes = width * 4;
            frame_.owner = std::shared_ptr<const std::uint8_t>(buffer, buffer.get());
            frame_.pixels = frame_.owner.get();
            frame_.arrivalTime = SteadyNowNs();
            hasFrame_ = true;
        }
        lastFrameAt_.store(SteadyNowNs());
        state_.store(static_cast<std::int32_t>(InputState::Live));
    }

    void SetStatusText(std::string text) {
        std::lock_guard lock(textMutex_);
        statusText_ = std::move(text);
    }
    // Replaces the format list; the version changes when the length does.
    void SetFormats(std::vector<std::string> formats) {
        std::lock_guard lock(textMutex_);
        if (formats.size() != formats_.size()) {
            formatsVersion_.fetch_add(1);
        }
        formats_ = std::move(formats);
    }
    // Last index passed to SetFormat (negative stored as 0); -1 before any.
    std::int32_t RequestedFormat() const { return requestedFormat_.load(); }

    void Start() override {
        startCalls_.fetch_add(1);
        if (failStart.load()) {
            throw std::runtime_error("fake source: start refused");
        }
        if (running_.exchange(true)) {
            return;
        }
        starts_.fetch_add(1);
        state_.store(static_cast<std::int32_t>(InputState::Connecting));
    }

    void RequestStop() override {
        stopRequests_.fetch_add(1);
        if (familyRequests_) {
            familyRequests_->fetch_add(1);
        }
    }

    void Stop() override {
        stopCalls_.fetch_add(1);
        if (familyRequests_) {
            requestsSeenAtStop_.store(familyRequests_->load());
        }
        if (const std::int32_t delay = stopDelayMs.load(); delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        if (failStop.load()) {
            throw std::runtime_error("fake source: stop failed");
        }
        if (!running_.exchange(false)) {
            return;
        }
        {
            std::lock_guard lock(frameMutex_);
            frame_ = CaptureFrame{};
            hasFrame_ = false;
        }
        stops_.fetch_add(1);
        state_.store(static_cast<std::int32_t>(InputState::Idle));
    }

    bool GetFrame(CaptureFrame& out) override {
        std::lock_guard lock(frameMutex_);
        if (!hasFrame_) {
            return false;
        }
        out = frame_;
        return true;
    }

    std::int32_t GetState() override {
        const std::int32_t state = state_.load();
        if (state == static_cast<std::int32_t>(InputState::Live) &&
            SteadyNowNs() - lastFrameAt_.load() > kNoSignalAfterNs) {
            return static_cast<std::int32_t>(InputState::NoSignal);
        }
        return state;
    }

    std::string GetStatusText() override {
        std::lock_guard lock(textMutex_);
        return statusText_;
    }

    std::vector<std::string> GetFormats() override {
        std::lock_guard lock(textMutex_);
        return formats_;
    }

    void SetFormat(std::int32_t index) override { requestedFormat_.store(std::max(index, 0)); }

    std::int32_t GetFormatsVersion() override { return formatsVersion_.load(); }

private:
    const std::string deviceId_;
    const std::shared_ptr<std::atomic<std::int32_t>> familyRequests_;
    std::atomic<std::int32_t> stopRequests_{0};
    std::atomic<std::int32_t> requestsSeenAtStop_{-1};
    std::atomic<std::int32_t> startCalls_{0};
    std::atomic<std::int32_t> stopCalls_{0};
    std::atomic<std::int32_t> starts_{0};
    std::atomic<std::int32_t> stops_{0};
    std::atomic<bool> running_{false};
    std::atomic<std::int32_t> state_{static_cast<std::int32_t>(InputState::Idle)};
    std::atomic<std::int64_t> lastFrameAt_{0};
    std::atomic<std::int32_t> requestedFormat_{-1};
    std::atomic<std::int32_t> formatsVersion_{1};

    std::mutex frameMutex_; // guards frame_, hasFrame_, seq_
    CaptureFrame frame_;
    bool hasFrame_ = false;
    std::uint64_t seq_ = 0;

    std::mutex textMutex_; // guards statusText_, formats_
    std::string statusText_;
    std::vector<std::string> formats_{"Auto"};
};

// The scripted family of devices behind a FakeBackend.
class FakeDeviceFamily : public std::enable_shared_from_this<FakeDeviceFamily> {
public:
    // Open accepts only ids that begin with `idPrefix`, as a real backend
    // accepts only its own.
    explicit FakeDeviceFamily(std::string idPrefix = "fake:") : prefix_(std::move(idPrefix)) {}

    // Named faults.
    std::atomic<bool> failEnumerate{false};         // Enumerate throws
    std::atomic<bool> failOpen{false};              // Open throws
    std::atomic<bool> openReturnsEmpty{false};      // Open returns an empty pointer
    std::atomic<bool> failStartOfNewSources{false}; // sources are opened with failStart set
    std::atomic<bool> needsPolling{true};           // answer of NeedsPolling

    // The answer of MissingPlatformHint (empty: the platform is there).
    void SetPlatformHint(std::string hint) {
        std::lock_guard lock(mutex_);
        platformHint_ = std::move(hint);
    }

    // Lists a device; name = kind + ": " + friendlyName.
    void AddDevice(const std::string& id, const std::string& friendlyName,
                   const std::string& kind = "USB", bool isVirtual = false) {
        DeviceInfo device;
        device.id = id;
        device.name = kind + ": " + friendlyName;
        device.kind = kind;
        device.isVirtual = isVirtual;
        device.autoSkip = kind == "Blackmagic" || kind == "AJA";
        std::lock_guard lock(mutex_);
        devices_.push_back(std::move(device));
    }
    // Unlists every device with this id.
    void RemoveDevice(const std::string& id) {
        std::lock_guard lock(mutex_);
        std::erase_if(devices_, [&](const DeviceInfo& d) { return d.id == id; });
    }
    // Changes only the kind (and autoSkip) of a listed device, not its name.
    void SetKind(const std::string& id, const std::string& kind) {
        std::lock_guard lock(mutex_);
        for (DeviceInfo& device : devices_) {
            if (device.id == id) {
                device.kind = kind;
                device.autoSkip = kind == "Blackmagic" || kind == "AJA";
            }
        }
    }
    void SetDevices(std::vector<DeviceInfo> devices) {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }

    // The devices as listed now.
    std::vector<DeviceInfo> Devices() const {
        std::lock_guard lock(mutex_);
        return devices_;
    }

    std::int32_t EnumerateCalls() const { return enumerateCalls_.load(); }
    std::int32_t OpenCalls() const { return openCalls_.load(); }
    std::int32_t BackendsCreated() const { return backendsCreated_.load(); }
    // Backends over this family that exist now (created and not yet destroyed).
    std::int32_t BackendsAlive() const { return backendsAlive_.load(); }

    // Every source opened so far, in opening order.
    std::vector<std::shared_ptr<FakeCaptureSource>> Opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // The most recently opened source for `id`, or empty.
    std::shared_ptr<FakeCaptureSource> LastOpenedFor(const std::string& id) const {
        std::lock_guard lock(mutex_);
        for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
            if ((*it)->DeviceId() == id) {
                return *it;
            }
        }
        return {};
    }

    // Tells the hub that devices changed, as a backend with its own
    // notifications would. Does nothing while no backend over this family
    // exists.
    void NotifyDevicesChanged() {
        DevicesChangedCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback) {
            callback();
        }
    }

    // A factory for the hub's list; each call creates a backend over this
    // family, and the newest backend's hub receives NotifyDevicesChanged.
    BackendFactory Factory() {
        std::weak_ptr<FakeDeviceFamily> weak = weak_from_this();
        return [weak](DevicesChangedCallback changed) -> std::unique_ptr<Backend> {
            auto family = weak.lock();
            if (!family) {
                return {};
            }
            auto backend = std::make_unique<Forwarder>(family);
            {
                std::lock_guard lock(family->mutex_);
                family->callback_ = std::move(changed);
                family->callbackOwner_ = backend.get();
            }
            family->backendsCreated_.fetch_add(1);
            return backend;
        };
    }

private:
    class Forwarder final : public Backend {
    public:
        explicit Forwarder(std::shared_ptr<FakeDeviceFamily> family) : family_(std::move(family)) {
            family_->backendsAlive_.fetch_add(1);
        }
        // The callback reaches into the hub that owns this backend: forget it.
        ~Forwarder() override {
            family_->backendsAlive_.fetch_sub(1);
            std::lock_guard lock(family_->mutex_);
            if (family_->callbackOwner_ == this) {
                family_->callback_ = nullptr;
                family_->callbackOwner_ = nullptr;
            }
        }
        std::vector<DeviceInfo> Enumerate() override { return family_->Enumerate(); }
        std::shared_ptr<CaptureSource> Open(const DeviceInfo& device) override {
            return family_->Open(device);
        }
        bool NeedsPolling() override { return family_->needsPolling.load(); }
        std::string MissingPlatformHint() override {
            std::lock_guard lock(family_->mutex_);
            return family_->platformHint_;
        }

    private:
        const std::shared_ptr<FakeDeviceFamily> family_;
    };

    std::vector<DeviceInfo> Enumerate() {
        enumerateCalls_.fetch_add(1);
        if (failEnumerate.load()) {
            throw std::runtime_error("fake backend: enumeration failed");
        }
        std::lock_guard lock(mutex_);
        std::vector<DeviceInfo> listed = devices_;
        for (DeviceInfo& device : listed) {
            device.backendIndex = -1;
        }
        return listed;
    }

    std::shared_ptr<CaptureSource> Open(const DeviceInfo& device) {
        openCalls_.fetch_add(1);
        if (device.id.compare(0, prefix_.size(), prefix_) != 0) {
            return {};
        }
        if (failOpen.load()) {
            throw std::runtime_error("fake backend: open failed");
        }
        if (openReturnsEmpty.load()) {
            return {};
        }
        auto source = std::make_shared<FakeCaptureSource>(device.id, stopRequests_);
        source->failStart.store(failStartOfNewSources.load());
        std::lock_guard lock(mutex_);
        opened_.push_back(source);
        return source;
    }

    const std::string prefix_;
    std::atomic<std::int32_t> enumerateCalls_{0};
    std::atomic<std::int32_t> openCalls_{0};
    std::atomic<std::int32_t> backendsCreated_{0};
    std::atomic<std::int32_t> backendsAlive_{0};
    const std::shared_ptr<std::atomic<std::int32_t>> stopRequests_ =
        std::make_shared<std::atomic<std::int32_t>>(0);

    mutable std::mutex mutex_; // guards devices_, opened_, callback_, callbackOwner_, platformHint_
    std::vector<DeviceInfo> devices_;
    std::string platformHint_;
    std::vector<std::shared_ptr<FakeCaptureSource>> opened_;
    DevicesChangedCallback callback_;
    const Backend* callbackOwner_ = nullptr; // the backend whose hub callback_ reaches
};

// A factory for a device family this platform does not have.
inline BackendFactory NoBackendFactory() {
    return [](DevicesChangedCallback) -> std::unique_ptr<Backend> { return {}; };
}

} // namespace zelvane::fake
