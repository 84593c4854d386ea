#include "Show.h"
#include "VideoEncoder.h"

#include "common/Clock.h"
#include "mfsim/World.h"
#include "render/TextOverlay.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace zelvane::demo {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecondNs = 1'000'000'000;

// How long, in real time, the cameras may take to catch up with one tick.
// Generous: the machine may be loaded, and the demo also runs under the
// sanitizers.
constexpr std::chrono::milliseconds kCatchUpPatience = 30s;

// Real time between two frames drawn while the clock stands still.
constexpr auto kStillFramePause = 5ms;

// Reports a failure on stderr, after what stdout holds so far.
void Complain(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "demo: %s\n", text.c_str());
}

std::string PictureName(int number, const std::string& name) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "frame-%04d-", number);
    return prefix + name + ".png";
}

// ---- The contact sheet -----------------------------------------------------------

constexpr int kSheetColumns = 4;
constexpr int kCellWidth = 320;
constexpr int kCellHeight = 180;
constexpr int kCellGap = 8;
constexpr int kCaptionHeight = 26;
constexpr int kTextScale = 2;
constexpr std::uint8_t kSheetBackground[3] = {24, 24, 28};

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // top row first

    void Fill(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = r;
            rgba[i + 1] = g;
            rgba[i + 2] = b;
            rgba[i + 3] = 255;
        }
    }
    std::uint8_t* At(int x, int y) {
        return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                                 4;
    }
};

// Box-filters `image` (bottom row first) into the cell at (x0, y0), keeping
// its aspect ratio; transparent pixels show as a checkerboard so that a
// transparent output is visibly so.
void PasteReduced(Canvas& sheet, const testhost::Image& image, int x0, int y0) {
    if (image.width <= 0 || image.height <= 0) {
        return;
    }
    const double scale = std::min(static_cast<double>(kCellWidth) / image.width,
                                  static_cast<double>(kCellHeight) / image.height);
    const int w = std::max(1, static_cast<int>(image.width * scale));
    const int h = std::max(1, static_cast<int>(image.height * scale));
    const int left = x0 + (kCellWidth - w) / 2;
    const int top = y0 + (kCellHeight - h) / 2;
    for (int y = 0; y < h; ++y) {
        // Source rows of this cell row, counted from the top.
        const int sy0 = y * image.height / h;
        const int sy1 = std::max(sy0 + 1, (y + 1) * image.height / h);
        for (int x = 0; x < w; ++x) {
            const int sx0 = x * image.width / w;
            const int sx1 = std::max(sx0 + 1, (x + 1) * image.width / w);
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            const double checker = light ? 90.0 : 60.0;
            double sum[3] = {0.0, 0.0, 0.0};
            int n = 0;
            for (int sy = sy0; sy < sy1; ++sy) {
                for (int sx = sx0; sx < sx1; ++sx) {
                    const testhost::Rgba8 c = image.At(sx, image.height - 1 - sy);
                    const double a = c.a / 255.0;
                    sum[0] += c.r * a + checker * (1.0 - a);
                    sum[1] += c.g * a + checker * (1.0 - a);
                    sum[2] += c.b * a + checker * (1.0 - a);
                    ++n;
                }
            }
            std::uint8_t* out = sheet.At(left + x, top + y);
            for (int i = 0; i < 3; ++i) {
                out[i] = static_cast<std::uint8_t>(sum[i] / n + 0.5);
            }
            out[3] = 255;
        }
    }
}

// The plugin's own 5 x 7 font, `scale` times, white, from (x0, y0)
// (top-left); characters beyond `maxWidth` pixels are left out.
void DrawText(Canvas& sheet, const std::string& text, int x0, int y0, int maxWidth,
              int scale = kTextScale) {
    const int advance = 6 * scale;
    int x = x0;
    for (const char c : text) {
        if (x + 5 * scale > x0 + maxWidth) {
            break;
        }
        const std::uint8_t* glyph = render::FindGlyph(c);
        if (glyph != nullptr) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    if ((glyph[row] & (0x10 >> col)) == 0) {
                        continue;
                    }
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) {
                            std::uint8_t* out =
                                sheet.At(x + col * scale + dx, y0 + row * scale + dy);
                            out[0] = out[1] = out[2] = 235;
                        }
                    }
                }
            }
        }
        x += advance;
    }
}

// "07 fade-mid": a picture's number and step, as the contact sheet and the
// video show them.
std::string Title(int number, const std::string& name) {
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "%02d ", number);
    return prefix + name;
}

// ---- The video -------------------------------------------------------------------

