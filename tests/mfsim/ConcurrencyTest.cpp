// Reads blocked on one thread and released by another (Shutdown, unplug,
// returning signal), frame pacing, and many threads using the world at once.
#include "SimTestSupport.h"
#include "support/Patience.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace mfsim::test {
namespace {

using namespace std::chrono_literals;

// Only a hang exhausts it.
constexpr auto kGenerous = zelvane::testsupport::kPatience;

class Concurrency : public SimTest {};

// Runs a capture-like thread that opens the device and keeps one read
// pending; returns the result of that read through the future.
struct BlockedRead {
    std::promise<Read> done;
    std::thread thread;
    IMFMediaSource* source = nullptr; // borrowed while the thread runs

    void Start(const std::u16string& link, std::promise<void>& opened) {
        thread = std::thread([this, link, &opened] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            MFStartup(MF_VERSION, MFSTARTUP_LITE);
            {
                Connection c = Open(link);
                EXPECT_EQ(c.readerResult, S_OK);
                EXPECT_EQ(AskForRgb32(c.reader.Get()), S_OK);
                source = c.source.Get();
                opened.set_value();
                for (;;) {
                    Read r = ReadOne(c.reader.Get());
                    if (!r.sample || FAILED(r.result)) {
                        done.set_value(std::move(r));
                        break;
                    }
                }
            }
            MFShutdown();
            CoUninitialize();
        });
    }
};

TEST_F(Concurrency, ShutdownFromAnotherThreadEndsAPendingReadPromptly) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 1000)}));
    ASSERT_TRUE(SetSignal(id, Signal::LostBlocking)); // reads block indefinitely
    std::promise<void> opened;
    BlockedRead reader;
    auto result = reader.done.get_future();
    reader.Start(u"cam", opened);
    opened.get_future().wait();
    ASSERT_TRUE(
        WaitForPendingRead(id, std::chrono::duration_cast<std::chrono::milliseconds>(kGenerous)));

    EXPECT_EQ(reader.source->Shutdown(), S_OK); // like Stop() on the hub thread
    const bool ended = result.wait_for(kGenerous) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) {
        SetSignal(id, Signal::Present); // do not hang the suite
        Unplug(id);
    }
    reader.thread.join();
    const Read r = result.get();
    EXPECT_EQ(r.result, MF_E_SHUTDOWN);
    EXPECT_FALSE(r.sample);
    EXPECT_EQ(GetDeviceStats(id).shutdowns, 1u);
}

TEST_F(Concurrency, UnpluggingEndsAPendingReadWithTheErrorFlag) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 1000)}));
    ASSERT_TRUE(SetSignal(id, Signal::LostBlocking));
    std::promise<void> opened;
    BlockedRead reader;
    auto result = reader.done.get_future();
    reader.Start(u"cam", opened);
    opened.get_future().wait();
    ASSERT_TRUE(
        WaitForPendingRead(id, std::chrono::duration_cast<std::chrono::milliseconds>(kGenerous)));

    ASSERT_TRUE(Unplug(id));
    ASSERT_EQ(result.wait_for(kGenerous), std::future_status::ready);
    reader.thread.join();
    const Read r = result.get();
    EXPECT_TRUE(FAILED(r.result));
    EXPECT_EQ(r.flags & MF_SOURCE_READERF_ERROR, DWORD{MF_SOURCE_READERF_ERROR});
}

TEST_F(Concurrency, ABlockedReadDeliversAFrameWhenTheSignalReturns) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 1000)}));
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    ASSERT_TRUE(SetSignal(id, Signal::LostBlocking));
    auto read = std::async(std::launch::async, [&] { return ReadOne(c.reader.Get()); });
    ASSERT_TRUE(
        WaitForPendingRead(id, std::chrono::duration_cast<std::chrono::milliseconds>(kGenerous)));
    EXPECT_EQ(GetDeviceStats(id).framesDelivered, 0u);
    ASSERT_TRUE(SetSignal(id, Signal::Present));
    ASSERT_EQ(read.wait_for(kGenerous), std::future_status::ready);
    const Read r = read.get();
    EXPECT_EQ(r.result, S_OK);
    EXPECT_TRUE(r.sample);
}

