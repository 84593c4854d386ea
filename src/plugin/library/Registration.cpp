// The one plugin of this library: its registration record, factory, unload
// hook and thumbnail, all set up by the static initialiser below when the
// library is loaded. Nothing here touches a capture device or OpenGL.
#include "capture/CaptureHub.h"
#include "ffgl/FFGLPluginInfo.h"
#include "plugin/Thumbnail.h"
#include "plugin/ZelvaneSDI.h"

#include <cstdint>
#include <vector>

// The PNG bytes embedded by the build (zelvane_embed_file).
extern const unsigned char zelvane_thumbnail_png[];
extern const unsigned long long zelvane_thumbnail_png_size;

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
        : info(&CreateZelvaneSDI, "ZVN1", "Zelvane SDI", 2, 1, 2, 4, FF_SOURCE,
               "Live SDI / HDMI / camera input with instant switching of up to 8 cameras",
               "Orrimond"),
          thumbnail(DecodeThumbnail(zelvane_thumbnail_png,
                                    static_cast<std::size_t>(zelvane_thumbnail_png_size))) {
        info.SetLibraryHooks(nullptr, &ShutDownCapture);
        info.SetThumbnail(kThumbnailWidth, kThumbnailHeight, thumbnail.data());
    }

    CFFGLPluginInfo info;
    std::vector<std::uint32_t> thumbnail; // always kThumbnailWidth * kThumbnailHeight words
};

const Registration gRegistration;

} // namespace