constexpr int kVideoPictureMs = 1500;
constexpr int kVideoFramesPerSecond = 25;
constexpr int kVideoCheckerSize = 16;

// The band below each picture of the video that names its step: the text
// `scale` times the font's 7 rows, with 4 rows of space (scaled) above and
// below.
int BandHeight(int scale) {
    return (7 + 2 * 4) * scale;
}

// Copies `image` (bottom row first) at full size to the top-left of `frame`,
// clipped to it; transparent pixels show over a checkerboard, as on the
// contact sheet.
void PasteFull(Canvas& frame, const testhost::Image& image) {
    const int w = std::min(frame.width, image.width);
    const int h = std::min(frame.height, image.height);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool light = ((x / kVideoCheckerSize) + (y / kVideoCheckerSize)) % 2 == 0;
            const int checker = light ? 90 : 60;
            const testhost::Rgba8 c = image.At(x, image.height - 1 - y);
            const std::uint8_t in[3] = {c.r, c.g, c.b};
            std::uint8_t* out = frame.At(x, y);
            for (int i = 0; i < 3; ++i) {
                out[i] =
                    static_cast<std::uint8_t>((in[i] * c.a + checker * (255 - c.a) + 127) / 255);
            }
            out[3] = 255;
        }
    }
}

} // namespace

Show::Show(testhost::PluginHost& host, testhost::GLContext& context, FFInstanceID instance,
           std::filesystem::path outDir)
    : host_(host), context_(context), instance_(instance), outDir_(std::move(outDir)) {
    testclock::Freeze();
    // A whole second at tick 0, so ticks fall on the same fractions of a
    // second on every run.
    const std::int64_t now = SteadyNowNs();
    testclock::Advance(kSecondNs - now % kSecondNs);
    startNs_ = SteadyNowNs();
    mfsim::SetPacing(mfsim::Pacing::ProjectClock);
}

Show::~Show() {
    mfsim::SetPacing(mfsim::Pacing::RealTime);
    testclock::Unfreeze();
}

bool Show::DrawFrame() {
    if (host_.ProcessFrame(instance_) != FF_SUCCESS) {
        Complain("the plugin failed frame " + std::to_string(frames_));
        return false;
    }
    ++frames_;
    return true;
}

bool Show::Tick() {
    ++ticks_;
    // Rounded up, so that the tick lies inside the camera frame slot it
    // opens (a 30 fps camera's slot starts on every second tick).
    const std::int64_t target =
        startNs_ + (ticks_ * kSecondNs + kFramesPerSecond - 1) / kFramesPerSecond;
    testclock::Advance(target - SteadyNowNs());
    if (!mfsim::WaitForReadersCaughtUp(kCatchUpPatience)) {
        Complain("the cameras did not catch up with the clock at tick " + std::to_string(ticks_));
        return false;
    }
    return true;
}

bool Show::Run(int frames) {
    for (int i = 0; i < frames; ++i) {
        if (!Tick() || !DrawFrame()) {
            return false;
        }
    }
    return true;
}

bool Show::RunFor(std::chrono::milliseconds duration) {
    const auto frames = static_cast<int>(duration.count() * kFramesPerSecond / 1000);
    return Run(std::max(1, frames));
}

bool Show::RunUntil(const std::string& what,
                    const std::function<bool(const testhost::Image&)>& done,
                    std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (!mfsim::WaitForReadersCaughtUp(kCatchUpPatience) || !DrawFrame()) {
            return false;
        }
        if (done(context_.ReadOutput())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            Complain("no " + what + " after " + std::to_string(timeout.count()) + " ms");
            return false;
        }
        std::this_thread::sleep_for(kStillFramePause);
    }
}

bool Show::Shoot(const std::string& name, const std::string& caption) {
    if (!mfsim::WaitForReadersCaughtUp(kCatchUpPatience) || !DrawFrame()) {
        return false;
    }
    const int number = static_cast<int>(shots_.size());
    const std::string file = PictureName(number, name);
    shots_.push_back({name, context_.ReadOutput()});
    if (!shots_.back().image.SavePng((outDir_ / file).string())) {
        Complain("cannot write " + (outDir_ / file).string());
        return false;
    }
    std::printf("  %-36s %s\n", file.c_str(), caption.c_str());
    return true;
}

testhost::Image Show::Output() const {
    return context_.ReadOutput();
}

