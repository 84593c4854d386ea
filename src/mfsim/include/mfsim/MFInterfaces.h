// Media Foundation interfaces, constants and functions as the Linux stand-in
// declares them: the subset the capture code calls, with the signatures of
// the real ones, so that one source compiles against either.
//
// Interfaces follow COM rules: objects are created by the functions below or
// by other objects, each obtained pointer is released exactly once with
// Release(), and QueryInterface hands out a further counted pointer. The
// destructors are protected: an interface pointer cannot be deleted.
// Every object is free-threaded (any thread may call it), as the real ones.
#pragma once

#include "mfsim/WinTypes.h"

struct ZV_MFSIM_API IUnknown {
    // S_OK and a counted pointer for a supported interface; E_NOINTERFACE and
    // null otherwise; E_POINTER for a null ppvObject.
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ZV_MFSIM_API IMFAttributes : IUnknown {
    // Getters fail with MF_E_ATTRIBUTENOTFOUND for a missing key and
    // MF_E_INVALIDTYPE for a key of another type, leaving the output untouched.
    virtual HRESULT GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
    virtual HRESULT GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
    virtual HRESULT GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
    // A CoTaskMemFree-owned, zero-terminated copy; pcchLength (may be null)
    // receives its length without the terminator.
    virtual HRESULT GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) = 0;
    virtual HRESULT SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
    virtual HRESULT SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
    virtual HRESULT SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
    virtual HRESULT SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;

protected:
    ~IMFAttributes() = default;
};

// A device entry of MFEnumDeviceSources; its attributes name the device.
struct ZV_MFSIM_API IMFActivate : IMFAttributes {
protected:
    ~IMFActivate() = default;
};

struct ZV_MFSIM_API IMFMediaType : IMFAttributes {
protected:
    ~IMFMediaType() = default;
};

struct ZV_MFSIM_API IMFMediaSource : IUnknown {
    // Ends the use of the device. Callable from any thread, also while
    // another thread is blocked in IMFSourceReader::ReadSample on this
    // source: that read returns MF_E_SHUTDOWN promptly. Later calls on the
    // source or its reader fail with MF_E_SHUTDOWN.
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaSource() = default;
};

struct ZV_MFSIM_API IMFMediaBuffer : IUnknown {
    // Contiguous view of the buffer: rows at MF_MT_DEFAULT_STRIDE, in memory
    // order (bottom row first for a negative stride).
    virtual HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT Unlock() = 0;
    // Bytes of valid data: what Lock reports as the current length. For a
    // 2-D buffer whose rows are padded that is the length of the contiguous
    // (tight) view, not of the padded memory Lock2D exposes.
    virtual HRESULT GetCurrentLength(DWORD* pcbCurrentLength) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

struct ZV_MFSIM_API IMF2DBuffer : IUnknown {
    // The top row and the distance to the next row below it (negative for a
    // bottom-up buffer).
    virtual HRESULT Lock2D(BYTE** ppbScanline0, LONG* plPitch) = 0;
    virtual HRESULT Unlock2D() = 0;

protected:
    ~IMF2DBuffer() = default;
};

struct ZV_MFSIM_API IMFSample : IMFAttributes {
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;

protected:
    ~IMFSample() = default;
};

enum MF_SOURCE_READER_CONSTANTS { MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC };

enum MF_SOURCE_READER_FLAG {
    MF_SOURCE_READERF_ERROR = 0x00000001,
    MF_SOURCE_READERF_ENDOFSTREAM = 0x00000002,
    MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x00000010,
    MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x00000020,
    MF_SOURCE_READERF_STREAMTICK = 0x00000100
};

// Stream indices accepted by the reader: MF_SOURCE_READER_FIRST_VIDEO_STREAM
// and 0 (the device's only stream); others fail with MF_E_INVALIDSTREAMNUMBER.
struct ZV_MFSIM_API IMFSourceReader : IUnknown {
    // The device's native modes by index; MF_E_NO_MORE_TYPES past the last.
    virtual HRESULT GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                       IMFMediaType** ppMediaType) = 0;
    // A copy of the current output type.
    virtual HRESULT GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) = 0;
    // A native type selects that mode (output = the native format). A type
    // with MF_MT_SUBTYPE MFVideoFormat_RGB32 asks for conversion at the native
    // size, available when the reader was created with video processing on
    // and converters not disabled. Anything else: MF_E_INVALIDMEDIATYPE.
    virtual HRESULT SetCurrentMediaType(DWORD dwStreamIndex, DWORD* pdwReserved,
                                        IMFMediaType* pMediaType) = 0;
    // Synchronous: blocks until the next frame is due, then returns S_OK with
    // a sample, or with a null sample and flags (stream tick, error, end of
    // stream). pdwStreamFlags and ppSample are required; the others may be
    // null. The timestamp is in 100 ns units.
    virtual HRESULT ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags,
                               DWORD* pdwActualStreamIndex, DWORD* pdwStreamFlags,
                               LONGLONG* pllTimestamp, IMFSample** ppSample) = 0;

protected:
    ~IMFSourceReader() = default;
};

// Values of MF_MT_YUV_MATRIX and MF_MT_VIDEO_NOMINAL_RANGE (UINT32 attributes).
enum MFVideoTransferMatrix {
    MFVideoTransferMatrix_Unknown = 0,
    MFVideoTransferMatrix_BT709 = 1,
    MFVideoTransferMatrix_BT601 = 2,
    MFVideoTransferMatrix_SMPTE240M = 3
};
enum MFNominalRange {
    MFNominalRange_Unknown = 0,
    MFNominalRange_0_255 = 1,
    MFNominalRange_16_235 = 2
};

// ---- Functions -----------------------------------------------------------------

// 100 ns units.
using MFTIME = LONGLONG;
// The clock of capture devices' MFSampleExtension_DeviceTimestamp, in 100 ns
// units (here: the steady clock of the process, never frozen by tests).
ZV_MFSIM_API MFTIME MFGetSystemTime();

inline constexpr ULONG MF_VERSION = 0x00020070;
inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// Counted per thread; MF_E_BAD_STARTUP_VERSION for a version other than
// MF_VERSION.
ZV_MFSIM_API HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
ZV_MFSIM_API HRESULT MFShutdown();

// The creation functions below fail with MF_E_PLATFORM_NOT_INITIALIZED while
// no thread has Media Foundation started, and count a call from a thread that
// has not started COM and Media Foundation itself as misuse.
ZV_MFSIM_API HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
ZV_MFSIM_API HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
// Lists the plugged-in simulated devices, in the world's order, when
// pAttributes asks for MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID (an
// empty list otherwise). The array and each entry are owned by the caller
// (CoTaskMemFree, Release). No devices: S_OK, count 0, null array.
ZV_MFSIM_API HRESULT MFEnumDeviceSources(IMFAttributes* pAttributes,
                                         IMFActivate*** pppSourceActivate,
                                         UINT32* pcSourceActivate);
// Opens the first plugged-in device whose symbolic link equals the
// MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK attribute.
ZV_MFSIM_API HRESULT MFCreateDeviceSource(IMFAttributes* pAttributes, IMFMediaSource** ppSource);
// Reads MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, MF_READWRITE_DISABLE_CONVERTERS
// and MF_LOW_LATENCY from pAttributes (may be null). The reader shuts the
// source down when it is released.
ZV_MFSIM_API HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* pMediaSource,
                                                         IMFAttributes* pAttributes,
                                                         IMFSourceReader** ppSourceReader);
