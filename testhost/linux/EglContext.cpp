// Linux side of the test host: an OpenGL 4.1+ core context on Mesa's
// surfaceless EGL platform (no window system, no GPU needed), and dlopen.
#include "TestHost.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <mutex>

namespace zelvane::testhost::detail {

namespace {

// One EGL display for the process, initialised on first use and never
// terminated: terminating it would pull the rug from under any other context
// still alive, and EGL displays are not reference counted.
std::mutex gDisplayLock;
EGLDisplay gDisplay = EGL_NO_DISPLAY; // guarded by gDisplayLock

EGLDisplay SurfacelessDisplay(std::string& error) {
    std::lock_guard<std::mutex> guard(gDisplayLock);
    if (gDisplay != EGL_NO_DISPLAY) {
        return gDisplay;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        error = "EGL has no eglGetPlatformDisplayEXT";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE) {
        error = "cannot initialise the surfaceless EGL display (EGL error " +
                std::to_string(eglGetError()) + ")";
        return EGL_NO_DISPLAY;
    }
    gDisplay = display;
    return gDisplay;
}

class EglContext final : public PlatformContext {
public:
    EglContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}

    ~EglContext() override {
        if (IsCurrent()) {
            ReleaseCurrent();
        }
        eglDestroyContext(display_, context_);
    }

    bool MakeCurrent() override {
        // The bound API is per thread.
        eglBindAPI(EGL_OPENGL_API);
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }

    void ReleaseCurrent() override {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

    bool IsCurrent() const override { return eglGetCurrentContext() == context_; }

private:
    EGLDisplay display_;
    EGLContext context_;
};

} // namespace

std::unique_ptr<PlatformContext> CreatePlatformContext(std::string& error) {
    EGLDisplay display = SurfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY) {
        return nullptr;
    }
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        error = "EGL cannot bind the desktop OpenGL API";
        return nullptr;
    }
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglChooseConfig(display, configAttributes, &config, 1, &configs) != EGL_TRUE ||
        configs < 1) {
        // Rendering goes to our own framebuffer object; no config is needed.
        config = EGL_NO_CONFIG_KHR;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        4,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        1,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        error = "cannot create an OpenGL 4.1 core context (EGL error " +
                std::to_string(eglGetError()) + ")";
        return nullptr;
    }
    return std::make_unique<EglContext>(display, context);
}

void* OpenLibrary(const std::string& path, std::string& error) {
    // RTLD_NODELETE: the plugin keeps process-lifetime objects (the capture
    // hub lives until the process ends), and the code must stay mapped for
    // them to stay reachable and for sanitizer reports to name its frames.
    // Static destructors then run at process exit instead of at dlclose.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    }
    return library;
}

void* FindSymbol(void* library, const char* name) {
    return library != nullptr ? dlsym(library, name) : nullptr;
}

void CloseLibrary(void* library) {
    if (library != nullptr) {
        dlclose(library);
    }
}

} // namespace zelvane::testhost::detail
