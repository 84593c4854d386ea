// The source reader: native modes, the RGB32 output type and the pixels of
// delivered frames in every memory layout a device can have.
#include "SimTestSupport.h"

namespace mfsim::test {
namespace {

struct Copied {
    bool via2D = false;
    bool refused = false;
    std::vector<std::uint8_t> pixels; // top row first, width x 4 bytes per row
};

// Copies a frame out the way the capture code does: through IMF2DBuffer
// when offered, else through Lock with the stride of the output type
// (negative: bottom row first in memory).
Copied CopyOut(IMFSample* sample, std::uint32_t width, std::uint32_t height, LONG stride) {
    Copied out;
    Ref<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
    if (!buffer) {
        out.refused = true;
        return out;
    }
    const std::size_t rowBytes = std::size_t{width} * 4;
    out.pixels.resize(rowBytes * height);
    Ref<IMF2DBuffer> buffer2d;
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    if (SUCCEEDED(
            buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Out()))) &&
        SUCCEEDED(buffer2d->Lock2D(&scanline0, &pitch))) {
        for (std::uint32_t r = 0; r < height; ++r) {
            std::memcpy(out.pixels.data() + r * rowBytes, scanline0 + std::ptrdiff_t{pitch} * r,
                        rowBytes);
        }
        EXPECT_EQ(buffer2d->Unlock2D(), S_OK);
        out.via2D = true;
        return out;
    }
    BYTE* base = nullptr;
    DWORD maxLength = 0;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&base, &maxLength, &length), S_OK);
    const std::size_t step = static_cast<std::size_t>(stride < 0 ? -std::int64_t{stride} : stride);
    if (step < rowBytes || length < step * height) {
        out.refused = true;
    } else {
        const BYTE* first = stride < 0 ? base + (height - 1) * step : base;
        for (std::uint32_t r = 0; r < height; ++r) {
            std::memcpy(out.pixels.data() + r * rowBytes, first + std::ptrdiff_t{stride} * r,
                        rowBytes);
        }
    }
    EXPECT_EQ(buffer->Unlock(), S_OK);
    return out;
}

// B, G, R of the pixel at (x, y) of a top-down picture.
std::array<int, 3> Pixel(const std::vector<std::uint8_t>& p, std::uint32_t width, std::uint32_t x,
                         std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {p[i], p[i + 1], p[i + 2]};
}

class Reader : public SimTest {};

