// Format choices: each camera keeps its own, "Format" shows the program
// camera's, the choice reaches the source once per change, and the Format
// list follows the program source (keeping a saved choice selectable).
#include "DriverFixture.h"

#include <limits>

namespace plugintest {
namespace {

const std::vector<std::string> kThreeFormats{"Auto (match camera)", "1920x1080  30 fps",
                                             "1280x720  60 fps"};

class Formats : public DriverTest {
protected:
    void SelectCamera(int camera) {
        Set(kParamCam1 + camera, 1);
        Set(kParamCam1 + camera, 0);
    }
    bool FormatValueEvent() {
        const auto events = TakeEvents();
        return events.contains(kParamFormat) &&
               (events.at(kParamFormat) & FF_EVENT_FLAG_VALUE) != 0;
    }
    bool FormatElementsEvent() {
        const auto events = TakeEvents();
        return events.contains(kParamFormat) &&
               (events.at(kParamFormat) & FF_EVENT_FLAG_ELEMENTS) != 0;
    }
};

TEST_F(Formats, EachCameraKeepsItsOwnChoiceAndFormatShowsTheProgramCameras) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    AddDevice("fake:c", "Cam C");
    Start();
    Frames(1);
    for (int k = 0; k < 3; ++k) {
        SourceOf(k).SetFormats(kThreeFormats);
    }

    SelectCamera(1);
    Frames(1);
    EXPECT_EQ(ElementNames(kParamFormat), kThreeFormats);
    Set(kParamFormat, 2);
    Frames(1);
    EXPECT_EQ(Slot(1).formatIndex, 2);
    EXPECT_EQ(SourceOf(1).RequestedFormat(), 2);

    SelectCamera(2);
    TakeEvents();
    Frames(1);
    EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), 0.0f);
    EXPECT_TRUE(FormatValueEvent());
    Set(kParamFormat, 1);
    Frames(1);
    EXPECT_EQ(Slot(2).formatIndex, 1);
    EXPECT_EQ(SourceOf(2).RequestedFormat(), 1);

    const struct {
        int camera;
        float format;
    } returns[] = {{1, 2}, {2, 1}, {0, 0}, {1, 2}};
    for (const auto& r : returns) {
        SelectCamera(r.camera);
        TakeEvents();
        Frames(1);
        EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), r.format) << r.camera;
        EXPECT_TRUE(FormatValueEvent()) << r.camera;
    }
    EXPECT_EQ(Slot(1).formatIndex, 2);
    EXPECT_EQ(Slot(2).formatIndex, 1);
    EXPECT_EQ(Slot(0).formatIndex, 0);
}

TEST_F(Formats, AFormatChangeArrivingWithACameraChangeBelongsToTheNewCamera) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    Set(kParamCamera, 1);
    Set(kParamFormat, 2);
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 1);
    EXPECT_EQ(Slot(1).formatIndex, 2);
    EXPECT_EQ(Slot(0).formatIndex, 0);
    EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), 2.0f);
    EXPECT_EQ(SourceOf(1).RequestedFormat(), 2);
}

TEST_F(Formats, AFormatBelowZeroIsStoredAsAutoAndStillCountsAsAChange) {
    AddDevice("fake:a", "Cam A");
    Start();
    Set(kParamFormat, 2);
    Frames(1);
    ASSERT_EQ(Slot(0).formatIndex, 2);
    ASSERT_EQ(SourceOf(0).RequestedFormat(), 2);

    Set(kParamFormat, -3);
    EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), 0.0f);
    Frames(1);
    EXPECT_EQ(Slot(0).formatIndex, 0);
    EXPECT_EQ(SourceOf(0).RequestedFormat(), 0);
}

TEST_F(Formats, TheListFollowsTheProgramSourceAndKeepsASavedChoiceSelectable) {
    AddDevice("fake:a", "Cam A");
    Start();
    Set(kParamFormat, 4); // restored with the project; the source lists only "Auto"
    TakeEvents();
    Frames(1);
    EXPECT_EQ(ElementNames(kParamFormat),
              (std::vector<std::string>{"Auto", "-", "-", "-", "Saved format 4"}));
    EXPECT_EQ(ElementValues(kParamFormat), (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(FormatElementsEvent());
    EXPECT_EQ(SourceOf(0).RequestedFormat(), 4);

    const std::vector<std::string> six{"Auto (match camera)", "f1", "f2", "f3", "f4", "f5"};
    SourceOf(0).SetFormats(six);
    Frames(1);
    EXPECT_EQ(ElementNames(kParamFormat), six);
    EXPECT_TRUE(FormatElementsEvent());
    Frames(2);
    EXPECT_FALSE(FormatElementsEvent()) << "an unchanged list is not republished";

    SourceOf(0).SetFormats({"Auto (match camera)", "g1"});
    Frames(1);
    EXPECT_EQ(ElementNames(kParamFormat),
              (std::vector<std::string>{"Auto (match camera)", "g1", "-", "-", "Saved format 4"}));
    EXPECT_EQ(Slot(0).formatIndex, 4);
}

TEST_F(Formats, AnAbsurdFormatValueIsLimitedBeforeTheListIsPadded) {
    const float values[] = {1.0e9f, std::numeric_limits<float>::infinity()};
    Start();
    for (const float value : values) {
        // A fresh instance, as for a project restored with this value.
        plugin->DeInitGL();
        plugin = MakeInstance();
        Set(kParamFormat, value);
        EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), 1023.0f) << value;
        Frames(1);
        EXPECT_EQ(Slot(0).formatIndex, 1023) << value;
        const std::vector<std::string> names = ElementNames(kParamFormat);
        ASSERT_EQ(names.size(), 1024u) << value;
        EXPECT_EQ(names.back(), "Saved format 1023");
    }
}

TEST_F(Formats, OnlyAChangeAfterTheFirstDeviceResetsTheChoice) {
    Start();
    Set(kParamFormat, 3);
    Frames(1);
    ASSERT_EQ(Slot(0).formatIndex, 3);

    // The slot's first device keeps the choice (it may be a restored one).
    AddDevice("fake:a", "Cam A");
    Frames(1);
    ASSERT_EQ(Slot(0).deviceId, "fake:a");
    EXPECT_EQ(Slot(0).formatIndex, 3);
    EXPECT_EQ(SourceOf(0).RequestedFormat(), 3);

    // The same device reopened keeps it too, and tells the new source.
    const auto first = Slot(0).source.Shared();
    SourceOf(0).SetStoredState(zelvane::InputState::Offline);
    DevicesChanged();
    Frames(1);
    ASSERT_NE(Slot(0).source.Shared(), first);
    EXPECT_EQ(Slot(0).formatIndex, 3);
    EXPECT_EQ(SourceOf(0).RequestedFormat(), 3);

    // Another device: back to automatic, and the host is told.
    AddDevice("fake:b", "Cam B");
    Set(kParamCam1Source, static_cast<float>(NumberOf("fake:b")));
    TakeEvents();
    Frames(1);
    ASSERT_EQ(Slot(0).deviceId, "fake:b");
    EXPECT_EQ(Slot(0).formatIndex, 0);
    EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), 0.0f);
    EXPECT_TRUE(FormatValueEvent());
    EXPECT_EQ(SourceOf(0).RequestedFormat(), 0);
}

} // namespace
} // namespace plugintest
