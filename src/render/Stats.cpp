#include "render/Stats.h"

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

void BeginGpuTimer(GpuTimer& timer) {
    int pair = 0;
    if (!timer.created) {
        glGenQueries(static_cast<GLsizei>(timer.queries.size()), timer.queries.data());
        timer.created = true;
        timer.frame = 0;
    } else {
        pair = RingPair(timer.frame);
    }
    glQueryCounter(timer.queries[static_cast<std::size_t>(2 * pair)], GL_TIMESTAMP);
}

void EndGpuTimer(GpuTimer& timer) {
    if (!timer.created) {
        return;
    }
    const std::int32_t c = timer.frame;
    glQueryCounter(timer.queries[static_cast<std::size_t>(2 * RingPair(c) + 1)], GL_TIMESTAMP);
    // Only the position in the ring and "past the first frames" matter: at
    // the end of the i32 range the counter continues at 4, which keeps both.
    timer.frame = c < std::numeric_limits<std::int32_t>::max() ? c + 1 : 4;
    if (c < 3) {
        return;
    }
    // The pair issued two frames earlier; never wait for it.
    const int j = RingPair(c + 2 - kQueryPairs);
    GLint available = 0;
    glGetQueryObjectiv(timer.queries[static_cast<std::size_t>(2 * j + 1)],
                       GL_QUERY_RESULT_AVAILABLE, &available);
    if (available == 0) {
        return;
    }
    GLuint64 start = 0;
    GLuint64 end = 0;
    glGetQueryObjectui64v(timer.queries[static_cast<std::size_t>(2 * j)], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(timer.queries[static_cast<std::size_t>(2 * j + 1)], GL_QUERY_RESULT,
                          &end);
    if (start < end) {
        const float ms = static_cast<float>(static_cast<double>(end - start) / 1.0e6);
        timer.gpuMs = timer.gpuMs < 0.0f ? ms : 0.1f * ms + 0.9f * timer.gpuMs;
    }
}

void DeleteGpuTimer(GpuTimer& timer) {
    if (timer.created) {
        glDeleteQueries(static_cast<GLsizei>(timer.queries.size()), timer.queries.data());
        timer.queries.fill(0);
    }
    timer.created = false;
    timer.frame = 0;
    timer.gpuMs = -1.0f;
}

void DrawStatsLine(StatsLine& line, const StatsDescription& values, float gpuMs,
                   const CompositeProgram& compositeProgram) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int vx = viewport[0];
    const int vy = viewport[1];
    const int vw = viewport[2];
    const int vh = viewport[3];

    FixedText<191> timing;
    if (values.latencyMs >= 0.0f) {
        timing.Append("in->out ");
        timing.AppendFixed(static_cast<double>(values.latencyMs), 1);
        timing.Append(" ms  |  ");
    }
    if (gpuMs >= 0.0f) {
        timing.Append("GPU ");
        timing.AppendFixed(static_cast<double>(gpuMs), 2);
        timing.Append(" ms  ");
    }
    timing.Append("CPU ");
    timing.AppendFixed(static_cast<double>(values.cpuMs), 2);
    timing.Append(" ms");

    char number[16];
    TextPieces text;
    text.Add("CAM ");
    text.Add(NumberText(values.cameraNumber, number));
    text.Add("  ");
    text.Add(values.formatText);
    text.Add("  |  ");
    text.Add(timing.View());

    if (!text.Equals(line.key) || line.texture == 0) {
        // Built in the key's own storage and rendered into the kept pixel
        // buffer: no allocation once both have grown to the line's size.
        line.key.clear();
        text.AppendTo(line.key);
        RenderTextTexture(line, line.key, Rgba{10, 10, 12, 255}, kStatsMaxChars);
    }
    if (line.texture == 0 || line.height <= 0) {
        return;
    }

    float h = std::clamp(0.045f * static_cast<float>(vh), 24.0f, 140.0f);
    float w = static_cast<float>(line.width) * h / static_cast<float>(line.height);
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
    options.labelTexture = line.texture;
    options.labelW = w;
    options.labelH = h;
    options.labelU = line.textureWidth > 0
                         ? static_cast<float>(line.width) / static_cast<float>(line.textureWidth)
                         : 1.0f;
    DrawComposite(compositeProgram, EmptyLayer(), EmptyLayer(), 0.0f, options, vx + margin,
                  vy + vh - static_cast<int>(h) - margin, static_cast<int>(w), static_cast<int>(h),
                  false);
}

} // namespace render
