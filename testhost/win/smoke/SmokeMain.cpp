// Smoke test of the Windows DLL, run under Wine by scripts/build-windows.sh:
// the test host's Windows side creates a WGL 4.1 core context, loads the DLL
// with LoadLibrary and drives it through plugMain as a host does: records,
// thumbnail, parameters, then an instance that draws the Program view and
// the Quad 4 multiview and is destroyed. Each check prints one line; the
// last line counts them.
//
//   zelvane_smoke.exe <path of ZelvaneSDI.dll> [folder for PNG pictures]
//                     [--no-media-foundation]
//
// Exit code 0 when every check passed. Media Foundation under Wine lists no
// cameras, so the instance runs without devices. --no-media-foundation is for
// a run with mfplat, mf and mfreadwrite disabled (a Windows N edition without
// the Media Feature Pack): the DLL must still load, list no device, and its
// Program view must show the slate that says what to install, compared
// pixel for pixel with a reference render of its texts.
#include "TestHost.h"
#include "render/TextOverlay.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zelvane::testhost;

// The output size: the slate's own, so the Program view draws it texel for
// pixel and it can be compared with the reference render.
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;

// The slate of a plugin without Media Foundation (the title from
// src/plugin/ViewTexts.cpp, the hint from src/capture/mf/MFBackend.cpp).
constexpr const char* kNoMediaFoundationTitle = "NO CAMERA SUPPORT";
constexpr const char* kNoMediaFoundationHint = "Install the Media Feature Pack and restart Windows";

class Checks {
public:
    // Prints the outcome of one check; `detail` follows on the same line.
    bool Expect(bool passed, const std::string& what, const std::string& detail = {}) {
        std::printf("  [%s] %s%s%s\n", passed ? " ok " : "FAIL", what.c_str(),
                    detail.empty() ? "" : ": ", detail.c_str());
        std::fflush(stdout);
        (passed ? passed_ : failed_) += 1;
        return passed;
    }

    int Passed() const { return passed_; }
    int Failed() const { return failed_; }

private:
    int passed_ = 0;
    int failed_ = 0;
};

std::string Text(const GLubyte* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "(null)";
}

