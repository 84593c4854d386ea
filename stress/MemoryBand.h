// Memory figures of a stress run: heap in use and resident memory sampled
// through the run, and the band they must stay in after a warm-up (the
// highest value of the second half no more than a given percentage above the
// highest value of the first half); the glibc arenas and what each holds.
//
// What is meaningful where: heap in use is the allocator's own count of live
// bytes (glibc's mallinfo2, or the sanitizer allocator's under ASan and
// TSan, which leaves out ASan's quarantine of freed blocks), meaningful in
// every build. Resident memory under a sanitizer mostly measures shadow
// memory and the quarantine filling up, so its band is reported there and
// checked only in builds without one; the arenas exist only without one.
//
// Threads: a MemoryBand belongs to the thread that samples it; the free
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvane::stress {

// Live heap bytes as the allocator counts them; -1 when unknown.
std::int64_t HeapInUseBytes();
// Which count HeapInUseBytes reads.
const char* HeapCounter();
// False under a sanitizer (see above).
bool ResidentBandMeaningful();

struct ArenaFigures {
    int count = 0;                         // glibc arenas (0 under a sanitizer)
    std::vector<std::int64_t> systemBytes; // per arena: memory taken from the system
    std::vector<std::int64_t> freeBytes;   // per arena: free chunks inside it
};
// glibc's malloc_info, per arena.
ArenaFigures Arenas();
// "N arenas: system/free MiB, ..." for the summary.
std::string DescribeArenas(const ArenaFigures& arenas);

class MemoryBand {
public:
    void Sample(double seconds, std::int64_t residentKiB, std::int64_t heapBytes);

    struct Half {
        double from = 0.0; // seconds
        double to = 0.0;
        std::size_t samples = 0;
        std::int64_t maxResidentKiB = 0;
        std::int64_t maxHeapBytes = 0;
    };
    struct Result {
        bool enough = false; // at least 3 samples in each half
        double warmupSeconds = 0.0;
        Half first;
        Half second;
        double residentGrowthPercent = 0.0; // second half's max over the first's
        double heapGrowthPercent = 0.0;
    };
    // Samples taken before `warmupSeconds` are left out; the rest is split
    // into halves by time.
    Result Evaluate(double warmupSeconds) const;

private:
    struct Point {
        double seconds;
        std::int64_t residentKiB;
        std::int64_t heapBytes;
    };
    std::vector<Point> points_;
};

} // namespace zelvane::stress
