// Registration of the one plugin of this library: identity, factory, library
// hooks and thumbnail. A static CFFGLPluginInfo object in the plugin's sources
// fills the records at library load; plugMain reads them.
#pragma once

#include "ffgl/FFGL.h"

#include <cstdint>

class CFFGLPlugin;

// Creates one plugin object into *instance; FF_SUCCESS or FF_FAIL.
using FFGLFactoryFn = FFResult (*)(CFFGLPlugin** instance);
// Library hooks: run at FF_INITIALISE_V2 (34) and FF_DEINITIALISE (2).
using FFGLLibraryHookFn = void (*)();
// Produces the thumbnail's words when the host first asks for them, so that
// loading the library does no decoding; returns the same pointer, valid for
// the library's life, on every call. Any thread, possibly several at once.
using FFGLThumbnailSourceFn = const std::uint32_t* (*)();

class CFFGLPluginInfo {
public:
    // Fills the information records. The id is cut to 4 characters and the
    // name to 16 (remaining bytes zero); description and about must outlive
    // the library (string literals).
    CFFGLPluginInfo(FFGLFactoryFn factory, const char* uniqueId, const char* name,
                    FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 pluginMajor,
                    FFUInt32 pluginMinor, FFUInt32 pluginType, const char* description,
                    const char* about);

    // Hooks called at initialise (34) and deinitialise (2); either may be null.
    void SetLibraryHooks(FFGLLibraryHookFn onInitialise, FFGLLibraryHookFn onDeinitialise);
    // The thumbnail: width * height words 0xRRGGBBAA, top row first; the
    // pointer must stay valid for the library's life. Null clears it.
    void SetThumbnail(FFUInt32 width, FFUInt32 height, const std::uint32_t* pixels);
    // The same, with the words produced by `source` at the first thumbnail
    // request instead of at registration. Null clears the thumbnail.
    void SetThumbnailSource(FFUInt32 width, FFUInt32 height, FFGLThumbnailSourceFn source);

    // The single registration of this library, or null before it is made.
    static const CFFGLPluginInfo* Get();

    const PluginInfoStruct& GetPluginInfo() const { return info_; }
    const PluginExtendedInfoStruct& GetExtendedInfo() const { return extendedInfo_; }
    FFGLFactoryFn GetFactory() const { return factory_; }
    FFGLLibraryHookFn GetInitialiseHook() const { return onInitialise_; }
    FFGLLibraryHookFn GetDeinitialiseHook() const { return onDeinitialise_; }
    FFUInt32 GetThumbnailWidth() const { return thumbWidth_; }
    FFUInt32 GetThumbnailHeight() const { return thumbHeight_; }
    // The words, asking the thumbnail source for them when one is set.
    const std::uint32_t* GetThumbnailPixels() const;

private:
    PluginInfoStruct info_{};
    PluginExtendedInfoStruct extendedInfo_{};
    FFGLFactoryFn factory_ = nullptr;
    FFGLLibraryHookFn onInitialise_ = nullptr;
    FFGLLibraryHookFn onDeinitialise_ = nullptr;
    FFUInt32 thumbWidth_ = 0;
    FFUInt32 thumbHeight_ = 0;
    const std::uint32_t* thumbPixels_ = nullptr;
    FFGLThumbnailSourceFn thumbSource_ = nullptr;
};

// The host's log function stored by SetLogCallback, or null.
PFNLog FFGLGetLogCallback();
// Stores (or with null forgets) the host's log function; any thread.
void FFGLSetLogCallback(PFNLog callback);

// The layer's own reporting (shader compile and link errors, GLEW start-up
// failure): sends the text to the host's log function when one is registered
// and keeps the last message for tests. Never writes a file.
void FFGLReport(const char* message);
// The last message passed to FFGLReport (empty when none), copied for the
// calling thread: valid until that thread's next call.
const char* FFGLLastReport();