TEST_F(Reader, ListsEveryNativeModeAsGivenThenNoMoreTypes) {
    NativeType noRate = Mode(640, 480, 0, Subtype::NV12);
    noRate.frameRate.reset();
    noRate.pixelAspect = Ratio{4, 3};
    NativeType noSubtype = Mode(320, 240, 15);
    noSubtype.subtype.reset();
    NativeType noSize = Mode(0, 0, 30);
    noSize.omitFrameSize = true;
    const std::vector<NativeType> modes = {Mode(1920, 1080, 30, Subtype::MJPG), noRate, noSubtype,
                                           noSize, Mode(0, 720, 60, Subtype::HEVC)};
    AddDevice(Camera(u"Cam", u"link", modes));
    Connection c = Open(u"link");
    ASSERT_EQ(c.readerResult, S_OK);

    for (DWORD j = 0; j < modes.size(); ++j) {
        SCOPED_TRACE(j);
        Ref<IMFMediaType> type;
        ASSERT_EQ(c.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, j, type.Out()),
                  S_OK);
        const NativeType& m = modes[j];
        GUID major = GUID_NULL;
        GUID subtype = GUID_NULL;
        UINT64 size = 0;
        UINT64 rate = 0;
        UINT64 aspect = 0;
        EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
        EXPECT_EQ(major, MFMediaType_Video);
        EXPECT_EQ(SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)), m.subtype.has_value());
        if (m.subtype) {
            EXPECT_EQ(subtype, SubtypeGuid(*m.subtype));
        }
        EXPECT_EQ(SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)), !m.omitFrameSize);
        if (!m.omitFrameSize) {
            EXPECT_EQ(size, (UINT64{m.width} << 32) | m.height);
        }
        EXPECT_EQ(SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)), m.frameRate.has_value());
        EXPECT_EQ(SUCCEEDED(type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &aspect)),
                  m.pixelAspect.has_value());
    }
    Ref<IMFMediaType> beyond;
    EXPECT_EQ(c.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 5, beyond.Out()),
              MF_E_NO_MORE_TYPES);
    EXPECT_EQ(c.reader->GetNativeMediaType(1, 0, beyond.Out()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_FALSE(beyond);
}

TEST_F(Reader, Rgb32OutputTypeReportsSizeRateStrideAndAspectAsTheDeviceSays) {
    struct Case {
        StrideLayout layout;
        std::optional<Ratio> rate;
        std::optional<Ratio> aspect;
        std::optional<LONG> stride;
    };
    const Case cases[] = {
        {StrideLayout::TopDown, Ratio{30000, 1001}, std::nullopt, 1280 * 4},
        {StrideLayout::BottomUp, Ratio{25, 1}, Ratio{10, 11}, -1280 * 4},
        {StrideLayout::Unreported, std::nullopt, Ratio{1, 1}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.layout));
        Reset();
        NativeType mode = Mode(1280, 720, 0, Subtype::MJPG);
        mode.frameRate = k.rate;
        mode.pixelAspect = k.aspect;
        DeviceSpec deviceSpec = Camera(u"Cam", u"link", {mode});
        deviceSpec.stride = k.layout;
        const DeviceId id = AddDevice(deviceSpec);
        Connection c = Open(u"link");
        ASSERT_EQ(c.readerResult, S_OK);
        ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
        EXPECT_TRUE(GetDeviceStats(id).rgb32Output);
        EXPECT_TRUE(GetDeviceStats(id).lastReader.lowLatency);

        Ref<IMFMediaType> current;
        ASSERT_EQ(c.reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.Out()),
                  S_OK);
        GUID subtype = GUID_NULL;
        UINT64 size = 0;
        UINT64 rate = 0;
        UINT64 aspect = 0;
        UINT32 stride = 0;
        EXPECT_EQ(current->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_EQ(subtype, MFVideoFormat_RGB32);
        EXPECT_EQ(current->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
        EXPECT_EQ(size, (UINT64{1280} << 32) | 720);
        ASSERT_EQ(SUCCEEDED(current->GetUINT64(MF_MT_FRAME_RATE, &rate)), k.rate.has_value());
        if (k.rate) {
            EXPECT_EQ(rate, (UINT64{k.rate->numerator} << 32) | k.rate->denominator);
        }
        ASSERT_EQ(SUCCEEDED(current->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &aspect)),
                  k.aspect.has_value());
        ASSERT_EQ(SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)),
                  k.stride.has_value());
        if (k.stride) {
            EXPECT_EQ(static_cast<LONG>(stride), *k.stride);
        }
    }
}

TEST_F(Reader, Rgb32NeedsVideoProcessingUnlessTheDeviceDeliversRgb32) {
    AddDevice(Camera(u"Yuv", u"yuv", {Mode(64, 48, 30, Subtype::YUY2)}));
    AddDevice(Camera(u"Rgb", u"rgb", {Mode(64, 48, 30, Subtype::RGB32)}));
    Connection yuv = Open(u"yuv", /*videoProcessing=*/false);
    Connection rgb = Open(u"rgb", /*videoProcessing=*/false);
    ASSERT_EQ(yuv.readerResult, S_OK);
    ASSERT_EQ(rgb.readerResult, S_OK);
    EXPECT_EQ(AskForRgb32(yuv.reader.Get()), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(AskForRgb32(rgb.reader.Get()), S_OK);

    Ref<IMFMediaType> partial;
    ASSERT_EQ(MFCreateMediaType(partial.Out()), S_OK);
    partial->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    EXPECT_EQ(rgb.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                              partial.Get()),
              MF_E_INVALIDMEDIATYPE)
        << "a type without a major type is refused";
    EXPECT_EQ(
        rgb.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, nullptr),
        E_POINTER);
}

