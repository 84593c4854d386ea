// A small pool of reusable pixel buffers for one capture source.
//
// Threads: Acquire is called by the source's capture thread; the buffers it
// hands out are shared with any number of consumer threads through
// CaptureFrame::owner. `mutex` guards `buffers` and is held only inside
// Acquire and the test observers.
//
// Ownership: the pool keeps at most kMaxBuffers buffers. A buffer is free when
// the pool's reference is the only one left, so a buffer is never written
// while a published frame or a consumer's copy still refers to it. Buffers
// handed out stay valid for as long as their holders keep them, also after
// the pool itself is gone.
#pragma once

#include "common/ThreadSafety.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvane {

class FramePool {
public:
    using Buffer = std::vector<std::uint8_t>;

    static constexpr std::size_t kMaxBuffers = 6;
    // A free buffer larger than twice the request plus this much is replaced,
    // so a switch to a smaller format does not keep large buffers alive.
    static constexpr std::size_t kSlackBytes = std::size_t{1} << 20;

    // A buffer of exactly `size` bytes that nobody else holds. The bytes of a
    // reused buffer keep their old content up to `size`; new bytes are zero.
    // When all pooled buffers are in use and the pool is full, the buffer is
    // not pooled and is freed with its last holder. Throws std::bad_alloc (or
    // std::length_error) when the memory cannot be had; the pool is unchanged.
    std::shared_ptr<Buffer> Acquire(std::size_t size);

    // Test observation.
    std::size_t PooledCount();
    bool IsPooled(const Buffer* buffer);

private:
    Mutex mutex;
    std::vector<std::shared_ptr<Buffer>> buffers ZELVANE_GUARDED_BY(mutex);
};

} // namespace zelvane
