#include "Watchdog.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

extern char** environ;

namespace zelvane::stress {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The kernel's view of every thread: id, name and where it waits.
void PrintThreadList() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return;
    }
    std::cerr << "threads (id, name, kernel wait channel):\n";
    while (const dirent* entry = readdir(dir)) {
        const std::string id = entry->d_name;
        if (id == "." || id == "..") {
            continue;
        }
        const std::string base = "/proc/self/task/" + id;
        std::cerr << "  " << id << "  " << ReadLine(base + "/comm") << "  "
                  << ReadLine(base + "/wchan") << '\n';
    }
    closedir(dir);
}

// Runs gdb attached to this process; false when it could not run or failed.
bool PrintStacksWithGdb() {
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> args = {"gdb",
                                     "-batch",
                                     "-nx",
                                     "-p",
                                     pid,
                                     "-ex",
                                     "set pagination off",
                                     "-ex",
                                     "info threads",
                                     "-ex",
                                     "thread apply all bt"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "gdb", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    // gdb reads the debug information of sanitizer builds slowly; give it
    // two minutes before giving up.
    for (int waited = 0; waited < 1200; ++waited) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0) {
            return false;
        }
        usleep(100 * 1000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
}

} // namespace

void PrintAllStacks() {
    PrintThreadList();
    std::cerr.flush();
    if (!PrintStacksWithGdb()) {
        std::cerr << "(gdb could not print the stacks; the thread list above is all there is)\n";
    }
}

Watchdog::Watchdog(std::chrono::milliseconds limit, std::function<void()> onHang)
    : limit_(limit), onHang_(std::move(onHang)), thread_([this] { Run(); }) {}

Watchdog::~Watchdog() {
    stop_ = true;
    thread_.join();
}

CallTracker& Watchdog::Track(std::string threadName) {
    std::lock_guard lock(trackersMutex_);
    trackers_.push_back(std::make_unique<CallTracker>());
    trackers_.back()->threadName = std::move(threadName);
    trackers_.back()->tid = static_cast<int>(gettid());
    return *trackers_.back();
}

namespace {

// A call busy on the CPU for this long is a hang all the same.
constexpr std::int64_t kHardLimitNs = 60'000'000'000;

// User plus system CPU time of a thread of this process, in clock ticks;
// -1 when unknown.
long long ThreadCpuTicks(int tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
        return -1;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Fields after the name: state (3) ... utime (14), stime (15).
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoll(field);
        } else if (index == 15) {
            stime = std::stoll(field);
        }
    }
    return utime + stime;
}

} // namespace

bool Watchdog::Busy(int tid) {
    const long long before = ThreadCpuTicks(tid);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long after = ThreadCpuTicks(tid);
    return before >= 0 && after > before;
}

void Watchdog::Run() {
    const std::int64_t limitNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(limit_).count();
    // The call start of each tracker already counted as a stall.
    std::map<const CallTracker*, std::int64_t> stalled;
    while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(trackersMutex_);
        for (const auto& tracker : trackers_) {
            const std::int64_t start = tracker->startNs.load();
            const std::int64_t held = NowNs() - start;
            if (start == 0 || held <= limitNs) {
                continue;
            }
            if (held > kHardLimitNs) {
                ReportHang(*tracker, held, "busy for more than a minute");
            }
            const auto known = stalled.find(tracker.get());
            if (known != stalled.end() && known->second == start) {
                longestStallMs_.store(std::max(longestStallMs_.load(), held / 1000000));
                continue;
            }
            const bool busy = Busy(tracker->tid);
            if (tracker->startNs.load() != start) {
                continue; // it returned meanwhile
            }
            if (!busy) {
                ReportHang(*tracker, NowNs() - start, "blocked: no CPU time used");
            }
            stalled[tracker.get()] = start;
            longestStallMs_.store(std::max(longestStallMs_.load(), held / 1000000));
            const char* what = tracker->what.load();
            std::cerr << "\nstress: STALL: " << (what != nullptr ? what : "?") << " on thread '"
                      << tracker->threadName << "' busy on the CPU for " << held / 1000000
                      << " ms (limit " << limit_.count() << " ms)\n";
            if (stalls_.fetch_add(1) == 0) {
                PrintAllStacks();
            }
        }
    }
}

void Watchdog::ReportHang(const CallTracker& tracker, std::int64_t heldNs, const char* why) {
    const char* what = tracker.what.load();
    std::ostringstream out;
    out << "\nstress: HANG: " << (what != nullptr ? what : "?") << " on thread '"
        << tracker.threadName << "' has not returned after " << heldNs / 1000000 << " ms (" << why
        << "; limit " << limit_.count() << " ms)\n";
    std::cerr << out.str();
    PrintAllStacks();
    if (onHang_) {
        onHang_();
    }
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(1);
}

CallGuard::CallGuard(CallTracker& tracker, const char* what) : tracker_(tracker) {
    tracker_.what.store(what);
    tracker_.startNs.store(NowNs());
}

CallGuard::~CallGuard() {
    tracker_.startNs.store(0);
}

} // namespace zelvane::stress
