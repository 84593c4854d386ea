// The native YCbCr output of the simulated devices: output requests and
// their record, the encoded pictures in YUY2, UYVY and NV12, stated strides,
// matrix and range, and the samples' device time stamps.
#include "SimTestSupport.h"

namespace mfsim::test {
namespace {

using NativeOutputTest = SimTest;

HRESULT AskForSubtype(IMFSourceReader* reader, REFGUID subtype) {
    Ref<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.Out()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get());
}

// The bytes of one delivered frame, as Lock shows them.
std::vector<std::uint8_t> Bytes(IMFSample* sample) {
    Ref<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
    BYTE* base = nullptr;
    DWORD maxLength = 0;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&base, &maxLength, &length), S_OK);
    std::vector<std::uint8_t> bytes(base, base + length);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    return bytes;
}

TEST_F(NativeOutputTest, OnlyTheCurrentModesOwnSubtypeIsGrantedAndEveryRequestIsRecorded) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {Mode(64, 48, 100, Subtype::NV12)}));
    Connection c = Open(u"cam");
    ASSERT_EQ(c.readerResult, S_OK);
    EXPECT_EQ(AskForSubtype(c.reader.Get(), MFVideoFormat_YUY2), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(AskForSubtype(c.reader.Get(), MFVideoFormat_NV12), S_OK);
    EXPECT_FALSE(GetDeviceStats(id).rgb32Output);
    InjectFault(id, Fault::NativeOutputRefused);
    EXPECT_EQ(AskForSubtype(c.reader.Get(), MFVideoFormat_NV12), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    EXPECT_EQ(GetDeviceStats(id).outputRequests,
              (std::vector<Subtype>{Subtype::YUY2, Subtype::NV12, Subtype::NV12, Subtype::RGB32}));
    EXPECT_TRUE(GetDeviceStats(id).rgb32Output);
}

// A flat picture of one colour encodes to known bytes: BT.601 video range
// below 720 lines, BT.709 from 720 up, what the type states otherwise.
TEST_F(NativeOutputTest, PicturesAreEncodedInEachLayoutWithTheStatedOrDefaultMatrixAndRange) {
    // R 200, G 100, B 50.
    const struct {
        const char* what;
        Subtype subtype;
        std::uint32_t height;
        std::optional<std::uint32_t> matrix;
        std::optional<std::uint32_t> range;
        std::array<std::uint8_t, 3> ycbcr;
    } cases[] = {
        // Y = 16 + 219 (0.299 R + 0.587 G + 0.114 B) / 255, and so on.
        {"YUY2 601 video", Subtype::YUY2, 48, std::nullopt, std::nullopt, {123, 91, 175}},
        {"UYVY 601 video", Subtype::UYVY, 48, std::nullopt, std::nullopt, {123, 91, 175}},
        {"NV12 601 video", Subtype::NV12, 48, std::nullopt, std::nullopt, {123, 91, 175}},
        {"YUY2 709 by height", Subtype::YUY2, 720, std::nullopt, std::nullopt, {117, 96, 174}},
        {"NV12 709 stated",
         Subtype::NV12,
         48,
         MFVideoTransferMatrix_BT709,
         std::nullopt,
         {117, 96, 174}},
        {"UYVY 601 full range",
         Subtype::UYVY,
         48,
         std::nullopt,
         MFNominalRange_0_255,
         {124, 86, 182}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        Reset();
        NativeType type = Mode(64, t.height, 100, t.subtype);
        type.yuvMatrix = t.matrix;
        type.nominalRange = t.range;
        const DeviceId id = AddDevice(Camera(u"Cam", u"cam", {type}));
        std::vector<std::uint8_t> bgrx;
        for (int i = 0; i < 4; ++i) {
            bgrx.insert(bgrx.end(), {50, 100, 200, 255});
        }
        ASSERT_TRUE(SetFixedPicture(id, 2, 2, bgrx));
        Connection c = Open(u"cam");
        ASSERT_EQ(c.readerResult, S_OK);
        const Read r = ReadOne(c.reader.Get());
        ASSERT_EQ(r.result, S_OK);
        ASSERT_TRUE(r.sample);
        const std::vector<std::uint8_t> bytes = Bytes(r.sample.Get());
        const auto [y, cb, cr] = t.ycbcr;
        switch (t.subtype) {
        case Subtype::YUY2:
            ASSERT_EQ(bytes.size(), std::size_t{64} * 2 * t.height);
            EXPECT_EQ(bytes[0], y);
            EXPECT_EQ(bytes[1], cb);
            EXPECT_EQ(bytes[2], y);
            EXPECT_EQ(bytes[3], cr);
            break;
        case Subtype::UYVY:
            ASSERT_EQ(bytes.size(), std::size_t{64} * 2 * t.height);
            EXPECT_EQ(bytes[0], cb);
            EXPECT_EQ(bytes[1], y);
            EXPECT_EQ(bytes[2], cr);
            EXPECT_EQ(bytes[3], y);
            break;
        default:
            ASSERT_EQ(bytes.size(), std::size_t{64} * t.height * 3 / 2);
            EXPECT_EQ(bytes[0], y);
            EXPECT_EQ(bytes[std::size_t{64} * t.height], cb);
            EXPECT_EQ(bytes[std::size_t{64} * t.height + 1], cr);
            break;
        }
        const std::size_t rowBytes = t.subtype == Subtype::NV12 ? 64 : 128;
        Ref<IMFMediaType> current;
        ASSERT_EQ(c.reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.Out()),
                  S_OK);
        UINT32 stated = 0;
        EXPECT_EQ(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stated), S_OK);
        EXPECT_EQ(stated, rowBytes);
    }
}

TEST_F(NativeOutputTest, SamplesCarryTheirCaptureTimeOnTheSystemClockUnlessTheDeviceHasNone) {
    DeviceSpec stamped = Camera(u"Cam", u"stamped");
    stamped.captureLatency = std::chrono::milliseconds(30);
    DeviceSpec unstamped = Camera(u"Cam", u"unstamped");
    unstamped.sampleTimes = false;
    AddDevice(stamped);
    AddDevice(unstamped);
    Connection a = Open(u"stamped");
    Connection b = Open(u"unstamped");
    const Read ra = ReadOne(a.reader.Get());
    const MFTIME now = MFGetSystemTime();
    const Read rb = ReadOne(b.reader.Get());
    ASSERT_TRUE(ra.sample && rb.sample);
    UINT64 stamp = 0;
    ASSERT_EQ(ra.sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &stamp), S_OK);
    EXPECT_LE(static_cast<MFTIME>(stamp), now - 300'000); // at least 30 ms old
    EXPECT_GT(static_cast<MFTIME>(stamp), now - 50'000'000);
    EXPECT_EQ(rb.sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &stamp),
              MF_E_ATTRIBUTENOTFOUND);
}

} // namespace
} // namespace mfsim::test
