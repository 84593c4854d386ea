#include "ffgl/FFGLDispatch.h"

#include "common/ThreadSafety.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLPluginInfo.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The private object that answers global queries before (and besides) any
// instance: created by the first global query or FF_INITIALISE_V2, deleted
// by FF_DEINITIALISE. It never receives InitGL.
zelvane::Mutex gPrototypeLock;
std::unique_ptr<CFFGLPlugin> gPrototype ZELVANE_GUARDED_BY(gPrototypeLock);

// GLEW's entry points are process-wide; loading them succeeds once and is
// then kept. A failed attempt is retried by the next instantiation, so one
// call made without a current context does not disable the plugin for good.
zelvane::Mutex gGlewLock;
bool gGlewReady ZELVANE_GUARDED_BY(gGlewLock) = false;

// --- Result packing: the full 64 bits are always written ---

FFMixed FromUInt(FFUInt32 value) {
    const std::uint64_t raw = value;
    FFMixed result;
    std::memcpy(&result, &raw, sizeof(result));
    return result;
}

FFMixed FromPointer(const void* pointer) {
    FFMixed result;
    result.PointerValue = const_cast<void*>(pointer);
    return result;
}

FFMixed Fail() {
    return FromUInt(FF_FAIL);
}

FFMixed FromFloat(float value) {
    FFUInt32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return FromUInt(bits);
}

float ToFloat(FFMixed value) {
    float result = 0.0f;
    std::memcpy(&result, &value.UIntValue, sizeof(result));
    return result;
}

bool IsTextType(FFUInt32 type) {
    return type == FF_TYPE_TEXT || type == FF_TYPE_FILE;
}

// Creates one object through the registered factory; null on failure.
std::unique_ptr<CFFGLPlugin> CreatePlugin() {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Get();
    if (info == nullptr || info->GetFactory() == nullptr) {
        return nullptr;
    }
    CFFGLPlugin* raw = nullptr;
    const FFResult result = info->GetFactory()(&raw);
    std::unique_ptr<CFFGLPlugin> plugin(raw);
    if (result != FF_SUCCESS) {
        return nullptr;
    }
    return plugin;
}

bool EnsurePrototypeLocked() ZELVANE_REQUIRES(gPrototypeLock) {
    if (!gPrototype) {
        gPrototype = CreatePlugin();
    }
    return gPrototype != nullptr;
}

// Answers a global query from the prototype, creating it first if needed.
template <typename Query> FFMixed AskPrototype(Query&& query) {
    zelvane::MutexLock guard(gPrototypeLock);
    if (!EnsurePrototypeLocked()) {
        return Fail();
    }
    return query(static_cast<const CFFGLPlugin&>(*gPrototype));
}

// Queries that use the instance when the host names one, the declarations
// of the prototype otherwise.
template <typename Query> FFMixed AskInstanceOrPrototype(FFInstanceID instance, Query&& query) {
    if (instance != nullptr) {
        return query(static_cast<const CFFGLPlugin&>(*static_cast<CFFGLPlugin*>(instance)));
    }
    return AskPrototype(std::forward<Query>(query));
}

FFMixed Initialise() {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Get();
    if (info == nullptr) {
        return Fail();
    }
    if (FFGLLibraryHookFn hook = info->GetInitialiseHook()) {
        hook();
    }
    zelvane::MutexLock guard(gPrototypeLock);
    return FromUInt(EnsurePrototypeLocked() ? FF_SUCCESS : FF_FAIL);
}

FFMixed Deinitialise() {
    std::unique_ptr<CFFGLPlugin> prototype;
    {
        zelvane::MutexLock guard(gPrototypeLock);
        prototype = std::move(gPrototype);
    }
    prototype.reset();
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Get();
    if (info != nullptr) {
        if (FFGLLibraryHookFn hook = info->GetDeinitialiseHook()) {
            hook();
        }
    }
    return FromUInt(FF_SUCCESS);
}

bool EnsureGlew() {
    zelvane::MutexLock guard(gGlewLock);
    if (gGlewReady) {
        return true;
    }
    // Core profiles list extensions only through glGetStringi; this makes
    // GLEW load every entry point the driver exports.
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
#if defined(_WIN32)
    const bool loaded = result == GLEW_OK;
#else
    // Under EGL there is no GLX display: GLEW has loaded the GL entry points
    // and then fails only on the GLX extensions, which are never used.
    const bool loaded = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
    if (!loaded) {
        FFGLReport(("FFGL: OpenGL entry points could not be loaded (GLEW error " +
                    std::to_string(result) + ")")
                       .c_str());
        return false;
    }
    // GLEW's extension probe can leave GL_INVALID_ENUM behind in a core
    // context; that error is ours, not the host's. Bounded, because some
    // drivers keep answering an error when something is wrong with the context.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    gGlewReady = true;
    return true;
}

