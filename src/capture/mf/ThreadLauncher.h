// Starts threads on behalf of callers that must not wait for a thread's
// creation (a host render thread binding a slot): a caller posts a job, and
// one long-lived launcher thread runs the jobs in order of posting.
//
// Threads:
//  - The constructor starts the launcher thread (it throws when it cannot);
//    the destructor wakes it, drops the jobs still waiting and joins it. The
//    destructor must not run on the launcher thread (a job must not own the
//    last reference to its launcher).
//  - Post and Cancel may be called from any thread except the launcher
//    thread (a job must not cancel: Cancel would wait for itself).
//
// Locks: `mutex` guards jobs, runningKey and stopping. It is held only to
// change those fields, never while a job runs, so Post never waits for a
// thread's creation.
//
// Ordering: jobs are identified by the key their poster gives. After Cancel
// returns, no job posted with that key before the call is waiting or running,
// and everything a finished job wrote happens-before Cancel's return, so the
// poster may read it and may free what the job referred to.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace zelvane {

class ThreadLauncher {
public:
    ThreadLauncher();
    ~ThreadLauncher();
    ThreadLauncher(const ThreadLauncher&) = delete;
    ThreadLauncher& operator=(const ThreadLauncher&) = delete;

    // Queues `job` to run on the launcher thread. Allocates; may throw
    // std::bad_alloc, and then nothing is queued.
    void Post(const void* key, std::function<void()> job);
    // Removes the waiting jobs of `key` without running them, and waits for
    // one of its jobs that is running now to return.
    void Cancel(const void* key);

private:
    void Main();

    std::mutex mutex;
    std::condition_variable wake;     // with mutex: a job was posted, or stopping
    std::condition_variable finished; // with mutex: runningKey was cleared
    std::deque<std::pair<const void*, std::function<void()>>> jobs; // guarded by mutex
    const void* runningKey = nullptr; // guarded by mutex; key of the job running now
    bool stopping = false;            // guarded by mutex
    std::thread worker;               // constructor and destructor only
};

} // namespace zelvane
