// The stand-in's real-machine switches, each on its own: a read that outlives
// its source's Shutdown, slow creation and enumeration, a device still
// settling after its open, sleep and resume, documented negotiation, real
// webcam mode lists, USB bandwidth, native mode changes the current type does
// not follow, and the lengths drivers state for padded buffers.
#include "SimTestSupport.h"

#include <chrono>
#include <memory>
#include <thread>

namespace mfsim::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
constexpr milliseconds kPatience{10'000};

class Realistic : public SimTest {
protected:
    DeviceId AddCam(std::u16string link = u"cam",
                    std::vector<NativeType> types = {Mode(16, 8, 100)}) {
        return AddDevice(Camera(u"Cam", std::move(link), std::move(types)));
    }
    static bool Listed(const std::u16string& link) {
        Ref<IMFAttributes> attributes;
        EXPECT_EQ(MFCreateAttributes(attributes.Out(), 1), S_OK);
        attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        IMFActivate** array = nullptr;
        UINT32 count = 0;
        EXPECT_EQ(MFEnumDeviceSources(attributes.Get(), &array, &count), S_OK);
        bool found = false;
        for (UINT32 i = 0; i < count; ++i) {
            WCHAR* text = nullptr;
            if (SUCCEEDED(array[i]->GetAllocatedString(
                    MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &text, nullptr))) {
                found = found || link == std::u16string(text);
                CoTaskMemFree(text);
            }
            array[i]->Release();
        }
        CoTaskMemFree(array);
        return found;
    }
};

// A read blocked on a device without signal, in a thread of its own.
struct PendingRead {
    explicit PendingRead(IMFSourceReader* reader)
        : thread([this, reader] {
              Read r = ReadOne(reader);
              result = r.result;
              done.store(true);
          }) {}
    ~PendingRead() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::atomic<HRESULT> result{E_FAIL};
    std::atomic<bool> done{false};
    std::thread thread;
};

TEST_F(Realistic, ShutdownEndsAPendingReadOnlyAsTheSwitchSays) {
    struct Case {
        ShutdownRead mode;
        milliseconds delay;
    };
    const Case cases[] = {{ShutdownRead::EndsRead, milliseconds(0)},
                          {ShutdownRead::AfterDelay, milliseconds(150)},
                          {ShutdownRead::Never, milliseconds(0)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.mode));
        Reset();
        Realism realism;
        realism.shutdownRead = k.mode;
        realism.shutdownReadDelay = k.delay;
        SetRealism(realism);
        const DeviceId id = AddCam();
        ASSERT_TRUE(SetSignal(id, Signal::LostBlocking));
        Connection c = Open(u"cam");
        ASSERT_EQ(c.readerResult, S_OK);
        {
            PendingRead pending(c.reader.Get());
            ASSERT_TRUE(WaitForPendingRead(id, kPatience));
            const Clock::time_point shutAt = Clock::now();
            ASSERT_EQ(c.source->Shutdown(), S_OK);
            if (k.mode == ShutdownRead::Never) {
                // Still blocked a while later; removing the device ends it.
                std::this_thread::sleep_for(milliseconds(100));
                EXPECT_FALSE(pending.done.load());
                ASSERT_TRUE(RemoveDevice(id));
            }
            pending.thread.join();
            EXPECT_EQ(pending.result.load(), MF_E_SHUTDOWN);
            EXPECT_GE(Clock::now() - shutAt, k.delay);
        }
        c.source.Reset(); // shut down already
    }
}

TEST_F(Realistic, CreationAndEnumerationTakeTheConfiguredTime) {
    Realism realism;
    realism.deviceCreationDelay = milliseconds(200);
    realism.enumerationDelay = milliseconds(150);
    SetRealism(realism);
    AddCam();
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(Listed(u"cam"));
    EXPECT_GE(Clock::now() - start, realism.enumerationDelay);
    start = Clock::now();
    Connection c = Open(u"cam");
    EXPECT_EQ(c.openResult, S_OK);
    EXPECT_GE(Clock::now() - start, realism.deviceCreationDelay);
}