TEST_F(Reader, SelectingANativeModeChangesTheDeliveredSize) {
    const DeviceId id = AddDevice(Camera(
        u"Cam", u"link", {Mode(64, 48, 200), Mode(32, 16, 200, Subtype::MJPG), Mode(8, 8, 200)}));
    Connection c = Open(u"link");
    ASSERT_EQ(c.readerResult, S_OK);
    EXPECT_EQ(GetDeviceStats(id).nativeTypeSet, -1);

    Ref<IMFMediaType> second;
    ASSERT_EQ(c.reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1, second.Out()),
              S_OK);
    ASSERT_EQ(
        c.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, second.Get()),
        S_OK);
    EXPECT_EQ(GetDeviceStats(id).nativeTypeSet, 1);
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE), (UINT64{32} << 32) | 16);
    Read r = ReadOne(c.reader.Get());
    ASSERT_EQ(r.result, S_OK);
    EXPECT_EQ(GetDeviceStats(id).lastFrameWidth, 32u);

    // A type that matches no native mode is refused and changes nothing.
    Ref<IMFMediaType> foreign;
    ASSERT_EQ(MFCreateMediaType(foreign.Out()), S_OK);
    foreign->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    foreign->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    foreign->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{8} << 32) | 8);
    EXPECT_EQ(
        c.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, foreign.Get()),
        MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(GetDeviceStats(id).nativeTypeSet, 1);
}

TEST_F(Reader, DefaultModeIsTheDevicesChoiceUntilTheReaderSelectsOne) {
    DeviceSpec deviceSpec = Camera(u"Cam", u"link", {Mode(64, 48, 30), Mode(16, 12, 30)});
    deviceSpec.defaultType = 1;
    AddDevice(deviceSpec);
    Connection c = Open(u"link");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE), (UINT64{16} << 32) | 12);
}

struct LayoutCase {
    const char* what;
    StrideLayout layout;
    bool has2D;
    std::uint32_t padding;
    PictureMode picture;
};

void PrintTo(const LayoutCase& k, std::ostream* os) {
    *os << k.what;
}

