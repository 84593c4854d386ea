// The stand-in's switch for a Windows without Media Foundation (an N edition
// without the Media Feature Pack): each of the three libraries can be taken
// away, so that LoadLibraryExW (mfsim/LibraryLoader.h) cannot find it, and
// the counters of what callers did with the libraries.
//
// Threads: any thread at any time; the switch and the counters are atomics.
// A library that is loaded stays usable when it is taken away afterwards,
// as a loaded module does on Windows; only the next LoadLibraryExW fails.
// mfsim::Reset() installs every library again and zeroes the counters
// except `referencesHeld`, which is a fact.
#pragma once

#include "mfsim/WinTypes.h"

#include <cstdint>

namespace mfsim {

enum class SystemLibrary { MfPlat, Mf, MfReadWrite };
inline constexpr int kSystemLibraryCount = 3;

// Installs (true, the default) or removes (false) the library.
ZV_MFSIM_API void SetLibraryInstalled(SystemLibrary library, bool installed);
// All three at once: a Windows N edition without (false) or with (true) the
// Media Feature Pack.
ZV_MFSIM_API void SetMediaFeaturePack(bool installed);

struct LibraryStats {
    std::uint64_t loads = 0;   // LoadLibraryExW calls that returned a module
    std::uint64_t refused = 0; // ... that returned null (missing or unknown library)
    // LoadLibraryExW calls whose flags were not LOAD_LIBRARY_SEARCH_SYSTEM32
    // alone: such a call would search the application's folder and the current
    // directory first, where a planted DLL of that name is picked up.
    std::uint64_t unsafeLoads = 0;
    std::uint64_t freesWithoutReference = 0; // FreeLibrary with nothing to give back
    // MFStartup calls while mfplat.dll is not installed: a caller that does
    // not go through LoadLibraryExW and GetProcAddress (on such a Windows the
    // DLL that imports it does not load at all).
    std::uint64_t callsWithoutLibrary = 0;
    std::int64_t referencesHeld = 0; // successful loads minus FreeLibrary, all libraries
};
ZV_MFSIM_API LibraryStats GetLibraryStats();

} // namespace mfsim
