// libFuzzer target: sequences of plugMain calls as a careless host might make
// them. Every input is a program of up to 64 operations (instantiate,
// deinstantiate, frames with odd viewports and framebuffers, parameter
// values as raw float bit patterns, out-of-range indices, text and event
// buffers of the fuzzed size, thumbnails, odd code orders, plain codes with
// any value) on the plugin library loaded by the test host, with three
// simulated cameras whose signal and faults the input may also change.
//
// Pointers handed to the plugin are always valid for the size the call
// states (a host never passes wild pointers); everything else is fuzzed.
// Texts the plugin returns are read at once, bounded. After the program every
// instance it left is deinstantiated, so inputs do not depend on each other
// beyond what the library itself keeps (and one instance the harness keeps
// for the whole run, see LLVMFuzzerInitialize).
#include "TestHost.h"
#include "mfsim/World.h"

#include <GL/glew.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zelvane::testhost::GLContext;
using zelvane::testhost::PluginHost;

constexpr int kOutputWidth = 64;
constexpr int kOutputHeight = 36;
constexpr std::size_t kMaxInstances = 3;
constexpr int kMaxOperations = 64;

struct Harness {
    std::unique_ptr<GLContext> context;
    std::unique_ptr<PluginHost> host;
    std::vector<mfsim::DeviceId> devices;
    bool initialised = false;
    FFInstanceID keeper = nullptr; // the instance kept for the whole run
};

Harness* harness = nullptr;

mfsim::DeviceId AddCamera(const char* name, const char* link, std::uint32_t width,
                          std::uint32_t height, bool has2D) {
    mfsim::DeviceSpec device;
    device.friendlyName = mfsim::Utf16(name);
    device.symbolicLink = mfsim::Utf16(link);
    mfsim::NativeType mode;
    mode.width = width;
    mode.height = height;
    mode.frameRate = mfsim::Ratio{30, 1};
    device.nativeTypes = {mode};
    device.has2DBuffer = has2D;
    device.picture = mfsim::PictureMode::FastPattern;
    return mfsim::AddDevice(device);
}

// Reads a text the plugin returned, bounded, so that a dangling or
// unterminated pointer shows up under AddressSanitizer.
void Touch(const void* text) {
    const auto raw = reinterpret_cast<std::uintptr_t>(text);
    if (raw == 0 || raw == FF_FAIL) {
        return;
    }
    volatile std::size_t length = strnlen(static_cast<const char*>(text), 1 << 16);
    (void)length;
}

FFUInt32 Index(FuzzedDataProvider& data) {
    // Mostly the table's own parameters, sometimes anything.
    const std::uint8_t pick = data.ConsumeIntegral<std::uint8_t>();
    if (pick < 224) {
        return pick % 32;
    }
    return data.ConsumeIntegral<FFUInt32>();
}

FFGLViewportStruct Viewport(FuzzedDataProvider& data) {
    FFGLViewportStruct viewport{};
    viewport.x = data.ConsumeIntegralInRange<FFUInt32>(0, 70000);
    viewport.y = data.ConsumeIntegralInRange<FFUInt32>(0, 70000);
    // Sizes up to 2 x 16384 (larger than any GL limit) and zero.
    viewport.width = data.ConsumeIntegralInRange<FFUInt32>(0, 32768);
    viewport.height = data.ConsumeIntegralInRange<FFUInt32>(0, 32768);
    if (data.ConsumeBool()) {
        viewport.width %= 300;
        viewport.height %= 200;
    }
    return viewport;
}

FFMixed Mixed(FFUInt32 value) {
    FFMixed mixed{};
    mixed.UIntValue = value;
    return mixed;
}