TEST_F(Concurrency, FramesArePacedByTheModesRateAndStampedOnItsGrid) {
    // 50 frames per second: ten frames take at least nine periods (the
    // schedule cannot run early); the upper bound only guards against a hang.
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 50)}));
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    const auto start = std::chrono::steady_clock::now();
    LONGLONG previous = -1;
    for (int i = 0; i < 10; ++i) {
        Read r = ReadOne(c.reader.Get());
        ASSERT_EQ(r.result, S_OK);
        ASSERT_TRUE(r.sample);
        EXPECT_EQ(r.timestamp % 200'000, 0) << "100 ns units, 20 ms grid";
        EXPECT_GT(r.timestamp, previous);
        previous = r.timestamp;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 180ms);
    EXPECT_LT(elapsed, kGenerous);
    EXPECT_EQ(GetDeviceStats(id).framesDelivered, 10u);
}

TEST_F(Concurrency, AFirstFrameDelayHoldsBackOnlyTheFirstFrame) {
    DeviceSpec deviceSpec = Camera(u"Slow", u"slow", {Mode(16, 8, 1000)});
    deviceSpec.firstFrameDelay = 150ms;
    AddDevice(deviceSpec);
    Connection c = Open(u"slow");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadOne(c.reader.Get()).sample);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(Concurrency, ManyThreadsReadEnumerateAndBreakDevicesAtOnce) {
    constexpr int kDevices = 3;
    std::vector<DeviceId> ids;
    for (int i = 0; i < kDevices; ++i) {
        const std::u16string link = u"link" + std::u16string(1, char16_t(u'0' + i));
        DeviceSpec deviceSpec = Camera(u"Cam", link, {Mode(32, 16, 400)});
        deviceSpec.stride = i % 2 == 0 ? StrideLayout::BottomUp : StrideLayout::TopDown;
        deviceSpec.picture = i == 2 ? PictureMode::FastPattern : PictureMode::MovingPattern;
        ids.push_back(AddDevice(deviceSpec));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            MFStartup(MF_VERSION, MFSTARTUP_LITE);
            const std::u16string link = u"link" + std::u16string(1, char16_t(u'0' + i));
            while (!stop) {
                Connection c = Open(link);
                if (FAILED(c.readerResult) || FAILED(AskForRgb32(c.reader.Get()))) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                for (int n = 0; n < 20 && !stop; ++n) {
                    Read r = ReadOne(c.reader.Get());
                    if (FAILED(r.result) || (r.flags & MF_SOURCE_READERF_ERROR) != 0) {
                        break;
                    }
                    if (r.sample) {
                        Ref<IMFMediaBuffer> buffer;
                        if (SUCCEEDED(r.sample->ConvertToContiguousBuffer(buffer.Out()))) {
                            BYTE* base = nullptr;
                            DWORD length = 0;
                            if (SUCCEEDED(buffer->Lock(&base, nullptr, &length))) {
                                volatile BYTE sink = length > 0 ? base[length - 1] : 0;
                                (void)sink;
                                buffer->Unlock();
                            }
                        }
                        ++frames;
                    }
                }
            }
            MFShutdown();
            CoUninitialize();
        });
    }
    threads.emplace_back([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MFStartup(MF_VERSION, MFSTARTUP_LITE);
        while (!stop) {
            Ref<IMFAttributes> attributes;
            if (SUCCEEDED(MFCreateAttributes(attributes.Out(), 1))) {
                attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                    MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
                IMFActivate** devices = nullptr;
                UINT32 count = 0;
                if (SUCCEEDED(MFEnumDeviceSources(attributes.Get(), &devices, &count))) {
                    for (UINT32 k = 0; k < count; ++k) {
                        devices[k]->Release();
                    }
                    CoTaskMemFree(devices);
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        MFShutdown();
        CoUninitialize();
    });

    // The test thread breaks things while the others run.
    for (int round = 0; round < 30; ++round) {
        const DeviceId id = ids[static_cast<std::size_t>(round) % ids.size()];
        switch (round % 5) {
        case 0:
            Unplug(id);
            break;
        case 1:
            Plug(id);
            break;
        case 2:
            InjectFault(id, Fault::ReadErrorFlag);
            break;
        case 3:
            ChangeMediaType(id, 8, 8);
            break;
        default:
            InjectFault(id, Fault::ShortBuffer, 2);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    for (DeviceId id : ids) {
        Plug(id);
    }
    ASSERT_TRUE(
        WaitForFrames(ids[1], 5, std::chrono::duration_cast<std::chrono::milliseconds>(kGenerous)));
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_GT(frames.load(), 0);
}

} // namespace
} // namespace mfsim::test