// Pushes every declared default through the plugin's own setters, as the
// host would; false when a setter refuses one.
bool ApplyDefaults(CFFGLPlugin& plugin) {
    const FFUInt32 count = plugin.GetNumParams();
    for (FFUInt32 i = 0; i < count; ++i) {
        const FFUInt32 type = plugin.GetParamType(i);
        if (type == FF_FAIL) {
            continue; // an index the plugin never declared
        }
        FFResult result = FF_FAIL;
        if (IsTextType(type)) {
            result = plugin.SetTextParameter(i, plugin.GetParamTextDefault(i));
        } else {
            float value = 0.0f;
            plugin.GetParamDefault(i, value);
            result = plugin.SetFloatParameter(i, value);
        }
        if (result == FF_FAIL) {
            return false;
        }
    }
    return true;
}

FFMixed InstantiateGL(const FFGLViewportStruct* viewport) {
    if (viewport == nullptr) {
        return Fail();
    }
    std::unique_ptr<CFFGLPlugin> plugin = CreatePlugin();
    if (!plugin || !ApplyDefaults(*plugin) || !EnsureGlew()) {
        return Fail();
    }
    FFResult result = FF_FAIL;
    try {
        result = plugin->InitGL(viewport);
    } catch (...) {
        result = FF_FAIL;
    }
    if (result != FF_SUCCESS) {
        // InitGL may have made GL objects before it failed.
        try {
            plugin->DeInitGL();
        } catch (...) {
        }
        return Fail();
    }
    return FromPointer(plugin.release());
}

FFMixed DeinstantiateGL(CFFGLPlugin* instance) {
    std::unique_ptr<CFFGLPlugin> plugin(instance);
    // The object goes in every case, even when DeInitGL throws.
    return FromUInt(plugin->DeInitGL());
}

// Copies up to maxToWrite characters without a terminator: the host zeroes a
// buffer one byte longer than it announces.
FFMixed CopyToHostString(GetStringStruct* request, const char* text) {
    if (request == nullptr || request->stringBuffer.address == nullptr ||
        request->stringBuffer.maxToWrite == 0) {
        return Fail();
    }
    const std::size_t length = std::strlen(text);
    const std::size_t count =
        length < request->stringBuffer.maxToWrite ? length : request->stringBuffer.maxToWrite;
    std::memcpy(request->stringBuffer.address, text, count);
    return FromUInt(FF_SUCCESS);
}

FFMixed GetThumbnail(GetThumbnailStruct* request) {
    if (request == nullptr) {
        return Fail();
    }
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Get();
    if (info == nullptr || info->GetThumbnailPixels() == nullptr) {
        request->width = 0;
        request->height = 0;
        return Fail();
    }
    request->width = info->GetThumbnailWidth();
    request->height = info->GetThumbnailHeight();
    if (request->rgbaPixelBuffer != nullptr) {
        std::memcpy(request->rgbaPixelBuffer, info->GetThumbnailPixels(),
                    std::size_t{request->width} * request->height * sizeof(std::uint32_t));
    }
    return FromUInt(FF_SUCCESS);
}

