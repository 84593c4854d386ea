#include "capture/mf/ThreadLauncher.h"

#include <algorithm>

namespace zelvane {

ThreadLauncher::ThreadLauncher() : worker([this] { Main(); }) {}

ThreadLauncher::~ThreadLauncher() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void ThreadLauncher::Post(const void* key, std::function<void()> job) {
    {
        std::lock_guard lock(mutex);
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
        if (stopping) {
            break;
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
    jobs.clear();
}

} // namespace zelvane
