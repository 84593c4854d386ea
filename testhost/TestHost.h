// The project's stand-in for an FFGL host: a headless OpenGL 4.1+ core
// context with an output framebuffer, the plugin library loaded the way a host
// loads it, typed calls over its plugMain in a real host's order, pixel
// read-back, and a check that every plugin call hands the GL state back as it
// found it. Used by the integration tests, the demo program and the
// benchmarks. Platform-neutral: the context and library loading live in
// linux/ (EGL surfaceless + dlopen) and win/ (WGL + LoadLibrary).
//
// Threads: a GLContext is current on at most one thread at a time, and every
// call that touches GL (GLContext methods, CaptureGLState, the PluginHost calls
// that take or use a context) runs on the thread where that context is
// current. A PluginHost is used from one thread at a time; it does not lock.
//
// Ownership: PluginHost owns the loaded library and closes it when
// destroyed, after deinstantiating instances it still knows (on their
// contexts) and deinitialising. Destroy a PluginHost before the GLContexts its
// instances live on. On Linux the library stays mapped after closing (see
// linux/EglContext.cpp), so a second Load in the same process finds the
// plugin's static state as the first host left it.
#pragma once

#include "ffgl/FFGL.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zelvane::testhost {

// --- Pictures ---

struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgba8& c) {
    return out << "rgba(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a}
               << ")";
}

// Whether every channel of `a` is within `tolerance` of `b`.
bool Near(const Rgba8& a, const Rgba8& b, int tolerance);

// Pixels as OpenGL reads them: row 0 is the BOTTOM row, so At(x, y) takes the
// same window coordinates as glViewport and glScissor.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // 4 bytes per pixel, bottom row first

    Rgba8 At(int x, int y) const;
    // Writes a PNG (top row first, as viewers expect); false on failure.
    bool SavePng(const std::string& path) const;
};

// Writes `width` x `height` RGBA pixels, top row first, as a PNG file.
bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgbaTopFirst);

// --- GL state check ---

// Named GL state values. Texture and sampler bindings are recorded only when
// non-zero; a missing entry reads as 0.
struct GLStateSnapshot {
    std::map<std::string, std::vector<std::int64_t>> values;
};

// Reads the state a plugin must hand back: program, active texture unit, the
// texture and sampler bindings of every target on every unit, buffer,
// vertex-array and renderbuffer bindings, polygon mode, culling, front face,
// blending, depth, colour mask, viewport, draw and read framebuffers, pack and
// unpack settings, scissor box and the scissor and stencil tests. Needs a
// current context; leaves the state (including the active unit) as it was and
// clears any GL error its own queries raised.
GLStateSnapshot CaptureGLState();

// The program object names (1 ... 4096) that exist in the current context.
std::set<std::uint32_t> ExistingPrograms();

// One line per value that differs, "NAME: before {..} after {..}".
std::vector<std::string> DiffGLState(const GLStateSnapshot& before, const GLStateSnapshot& after);

// Sets legal host state that differs from OpenGL's initial values (unpack
// alignment 2, pack alignment 8, a scissor box of (3, 5, 7, 9) with the
// scissor test off), so a plugin that resets state to GL defaults instead of
// restoring what it found shows up in the state check. Needs a current context.
void ApplyUnusualHostState();

// --- Context ---

namespace detail {
// What each platform supplies (linux/, win/).
class PlatformContext {
public:
    virtual ~PlatformContext() = default;
    virtual bool MakeCurrent() = 0;
    virtual void ReleaseCurrent() = 0;
    virtual bool IsCurrent() const = 0;
};
// A new OpenGL 4.1+ core context (not yet current); null with `error` set.
std::unique_ptr<PlatformContext> CreatePlatformContext(std::string& error);
// Shared-library loading; null with `error` set.
void* OpenLibrary(const std::string& path, std::string& error);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);
} // namespace detail

// A headless OpenGL 4.1+ core context with an RGBA8 output framebuffer, the
// stand-in for the host's render target.
class GLContext {
public:
    // Creates the context, makes it current on the calling thread, loads the
    // GL entry points (GLEW) and creates the output framebuffer of
    // width x height, left bound to GL_FRAMEBUFFER with the viewport covering
    // it. Null with `error` set on failure.
    static std::unique_ptr<GLContext> Create(int width, int height, std::string* error = nullptr);
    ~GLContext(); // frees the output framebuffer (making the context current)
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    bool MakeCurrent();
    void ReleaseCurrent();
    bool IsCurrent() const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint32_t OutputFramebuffer() const { return framebuffer_; }
    std::uint32_t OutputTexture() const { return texture_; }