void RunOne(FuzzedDataProvider& data) {
    PluginHost& host = *harness->host;
    GLContext& context = *harness->context;
    std::vector<FFInstanceID> instances;
    const auto pickInstance = [&](bool allowNull) -> FFInstanceID {
        if (instances.empty() || (allowNull && data.ConsumeIntegral<std::uint8_t>() < 16)) {
            return nullptr;
        }
        return instances[data.ConsumeIntegralInRange<std::size_t>(0, instances.size() - 1)];
    };

    for (int op = 0; op < kMaxOperations && data.remaining_bytes() > 0; ++op) {
        switch (data.ConsumeIntegralInRange<int>(0, 17)) {
        case 0: { // instantiate with a fuzzed viewport
            if (instances.size() >= kMaxInstances) {
                break;
            }
            const FFGLViewportStruct viewport = Viewport(data);
            context.BindOutput();
            const FFMixed result = host.CallPointer(18, &viewport);
            const auto raw = reinterpret_cast<std::uintptr_t>(result.PointerValue);
            if (raw != 0 && raw != FF_FAIL) {
                instances.push_back(result.PointerValue);
            }
            break;
        }
        case 1: { // deinstantiate
            if (instances.empty()) {
                break;
            }
            const std::size_t which =
                data.ConsumeIntegralInRange<std::size_t>(0, instances.size() - 1);
            host.CallUInt(19, data.ConsumeIntegral<FFUInt32>(), instances[which]);
            instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(which));
            break;
        }
        case 2:
        case 3:
        case 4: { // a frame
            const FFInstanceID instance = pickInstance(false);
            if (instance == nullptr) {
                break;
            }
            context.BindOutput();
            if (data.ConsumeBool()) {
                const FFGLViewportStruct viewport = Viewport(data);
                glViewport(static_cast<GLint>(viewport.x % 100),
                           static_cast<GLint>(viewport.y % 100),
                           static_cast<GLsizei>(viewport.width % 4096),
                           static_cast<GLsizei>(viewport.height % 4096));
            }
            // The output framebuffer, the default one, or a name that is no
            // framebuffer at all.
            const FFUInt32 fbo = data.ConsumeIntegralInRange<int>(0, 3) == 0
                                     ? data.ConsumeIntegralInRange<FFUInt32>(0, 50)
                                     : context.OutputFramebuffer();
            glBindFramebuffer(GL_FRAMEBUFFER, fbo == context.OutputFramebuffer() ? fbo : 0);
            const FFUInt32 inputs = data.ConsumeIntegralInRange<FFUInt32>(0, 3);
            std::vector<FFGLTextureStruct> textures(inputs);
            std::vector<FFGLTextureStruct*> pointers;
            for (FFGLTextureStruct& texture : textures) {
                texture = FFGLTextureStruct{data.ConsumeIntegral<FFUInt32>() % 5000,
                                            data.ConsumeIntegral<FFUInt32>() % 5000, 0, 0,
                                            data.ConsumeIntegralInRange<FFUInt32>(0, 20)};
                pointers.push_back(data.ConsumeBool() ? &texture : nullptr);
            }
            ProcessOpenGLStruct gl{inputs, inputs == 0 ? nullptr : pointers.data(), fbo};
            host.CallPointer(17, data.ConsumeIntegral<std::uint8_t>() < 8 ? nullptr : &gl,
                             instance);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glGetError();
            break;
        }
        case 5:
        case 6: { // a parameter value as any float bit pattern
            SetParameterStruct set{};
            set.ParameterNumber = Index(data);
            set.NewParameterValue = Mixed(data.ConsumeIntegral<FFUInt32>());
            host.CallPointer(8, &set, pickInstance(true));
            break;
        }
        case 7: { // read-side calls that take an index by value
            static const FFUInt32 codes[] = {4, 5, 6, 7, 9, 15, 31, 32, 43, 45, 47};
            const FFUInt32 code =
                codes[data.ConsumeIntegralInRange<std::size_t>(0, std::size(codes) - 1)];
            const FFMixed result = host.CallUInt(code, Index(data), pickInstance(true));
            if (code == 5 || code == 7 || code == 6) {
                // Code 6 returns a pointer only for text parameters (none
                // today); reading a float's bits as a pointer would be the
                // harness's fault, so only names and displays are read.
                if (code != 6) {
                    Touch(result.PointerValue);
                }
            }
            break;
        }
        case 8: { // element name and value, separators, file extensions
            GetParameterElementNameStruct query{Index(data),
                                                data.ConsumeIntegral<FFUInt32>() %
                                                    (data.ConsumeBool() ? 16u : 200000u)};
            switch (data.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                Touch(host.CallPointer(35, &query, pickInstance(true)).PointerValue);
                break;
            case 1:
                host.CallPointer(36, &query, pickInstance(true));
                break;
            case 2:
                host.CallPointer(48, &query, nullptr);
                break;
            default:
                Touch(host.CallPointer(44, &query, nullptr).PointerValue);
                break;
            }
            break;
        }
        case 9: { // text buffers of the stated size: group and display name
            const FFUInt32 size = data.ConsumeIntegralInRange<FFUInt32>(0, 40);
            std::vector<char> buffer(size == 0 ? 1 : size, 'x');
            GetStringStruct query{
                Index(data), StringBufferStruct{
                                 size == 0 && data.ConsumeBool() ? nullptr : buffer.data(), size}};
            host.CallPointer(data.ConsumeBool() ? 50 : 51, &query, pickInstance(true));
            break;
        }
        case 10: { // events into an array of the stated capacity
            const FFInstanceID instance = pickInstance(true);
            GetParamEventsStruct events{0, nullptr};
            if (data.ConsumeBool()) {
                host.CallPointer(46, &events, instance);
            }
            const FFUInt32 capacity = data.ConsumeIntegralInRange<FFUInt32>(0, 80);
            std::vector<ParamEventStruct> records(capacity);
            events.numEvents = capacity;
            events.events = capacity == 0 ? nullptr : records.data();
            host.CallPointer(46, &events, instance);
            break;
        }
        case 11: { // host time as any double
            const FFInstanceID instance = pickInstance(true);
            double time = 0.0;
            const std::uint64_t bits = data.ConsumeIntegral<std::uint64_t>();
            std::memcpy(&time, &bits, sizeof time);
            host.CallPointer(20, &time, instance);
            break;
        }
        case 12: { // resize
            const FFGLViewportStruct viewport = Viewport(data);
            context.BindOutput();
            host.CallPointer(23, data.ConsumeIntegral<std::uint8_t>() < 8 ? nullptr : &viewport,
                             pickInstance(false));
            break;
        }
        case 13: { // any other code with any value (codes that take a pointer excluded)
            static const FFUInt32 codes[] = {0,  1,  2,  3,  4,  10, 11, 12, 13, 14, 16, 21,
                                             22, 24, 25, 30, 32, 33, 34, 40, 49, 52, 99, 1000};
            const FFUInt32 code =
                codes[data.ConsumeIntegralInRange<std::size_t>(0, std::size(codes) - 1)];
            if (code == 2 && !instances.empty()) {
                break; // a host deinitialises only after its last instance
            }
            const FFMixed result =
                host.Call(code, Mixed(data.ConsumeIntegral<FFUInt32>()), pickInstance(true));
            if (code == 2) {
                harness->initialised = false;
            } else if (code == 34) {
                harness->initialised = true;
            } else if (code == 33) {
                Touch(result.PointerValue);
            }
            break;
        }
        case 14: { // thumbnail: the size query, then a buffer of exactly that size
            // (width and height go from plugin to host: a host allocates
            // what the query said, so only that is a fair test)
            GetThumbnailStruct thumbnail{data.ConsumeIntegral<FFUInt32>(),
                                         data.ConsumeIntegral<FFUInt32>(), nullptr};
            host.CallPointer(42, &thumbnail, pickInstance(true));
            if (thumbnail.width > 4096 || thumbnail.height > 4096) {
                std::fprintf(stderr, "fuzz: thumbnail of %u x %u\n", thumbnail.width,
                             thumbnail.height);
                std::abort();
            }
            std::vector<std::uint8_t> pixels(std::size_t{thumbnail.width} * thumbnail.height * 4);
            thumbnail.rgbaPixelBuffer = pixels.empty() ? nullptr : pixels.data();
            host.CallPointer(42, &thumbnail, nullptr);
            break;
        }
        case 15: { // host info, beat info, range, element value set
            const FFInstanceID instance = pickInstance(true);
            switch (data.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {
                const std::string name = data.ConsumeRandomLengthString(40);
                const std::string version = data.ConsumeRandomLengthString(20);
                SetHostinfoStruct info{name.c_str(),
                                       data.ConsumeBool() ? nullptr : version.c_str()};
                host.CallPointer(39, &info, instance);
                break;
            }
            case 1: {
                SetBeatinfoStruct beat{};
                const std::uint32_t bpm = data.ConsumeIntegral<std::uint32_t>();
                const std::uint32_t phase = data.ConsumeIntegral<std::uint32_t>();
                std::memcpy(&beat.bpm, &bpm, sizeof bpm);
                std::memcpy(&beat.barPhase, &phase, sizeof phase);
                host.CallPointer(38, &beat, instance);
                break;
            }
            case 2: {
                GetRangeStruct range{Index(data), 0.0f, 0.0f};
                host.CallPointer(41, &range, instance);
                break;
            }
            default: {
                SetParameterElementValueStruct set{};
                set.ParameterNumber = Index(data);
                set.ElementNumber = data.ConsumeIntegral<FFUInt32>() % 300;
                set.NewParameterValue = Mixed(data.ConsumeIntegral<FFUInt32>());
                host.CallPointer(37, &set, instance);
                break;
            }
            }
            break;
        }
        case 16: { // the world changes under the plugin
            const mfsim::DeviceId device =
                harness->devices[data.ConsumeIntegralInRange<std::size_t>(
                    0, harness->devices.size() - 1)];
            switch (data.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                mfsim::Unplug(device);
                break;
            case 1:
                mfsim::Plug(device);
                break;
            case 2:
                mfsim::SetSignal(
                    device, static_cast<mfsim::Signal>(data.ConsumeIntegralInRange<int>(0, 2)));
                break;
            case 3:
                mfsim::InjectFault(device,
                                   static_cast<mfsim::Fault>(data.ConsumeIntegralInRange<int>(
                                       0, static_cast<int>(mfsim::kFaultCount) - 1)),
                                   data.ConsumeIntegralInRange<int>(1, 4));
                break;
            case 4:
                mfsim::ChangeMediaType(device, data.ConsumeIntegralInRange<std::uint32_t>(0, 200),
                                       data.ConsumeIntegralInRange<std::uint32_t>(0, 200));
                break;
            default:
                mfsim::ClearFaults(device);
                break;
            }
            break;
        }
        default: { // input status, connect, disconnect, sample rate, plugin cap
            static const FFUInt32 codes[] = {16, 21, 22, 40, 49, 10};
            host.CallUInt(codes[data.ConsumeIntegralInRange<std::size_t>(0, std::size(codes) - 1)],
                          data.ConsumeIntegral<FFUInt32>(), pickInstance(true));
            break;
        }
        }
    }

    for (FFInstanceID instance : instances) {
        host.CallUInt(19, 0, instance);
    }
    if (!harness->initialised) {
        host.CallUInt(34, 0);
        harness->initialised = true;
    }
    // The next input starts from a quiet world.
    for (const mfsim::DeviceId device : harness->devices) {
        mfsim::ClearFaults(device);
        mfsim::SetSignal(device, mfsim::Signal::Present);
        mfsim::Plug(device);
    }
    glGetError();
}

} // namespace

