#include "capture/mf/FramePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane {
namespace {

using Buffer = FramePool::Buffer;
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(FramePool, ReusesAFreeBufferAndNeverOneSomebodyHolds) {
    FramePool pool;
    auto held = pool.Acquire(64);
    const Buffer* heldAddress = held.get();

    auto second = pool.Acquire(64);
    EXPECT_NE(second.get(), heldAddress);
    const Buffer* secondAddress = second.get();
    second.reset();

    auto third = pool.Acquire(64);
    EXPECT_EQ(third.get(), secondAddress);
    EXPECT_EQ(pool.PooledCount(), 2u);
}

TEST(FramePool, KeepsAtMostSixBuffersAndHandsOutUnpooledOnesBeyond) {
    FramePool pool;
    std::vector<std::shared_ptr<Buffer>> held;
    for (int i = 0; i < 9; ++i) {
        held.push_back(pool.Acquire(32));
        EXPECT_LE(pool.PooledCount(), FramePool::kMaxBuffers);
    }
    EXPECT_EQ(pool.PooledCount(), FramePool::kMaxBuffers);
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(pool.IsPooled(held[i].get()), i < FramePool::kMaxBuffers) << "buffer " << i;
    }
    // An unpooled buffer outlives the pool's interest in it.
    std::shared_ptr<Buffer> unpooled = held.back();
    held.clear();
    EXPECT_EQ(unpooled->size(), 32u);
    EXPECT_EQ(pool.PooledCount(), FramePool::kMaxBuffers);
}

TEST(FramePool, ReplacesAFreeBufferMoreThanTwiceTheRequestPlusOneMiB) {
    const struct {
        std::size_t first;
        std::size_t second;
        bool sameBuffer;
    } cases[] = {
        {8 * kMiB, 1 * kMiB, false}, // 8 > 2 + 1
        {8 * kMiB, 3 * kMiB, false}, // 8 > 6 + 1
        {8 * kMiB, 4 * kMiB, true},  // 8 <= 8 + 1: shrunk, capacity kept
        {2 * kMiB, 16, false},       // 2 MiB > 32 bytes + 1 MiB
        {kMiB + 64, 32, true},       // exactly twice the request plus 1 MiB
    };
    for (const auto& c : cases) {
        FramePool pool;
        const Buffer* first = pool.Acquire(c.first).get();
        auto second = pool.Acquire(c.second);
        EXPECT_EQ(second->size(), c.second);
        EXPECT_EQ(second.get() == first, c.sameBuffer) << c.first << " then " << c.second;
        if (!c.sameBuffer) {
            EXPECT_LE(second->capacity(), 2 * c.second + FramePool::kSlackBytes);
        }
        EXPECT_EQ(pool.PooledCount(), 1u);
    }
}

TEST(FramePool, GrowingAReusedBufferZeroFillsTheNewBytes) {
    FramePool pool;
    {
        auto buffer = pool.Acquire(4);
        std::fill(buffer->begin(), buffer->end(), std::uint8_t{0xAB});
    }
    auto grown = pool.Acquire(4096);
    ASSERT_EQ(grown->size(), 4096u);
    EXPECT_TRUE(std::all_of(grown->begin() + 4, grown->end(), [](auto b) { return b == 0; }));
}

// A consumer thread keeps copies of handed-out buffers for a while and checks
// that nobody writes into them while it holds them; the producer stamps each
// buffer it gets. Under ThreadSanitizer this also proves that the reuse is
// ordered after the consumer's last read.
TEST(FramePool, ABufferHeldByAnotherThreadIsNeverRewritten) {
    FramePool pool;
    constexpr int kFrames = 4000;
    constexpr std::size_t kSize = 256;
    std::atomic<bool> done{false};
    std::mutex handOffMutex;
    std::shared_ptr<Buffer> handOff;
    std::atomic<int> violations{0};

    std::thread consumer([&] {
        std::vector<std::pair<std::shared_ptr<Buffer>, std::uint8_t>> kept;
        while (!done.load()) {
            std::shared_ptr<Buffer> taken;
            {
                std::lock_guard lock(handOffMutex);
                taken = std::move(handOff);
            }
            if (taken) {
                kept.emplace_back(taken, (*taken)[0]);
            }
            for (const auto& [buffer, stamp] : kept) {
                if (!std::all_of(buffer->begin(), buffer->end(),
                                 [s = stamp](std::uint8_t b) { return b == s; })) {
                    violations.fetch_add(1);
                }
            }
            if (kept.size() > 3) {
                kept.erase(kept.begin());
            }
        }
    });

    for (int i = 0; i < kFrames; ++i) {
        auto buffer = pool.Acquire(kSize);
        std::memset(buffer->data(), i & 0xFF, kSize);
        std::lock_guard lock(handOffMutex);
        handOff = std::move(buffer);
    }
    done.store(true);
    consumer.join();

    EXPECT_EQ(violations.load(), 0);
    EXPECT_LE(pool.PooledCount(), FramePool::kMaxBuffers);
}

} // namespace
} // namespace zelvane
