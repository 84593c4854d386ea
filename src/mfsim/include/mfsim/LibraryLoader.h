// Run-time linking as the Linux stand-in declares it: LoadLibraryExW,
// GetProcAddress and FreeLibrary over the three Media Foundation libraries
// (mfplat.dll, mf.dll, mfreadwrite.dll) and the functions each of them
// exports. Windows N editions lack these libraries until the Media Feature
// Pack is installed; the stand-in models that with a switch
// (mfsim/SystemLibraries.h), so the capture code's run-time binding is tested
// on Linux exactly as it runs on Windows.
//
// Facts the stand-in follows (Microsoft Learn, "LoadLibraryExW function" and
// "GetProcAddress function"; "Dynamic-Link Library Search Order"):
//   - LoadLibraryExW returns null when the module cannot be found (the last
//     error is then ERROR_MOD_NOT_FOUND); each successful call counts one
//     reference, and FreeLibrary gives one back.
//   - LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800) searches %windows%\system32 only,
//     never the application's folder or the current directory.
//   - File names are matched without regard to case; GetProcAddress matches
//     the exported name exactly and returns null for a name the module does
//     not export.
// The stand-in does what Windows does and, as its other discipline checks
// do, counts what a careful caller never does (mfsim::LibraryStats).
#pragma once

#include "mfsim/WinTypes.h"

#include <cstdint>

// A module handle: a pointer to a distinct record, as on Windows (where the
// record is HINSTANCE__, a name reserved to the implementation here).
struct MfsimModule {
    int unused;
};
using HMODULE = MfsimModule*;
using HANDLE = void*;
using LPCSTR = const char*;
// Any exported function; cast to the function's own type before calling.
using FARPROC = std::intptr_t (*)();

inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;

// A module handle for "mfplat.dll", "mf.dll" or "mfreadwrite.dll" (any case,
// no path) while the library is installed; null for any other name, a
// missing library, or a non-null hFile. Flags other than
// LOAD_LIBRARY_SEARCH_SYSTEM32 alone still load but are counted as unsafe.
ZV_MFSIM_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// The exported function of that name, or null (unknown module, a module with
// no reference left, or a name the module does not export).
ZV_MFSIM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Gives back one reference; FALSE for an unknown module or one without a
// reference left.
ZV_MFSIM_API BOOL FreeLibrary(HMODULE hLibModule);
