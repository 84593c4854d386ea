// Heap allocations of a benchmark program, counted by replacing the global
// operator new and delete (CountingNew.cpp, linked into the program; an
// executable with ENABLE_EXPORTS also counts the calls of the libraries it
// loads). Every form of new (sized, array, aligned, nothrow) is counted.
//
// Threads: any thread may allocate. allocationsTotal counts them all;
// threadAllocationCounter, when a thread sets it, also counts that thread's.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelvane::bench {

inline std::atomic<std::uint64_t> allocationsTotal{0};
inline thread_local std::uint64_t* threadAllocationCounter = nullptr;

} // namespace zelvane::bench
