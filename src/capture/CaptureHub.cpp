#include "capture/CaptureHub.h"

#include "common/Clock.h"

#include <algorithm>
#include <utility>

namespace zelvane {
namespace {

// Unused pool entries are stopped on the first turn after this much time.
constexpr std::int64_t kReleaseGraceNs = 3'000'000'000;
// A source nobody marked as used for longer than this is parked.
constexpr std::int64_t kSuspendAfterNs = 2'000'000'000;
// Interval of the timed enumeration for backends that need polling.
constexpr std::int64_t kPollIntervalNs = 3'000'000'000;
// Longest wait of the hub thread between two turns (real time).
constexpr auto kTurnWait = std::chrono::milliseconds(250);

// The process-wide hub. The pointer is published once; the hub is never
// deleted, so references handed out stay valid until the process ends.
constinit std::atomic<CaptureHub*> g_instance{nullptr};
// Where Instance() takes the process-wide hub's factories from; set by the
// library's composition root, read once at creation.
constinit std::atomic<CaptureHub::FactorySource> g_factorySource{nullptr};
// A source's Start or Stop may throw; on the hub thread and while shutting
// down that concerns only the source itself, so the others still get theirs.
void StartQuietly(CaptureSource& source) {
    try {
        source.Start();
    } catch (...) {
    }
}

void StopQuietly(CaptureSource& source) {
    try {
        source.Stop();
    } catch (...) {
    }
}

// Asks every source to end its capture before any of them is joined, so that
// stopping several costs about as long as the slowest one, not their sum.
void StopAllQuietly(const std::vector<const std::vector<std::shared_ptr<CaptureSource>>*>& lists) {
    for (const auto* list : lists) {
        for (const auto& source : *list) {
            try {
                source->RequestStop();
            } catch (...) {
            }
        }
    }
    for (const auto* list : lists) {
        for (const auto& source : *list) {
            StopQuietly(*source);
        }
    }
}

} // namespace

void CaptureHub::SetFactorySource(FactorySource source) {
    g_factorySource.store(source);
}

// A function-local static, so it is ready on first use whatever the
// platform's mutex needs for initialisation.
std::mutex& CaptureHub::CreationMutex() {
    static std::mutex creationMutex;
    return creationMutex;
}

CaptureHub& CaptureHub::Instance() {
    if (CaptureHub* hub = g_instance.load()) {
        return *hub;
    }
    std::lock_guard creation(CreationMutex());
    if (CaptureHub* hub = g_instance.load()) {
        return *hub;
    }
    std::vector<BackendFactory> factories;
    if (const FactorySource source = g_factorySource.load()) {
        factories = source();
    }
    auto* hub = new CaptureHub(std::move(factories));
    g_instance.store(hub);
    return *hub;
}

bool CaptureHub::Exists() {
    return g_instance.load() != nullptr;
}

CaptureHub::CaptureHub(std::vector<BackendFactory> factories) : factories_(std::move(factories)) {}

CaptureHub::~CaptureHub() {
    Shutdown();
}

void CaptureHub::BuildBackends() {
    MutexLock backendGuard(backendLock);
    if (backendsCreated) {
        return;
    }
    auto onDevicesChanged = [this] {
        {
            MutexLock lock(mainLock);
            refreshRequested = true;
        }
        wakeSignal.notify_one();
    };
    // Built aside and installed at the end, so that nothing is half built
    // should anything below throw: the next AddUser then starts over.
    std::vector<std::unique_ptr<Backend>> built;
    for (const BackendFactory& factory : factories_) {
        if (!factory) {
            continue;
        }
        std::unique_ptr<Backend> backend;
        try {
            backend = factory(onDevicesChanged);
        } catch (...) {
            // A family that cannot be set up is treated like one this platform
            // does not have; the others still work.
            backend.reset();
        }
        if (backend) {
            built.push_back(std::move(backend));
        }
    }
    bool poll = false;
    for (const auto& backend : built) {
        if (backend->NeedsPolling()) {
            poll = true;
            break;
        }
    }
    std::vector<Backend*> targets;
    for (const auto& backend : built) {
        targets.push_back(backend.get());
    }
    {
        MutexLock lock(mainLock);
        pollBackends = poll;
        openTargets = std::move(targets);
    }
    backends = std::move(built);
    backendsCreated = true;
}

void CaptureHub::AddUser() {
    {
        // Held across the thread start: a RemoveUser or Shutdown that is still
        // joining the previous thread holds it too, so that thread has ended
        // (and read its stop request) before stopRequested is cleared here.
        MutexLock lifecycle(lifecycleLock);
        BuildBackends();
        {
            MutexLock lock(mainLock);
            if (userCount++ != 0) {
                return;
            }
            stopRequested = false;
            try {
                thread = std::thread([this] { ThreadMain(); });
            } catch (...) {
                --userCount; // not registered when no thread could serve it
                throw;
            }
            ++liveThreads;
            peakLiveThreads = std::max(peakLiveThreads, liveThreads);
        }
        // The backends' own threads live while there are users, as the hub
        // thread does.
        StartBackendThreads();
    }
    Refresh();
}

void CaptureHub::StartBackendThreads() {
    MutexLock backendGuard(backendLock);
    for (const auto& backend : backends) {
        try {
            backend->StartThreads();
        } catch (...) {
            // The backend starts them when it needs them.
        }
    }
}

void CaptureHub::EndBackendThreads() {
    MutexLock backendGuard(backendLock);
    for (const auto& backend : backends) {
        try {
            backend->EndThreads();
        } catch (...) {
        }
    }
}

void CaptureHub::RemoveUser() {
    MutexLock lifecycle(lifecycleLock);
    std::thread finishing;
    {
        MutexLock lock(mainLock);
        if (userCount == 0) {
            return;
        }
        if (--userCount > 0) {
            return;
        }
        stopRequested = true;
        finishing = std::move(thread);
    }
    wakeSignal.notify_one();
    if (finishing.joinable()) {
        finishing.join();
    }
    // Every pooled source is stopped: nothing posts to a backend thread any
    // more, and no thread of ours outlives the last user.
    EndBackendThreads();
}

void CaptureHub::Shutdown() {
    MutexLock lifecycle(lifecycleLock);
    std::thread finishing;
    std::vector<std::shared_ptr<CaptureSource>> toStop;
    std::vector<std::shared_ptr<CaptureSource>> dropped;
    {
        MutexLock lock(mainLock);
        stopRequested = true;
        userCount = 0;
        finishing = std::move(thread);
        toStop.reserve(pool.size());
        for (PoolEntry& entry : pool) {
            toStop.push_back(std::move(entry.source));
        }
        pool.clear();
        dropped.swap(restartRequests);
    }
    // The pooled sources start ending while the hub thread finishes its turn.
    for (const auto& source : toStop) {
        try {
            source->RequestStop();
        } catch (...) {
        }
    }
    wakeSignal.notify_one();
    if (finishing.joinable()) {
        finishing.join();
    }
    for (const auto& source : toStop) {
        StopQuietly(*source);
    }
    // The backends go too, threads and all (the Media Foundation backend owns
    // the thread that launches capture threads); the next AddUser builds them
    // afresh. They are destroyed outside both locks.
    std::vector<std::unique_ptr<Backend>> retired;
    {
        MutexLock backendGuard(backendLock);
        {
            MutexLock lock(mainLock);
            openTargets.clear();
            pollBackends = false;
        }
        retired.swap(backends);
        backendsCreated = false;
    }
}

void CaptureHub::Refresh() {
    MutexLock backendGuard(backendLock);
    std::vector<DeviceInfo> listed;
    std::string hint;
    for (std::size_t i = 0; i < backends.size(); ++i) {
        std::vector<DeviceInfo> own;
        try {
            own = backends[i]->Enumerate();
            if (hint.empty()) {
                hint = backends[i]->MissingPlatformHint();
            }
        } catch (...) {
            own.clear(); // this family contributes nothing to this listing
        }
        for (DeviceInfo& device : own) {
            device.backendIndex = static_cast<std::int32_t>(i);
            listed.push_back(std::move(device));
        }
    }

    MutexLock lock(mainLock);
    // Only what instances show or bind by counts as a change (count, id,
    // name); kind and the flags alone do not make them rebuild their lists.
    bool changed = listed.size() != devices.size();
    for (std::size_t i = 0; !changed && i < listed.size(); ++i) {
        changed = listed[i].id != devices[i].id || listed[i].name != devices[i].name;
    }
    // An Offline source whose device is listed again is retired: the next
    // acquisition for the id opens a fresh source, and the version change
    // makes the instances that still hold the old one ask again.
    for (PoolEntry& entry : pool) {
        if (entry.stale) {
            continue;
        }
        if (entry.source->GetState() != static_cast<std::int32_t>(InputState::Offline)) {
            continue;
        }
        const bool listedAgain =
            std::any_of(listed.begin(), listed.end(),
                        [&](const DeviceInfo& d) { return d.id == entry.deviceId; });
        if (listedAgain) {
            entry.stale = true;
            changed = true;
        }
    }
    devices = std::move(listed);
    if (hint != platformHint) {
        platformHint = std::move(hint);
        changed = true;
    }
    if (changed) {
        devicesVersion.fetch_add(1);
    }
}

SourceLease CaptureHub::AcquireSource(const std::string& id) {
    // Declared before the lock so that a source dropped on a failure path is
    // destroyed (and stopped) only after mainLock is released.
    std::shared_ptr<CaptureSource> source;
    MutexLock lock(mainLock);
    const std::int64_t now = SteadyNowNs();
    for (PoolEntry& entry : pool) {
        if (entry.stale || entry.deviceId != id) {
            continue;
        }
        ++entry.users;
        entry.use->Touch(now);
        wakeSignal.notify_one();
        return SourceLease(this, entry.source, entry.use);
    }

    const std::int32_t backendCount = static_cast<std::int32_t>(openTargets.size());
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& d) {
        return d.id == id && d.backendIndex >= 0 && d.backendIndex < backendCount;
    });
    if (device == devices.end()) {
        return {};
    }
    try {
        source = openTargets[static_cast<std::size_t>(device->backendIndex)]->Open(*device);
    } catch (...) {
        return {};
    }
    if (!source) {
        return {};
    }
    auto use = std::make_shared<SourceUse>();
    use->lastUsed.store(now);
    try {
        source->Start();
    } catch (...) {
        return {};
    }
    pool.push_back(PoolEntry{id, source, use, 1, false, false, 0});
    return SourceLease(this, source, std::move(use));
}