bool Show::WriteContactSheet(const std::filesystem::path& file) const {
    const int count = static_cast<int>(shots_.size());
    const int rows = std::max(1, (count + kSheetColumns - 1) / kSheetColumns);
    Canvas sheet;
    sheet.width = kCellGap + kSheetColumns * (kCellWidth + kCellGap);
    sheet.height = kCellGap + rows * (kCellHeight + kCaptionHeight + kCellGap);
    sheet.rgba.resize(static_cast<std::size_t>(sheet.width) * sheet.height * 4);
    sheet.Fill(kSheetBackground[0], kSheetBackground[1], kSheetBackground[2]);
    for (int i = 0; i < count; ++i) {
        const int x = kCellGap + (i % kSheetColumns) * (kCellWidth + kCellGap);
        const int y = kCellGap + (i / kSheetColumns) * (kCellHeight + kCaptionHeight + kCellGap);
        PasteReduced(sheet, shots_[static_cast<std::size_t>(i)].image, x, y);
        DrawText(sheet, Title(i, shots_[static_cast<std::size_t>(i)].name), x,
                 y + kCellHeight + (kCaptionHeight - 7 * kTextScale) / 2, kCellWidth);
    }
    if (!testhost::WritePng(file.string(), sheet.width, sheet.height, sheet.rgba.data())) {
        Complain("cannot write " + file.string());
        return false;
    }
    std::printf("  %-36s all %d pictures with their names\n", file.filename().string().c_str(),
                count);
    return true;
}

Show::VideoResult Show::WriteVideo(const std::filesystem::path& file) const {
    // Never a video of an earlier run next to this run's pictures.
    std::error_code fsError;
    std::filesystem::remove(file, fsError);
    if (shots_.empty()) {
        std::printf("  no video written: the show took no pictures\n");
        return VideoResult::NotWritten;
    }
    const testhost::Image& first = shots_.front().image;
    const int scale = std::max(1, first.height / 240);
    VideoEncoder::Settings settings;
    settings.file = file;
    settings.pictureMs = kVideoPictureMs;
    settings.framesPerSecond = kVideoFramesPerSecond;
    // Even sizes, as yuv420p needs: one more column, and a band of odd
    // height below an odd-height picture.
    settings.width = first.width + first.width % 2;
    settings.height = first.height + BandHeight(scale);
    settings.height += settings.height % 2;

    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    switch (VideoEncoder::Start(settings, encoder, error)) {
    case VideoEncoder::StartResult::Started:
        break;
    case VideoEncoder::StartResult::NotInstalled:
        std::printf(
            "  no video written: %s (apt-get install ffmpeg, or scripts/run-demo.sh --video)\n",
            error.c_str());
        return VideoResult::NotWritten;
    case VideoEncoder::StartResult::Failed:
        Complain("no video: " + error);
        return VideoResult::Failed;
    }

    Canvas frame;
    frame.width = settings.width;
    frame.height = settings.height;
    frame.rgba.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
    const int textTop = first.height + (settings.height - first.height - 7 * scale) / 2;
    for (std::size_t i = 0; i < shots_.size(); ++i) {
        frame.Fill(kSheetBackground[0], kSheetBackground[1], kSheetBackground[2]);
        PasteFull(frame, shots_[i].image);
        DrawText(frame, Title(static_cast<int>(i), shots_[i].name), 4 * scale, textTop,
                 frame.width - 8 * scale, scale);
        if (!encoder->Write(frame.rgba, error)) {
            break;
        }
    }
    // Finish even after a failed write: it reports how ffmpeg ended.
    std::string finishError;
    const bool finished = encoder->Finish(finishError);
    if (!finished || !error.empty()) {
        std::string why = error;
        if (!finishError.empty()) {
            why += (why.empty() ? "" : "; ") + finishError;
        }
        Complain("no video: " + why);
        return VideoResult::Failed;
    }
    std::printf("  %-36s %d pictures, %.1f s each, %d x %d, H.264\n",
                file.filename().string().c_str(), PicturesWritten(), kVideoPictureMs / 1000.0,
                settings.width, settings.height);
    return VideoResult::Written;
}

bool Show::Set(FFUInt32 index, float value) {
    return host_.SetFloat(instance_, index, value) == FF_SUCCESS;
}

bool Show::Press(FFUInt32 index) {
    return Set(index, 1.0f) && Set(index, 0.0f);
}

std::vector<Show::Element> Show::Elements(FFUInt32 index) {
    std::vector<Element> elements;
    const FFUInt32 count = host_.GetNumElements(index, instance_);
    for (FFUInt32 e = 0; e < count; ++e) {
        elements.push_back({host_.GetElementName(index, e, instance_).value_or(""),
                            host_.GetElementValue(index, e, instance_).value_or(0.0f)});
    }
    return elements;
}

} // namespace zelvane::demo
