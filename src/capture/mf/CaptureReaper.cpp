#include "capture/mf/CaptureReaper.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace zelvane {
namespace {

// A thread and the way to ask whether it has ended.
struct Reaped {
    std::thread thread;
    std::function<bool(std::chrono::milliseconds)> waitEnded;
    std::function<bool()> stuck; // inside a device call that may never return
};

struct Reaper {
    std::mutex mutex;
    std::vector<Reaped> threads; // mutex
};

Reaper& TheReaper() {
    // Never destroyed: threads may be handed over while the process exits.
    static Reaper* const reaper = new Reaper();
    return *reaper;
}

// Moves the entries whose session has ended out of the list. Caller holds
// the reaper's mutex.
std::vector<Reaped> TakeEnded(std::vector<Reaped>& threads) {
    std::vector<Reaped> ended;
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->waitEnded(std::chrono::milliseconds(0))) {
            ended.push_back(std::move(*it));
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void JoinAll(std::vector<Reaped>& ended) {
    for (Reaped& r : ended) {
        if (r.thread.joinable()) {
            r.thread.join(); // ended: returns at once
        }
    }
}

void Reap(std::thread thread, std::function<bool(std::chrono::milliseconds)> waitEnded,
          std::function<bool()> stuck) {
    Reaper& reaper = TheReaper();
    std::vector<Reaped> ended;
    {
        std::lock_guard lock(reaper.mutex);
        ended = TakeEnded(reaper.threads);
        reaper.threads.push_back(Reaped{std::move(thread), std::move(waitEnded), std::move(stuck)});
    }
    JoinAll(ended);
}

} // namespace

void ReapCaptureThread(std::thread thread, const std::shared_ptr<CaptureSession>& session) {
    Reap(
        std::move(thread),
        [session](std::chrono::milliseconds timeout) { return session->WaitEnded(timeout); },
        [session] { return session->StuckInDevice(); });
}

void ReapCaptureThread(std::thread thread, const std::shared_ptr<CaptureRun>& run) {
    // A supervisor never calls into the device: it is only ever finishing.
    Reap(
        std::move(thread),
        [run](std::chrono::milliseconds timeout) { return run->WaitEnded(timeout); },
        [] { return false; });
}

int WaitForReapedCaptureThreads(std::chrono::milliseconds stuckBound,
                                std::chrono::milliseconds finishingBound) {
    Reaper& reaper = TheReaper();
    const auto start = std::chrono::steady_clock::now();
    std::vector<Reaped> pending;
    for (;;) {
        {
            std::lock_guard lock(reaper.mutex);
            // Threads handed over meanwhile (by a supervisor) count too.
            for (Reaped& r : reaper.threads) {
                pending.push_back(std::move(r));
            }
            reaper.threads.clear();
        }
        if (pending.empty()) {
            break; // also none handed over since the last look
        }
        bool anyFinishing = false;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->waitEnded(std::chrono::milliseconds(0))) {
                it->thread.join();
                it = pending.erase(it);
                continue;
            }
            anyFinishing = anyFinishing || !it->stuck();
            ++it;
        }
        if (pending.empty()) {
            continue; // a thread that ended may have handed over another
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= finishingBound || (!anyFinishing && waited >= stuckBound)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Reaped& r : pending) {
        // Nothing more can be done: it ends on its own, unobserved.
        r.thread.detach();
    }
    return static_cast<int>(pending.size());
}

int ReapedCaptureThreadCount() {
    Reaper& reaper = TheReaper();
    std::lock_guard lock(reaper.mutex);
    return static_cast<int>(reaper.threads.size());
}

} // namespace zelvane
