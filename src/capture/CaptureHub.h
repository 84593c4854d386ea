// The process-wide capture hub: owns the backends, the combined device list
// with its version, and a pool of shared sources keyed by device id, so that a
// device shown by several slots or instances is opened and captured once.
//
// Threads:
//  - Created on first use by Instance() (any host thread); never destroyed
//    before the process ends. Shutdown() at plugin unload stops every thread
//    and source and drops the backends, but keeps the object; a later AddUser
//    builds the backends again.
//  - Public operations are called from host render threads. The hub thread
//    (one while userCount > 0) sweeps, parks and resumes sources, carries out
//    restarts and re-enumerates; it waits at most 250 ms per turn. The
//    backends' own threads (Backend::StartThreads) live likewise from the
//    first AddUser to the last RemoveUser, so no thread of the hub or its
//    backends lives while no instance is registered.
//
// Locks, in the only order in which they are ever nested:
//   lifecycleLock -> backendLock -> mainLock.
// lifecycleLock serialises AddUser, RemoveUser and Shutdown (thread start and
// join); it is never taken while backendLock or mainLock is held, and the hub
// thread never takes it, so a join under it cannot deadlock. backendLock
// guards `backends` and `backendsCreated` and is held for a whole enumeration;
// mainLock guards everything else except devicesVersion (atomic). Slow device
// work (Enumerate, Stop, and Start of resumed or restarted sources) runs
// outside mainLock. Backend::Open, the Start of a new source and GetState in
// Refresh run under mainLock and must not call back into the hub. Source
// references are never dropped under mainLock, so a source's destructor (which
// stops it) never runs there. Whenever several sources are stopped together
// (a turn's sweep and parking, restarts, the last turn, Shutdown) every one is
// asked to stop (RequestStop) before the hub waits for any (Stop), so that
// they end side by side.
#pragma once

#include "capture/CaptureModel.h"
#include "capture/SourceLease.h"
#include "common/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvane {

class CaptureHub {
public:
    // Lists the backend factories of the process-wide hub, in their fixed
    // order; a plain function, so that setting it allocates nothing.
    using FactorySource = std::vector<BackendFactory> (*)();
    // Names the function Instance() takes the process-wide hub's factories
    // from: the library's composition root sets it at load
    // (plugin/library/BackendFactories.h), before any instance exists; a
    // source set after the hub was created is never called. Lock-free
    // (atomic), so a static initialiser may call it.
    static void SetFactorySource(FactorySource source);
    // The process-wide hub, created on first call with the factories of the
    // factory source (none while no source is set: the hub then lists no
    // device).
    static CaptureHub& Instance();
    // Whether Instance() has created the hub; never creates it.
    static bool Exists();

    // A hub with its own factory list, for tests; not the process-wide one.
    explicit CaptureHub(std::vector<BackendFactory> factories);
    // Ends the hub thread if one still runs (test hubs only; the process-wide
    // hub is never destroyed).
    ~CaptureHub();
    CaptureHub(const CaptureHub&) = delete;
    CaptureHub& operator=(const CaptureHub&) = delete;

    // Registers one plugin instance. The first registration ever builds the
    // backends; one that raises the count from 0 starts the hub thread and
    // enumerates at once on the calling thread.
    void AddUser();
    // Unregisters one instance; the last one stops and joins the hub thread,
    // whose final turn stops and drops every pooled source, and then ends the
    // backends' own threads (a later AddUser starts them again).
    void RemoveUser();
    // Stops the thread and every pooled source from any state and drops the
    // backends (with their threads); userCount = 0.
    void Shutdown();

    // A lease on a started source for the device, shared with every other
    // holder, marked as used now (a parked one gets its resume grace); empty
    // when the id is not listed or the device cannot be opened.
    SourceLease AcquireSource(const std::string& id);
    // Gives back the lease's use (to the hub that handed it out) and empties
    // it; same as lease.reset(). An empty lease is ignored.
    void ReleaseSource(SourceLease& lease);

