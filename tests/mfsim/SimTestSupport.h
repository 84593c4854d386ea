// Helpers for the stand-in's tests: an owning interface pointer, a fixture
// that starts COM and Media Foundation and checks the discipline at the end,
// and short ways to open a simulated device and read frames.
#pragma once

#include "mfsim/World.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mfsim::test {

// Owns one reference; Release() on destruction.
template <class T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset() {
        if (p_ != nullptr) {
            std::exchange(p_, nullptr)->Release();
        }
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T** Out() {
        Reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Starts COM and Media Foundation on the test thread, begins with an empty
// world and fails the test when it leaves a discipline problem behind.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
    }
    void TearDown() override {
        EXPECT_EQ(MFShutdown(), S_OK);
        CoUninitialize();
        EXPECT_EQ(DisciplineProblems(), "");
        Reset();
    }
};

inline NativeType Mode(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                       Subtype subtype = Subtype::YUY2) {
    NativeType type;
    type.width = width;
    type.height = height;
    type.frameRate = Ratio{fps, 1};
    type.subtype = subtype;
    return type;
}

inline DeviceSpec Camera(std::u16string name, std::u16string link,
                         std::vector<NativeType> types = {Mode(64, 48, 100)}) {
    DeviceSpec deviceSpec;
    deviceSpec.friendlyName = std::move(name);
    deviceSpec.symbolicLink = std::move(link);
    deviceSpec.nativeTypes = std::move(types);
    return deviceSpec;
}

struct Connection {
    Ref<IMFMediaSource> source;
    Ref<IMFSourceReader> reader;
    HRESULT openResult = E_FAIL;
    HRESULT readerResult = E_FAIL;

    Connection() = default;
    Connection(Connection&&) = default;
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        reader.Reset();
        if (source) {
            source->Shutdown();
        }
    }
};

// Opens the device by its link and creates a reader with the settings the
// capture code uses (video processing on, low latency, converters allowed).
inline Connection Open(const std::u16string& link, bool videoProcessing = true) {
    Connection c;
    Ref<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(attributes.Out(), 2), S_OK);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
    c.openResult = MFCreateDeviceSource(attributes.Get(), c.source.Out());
    if (FAILED(c.openResult)) {
        return c;
    }
    Ref<IMFAttributes> settings;
    EXPECT_EQ(MFCreateAttributes(settings.Out(), 2), S_OK);
    settings->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, videoProcessing ? 1 : 0);
    settings->SetUINT32(MF_LOW_LATENCY, 1);
    settings->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, 0);
    c.readerResult =
        MFCreateSourceReaderFromMediaSource(c.source.Get(), settings.Get(), c.reader.Out());
    return c;
}

inline HRESULT AskForRgb32(IMFSourceReader* reader) {
    Ref<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.Out()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get());
}

struct Read {
    HRESULT result = E_FAIL;
    DWORD flags = 0;
    LONGLONG timestamp = -1;
    Ref<IMFSample> sample;
};

inline Read ReadOne(IMFSourceReader* reader) {
    Read r;
    DWORD stream = 0;
    r.result = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream, &r.flags,
                                  &r.timestamp, r.sample.Out());
    return r;
}

inline std::uint64_t FrameNumber(IMFSample* sample) {
    UINT64 number = 0;
    EXPECT_EQ(sample->GetUINT64(kSampleFrameNumber, &number), S_OK);
    return number;
}

// The current output type's packed attribute, or nothing.
inline std::optional<UINT64> CurrentUint64(IMFSourceReader* reader, REFGUID key) {
    Ref<IMFMediaType> type;
    if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.Out()))) {
        return std::nullopt;
    }
    UINT64 value = 0;
    if (FAILED(type->GetUINT64(key, &value))) {
        return std::nullopt;
    }
    return value;
}

} // namespace mfsim::test
