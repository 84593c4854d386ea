// What the parameter operations do with the values a host sends, and what
// the host is told through visibility, element and value events. Driven
// through plugMain on an instance that sees no capture devices.
#include "HostFixture.h"

#include "plugin/ParamValues.h"

#include <cmath>
#include <limits>
#include <set>

namespace plugintest {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class ParameterBehaviour : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        Instantiate();
    }

    void Press(FFUInt32 index) {
        Set(index, 1);
        Set(index, 0);
    }

    // The eight buttons as 0/1, index 0 = "Cam 1".
    std::vector<float> Buttons() {
        std::vector<float> buttons;
        for (int k = 0; k < kMaxCameras; ++k) {
            buttons.push_back(Get(kParamCam1 + k));
        }
        return buttons;
    }

    std::vector<float> AllValues() {
        std::vector<float> values;
        for (FFUInt32 i = 0; i < kParamCount; ++i) {
            values.push_back(Get(i));
        }
        return values;
    }
};

std::vector<float> OneHot(int camera) {
    std::vector<float> buttons(kMaxCameras, 0.0f);
    buttons[camera] = 1.0f;
    return buttons;
}

TEST_F(ParameterBehaviour, CamerasRoundsHalvesUpAndStaysBetweenOneAndEight) {
    const struct {
        float value;
        int count;
    } cases[] = {{3.5f, 4}, {0, 1}, {9, 8}, {2.49f, 2}, {-kInf, 1}, {kInf, 8}, {1e30f, 8}, {8, 8}};
    for (const auto& c : cases) {
        Set(kParamCameras, c.value);
        EXPECT_EQ(Get(kParamCameras), static_cast<float>(c.count)) << c.value;
        EXPECT_EQ(host->GetNumElements(kParamCamera, instance), static_cast<FFUInt32>(c.count));
        for (int k = 0; k < kMaxCameras; ++k) {
            EXPECT_EQ(Visible(kParamCam1 + k), k < c.count) << c.value << ", camera " << k + 1;
            EXPECT_EQ(Visible(kParamCam1Source + k), k < c.count) << c.value;
        }
        ASSERT_EQ(Frame(), FF_SUCCESS);
    }
}

TEST_F(ParameterBehaviour, LoweringCamerasBelowTheSelectedCameraResetsAndTellsTheHost) {
    Set(kParamCamera, 2);
    Frames(1);
    TakeEvents();

    Set(kParamCameras, 2);
    EXPECT_EQ(Get(kParamCamera), 0.0f);
    EXPECT_EQ(Buttons(), OneHot(0));
    EXPECT_EQ(ElementNames(kParamCamera), (std::vector<std::string>{"Cam 1", "Cam 2"}));
    EXPECT_EQ(ElementValues(kParamCamera), (std::vector<float>{0, 1}));
    const std::set<FFUInt32> hidden{kParamCam1 + 2, kParamCam1 + 3, kParamCam1Source + 2,
                                    kParamCam1Source + 3};
    for (const FFUInt32 index : hidden) {
        EXPECT_FALSE(Visible(index)) << index;
    }

    const auto events = TakeEvents();
    for (FFUInt32 index = 0; index < kParamCount; ++index) {
        const FFUInt64 flags = events.contains(index) ? events.at(index) : 0;
        SCOPED_TRACE("parameter " + std::to_string(index));
        EXPECT_EQ((flags & FF_EVENT_FLAG_VISIBILITY) != 0, hidden.contains(index));
        EXPECT_EQ((flags & FF_EVENT_FLAG_ELEMENTS) != 0, index == kParamCamera);
        EXPECT_EQ((flags & FF_EVENT_FLAG_VALUE) != 0,
                  index >= kParamCamera && index <= kParamCam1 + 7);
    }

    // Raising the count again shows them without touching the selection.
    Set(kParamCameras, 4);
    EXPECT_TRUE(Visible(kParamCam1 + 3));
    EXPECT_EQ(Get(kParamCamera), 0.0f);
}

TEST_F(ParameterBehaviour, TheCameraButtonsBehaveAsOneRadioGroup) {
    TakeEvents();
    Set(kParamCam1 + 2, 1);
    EXPECT_EQ(Get(kParamCamera), 2.0f);
    EXPECT_EQ(Buttons(), OneHot(2));
    const auto events = TakeEvents();
    for (FFUInt32 index = kParamCamera; index <= kParamCam1 + 7; ++index) {
        EXPECT_TRUE(events.contains(index) && (events.at(index) & FF_EVENT_FLAG_VALUE)) << index;
    }

    // A release changes nothing; a fractional Camera value counts by its
    // integer part.
    Set(kParamCam1 + 2, 0);
    EXPECT_EQ(Get(kParamCamera), 2.0f);
    Set(kParamCamera, 1.7f);
    EXPECT_EQ(Get(kParamCamera), 1.0f);
    EXPECT_EQ(Buttons(), OneHot(1));
}

TEST_F(ParameterBehaviour, PressingAHiddenCameraChangesNothingUntilTheHostRereads) {
    Frames(1);
    TakeEvents();
    Set(kParamCam1 + 5, 1); // "Cam 6" with four cameras
    EXPECT_EQ(Get(kParamCamera), 0.0f);
    EXPECT_TRUE(TakeEvents().empty());
    Frames(1);
    const auto events = TakeEvents();
    for (FFUInt32 index = kParamCamera; index <= kParamCam1 + 7; ++index) {
        EXPECT_TRUE(events.contains(index)) << index;
    }
}

