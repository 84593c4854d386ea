// The copy of one output buffer into a published frame, with hand-made
// buffers whose stride, pitch and length a device would not produce, fed
// through the source's own copy and publication.
#include "capture/mf/MFSource.h"
#include "support/MFSourceProbe.h"
#include "support/FakeMediaBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace zelvane {
namespace {

using FakeBuffer = fake::FakeMediaBuffer;

constexpr std::uint32_t kWidth = 5;
constexpr std::uint32_t kHeight = 3;
constexpr std::int64_t kRowBytes = kWidth * 4;

// Rows numbered from the top: every byte of picture row r is 10 * (r + 1),
// padding bytes are 0xEE.
FakeBuffer MakeBuffer(std::int64_t stride, std::int64_t lengthAdjust = 0) {
    // Rows closer than a row's width (refused anyway) are laid out a row
    // apart, so that building the buffer stays inside it.
    const std::int64_t step = std::max<std::int64_t>(stride < 0 ? -stride : stride, kRowBytes);
    FakeBuffer buffer;
    buffer.Resize(static_cast<std::size_t>(step * kHeight), 0xEE);
    for (std::uint32_t row = 0; row < kHeight; ++row) {
        const std::uint32_t stored = stride < 0 ? kHeight - 1 - row : row;
        std::memset(buffer.Data() + stored * step, static_cast<int>(10 * (row + 1)), kRowBytes);
    }
    buffer.currentLength =
        static_cast<DWORD>(static_cast<std::int64_t>(buffer.Size()) + lengthAdjust);
    return buffer;
}

// Every picture row where the frame's row step and row order say it is.
bool RowsWhereTheFrameSays(const CaptureFrame& frame) {
    for (std::uint32_t row = 0; row < kHeight; ++row) {
        const std::uint32_t stored = frame.bottomUp != 0 ? kHeight - 1 - row : row;
        for (std::int64_t i = 0; i < kRowBytes; ++i) {
            if (frame.pixels[stored * frame.rowBytes + i] != 10 * (row + 1)) {
                return false;
            }
        }
    }
    return true;
}

// Rows are copied as they lie (one block, padding included, when the step is
// a multiple of 4): a bottom-up buffer is published bottom-up, flagged.
TEST(MFFrameCopy, LockedBuffersAreCopiedAsTheyLieWhenLongEnough) {
    const struct {
        const char* what;
        std::int64_t stride;
        std::int64_t lengthAdjust;
        bool copied;
    } cases[] = {
        {"tight top-down", kRowBytes, 0, true},
        {"tight bottom-up", -kRowBytes, 0, true},
        {"padded top-down", kRowBytes + 12, 0, true},
        {"padded bottom-up", -(kRowBytes + 8), 0, true},
        {"longer than needed", kRowBytes, 7, true},
        {"one byte short", kRowBytes, -1, false},
        {"one byte short, bottom-up", -kRowBytes, -1, false},
        {"stride shorter than a row", kRowBytes - 4, 0, false},
        {"negative stride shorter than a row", -(kRowBytes - 4), 0, false},
        {"zero stride", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBuffer buffer = MakeBuffer(c.stride, c.lengthAdjust);
        MFSource source(u"fake");
        const bool delivered = MFSourceProbe::DeliverBuffer(source, &buffer, kWidth, kHeight,
                                                            static_cast<std::int32_t>(c.stride));
        EXPECT_EQ(delivered, c.copied);
        EXPECT_EQ(buffer.locks, 1);
        EXPECT_EQ(buffer.unlocks, 1);
        CaptureFrame frame;
        ASSERT_EQ(source.GetFrame(frame), c.copied);
        if (c.copied) {
            EXPECT_EQ(frame.rowBytes, c.stride < 0 ? -c.stride : c.stride);
            EXPECT_EQ(frame.bottomUp, c.stride < 0 ? 1 : 0);
            EXPECT_EQ(frame.seq, 1u);
            EXPECT_TRUE(RowsWhereTheFrameSays(frame));
        }
    }
}

// A stride of INT_MIN has no 32-bit absolute value; the length check must
// still reject it without overflowing.
TEST(MFFrameCopy, TheMostNegativeStrideIsRefusedWithoutOverflow) {
    FakeBuffer buffer = MakeBuffer(kRowBytes);
    MFSource source(u"fake");
    EXPECT_FALSE(MFSourceProbe::DeliverBuffer(source, &buffer, kWidth, kHeight, INT_MIN));
    EXPECT_EQ(buffer.unlocks, buffer.locks);
    CaptureFrame frame;
    EXPECT_FALSE(source.GetFrame(frame));
}

TEST(MFFrameCopy, TwoDimensionalBuffersAreCopiedByPitchAndShortPitchesRefused) {
    const struct {
        const char* what;
        std::int64_t layoutStride; // how the rows lie in memory
        LONG pitch;
        bool fails;
        bool copied;
        int locks;
    } cases[] = {
        {"top-down", kRowBytes + 4, kRowBytes + 4, false, true, 1},
        // Where a bottom-up buffer's memory begins is known only to Lock.
        {"bottom-up, negative pitch: Lock is used", -kRowBytes, -kRowBytes, false, true, 2},
        {"pitch shorter than a row", kRowBytes, kRowBytes - 1, false, false, 1},
        {"Lock2D fails: Lock is used", -kRowBytes, 0, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBuffer buffer = MakeBuffer(c.layoutStride);
        buffer.offers2D = true;
        buffer.lock2DFails = c.fails;
        buffer.pitch = c.pitch;
        const std::int64_t step = c.layoutStride < 0 ? -c.layoutStride : c.layoutStride;
        buffer.scanLine0Offset = c.pitch < 0 ? static_cast<std::size_t>(step * (kHeight - 1)) : 0;
        MFSource source(u"fake");
        // The stated stride matters only when Lock2D fails.
        EXPECT_EQ(MFSourceProbe::DeliverBuffer(source, &buffer, kWidth, kHeight,
                                               static_cast<std::int32_t>(c.layoutStride)),
                  c.copied);
        EXPECT_EQ(buffer.locks, c.locks);
        EXPECT_EQ(buffer.unlocks, c.locks);
        CaptureFrame frame;
        ASSERT_EQ(source.GetFrame(frame), c.copied);
        if (c.copied) {
            EXPECT_EQ(frame.bottomUp, c.layoutStride < 0 ? 1 : 0);
            EXPECT_TRUE(RowsWhereTheFrameSays(frame));
        }
    }
}

TEST(MFFrameCopy, ADroppedFrameKeepsThePreviousOneAndItsSequenceNumber) {
    MFSource source(u"fake");
    FakeBuffer good = MakeBuffer(kRowBytes);
    ASSERT_TRUE(MFSourceProbe::DeliverBuffer(source, &good, kWidth, kHeight, kRowBytes));
    FakeBuffer shortBuffer = MakeBuffer(kRowBytes, -1);
    EXPECT_FALSE(MFSourceProbe::DeliverBuffer(source, &shortBuffer, kWidth, kHeight, kRowBytes));
    CaptureFrame frame;
    ASSERT_TRUE(source.GetFrame(frame));
    EXPECT_EQ(frame.seq, 1u);
    ASSERT_TRUE(MFSourceProbe::DeliverBuffer(source, &good, kWidth, kHeight, kRowBytes));
    ASSERT_TRUE(source.GetFrame(frame));
    EXPECT_EQ(frame.seq, 2u);
}

// Every row the 2-D copy reads must lie inside the buffer's valid bytes.
// When they cannot be proven to, the contiguous view (Lock) is checked
// instead; every successful lock is undone.
TEST(MFFrameCopy, TwoDimensionalRowsMustFitTheBufferOrTheContiguousViewIsChecked) {
    const struct {
        const char* what;
        LONG pitch;          // as Lock2D states it
        std::int64_t length; // valid bytes (GetCurrentLength and Lock)
        bool nullScanLine;
        bool copied;
        int locks;
    } cases[] = {
        {"every row inside", kRowBytes, kRowBytes * kHeight, false, true, 1},
        {"last row one byte short: Lock is short too", kRowBytes, kRowBytes * kHeight - 1, false,
         false, 2},
        {"rows of a larger pitch than the length holds", 2 * kRowBytes, kRowBytes * kHeight, false,
         true, 2}, // the contiguous view at the stated stride holds the picture
        {"first row missing: Lock is used", kRowBytes, kRowBytes * kHeight, true, true, 2},
        {"first row missing, Lock short", kRowBytes, kRowBytes * kHeight - 1, true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBuffer buffer = MakeBuffer(kRowBytes);
        buffer.Resize(static_cast<std::size_t>(2 * kRowBytes * kHeight), 0xEE);
        buffer.offers2D = true;
        buffer.pitch = c.pitch;
        buffer.nullScanLine = c.nullScanLine;
        buffer.currentLength = static_cast<DWORD>(c.length);
        MFSource source(u"fake");
        EXPECT_EQ(MFSourceProbe::DeliverBuffer(source, &buffer, kWidth, kHeight, kRowBytes),
                  c.copied);
        EXPECT_EQ(buffer.locks, c.locks);
        EXPECT_EQ(buffer.unlocks, c.locks);
        CaptureFrame frame;
        ASSERT_EQ(source.GetFrame(frame), c.copied);
        if (c.copied) {
            EXPECT_EQ(frame.bottomUp, 0);
            EXPECT_TRUE(RowsWhereTheFrameSays(frame));
        }
    }
}

} // namespace
} // namespace zelvane
