#include "render/PixelBufferRing.h"

#include "common/ThreadSafety.h"
#include "render/RenderUtil.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace render {
namespace {

// A region's token: one per region, made when the ring is made and copied
// into every frame written there, so lending allocates nothing. Its deleter
// type marks a frame's owner as a lent region (IsLentRegion).
struct RegionHold {};
struct RegionHoldDeleter {
    void operator()(RegionHold* hold) const { delete hold; }
};

// Regions grow in steps of this much, so small changes of size reuse them.
constexpr std::size_t kGrowStep = std::size_t{64} << 10;

} // namespace

// The memory lent to the source; see the header comment for its lock.
class RingMemory final : public zelvane::FrameMemory {
public:
    enum class State { Unready, Free, Lent };
    struct Region {
        State state = State::Unready;
        std::uint8_t* base = nullptr;
        std::size_t capacity = 0;
        // A transfer from the region was issued and its fence has not been
        // seen signalled yet (set by the render thread while it still holds
        // the frame, cleared in Reclaim).
        bool transferPending = false;
        std::shared_ptr<RegionHold> hold{new RegionHold, RegionHoldDeleter{}};
    };

    zelvane::FrameRegion Take(std::size_t size) override {
        zelvane::MutexLock lock(mutex);
        if (closed || size == 0) {
            return {};
        }
        bool large = false;
        for (Region& region : regions) {
            if (region.capacity < size) {
                continue;
            }
            large = true;
            // A region whose frame nobody holds any more and nobody
            // transferred (superseded before the render thread took it) is
            // as good as free.
            if (region.state == State::Free ||
                (region.state == State::Lent && !region.transferPending && Unheld(region))) {
                region.state = State::Lent;
                return zelvane::FrameRegion{region.base, region.hold};
            }
        }
        if (!large) {
            wanted = std::max(wanted, size);
        }
        return {};
    }

    // True when the region's token is held by nobody but the ring. Copying
    // the token orders every access a former holder made before letting go
    // ahead of what the caller does next (as FramePool does).
    static bool Unheld(const Region& region) {
        if (region.hold.use_count() != 1) {
            return false;
        }
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the point.
        const std::shared_ptr<RegionHold> synchronise = region.hold;
        return true;
    }

    zelvane::Mutex mutex;
    std::array<Region, PixelBufferRing::kRegions> regions ZELVANE_GUARDED_BY(mutex);
    std::size_t wanted ZELVANE_GUARDED_BY(mutex) = 0; // largest request no region met
    bool closed ZELVANE_GUARDED_BY(mutex) = false;
};

bool MappedUploadsSupported(int glMajor, int glMinor, bool hasBufferStorage) {
    return hasBufferStorage || glMajor > 4 || (glMajor == 4 && glMinor >= 4);
}

bool CurrentContextSupportsMappedUploads() {
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Read from the context's own list: with glewExperimental GLEW reports
    // an extension whose entry points exist even when the context does not
    // list it.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    bool extension = false;
    for (GLint i = 0; i < count && !extension; ++i) {
        const auto* name =
            reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        extension = name != nullptr && std::strcmp(name, "GL_ARB_buffer_storage") == 0;
    }
    // The entry points must be there whatever the strings say.
    return MappedUploadsSupported(major, minor, extension) && glBufferStorage != nullptr &&
           glMapBufferRange != nullptr && glFenceSync != nullptr && glClientWaitSync != nullptr;
}

PixelBufferRing::PixelBufferRing() : memory_(std::make_shared<RingMemory>()) {}

PixelBufferRing::~PixelBufferRing() = default;

std::shared_ptr<zelvane::FrameMemory> PixelBufferRing::Memory() const {
    return memory_;
}

bool PixelBufferRing::IsLentRegion(const std::shared_ptr<const std::uint8_t>& owner) {
    return std::get_deleter<RegionHoldDeleter>(owner) != nullptr;
}

