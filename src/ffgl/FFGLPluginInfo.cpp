#include "ffgl/FFGLPluginInfo.h"

#include "common/ThreadSafety.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const CFFGLPluginInfo* gRegistration = nullptr;

std::atomic<PFNLog> gLogCallback{nullptr};

// The last reported message; reports come from whichever host thread runs
// InitGL, so the text is guarded.
zelvane::Mutex gReportLock;
std::string gLastReport ZELVANE_GUARDED_BY(gReportLock);

// Copies up to `size` characters of `text` and zero-fills the rest: the record
// fields are fixed-size and need no terminator.
void CopyFixed(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < size && text[i] != '\0'; ++i) {
        field[i] = text[i];
    }
}

} // namespace

CFFGLPluginInfo::CFFGLPluginInfo(FFGLFactoryFn factory, const char* uniqueId, const char* name,
                                 FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 pluginMajor,
                                 FFUInt32 pluginMinor, FFUInt32 pluginType, const char* description,
                                 const char* about)
    : factory_(factory) {
    info_.APIMajorVersion = apiMajor;
    info_.APIMinorVersion = apiMinor;
    CopyFixed(info_.PluginUniqueID, sizeof(info_.PluginUniqueID), uniqueId);
    CopyFixed(info_.PluginName, sizeof(info_.PluginName), name);
    info_.PluginType = pluginType;

    extendedInfo_.PluginMajorVersion = pluginMajor;
    extendedInfo_.PluginMinorVersion = pluginMinor;
    extendedInfo_.Description = description;
    extendedInfo_.About = about;
    // No extended data: hosts copy FreeFrameExtendedDataSize bytes from the
    // block, so the only safe pairing is 0 with null.
    extendedInfo_.FreeFrameExtendedDataSize = 0;
    extendedInfo_.FreeFrameExtendedDataBlock = nullptr;

    gRegistration = this;
}

void CFFGLPluginInfo::SetLibraryHooks(FFGLLibraryHookFn onInitialise,
                                      FFGLLibraryHookFn onDeinitialise) {
    onInitialise_ = onInitialise;
    onDeinitialise_ = onDeinitialise;
}

void CFFGLPluginInfo::SetThumbnail(FFUInt32 width, FFUInt32 height, const std::uint32_t* pixels) {
    thumbSource_ = nullptr;
    if (pixels == nullptr || width == 0 || height == 0) {
        thumbWidth_ = 0;
        thumbHeight_ = 0;
        thumbPixels_ = nullptr;
        return;
    }
    thumbWidth_ = width;
    thumbHeight_ = height;
    thumbPixels_ = pixels;
}

void CFFGLPluginInfo::SetThumbnailSource(FFUInt32 width, FFUInt32 height,
                                         FFGLThumbnailSourceFn source) {
    SetThumbnail(0, 0, nullptr);
    if (source == nullptr || width == 0 || height == 0) {
        return;
    }
    thumbWidth_ = width;
    thumbHeight_ = height;
    thumbSource_ = source;
}

const std::uint32_t* CFFGLPluginInfo::GetThumbnailPixels() const {
    return thumbSource_ != nullptr ? thumbSource_() : thumbPixels_;
}

const CFFGLPluginInfo* CFFGLPluginInfo::Get() {
    return gRegistration;
}

PFNLog FFGLGetLogCallback() {
    return gLogCallback.load();
}

void FFGLSetLogCallback(PFNLog callback) {
    gLogCallback.store(callback);
}

void FFGLReport(const char* message) {
    const char* text = message != nullptr ? message : "";
    {
        zelvane::MutexLock guard(gReportLock);
        gLastReport = text;
    }
    if (PFNLog callback = gLogCallback.load()) {
        callback(text);
    }
}

const char* FFGLLastReport() {
    // A per-thread copy, so the pointer stays valid while other threads report.
    thread_local std::string copy;
    zelvane::MutexLock guard(gReportLock);
    copy = gLastReport;
    return copy.c_str();
}
