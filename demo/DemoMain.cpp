// The demo program: loads the plugin library through the headless test host
// exactly as an FFGL host does, prints its identity and parameters, writes its
// thumbnail, and runs the scripted show (Show.h), writing PNG pictures, a
// contact sheet of them all and, with ffmpeg on the PATH, a video of them
// (show.mp4; --no-video skips it).
//
//   zelvane_demo [--out DIR] [--plugin PATH] [--size WIDTHxHEIGHT] [--no-video]
//   zelvane_demo --check-manual MANUAL.md [--plugin PATH]
//
// Exit code 0 when the show ran to its end, every picture kept the promise of
// its name and the video was written or ffmpeg is not installed; 1 otherwise
// (ffmpeg failing included). With --check-manual, no show: 0 when the
// manual's parameter table names every parameter the plugin declares.
#include "ManualCheck.h"
#include "Show.h"
#include "TestHost.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace zelvane::testhost;

struct Options {
    std::filesystem::path outDir = "out/demo";
    std::string plugin = ZELVANE_PLUGIN_PATH;
    std::filesystem::path manual; // --check-manual
    int width = 1280;
    int height = 720;
    bool video = true;
};

void PrintUsage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--out DIR] [--plugin PATH] [--size WIDTHxHEIGHT] [--no-video]\n"
                 "       %s --check-manual MANUAL.md [--plugin PATH]\n",
                 program, program);
}

// Parses "1280x720"; false for anything else or a size outside 16..8192.
bool ParseSize(const char* text, int& width, int& height) {
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || *end != 'x') {
        return false;
    }
    const char* rest = end + 1;
    const long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0') {
        return false;
    }
    if (w < 16 || h < 16 || w > 8192 || h > 8192) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--out" && hasValue) {
            options.outDir = argv[++i];
        } else if (arg == "--no-video") {
            options.video = false;
        } else if (arg == "--check-manual" && hasValue) {
            options.manual = argv[++i];
        } else if (arg == "--plugin" && hasValue) {
            options.plugin = argv[++i];
        } else if (arg == "--size" && hasValue) {
            if (!ParseSize(argv[++i], options.width, options.height)) {
                std::fprintf(stderr, "demo: --size takes WIDTHxHEIGHT, 16 to 8192 each\n");
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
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
    case FF_TYPE_FILE:
        return "file";
    default:
        return "other";
    }
}

bool PrintIdentity(PluginHost& host) {
    const PluginInfoStruct* info = host.GetInfo();
    const PluginExtendedInfoStruct* extended = host.GetExtendedInfo();
    if (info == nullptr || extended == nullptr) {
        std::fprintf(stderr, "demo: the plugin answers no information record\n");
        return false;
    }
    std::printf("Plugin\n");
    std::printf("  name         %s\n",
                FixedText(info->PluginName, sizeof(info->PluginName)).c_str());
    std::printf("  ID           %s\n",
                FixedText(info->PluginUniqueID, sizeof(info->PluginUniqueID)).c_str());
    std::printf("  type         %s\n", info->PluginType == FF_SOURCE   ? "source"
                                       : info->PluginType == FF_EFFECT ? "effect"
                                                                       : "mixer");
    std::printf("  FFGL API     %u.%u\n", info->APIMajorVersion, info->APIMinorVersion);
    std::printf("  version      %u.%u\n", extended->PluginMajorVersion,
                extended->PluginMinorVersion);
    std::printf("  description  %s\n",
                extended->Description != nullptr ? extended->Description : "");
    std::printf("  about        %s\n", extended->About != nullptr ? extended->About : "");
    return true;
}

void PrintParameters(PluginHost& host) {
    const FFUInt32 count = host.GetNumParameters();
    std::printf("Parameters (%u)\n", count);
    for (FFUInt32 index = 0; index < count; ++index) {
        const ParamDescription param = host.DescribeParameter(index);
        std::string value;
        if (param.type == FF_TYPE_TEXT || param.type == FF_TYPE_FILE) {
            value = "\"" + param.defaultText + "\"";
        } else {
            char text[64];
            std::snprintf(text, sizeof(text), "%g", static_cast<double>(param.defaultValue));
            value = text;
            if (param.rangeMin != 0.0f || param.rangeMax != 1.0f) {
                std::snprintf(text, sizeof(text), "  range %g..%g",
                              static_cast<double>(param.rangeMin),
                              static_cast<double>(param.rangeMax));
                value += text;
            }
        }
        std::printf("  %2u  %-18s %-8s %s%s\n", index, param.name.c_str(), TypeName(param.type),
                    value.c_str(), param.visible ? "" : "  (hidden)");
        if (!param.elementNames.empty()) {
            std::string elements;
            for (std::size_t e = 0; e < param.elementNames.size(); ++e) {
                elements += (e == 0 ? "" : ", ") + param.elementNames[e];
            }
            std::printf("      %-18s %s\n", "", elements.c_str());
        }
    }
}