void PixelBufferRing::Reclaim() {
    if (released_) {
        return;
    }
    // Fences first, outside the lock: a signalled one is done with.
    for (Buffer& buffer : buffers_) {
        if (buffer.fence == nullptr) {
            continue;
        }
        const GLenum status = glClientWaitSync(buffer.fence, 0, 0);
        if (status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED ||
            status == GL_WAIT_FAILED) {
            glDeleteSync(buffer.fence);
            buffer.fence = nullptr;
        }
    }
    std::array<bool, kRegions> grow{};
    std::size_t size = 0;
    bool growing = false;
    {
        zelvane::MutexLock lock(memory_->mutex);
        for (std::size_t i = 0; i < kRegions; ++i) {
            RingMemory::Region& region = memory_->regions[i];
            if (buffers_[i].fence == nullptr) {
                region.transferPending = false;
            }
            if (region.state == RingMemory::State::Lent && !region.transferPending &&
                RingMemory::Unheld(region)) {
                region.state = RingMemory::State::Free;
            }
        }
        if (memory_->wanted > 0) {
            size = (memory_->wanted + kGrowStep - 1) / kGrowStep * kGrowStep;
            memory_->wanted = 0;
            for (std::size_t i = 0; i < kRegions; ++i) {
                RingMemory::Region& region = memory_->regions[i];
                if (region.capacity < size && region.state != RingMemory::State::Lent) {
                    // Taken out of use while its buffer is replaced.
                    region.state = RingMemory::State::Unready;
                    region.base = nullptr;
                    region.capacity = 0;
                    grow[i] = true;
                    growing = true;
                }
            }
        }
    }
    if (!growing) {
        return;
    }
    for (std::size_t i = 0; i < kRegions; ++i) {
        if (grow[i] && Grow(i, size)) {
            zelvane::MutexLock lock(memory_->mutex);
            RingMemory::Region& region = memory_->regions[i];
            region.base = buffers_[i].base;
            region.capacity = buffers_[i].capacity;
            region.state = memory_->closed ? RingMemory::State::Unready : RingMemory::State::Free;
        }
    }
}

bool PixelBufferRing::Grow(std::size_t i, std::size_t size) {
    Buffer& buffer = buffers_[i];
    ScopedUnpackBuffer bind(0);
    if (buffer.name != 0) {
        // Deleting a mapped buffer unmaps it.
        glDeleteBuffers(1, &buffer.name);
        buffer = Buffer{};
    }
    if (buffer.fence != nullptr) {
        glDeleteSync(buffer.fence);
        buffer.fence = nullptr;
    }
    constexpr GLbitfield kFlags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glGenBuffers(1, &buffer.name);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer.name);
    glBufferStorage(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, kFlags);
    void* mapped =
        glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(size), kFlags);
    if (mapped == nullptr) {
        // Out of memory, or a driver that refuses: this region stays unused.
        glDeleteBuffers(1, &buffer.name);
        buffer = Buffer{};
        while (glGetError() != GL_NO_ERROR) {
        }
        return false;
    }
    buffer.base = static_cast<std::uint8_t*>(mapped);
    buffer.capacity = size;
    return true;
}

bool PixelBufferRing::Locate(const std::uint8_t* first, std::size_t bytes, Place& place) const {
    const auto address = reinterpret_cast<std::uintptr_t>(first);
    for (std::size_t i = 0; i < kRegions; ++i) {
        const Buffer& buffer = buffers_[i];
        if (buffer.base == nullptr) {
            continue;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(buffer.base);
        if (address >= base && address - base <= buffer.capacity &&
            bytes <= buffer.capacity - (address - base)) {
            place = Place{buffer.name, address - base, i};
            return true;
        }
    }
    return false;
}

void PixelBufferRing::Fence(std::size_t region) {
    if (region >= kRegions) {
        return;
    }
    Buffer& buffer = buffers_[region];
    if (buffer.fence != nullptr) {
        // The new fence follows the old one: it covers both transfers.
        glDeleteSync(buffer.fence);
    }
    buffer.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    zelvane::MutexLock lock(memory_->mutex);
    memory_->regions[region].transferPending = true;
}

void PixelBufferRing::Release() {
    if (released_) {
        return;
    }
    released_ = true;
    std::array<bool, kRegions> held{};
    {
        zelvane::MutexLock lock(memory_->mutex);
        memory_->closed = true;
        for (std::size_t i = 0; i < kRegions; ++i) {
            RingMemory::Region& region = memory_->regions[i];
            held[i] = region.state == RingMemory::State::Lent && !RingMemory::Unheld(region);
            if (!held[i]) {
                region.state = RingMemory::State::Unready;
                region.base = nullptr;
                region.capacity = 0;
            }
        }
    }
    for (std::size_t i = 0; i < kRegions; ++i) {
        Buffer& buffer = buffers_[i];
        if (buffer.fence != nullptr) {
            glDeleteSync(buffer.fence);
            buffer.fence = nullptr;
        }
        // A held region keeps its mapping: a frame still refers to it. Its
        // buffer is left to the context.
        if (!held[i] && buffer.name != 0) {
            glDeleteBuffers(1, &buffer.name);
        }
        buffer = Buffer{};
    }
}

} // namespace render