class ReaderPixels : public SimTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ReaderPixels, FramesComeOutTopRowFirstThroughEitherLockWithTheDocumentedMarkers) {
    const LayoutCase& k = GetParam();
    const std::uint32_t w = 96;
    const std::uint32_t h = 64;
    DeviceSpec deviceSpec = Camera(u"Pixel Cam", u"px", {Mode(w, h, 500, Subtype::NV12)});
    deviceSpec.stride = k.layout;
    deviceSpec.has2DBuffer = k.has2D;
    deviceSpec.rowPadding = k.padding;
    deviceSpec.picture = k.picture;
    const DeviceId id = AddDevice(deviceSpec);
    Connection c = Open(u"px");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    Ref<IMFMediaType> current;
    ASSERT_EQ(c.reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.Out()),
              S_OK);
    UINT32 stride32 = 0;
    const LONG stride = SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride32))
                            ? static_cast<LONG>(stride32)
                            : -static_cast<LONG>(w * 4); // the capture code's assumption

    for (int frame = 0; frame < 3; ++frame) { // also covers reused buffers
        Read r = ReadOne(c.reader.Get());
        ASSERT_EQ(r.result, S_OK);
        ASSERT_TRUE(r.sample);
        const std::uint64_t number = FrameNumber(r.sample.Get());
        Copied copied = CopyOut(r.sample.Get(), w, h, stride);
        ASSERT_FALSE(copied.refused);
        EXPECT_EQ(copied.via2D, k.has2D);
        EXPECT_TRUE(copied.pixels == ExpectedPicture(id, number, w, h)) << "frame " << number;
        EXPECT_EQ(Pixel(copied.pixels, w, 0, 0), (std::array<int, 3>{0, 0, 255}));     // red
        EXPECT_EQ(Pixel(copied.pixels, w, w - 1, 0), (std::array<int, 3>{0, 255, 0})); // green
        EXPECT_EQ(Pixel(copied.pixels, w, 0, h - 1), (std::array<int, 3>{255, 0, 0})); // blue
        EXPECT_EQ(Pixel(copied.pixels, w, w - 1, h - 1), (std::array<int, 3>{255, 255, 255}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderPixels,
    ::testing::Values(
        LayoutCase{"TopDown2D", StrideLayout::TopDown, true, 0, PictureMode::MovingPattern},
        LayoutCase{"BottomUp2D", StrideLayout::BottomUp, true, 0, PictureMode::MovingPattern},
        LayoutCase{"TopDownPadded2D", StrideLayout::TopDown, true, 32, PictureMode::FastPattern},
        LayoutCase{"BottomUpPadded2D", StrideLayout::BottomUp, true, 12,
                   PictureMode::MovingPattern},
        LayoutCase{"TopDownLockOnly", StrideLayout::TopDown, false, 0, PictureMode::FastPattern},
        LayoutCase{"BottomUpLockOnly", StrideLayout::BottomUp, false, 0,
                   PictureMode::MovingPattern},
        LayoutCase{"UnreportedLockOnly", StrideLayout::Unreported, false, 0,
                   PictureMode::MovingPattern},
        LayoutCase{"Unreported2D", StrideLayout::Unreported, true, 0, PictureMode::FastPattern}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(Reader, LockOnAPaddedTwoDimensionalBufferGivesTightRowsAtTheReportedStride) {
    const std::uint32_t w = 40;
    const std::uint32_t h = 30;
    DeviceSpec deviceSpec = Camera(u"Pad", u"pad", {Mode(w, h, 500)});
    deviceSpec.stride = StrideLayout::BottomUp;
    deviceSpec.rowPadding = 64;
    const DeviceId id = AddDevice(deviceSpec);
    Connection c = Open(u"pad");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    Read r = ReadOne(c.reader.Get());
    ASSERT_EQ(r.result, S_OK);

    Ref<IMFMediaBuffer> buffer;
    ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
    Ref<IMF2DBuffer> buffer2d;
    ASSERT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(buffer2d.Out())),
              S_OK);
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(buffer2d->Lock2D(&scanline0, &pitch), S_OK);
    EXPECT_EQ(pitch, -static_cast<LONG>(w * 4 + 64));
    ASSERT_EQ(buffer2d->Unlock2D(), S_OK);

    BYTE* base = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&base, nullptr, &length), S_OK);
    EXPECT_EQ(length, w * 4 * h);
    const std::vector<std::uint8_t> expected =
        ExpectedPicture(id, FrameNumber(r.sample.Get()), w, h);
    // Bottom row first in memory.
    EXPECT_EQ(std::memcmp(base, expected.data() + (h - 1) * w * 4, w * 4), 0);
    EXPECT_EQ(std::memcmp(base + (h - 1) * w * 4, expected.data(), w * 4), 0);
    ASSERT_EQ(buffer->Unlock(), S_OK);
}

TEST_F(Reader, FixedPictureIsDeliveredScaledToTheFrameSize) {
    // A 2 x 2 picture: four distinct quadrants after scaling to 8 x 6.
    const std::vector<std::uint8_t> quad = {10, 20, 30, 255, 40,  50,  60,  255,
                                            70, 80, 90, 255, 100, 110, 120, 255};
    DeviceSpec deviceSpec = Camera(u"Still", u"still", {Mode(8, 6, 500)});
    deviceSpec.stride = StrideLayout::BottomUp;
    const DeviceId id = AddDevice(deviceSpec);
    EXPECT_FALSE(SetFixedPicture(id, 3, 2, quad)) << "size mismatch";
    ASSERT_TRUE(SetFixedPicture(id, 2, 2, quad));
    Connection c = Open(u"still");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    Read r = ReadOne(c.reader.Get());
    ASSERT_EQ(r.result, S_OK);
    const Copied copied = CopyOut(r.sample.Get(), 8, 6, -32);
    EXPECT_EQ(Pixel(copied.pixels, 8, 0, 0), (std::array<int, 3>{10, 20, 30}));
    EXPECT_EQ(Pixel(copied.pixels, 8, 7, 2), (std::array<int, 3>{40, 50, 60}));
    EXPECT_EQ(Pixel(copied.pixels, 8, 3, 3), (std::array<int, 3>{70, 80, 90}));
    EXPECT_EQ(Pixel(copied.pixels, 8, 7, 5), (std::array<int, 3>{100, 110, 120}));
}

