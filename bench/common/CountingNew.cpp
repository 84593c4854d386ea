// The global allocation functions of a benchmark program, counting into
// CountingNew.h's counters and allocating with malloc / posix_memalign.
#include "CountingNew.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

void* CountedAlloc(std::size_t size, std::size_t alignment) {
    zelvane::bench::allocationsTotal.fetch_add(1, std::memory_order_relaxed);
    if (std::uint64_t* counter = zelvane::bench::threadAllocationCounter) {
        ++*counter;
    }
    if (size == 0) {
        size = 1;
    }
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    return p;
}

void* CountedAllocOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = CountedAlloc(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return CountedAllocOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
    return CountedAllocOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return CountedAllocOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return CountedAllocOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAlloc(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAlloc(size, 0);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
