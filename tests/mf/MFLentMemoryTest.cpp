// Memory a consumer lends a Media Foundation source: the source's one copy of
// each frame lands in a free region of it, in its own pool when none is
// free, and never in memory it was asked to stop using; a latest frame lying
// there is moved into the pool when the memory is withdrawn.
#include "MFWorldFixture.h"

#include "capture/FrameMemory.h"
#include "capture/mf/MFSource.h"
#include "support/FakeMediaBuffer.h"
#include "support/MFSourceProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane::mftest {
namespace {

// Regions of plain memory; a region is handed out again only when no token
// of it is held. Thread-safe.
class TestMemory final : public FrameMemory {
public:
    TestMemory(std::size_t regions, std::size_t size) : bytes_(regions) {
        for (std::vector<std::uint8_t>& region : bytes_) {
            region.resize(size);
            holds_.push_back(std::make_shared<int>(0));
        }
    }

    FrameRegion Take(std::size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            if (bytes_[i].size() >= size && holds_[i].use_count() == 1) {
                // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): orders the reuse.
                const std::shared_ptr<int> synchronise = holds_[i];
                ++takes;
                return FrameRegion{bytes_[i].data(), holds_[i]};
            }
        }
        return {};
    }

    // True when `p` lies in one of the regions.
    bool Contains(const std::uint8_t* p) const {
        for (const std::vector<std::uint8_t>& region : bytes_) {
            if (p >= region.data() && p < region.data() + region.size()) {
                return true;
            }
        }
        return false;
    }
    // True when no token of any region is held outside the memory.
    bool NoneHeld() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::shared_ptr<int>& hold : holds_) {
            if (hold.use_count() != 1) {
                return false;
            }
        }
        return true;
    }

    std::atomic<int> takes{0};

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> bytes_; // sizes fixed at construction
    std::vector<std::shared_ptr<int>> holds_;
};

constexpr std::uint32_t kWidth = 6;
constexpr std::uint32_t kHeight = 4;
constexpr std::size_t kFrameBytes = kWidth * 4 * kHeight;

// A top-down 32-bit buffer whose bytes are `seed`, `seed` + 1, ...
fake::FakeMediaBuffer PatternBuffer(std::uint8_t seed) {
    fake::FakeMediaBuffer buffer;
    buffer.Resize(kFrameBytes, 0);
    for (std::size_t i = 0; i < kFrameBytes; ++i) {
        buffer.Data()[i] = static_cast<std::uint8_t>(seed + i);
    }
    buffer.currentLength = static_cast<DWORD>(kFrameBytes);
    return buffer;
}

bool HoldsPattern(const CaptureFrame& frame, std::uint8_t seed) {
    for (std::size_t i = 0; i < kFrameBytes; ++i) {
        if (frame.pixels[i] != static_cast<std::uint8_t>(seed + i)) {
            return false;
        }
    }
    return true;
}

bool Deliver(MFSource& source, std::uint8_t seed) {
    fake::FakeMediaBuffer buffer = PatternBuffer(seed);
    return MFSourceProbe::DeliverBuffer(source, &buffer, kWidth, kHeight,
                                        static_cast<std::int32_t>(kWidth * 4));
}

TEST(MFLentMemory, FramesGoIntoFreeLentRegionsAndIntoThePoolWhenNoneIsFree) {
    MFSource source(u"fake");
    auto memory = std::make_shared<TestMemory>(2, kFrameBytes);
    ASSERT_TRUE(source.SetFrameMemory(memory));

    std::vector<CaptureFrame> held;
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
        ASSERT_TRUE(Deliver(source, seed));
        CaptureFrame frame;
        ASSERT_TRUE(source.GetFrame(frame));
        EXPECT_TRUE(HoldsPattern(frame, seed)) << "frame " << int{seed};
        // Two regions: the first two frames (held) take them, the third
        // finds none free and goes into the pool.
        EXPECT_EQ(memory->Contains(frame.pixels), seed <= 2) << "frame " << int{seed};
        held.push_back(frame);
    }
    EXPECT_EQ(memory->takes.load(), 2);

    // Given back, a region is used again.
    held.clear();
    ASSERT_TRUE(Deliver(source, 4));
    CaptureFrame frame;
    ASSERT_TRUE(source.GetFrame(frame));
    EXPECT_TRUE(memory->Contains(frame.pixels));
    EXPECT_TRUE(HoldsPattern(frame, 4));
}