bool WriteThumbnail(PluginHost& host, const std::filesystem::path& outDir) {
    const ThumbnailResult thumbnail = host.GetThumbnail();
    if (thumbnail.copyResult != FF_SUCCESS ||
        thumbnail.pixels.size() != std::size_t{thumbnail.width} * thumbnail.height) {
        std::fprintf(stderr, "demo: the plugin answers no thumbnail\n");
        return false;
    }
    // Words are 0xRRGGBBAA, top row first.
    std::vector<std::uint8_t> rgba;
    rgba.reserve(thumbnail.pixels.size() * 4);
    for (const std::uint32_t word : thumbnail.pixels) {
        for (const int shift : {24, 16, 8, 0}) {
            rgba.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    const std::filesystem::path path = outDir / "thumbnail.png";
    if (!WritePng(path.string(), static_cast<int>(thumbnail.width),
                  static_cast<int>(thumbnail.height), rgba.data())) {
        std::fprintf(stderr, "demo: cannot write %s\n", path.string().c_str());
        return false;
    }
    std::printf("Thumbnail %u x %u\n  wrote %s\n", thumbnail.width, thumbnail.height,
                path.filename().string().c_str());
    return true;
}

std::string GLText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "(unknown)";
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage(argv[0]);
        return 2;
    }
    std::error_code error;
    if (options.manual.empty()) {
        std::filesystem::create_directories(options.outDir, error);
    }
    if (error) {
        std::fprintf(stderr, "demo: cannot create %s: %s\n", options.outDir.string().c_str(),
                     error.message().c_str());
        return 1;
    }

    // The context first: the host's render thread has its context before it
    // loads plugins, and the plugin's instances need it.
    std::string message;
    const std::unique_ptr<GLContext> context =
        GLContext::Create(options.width, options.height, &message);
    if (!context) {
        std::fprintf(stderr, "demo: no OpenGL context: %s\n", message.c_str());
        return 1;
    }
    std::unique_ptr<PluginHost> host = PluginHost::Load(options.plugin, &message);
    if (!host) {
        std::fprintf(stderr, "demo: cannot load %s: %s\n", options.plugin.c_str(), message.c_str());
        return 1;
    }
    std::printf("Loaded %s\n", options.plugin.c_str());
    std::printf("OpenGL %s (%s)\n", GLText(GL_VERSION).c_str(), GLText(GL_RENDERER).c_str());

    if (!PrintIdentity(*host) || host->Initialise() != FF_SUCCESS) {
        return 1;
    }
    PrintParameters(*host);
    if (!options.manual.empty()) {
        const bool described = zelvane::demo::ManualDescribesEveryParameter(*host, options.manual);
        host->Deinitialise();
        return described ? 0 : 1;
    }
    bool ok = WriteThumbnail(*host, options.outDir);

    const FFInstanceID instance = host->Instantiate(*context);
    if (instance == nullptr) {
        std::fprintf(stderr, "demo: the plugin refused to create an instance\n");
        return 1;
    }
    std::printf("Show, %d x %d\n", options.width, options.height);
    zelvane::demo::Show show(*host, *context, instance, options.outDir);
    ok = zelvane::demo::RunShow(show) && ok;
    ok = show.WriteContactSheet(options.outDir / "contact-sheet.png") && ok;
    if (options.video) {
        ok = show.WriteVideo(options.outDir / "show.mp4") !=
                 zelvane::demo::Show::VideoResult::Failed &&
             ok;
    }
    ok = host->Deinstantiate(instance) == FF_SUCCESS && ok;

    for (const std::string& violation : host->TakeStateViolations()) {
        std::printf("  GL state not handed back: %s\n", violation.c_str());
    }
    host->Deinitialise();
    host.reset();
    std::printf("%d frames drawn, %d pictures and the thumbnail written to %s\n",
                show.FramesDrawn(), show.PicturesWritten(),
                std::filesystem::absolute(options.outDir).string().c_str());
    return ok ? 0 : 1;
}
