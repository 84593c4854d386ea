#include "TestHost.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zelvane::testhost {

namespace {

FFMixed MixedFromUInt(FFUInt32 value) {
    const std::uint64_t raw = value;
    FFMixed mixed;
    std::memcpy(&mixed, &raw, sizeof(mixed));
    return mixed;
}

FFMixed MixedFromPointer(const void* pointer) {
    FFMixed mixed;
    mixed.PointerValue = const_cast<void*>(pointer);
    return mixed;
}

float FloatFromBits(FFUInt32 bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

FFUInt32 BitsFromFloat(float value) {
    FFUInt32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Pointer answers: null and (void*)FF_FAIL both mean "none".
const char* StringAnswer(FFMixed answer) {
    const auto raw = reinterpret_cast<std::uintptr_t>(answer.PointerValue);
    if (raw == 0 || raw == FF_FAIL) {
        return nullptr;
    }
    return static_cast<const char*>(answer.PointerValue);
}

bool IsTextType(FFUInt32 type) {
    return type == FF_TYPE_TEXT || type == FF_TYPE_FILE;
}

std::string Hex(std::int64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// --- GL state capture ---

struct NamedEnum {
    GLenum value;
    const char* name;
};

#define ZELVANE_GL_NAME(e)                                                                         \
    NamedEnum {                                                                                    \
        e, #e                                                                                      \
    }

constexpr NamedEnum kTextureBindings[] = {
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_1D),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_2D),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_3D),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_1D_ARRAY),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_2D_ARRAY),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_RECTANGLE),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_CUBE_MAP),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_CUBE_MAP_ARRAY),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_BUFFER),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_2D_MULTISAMPLE),
    ZELVANE_GL_NAME(GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY),
    ZELVANE_GL_NAME(GL_SAMPLER_BINDING),
};

constexpr NamedEnum kIntegers[] = {
    ZELVANE_GL_NAME(GL_CURRENT_PROGRAM),
    ZELVANE_GL_NAME(GL_ACTIVE_TEXTURE),
    ZELVANE_GL_NAME(GL_ARRAY_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_ELEMENT_ARRAY_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_UNIFORM_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_PIXEL_PACK_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_PIXEL_UNPACK_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_DRAW_INDIRECT_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_COPY_READ_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_COPY_WRITE_BUFFER_BINDING),
    ZELVANE_GL_NAME(GL_VERTEX_ARRAY_BINDING),
    ZELVANE_GL_NAME(GL_RENDERBUFFER_BINDING),
    ZELVANE_GL_NAME(GL_FRONT_FACE),
    ZELVANE_GL_NAME(GL_BLEND_EQUATION_RGB),
    ZELVANE_GL_NAME(GL_BLEND_EQUATION_ALPHA),
    ZELVANE_GL_NAME(GL_BLEND_SRC_RGB),
    ZELVANE_GL_NAME(GL_BLEND_DST_RGB),
    ZELVANE_GL_NAME(GL_BLEND_SRC_ALPHA),
    ZELVANE_GL_NAME(GL_BLEND_DST_ALPHA),
    ZELVANE_GL_NAME(GL_DEPTH_WRITEMASK),
    ZELVANE_GL_NAME(GL_DEPTH_FUNC),
    ZELVANE_GL_NAME(GL_DRAW_FRAMEBUFFER_BINDING),
    ZELVANE_GL_NAME(GL_READ_FRAMEBUFFER_BINDING),
    ZELVANE_GL_NAME(GL_UNPACK_ALIGNMENT),
    ZELVANE_GL_NAME(GL_UNPACK_ROW_LENGTH),
    ZELVANE_GL_NAME(GL_UNPACK_SKIP_ROWS),
    ZELVANE_GL_NAME(GL_UNPACK_SKIP_PIXELS),
    ZELVANE_GL_NAME(GL_UNPACK_IMAGE_HEIGHT),
    ZELVANE_GL_NAME(GL_PACK_ALIGNMENT),
    ZELVANE_GL_NAME(GL_PACK_ROW_LENGTH),
};

constexpr NamedEnum kCapabilities[] = {
    ZELVANE_GL_NAME(GL_CULL_FACE),    ZELVANE_GL_NAME(GL_BLEND),
    ZELVANE_GL_NAME(GL_DEPTH_TEST),   ZELVANE_GL_NAME(GL_SCISSOR_TEST),
    ZELVANE_GL_NAME(GL_STENCIL_TEST),
};

#undef ZELVANE_GL_NAME