TEST(MFLentMemory, ARegionTooSmallForTheFrameIsNotUsed) {
    MFSource source(u"fake");
    auto memory = std::make_shared<TestMemory>(2, kFrameBytes - 4);
    ASSERT_TRUE(source.SetFrameMemory(memory));
    ASSERT_TRUE(Deliver(source, 9));
    CaptureFrame frame;
    ASSERT_TRUE(source.GetFrame(frame));
    EXPECT_FALSE(memory->Contains(frame.pixels));
    EXPECT_TRUE(HoldsPattern(frame, 9));
}

// Withdrawn memory: the latest frame (same seq, same picture) now lies in the
// pool, and the source holds no region any more.
TEST(MFLentMemory, WithdrawingTheMemoryMovesTheLatestFrameIntoThePool) {
    MFSource source(u"fake");
    auto memory = std::make_shared<TestMemory>(2, kFrameBytes);
    ASSERT_TRUE(source.SetFrameMemory(memory));
    ASSERT_TRUE(Deliver(source, 20));
    CaptureFrame before;
    ASSERT_TRUE(source.GetFrame(before));
    ASSERT_TRUE(memory->Contains(before.pixels));
    const std::uint64_t seq = before.seq;
    before = CaptureFrame{};

    ASSERT_TRUE(source.SetFrameMemory(nullptr));
    CaptureFrame after;
    ASSERT_TRUE(source.GetFrame(after));
    EXPECT_EQ(after.seq, seq);
    EXPECT_FALSE(memory->Contains(after.pixels));
    EXPECT_TRUE(HoldsPattern(after, 20));
    EXPECT_TRUE(memory->NoneHeld());

    // And the next frame does not go there either.
    ASSERT_TRUE(Deliver(source, 30));
    ASSERT_TRUE(source.GetFrame(after));
    EXPECT_FALSE(memory->Contains(after.pixels));
    EXPECT_EQ(memory->takes.load(), 1);
}

class MFLentMemoryTest : public MFWorldTest {};

// A running capture thread writes into the memory while it is lent, however
// often another thread lends and withdraws it, and never after the last
// withdrawal or after Stop; every frame handed out holds its picture.
TEST_F(MFLentMemoryTest, TheCaptureThreadWritesIntoLentMemoryOnlyWhileItIsLent) {
    mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 48, 240)}));
    auto source = OpenSource("cam");
    auto memory = std::make_shared<TestMemory>(3, 64 * 48 * 4);
    ASSERT_TRUE(source->SetFrameMemory(memory));
    source->Start();
    CaptureFrame frame;
    ASSERT_TRUE(WaitUntil([&] {
        return source->GetFrame(frame) && memory->Contains(frame.pixels);
    })) << "no frame in lent memory";
    frame = CaptureFrame{};

    std::atomic<bool> done{false};
    std::thread lender([&] {
        for (int i = 0; i < 200; ++i) {
            source->SetFrameMemory(i % 2 == 0 ? nullptr : memory);
        }
        source->SetFrameMemory(nullptr);
        done.store(true);
    });
    std::uint64_t seq = 0;
    while (!done.load()) {
        CaptureFrame polled;
        if (source->GetFrame(polled) && polled.seq != seq) {
            seq = polled.seq;
            ASSERT_NE(polled.pixels, nullptr);
        }
    }
    lender.join();

    const int takes = memory->takes.load();
    WaitForFrameAfter(*source, seq + 5);
    EXPECT_EQ(memory->takes.load(), takes) << "written into withdrawn memory";
    ASSERT_TRUE(source->GetFrame(frame));
    EXPECT_FALSE(memory->Contains(frame.pixels));
    frame = CaptureFrame{};
    EXPECT_TRUE(memory->NoneHeld());

    // Lent again and stopped: nothing is written after Stop.
    ASSERT_TRUE(source->SetFrameMemory(memory));
    ASSERT_TRUE(WaitUntil([&] { return memory->takes.load() > takes; }));
    source->Stop();
    const int stopped = memory->takes.load();
    EXPECT_TRUE(memory->NoneHeld());
    source->Start();
    ASSERT_TRUE(WaitUntil([&] { return memory->takes.load() > stopped; }))
        << "a restarted source keeps the memory lent to it";
    source->SetFrameMemory(nullptr);
}

} // namespace
} // namespace zelvane::mftest
