// The video encoder with stand-in ffmpeg programs on the PATH: how it finds,
// feeds and waits for ffmpeg, and what it leaves on disk when ffmpeg fails.
// (The demo test checks a real ffmpeg's video where ffmpeg is installed.)
#include "VideoEncoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zelvane::demo {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) {
        return "(unreadable)";
    }
    std::string bytes(size, '\0');
    std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

std::vector<std::string> ReadLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each test gets a folder of its own and a PATH that holds only its bin/.
class VideoEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        dir_ = fs::temp_directory_path() /
               ("zelvane-video-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        setenv("PATH", (dir_ / "bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // Puts an "ffmpeg" on the PATH that runs `body` in /bin/sh. Only
    // builtins and absolute paths work there: the PATH holds nothing else.
    void FakeFfmpeg(const std::string& body) {
        const fs::path program = dir_ / "bin" / "ffmpeg";
        std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    // An ffmpeg that writes its arguments, one per line, to args.txt and
    // copies its input into the file named by its last argument ("file:").
    void RecordingFfmpeg() {
        FakeFfmpeg("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (dir_ / "args.txt").string() +
                   "'; last=$a; done\nexec /bin/cat > \"${last#file:}\"");
    }

    VideoEncoder::Settings Settings(const std::string& name, int width, int height) const {
        VideoEncoder::Settings settings;
        settings.file = dir_ / name;
        settings.width = width;
        settings.height = height;
        return settings;
    }

    static std::vector<std::uint8_t> Picture(int width, int height, std::uint8_t value) {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, value);
    }

    fs::path dir_;
    std::string savedPath_;
};

TEST_F(VideoEncoderTest, FeedsEveryPictureToFfmpegAndMovesTheVideoIntoPlaceWhenItSucceeds) {
    RecordingFfmpeg();
    // A name that ffmpeg would take for an option or a protocol if it were
    // passed as it is.
    const VideoEncoder::Settings settings = Settings("-y:show.mp4", 4, 2);
    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    ASSERT_EQ(VideoEncoder::Start(settings, encoder, error), VideoEncoder::StartResult::Started)
        << error;
    ASSERT_TRUE(encoder);
    const std::vector<std::uint8_t> first = Picture(4, 2, 0x11);
    const std::vector<std::uint8_t> second = Picture(4, 2, 0x22);
    ASSERT_TRUE(encoder->Write(first, error)) << error;
    ASSERT_TRUE(encoder->Write(second, error)) << error;
    EXPECT_FALSE(fs::exists(settings.file)) << "the video is in place before ffmpeg finished";
    ASSERT_TRUE(encoder->Finish(error)) << error;

    std::string expected(first.begin(), first.end());
    expected.append(second.begin(), second.end());
    EXPECT_EQ(ReadFile(settings.file), expected);
    fs::path partial = settings.file;
    partial += ".partial";
    EXPECT_FALSE(fs::exists(partial));

    const std::vector<std::string> args = ReadLines(dir_ / "args.txt");
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "file:" + partial.string());
    const auto valueOf = [&args](const std::string& option) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == option) {
                return args[i + 1];
            }
        }
        return std::string("(missing)");
    };
    EXPECT_EQ(valueOf("-pixel_format"), "rgba");
    EXPECT_EQ(valueOf("-video_size"), "4x2");
    EXPECT_EQ(valueOf("-framerate"), "1000/1500");
    EXPECT_EQ(valueOf("-c:v"), "libx264");
    EXPECT_EQ(valueOf("-pix_fmt"), "yuv420p");
}

TEST_F(VideoEncoderTest, SaysFfmpegIsNotInstalledWhenThePathHasNone) {
    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    EXPECT_EQ(VideoEncoder::Start(Settings("show.mp4", 4, 2), encoder, error),
              VideoEncoder::StartResult::NotInstalled);
    EXPECT_FALSE(encoder);
    EXPECT_NE(error.find("ffmpeg"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(dir_ / "bin"));
}

TEST_F(VideoEncoderTest, FailsAndLeavesNoFileWhenFfmpegFails) {
    FakeFfmpeg("echo 'stand-in ffmpeg: refusing' >&2\nexit 3");
    const VideoEncoder::Settings settings = Settings("show.mp4", 4, 2);
    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    ASSERT_EQ(VideoEncoder::Start(settings, encoder, error), VideoEncoder::StartResult::Started)
        << error;
    // Whether this lands in the pipe or meets a closed one depends on when
    // the stand-in exits; the outcome below does not.
    encoder->Write(Picture(4, 2, 0), error);
    error.clear();
    EXPECT_FALSE(encoder->Finish(error));
    EXPECT_NE(error.find("exit status 3"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(settings.file));
    fs::path partial = settings.file;
    partial += ".partial";
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(VideoEncoderTest, WritingToAnFfmpegThatStoppedReadingFailsInsteadOfEndingTheProcess) {
    // Exits at once without reading; the picture is larger than a pipe holds.
    FakeFfmpeg("exit 0");
    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    ASSERT_EQ(VideoEncoder::Start(Settings("show.mp4", 512, 512), encoder, error),
              VideoEncoder::StartResult::Started)
        << error;
    EXPECT_FALSE(encoder->Write(Picture(512, 512, 0), error));
    EXPECT_NE(error.find("stopped reading"), std::string::npos) << error;
}

TEST_F(VideoEncoderTest, RefusesOddSizesAndPicturesOfTheWrongSize) {
    RecordingFfmpeg();
    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    struct Case {
        int width;
        int height;
    };
    for (const Case c : {Case{3, 2}, Case{4, 3}, Case{0, 2}, Case{-2, 2}}) {
        EXPECT_EQ(VideoEncoder::Start(Settings("show.mp4", c.width, c.height), encoder, error),
                  VideoEncoder::StartResult::Failed)
            << c.width << " x " << c.height;
        EXPECT_FALSE(encoder);
    }
    EXPECT_FALSE(fs::exists(dir_ / "args.txt")) << "ffmpeg was started for a size it cannot take";

    ASSERT_EQ(VideoEncoder::Start(Settings("show.mp4", 4, 2), encoder, error),
              VideoEncoder::StartResult::Started)
        << error;
    EXPECT_FALSE(encoder->Write(Picture(2, 2, 0), error));
    EXPECT_FALSE(encoder->Write({}, error));
    EXPECT_TRUE(encoder->Write(Picture(4, 2, 0), error)) << error;
    EXPECT_TRUE(encoder->Finish(error)) << error;
    EXPECT_FALSE(encoder->Finish(error)) << "finished twice";
}

TEST_F(VideoEncoderTest, AnEncoderDroppedUnfinishedWaitsForFfmpegAndRemovesItsPartialFile) {
    RecordingFfmpeg();
    const VideoEncoder::Settings settings = Settings("show.mp4", 4, 2);
    std::unique_ptr<VideoEncoder> encoder;
    std::string error;
    ASSERT_EQ(VideoEncoder::Start(settings, encoder, error), VideoEncoder::StartResult::Started)
        << error;
    ASSERT_TRUE(encoder->Write(Picture(4, 2, 0x33), error)) << error;
    encoder.reset();

    EXPECT_FALSE(fs::exists(settings.file));
    fs::path partial = settings.file;
    partial += ".partial";
    EXPECT_FALSE(fs::exists(partial));
    // No child left to reap: the encoder waited for it.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace zelvane::demo
