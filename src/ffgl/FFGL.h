// The FFGL 2.1 binary interface as this layer speaks it: function codes,
// result values, parameter types and flags, and the records exchanged with the
// host through plugMain. Layouts match the 64-bit hosts (Windows x64, Linux
// and macOS x86-64); see the static_asserts at the bottom.
#pragma once

#include <cstddef>
#include <cstdint>

using FFUInt32 = std::uint32_t;
using FFUInt64 = std::uint64_t;
using FFResult = std::uint32_t;
using FFInstanceID = void*;

// The argument and result of plugMain: an integer in the low 32 bits or a
// pointer in all 64. Results are always written with the upper half zeroed.
union FFMixed {
    FFUInt32 UIntValue;
    void* PointerValue;
};

inline constexpr FFResult FF_SUCCESS = 0;
inline constexpr FFResult FF_FAIL = 0xFFFFFFFFu;
inline constexpr FFUInt32 FF_TRUE = 1;
inline constexpr FFUInt32 FF_FALSE = 0;
inline constexpr FFUInt32 FF_SUPPORTED = 1;
inline constexpr FFUInt32 FF_UNSUPPORTED = 0;

// Function codes.
enum : FFUInt32 {
    FF_GET_INFO = 0,
    FF_INITIALISE_V1_RETIRED = 1,
    FF_DEINITIALISE = 2,
    FF_PROCESS_FRAME_RETIRED = 3,
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_INSTANTIATE_RETIRED = 11,
    FF_DEINSTANTIATE_RETIRED = 12,
    FF_GET_EXTENDED_INFO = 13,
    FF_PROCESS_FRAME_COPY_RETIRED = 14,
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_GET_PARAMETER_ELEMENT_NAME = 35,
    FF_GET_PARAMETER_ELEMENT_VALUE = 36,
    FF_SET_PARAMETER_ELEMENT_VALUE = 37,
    FF_SET_BEATINFO = 38,
    FF_SET_HOSTINFO = 39,
    FF_SET_SAMPLERATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
    FF_GET_FILE_PARAMETER_EXTENSION = 44,
    FF_GET_PARAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_GET_NUM_ELEMENT_SEPARATORS = 47,
    FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAM_GROUP = 50,
    FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Capabilities (code 10).
enum : FFUInt32 {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MINIMUM_INPUT_FRAMES = 10,
    FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
    FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

// Plugin types.
enum : FFUInt32 { FF_EFFECT = 0, FF_SOURCE = 1, FF_MIXER = 2 };

// Parameter types (code 15).
enum : FFUInt32 {
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_RED = 2,
    FF_TYPE_GREEN = 3,
    FF_TYPE_BLUE = 4,
    FF_TYPE_XPOS = 5,
    FF_TYPE_YPOS = 6,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_BUFFER = 12,
    FF_TYPE_INTEGER = 13,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
    FF_TYPE_HUE = 200,
    FF_TYPE_SATURATION = 201,
    FF_TYPE_BRIGHTNESS = 202,
    FF_TYPE_ALPHA = 203,
};

inline constexpr FFUInt32 FF_USAGE_STANDARD = 0;
inline constexpr FFUInt32 FF_USAGE_FFT = 1;

// Parameter event flags (code 46).
inline constexpr FFUInt64 FF_EVENT_FLAG_VISIBILITY = 0x01;
inline constexpr FFUInt64 FF_EVENT_FLAG_DISPLAY_NAME = 0x02;
inline constexpr FFUInt64 FF_EVENT_FLAG_VALUE = 0x04;
inline constexpr FFUInt64 FF_EVENT_FLAG_ELEMENTS = 0x08;

struct PluginInfoStruct {
    FFUInt32 APIMajorVersion;
    FFUInt32 APIMinorVersion;
    char PluginUniqueID[4];
    char PluginName[16];
    FFUInt32 PluginType;
};

struct PluginExtendedInfoStruct {
    FFUInt32 PluginMajorVersion;
    FFUInt32 PluginMinorVersion;
    const char* Description;
    const char* About;
    FFUInt32 FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    FFUInt32 x;
    FFUInt32 y;
    FFUInt32 width;
    FFUInt32 height;
};

struct FFGLTextureStruct {
    FFUInt32 Width;
    FFUInt32 Height;
    FFUInt32 HardwareWidth;
    FFUInt32 HardwareHeight;
    FFUInt32 Handle;
};

struct ProcessOpenGLStruct {
    FFUInt32 numInputTextures;
    FFGLTextureStruct** inputTextures;
    FFUInt32 HostFBO;
};

struct SetParameterStruct {
    FFUInt32 ParameterNumber;
    FFMixed NewParameterValue;
};

struct GetRangeStruct {
    FFUInt32 parameterNumber;
    float min;
    float max;
};

struct GetParameterElementNameStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};
using GetParameterElementValueStruct = GetParameterElementNameStruct;

struct SetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
    FFMixed NewParameterValue;
};

struct GetSeparatorElementIndexStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 SeparatorIndex;
};

struct GetFileParameterExtensionStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ExtensionNumber;
};

struct ParamEventStruct {
    FFUInt32 ParameterNumber;
    FFUInt64 eventFlags;
};

struct GetParamEventsStruct {
    FFUInt32 numEvents;
    ParamEventStruct* events;
};

struct StringBufferStruct {
    char* address;
    FFUInt32 maxToWrite;
};

struct GetStringStruct {
    FFUInt32 parameterNumber;
    StringBufferStruct stringBuffer;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct GetThumbnailStruct {
    FFUInt32 width;
    FFUInt32 height;
    void* rgbaPixelBuffer;
};

#if defined(_WIN32)
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif

// The host's log function registered through SetLogCallback.
using PFNLog = void(FFGL_CALL*)(const char* message);

static_assert(sizeof(FFMixed) == 8 && sizeof(void*) == 8, "64-bit builds only");
static_assert(sizeof(PluginInfoStruct) == 32);
static_assert(sizeof(PluginExtendedInfoStruct) == 40);
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32);
static_assert(sizeof(FFGLViewportStruct) == 16);
static_assert(sizeof(FFGLTextureStruct) == 20);
static_assert(sizeof(ProcessOpenGLStruct) == 24 && offsetof(ProcessOpenGLStruct, HostFBO) == 16);
static_assert(sizeof(SetParameterStruct) == 16);
static_assert(sizeof(GetRangeStruct) == 12);
static_assert(sizeof(SetParameterElementValueStruct) == 16);
static_assert(sizeof(ParamEventStruct) == 16 && offsetof(ParamEventStruct, eventFlags) == 8);
static_assert(sizeof(GetParamEventsStruct) == 16);
static_assert(sizeof(GetStringStruct) == 24 && offsetof(GetStringStruct, stringBuffer) == 8);
static_assert(sizeof(SetBeatinfoStruct) == 8);
static_assert(sizeof(SetHostinfoStruct) == 16);
static_assert(sizeof(GetThumbnailStruct) == 16);