TEST_F(Realistic, ADeviceSettlingAfterItsOpenFailsTheFirstReadAsInvalidatedOnce) {
    DeviceSpec description = Camera(u"Cam", u"cam", {Mode(16, 8, 100)});
    description.invalidatedAfterOpen = 1;
    const DeviceId id = AddDevice(description);
    {
        Connection first = Open(u"cam");
        ASSERT_EQ(first.readerResult, S_OK);
        const Read r = ReadOne(first.reader.Get());
        EXPECT_EQ(r.result, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
        EXPECT_NE(r.flags & MF_SOURCE_READERF_ERROR, 0u);
        EXPECT_TRUE(Listed(u"cam")); // still there
    }
    Connection second = Open(u"cam");
    ASSERT_EQ(second.readerResult, S_OK);
    EXPECT_EQ(ReadOne(second.reader.Get()).result, S_OK);
    EXPECT_EQ(GetDeviceStats(id).framesDelivered, 1u);
}

TEST_F(Realistic, SleepBlocksReadsSilentlyAndResumeListsTheDeviceAgainUnderANewLink) {
    const DeviceId id = AddCam(u"old");
    Connection before = Open(u"old");
    ASSERT_EQ(before.readerResult, S_OK);
    ASSERT_EQ(ReadOne(before.reader.Get()).result, S_OK);
    ASSERT_TRUE(Sleep(id));
    EXPECT_FALSE(Listed(u"old"));
    {
        Connection during = Open(u"old");
        EXPECT_TRUE(FAILED(during.openResult));
    }
    PendingRead pending(before.reader.Get());
    ASSERT_TRUE(WaitForPendingRead(id, kPatience));
    ASSERT_TRUE(Resume(id, u"new"));
    EXPECT_TRUE(Listed(u"new"));
    EXPECT_FALSE(Listed(u"old"));
    {
        Connection after = Open(u"new");
        ASSERT_EQ(after.readerResult, S_OK);
        EXPECT_EQ(ReadOne(after.reader.Get()).result, S_OK);
    }
    // The connection from before the sleep never delivers again; with the
    // default switch its Shutdown ends the read.
    EXPECT_FALSE(pending.done.load());
    ASSERT_EQ(before.source->Shutdown(), S_OK);
    pending.thread.join();
    EXPECT_EQ(pending.result.load(), MF_E_SHUTDOWN);
}

TEST_F(Realistic, NegotiationFollowsTheDocumentedRules) {
    auto request = [](IMFSourceReader* reader, const GUID& subtype) {
        Ref<IMFMediaType> type;
        EXPECT_EQ(MFCreateMediaType(type.Out()), S_OK);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, subtype);
        return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                           type.Get());
    };
    constexpr GUID kRgb24{
        0x00000014, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    struct Case {
        Negotiation negotiation;
        Subtype current; // the device's default mode's subtype
        GUID asked;
        HRESULT expected;
        std::uint32_t width; // of the current type afterwards
    };
    // Modes: 0 = 64x48 `current`, 1 = 32x16 YUY2, 2 = 16x8 NV12.
    const Case cases[] = {
        {Negotiation::Lenient, Subtype::YUY2, MFVideoFormat_YUY2, S_OK, 64},
        {Negotiation::StrictRefuse, Subtype::YUY2, MFVideoFormat_YUY2, MF_E_INVALIDMEDIATYPE, 64},
        {Negotiation::StrictFirstMode, Subtype::YUY2, MFVideoFormat_NV12, S_OK, 16},
        {Negotiation::StrictFirstMode, Subtype::NV12, MFVideoFormat_YUY2, S_OK, 32},
        {Negotiation::StrictRefuse, Subtype::MJPG, MFVideoFormat_NV12, S_OK, 64}, // decoded
        {Negotiation::StrictRefuse, Subtype::YUY2, MFVideoFormat_RGB32, S_OK, 64},
        {Negotiation::StrictRefuse, Subtype::YUY2, kRgb24, MF_E_TOPO_CODEC_NOT_FOUND, 64},
        {Negotiation::Lenient, Subtype::YUY2, kRgb24, MF_E_INVALIDMEDIATYPE, 64},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.negotiation) * 100 + static_cast<int>(k.current));
        Reset();
        Realism realism;
        realism.negotiation = k.negotiation;
        SetRealism(realism);
        AddCam(u"cam", {Mode(64, 48, 30, k.current), Mode(32, 16, 30, Subtype::YUY2),
                        Mode(16, 8, 30, Subtype::NV12)});
        Connection c = Open(u"cam");
        ASSERT_EQ(c.readerResult, S_OK);
        EXPECT_EQ(request(c.reader.Get(), k.asked), k.expected);
        const std::optional<UINT64> size = CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(static_cast<std::uint32_t>(*size >> 32), k.width);
        if (SUCCEEDED(k.expected)) {
            const Read r = ReadOne(c.reader.Get());
            EXPECT_EQ(r.result, S_OK);
        }
    }
    // A full native type is always accepted.
    Reset();
    Realism strict;
    strict.negotiation = Negotiation::StrictRefuse;
    SetRealism(strict);
    AddCam(u"cam", {Mode(64, 48, 30), Mode(32, 16, 30)});
    Connection c = Open(u"cam");
    Ref<IMFMediaType> native;
    ASSERT_EQ(c.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1, native.Out()),
              S_OK);
    EXPECT_EQ(
        c.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, native.Get()),
        S_OK);
    EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE), (UINT64{32} << 32) | 16);
}

