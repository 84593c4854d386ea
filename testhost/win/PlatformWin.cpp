// Windows side of the test host: an OpenGL 4.1 core context made through WGL
// on a hidden window, and the plugin loaded with LoadLibrary.
//
// Threads: a context's window belongs to the thread that created it, so a
// context is created, made current and destroyed on that one thread.
#include "TestHost.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>

namespace zelvane::testhost::detail {

namespace {

// WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;

using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

constexpr wchar_t kWindowClass[] = L"ZelvaneTestHostWindow";

std::string LastErrorText(const char* what) {
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

bool RegisterWindowClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    // A second registration in the process fails with "class already exists",
    // which is as good as success.
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Looks up a WGL extension function; needs a current context.
template <typename Fn> Fn WglFunction(const char* name) {
    const PROC proc = wglGetProcAddress(name);
    Fn function = nullptr;
    static_assert(sizeof(function) == sizeof(proc));
    std::memcpy(&function, &proc, sizeof(function));
    return function;
}

class WglContext final : public PlatformContext {
public:
    ~WglContext() override {
        if (context_ != nullptr) {
            if (wglGetCurrentContext() == context_) {
                wglMakeCurrent(nullptr, nullptr);
            }
            wglDeleteContext(context_);
        }
        if (dc_ != nullptr) {
            ReleaseDC(window_, dc_);
        }
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }

    bool Create(std::string& error) {
        if (!RegisterWindowClass()) {
            error = LastErrorText("RegisterClassEx");
            return false;
        }
        // The window is never shown: it only carries the pixel format.
        window_ = CreateWindowExW(0, kWindowClass, L"Zelvane test host", WS_OVERLAPPEDWINDOW, 0, 0,
                                  64, 64, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window_ == nullptr) {
            error = LastErrorText("CreateWindowEx");
            return false;
        }
        dc_ = GetDC(window_);
        if (dc_ == nullptr) {
            error = LastErrorText("GetDC");
            return false;
        }
        PIXELFORMATDESCRIPTOR format{};
        format.nSize = sizeof(format);
        format.nVersion = 1;
        format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        format.iPixelType = PFD_TYPE_RGBA;
        format.cColorBits = 32;
        format.cAlphaBits = 8;
        format.cDepthBits = 24;
        format.cStencilBits = 8;
        format.iLayerType = PFD_MAIN_PLANE;
        const int formatIndex = ChoosePixelFormat(dc_, &format);
        if (formatIndex == 0 || !SetPixelFormat(dc_, formatIndex, &format)) {
            error = LastErrorText("choosing an OpenGL pixel format");
            return false;
        }

        // The core-profile entry point is only reachable through a current
        // context, so a legacy one is made first and dropped afterwards.
        const HGLRC legacy = wglCreateContext(dc_);
        if (legacy == nullptr) {
            error = LastErrorText("wglCreateContext");
            return false;
        }
        const HGLRC previousContext = wglGetCurrentContext();
        const HDC previousDc = wglGetCurrentDC();
        if (!wglMakeCurrent(dc_, legacy)) {
            error = LastErrorText("wglMakeCurrent");
            wglDeleteContext(legacy);
            return false;
        }
        const auto createContextAttribs =
            WglFunction<CreateContextAttribsFn>("wglCreateContextAttribsARB");
        if (createContextAttribs != nullptr) {
            // clang-format off
            const int attributes[] = {
                kWglContextMajorVersion, 4,
                kWglContextMinorVersion, 1,
                kWglContextProfileMask, kWglContextCoreProfileBit,
                0};
            // clang-format on
            context_ = createContextAttribs(dc_, nullptr, attributes);
        }
        wglMakeCurrent(previousDc, previousContext);
        wglDeleteContext(legacy);
        if (createContextAttribs == nullptr) {
            error = "the OpenGL driver has no wglCreateContextAttribsARB";
            return false;
        }
        if (context_ == nullptr) {
            error = LastErrorText("creating an OpenGL 4.1 core context");
            return false;
        }
        return true;
    }

    bool MakeCurrent() override { return wglMakeCurrent(dc_, context_) != FALSE; }

    void ReleaseCurrent() override {
        if (IsCurrent()) {
            wglMakeCurrent(nullptr, nullptr);
        }
    }

    bool IsCurrent() const override { return wglGetCurrentContext() == context_; }

private:
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC context_ = nullptr;
};

} // namespace

std::unique_ptr<PlatformContext> CreatePlatformContext(std::string& error) {
    auto context = std::make_unique<WglContext>();
    if (!context->Create(error)) {
        return nullptr;
    }
    return context;
}

void* OpenLibrary(const std::string& path, std::string& error) {
    // Paths are UTF-8 inside the project; Windows takes UTF-16.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        error = "the library path is not valid UTF-8: " + path;
        return nullptr;
    }
    std::wstring widePath(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, widePath.data(), length);
    const HMODULE module = LoadLibraryW(widePath.c_str());
    if (module == nullptr) {
        error = LastErrorText(("LoadLibrary of " + path).c_str());
        return nullptr;
    }
    return static_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
    const FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    void* symbol = nullptr;
    static_assert(sizeof(symbol) == sizeof(proc));
    std::memcpy(&symbol, &proc, sizeof(symbol));
    return symbol;
}

void CloseLibrary(void* library) {
    if (library != nullptr) {
        FreeLibrary(static_cast<HMODULE>(library));
    }
}

} // namespace zelvane::testhost::detail
