// What tests observe of a CaptureHub beyond its interface: the pool's size,
// the hub thread, turns, and the factories of the process-wide hub. Reads the
// hub's private state under the hub's own locks; callable from any thread.
#pragma once

#include "capture/CaptureHub.h"
#include "support/Patience.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvane {

class CaptureHubProbe {
public:
    // Number of pool entries.
    static std::size_t PoolSize(CaptureHub& hub) {
        MutexLock lock(hub.mainLock);
        return hub.pool.size();
    }
    // Whether the hub parked the (not retired) pool entry of `deviceId`, read
    // from the record its leases share; false when no such entry exists.
    static bool Parked(CaptureHub& hub, const std::string& deviceId) {
        MutexLock lock(hub.mainLock);
        for (const CaptureHub::PoolEntry& entry : hub.pool) {
            if (!entry.stale && entry.deviceId == deviceId) {
                return entry.use->parked.load();
            }
        }
        return false;
    }
    // Whether a hub thread runs.
    static bool ThreadRunning(CaptureHub& hub) {
        MutexLock lock(hub.mainLock);
        return hub.liveThreads > 0;
    }
    // Whether the hub thread has been asked to end (by the last RemoveUser or
    // Shutdown) and no AddUser has cleared the request since.
    static bool StopRequested(CaptureHub& hub) {
        MutexLock lock(hub.mainLock);
        return hub.stopRequested;
    }
    // Highest number of hub threads that were ever alive at the same time.
    static std::int32_t PeakThreadCount(CaptureHub& hub) {
        MutexLock lock(hub.mainLock);
        return hub.peakLiveThreads;
    }
    // Waits until a hub turn that began after this call has completed, waking
    // the hub thread meanwhile. False when no hub thread runs, or when no turn
    // completed within `timeout` (real time; the default only ends a hang).
    static bool WaitForNextTurn(CaptureHub& hub,
                                std::chrono::milliseconds timeout = testsupport::kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint64_t target = 0;
        {
            // A turn already under way may have read the clock and the
            // requests before this call; the one after it cannot have.
            MutexLock lock(hub.mainLock);
            target = hub.turnsCompleted + 2;
        }
        for (;;) {
            {
                MutexLock lock(hub.mainLock);
                if (hub.turnsCompleted >= target) {
                    return true;
                }
                if (hub.liveThreads == 0 || std::chrono::steady_clock::now() >= deadline) {
                    return false;
                }
            }
            hub.Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Makes the next CaptureHub::Instance() build the process-wide hub with
    // `factories` instead of those of the library's factory source, through
    // the same CaptureHub::SetFactorySource. False (and no effect) once the
    // hub exists.
    static bool UseFactories(std::vector<BackendFactory> factories) {
        std::lock_guard creation(CaptureHub::CreationMutex());
        if (CaptureHub::Exists()) {
            return false;
        }
        // Read by Instance() under the same mutex.
        PendingFactories() = std::move(factories);
        CaptureHub::SetFactorySource(&TakePendingFactories);
        return true;
    }

private:
    static std::vector<BackendFactory>& PendingFactories() {
        static std::vector<BackendFactory> pending;
        return pending;
    }
    static std::vector<BackendFactory> TakePendingFactories() {
        return std::move(PendingFactories());
    }
};

} // namespace zelvane
