// The Media Foundation stand-in's declarations: what the capture code
// includes (through capture/mf/MFPlatform.h) on Linux instead of <windows.h>,
// <objbase.h>, <mfapi.h>, <mfidl.h>, <mfreadwrite.h> and <mferror.h>.
//
// Names that exist, and nothing else:
//   types      BYTE UINT UINT32 UINT64 DWORD ULONG LONG LONGLONG BOOL HRESULT
//              WCHAR LPWSTR LPCWSTR LPSTR LPCCH LPCWCH LPBOOL LPVOID
//              GUID IID REFGUID REFIID (with ==, !=, IsEqualGUID, GUID_NULL)
//   results    S_OK S_FALSE E_NOTIMPL E_NOINTERFACE E_POINTER E_FAIL
//              E_UNEXPECTED E_ACCESSDENIED E_OUTOFMEMORY E_INVALIDARG
//              RPC_E_CHANGED_MODE and the MF_E_* codes of PublishedValues.h;
//              SUCCEEDED(hr), FAILED(hr)
//   COM        CoInitializeEx COINIT_MULTITHREADED COINIT_APARTMENTTHREADED
//              CoUninitialize CoTaskMemFree
//   text       MultiByteToWideChar WideCharToMultiByte CP_UTF8
//              MB_ERR_INVALID_CHARS WC_ERR_INVALID_CHARS
//   libraries  LoadLibraryExW GetProcAddress FreeLibrary HMODULE HANDLE
//              FARPROC LPCSTR LOAD_LIBRARY_SEARCH_SYSTEM32 (mfsim/LibraryLoader.h)
//   MF         MFStartup MFShutdown MF_VERSION MFSTARTUP_LITE MFSTARTUP_FULL
//              MFSTARTUP_NOSOCKET MFCreateAttributes MFCreateMediaType
//              MFEnumDeviceSources MFCreateDeviceSource
//              MFCreateSourceReaderFromMediaSource MFGetSystemTime (MFTIME)
//   interfaces IUnknown (QueryInterface AddRef Release)
//              IMFAttributes (GetUINT32 GetUINT64 GetGUID GetAllocatedString
//                             SetUINT32 SetUINT64 SetGUID SetString)
//              IMFActivate, IMFMediaType (attribute stores)
//              IMFMediaSource (Shutdown)
//              IMFSourceReader (GetNativeMediaType GetCurrentMediaType
//                               SetCurrentMediaType ReadSample)
//              IMFSample (attributes, ConvertToContiguousBuffer)
//              IMFMediaBuffer (Lock Unlock GetCurrentLength), IMF2DBuffer (Lock2D Unlock2D)
//   constants  MF_SOURCE_READER_FIRST_VIDEO_STREAM, MF_SOURCE_READERF_ERROR
//              _ENDOFSTREAM _NATIVEMEDIATYPECHANGED _CURRENTMEDIATYPECHANGED
//              _STREAMTICK
//   GUIDs      IID_* of the interfaces above, MF_DEVSOURCE_ATTRIBUTE_*,
//              MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, MF_LOW_LATENCY,
//              MF_READWRITE_DISABLE_CONVERTERS, MF_MT_MAJOR_TYPE MF_MT_SUBTYPE
//              MF_MT_FRAME_SIZE MF_MT_FRAME_RATE MF_MT_DEFAULT_STRIDE
//              MF_MT_PIXEL_ASPECT_RATIO MF_MT_YUV_MATRIX
//              MF_MT_VIDEO_NOMINAL_RANGE, MFSampleExtension_DeviceTimestamp,
//              MFMediaType_Video, MFVideoFormat_RGB32 _YUY2 _UYVY _NV12 _MJPG
//              _H264 _HEVC (published values)
//   enums      MFVideoTransferMatrix_Unknown _BT709 _BT601 _SMPTE240M,
//              MFNominalRange_Unknown _0_255 _16_235
// Not provided: __uuidof, the MFGetAttribute* helpers (read the packed
// UINT64 with GetUINT64: high 32 bits first value, low 32 bits second),
// CComPtr/ComPtr, wide literals (L"..." is 32-bit here; use u"..." in
// Linux-only code).
//
// The simulated devices behind these functions are programmed through
// mfsim/World.h.
#pragma once

#include "mfsim/WinTypes.h"
#include "mfsim/MFInterfaces.h"
#include "mfsim/LibraryLoader.h"
