// Windows base types, result codes, GUIDs, COM start-up and UTF-8 text
// conversion, as the Linux stand-in declares them. Only the names the capture
// code and the stand-in use exist; see MediaFoundation.h for the full list.
//
// Sizes follow 64-bit Windows: HRESULT, LONG, ULONG and DWORD are 32 bits and
// WCHAR is a 16-bit UTF-16 code unit (char16_t here, wchar_t on Windows).
// DWORD and UINT32 are the same type here but distinct types on Windows, and
// LONG is `long` there: code that mixes them is caught by the Windows compile
// check (src/mfsim/wincheck), not by the Linux build.
#pragma once

#if defined(_WIN32)
#error "mfsim declares the Windows names for Linux only; include capture/mf/MFPlatform.h"
#endif

#include <cstdint>

#include "mfsim/PublishedValues.h"

#define ZV_MFSIM_API __attribute__((visibility("default")))

using BYTE = std::uint8_t;
using UINT = unsigned int;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using BOOL = int;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCCH = const char*;
using LPCWCH = const WCHAR*;
using LPBOOL = BOOL*;
using LPVOID = void*;

// ---- Result codes --------------------------------------------------------

#define ZV_MFSIM_DEFINE_RESULT(name, value)                                                        \
    inline constexpr HRESULT name = static_cast<HRESULT>(value);
ZV_MFSIM_RESULT_CODES(ZV_MFSIM_DEFINE_RESULT)
#undef ZV_MFSIM_DEFINE_RESULT

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// ---- GUIDs -----------------------------------------------------------------

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;

constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) noexcept {
    return a == b;
}

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

#define ZV_MFSIM_DEFINE_GUID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                     \
    inline constexpr GUID name{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
ZV_MFSIM_GUIDS(ZV_MFSIM_DEFINE_GUID)
ZV_MFSIM_GUIDS_NOT_IN_MINGW(ZV_MFSIM_DEFINE_GUID)
#undef ZV_MFSIM_DEFINE_GUID

// ---- COM -------------------------------------------------------------------

enum COINIT { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };

// Joins the calling thread to an apartment. S_OK the first time on a thread,
// S_FALSE when the thread is already in the same kind of apartment (the call
// still needs its CoUninitialize), RPC_E_CHANGED_MODE (no CoUninitialize owed)
// when it is in the other kind. The stand-in counts calls per thread.
ZV_MFSIM_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// Undoes one successful CoInitializeEx of the calling thread. A call without
// one is counted as misuse (mfsim::Discipline).
ZV_MFSIM_API void CoUninitialize();
// Frees memory handed out by the stand-in (GetAllocatedString, the
// MFEnumDeviceSources array). Null is ignored; any other unknown pointer is
// counted as misuse and not freed.
ZV_MFSIM_API void CoTaskMemFree(LPVOID pv);

// ---- UTF-8 <-> UTF-16 --------------------------------------------------------

inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Converts UTF-8 to UTF-16 (only CP_UTF8 is supported). cbMultiByte -1 means
// "up to and including the terminating zero", which is then counted in the
// result. cchWideChar 0 asks for the needed length (no output written).
// Returns the number of code units written or needed; 0 on failure (null
// input, cbMultiByte 0 or below -1, too small a buffer, another code page,
// flags other than MB_ERR_INVALID_CHARS, or an invalid sequence under that
// flag). Without the flag an invalid sequence becomes U+FFFD.
ZV_MFSIM_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                                     int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
// Converts UTF-16 to UTF-8 with the same length rules. For CP_UTF8 both
// default-character arguments must be null. An unpaired surrogate becomes
// U+FFFD, or fails under WC_ERR_INVALID_CHARS.
ZV_MFSIM_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr,
                                     int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                     LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);
