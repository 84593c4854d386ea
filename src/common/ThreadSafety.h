// Clang's thread-safety analysis (-Wthread-safety, on in every Clang build of
// the project): the attribute macros, and a mutex and scoped lock annotated
// with them. A member declared ZELVANE_GUARDED_BY(lock) is then checked at
// compile time: touching it without holding `lock` is an error. With other
// compilers the macros expand to nothing and the types are plain wrappers.
//
// std::mutex itself carries no annotations in libstdc++, so annotated state
// is guarded by zelvane::Mutex and locked with zelvane::MutexLock, or with
// zelvane::UniqueMutexLock where a std::condition_variable_any waits on it.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZELVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELVANE_THREAD_ANNOTATION(x)
#endif

#define ZELVANE_CAPABILITY(name) ZELVANE_THREAD_ANNOTATION(capability(name))
#define ZELVANE_SCOPED_CAPABILITY ZELVANE_THREAD_ANNOTATION(scoped_lockable)
#define ZELVANE_GUARDED_BY(lock) ZELVANE_THREAD_ANNOTATION(guarded_by(lock))
#define ZELVANE_PT_GUARDED_BY(lock) ZELVANE_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ZELVANE_REQUIRES(...) ZELVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZELVANE_ACQUIRE(...) ZELVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZELVANE_RELEASE(...) ZELVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZELVANE_TRY_ACQUIRE(...) ZELVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZELVANE_EXCLUDES(...) ZELVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZELVANE_NO_THREAD_SAFETY_ANALYSIS ZELVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zelvane {

// A std::mutex the analysis knows as a capability.
class ZELVANE_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ZELVANE_ACQUIRE() { mutex_.lock(); }
    void unlock() ZELVANE_RELEASE() { mutex_.unlock(); }
    bool try_lock() ZELVANE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope, like std::lock_guard.
class ZELVANE_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ZELVANE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() ZELVANE_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// Holds a Mutex from construction to the end of its scope, like
// std::unique_lock, and may let go of it and take it again in between: by
// unlock() and lock(), or through a std::condition_variable_any wait, which
// calls them.
class ZELVANE_SCOPED_CAPABILITY UniqueMutexLock {
public:
    explicit UniqueMutexLock(Mutex& mutex) ZELVANE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~UniqueMutexLock() ZELVANE_RELEASE() {
        if (owns_) {
            mutex_.unlock();
        }
    }
    UniqueMutexLock(const UniqueMutexLock&) = delete;
    UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

    void lock() ZELVANE_ACQUIRE() {
        mutex_.lock();
        owns_ = true;
    }
    void unlock() ZELVANE_RELEASE() {
        owns_ = false;
        mutex_.unlock();
    }

private:
    Mutex& mutex_;
    bool owns_ = true;
};

} // namespace zelvane