    // Reallocates the output at the new size (contents undefined) and binds
    // it as BindOutput does; false for a size GL refuses.
    bool ResizeOutput(int width, int height);
    // Binds the output framebuffer to GL_FRAMEBUFFER and sets the viewport
    // to the whole output.
    void BindOutput();
    // Clears the output to the colour, keeping the current bindings.
    void ClearOutput(float r, float g, float b, float a);
    // Reads the whole output; restores the read-framebuffer binding and pack
    // state it changes.
    Image ReadOutput();
    // Reads one pixel of the output (window coordinates, as Image::At), with
    // the same care for the state; black outside the output.
    Rgba8 ReadPixel(int x, int y);

private:
    // glReadPixels of RGBA bytes from the output, state kept.
    void ReadRectangle(int x, int y, int width, int height, std::uint8_t* rgba);
    GLContext() = default;
    bool CreateOutput(int width, int height);

    std::unique_ptr<detail::PlatformContext> platform_;
    int width_ = 0;
    int height_ = 0;
    std::uint32_t framebuffer_ = 0;
    std::uint32_t texture_ = 0;
};

// --- The plugin as a host sees it ---

struct ParamDescription {
    FFUInt32 index = 0;
    std::string name;
    FFUInt32 type = FF_FAIL;
    float defaultValue = 0.0f; // float types
    std::string defaultText;   // text and file types
    float rangeMin = 0.0f;
    float rangeMax = 1.0f;
    bool visible = true;
    std::vector<std::string> elementNames; // option parameters
    std::vector<float> elementValues;
};

struct ThumbnailResult {
    FFResult sizeResult = FF_FAIL; // answer to the size query (null buffer)
    FFResult copyResult = FF_FAIL; // answer to the copy, FF_FAIL when not attempted
    FFUInt32 width = 0;
    FFUInt32 height = 0;
    std::vector<std::uint32_t> pixels; // width * height words 0xRRGGBBAA
};

// Options of one host frame.
struct FrameOptions {
    bool clear = true;
    float clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Viewport to draw into; the whole output when not given.
    std::optional<FFGLViewportStruct> viewport;
    // Host time sent with code 20 before the frame; when not given, the
    // instance's own time, which starts at 0 and advances 1/60 s per frame.
    std::optional<double> time;
    // The framebuffer the frame draws into, as a host gives each clip its
    // own (the size of the context's output); 0: the context's output.
    FFUInt32 framebuffer = 0; // a GL framebuffer name
};

class PluginHost {
public:
    // Loads the library and finds plugMain (and SetLogCallback if exported).
    // Nothing is called yet. Null with `error` set on failure.
    static std::unique_ptr<PluginHost> Load(const std::string& path, std::string* error = nullptr);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // --- Raw calls: no checks, no bookkeeping ---
    FFMixed Call(FFUInt32 code, FFMixed input, FFInstanceID instance = nullptr);
    FFMixed CallUInt(FFUInt32 code, FFUInt32 value, FFInstanceID instance = nullptr);
    FFMixed CallPointer(FFUInt32 code, const void* pointer, FFInstanceID instance = nullptr);
    bool ExportsSetLogCallback() const { return setLogCallback_ != nullptr; }
    // Address of another symbol the library exports, or null.
    void* FindExport(const char* name) const { return detail::FindSymbol(library_, name); }
    // Forwards to the plugin's SetLogCallback; false when not exported.
    bool SetLogCallback(PFNLog callback);

