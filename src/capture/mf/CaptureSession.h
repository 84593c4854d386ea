// One connection thread of a source (MFConnection), from its start to its
// end: the stop request, the device source that a stop or a stall shuts
// down, the wait between reopen attempts, the progress its supervisor
// (CaptureRun) watches, and the thread's end.
//
// Threads: created by the supervisor; shared (shared_ptr) by the supervisor
// and the connection thread, so that a thread that has not ended when it is
// given up (a read that Shutdown does not end, an open that takes seconds)
// still has it while the reaper holds the thread.
//
// Locks (never two at once):
//  - sourceMutex guards mediaSource: Stop shuts the device source down while
//    the capture thread may be blocked in a read.
//  - waitMutex pairs with waitSignal (reopen waits) and guards nothing else.
//  - endMutex guards `ended`, signalled by endSignal.
//  - running, stallShutdown, progressNs and stallAfterNs are atomics.
#pragma once

#include "capture/mf/MFPlatform.h"
#include "common/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvane {

class CaptureSession {
public:
    explicit CaptureSession(std::uint64_t runId) : id(runId) {}

    const std::uint64_t id; // tells this run's publications from a later run's

    bool Running() const { return running.load(); }
    // Clears `running`, shuts the current device source down (which ends a
    // pending read where the platform does) and wakes a reopen wait. Any
    // thread; never waits for the device beyond the Shutdown call itself.
    void RequestStop();
    // Waits up to `milliseconds` of real time; returns early on RequestStop.
    void Wait(int milliseconds);

    // The capture thread stores and removes its device source here, so that
    // RequestStop can reach it. Store returns false (and keeps nothing) when
    // a stop was requested already.
    bool StoreSource(IMFMediaSource* source);
    IMFMediaSource* TakeSource();

    // Stall watching (project clock, ns). The connection arms it with its
    // stall time, reports each frame and disarms it between connections.
    void Watch(std::int64_t stallAfter, std::int64_t now);
    void Progress(std::int64_t now) { progressNs.store(now); }
    void Unwatch() { stallAfterNs.store(0); }
    bool StalledAt(std::int64_t now) const;
    // The supervisor's cure for a stall: the device source is shut down (the
    // run goes on), which ends a blocked read where the platform does.
    void ShutDownForStall();
    // Whether a failed read was caused by ShutDownForStall (taken once).
    bool TakeStallShutdown() { return stallShutdown.exchange(false); }

    // The thread is inside a call into the device that may not come back
    // (open, read, listing); counted so that unloading waits only for
    // threads that are merely finishing.
    class DeviceCall {
    public:
        explicit DeviceCall(CaptureSession& s) : session(s) { session.deviceCalls.fetch_add(1); }
        ~DeviceCall() { session.deviceCalls.fetch_sub(1); }
        DeviceCall(const DeviceCall&) = delete;
        DeviceCall& operator=(const DeviceCall&) = delete;

    private:
        CaptureSession& session;
    };
    bool InDeviceCall() const { return deviceCalls.load() > 0; }
    // Inside a device call that has not come back long after the stop was
    // requested (a platform that honours Shutdown returns at once; a loaded
    // machine may take a while to run the thread).
    bool StuckInDevice() const;

    // The capture thread's last act.
    void MarkEnded();
    // Whether the thread ended within `timeout` (real time).
    bool WaitEnded(std::chrono::milliseconds timeout);

private:
    std::atomic<bool> running{true};
    std::atomic<bool> stallShutdown{false};
    std::atomic<int> deviceCalls{0};
    std::atomic<std::int64_t> stopRequestedAt{0}; // real steady ns; 0: not yet
    std::atomic<std::int64_t> progressNs{0};
    std::atomic<std::int64_t> stallAfterNs{0}; // 0: not watched
    Mutex sourceMutex;
    IMFMediaSource* mediaSource ZELVANE_GUARDED_BY(sourceMutex) = nullptr; // owned reference
    std::mutex waitMutex;
    std::condition_variable waitSignal;
    std::mutex endMutex;
    std::condition_variable endSignal;
    bool ended = false; // endMutex
};

} // namespace zelvane
