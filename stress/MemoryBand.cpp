#include "MemoryBand.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELVANE_STRESS_SANITIZED 1
#endif
#endif

#ifdef ZELVANE_STRESS_SANITIZED
// Part of the sanitizer runtimes of GCC and Clang (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zelvane::stress {

#ifndef ZELVANE_STRESS_SANITIZED
namespace {

// The number after `key` in `text` from `from` on (e.g. key `size="`), or -1.
std::int64_t NumberAfter(std::string_view text, std::string_view key, std::size_t from = 0) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) {
        return -1;
    }
    return std::strtoll(text.data() + at + key.size(), nullptr, 10);
}

} // namespace
#endif

std::int64_t HeapInUseBytes() {
#ifdef ZELVANE_STRESS_SANITIZED
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

const char* HeapCounter() {
#ifdef ZELVANE_STRESS_SANITIZED
    return "sanitizer allocator";
#else
    return "glibc mallinfo2";
#endif
}

bool ResidentBandMeaningful() {
#ifdef ZELVANE_STRESS_SANITIZED
    return false;
#else
    return true;
#endif
}

ArenaFigures Arenas() {
    ArenaFigures figures;
#ifndef ZELVANE_STRESS_SANITIZED
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) {
        return figures;
    }
    malloc_info(0, out);
    std::fclose(out);
    const std::string xml(buffer, size);
    std::free(buffer);
    // One <heap nr="i"> element per arena, each closed by </heap>; inside,
    // <total type="fast"|"rest" size=...> are its free chunks and
    // <system type="current" size=...> what it holds from the system.
    std::size_t at = 0;
    while ((at = xml.find("<heap nr=", at)) != std::string::npos) {
        const std::size_t end = xml.find("</heap>", at);
        const std::string_view heap = std::string_view(xml).substr(
            at, end == std::string::npos ? std::string::npos : end - at);
        std::int64_t freeBytes = 0;
        for (const std::string_view total : {"<total type=\"fast\"", "<total type=\"rest\""}) {
            const std::size_t totalAt = heap.find(total);
            if (totalAt != std::string_view::npos) {
                freeBytes += std::max<std::int64_t>(0, NumberAfter(heap, "size=\"", totalAt));
            }
        }
        figures.systemBytes.push_back(
            std::max<std::int64_t>(0, NumberAfter(heap, "<system type=\"current\" size=\"")));
        figures.freeBytes.push_back(freeBytes);
        ++figures.count;
        at = end == std::string::npos ? xml.size() : end;
    }
#endif
    return figures;
}

std::string DescribeArenas(const ArenaFigures& arenas) {
    if (arenas.count == 0) {
        return "none counted (the sanitizer's allocator)";
    }
    std::string text = std::to_string(arenas.count) + " (held/free MiB:";
    for (int i = 0; i < arenas.count; ++i) {
        char item[48];
        std::snprintf(
            item, sizeof item, " %.1f/%.1f",
            static_cast<double>(arenas.systemBytes[static_cast<std::size_t>(i)]) / 1048576.0,
            static_cast<double>(arenas.freeBytes[static_cast<std::size_t>(i)]) / 1048576.0);
        text += item;
    }
    return text + ")";
}

void MemoryBand::Sample(double seconds, std::int64_t residentKiB, std::int64_t heapBytes) {
    points_.push_back(Point{seconds, residentKiB, heapBytes});
}

MemoryBand::Result MemoryBand::Evaluate(double warmupSeconds) const {
    Result result;
    result.warmupSeconds = warmupSeconds;
    std::vector<Point> kept;
    for (const Point& point : points_) {
        if (point.seconds >= warmupSeconds) {
            kept.push_back(point);
        }
    }
    if (kept.empty()) {
        return result;
    }
    const double middle = (kept.front().seconds + kept.back().seconds) / 2.0;
    for (const Point& point : kept) {
        Half& half = point.seconds <= middle ? result.first : result.second;
        if (half.samples == 0) {
            half.from = point.seconds;
        }
        half.to = point.seconds;
        ++half.samples;
        half.maxResidentKiB = std::max(half.maxResidentKiB, point.residentKiB);
        half.maxHeapBytes = std::max(half.maxHeapBytes, point.heapBytes);
    }
    result.enough = result.first.samples >= 3 && result.second.samples >= 3;
    const auto growth = [](std::int64_t first, std::int64_t second) {
        return first > 0 ? (static_cast<double>(second) / static_cast<double>(first) - 1.0) * 100.0
                         : 0.0;
    };
    result.residentGrowthPercent =
        growth(result.first.maxResidentKiB, result.second.maxResidentKiB);
    result.heapGrowthPercent = growth(result.first.maxHeapBytes, result.second.maxHeapBytes);
    return result;
}

} // namespace zelvane::stress
