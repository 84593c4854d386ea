#include "capture/mf/DeviceKinds.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvane {
namespace {

struct KindCase {
    const char* friendlyName;
    const char* kind;
    bool isVirtual;
    bool autoSkip;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << '"' << c.friendlyName << '"';
}

class DeviceClassification : public ::testing::TestWithParam<KindCase> {};

TEST_P(DeviceClassification, FriendlyNameGivesFamilyAndFlags) {
    const KindCase& c = GetParam();
    const DeviceKind result = ClassifyDevice(c.friendlyName);
    EXPECT_STREQ(result.kind, c.kind);
    EXPECT_EQ(result.isVirtual, c.isVirtual);
    EXPECT_EQ(result.autoSkip, c.autoSkip);
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, DeviceClassification,
    ::testing::Values(
        // Virtual keywords in any letter case, and before every family.
        KindCase{"OBS Virtual Camera", "Virtual", true, false},
        KindCase{"Camera from oBs", "Virtual", true, false},
        KindCase{"NDI Webcam Video 1", "Virtual", true, false},
        KindCase{"ndi WEBCAM", "Virtual", true, false},
        KindCase{"Blackmagic Virtual Out", "Virtual", true, false},
        KindCase{"Snap Camera", "Virtual", true, false},
        KindCase{"XSplit VCam", "Virtual", true, false},
        KindCase{"ManyCam Virtual Webcam", "Virtual", true, false},
        KindCase{"EpocCam", "Virtual", true, false}, KindCase{"mmhmm", "Virtual", true, false},
        KindCase{"CamTwist", "Virtual", true, false},
        KindCase{"Airtime Camera", "Virtual", true, false},
        // Families, first rule wins.
        KindCase{"Blackmagic WDM Capture", "Blackmagic", false, true},
        KindCase{"DeckLink Mini Recorder 4K", "Blackmagic", false, true},
        KindCase{"AJA to DECKLINK bridge", "Blackmagic", false, true},
        KindCase{"AJA U-TAP HDMI", "AJA", false, true}, KindCase{"aja", "AJA", false, true},
        KindCase{"Ajax Cam", "AJA", false, true}, KindCase{"Kona by AJA", "USB", false, false},
        KindCase{"aj", "USB", false, false},
        KindCase{"Magewell USB Capture HDMI (NDI)", "Magewell", false, false},
        KindCase{"Elgato Cam Link 4K", "Elgato", false, false},
        KindCase{"AVerMedia Live Gamer", "AVerMedia", false, false},
        KindCase{"DELTACAST.TV Capture", "DELTACAST", false, false},
        KindCase{"NewTek NDI Source", "NDI", false, false},
        KindCase{"SanDisk Camera", "NDI", false, false},
        KindCase{"HD Pro Webcam C920", "USB", false, false},
        KindCase{"Camera", "USB", false, false}, KindCase{"", "USB", false, false},
        // Only ASCII letters are folded: U+0130 and U+00C0 stay capitals, so
        // these names match no keyword.
        KindCase{"V\xC4\xB0RTUAL Cam", "USB", false, false},
        KindCase{"\xC3\x80JA Capture", "USB", false, false}));

TEST(AsciiLower, FoldsOnlyAsciiCapitalsAndKeepsOtherBytes) {
    EXPECT_EQ(AsciiLower("AbZ@[`{ 09"), "abz@[`{ 09");
    const std::string utf8 = "\xC3\x80\xC3\xA9\xC4\xB0";
    EXPECT_EQ(AsciiLower(utf8), utf8);
}

} // namespace
} // namespace zelvane