void DrainGLErrors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

std::string FormatValues(const std::vector<std::int64_t>& values) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text + "}";
}

} // namespace

// --- Pictures ---

bool Near(const Rgba8& a, const Rgba8& b, int tolerance) {
    return std::abs(int{a.r} - int{b.r}) <= tolerance &&
           std::abs(int{a.g} - int{b.g}) <= tolerance &&
           std::abs(int{a.b} - int{b.b}) <= tolerance && std::abs(int{a.a} - int{b.a}) <= tolerance;
}

Rgba8 Image::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return {};
    }
    const std::size_t offset = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return {rgba[offset], rgba[offset + 1], rgba[offset + 2], rgba[offset + 3]};
}

bool Image::SavePng(const std::string& path) const {
    if (width <= 0 || height <= 0) {
        return false;
    }
    const std::size_t rowBytes = std::size_t(width) * 4;
    std::vector<std::uint8_t> flipped(rgba.size());
    for (int y = 0; y < height; ++y) {
        std::memcpy(flipped.data() + std::size_t(height - 1 - y) * rowBytes,
                    rgba.data() + std::size_t(y) * rowBytes, rowBytes);
    }
    return WritePng(path, width, height, flipped.data());
}

bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgbaTopFirst) {
    return stbi_write_png(path.c_str(), width, height, 4, rgbaTopFirst, width * 4) != 0;
}

// --- GL state check ---

std::set<std::uint32_t> ExistingPrograms() {
    std::set<std::uint32_t> names;
    for (GLuint name = 1; name <= 4096; ++name) {
        if (glIsProgram(name) == GL_TRUE) {
            names.insert(name);
        }
    }
    return names;
}

GLStateSnapshot CaptureGLState() {
    GLStateSnapshot snapshot;
    auto& values = snapshot.values;

    for (const NamedEnum& item : kIntegers) {
        GLint value = 0;
        glGetIntegerv(item.value, &value);
        values[item.name] = {value};
    }
    for (const NamedEnum& item : kCapabilities) {
        values[item.name] = {glIsEnabled(item.value) == GL_TRUE ? 1 : 0};
    }
    GLint four[4] = {};
    glGetIntegerv(GL_VIEWPORT, four);
    values["GL_VIEWPORT"] = {four[0], four[1], four[2], four[3]};
    glGetIntegerv(GL_SCISSOR_BOX, four);
    values["GL_SCISSOR_BOX"] = {four[0], four[1], four[2], four[3]};
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    values["GL_COLOR_WRITEMASK"] = {mask[0], mask[1], mask[2], mask[3]};
    GLint polygonMode[2] = {};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    if (glGetError() == GL_NO_ERROR) {
        values["GL_POLYGON_MODE"] = {polygonMode[0]};
    }

    GLint activeUnit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    for (GLint unit = 0; unit < units; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        for (const NamedEnum& item : kTextureBindings) {
            GLint name = 0;
            glGetIntegerv(item.value, &name);
            if (name != 0) {
                values["unit " + std::to_string(unit) + " " + item.name] = {name};
            }
        }
    }
    glActiveTexture(static_cast<GLenum>(activeUnit));
    DrainGLErrors();
    return snapshot;
}

std::vector<std::string> DiffGLState(const GLStateSnapshot& before, const GLStateSnapshot& after) {
    std::vector<std::string> differences;
    auto valueOf = [](const GLStateSnapshot& snapshot, const std::string& name) {
        auto it = snapshot.values.find(name);
        return it != snapshot.values.end() ? it->second : std::vector<std::int64_t>{0};
    };
    std::map<std::string, bool> names;
    for (const auto& entry : before.values) {
        names[entry.first] = true;
    }
    for (const auto& entry : after.values) {
        names[entry.first] = true;
    }
    for (const auto& entry : names) {
        const auto a = valueOf(before, entry.first);
        const auto b = valueOf(after, entry.first);
        if (a != b) {
            differences.push_back(entry.first + ": before " + FormatValues(a) + " after " +
                                  FormatValues(b));
        }
    }
    return differences;
}

void ApplyUnusualHostState() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glScissor(3, 5, 7, 9);
    glDisable(GL_SCISSOR_TEST);
}

// --- Context ---

