// What "Auto (match camera)" opens a USB camera in: the Format labels are
// read back into sizes, rates and compression, and the best mode wins by
// area, then rate up to 60, then uncompressed; slow modes only as a last
// resort.
#include "plugin/AutoFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugintest {
namespace {

using plugin::ChooseAutoFormat;
using plugin::ParseFormatLabel;

TEST(AutoFormat, LabelsAreReadBackIntoModes) {
    struct Case {
        const char* label;
        bool parsed;
        std::uint32_t width, height;
        double rate;
        bool compressed;
    };
    const Case cases[] = {
        {"1920x1080  30 fps", true, 1920, 1080, 30.0, false},
        {"1280x720  59.94 fps  (MJPEG)", true, 1280, 720, 59.94, true},
        {"640x480  0 fps", true, 640, 480, 0.0, false},
        {"Auto (match camera)", false, 0, 0, 0, false},
        {"Auto", false, 0, 0, 0, false},
        {"-", false, 0, 0, 0, false},
        {"Saved format 4", false, 0, 0, 0, false},
        {"1920x1080 30 fps", false, 0, 0, 0, false},          // one space: not a label
        {"1920x1080  30 fps  (H264)", false, 0, 0, 0, false}, // unknown suffix
        {"0x1080  30 fps", false, 0, 0, 0, false},
        {"1920x1080  nan fps", false, 0, 0, 0, false},
        {"99999999999x1  30 fps", false, 0, 0, 0, false}, // beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto facts = ParseFormatLabel(c.label);
        ASSERT_EQ(facts.has_value(), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(facts->width, c.width);
            EXPECT_EQ(facts->height, c.height);
            EXPECT_DOUBLE_EQ(facts->rate, c.rate);
            EXPECT_EQ(facts->compressed, c.compressed);
        }
    }
}

TEST(AutoFormat, TheBestModeIsLargestThenFastestUpToSixtyThenUncompressed) {
    struct Case {
        const char* what;
        std::vector<std::string> list; // element 0 is the Auto entry
        std::int32_t chosen;
    };
    const std::string a = "Auto (match camera)";
    const Case cases[] = {
        {"largest area first, whatever the order",
         {a, "640x480  30 fps", "1920x1080  30 fps", "1280x720  60 fps"},
         2},
        {"at one size the faster mode up to 60",
         {a, "1920x1080  30 fps", "1920x1080  60 fps", "1920x1080  50 fps"},
         2},
        {"above 60 only when the size has nothing at 60 or below",
         {a, "1280x720  120 fps", "1280x720  60 fps"},
         2},
        {"of modes above 60, the slowest", {a, "1280x720  240 fps", "1280x720  120 fps"}, 2},
        {"uncompressed over compressed at the same size and rate",
         {a, "1920x1080  30 fps  (MJPEG)", "1920x1080  30 fps"},
         2},
        {"a compressed mode of a larger size still wins",
         {a, "3840x2160  30 fps  (MJPEG)", "1920x1080  30 fps"},
         1},
        {"under 25 fps only when nothing else exists",
         {a, "3840x2160  15 fps", "1920x1080  30 fps  (MJPEG)", "640x480  30 fps"},
         2},
        {"25 fps counts as a show rate", {a, "3840x2160  25 fps", "1920x1080  30 fps"}, 1},
        {"29.97 against 30: the faster", {a, "1920x1080  29.97 fps", "1920x1080  30 fps"}, 2},
        {"only slow modes: the largest of them",
         {a, "640x480  15 fps", "1920x1080  5 fps", "1920x1080  10 fps"},
         3},
        {"a mode without a rate counts as slow", {a, "1920x1080  0 fps", "640x480  30 fps"}, 2},
        {"the first of equal modes", {a, "1280x720  30 fps", "720x1280  30 fps"}, 1},
        {"entries that name no mode are passed over",
         {a, "640x480  30 fps", "-", "Saved format 3"},
         1},
        {"no mode at all", {a}, 0},
        {"an empty list", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseAutoFormat(c.list), c.chosen);
    }
}

TEST(AutoFormat, TheModeASourceIsInIsReadFromItsStatusText) {
    const auto hd = plugin::ParseCurrentMode("1920x1080 30p");
    ASSERT_TRUE(hd.has_value());
    EXPECT_TRUE(plugin::SameSizeAndRate(*hd, *ParseFormatLabel("1920x1080  30 fps  (MJPEG)")));
    EXPECT_FALSE(plugin::SameSizeAndRate(*hd, *ParseFormatLabel("1920x1080  29.97 fps")));
    EXPECT_FALSE(plugin::SameSizeAndRate(*hd, *ParseFormatLabel("1280x720  30 fps")));
    const auto ntsc = plugin::ParseCurrentMode("720x480 29.97p");
    ASSERT_TRUE(ntsc.has_value());
    EXPECT_DOUBLE_EQ(ntsc->rate, 29.97);
    for (const char* text : {"1920x1080 ?p", "Connecting", "", "1920x1080 30", "0x0 30p",
                             "1920x1080 30p extra", "Device busy - retrying"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(plugin::ParseCurrentMode(text).has_value());
    }
}

} // namespace
} // namespace plugintest