    std::vector<DeviceInfo> GetDevices();
    std::uint64_t GetDevicesVersion() const { return devicesVersion.load(); }
    // What the user must install for a backend whose platform is missing (the
    // first such backend's MissingPlatformHint at the last enumeration), or
    // empty. A change moves the devices version like a change of the list.
    std::string GetPlatformHint();

    // Re-enumerates on the hub thread's next turn.
    void RequestRefresh();
    // Stops and starts the source on the next turn. Ignored while no user is
    // registered; dropped when by then the source is parked or not pooled.
    void RequestRestart(const std::shared_ptr<CaptureSource>& source);
    // Wakes the hub thread early, e.g. after a parked source was used again.
    void Wake();

private:
    // Tests observe private state through it (tests/support/CaptureHubProbe.h).
    friend class CaptureHubProbe;
    // Gives its use back through GiveBack.
    friend class SourceLease;

    struct PoolEntry {
        std::string deviceId;
        std::shared_ptr<CaptureSource> source;
        // Shared with the entry's leases; see SourceLease.h.
        std::shared_ptr<SourceUse> use;
        std::int32_t users = 0;
        bool stale = false;
        bool suspended = false;
        std::int64_t releasedAt = 0;
    };

    // One use of the entry with this record ends (a lease's reset).
    void GiveBack(const SourceUse& use);
    void BuildBackends();
    // Backend::StartThreads / EndThreads on every backend, under backendLock;
    // by the first AddUser and the last RemoveUser, under lifecycleLock.
    void StartBackendThreads();
    void EndBackendThreads();
    void Refresh();
    void ThreadMain();

    std::vector<BackendFactory> factories_; // fixed at construction

    Mutex mainLock;
    Mutex backendLock;
    std::vector<std::unique_ptr<Backend>> backends ZELVANE_GUARDED_BY(backendLock);
    bool backendsCreated ZELVANE_GUARDED_BY(backendLock) = false;
    std::vector<DeviceInfo> devices ZELVANE_GUARDED_BY(mainLock);
    std::string platformHint ZELVANE_GUARDED_BY(mainLock);
    std::vector<PoolEntry> pool ZELVANE_GUARDED_BY(mainLock);
    std::atomic<std::uint64_t> devicesVersion{0};
    bool refreshRequested ZELVANE_GUARDED_BY(mainLock) = false;
    // Written under both locks, with the backends.
    bool pollBackends ZELVANE_GUARDED_BY(mainLock) = false;
    std::vector<std::shared_ptr<CaptureSource>> restartRequests ZELVANE_GUARDED_BY(mainLock);
    std::int32_t userCount ZELVANE_GUARDED_BY(mainLock) = 0;
    bool stopRequested ZELVANE_GUARDED_BY(mainLock) = false;
    std::thread thread ZELVANE_GUARDED_BY(mainLock);
    std::condition_variable_any wakeSignal; // with mainLock
    // The backends as AcquireSource routes Open to them, so that it needs
    // mainLock only: written under both locks when the backends are built or
    // dropped; the pointees are owned by `backends`.
    std::vector<Backend*> openTargets ZELVANE_GUARDED_BY(mainLock);
    // The hub thread's ledger: completed turns, hub threads alive now and at
    // most at once. Three counters under mainLock, bumped once per turn and
    // per thread start and end; nothing in the hub decides by them. They are
    // what shows from outside that a turn has passed and that no two hub
    // threads ever overlapped (tests/support/CaptureHubProbe.h reads them).
    std::uint64_t turnsCompleted ZELVANE_GUARDED_BY(mainLock) = 0;
    std::int32_t liveThreads ZELVANE_GUARDED_BY(mainLock) = 0;
    std::int32_t peakLiveThreads ZELVANE_GUARDED_BY(mainLock) = 0;
    // Serialises AddUser's thread start against a RemoveUser or Shutdown still
    // joining the previous thread, so an old thread always ends before a new
    // one starts (see the lock order above).
    Mutex lifecycleLock;

    // Serialises Instance()'s creation of the process-wide hub.
    static std::mutex& CreationMutex();
};

} // namespace zelvane
