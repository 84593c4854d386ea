// The mapping of a sample's device time stamp onto the steady clock.
#include "capture/mf/CaptureTime.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(CaptureTime, AStampIsItsAgeOnTheDeviceClockBeforeTheArrival) {
    constexpr std::int64_t kArrival = 50'000'000'000; // steady ns
    constexpr std::int64_t kNow = 9'000'000'000;      // 100 ns units
    const struct {
        const char* what;
        std::uint64_t stamp;
        std::int64_t expected;
    } cases[] = {
        {"captured now", kNow, kArrival},
        {"33 ms ago", kNow - 330'000, kArrival - 33'000'000},
        {"exactly the oldest believed", kNow - kMaxCaptureAgeNs / 100, kArrival - kMaxCaptureAgeNs},
        {"older than believable: the arrival", kNow - kMaxCaptureAgeNs / 100 - 1, kArrival},
        {"from the future: the arrival", kNow + 1, kArrival},
        {"beyond the signed range: the arrival", ~std::uint64_t{0}, kArrival},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MapDeviceStamp(c.stamp, kNow, kArrival), c.expected);
    }
}

TEST(CaptureTime, NoSampleMeansTheArrival) {
    EXPECT_EQ(CaptureTimeNs(nullptr, 1234), 1234);
}

} // namespace
} // namespace zelvane
