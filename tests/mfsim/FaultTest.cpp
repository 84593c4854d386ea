// Faults on demand: each one makes exactly the call it names fail in the
// way the capture code has to handle, for exactly as many occurrences as
// asked, and everything works again afterwards.
#include "SimTestSupport.h"

namespace mfsim::test {
namespace {

class Faults : public SimTest {
protected:
    DeviceId AddCam() { return AddDevice(Camera(u"Cam", u"cam", {Mode(16, 8, 1000)})); }
};

TEST_F(Faults, OpenAndReaderFaultsFailTheCreationWithTheirCodeOnce) {
    struct Case {
        Fault fault;
        HRESULT given;
        HRESULT expectedOpen;
        HRESULT expectedReader;
    };
    const Case cases[] = {
        {Fault::OpenRefused, 0, MF_E_HW_MFT_FAILED_START_STREAMING, E_FAIL},
        {Fault::OpenRefused, E_ACCESSDENIED, E_ACCESSDENIED, E_FAIL},
        {Fault::ReaderRefused, 0, S_OK, E_FAIL},
        {Fault::ReaderRefused, MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED, S_OK,
         MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.fault));
        Reset();
        const DeviceId id = AddCam();
        ASSERT_TRUE(InjectFault(id, k.fault, 1, k.given));
        {
            Connection failed = Open(u"cam");
            EXPECT_EQ(failed.openResult, k.expectedOpen);
            EXPECT_EQ(failed.source.Get() != nullptr, SUCCEEDED(k.expectedOpen));
            if (SUCCEEDED(k.expectedOpen)) {
                EXPECT_EQ(failed.readerResult, k.expectedReader);
                EXPECT_FALSE(failed.reader);
            }
        }
        Connection again = Open(u"cam");
        EXPECT_EQ(again.openResult, S_OK);
        EXPECT_EQ(again.readerResult, S_OK);
        const DeviceStats stats = GetDeviceStats(id);
        EXPECT_EQ(stats.openAttempts, 2u);
        EXPECT_EQ(stats.opens, SUCCEEDED(k.expectedOpen) ? 2u : 1u);
    }
}

TEST_F(Faults, MediaTypeFaultsFailTheirCallOnce) {
    const DeviceId id = AddCam();
    Connection c = Open(u"cam");
    ASSERT_EQ(c.readerResult, S_OK);
    Ref<IMFMediaType> native;
    ASSERT_EQ(c.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.Out()),
              S_OK);
    auto setNative = [&] {
        return c.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                             native.Get());
    };
    auto getCurrent = [&] {
        Ref<IMFMediaType> current;
        const HRESULT hr =
            c.reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.Out());
        EXPECT_EQ(current.Get() != nullptr, SUCCEEDED(hr));
        return hr;
    };

    ASSERT_TRUE(InjectFault(id, Fault::NativeTypeRefused));
    EXPECT_EQ(setNative(), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(setNative(), S_OK);
    ASSERT_TRUE(InjectFault(id, Fault::Rgb32Refused));
    EXPECT_EQ(AskForRgb32(c.reader.Get()), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    ASSERT_TRUE(InjectFault(id, Fault::CurrentTypeFails));
    EXPECT_EQ(getCurrent(), E_FAIL);
    EXPECT_EQ(getCurrent(), S_OK);
}

TEST_F(Faults, ReadFaultsReturnTheFailureOrTheFlagWithoutASample) {
    struct Case {
        Fault fault;
        HRESULT expected;
        DWORD flags;
    };
    const Case cases[] = {
        {Fault::ReadFails, E_FAIL, 0},
        {Fault::ReadErrorFlag, S_OK, MF_SOURCE_READERF_ERROR},
        {Fault::ReadEndOfStream, S_OK, MF_SOURCE_READERF_ENDOFSTREAM},
    };
    const DeviceId id = AddCam();
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.fault));
        ASSERT_TRUE(InjectFault(id, k.fault, 2));
        for (int i = 0; i < 2; ++i) {
            Read r = ReadOne(c.reader.Get());
            EXPECT_EQ(r.result, k.expected);
            EXPECT_EQ(r.flags, k.flags);
            EXPECT_FALSE(r.sample);
        }
        Read ok = ReadOne(c.reader.Get());
        EXPECT_EQ(ok.result, S_OK);
        EXPECT_EQ(ok.flags, 0u);
        EXPECT_TRUE(ok.sample);
    }
}

