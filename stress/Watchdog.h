// The stress program's hang detector: every thread that calls the plugin
// marks each call's start and end on a CallGuard; a watchdog thread checks
// the marks and, when a call has not returned within the limit, prints every
// thread's stack (gdb attached to the process; the kernel's thread list when
// gdb is missing or refused) and ends the process with a failure.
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

    // A tracker for one calling thread; valid as long as the Watchdog.
    CallTracker& Track(std::string threadName);

private:
    void Run();
    void ReportHang(const CallTracker& tracker, std::int64_t heldNs);

    const std::chrono::milliseconds limit_;
    const std::function<void()> onHang_;
    std::mutex trackersMutex_; // guards trackers_ (the list, not the trackers' atomics)
    std::vector<std::unique_ptr<CallTracker>> trackers_;
    std::atomic<bool> stop_{false};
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
