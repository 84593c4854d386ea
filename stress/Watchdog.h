// The stress program's hang detector: every thread that calls the plugin
// marks each call's start and end on a CallGuard; a watchdog thread checks
// the marks. A call that has not returned within the limit and whose thread
// uses no CPU time (blocked: a deadlock, a lost wake-up, a wait without
// end) is a hang: every thread's stack is printed (gdb attached to the
// process; the kernel's thread list when gdb is missing or refused) and the
// process ends with a failure. A call past the limit whose thread is busy on
// the CPU (software OpenGL compiling shaders in a sanitizer build does
// this) is a stall: counted, its stacks printed the first time, and watched
// on; past a minute it is a hang too.
//
// Threads: Track and CallGuard are used by the calling threads, one tracker
// per thread; the watchdog thread only reads the trackers' atomics. Trackers
// live as long as the Watchdog (the Watchdog owns them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::stress {

// The in-flight call of one thread: the start time (steady clock, ns; 0 when
// idle) and what the call is.
struct CallTracker {
    std::string threadName;
    int tid = 0; // kernel thread id
    std::atomic<std::int64_t> startNs{0};
    std::atomic<const char*> what{nullptr};
};

class Watchdog {
public:
    // `onHang` runs on the watchdog thread after the stacks were printed and
    // before the process ends with exit code 1 (it prints the summary).
    Watchdog(std::chrono::milliseconds limit, std::function<void()> onHang);
    ~Watchdog(); // stops the watchdog thread
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A tracker for the calling thread; valid as long as the Watchdog.
    CallTracker& Track(std::string threadName);
    // Calls that ran past the limit busy on the CPU, and the longest one (ms).
    std::uint64_t Stalls() const { return stalls_.load(); }
    std::int64_t LongestStallMs() const { return longestStallMs_.load(); }

private:
    void Run();
    void ReportHang(const CallTracker& tracker, std::int64_t heldNs, const char* why);
    // Whether the thread used CPU time over the next half second.
    static bool Busy(int tid);

    const std::chrono::milliseconds limit_;
    const std::function<void()> onHang_;
    std::mutex trackersMutex_; // guards trackers_ (the list, not the trackers' atomics)
    std::vector<std::unique_ptr<CallTracker>> trackers_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> stalls_{0};
    std::atomic<std::int64_t> longestStallMs_{0};
    std::thread thread_;
};

// Marks one call on a tracker for the length of a scope.
class CallGuard {
public:
    CallGuard(CallTracker& tracker, const char* what);
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    CallTracker& tracker_;
};

// Steady-clock nanoseconds.
std::int64_t NowNs();

// Prints every thread's stack of this process to stderr: gdb -batch attached
// to it when possible, the thread names and kernel wait channels otherwise.
void PrintAllStacks();

} // namespace zelvane::stress