    // --- Scan (no instance, no GL needed) ---
    const PluginInfoStruct* GetInfo();
    const PluginExtendedInfoStruct* GetExtendedInfo();
    FFResult Initialise();   // code 34
    FFResult Deinitialise(); // code 2
    FFUInt32 GetCaps(FFUInt32 capability);
    FFUInt32 GetNumParameters();
    std::optional<std::string> GetParameterName(FFUInt32 index);
    FFUInt32 GetParameterType(FFUInt32 index);
    std::optional<float> GetParameterDefault(FFUInt32 index); // float types only
    bool GetRange(FFUInt32 index, float& min, float& max);
    // Element queries use the instance when one is given.
    FFUInt32 GetNumElements(FFUInt32 index, FFInstanceID instance = nullptr);
    std::optional<std::string> GetElementName(FFUInt32 index, FFUInt32 element,
                                              FFInstanceID instance = nullptr);
    std::optional<float> GetElementValue(FFUInt32 index, FFUInt32 element,
                                         FFInstanceID instance = nullptr);
    FFUInt32 GetVisibility(FFUInt32 index, FFInstanceID instance = nullptr);
    // Everything a host reads about one parameter (element lists of option
    // parameters included), from the instance when given.
    ParamDescription DescribeParameter(FFUInt32 index, FFInstanceID instance = nullptr);
    // A host's scan: info, initialise, then every parameter described.
    std::vector<ParamDescription> Scan();
    // Size query with a null buffer, then (if it succeeded) the copy.
    ThumbnailResult GetThumbnail();

    // --- Instances (the context must be current) ---
    // Code 18 with the viewport (default: the whole output). Null when the
    // plugin refuses; the raw answer is kept in LastInstantiateResult().
    FFInstanceID Instantiate(GLContext& context);
    FFInstanceID Instantiate(GLContext& context, const FFGLViewportStruct& viewport);
    FFMixed LastInstantiateResult() const { return lastInstantiate_; }
    // Code 19 on the instance's context (made current).
    FFResult Deinstantiate(FFInstanceID instance);
    // One host frame on the instance's context: bind the output framebuffer,
    // set the viewport, clear, set the time, call code 17 with HostFBO = the
    // output framebuffer.
    FFResult ProcessFrame(FFInstanceID instance, const FrameOptions& options = {});
    FFResult SetTime(FFInstanceID instance, double seconds);
    FFResult Resize(FFInstanceID instance, const FFGLViewportStruct& viewport);

    // --- Parameters of an instance ---
    FFResult SetFloat(FFInstanceID instance, FFUInt32 index, float value);
    FFResult SetText(FFInstanceID instance, FFUInt32 index, const char* text);
    float GetFloat(FFInstanceID instance, FFUInt32 index);
    std::optional<std::string> GetText(FFInstanceID instance, FFUInt32 index);
    // Code 7, copied at once (at most 16 characters, as hosts read it).
    std::optional<std::string> GetDisplay(FFInstanceID instance, FFUInt32 index);
    // Code 46 with a null array: the number of pending events.
    FFUInt32 PendingEventCount(FFInstanceID instance);
    // A host's poll: the size query, then a call with room for
    // min(pending, capacity) records.
    std::vector<ParamEventStruct> PollEvents(FFInstanceID instance, FFUInt32 capacity = 1024);

    // --- GL state check ---
    // On by default: the state is captured before and after every call that
    // may touch GL (instantiate, deinstantiate, process, resize, set time and
    // parameter setters while the instance's context is current) and each
    // difference, or a GL error the call left pending, is recorded.
    void SetStateChecks(bool enabled) { stateChecks_ = enabled; }
    const std::vector<std::string>& StateViolations() const { return violations_; }
    // Returns the recorded violations and forgets them.
    std::vector<std::string> TakeStateViolations();

private:
    struct InstanceRecord {
        GLContext* context = nullptr;
        double time = 0.0;
    };

    PluginHost() = default;
    // Runs `call` between two state captures when checks are on and
    // `context` is current.
    template <typename Call> FFMixed Checked(const char* what, GLContext* context, Call&& call);
    GLContext* ContextOf(FFInstanceID instance) const;

    using PlugMainFn = FFMixed(FFGL_CALL*)(FFUInt32, FFMixed, FFInstanceID);
    using SetLogCallbackFn = void(FFGL_CALL*)(PFNLog);

    void* library_ = nullptr;
    PlugMainFn plugMain_ = nullptr;
    SetLogCallbackFn setLogCallback_ = nullptr;
    bool initialised_ = false;
    bool stateChecks_ = true;
    FFMixed lastInstantiate_{};
    std::map<FFInstanceID, InstanceRecord> instances_;
    std::vector<std::string> violations_;
};

} // namespace zelvane::testhost