std::unique_ptr<GLContext> GLContext::Create(int width, int height, std::string* error) {
    std::string message;
    std::unique_ptr<GLContext> context(new GLContext());
    context->platform_ = detail::CreatePlatformContext(message);
    if (!context->platform_) {
        if (error != nullptr) {
            *error = message;
        }
        return nullptr;
    }
    if (!context->platform_->MakeCurrent()) {
        if (error != nullptr) {
            *error = "cannot make the new context current";
        }
        return nullptr;
    }
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
#if defined(_WIN32)
    const bool loaded = glew == GLEW_OK;
#else
    // Under EGL GLEW loads the GL entry points and then fails only on GLX.
    const bool loaded = glew == GLEW_OK || glew == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
    if (!loaded || glGenFramebuffers == nullptr) {
        if (error != nullptr) {
            *error = "GLEW could not load the GL entry points (error " + std::to_string(glew) + ")";
        }
        return nullptr;
    }
    DrainGLErrors();
    if (!context->CreateOutput(width, height)) {
        if (error != nullptr) {
            *error = "cannot create a " + std::to_string(width) + " x " + std::to_string(height) +
                     " output framebuffer";
        }
        return nullptr;
    }
    return context;
}

GLContext::~GLContext() {
    if (platform_ && (framebuffer_ != 0 || texture_ != 0) && platform_->MakeCurrent()) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
        platform_->ReleaseCurrent();
    }
}

bool GLContext::MakeCurrent() {
    return platform_->MakeCurrent();
}
void GLContext::ReleaseCurrent() {
    platform_->ReleaseCurrent();
}
bool GLContext::IsCurrent() const {
    return platform_->IsCurrent();
}

bool GLContext::CreateOutput(int width, int height) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    if (texture_ == 0) {
        glGenTextures(1, &texture_);
    }
    if (framebuffer_ == 0) {
        glGenFramebuffers(1, &framebuffer_);
    }
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    DrainGLErrors();
    if (!complete) {
        return false;
    }
    width_ = width;
    height_ = height;
    glViewport(0, 0, width, height);
    return true;
}

bool GLContext::ResizeOutput(int width, int height) {
    return CreateOutput(width, height);
}

void GLContext::BindOutput() {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
}

void GLContext::ClearOutput(float r, float g, float b, float a) {
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
}

Image GLContext::ReadOutput() {
    Image image;
    image.width = width_;
    image.height = height_;
    image.rgba.resize(std::size_t(width_) * std::size_t(height_) * 4);
    ReadRectangle(0, 0, width_, height_, image.rgba.data());
    return image;
}

Rgba8 GLContext::ReadPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return Rgba8{0, 0, 0, 0};
    }
    std::uint8_t pixel[4] = {};
    ReadRectangle(x, y, 1, 1, pixel);
    return Rgba8{pixel[0], pixel[1], pixel[2], pixel[3]};
}

void GLContext::ReadRectangle(int x, int y, int width, int height, std::uint8_t* rgba) {
    GLint read = 0;
    GLint packAlignment = 4;
    GLint packRowLength = 0;
    GLint packBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
}

// --- PluginHost ---

std::unique_ptr<PluginHost> PluginHost::Load(const std::string& path, std::string* error) {
    std::string message;
    void* library = detail::OpenLibrary(path, message);
    if (library == nullptr) {
        if (error != nullptr) {
            *error = message;
        }
        return nullptr;
    }
    void* plugMain = detail::FindSymbol(library, "plugMain");
    if (plugMain == nullptr) {
        detail::CloseLibrary(library);
        if (error != nullptr) {
            *error = path + " does not export plugMain";
        }
        return nullptr;
    }
    std::unique_ptr<PluginHost> host(new PluginHost());
    host->library_ = library;
    host->plugMain_ = reinterpret_cast<PlugMainFn>(plugMain);
    host->setLogCallback_ =
        reinterpret_cast<SetLogCallbackFn>(detail::FindSymbol(library, "SetLogCallback"));
    return host;
}

PluginHost::~PluginHost() {
    const bool checks = stateChecks_;
    stateChecks_ = false;
    while (!instances_.empty()) {
        Deinstantiate(instances_.begin()->first);
    }
    stateChecks_ = checks;
    if (initialised_) {
        Deinitialise();
    }
    detail::CloseLibrary(library_);
}

FFMixed PluginHost::Call(FFUInt32 code, FFMixed input, FFInstanceID instance) {
    return plugMain_(code, input, instance);
}

FFMixed PluginHost::CallUInt(FFUInt32 code, FFUInt32 value, FFInstanceID instance) {
    return Call(code, MixedFromUInt(value), instance);
}

