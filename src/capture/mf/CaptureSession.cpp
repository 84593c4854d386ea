#include "capture/mf/CaptureSession.h"

#include <utility>

namespace zelvane {

namespace {

// How long after its stop request a thread still inside a device call counts
// as merely slow rather than stuck.
constexpr std::int64_t kStuckAfterNs = 50'000'000;

std::int64_t RealNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool CaptureSession::StuckInDevice() const {
    const std::int64_t since = stopRequestedAt.load();
    return InDeviceCall() && since != 0 && RealNowNs() - since > kStuckAfterNs;
}

void CaptureSession::RequestStop() {
    if (!running.exchange(false)) {
        return;
    }
    stopRequestedAt.store(RealNowNs());
    {
        MutexLock lock(sourceMutex);
        if (mediaSource != nullptr) {
            mediaSource->Shutdown();
        }
    }
    {
        // Taken so that a thread between its check of `running` and its wait
        // cannot miss the notification.
        std::lock_guard lock(waitMutex);
    }
    waitSignal.notify_all();
}

void CaptureSession::Watch(std::int64_t stallAfter, std::int64_t now) {
    progressNs.store(now);
    stallAfterNs.store(stallAfter);
}

bool CaptureSession::StalledAt(std::int64_t now) const {
    const std::int64_t after = stallAfterNs.load();
    return after > 0 && now - progressNs.load() > after;
}

void CaptureSession::ShutDownForStall() {
    stallShutdown.store(true);
    MutexLock lock(sourceMutex);
    if (mediaSource != nullptr) {
        mediaSource->Shutdown();
    }
}

void CaptureSession::Wait(int milliseconds) {
    std::unique_lock lock(waitMutex);
    waitSignal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return !running.load(); });
}

bool CaptureSession::StoreSource(IMFMediaSource* source) {
    MutexLock lock(sourceMutex);
    // Under the lock: RequestStop either finds the source here and shuts it
    // down, or has cleared `running` before, which this sees.
    if (!running.load()) {
        return false;
    }
    mediaSource = source;
    return true;
}

IMFMediaSource* CaptureSession::TakeSource() {
    MutexLock lock(sourceMutex);
    return std::exchange(mediaSource, nullptr);
}

void CaptureSession::MarkEnded() {
    {
        std::lock_guard lock(endMutex);
        ended = true;
    }
    endSignal.notify_all();
}

bool CaptureSession::WaitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(endMutex);
    return endSignal.wait_for(lock, timeout, [this] { return ended; });
}

} // namespace zelvane
