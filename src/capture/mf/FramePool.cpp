#include "capture/mf/FramePool.h"

namespace zelvane {
namespace {

// True when `buffer` is held by the pool alone. The reference count is read
// relaxed by use_count(); taking and dropping a copy adds an acquiring
// read-modify-write on the same count, which orders every read a former
// holder made before letting go ahead of the writes the caller makes next.
bool HeldOnlyByPool(const std::shared_ptr<FramePool::Buffer>& buffer) {
    if (buffer.use_count() != 1) {
        return false;
    }
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the point.
    std::shared_ptr<FramePool::Buffer> synchronise = buffer;
    return true;
}

// A free buffer this much larger than a request is given back to the system.
bool TooLargeFor(std::size_t capacity, std::size_t size) {
    constexpr std::size_t kMax = static_cast<std::size_t>(-1);
    if (size > (kMax - FramePool::kSlackBytes) / 2) {
        return false;
    }
    return capacity > 2 * size + FramePool::kSlackBytes;
}

} // namespace

std::shared_ptr<FramePool::Buffer> FramePool::Acquire(std::size_t size) {
    MutexLock lock(mutex);
    for (std::shared_ptr<Buffer>& pooled : buffers) {
        if (!HeldOnlyByPool(pooled)) {
            continue;
        }
        if (TooLargeFor(pooled->capacity(), size)) {
            pooled = std::make_shared<Buffer>(size);
        } else {
            pooled->resize(size);
        }
        return pooled;
    }
    auto fresh = std::make_shared<Buffer>(size);
    if (buffers.size() < kMaxBuffers) {
        buffers.push_back(fresh);
    }
    return fresh;
}

std::size_t FramePool::PooledCount() {
    MutexLock lock(mutex);
    return buffers.size();
}

bool FramePool::IsPooled(const Buffer* buffer) {
    MutexLock lock(mutex);
    for (const std::shared_ptr<Buffer>& pooled : buffers) {
        if (pooled.get() == buffer) {
            return true;
        }
    }
    return false;
}

} // namespace zelvane