FFMixed PluginHost::CallPointer(FFUInt32 code, const void* pointer, FFInstanceID instance) {
    return Call(code, MixedFromPointer(pointer), instance);
}

bool PluginHost::SetLogCallback(PFNLog callback) {
    if (setLogCallback_ == nullptr) {
        return false;
    }
    setLogCallback_(callback);
    return true;
}

const PluginInfoStruct* PluginHost::GetInfo() {
    const FFMixed answer = CallUInt(FF_GET_INFO, 0);
    const auto raw = reinterpret_cast<std::uintptr_t>(answer.PointerValue);
    return raw == 0 || raw == FF_FAIL ? nullptr
                                      : static_cast<const PluginInfoStruct*>(answer.PointerValue);
}

const PluginExtendedInfoStruct* PluginHost::GetExtendedInfo() {
    const FFMixed answer = CallUInt(FF_GET_EXTENDED_INFO, 0);
    const auto raw = reinterpret_cast<std::uintptr_t>(answer.PointerValue);
    return raw == 0 || raw == FF_FAIL
               ? nullptr
               : static_cast<const PluginExtendedInfoStruct*>(answer.PointerValue);
}

FFResult PluginHost::Initialise() {
    const FFResult result = CallUInt(FF_INITIALISE_V2, 0).UIntValue;
    initialised_ = initialised_ || result == FF_SUCCESS;
    return result;
}

FFResult PluginHost::Deinitialise() {
    initialised_ = false;
    return CallUInt(FF_DEINITIALISE, 0).UIntValue;
}

FFUInt32 PluginHost::GetCaps(FFUInt32 capability) {
    return CallUInt(FF_GET_PLUGIN_CAPS, capability).UIntValue;
}

FFUInt32 PluginHost::GetNumParameters() {
    return CallUInt(FF_GET_NUM_PARAMETERS, 0).UIntValue;
}

std::optional<std::string> PluginHost::GetParameterName(FFUInt32 index) {
    const char* name = StringAnswer(CallUInt(FF_GET_PARAMETER_NAME, index));
    if (name == nullptr) {
        return std::nullopt;
    }
    return std::string(name);
}

FFUInt32 PluginHost::GetParameterType(FFUInt32 index) {
    return CallUInt(FF_GET_PARAMETER_TYPE, index).UIntValue;
}

std::optional<float> PluginHost::GetParameterDefault(FFUInt32 index) {
    const FFUInt32 bits = CallUInt(FF_GET_PARAMETER_DEFAULT, index).UIntValue;
    if (bits == FF_FAIL) {
        return std::nullopt;
    }
    return FloatFromBits(bits);
}

bool PluginHost::GetRange(FFUInt32 index, float& min, float& max) {
    GetRangeStruct request{index, 0.0f, 0.0f};
    const bool ok = CallPointer(FF_GET_RANGE, &request).UIntValue == FF_SUCCESS;
    min = request.min;
    max = request.max;
    return ok;
}

FFUInt32 PluginHost::GetNumElements(FFUInt32 index, FFInstanceID instance) {
    return CallUInt(FF_GET_NUM_PARAMETER_ELEMENTS, index, instance).UIntValue;
}

std::optional<std::string> PluginHost::GetElementName(FFUInt32 index, FFUInt32 element,
                                                      FFInstanceID instance) {
    GetParameterElementNameStruct request{index, element};
    const char* name = StringAnswer(CallPointer(FF_GET_PARAMETER_ELEMENT_NAME, &request, instance));
    if (name == nullptr) {
        return std::nullopt;
    }
    return std::string(name);
}

std::optional<float> PluginHost::GetElementValue(FFUInt32 index, FFUInt32 element,
                                                 FFInstanceID instance) {
    GetParameterElementValueStruct request{index, element};
    const FFUInt32 bits = CallPointer(FF_GET_PARAMETER_ELEMENT_VALUE, &request, instance).UIntValue;
    if (bits == FF_FAIL) {
        return std::nullopt;
    }
    return FloatFromBits(bits);
}

FFUInt32 PluginHost::GetVisibility(FFUInt32 index, FFInstanceID instance) {
    return CallUInt(FF_GET_PARAMETER_VISIBILITY, index, instance).UIntValue;
}