// Mesa keeps the address of some of its own objects only at unaligned places
// (seen: a 496-byte allocation of the software rasterizer reported as leaked
// after an input replayed on its own, found when unaligned words are
// scanned too). LeakSanitizer here scans unaligned words as well; options
// given at run time still apply on top.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "use_unaligned=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One llvmpipe thread less per context, and quiet logs.
    setenv("LP_NUM_THREADS", "0", 0);
    harness = new Harness;
    std::string error;
    harness->context = GLContext::Create(kOutputWidth, kOutputHeight, &error);
    if (!harness->context) {
        std::fprintf(stderr, "fuzz: no GL context: %s\n", error.c_str());
        std::abort();
    }
    harness->host = PluginHost::Load(ZELVANE_PLUGIN_PATH, &error);
    if (!harness->host) {
        std::fprintf(stderr, "fuzz: cannot load the plugin: %s\n", error.c_str());
        std::abort();
    }
    harness->host->SetStateChecks(false);
    harness->devices = {AddCamera("Fuzz Cam A", "\\\\?\\fuzz#a", 32, 18, true),
                        AddCamera("Fuzz Cam B", "\\\\?\\fuzz#b", 17, 9, false),
                        AddCamera("Fuzz Card", "\\\\?\\fuzz#card", 48, 48, true)};
    harness->initialised = harness->host->Initialise() == FF_SUCCESS;
    // One instance stays for the whole run and is never drawn, as a clip a
    // host keeps: what a GL context's instances share (compiled programs,
    // pictures) and the capture threads then outlive each input, so an input
    // pays for its own calls rather than for compiling the composite program
    // again. The first-instance and last-instance paths are the tests' and
    // the stress program's.
    harness->context->BindOutput();
    const FFGLViewportStruct viewport{0, 0, kOutputWidth, kOutputHeight};
    const FFMixed keeper = harness->host->CallPointer(18, &viewport);
    const auto raw = reinterpret_cast<std::uintptr_t>(keeper.PointerValue);
    if (raw == 0 || raw == FF_FAIL) {
        std::fprintf(stderr, "fuzz: the plugin refused the kept instance\n");
        std::abort();
    }
    harness->keeper = keeper.PointerValue;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    RunOne(data);
    return 0;
}
