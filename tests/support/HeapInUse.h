// The heap in use of the test process, as its allocator counts it: the
// sanitizer allocator's live bytes under ASan and TSan (freed blocks waiting
// in ASan's quarantine are not counted), glibc's mallinfo2 otherwise. A test
// compares two readings taken on its own thread around work that would keep
// memory if a store grew; other threads' traffic is noise of a few pages.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELVANE_TEST_SANITIZED_HEAP 1
#endif
#endif

#ifdef ZELVANE_TEST_SANITIZED_HEAP
// Part of the sanitizer runtimes of GCC and Clang (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

inline std::int64_t HeapInUseBytes() {
#ifdef ZELVANE_TEST_SANITIZED_HEAP
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

} // namespace testsupport