FFMixed Dispatch(FFUInt32 code, FFMixed input, FFInstanceID instanceID) {
    CFFGLPlugin* instance = static_cast<CFFGLPlugin*>(instanceID);
    const FFUInt32 index = input.UIntValue;
    void* pointer = input.PointerValue;

    switch (code) {
    // --- Library and records ---
    case FF_GET_INFO: {
        const CFFGLPluginInfo* info = CFFGLPluginInfo::Get();
        return info != nullptr ? FromPointer(&info->GetPluginInfo()) : Fail();
    }
    case FF_GET_EXTENDED_INFO: {
        const CFFGLPluginInfo* info = CFFGLPluginInfo::Get();
        return info != nullptr ? FromPointer(&info->GetExtendedInfo()) : Fail();
    }
    case FF_INITIALISE_V2:
        return Initialise();
    case FF_DEINITIALISE:
        return Deinitialise();
    case FF_GET_THUMBNAIL:
        return GetThumbnail(static_cast<GetThumbnailStruct*>(pointer));
    case FF_GET_PLUGIN_CAPS:
        return AskPrototype([index](const CFFGLPlugin& plugin) {
            switch (index) {
            case FF_CAP_SET_TIME:
                return FromUInt(FF_SUPPORTED);
            case FF_CAP_MINIMUM_INPUT_FRAMES:
                return FromUInt(plugin.GetMinInputs());
            case FF_CAP_MAXIMUM_INPUT_FRAMES:
                return FromUInt(plugin.GetMaxInputs());
            default:
                // Including top-left texture orientation: the plugin takes
                // no input textures, so it does not opt in.
                return FromUInt(FF_UNSUPPORTED);
            }
        });

    // --- Parameter declarations (global) ---
    case FF_GET_NUM_PARAMETERS:
        return AskPrototype(
            [](const CFFGLPlugin& plugin) { return FromUInt(plugin.GetNumParams()); });
    case FF_GET_PARAMETER_NAME:
        return AskPrototype(
            [index](const CFFGLPlugin& plugin) { return FromPointer(plugin.GetParamName(index)); });
    case FF_GET_PARAMETER_DEFAULT:
        return AskPrototype([index](const CFFGLPlugin& plugin) {
            const FFUInt32 type = plugin.GetParamType(index);
            if (type == FF_FAIL) {
                return Fail();
            }
            if (IsTextType(type)) {
                return FromPointer(plugin.GetParamTextDefault(index));
            }
            float value = 0.0f;
            plugin.GetParamDefault(index, value);
            return FromFloat(value);
        });
    case FF_GET_PARAMETER_TYPE:
        return AskPrototype(
            [index](const CFFGLPlugin& plugin) { return FromUInt(plugin.GetParamType(index)); });
    case FF_GET_PARAMETER_USAGE:
        return AskPrototype([index](const CFFGLPlugin& plugin) {
            return FromUInt(plugin.GetParamType(index) == FF_FAIL ? FF_FAIL : FF_USAGE_STANDARD);
        });
    case FF_GET_RANGE: {
        auto* request = static_cast<GetRangeStruct*>(pointer);
        if (request == nullptr) {
            return Fail();
        }
        return AskPrototype([request](const CFFGLPlugin& plugin) {
            const bool known =
                plugin.GetParamRange(request->parameterNumber, request->min, request->max);
            // An unknown parameter still gets the neutral 0..1, but is not
            // reported as a success.
            return FromUInt(known ? FF_SUCCESS : FF_FAIL);
        });
    }
    case FF_GET_PLUGIN_SHORT_NAME:
        return AskPrototype([](const CFFGLPlugin&) { return FromPointer(nullptr); });
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
        return AskPrototype([](const CFFGLPlugin&) { return FromUInt(0); });
    case FF_GET_FILE_PARAMETER_EXTENSION:
        return AskPrototype([](const CFFGLPlugin&) { return FromPointer(nullptr); });
    case FF_GET_NUM_ELEMENT_SEPARATORS:
        return AskPrototype([](const CFFGLPlugin&) { return FromUInt(0); });
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
        return AskPrototype([](const CFFGLPlugin&) { return FromUInt(0xFFFFFFFFu); });
    case FF_GET_PARAM_GROUP: {
        auto* request = static_cast<GetStringStruct*>(pointer);
        if (request == nullptr) {
            return Fail();
        }
        return AskPrototype([request](const CFFGLPlugin& plugin) {
            if (plugin.GetParamType(request->parameterNumber) == FF_FAIL) {
                return Fail();
            }
            return CopyToHostString(request, ""); // no parameter is grouped
        });
    }

    // --- Element lists and visibility: the instance's when given ---
    case FF_GET_NUM_PARAMETER_ELEMENTS:
        return AskInstanceOrPrototype(instanceID, [index](const CFFGLPlugin& plugin) {
            return FromUInt(plugin.GetNumParamElements(index));
        });
    case FF_GET_PARAMETER_ELEMENT_NAME: {
        auto* request = static_cast<GetParameterElementNameStruct*>(pointer);
        if (request == nullptr) {
            return FromPointer(nullptr);
        }
        return AskInstanceOrPrototype(instanceID, [request](const CFFGLPlugin& plugin) {
            return FromPointer(
                plugin.GetParamElementName(request->ParameterNumber, request->ElementNumber));
        });
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
        auto* request = static_cast<GetParameterElementValueStruct*>(pointer);
        if (request == nullptr) {
            return Fail();
        }
        return AskInstanceOrPrototype(instanceID, [request](const CFFGLPlugin& plugin) {
            float value = 0.0f;
            if (!plugin.GetParamElementValue(request->ParameterNumber, request->ElementNumber,
                                             value)) {
                return Fail();
            }
            return FromFloat(value);
        });
    }
    case FF_GET_PARAMETER_VISIBILITY:
        return AskInstanceOrPrototype(instanceID, [index](const CFFGLPlugin& plugin) {
            return FromUInt(plugin.GetParamVisibility(index));
        });

    // --- Instances ---
    case FF_INSTANTIATE_GL:
        return InstantiateGL(static_cast<const FFGLViewportStruct*>(pointer));
    default:
        break;
    }

    // Everything below acts on an instance.
    if (instance == nullptr) {
        return Fail();
    }
    switch (code) {
    case FF_DEINSTANTIATE_GL:
        return DeinstantiateGL(instance);
    case FF_PROCESS_OPENGL:
        if (pointer == nullptr) {
            return Fail();
        }
        return FromUInt(instance->ProcessOpenGL(static_cast<ProcessOpenGLStruct*>(pointer)));
    case FF_GET_PARAMETER_DISPLAY:
        if (instance->GetParamType(index) == FF_FAIL) {
            return Fail();
        }
        return FromPointer(instance->GetParameterDisplay(index));
    case FF_SET_PARAMETER: {
        const auto* request = static_cast<const SetParameterStruct*>(pointer);
        if (request == nullptr) {
            return Fail();
        }
        if (IsTextType(instance->GetParamType(request->ParameterNumber))) {
            return FromUInt(instance->SetTextParameter(
                request->ParameterNumber,
                static_cast<const char*>(request->NewParameterValue.PointerValue)));
        }
        return FromUInt(instance->SetFloatParameter(request->ParameterNumber,
                                                    ToFloat(request->NewParameterValue)));
    }
    case FF_GET_PARAMETER:
        if (IsTextType(instance->GetParamType(index))) {
            return FromPointer(instance->GetTextParameter(index));
        }
        return FromFloat(instance->GetFloatParameter(index));
    case FF_GET_INPUT_STATUS:
        return FromUInt(instance->GetInputStatus(index));
    case FF_SET_TIME:
        if (pointer == nullptr) {
            return Fail();
        }
        return FromUInt(instance->SetTime(*static_cast<const double*>(pointer)));
    case FF_CONNECT:
    case FF_DISCONNECT:
        return FromUInt(FF_SUCCESS);
    case FF_RESIZE:
        if (pointer == nullptr) {
            return Fail();
        }
        return FromUInt(instance->Resize(static_cast<const FFGLViewportStruct*>(pointer)));
    case FF_SET_PARAMETER_ELEMENT_VALUE:
        // Only buffer parameters take element values from the host, and this
        // layer declares none.
        return Fail();
    case FF_SET_BEATINFO: {
        const auto* beat = static_cast<const SetBeatinfoStruct*>(pointer);
        if (beat == nullptr) {
            return Fail();
        }
        return FromUInt(instance->SetBeatInfo(beat->bpm, beat->barPhase));
    }
    case FF_SET_HOSTINFO: {
        const auto* host = static_cast<const SetHostinfoStruct*>(pointer);
        if (host == nullptr) {
            return Fail();
        }
        return FromUInt(instance->SetHostInfo(host->name, host->version));
    }
    case FF_SET_SAMPLERATE:
        return FromUInt(instance->SetSampleRate(index));
    case FF_GET_PARAMETER_EVENTS:
        return FromUInt(instance->GetParamEvents(static_cast<GetParamEventsStruct*>(pointer)));
    case FF_ENABLE_PLUGIN_CAP:
        // No capability can be switched on: top-left orientation concerns
        // input textures, which a source does not take (its caps query
        // answers 0). Hosts do not rely on this result.
        return Fail();
    case FF_GET_PARAM_DISPLAY_NAME: {
        auto* request = static_cast<GetStringStruct*>(pointer);
        if (request == nullptr || instance->GetParamType(request->parameterNumber) == FF_FAIL) {
            return Fail();
        }
        return CopyToHostString(request, ""); // names are never overridden
    }
    default:
        // Retired codes (1, 3, 11, 12, 14) and codes this version does not know.
        return Fail();
    }
}

} // namespace

FFMixed FFGLDispatch(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) noexcept {
    try {
        return Dispatch(functionCode, inputValue, instanceID);
    } catch (...) {
        return Fail();
    }
}
