// Compile check of every Media Foundation, COM and text-conversion call the
// capture backend makes, written the way the backend writes them. Built
// against the Windows headers in the cross build and against the stand-in in
// the Linux test build, so a signature that differs between the two fails one
// of the builds. Nothing here is called.
#include "capture/mf/MFPlatform.h"

#include <cstring>
#include <string>

namespace zelvane::wincheck {

WString Utf8ToWideCalls(const std::string& text) {
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (needed <= 1) {
        return {};
    }
    WString wide(static_cast<size_t>(needed - 1), WCHAR{0});
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), needed);
    return wide;
}

std::string WideToUtf8Calls(const WCHAR* wide) {
    if (wide == nullptr) {
        return {};
    }
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) {
        return {};
    }
    std::string text(static_cast<size_t>(needed - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), needed, nullptr, nullptr);
    return text;
}

int ListingCalls() {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT mf = MFStartup(MF_VERSION, MFSTARTUP_LITE);
    int listed = 0;
    IMFAttributes* attributes = nullptr;
    if (SUCCEEDED(MFCreateAttributes(&attributes, 1))) {
        attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        IMFActivate** devices = nullptr;
        UINT32 count = 0;
        if (SUCCEEDED(MFEnumDeviceSources(attributes, &devices, &count)) && devices != nullptr) {
            for (UINT32 i = 0; i < count; ++i) {
                WCHAR* name = nullptr;
                WCHAR* link = nullptr;
                UINT32 length = 0;
                devices[i]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name,
                                               &length);
                devices[i]->GetAllocatedString(
                    MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link, &length);
                listed +=
                    static_cast<int>(WideToUtf8Calls(name).size() + WideToUtf8Calls(link).size());
                CoTaskMemFree(name);
                CoTaskMemFree(link);
                devices[i]->Release();
                devices[i] = nullptr;
            }
            CoTaskMemFree(devices);
        }
        attributes->Release();
    }
    if (SUCCEEDED(mf)) {
        MFShutdown();
    }
    if (SUCCEEDED(co)) {
        CoUninitialize();
    }
    return listed;
}

bool ConnectionCalls(const WString& symbolicLink, unsigned char* out, size_t outBytes) {
    IMFAttributes* attributes = nullptr;
    if (FAILED(MFCreateAttributes(&attributes, 2))) {
        return false;
    }
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                          symbolicLink.c_str());
    IMFMediaSource* source = nullptr;
    const HRESULT opened = MFCreateDeviceSource(attributes, &source);
    attributes->Release();
    if (FAILED(opened) || source == nullptr) {
        return false;
    }

    IMFAttributes* settings = nullptr;
    MFCreateAttributes(&settings, 2);
    if (settings != nullptr) {
        settings->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
        settings->SetUINT32(MF_LOW_LATENCY, 1);
        settings->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, 0);
    }
    IMFSourceReader* reader = nullptr;
    const HRESULT created = MFCreateSourceReaderFromMediaSource(source, settings, &reader);
    if (settings != nullptr) {
        settings->Release();
    }
    bool copied = false;
    if (SUCCEEDED(created) && reader != nullptr) {
        const DWORD stream = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
        IMFMediaType* native = nullptr;
        for (DWORD j = 0; SUCCEEDED(reader->GetNativeMediaType(stream, j, &native)); ++j) {
            UINT64 packed = 0;
            GUID subtype = GUID_NULL;
            native->GetUINT64(MF_MT_FRAME_SIZE, &packed);
            native->GetUINT64(MF_MT_FRAME_RATE, &packed);
            native->GetGUID(MF_MT_SUBTYPE, &subtype);
            const bool compressed = subtype == MFVideoFormat_MJPG ||
                                    subtype == MFVideoFormat_H264 || subtype == MFVideoFormat_HEVC;
            if (!compressed && j == 0) {
                reader->SetCurrentMediaType(stream, nullptr, native);
            }
            native->Release();
            native = nullptr;
        }

        // The native YCbCr request made before the 32-bit RGB fallback.
        IMFMediaType* request = nullptr;
        if (SUCCEEDED(MFCreateMediaType(&request))) {
            request->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            const GUID subtypes[] = {MFVideoFormat_YUY2, MFVideoFormat_UYVY, MFVideoFormat_NV12};
            for (const GUID& subtype : subtypes) {
                request->SetGUID(MF_MT_SUBTYPE, subtype);
                if (SUCCEEDED(reader->SetCurrentMediaType(stream, nullptr, request))) {
                    break;
                }
            }
            request->Release();
        }

        IMFMediaType* rgb = nullptr;
        if (SUCCEEDED(MFCreateMediaType(&rgb))) {
            rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
            reader->SetCurrentMediaType(stream, nullptr, rgb);
            rgb->Release();
        }

        IMFMediaType* current = nullptr;
        UINT32 strideBits = 0;
        UINT64 size = 0;
        UINT64 aspect = 0;
        UINT32 matrix = MFVideoTransferMatrix_Unknown;
        UINT32 range = MFNominalRange_Unknown;
        if (SUCCEEDED(reader->GetCurrentMediaType(stream, &current))) {
            current->GetUINT64(MF_MT_FRAME_SIZE, &size);
            current->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &aspect);
            current->GetUINT32(MF_MT_DEFAULT_STRIDE, &strideBits);
            current->GetUINT32(MF_MT_YUV_MATRIX, &matrix);
            current->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &range);
            current->Release();
        }
        const bool described =
            matrix <= MFVideoTransferMatrix_SMPTE240M && range <= MFNominalRange_16_235;
        const LONG stride = static_cast<LONG>(strideBits);

        DWORD actualStream = 0;
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        IMFSample* sample = nullptr;
        const HRESULT read =
            reader->ReadSample(stream, 0, &actualStream, &flags, &timestamp, &sample);
        const bool failed = FAILED(read) || (flags & MF_SOURCE_READERF_ERROR) != 0 ||
                            (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0;
        const bool changed = (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0;
        UINT64 deviceStamp = 0;
        if (sample != nullptr &&
            SUCCEEDED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &deviceStamp))) {
            const MFTIME now = MFGetSystemTime();
            copied = described && now >= static_cast<MFTIME>(deviceStamp);
        }
        if (!failed && !changed && sample != nullptr) {
            IMFMediaBuffer* buffer = nullptr;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) && buffer != nullptr) {
                IMF2DBuffer* buffer2d = nullptr;
                BYTE* scanline0 = nullptr;
                LONG pitch = 0;
                if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer,
                                                     reinterpret_cast<void**>(&buffer2d))) &&
                    SUCCEEDED(buffer2d->Lock2D(&scanline0, &pitch))) {
                    DWORD validLength = 0;
                    buffer->GetCurrentLength(&validLength);
                    std::memcpy(out, scanline0, validLength < outBytes ? validLength : outBytes);
                    buffer2d->Unlock2D();
                    copied = true;
                } else {
                    BYTE* base = nullptr;
                    DWORD maxLength = 0;
                    DWORD currentLength = 0;
                    if (SUCCEEDED(buffer->Lock(&base, &maxLength, &currentLength))) {
                        copied = stride != 0 && currentLength >= outBytes;
                        if (copied) {
                            std::memcpy(out, base, outBytes);
                        }
                        buffer->Unlock();
                    }
                }
                if (buffer2d != nullptr) {
                    buffer2d->Release();
                }
                buffer->Release();
            }
        }
        if (sample != nullptr) {
            sample->Release();
        }
        reader->Release();
    }
    source->Shutdown();
    source->Release();
    return copied;
}

} // namespace zelvane::wincheck