std::string FixedText(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

const char* TypeName(FFUInt32 type) {
    switch (type) {
    case FF_TYPE_BOOLEAN:
        return "boolean";
    case FF_TYPE_EVENT:
        return "event";
    case FF_TYPE_STANDARD:
        return "standard";
    case FF_TYPE_OPTION:
        return "option";
    case FF_TYPE_INTEGER:
        return "integer";
    case FF_TYPE_TEXT:
        return "text";
    default:
        return "other";
    }
}

void CheckContext(Checks& checks) {
    std::printf("OpenGL\n");
    std::printf("  GL_VERSION  %s\n  GL_RENDERER %s\n", Text(glGetString(GL_VERSION)).c_str(),
                Text(glGetString(GL_RENDERER)).c_str());
    GLint major = 0;
    GLint minor = 0;
    GLint profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    checks.Expect(major > 4 || (major == 4 && minor >= 1), "context is OpenGL 4.1 or newer",
                  std::to_string(major) + "." + std::to_string(minor));
    checks.Expect((profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0, "context has the core profile");
}

void CheckRecords(Checks& checks, PluginHost& host) {
    std::printf("Plugin records\n");
    const PluginInfoStruct* info = host.GetInfo();
    if (checks.Expect(info != nullptr, "code 0 answers the information record")) {
        const std::string id = FixedText(info->PluginUniqueID, sizeof(info->PluginUniqueID));
        const std::string name = FixedText(info->PluginName, sizeof(info->PluginName));
        checks.Expect(id == "ZVN1", "plugin ID", id);
        checks.Expect(name == "Zelvane SDI", "plugin name", name);
        checks.Expect(info->PluginType == FF_SOURCE, "plugin type is source",
                      std::to_string(info->PluginType));
        checks.Expect(info->APIMajorVersion == 2 && info->APIMinorVersion == 1, "FFGL API version",
                      std::to_string(info->APIMajorVersion) + "." +
                          std::to_string(info->APIMinorVersion));
    }
    const PluginExtendedInfoStruct* extended = host.GetExtendedInfo();
    if (checks.Expect(extended != nullptr, "code 13 answers the extended record")) {
        checks.Expect(extended->PluginMajorVersion == 2 && extended->PluginMinorVersion == 4,
                      "plugin version",
                      std::to_string(extended->PluginMajorVersion) + "." +
                          std::to_string(extended->PluginMinorVersion));
        const std::string about = extended->About != nullptr ? extended->About : "";
        const std::string description =
            extended->Description != nullptr ? extended->Description : "";
        checks.Expect(about == "Orrimond", "about text", about);
        checks.Expect(description == "Live SDI / HDMI / camera input with instant switching of "
                                     "up to 8 cameras",
                      "description", description);
    }
    checks.Expect(host.ExportsSetLogCallback(), "SetLogCallback is exported");
}

void CheckThumbnail(Checks& checks, PluginHost& host, const std::string& pictures) {
    std::printf("Thumbnail\n");
    const ThumbnailResult thumbnail = host.GetThumbnail();
    checks.Expect(thumbnail.sizeResult == FF_SUCCESS && thumbnail.width == 160 &&
                      thumbnail.height == 90,
                  "size query answers 160 x 90",
                  std::to_string(thumbnail.width) + " x " + std::to_string(thumbnail.height));
    const bool copied = thumbnail.copyResult == FF_SUCCESS &&
                        thumbnail.pixels.size() == std::size_t{thumbnail.width} * thumbnail.height;
    checks.Expect(copied, "copy fills the host's buffer");
    if (!copied) {
        return;
    }
    // An all-zero thumbnail is what the plugin falls back to when the
    // embedded PNG does not decode: the DLL's decoder must have worked.
    std::size_t opaque = 0;
    for (const std::uint32_t word : thumbnail.pixels) {
        opaque += (word & 0xFFu) != 0 ? 1 : 0;
    }
    checks.Expect(opaque > 0, "thumbnail was decoded (not the all-zero fallback)",
                  std::to_string(opaque) + " of " + std::to_string(thumbnail.pixels.size()) +
                      " pixels not transparent");
    if (!pictures.empty()) {
        std::vector<std::uint8_t> rgba;
        rgba.reserve(thumbnail.pixels.size() * 4);
        for (const std::uint32_t word : thumbnail.pixels) {
            for (const int shift : {24, 16, 8, 0}) {
                rgba.push_back(static_cast<std::uint8_t>(word >> shift));
            }
        }
        const std::string path = pictures + "/smoke-thumbnail.png";
        checks.Expect(WritePng(path, static_cast<int>(thumbnail.width),
                               static_cast<int>(thumbnail.height), rgba.data()),
                      "thumbnail written", path);
    }
}

void CheckParameters(Checks& checks, PluginHost& host) {
    std::printf("Parameters\n");
    checks.Expect(host.Initialise() == FF_SUCCESS, "code 34 initialises the plugin");
    const FFUInt32 count = host.GetNumParameters();
    std::printf("  %u parameters\n", count);
    bool named = true;
    for (FFUInt32 index = 0; index < count; ++index) {
        const ParamDescription param = host.DescribeParameter(index);
        named = named && !param.name.empty();
        std::printf("    %2u  %-20s %-8s default %g\n", index, param.name.c_str(),
                    TypeName(param.type), static_cast<double>(param.defaultValue));
    }
    checks.Expect(named, "every parameter has a name");
}

// Draws three frames and reads the output back; writes it as
// smoke-<name>.png when a picture folder is given.
Image DrawFrames(Checks& checks, PluginHost& host, GLContext& context, FFInstanceID instance,
                 const std::string& pictures, const std::string& name) {
    FFResult frames = FF_SUCCESS;
    for (int frame = 0; frame < 3; ++frame) {
        frames |= host.ProcessFrame(instance);
    }
    checks.Expect(frames == FF_SUCCESS, "code 17 draws three frames (" + name + ")");
    Image output = context.ReadOutput();
    if (!pictures.empty()) {
        const std::string path = pictures + "/smoke-" + name + ".png";
        checks.Expect(output.SavePng(path), "output written", path);
    }
    return output;
}

// The element value of `element` in the option parameter `param`, if both exist.
std::optional<float> OptionValue(PluginHost& host, FFInstanceID instance, const std::string& param,
                                 const std::string& element, FFUInt32& index) {
    const FFUInt32 count = host.GetNumParameters();
    for (index = 0; index < count; ++index) {
        const ParamDescription description = host.DescribeParameter(index, instance);
        if (description.name != param) {
            continue;
        }
        for (std::size_t e = 0; e < description.elementNames.size(); ++e) {
            if (description.elementNames[e] == element && e < description.elementValues.size()) {
                return description.elementValues[e];
            }
        }
    }
    return std::nullopt;
}

// Pixels of `output` that differ from the reference slate of these texts by
// more than a rounding step in any channel.
std::size_t SlateMismatches(const Image& output, const std::string& title,
                            const std::string& subtitle) {
    const render::TextImage slate =
        render::RenderSlateImage(title, subtitle, kOutputWidth, kOutputHeight);
    if (output.width != kOutputWidth || output.height != kOutputHeight) {
        return std::size_t{kOutputWidth} * kOutputHeight;
    }
    std::size_t count = 0;
    for (int y = 0; y < kOutputHeight; ++y) {
        for (int x = 0; x < kOutputWidth; ++x) {
            // The output's rows come bottom first, the reference's top first.
            const Rgba8 seen = output.At(x, kOutputHeight - 1 - y);
            const std::size_t at = (static_cast<std::size_t>(y) * kOutputWidth + x) * 4;
            const Rgba8 want{slate.pixels[at], slate.pixels[at + 1], slate.pixels[at + 2], 255};
            count += Near(seen, want, 2) ? 0 : 1;
        }
    }
    return count;
}

// Without Media Foundation: no device in the input lists, and the slate that
// says what to install.
void CheckNoMediaFoundation(Checks& checks, PluginHost& host, GLContext& context,
                            FFInstanceID instance, const std::string& pictures) {
    FFUInt32 sourceIndex = 0;
    const std::optional<float> off =
        OptionValue(host, instance, "Cam 1 Source", "Off", sourceIndex);
    if (checks.Expect(off.has_value(), "Cam 1 Source offers Off")) {
        const ParamDescription source = host.DescribeParameter(sourceIndex, instance);
        std::string names;
        for (const std::string& name : source.elementNames) {
            names += (names.empty() ? "" : ", ") + name;
        }
        checks.Expect(source.elementNames.size() == 2, "Cam 1 Source lists no device", names);
    }
    FFUInt32 lossIndex = 0;
    const std::optional<float> slate =
        OptionValue(host, instance, "On Signal Loss", "Show Slate", lossIndex);
    if (!checks.Expect(slate.has_value(), "On Signal Loss offers Show Slate")) {
        return;
    }
    checks.Expect(host.SetFloat(instance, lossIndex, *slate) == FF_SUCCESS,
                  "On Signal Loss is set to Show Slate");
    const Image output = DrawFrames(checks, host, context, instance, pictures, "slate");
    const std::size_t mismatches =
        SlateMismatches(output, kNoMediaFoundationTitle, kNoMediaFoundationHint);
    // Glyph edges may round differently; another text differs in thousands.
    checks.Expect(mismatches <= 64,
                  std::string("the Program view shows the slate \"") + kNoMediaFoundationTitle +
                      " / " + kNoMediaFoundationHint + "\"",
                  std::to_string(mismatches) + " pixels differ");
}

void CheckInstance(Checks& checks, PluginHost& host, GLContext& context,
                   const std::string& pictures, bool noMediaFoundation) {
    std::printf(noMediaFoundation ? "Instance (Media Foundation disabled)\n"
                                  : "Instance (Media Foundation under Wine lists no cameras)\n");
    const FFInstanceID instance = host.Instantiate(context);
    if (!checks.Expect(instance != nullptr, "code 18 creates an instance")) {
        return;
    }

    // Program view without a camera: On Signal Loss is Black by default.
    const Image program = DrawFrames(checks, host, context, instance, pictures, "program");
    const Rgba8 centre = program.At(program.width / 2, program.height / 2);
    std::ostringstream centreText;
    centreText << centre;
    checks.Expect(centre == Rgba8{0, 0, 0, 255}, "Program view without a camera is opaque black",
                  centreText.str());
    if (noMediaFoundation) {
        CheckNoMediaFoundation(checks, host, context, instance, pictures);
    }

    // Quad 4 draws its tiles' labels even without cameras: the shaders
    // compiled and the text pass ran in the Windows build.
    FFUInt32 viewIndex = 0;
    const std::optional<float> quad4 = OptionValue(host, instance, "View", "Quad 4", viewIndex);
    if (checks.Expect(quad4.has_value(), "the View parameter offers Quad 4")) {
        checks.Expect(host.SetFloat(instance, viewIndex, *quad4) == FF_SUCCESS,
                      "View is set to Quad 4");
        const Image multiview = DrawFrames(checks, host, context, instance, pictures, "quad4");
        std::size_t lit = 0;
        for (int y = 0; y < multiview.height; ++y) {
            for (int x = 0; x < multiview.width; ++x) {
                const Rgba8 pixel = multiview.At(x, y);
                lit += (pixel.r > 64 || pixel.g > 64 || pixel.b > 64) ? 1 : 0;
            }
        }
        checks.Expect(lit > 0, "Quad 4 draws its labels", std::to_string(lit) + " lit pixels");
    }

    checks.Expect(host.Deinstantiate(instance) == FF_SUCCESS, "code 19 destroys the instance");
    const std::vector<std::string> violations = host.TakeStateViolations();
    for (const std::string& violation : violations) {
        std::printf("    %s\n", violation.c_str());
    }
    checks.Expect(violations.empty(), "the host's OpenGL state is handed back unchanged");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto flag = std::find(args.begin(), args.end(), "--no-media-foundation");
    const bool noMediaFoundation = flag != args.end();
    if (noMediaFoundation) {
        args.erase(flag);
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr,
                     "usage: %s <ZelvaneSDI.dll> [folder for PNG pictures] "
                     "[--no-media-foundation]\n",
                     argv[0]);
        return 2;
    }
    const std::string dllPath = args[0];
    const std::string pictures = args.size() > 1 ? args[1] : "";
    Checks checks;

    std::string error;
    const std::unique_ptr<GLContext> context =
        GLContext::Create(kOutputWidth, kOutputHeight, &error);
    if (checks.Expect(context != nullptr, "WGL creates an OpenGL core context", error)) {
        CheckContext(checks);
    }

    std::unique_ptr<PluginHost> host = PluginHost::Load(dllPath, &error);
    if (checks.Expect(host != nullptr, "LoadLibrary loads the DLL and finds plugMain",
                      host != nullptr ? dllPath : error)) {
        CheckRecords(checks, *host);
        CheckThumbnail(checks, *host, pictures);
        CheckParameters(checks, *host);
        if (context != nullptr) {
            CheckInstance(checks, *host, *context, pictures, noMediaFoundation);
        }
        checks.Expect(host->Deinitialise() == FF_SUCCESS, "code 2 deinitialises the plugin");
        host.reset();
        std::printf("  DLL unloaded\n");
    }

    std::printf("smoke: %d passed, %d failed\n", checks.Passed(), checks.Failed());
    return checks.Failed() == 0 ? 0 : 1;
}
