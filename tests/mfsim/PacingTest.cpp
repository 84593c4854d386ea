// Frame pacing on the project clock: a frozen clock stops the cameras, each
// step of it releases exactly the frames whose slots began, and a caller can
// wait until every reader has caught up with the clock.
#include "SimTestSupport.h"

#include "common/Clock.h"
#include "support/Patience.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace mfsim::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecondNs = 1'000'000'000;
// Only a hang exhausts it.
constexpr auto kGenerous = zelvane::testsupport::kPatience;

class ProjectClockPacing : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        zelvane::testclock::Reset();
        zelvane::testclock::Freeze();
        // Whole seconds make the expected slots easy to name.
        const std::int64_t now = zelvane::SteadyNowNs();
        zelvane::testclock::Advance(kSecondNs - now % kSecondNs);
        start_ = zelvane::SteadyNowNs();
        SetPacing(Pacing::ProjectClock);
    }
    void TearDown() override {
        SimTest::TearDown(); // resets the world, and with it the pacing
        zelvane::testclock::Reset();
    }

    // Moves the clock to `n` sixtieths of a second after the start, rounded up
    // to the nanosecond, so that a 60 fps slot begins at every step.
    void StepTo(std::int64_t n) {
        const std::int64_t target = start_ + (n * kSecondNs + 59) / 60; // rounded up: in slot n
        zelvane::testclock::Advance(target - zelvane::SteadyNowNs());
    }

    std::int64_t start_ = 0;
};

// A capture-like thread: opens the device and reads until the read fails,
// keeping the last sample time.
class ReadingThread {
public:
    explicit ReadingThread(const std::u16string& link) {
        thread_ = std::thread([this, link] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            MFStartup(MF_VERSION, MFSTARTUP_LITE);
            {
                Connection c = Open(link);
                EXPECT_EQ(AskForRgb32(c.reader.Get()), S_OK);
                {
                    std::lock_guard lock(mutex_);
                    source_ = c.source.Get();
                }
                for (;;) {
                    Read r = ReadOne(c.reader.Get());
                    if (FAILED(r.result) || !r.sample) {
                        break;
                    }
                    lastTimestamp_.store(r.timestamp);
                }
                std::lock_guard lock(mutex_);
                source_ = nullptr;
            }
            MFShutdown();
            CoUninitialize();
        });
    }
    ~ReadingThread() {
        {
            std::lock_guard lock(mutex_);
            if (source_ != nullptr) {
                source_->Shutdown();
            }
        }
        thread_.join();
    }
    LONGLONG LastTimestamp() const { return lastTimestamp_.load(); }

private:
    std::mutex mutex_;
    IMFMediaSource* source_ = nullptr; // guarded by mutex_, borrowed while the thread reads
    std::atomic<LONGLONG> lastTimestamp_{-1};
    std::thread thread_;
};

TEST_F(ProjectClockPacing, AFrozenClockHoldsTheCameraAfterItsCurrentSlot) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 30)}));
    ReadingThread reading(u"cam");
    ASSERT_TRUE(WaitForFrames(id, 1, kGenerous));
    ASSERT_TRUE(WaitForReadersCaughtUp(kGenerous));
    std::this_thread::sleep_for(100ms); // three frames' worth of real time
    EXPECT_EQ(GetDeviceStats(id).framesDelivered, 1u);
    EXPECT_EQ(reading.LastTimestamp(), start_ / 100);
}

TEST_F(ProjectClockPacing, EverySecondOfTheClockDeliversExactlyTheRateInFrames) {
    struct Case {
        std::uint32_t fps;
        std::uint64_t perSecond;
    };
    for (const Case c : {Case{30, 30}, Case{25, 25}, Case{60, 60}}) {
        SCOPED_TRACE(c.fps);
        const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, c.fps)}));
        start_ = zelvane::SteadyNowNs(); // a whole second: each case ends on one
        {
            ReadingThread reading(u"cam");
            ASSERT_TRUE(WaitForFrames(id, 1, kGenerous));
            for (std::int64_t n = 1; n <= 120; ++n) {
                StepTo(n);
                ASSERT_TRUE(WaitForReadersCaughtUp(kGenerous)) << n;
            }
            EXPECT_EQ(GetDeviceStats(id).framesDelivered, 1 + 2 * c.perSecond);
            // The last frame's time is the start of its slot, which began
            // exactly at the last step.
            EXPECT_EQ(reading.LastTimestamp(), zelvane::SteadyNowNs() / 100);
        }
        ASSERT_TRUE(RemoveDevice(id));
    }
}

TEST_F(ProjectClockPacing, AFrameNotYetTakenByItsConsumerKeepsTheReaderBehind) {
    AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 30)}));
    {
        Connection c = Open(u"cam");
        ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
        EXPECT_TRUE(WaitForReadersCaughtUp(0ms)) << "a reader that has not read is not behind";
        const Read r = ReadOne(c.reader.Get());
        ASSERT_TRUE(r.sample);
        EXPECT_FALSE(WaitForReadersCaughtUp(20ms));
    }
    EXPECT_TRUE(WaitForReadersCaughtUp(0ms)) << "a released reader is not behind";
}

TEST_F(ProjectClockPacing, ACameraKeepsDeliveringWhenThePacingChangesUnderIt) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 100)}));
    ReadingThread reading(u"cam");
    ASSERT_TRUE(WaitForFrames(id, 1, kGenerous));
    StepTo(60 * 3600); // an hour of slots on, far more than the patience below
    ASSERT_TRUE(WaitForReadersCaughtUp(kGenerous));
    const std::uint64_t delivered = GetDeviceStats(id).framesDelivered;
    SetPacing(Pacing::RealTime);
    EXPECT_TRUE(WaitForFrames(id, delivered + 5, kGenerous))
        << "real-time pacing counts from the switch, not from the clock's slots";
    SetPacing(Pacing::ProjectClock);
}

} // namespace
} // namespace mfsim::test