TEST_F(ParameterBehaviour, NextCameraWithNoBoundCameraStepsThroughTheActiveOnes) {
    Frames(1); // publishes the (empty) binding
    const float expected[] = {1, 2, 3, 0, 1};
    for (const float camera : expected) {
        Press(kParamNextCamera);
        EXPECT_EQ(Get(kParamCamera), camera);
        EXPECT_EQ(Get(kParamNextCamera), 0.0f);
    }
    Set(kParamNextCamera, 0);
    EXPECT_EQ(Get(kParamCamera), 1.0f) << "a release does not step";
}

TEST_F(ParameterBehaviour, ValuesAreStoredAsTheTableSays) {
    const struct {
        FFUInt32 index;
        float value;
        float stored;
    } cases[] = {
        {kParamFadeTime, 5, 2},
        {kParamFadeTime, -1, 0},
        {kParamFadeTime, 0.25f, 0.25f},
        {kParamFormat, -3, 0},
        {kParamFormat, 2.5f, 2.5f},
        {kParamView, 7, 7},
        {kParamView, 4, 4},
        {kParamTransition, 1, 1},
        {kParamResize, 3, 3},
        {kParamDeinterlace, 2, 2},
        {kParamSignalLoss, 0, 0},
        {kParamFlipH, 0.7f, 1},
        {kParamFlipH, 0.5f, 0},
        {kParamFlipV, 1, 1},
        {kParamShowStats, 1, 1},
        {kParamCam1Source + 6, 12345, 12345},
        {kParamCam1Source, 100000, 100000},
        {kParamRefreshInputs, 1, 0},
        {kParamCamera, 6, 6},
    };
    for (const auto& c : cases) {
        Set(c.index, c.value);
        EXPECT_EQ(Get(c.index), c.stored) << "parameter " << c.index << " = " << c.value;
    }
}

TEST_F(ParameterBehaviour, UnknownIndicesAreRefusedAndReadAsZero) {
    EXPECT_EQ(host->SetFloat(instance, kParamCount, 1.0f), FF_FAIL);
    EXPECT_EQ(host->SetFloat(instance, 1000, 1.0f), FF_FAIL);
    EXPECT_EQ(Get(kParamCount), 0.0f);
}

TEST_F(ParameterBehaviour, TheFirstFrameMakesTheHostRereadTheButtonsOnceAndThenStaysQuiet) {
    EXPECT_TRUE(TakeEvents().empty()) << "pushing the defaults changes nothing the host shows";
    Frames(1);
    const auto events = TakeEvents();
    std::map<FFUInt32, FFUInt64> expected;
    for (FFUInt32 index = kParamCamera; index <= kParamCam1 + 7; ++index) {
        expected[index] = FF_EVENT_FLAG_VALUE;
    }
    EXPECT_EQ(events, expected);
    Frames(3);
    EXPECT_TRUE(TakeEvents().empty()) << "unchanged lists and selection raise nothing";
}

TEST_F(ParameterBehaviour, ANaNIsRefusedAndChangesNothing) {
    Set(kParamCamera, 2);
    Set(kParamFormat, 1);
    Set(kParamCam1Source + 1, 4242);
    const std::vector<float> before = AllValues();
    for (FFUInt32 index = 0; index < kParamCount; ++index) {
        EXPECT_EQ(host->SetFloat(instance, index, kNaN), FF_FAIL) << index;
    }
    EXPECT_EQ(AllValues(), before);
    Frames(2);
    EXPECT_EQ(Get(kParamCamera), 2.0f);
}

TEST_F(ParameterBehaviour, InfiniteAndHugeValuesAreLimitedAndFramesStillRun) {
    const float extremes[] = {kInf, -kInf, 3.0e38f, -3.0e38f};
    for (const float value : extremes) {
        for (FFUInt32 index = 0; index < kParamCount; ++index) {
            EXPECT_EQ(host->SetFloat(instance, index, value), FF_SUCCESS) << index;
            const float stored = Get(index);
            EXPECT_TRUE(std::isfinite(stored)) << "parameter " << index << " = " << value;
        }
        Frames(2);
        const float cameras = Get(kParamCameras);
        EXPECT_EQ(Get(kParamCamera), 0.0f) << "out of range, reset by the frame";
        EXPECT_EQ(Get(kParamFadeTime), value > 0 ? 2.0f : 0.0f);
        EXPECT_EQ(Get(kParamFormat), value > 0 ? 1023.0f : 0.0f);
        EXPECT_EQ(cameras, value > 0 ? 8.0f : 1.0f);
        // A Source value matching no device keeps an entry the host can show.
        EXPECT_EQ(ElementNames(kParamCam1Source).back(), "Offline: saved input");
        EXPECT_EQ(ElementValues(kParamCam1Source).back(), Get(kParamCam1Source));
    }
}

TEST_F(ParameterBehaviour, AHugeRestoredFormatGrowsTheListOnlyUpToItsLimit) {
    Set(kParamFormat, 1.0e9f);
    Frames(1);
    const std::vector<std::string> names = ElementNames(kParamFormat);
    ASSERT_EQ(names.size(), 1024u);
    EXPECT_EQ(names.front(), "Auto");
    EXPECT_EQ(names[1], "-");
    EXPECT_EQ(names.back(), "Saved format 1023");
}

} // namespace
} // namespace plugintest
