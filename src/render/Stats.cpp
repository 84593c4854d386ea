#include "render/Stats.h"

#include "common/Clock.h"
#include "plugin/ZelvaneSDI.h"
#include "render/Compositor.h"
#include "render/RenderUtil.h"
#include "render/TextOverlay.h"
#include "render/TextFormat.h"
#include "render/TextPieces.h"

#include <GL/glew.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace render {
namespace {

constexpr int kQueryPairs = 4;
constexpr int kStatsMaxChars = 110;

int RingPair(std::int32_t frame) {
    return ((frame % kQueryPairs) + kQueryPairs) % kQueryPairs;
}

} // namespace

void BeginGpuTimer(ZelvaneSDI& instance) {
    int pair = 0;
    if (!instance.queriesCreated) {
        glGenQueries(static_cast<GLsizei>(instance.statsQueries.size()),
                     instance.statsQueries.data());
        instance.queriesCreated = true;
        instance.statsFrame = 0;
    } else {
        pair = RingPair(instance.statsFrame);
    }
    glQueryCounter(instance.statsQueries[static_cast<std::size_t>(2 * pair)], GL_TIMESTAMP);
}

void UpdateStats(ZelvaneSDI& instance, std::int64_t t0) {
    if (instance.queriesCreated) {
        const std::int32_t c = instance.statsFrame;
        glQueryCounter(instance.statsQueries[static_cast<std::size_t>(2 * RingPair(c) + 1)],
                       GL_TIMESTAMP);
        // Only the position in the ring and "past the first frames" matter: at
        // the end of the i32 range the counter continues at 4, which keeps both.
        instance.statsFrame = c < std::numeric_limits<std::int32_t>::max() ? c + 1 : 4;
        if (c >= 3) {
            // The pair issued two frames earlier; never wait for it.
            const int j = RingPair(c + 2 - kQueryPairs);
            GLint available = 0;
            glGetQueryObjectiv(instance.statsQueries[static_cast<std::size_t>(2 * j + 1)],
                               GL_QUERY_RESULT_AVAILABLE, &available);
            if (available != 0) {
                GLuint64 start = 0;
                GLuint64 end = 0;
                glGetQueryObjectui64v(instance.statsQueries[static_cast<std::size_t>(2 * j)],
                                      GL_QUERY_RESULT, &start);
                glGetQueryObjectui64v(instance.statsQueries[static_cast<std::size_t>(2 * j + 1)],
                                      GL_QUERY_RESULT, &end);
                if (start < end) {
                    const float ms = static_cast<float>(static_cast<double>(end - start) / 1.0e6);
                    instance.gpuMs = instance.gpuMs < 0.0f ? ms : 0.1f * ms + 0.9f * instance.gpuMs;
                }
            }
        }
    }
    const double elapsedMs = static_cast<double>(zelvane::SteadyNowNs() - t0) / 1.0e6;
    instance.cpuMs =
        static_cast<float>(0.9 * static_cast<double>(instance.cpuMs) + 0.1 * elapsedMs);
}

void DrawStatsOverlay(ZelvaneSDI& instance) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int vx = viewport[0];
    const int vy = viewport[1];
    const int vw = viewport[2];
    const int vh = viewport[3];

    FixedText<191> timing;
    if (instance.latencyMs >= 0.0f) {
        timing.Append("in->out ");
        timing.AppendFixed(static_cast<double>(instance.latencyMs), 1);
        timing.Append(" ms  |  ");
    }
    if (instance.gpuMs >= 0.0f) {
        timing.Append("GPU ");
        timing.AppendFixed(static_cast<double>(instance.gpuMs), 2);
        timing.Append(" ms  ");
    }
    timing.Append("CPU ");
    timing.AppendFixed(static_cast<double>(instance.cpuMs), 2);
    timing.Append(" ms");

    const int k = std::clamp(instance.programSlot, 0, kMaxCameras - 1);
    char number[16];
    FormatTextBuffer format;
    TextPieces line;
    line.Add("CAM ");
    line.Add(NumberText(k + 1, number));
    line.Add("  ");
    line.Add(CameraFormatTextView(instance, k, format));
    line.Add("  |  ");
    line.Add(timing.View());

    if (!line.Equals(instance.statsKey) || instance.statsTexture == 0) {
        // Built in the key's own storage and rendered into the kept pixel
        // buffer: no allocation once both have grown to the line's size.
        instance.statsKey.clear();
        line.AppendTo(instance.statsKey);
        TextImage image;
        image.pixels = std::move(instance.statsPixels);
        const int lineWidth = RenderLabelInto(image, instance.statsKey, Rgba{10, 10, 12, 255},
                                              kStatsMaxChars, instance.statsStorageWidth);
        if (image.width > 0 && image.height > 0 && !image.pixels.empty()) {
            GLuint texture = instance.statsTexture;
            UpdateTextTexture(texture, instance.statsStorageWidth, instance.statsStorageHeight,
                              image.pixels.data(), image.width, image.height);
            instance.statsTexture = texture;
            instance.statsTextureWidth = lineWidth;
            instance.statsTextureHeight = image.height;
        }
        instance.statsPixels = std::move(image.pixels);
    }
    if (instance.statsTexture == 0 || instance.statsTextureHeight <= 0) {
        return;
    }

    float h = std::clamp(0.045f * static_cast<float>(vh), 24.0f, 140.0f);
    float w = static_cast<float>(instance.statsTextureWidth) * h /
              static_cast<float>(instance.statsTextureHeight);
    const float room = static_cast<float>(vw) - 16.0f;
    if (w > room) {
        h *= room / w;
        w = room;
    }
    // An output 16 pixels wide or less leaves no room: the sizes would be zero
    // or negative, which is no valid viewport.
    if (!(w >= 1.0f) || !(h >= 1.0f)) {
        return;
    }
    const int margin = static_cast<int>(0.4f * h);
    CompositeOptions options;
    options.labelTexture = instance.statsTexture;
    options.labelW = w;
    options.labelH = h;
    options.labelU = instance.statsStorageWidth > 0
                         ? static_cast<float>(instance.statsTextureWidth) /
                               static_cast<float>(instance.statsStorageWidth)
                         : 1.0f;
    DrawComposite(instance, EmptyLayer(), EmptyLayer(), 0.0f, options, vx + margin,
                  vy + vh - static_cast<int>(h) - margin, static_cast<int>(w), static_cast<int>(h),
                  false);
}

} // namespace render
