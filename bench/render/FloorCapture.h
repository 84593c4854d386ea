// The floor's cameras: each simulated device read the plain way a program
// would through Media Foundation, with a source reader of its own on a
// thread of its own, in the device's native format; the newest sample is kept
// locked and handed to the render thread as it lies, without a copy.
//
// Threads: created and destroyed on the benchmark's main thread; one reader
// thread per camera (COM and Media Foundation started on it) reads and
// replaces the newest frame under the camera's mutex; Latest() may be called
// from any thread and never waits for a read. A Frame's buffer is unlocked and
// released by whichever thread drops the last reference. After the destructor
// returns no thread reads and the sources are shut down.
#pragma once

#include "common/ThreadSafety.h"
#include "mfsim/World.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::bench {

class FloorCamera {
public:
    struct Frame {
        IMFMediaBuffer* buffer = nullptr; // locked; owned (one reference)
        const std::uint8_t* bytes = nullptr;
        std::uint64_t number = 0; // the device's frame number (kSampleFrameNumber)
        std::uint64_t seq = 0;    // 1 for this reader's first frame, + 1 per frame
        Frame() = default;
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        ~Frame();
    };

    explicit FloorCamera(std::u16string symbolicLink);
    ~FloorCamera();
    FloorCamera(const FloorCamera&) = delete;
    FloorCamera& operator=(const FloorCamera&) = delete;

    // The newest frame, or null before the first.
    std::shared_ptr<const Frame> Latest() const;
    // False when the device could not be opened or read.
    bool Failed() const { return failed_.load(); }

private:
    void Run();

    const std::u16string link_;
    std::atomic<bool> running_{true};
    std::atomic<bool> failed_{false};
    mutable Mutex mutex_;
    std::shared_ptr<const Frame> latest_ ZELVANE_GUARDED_BY(mutex_);
    std::thread thread_;
};

} // namespace zelvane::bench
