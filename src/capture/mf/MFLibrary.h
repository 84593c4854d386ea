// Media Foundation bound at run time. Windows N editions lack mfplat.dll,
// mf.dll and mfreadwrite.dll until the Media Feature Pack is installed; a
// DLL that imported them would not load at all there, and the host would
// silently list no plugin. The capture code therefore reaches every Media
// Foundation function through the table below, which LoadLibraryExW (System32
// only) and GetProcAddress fill. COM (ole32) stays an import of the DLL and
// the Media Foundation GUIDs come from the static mfuuid library; neither
// needs the Feature Pack.
//
// Threads: any thread may call MF(), ProcessMF() and an MFLibrary's
// operations at any time. Binding attempts are serialised by the library's
// loadLock, a leaf: nothing else is locked while it is held, and it is held
// only around the library loader's calls. Functions() never waits (one
// atomic load). Once bound, a table
// never changes and its libraries are never freed: capture threads and
// connections still ending may call into them until the process ends. None
// of this may run inside DllMain (the loader lock forbids LoadLibrary), so no
// static initialiser calls it.
#pragma once

#include "capture/mf/MFPlatform.h"
#include "common/ThreadSafety.h"

#include <atomic>

namespace zelvane {

// Each member has the exact type of the function it names (taken from the
// declaration the platform header gives), and the same name.
struct MFFunctions {
    decltype(&::MFStartup) MFStartup;
    decltype(&::MFShutdown) MFShutdown;
    decltype(&::MFCreateAttributes) MFCreateAttributes;
    decltype(&::MFCreateMediaType) MFCreateMediaType;
    decltype(&::MFGetSystemTime) MFGetSystemTime;
    decltype(&::MFEnumDeviceSources) MFEnumDeviceSources;
    decltype(&::MFCreateDeviceSource) MFCreateDeviceSource;
    decltype(&::MFCreateSourceReaderFromMediaSource) MFCreateSourceReaderFromMediaSource;
};

// What every function of the unbound table returns:
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND). Its MFGetSystemTime returns 0.
inline constexpr HRESULT kMFNotInstalled = static_cast<HRESULT>(0x8007007EU);

// One binding of the three libraries.
class MFLibrary {
public:
    MFLibrary();
    MFLibrary(const MFLibrary&) = delete;
    MFLibrary& operator=(const MFLibrary&) = delete;

    // Binds the table unless it is bound: loads mfplat.dll, mf.dll and
    // mfreadwrite.dll from System32 (LOAD_LIBRARY_SEARCH_SYSTEM32: never the
    // host's folder or the current directory, where a planted DLL of the same
    // name could wait) and looks up every function. True when the table is
    // bound. An attempt that misses a library or a function binds nothing and
    // frees what it loaded; the next call tries again (a Feature Pack
    // installed meanwhile is then found). May block for as long as the
    // system takes to load the libraries.
    bool Load() ZELVANE_EXCLUDES(loadLock);
    bool Loaded() const { return published.load() != &Unbound(); }
    // The bound table, or while unbound a table of functions that do nothing
    // and fail with kMFNotInstalled. Never a mix of the two.
    const MFFunctions& Functions() const { return *published.load(); }

private:
    static const MFFunctions& Unbound();

    Mutex loadLock;
    MFFunctions bound ZELVANE_GUARDED_BY(loadLock); // read through `published` once bound
    std::atomic<const MFFunctions*> published;      // &Unbound(), then &bound for good
};

// The library the capture code calls through: created on first use, never
// destroyed.
MFLibrary& ProcessMF();

// The process's table, binding it first when it is not bound yet (an
// unbound table is tried again at every call until it binds). The capture
// code's only way to Media Foundation's functions: MF().MFStartup(...).
const MFFunctions& MF();

} // namespace zelvane