TEST_F(Reader, DifferentDevicesShowDifferentPictures) {
    const DeviceId a = AddDevice(Camera(u"Alpha", u"a"));
    const DeviceId b = AddDevice(Camera(u"Bravo", u"b"));
    EXPECT_NE(ExpectedPicture(a, 1, 64, 48), ExpectedPicture(b, 1, 64, 48));
    EXPECT_NE(ExpectedPicture(a, 1, 64, 48), ExpectedPicture(a, 2, 64, 48)) << "it moves";
    EXPECT_TRUE(ExpectedPicture(DeviceId{9999}, 1, 4, 4).empty());
}

TEST_F(Reader, ZeroSizedModesAreReportedAndDeliverEmptyFrames) {
    AddDevice(Camera(u"Zero", u"zero", {Mode(0, 0, 500)}));
    Connection c = Open(u"zero");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    EXPECT_EQ(CurrentUint64(c.reader.Get(), MF_MT_FRAME_SIZE), UINT64{0});
    Read r = ReadOne(c.reader.Get());
    ASSERT_EQ(r.result, S_OK);
    Ref<IMFMediaBuffer> buffer;
    ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.Out()), S_OK);
    BYTE* base = nullptr;
    DWORD length = 99;
    ASSERT_EQ(buffer->Lock(&base, nullptr, &length), S_OK);
    EXPECT_NE(base, nullptr);
    EXPECT_EQ(length, 0u);
    buffer->Unlock();
}

TEST_F(Reader, AbsurdFrameSizesFailTheReadInsteadOfExhaustingMemory) {
    AddDevice(Camera(u"Huge", u"huge", {Mode(65535, 65535, 500)}));
    Connection c = Open(u"huge");
    ASSERT_EQ(AskForRgb32(c.reader.Get()), S_OK);
    Read r = ReadOne(c.reader.Get());
    EXPECT_EQ(r.result, E_OUTOFMEMORY);
    EXPECT_EQ(r.flags & MF_SOURCE_READERF_ERROR, DWORD{MF_SOURCE_READERF_ERROR});
    EXPECT_FALSE(r.sample);
}

TEST_F(Reader, EachDeliveredFrameKeepsTheMomentReadSampleReturnedItForItsLast64Frames) {
    const DeviceId id = AddDevice(Camera(u"Cam", u"link", {Mode(64, 48, 1000)}));
    Connection c = Open(u"link");
    ASSERT_EQ(c.readerResult, S_OK);
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::vector<std::uint64_t> frames;
    for (int i = 0; i < 70; ++i) {
        const std::int64_t before = nowNs();
        Read r = ReadOne(c.reader.Get());
        const std::int64_t after = nowNs();
        ASSERT_EQ(r.result, S_OK);
        ASSERT_TRUE(r.sample);
        const std::uint64_t frame = FrameNumber(r.sample.Get());
        frames.push_back(frame);
        const std::optional<std::int64_t> delivered = FrameDeliveryTime(id, frame);
        ASSERT_TRUE(delivered.has_value());
        EXPECT_GE(*delivered, before);
        EXPECT_LE(*delivered, after);
    }
    EXPECT_FALSE(FrameDeliveryTime(id, frames[0]).has_value()); // 70 frames later: forgotten
    EXPECT_TRUE(FrameDeliveryTime(id, frames[70 - 64]).has_value());
    EXPECT_FALSE(FrameDeliveryTime(id, frames.back() + 1).has_value());
    EXPECT_FALSE(FrameDeliveryTime(id + 1000, frames.back()).has_value());
}

} // namespace
} // namespace mfsim::test
