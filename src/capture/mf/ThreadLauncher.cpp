#include "capture/mf/ThreadLauncher.h"

#include <algorithm>

namespace zelvane {

ThreadLauncher::~ThreadLauncher() {
    {
        std::lock_guard lock(mutex);
        jobs.clear();
    }
    End();
}

void ThreadLauncher::Start() {
    std::lock_guard guard(lifecycle);
    {
        std::lock_guard lock(mutex);
        if (alive) {
            return; // End is not running: it holds `lifecycle` throughout
        }
    }
    worker = std::thread([this] { Main(); }); // may throw: nothing changed
    std::lock_guard lock(mutex);
    alive = true;
}

void ThreadLauncher::End() {
    std::lock_guard guard(lifecycle);
    {
        std::lock_guard lock(mutex);
        if (!alive) {
            return;
        }
        stopping = true;
    }
    wake.notify_all();
    worker.join();
    std::lock_guard lock(mutex);
    stopping = false;
    alive = false;
}

bool ThreadLauncher::Running() {
    std::lock_guard lock(mutex);
    return alive;
}

void ThreadLauncher::Post(const void* key, std::function<void()> job) {
    {
        std::unique_lock lock(mutex);
        if (alive && !stopping) {
            jobs.emplace_back(key, std::move(job));
            lock.unlock();
            wake.notify_one();
            return;
        }
    }
    // No thread serves the queue (none started yet, or ended), or one is
    // ending: start one here. Holding `lifecycle` from the start to the
    // queueing keeps an End from slipping in between; while it is held no End
    // runs, so `stopping` is false.
    std::lock_guard guard(lifecycle);
    bool running = false;
    {
        std::lock_guard lock(mutex);
        running = alive;
    }
    if (!running) {
        worker = std::thread([this] { Main(); }); // may throw: nothing queued
    }
    {
        std::lock_guard lock(mutex);
        alive = true;
        jobs.emplace_back(key, std::move(job));
    }
    wake.notify_one();
}

void ThreadLauncher::Cancel(const void* key) {
    std::unique_lock lock(mutex);
    const auto removed = std::remove_if(jobs.begin(), jobs.end(),
                                        [key](const auto& entry) { return entry.first == key; });
    jobs.erase(removed, jobs.end());
    finished.wait(lock, [&] { return runningKey != key; });
}

void ThreadLauncher::Main() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty()) {
            break; // stopping, and every job posted before End has run
        }
        auto [key, job] = std::move(jobs.front());
        jobs.pop_front();
        runningKey = key;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; the launcher keeps serving.
        }
        job = nullptr; // releases what the job captured before Cancel returns
        lock.lock();
        runningKey = nullptr;
        finished.notify_all();
    }
}

} // namespace zelvane