ParamDescription PluginHost::DescribeParameter(FFUInt32 index, FFInstanceID instance) {
    ParamDescription param;
    param.index = index;
    param.name = GetParameterName(index).value_or("");
    param.type = GetParameterType(index);
    if (IsTextType(param.type)) {
        const char* text = StringAnswer(CallUInt(FF_GET_PARAMETER_DEFAULT, index));
        param.defaultText = text != nullptr ? text : "";
    } else {
        param.defaultValue = GetParameterDefault(index).value_or(0.0f);
    }
    GetRange(index, param.rangeMin, param.rangeMax);
    param.visible = GetVisibility(index, instance) == FF_TRUE;
    if (param.type == FF_TYPE_OPTION) {
        const FFUInt32 count = GetNumElements(index, instance);
        for (FFUInt32 e = 0; count != FF_FAIL && e < count; ++e) {
            param.elementNames.push_back(GetElementName(index, e, instance).value_or(""));
            param.elementValues.push_back(GetElementValue(index, e, instance).value_or(0.0f));
        }
    }
    return param;
}

std::vector<ParamDescription> PluginHost::Scan() {
    std::vector<ParamDescription> params;
    if (GetInfo() == nullptr || Initialise() != FF_SUCCESS) {
        return params;
    }
    const FFUInt32 count = GetNumParameters();
    for (FFUInt32 i = 0; count != FF_FAIL && i < count; ++i) {
        params.push_back(DescribeParameter(i));
    }
    return params;
}

ThumbnailResult PluginHost::GetThumbnail() {
    ThumbnailResult result;
    GetThumbnailStruct request{0, 0, nullptr};
    result.sizeResult = CallPointer(FF_GET_THUMBNAIL, &request).UIntValue;
    result.width = request.width;
    result.height = request.height;
    if (result.sizeResult != FF_SUCCESS || request.width == 0 || request.height == 0) {
        return result;
    }
    result.pixels.assign(std::size_t{request.width} * request.height, 0u);
    request.rgbaPixelBuffer = result.pixels.data();
    result.copyResult = CallPointer(FF_GET_THUMBNAIL, &request).UIntValue;
    return result;
}

GLContext* PluginHost::ContextOf(FFInstanceID instance) const {
    auto it = instances_.find(instance);
    return it != instances_.end() ? it->second.context : nullptr;
}

template <typename CallFn>
FFMixed PluginHost::Checked(const char* what, GLContext* context, CallFn&& call) {
    if (!stateChecks_ || context == nullptr || !context->IsCurrent()) {
        return call();
    }
    DrainGLErrors(); // the host's own, not the plugin's
    const GLStateSnapshot before = CaptureGLState();
    const FFMixed answer = call();
    const GLenum error = glGetError();
    const GLStateSnapshot after = CaptureGLState();
    if (error != GL_NO_ERROR) {
        violations_.push_back(std::string(what) + ": left GL error " + Hex(error) + " pending");
        DrainGLErrors();
    }
    for (const std::string& difference : DiffGLState(before, after)) {
        violations_.push_back(std::string(what) + ": " + difference);
    }
    return answer;
}

FFInstanceID PluginHost::Instantiate(GLContext& context) {
    const FFGLViewportStruct viewport{0, 0, static_cast<FFUInt32>(context.Width()),
                                      static_cast<FFUInt32>(context.Height())};
    return Instantiate(context, viewport);
}

FFInstanceID PluginHost::Instantiate(GLContext& context, const FFGLViewportStruct& viewport) {
    if (!context.IsCurrent()) {
        context.MakeCurrent();
    }
    lastInstantiate_ =
        Checked("instantiate", &context, [&] { return CallPointer(FF_INSTANTIATE_GL, &viewport); });
    const auto raw = reinterpret_cast<std::uintptr_t>(lastInstantiate_.PointerValue);
    if (raw == 0 || raw == FF_FAIL) {
        return nullptr;
    }
    instances_[lastInstantiate_.PointerValue] = InstanceRecord{&context, 0.0};
    return lastInstantiate_.PointerValue;
}

FFResult PluginHost::Deinstantiate(FFInstanceID instance) {
    if (GLContext* context = ContextOf(instance); context != nullptr && !context->IsCurrent()) {
        context->MakeCurrent();
    }
    const FFResult result = Checked("deinstantiate", ContextOf(instance), [&] {
                                return CallUInt(FF_DEINSTANTIATE_GL, 0, instance);
                            }).UIntValue;
    instances_.erase(instance);
    return result;
}

