// Starts threads on behalf of callers that must not wait for a thread's
// creation (a host render thread binding a slot): a caller posts a job, and
// one launcher thread runs the jobs in order of posting.
//
// Threads:
//  - The launcher thread runs from Start (or the first Post that finds none
//    running) until End; a later Start or Post starts a new one. Its owner
//    starts it where a thread may be created (the capture hub's first user)
//    and ends it when nothing can post any more (the last user gone), so that
//    no thread of it lives without a user. The destructor drops the jobs still
//    waiting and ends the thread; it must not run on the launcher thread (a
//    job must not own the last reference to its launcher).
//  - Post and Cancel may be called from any thread except the launcher
//    thread (a job must not cancel: Cancel would wait for itself), Start and
//    End from any thread but the launcher thread.
//
// Locks: `lifecycle` serialises starting and ending the thread and is held
// across End's join; the launcher thread never takes it. `mutex` guards jobs,
// runningKey, stopping and alive; it is held only to change those fields,
// never while a job runs, so a Post to a running launcher never waits for a
// thread's creation. Order: lifecycle before mutex.
//
// Ordering: jobs are identified by the key their poster gives. After Cancel
// returns, no job posted with that key before the call is waiting or running,
// and everything a finished job wrote happens-before Cancel's return, so the
// poster may read it and may free what the job referred to. End runs the jobs
// still waiting before the thread ends, so a job posted before End is never
// lost.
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
    // Starts no thread.
    ThreadLauncher() = default;
    ~ThreadLauncher();
    ThreadLauncher(const ThreadLauncher&) = delete;
    ThreadLauncher& operator=(const ThreadLauncher&) = delete;

    // Starts the launcher thread unless it runs; throws when it cannot.
    void Start();
    // Runs the jobs still waiting, then ends the launcher thread and waits
    // for it. Does nothing while no thread runs.
    void End();
    // Whether the launcher thread runs now.
    bool Running();

    // Queues `job` to run on the launcher thread, starting that thread first
    // when none runs. Allocates; may throw (std::bad_alloc, or the system
    // error of a thread that cannot be created), and then nothing is queued.
    void Post(const void* key, std::function<void()> job);
    // Removes the waiting jobs of `key` without running them, and waits for
    // one of its jobs that is running now to return.
    void Cancel(const void* key);

private:
    void Main();

    std::mutex lifecycle; // see Locks above
    std::mutex mutex;
    std::condition_variable wake;     // with mutex: a job was posted, or stopping
    std::condition_variable finished; // with mutex: runningKey was cleared
    std::deque<std::pair<const void*, std::function<void()>>> jobs; // guarded by mutex
    const void* runningKey = nullptr; // guarded by mutex; key of the job running now
    bool stopping = false;            // guarded by mutex; End asked the thread to end
    bool alive = false;               // guarded by mutex; from Start to the end of End
    std::thread worker;               // guarded by lifecycle
};

} // namespace zelvane
