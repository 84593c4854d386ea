// The stand-in's library loader, as the rest of the stand-in sees it (not
// part of the public interface; see mfsim/LibraryLoader.h and
// mfsim/SystemLibraries.h).
#pragma once

namespace mfsim::detail {

// Installs every library and zeroes the counters but referencesHeld (Reset).
void ResetLibraries();
// Called by MFStartup: counts the call in callsWithoutLibrary while
// mfplat.dll is not installed.
void NoteMfPlatCall();

} // namespace mfsim::detail