FFResult PluginHost::ProcessFrame(FFInstanceID instance, const FrameOptions& options) {
    GLContext* context = ContextOf(instance);
    if (context == nullptr) {
        return FF_FAIL;
    }
    if (!context->IsCurrent()) {
        context->MakeCurrent();
    }
    InstanceRecord& record = instances_[instance];
    const double time = options.time.value_or(record.time);
    record.time = time + 1.0 / 60.0;

    context->BindOutput();
    const GLuint target =
        options.framebuffer != 0 ? options.framebuffer : context->OutputFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    if (options.viewport) {
        glViewport(static_cast<GLint>(options.viewport->x), static_cast<GLint>(options.viewport->y),
                   static_cast<GLsizei>(options.viewport->width),
                   static_cast<GLsizei>(options.viewport->height));
    }
    if (options.clear && options.framebuffer != 0) {
        glClearColor(options.clearColour[0], options.clearColour[1], options.clearColour[2],
                     options.clearColour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    } else if (options.clear) {
        context->ClearOutput(options.clearColour[0], options.clearColour[1], options.clearColour[2],
                             options.clearColour[3]);
    }
    if (SetTime(instance, time) != FF_SUCCESS) {
        return FF_FAIL;
    }
    ProcessOpenGLStruct gl{0, nullptr, target};
    return Checked("process", context,
                   [&] { return CallPointer(FF_PROCESS_OPENGL, &gl, instance); })
        .UIntValue;
}

FFResult PluginHost::SetTime(FFInstanceID instance, double seconds) {
    return Checked("set time", ContextOf(instance),
                   [&] { return CallPointer(FF_SET_TIME, &seconds, instance); })
        .UIntValue;
}

FFResult PluginHost::Resize(FFInstanceID instance, const FFGLViewportStruct& viewport) {
    return Checked("resize", ContextOf(instance),
                   [&] { return CallPointer(FF_RESIZE, &viewport, instance); })
        .UIntValue;
}

FFResult PluginHost::SetFloat(FFInstanceID instance, FFUInt32 index, float value) {
    SetParameterStruct request{};
    request.ParameterNumber = index;
    request.NewParameterValue = MixedFromUInt(BitsFromFloat(value));
    return Checked("set parameter", ContextOf(instance),
                   [&] { return CallPointer(FF_SET_PARAMETER, &request, instance); })
        .UIntValue;
}

FFResult PluginHost::SetText(FFInstanceID instance, FFUInt32 index, const char* text) {
    SetParameterStruct request{};
    request.ParameterNumber = index;
    request.NewParameterValue = MixedFromPointer(text);
    return Checked("set parameter", ContextOf(instance),
                   [&] { return CallPointer(FF_SET_PARAMETER, &request, instance); })
        .UIntValue;
}

float PluginHost::GetFloat(FFInstanceID instance, FFUInt32 index) {
    return FloatFromBits(CallUInt(FF_GET_PARAMETER, index, instance).UIntValue);
}

std::optional<std::string> PluginHost::GetText(FFInstanceID instance, FFUInt32 index) {
    const char* text = StringAnswer(CallUInt(FF_GET_PARAMETER, index, instance));
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<std::string> PluginHost::GetDisplay(FFInstanceID instance, FFUInt32 index) {
    const char* text = StringAnswer(CallUInt(FF_GET_PARAMETER_DISPLAY, index, instance));
    if (text == nullptr) {
        return std::nullopt;
    }
    // Display strings are 16 characters and need not be terminated.
    return std::string(text, std::find(text, text + 16, '\0'));
}

FFUInt32 PluginHost::PendingEventCount(FFInstanceID instance) {
    GetParamEventsStruct request{0, nullptr};
    if (CallPointer(FF_GET_PARAMETER_EVENTS, &request, instance).UIntValue != FF_SUCCESS) {
        return 0;
    }
    return request.numEvents;
}

std::vector<ParamEventStruct> PluginHost::PollEvents(FFInstanceID instance, FFUInt32 capacity) {
    const FFUInt32 pending = PendingEventCount(instance);
    std::vector<ParamEventStruct> events(std::min(pending, capacity));
    if (events.empty()) {
        return events;
    }
    GetParamEventsStruct request{static_cast<FFUInt32>(events.size()), events.data()};
    if (CallPointer(FF_GET_PARAMETER_EVENTS, &request, instance).UIntValue != FF_SUCCESS) {
        return {};
    }
    events.resize(std::min<std::size_t>(request.numEvents, events.size()));
    return events;
}

std::vector<std::string> PluginHost::TakeStateViolations() {
    std::vector<std::string> taken;
    taken.swap(violations_);
    return taken;
}

} // namespace zelvane::testhost