void CaptureHub::ReleaseSource(SourceLease& lease) {
    lease.reset();
}

void CaptureHub::GiveBack(const SourceUse& use) {
    MutexLock lock(mainLock);
    for (PoolEntry& entry : pool) {
        if (entry.use.get() == &use && entry.users > 0) {
            if (--entry.users == 0) {
                entry.releasedAt = SteadyNowNs();
            }
            break;
        }
    }
    wakeSignal.notify_one();
}

std::vector<DeviceInfo> CaptureHub::GetDevices() {
    MutexLock lock(mainLock);
    return devices;
}

std::string CaptureHub::GetPlatformHint() {
    MutexLock lock(mainLock);
    return platformHint;
}

void CaptureHub::RequestRefresh() {
    {
        MutexLock lock(mainLock);
        refreshRequested = true;
    }
    wakeSignal.notify_one();
}

void CaptureHub::RequestRestart(const std::shared_ptr<CaptureSource>& source) {
    if (!source) {
        return;
    }
    {
        MutexLock lock(mainLock);
        if (userCount == 0) {
            return;
        }
        if (std::find(restartRequests.begin(), restartRequests.end(), source) !=
            restartRequests.end()) {
            return;
        }
        restartRequests.push_back(source);
    }
    wakeSignal.notify_one();
}

