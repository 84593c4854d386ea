// The one switch between the real Media Foundation (Windows) and the
// stand-in of src/mfsim (Linux). Every file of the Media Foundation backend
// includes this header instead of any system header of its own, and uses only
// the names listed in mfsim/MediaFoundation.h, so it compiles against both.
//
// Portable helpers defined here for both platforms:
//   zelvane::WString   a UTF-16 string of WCHAR (wchar_t on Windows,
//                      char16_t on Linux; 16-bit code units on both)
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mferror.h>
#if defined(__MINGW32__)
// The Windows SDK declares this in mfidl.h and exports it from mfuuid;
// mingw-w64's headers and import libraries do not have it. The Windows check
// compares this value with the stand-in's table.
inline constexpr GUID MFSampleExtension_DeviceTimestamp{
    0x8F3E35E7, 0x2DCD, 0x4887, {0x86, 0x22, 0x2A, 0x58, 0xBA, 0xA6, 0x52, 0xB0}};
#endif
#else
#include "mfsim/MediaFoundation.h"
#endif

#include <string>

namespace zelvane {

using WString = std::basic_string<WCHAR>;
static_assert(sizeof(WCHAR) == 2, "UTF-16 code units are 16 bits on both platforms");

} // namespace zelvane
