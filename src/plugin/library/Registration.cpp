// The one plugin of this library: its registration record, factory, unload
// hook and thumbnail source, set up by the static initialiser below when the
// library is loaded. That initialiser only fills records: Windows runs it
// while holding the loader lock, so it allocates nothing, decodes nothing and
// touches no capture device and no OpenGL. The thumbnail is decoded at the
// host's first thumbnail request. It also names the capture backends the
// process-wide hub is to be built with (a function pointer; the hub calls it
// when the first instance needs the hub).
//
// Version, name, description and company come from the build
// (plugin/Version.h), which stamps the same values into the Windows version
// resource and the package name.
#include "capture/CaptureHub.h"
#include "ffgl/FFGLPluginInfo.h"
#include "plugin/Thumbnail.h"
#include "plugin/Version.h"
#include "plugin/ZelvaneSDI.h"
#include "plugin/library/BackendFactories.h"

namespace {

FFResult CreateZelvaneSDI(CFFGLPlugin** instance) {
    // An allocation failure propagates; plugMain answers it with FF_FAIL.
    *instance = new ZelvaneSDI();
    return FF_SUCCESS;
}

// Runs at FF_DEINITIALISE, when the host is done with the library. The hub
// exists only once an instance has gone through InitGL; a scan alone never
// creates it, and this hook must not either.
void ShutDownCapture() {
    if (zelvane::CaptureHub::Exists()) {
        zelvane::CaptureHub::Instance().Shutdown();
    }
}

struct Registration {
    Registration()
        : info(&CreateZelvaneSDI, "ZVN1", ZELVANE_PRODUCT_NAME, 2, 1, ZELVANE_VERSION_MAJOR,
               ZELVANE_VERSION_MINOR, FF_SOURCE, ZELVANE_DESCRIPTION, ZELVANE_COMPANY) {
        info.SetLibraryHooks(nullptr, &ShutDownCapture);
        info.SetThumbnailSource(kThumbnailWidth, kThumbnailHeight, &EmbeddedThumbnail);
        zelvane::CaptureHub::SetFactorySource(&zelvane::ProductionBackendFactories);
    }

    CFFGLPluginInfo info;
};

const Registration gRegistration;

} // namespace