void CaptureHub::Wake() {
    wakeSignal.notify_one();
}

void CaptureHub::ThreadMain() {
    UniqueMutexLock lock(mainLock);
    std::int64_t lastEnumeration = SteadyNowNs();
    for (;;) {
        bool stop = stopRequested;
        if (!stop && !refreshRequested && restartRequests.empty()) {
            // One bounded wait, no predicate: a wake-up, a spurious one or the
            // time-out all just run the turn.
            wakeSignal.wait_for(lock, kTurnWait);
            stop = stopRequested;
        }
        const std::int64_t now = SteadyNowNs();

        std::vector<std::shared_ptr<CaptureSource>> toStop;
        std::vector<std::shared_ptr<CaptureSource>> toSuspend;
        // Resumed sources with their records, whose `parked` is cleared after
        // the Start.
        std::vector<std::pair<std::shared_ptr<CaptureSource>, std::shared_ptr<SourceUse>>> toResume;
        std::vector<std::shared_ptr<CaptureSource>> toRestart;

        // Sweep: on the final turn everything goes; otherwise unused entries
        // that are retired or were given back more than 3 s ago.
        const auto kept = std::stable_partition(pool.begin(), pool.end(), [&](const PoolEntry& e) {
            const bool remove =
                stop || (e.users == 0 && (e.stale || now - e.releasedAt > kReleaseGraceNs));
            return !remove;
        });
        for (auto it = kept; it != pool.end(); ++it) {
            toStop.push_back(std::move(it->source));
        }
        pool.erase(kept, pool.end());

        if (!stop) {
            for (PoolEntry& entry : pool) {
                if (entry.stale) {
                    continue;
                }
                const bool recentlyUsed = now - entry.use->lastUsed.load() <= kSuspendAfterNs;
                if (entry.suspended && recentlyUsed) {
                    entry.suspended = false;
                    toResume.emplace_back(entry.source, entry.use);
                } else if (!entry.suspended && !recentlyUsed) {
                    entry.suspended = true;
                    entry.use->parked.store(true);
                    toSuspend.push_back(entry.source);
                }
            }
        }

        for (const auto& requested : restartRequests) {
            const bool active = std::any_of(pool.begin(), pool.end(), [&](const PoolEntry& e) {
                return e.source == requested && !e.suspended;
            });
            if (active) {
                toRestart.push_back(requested);
            }
        }
        // Moved out so the requests' references are dropped outside the lock.
        std::vector<std::shared_ptr<CaptureSource>> handledRequests;
        handledRequests.swap(restartRequests);

        const bool enumerationDue =
            (pollBackends && now - lastEnumeration > kPollIntervalNs) || refreshRequested;
        const bool enumerate = enumerationDue && !stop;
        if (enumerate) {
            lastEnumeration = now;
        }
        refreshRequested = false;

        lock.unlock();
        StopAllQuietly({&toStop, &toSuspend});
        if (!stop) {
            for (const auto& [source, use] : toResume) {
                StartQuietly(*source);
                // Cleared even when Start failed: the entry is no longer
                // suspended, and `parked` must mirror that or the users would
                // keep waking the hub for a resume that never comes.
                use->parked.store(false);
            }
            StopAllQuietly({&toRestart});
            for (const auto& source : toRestart) {
                StartQuietly(*source);
            }
        }
        toStop.clear();
        toSuspend.clear();
        toResume.clear();
        toRestart.clear();
        handledRequests.clear();

        if (enumerate) {
            Refresh();
        }

        lock.lock();
        ++turnsCompleted;
        if (stop) {
            --liveThreads;
            return;
        }
    }
}

} // namespace zelvane