TEST_F(Faults, BufferFaultsSpoilOnlyTheFramesTheyHit) {
    const DeviceId id = AddCam();
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    const DWORD full = 16 * 4 * 8;

    ASSERT_TRUE(InjectFault(id, Fault::ContiguousFails));
    {
        Read r = ReadOne(c.reader.Get());
        ASSERT_EQ(r.result, S_OK);
        Ref<IMFMediaBuffer> buffer;
        EXPECT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), E_FAIL);
        EXPECT_FALSE(buffer);
    }
    ASSERT_TRUE(InjectFault(id, Fault::Lock2DFails));
    {
        Read r = ReadOne(c.reader.Get());
        Ref<IMFMediaBuffer> buffer;
        ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
        Ref<IMF2DBuffer> buffer2d;
        ASSERT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Out())),
                  S_OK);
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        EXPECT_EQ(buffer2d->Lock2D(&scanline0, &pitch), E_FAIL);
        BYTE* base = nullptr;
        DWORD length = 0;
        ASSERT_EQ(buffer->Lock(&base, nullptr, &length), S_OK) << "the plain lock still works";
        EXPECT_EQ(length, full);
        buffer->Unlock();
    }
    ASSERT_TRUE(InjectFault(id, Fault::ShortBuffer));
    {
        Read r = ReadOne(c.reader.Get());
        Ref<IMFMediaBuffer> buffer;
        ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
        Ref<IMF2DBuffer> buffer2d;
        EXPECT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Out())),
                  E_NOINTERFACE);
        BYTE* base = nullptr;
        DWORD length = 0;
        ASSERT_EQ(buffer->Lock(&base, nullptr, &length), S_OK);
        EXPECT_EQ(length, full - 16 * 4) << "one row short of |stride| x height";
        buffer->Unlock();
    }
    {
        Read r = ReadOne(c.reader.Get());
        Ref<IMFMediaBuffer> buffer;
        ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
        Ref<IMF2DBuffer> buffer2d;
        EXPECT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Out())),
                  S_OK);
    }
}

TEST_F(Faults, APermanentFaultLastsUntilCleared) {
    const DeviceId id = AddCam();
    ASSERT_TRUE(InjectFault(id, Fault::OpenRefused, kAlways));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Open(u"cam").openResult, MF_E_HW_MFT_FAILED_START_STREAMING);
    }
    ASSERT_TRUE(ClearFaults(id));
    EXPECT_EQ(Open(u"cam").openResult, S_OK);
    EXPECT_FALSE(InjectFault(DeviceId{424242}, Fault::OpenRefused));
}

TEST_F(Faults, AMediaTypeChangeComesWithTheFlagsAndTheNewSizeOnOpenReadersOnly) {
    const DeviceId id = AddCam();
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    ASSERT_EQ(ReadOne(c.reader.Get()).result, S_OK);

    ASSERT_TRUE(ChangeMediaType(id, 24, 10));
    Read changed = ReadOne(c.reader.Get());
    ASSERT_EQ(changed.result, S_OK);
    EXPECT_EQ(changed.flags, DWORD{MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED |
                                   MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED});
    ASSERT_TRUE(changed.sample);
    EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE), (UINT64{24} << 32) | 10);
    EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_DEFAULT_STRIDE), std::nullopt)
        << "the stride is a 32-bit attribute";
    Ref<IMFMediaBuffer> buffer;
    ASSERT_EQ(changed.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
    BYTE* base = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&base, nullptr, &length), S_OK);
    EXPECT_EQ(length, 24u * 4 * 10);
    buffer->Unlock();
    EXPECT_EQ(ReadOne(c.reader.Get()).flags, 0u);

    Connection later = Open(u"cam");
    ASSERT_EQ(AskForRgb32(later.reader.Get()), S_OK);
    EXPECT_EQ(CurrentUint64(later.reader.Get(), MF_MT_FRAME_SIZE), (UINT64{16} << 32) | 8);
    EXPECT_EQ(ReadOne(later.reader.Get()).flags, 0u);
}

TEST_F(Faults, AnUnpluggedDeviceFailsItsReadsAndCannotBeOpenedUntilPluggedBack) {
    const DeviceId id = AddCam();
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    ASSERT_EQ(ReadOne(c.reader.Get()).result, S_OK);

    ASSERT_TRUE(Unplug(id));
    for (int i = 0; i < 2; ++i) {
        Read r = ReadOne(c.reader.Get());
        EXPECT_TRUE(FAILED(r.result));
        EXPECT_EQ(r.flags & MF_SOURCE_READERF_ERROR, DWORD{MF_SOURCE_READERF_ERROR});
        EXPECT_FALSE(r.sample);
    }
    EXPECT_TRUE(FAILED(Open(u"cam").openResult));

    ASSERT_TRUE(Plug(id));
    EXPECT_TRUE(FAILED(ReadOne(c.reader.Get()).result)) << "the old connection stays broken";
    Connection back = Open(u"cam");
    ASSERT_EQ(back.readerResult, S_OK);
    ASSERT_EQ(AskForRgb32(back.reader.Get()), S_OK);
    EXPECT_EQ(ReadOne(back.reader.Get()).result, S_OK);
}

TEST_F(Faults, LostSignalAsStreamTicksDeliversNoSamplesUntilItReturns) {
    const DeviceId id = AddCam();
    Connection c = Open(u"cam");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    ASSERT_TRUE(SetSignal(id, Signal::LostStreamTicks));
    for (int i = 0; i < 3; ++i) {
        Read r = ReadOne(c.reader.Get());
        EXPECT_EQ(r.result, S_OK);
        EXPECT_EQ(r.flags, DWORD{MF_SOURCE_READERF_STREAMTICK});
        EXPECT_FALSE(r.sample);
    }
    const std::uint64_t frames = GetDeviceStats(id).framesDelivered;
    ASSERT_TRUE(SetSignal(id, Signal::Present));
    EXPECT_TRUE(ReadOne(c.reader.Get()).sample);
    EXPECT_EQ(GetDeviceStats(id).framesDelivered, frames + 1);
}

} // namespace
} // namespace mfsim::test
