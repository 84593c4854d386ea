// The Media Foundation device listing and the UTF-8 / UTF-16 conversions at
// the platform boundary. Shared by MFBackend (Enumerate) and MFSource (the
// device-presence check of its capture thread).
//
// Threads: ListVideoDevices and IsDevicePresent must run on a thread on which
// COM (multithreaded apartment) and Media Foundation have been started; they
// only read platform state and build private vectors, so they may overlap.
// The conversions are callable from any thread.
#pragma once

#include "capture/CaptureModel.h"
#include "capture/mf/MFPlatform.h"

#include <string>
#include <vector>

namespace zelvane {

// UTF-8 to UTF-16; empty for an empty input or a failed conversion. Stops at
// the first NUL byte.
WString Utf8ToWide(const std::string& text);
// UTF-16 (NUL-terminated) to UTF-8; empty for a null pointer or a failed
// conversion.
std::string WideToUtf8(const WCHAR* text);

// Every video capture device, in the platform's order, as DeviceInfo records
// with backendIndex -1: id "mf:" + symbolic link, name kind + ": " + friendly
// name ("Camera" when the device has none). Devices without a symbolic link
// are left out; duplicates are kept. Empty when the listing fails.
std::vector<DeviceInfo> ListVideoDevices();

// Whether a listed device has exactly this symbolic link (code unit by code
// unit, case-sensitive). Lists the devices on the calling thread.
bool IsDevicePresent(const WString& symbolicLink);

} // namespace zelvane