TEST_F(Realistic, AWebcamStartsInItsSmallDefaultModeAndListsEveryModeTwice) {
    const std::vector<NativeType> modes = RealisticWebcamModes();
    AddCam(u"cam", modes);
    Connection c = Open(u"cam");
    ASSERT_EQ(c.readerResult, S_OK);
    EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE), (UINT64{640} << 32) | 480);
    ASSERT_EQ(modes.size() % 2, 0u);
    for (std::size_t i = 0; i < modes.size(); i += 2) {
        EXPECT_EQ(modes[i].width, modes[i + 1].width);
        EXPECT_EQ(modes[i].subtype, modes[i + 1].subtype);
        // High sizes: 30 fps only compressed, uncompressed only slowly.
        if (modes[i].width >= 1280 && modes[i].subtype == Subtype::YUY2) {
            EXPECT_LE(modes[i].frameRate->numerator, 10u);
        }
    }
}

TEST_F(Realistic, TooManyStreamsOnOneUsbControllerFailTheNextFirstReadAsBusy) {
    Realism realism;
    realism.streamsPerController = 1;
    SetRealism(realism);
    auto add = [](std::u16string link, std::uint32_t controller) {
        DeviceSpec description = Camera(u"Cam", std::move(link), {Mode(16, 8, 100)});
        description.usbController = controller;
        return AddDevice(description);
    };
    add(u"a", 1);
    add(u"b", 1);
    add(u"c", 2);
    auto a = std::make_unique<Connection>(Open(u"a"));
    ASSERT_EQ(ReadOne(a->reader.Get()).result, S_OK);
    {
        Connection b = Open(u"b");
        ASSERT_EQ(b.readerResult, S_OK);
        EXPECT_EQ(ReadOne(b.reader.Get()).result, MF_E_HW_MFT_FAILED_START_STREAMING);
    }
    Connection c = Open(u"c");
    EXPECT_EQ(ReadOne(c.reader.Get()).result, S_OK); // another controller
    a.reset(); // the first stream ends: bandwidth for the next
    Connection b = Open(u"b");
    EXPECT_EQ(ReadOne(b.reader.Get()).result, S_OK);
}

TEST_F(Realistic, ANativeModeChangeLeavesTheCurrentTypeStaleUntilAnOutputTypeIsSet) {
    struct Case {
        ModeChange how;
        DWORD expectedFlags;
    };
    const Case cases[] = {{ModeChange::NativeOnly, MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED},
                          {ModeChange::Silent, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.how));
        Reset();
        const DeviceId id = AddCam(u"cam", {Mode(16, 8, 100)});
        Connection c = Open(u"cam");
        ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
        ASSERT_EQ(ReadOne(c.reader.Get()).result, S_OK);
        ASSERT_TRUE(ChangeNativeMode(id, 32, 12, k.how));
        const Read r = ReadOne(c.reader.Get());
        ASSERT_EQ(r.result, S_OK);
        EXPECT_EQ(r.flags, k.expectedFlags);
        Ref<IMFMediaBuffer> buffer;
        ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
        DWORD length = 0;
        ASSERT_EQ(buffer->GetCurrentLength(&length), S_OK);
        EXPECT_EQ(length, 32u * 12u * 4u); // the buffer has the new size ...
        EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE),
                  (UINT64{16} << 32) | 8); // not the type
        Ref<IMFMediaType> native;
        ASSERT_EQ(
            c.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.Out()),
            S_OK);
        EXPECT_EQ(c.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                                native.Get()),
                  S_OK);
        EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE), (UINT64{32} << 32) | 12);
    }
}

TEST_F(Realistic, PaddedBuffersStateTheLengthTheDriverChose) {
    struct Case {
        DeviceSpec::PaddedLength length;
        DWORD expected;
    };
    const DWORD tight = 16 * 4 * 8;
    const Case cases[] = {{DeviceSpec::PaddedLength::Tight, tight},
                          {DeviceSpec::PaddedLength::Padded, (16 * 4 + 32) * 8},
                          {DeviceSpec::PaddedLength::Zero, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.length));
        Reset();
        DeviceSpec description = Camera(u"Cam", u"cam", {Mode(16, 8, 100)});
        description.rowPadding = 32;
        description.paddedLength = k.length;
        AddDevice(description);
        Connection c = Open(u"cam");
        ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
        const Read r = ReadOne(c.reader.Get());
        ASSERT_EQ(r.result, S_OK);
        Ref<IMFMediaBuffer> buffer;
        ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
        DWORD length = 1;
        ASSERT_EQ(buffer->GetCurrentLength(&length), S_OK);
        EXPECT_EQ(length, k.expected);
    }
}

TEST_F(Realistic, ASplitSampleIsJoinedIntoATightBufferWithout2DAccess) {
    DeviceSpec description = Camera(u"Cam", u"cam", {Mode(16, 8, 100)});
    description.rowPadding = 32;
    description.splitSamples = true;
    AddDevice(description);
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    const Read r = ReadOne(c.reader.Get());
    ASSERT_EQ(r.result, S_OK);
    Ref<IMFMediaBuffer> buffer;
    ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
    Ref<IMF2DBuffer> twoD;
    EXPECT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(twoD.Out())),
              E_NOINTERFACE);
    DWORD length = 0;
    ASSERT_EQ(buffer->GetCurrentLength(&length), S_OK);
    EXPECT_EQ(length, 16u * 4u * 8u);
}

} // namespace
} // namespace mfsim::test
