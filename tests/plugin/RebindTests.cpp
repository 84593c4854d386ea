// What a slot keeps and what it starts afresh when its binding changes: the
// name an "Offline: " entry shows, the format choice and automatic device
// across a replug or a hide and show through "Cameras", the input-rate
// window, and the "Format" list of the program slot.
#include "DriverFixture.h"

namespace plugintest {
namespace {

const std::vector<std::string> kThreeFormats{"Auto (match camera)", "1920x1080  30 fps",
                                             "1280x720  60 fps"};

class Rebind : public DriverTest {
protected:
    bool FormatValueEvent() {
        const auto events = TakeEvents();
        return events.contains(kParamFormat) &&
               (events.at(kParamFormat) & FF_EVENT_FLAG_VALUE) != 0;
    }
};

TEST_F(Rebind, AnOfflineEntryIsNamedByItsOwnNumberNeverByTheSlotsPreviousDevice) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    ASSERT_EQ(Slot(1).deviceId, "fake:b");

    // A saved number of a device this instance never saw, in a slot that
    // was showing Cam B a moment ago.
    Set(kParamCam1Source + 1, 4242);
    Frames(1);
    EXPECT_EQ(ElementNames(kParamCam1Source + 1),
              (std::vector<std::string>{"Auto (input 2)", "Off", "USB: Cam A", "USB: Cam B",
                                        "Offline: saved input"}));
    EXPECT_EQ(Slot(1).deviceName, "") << "the slate must not name Cam B either";

    // A device that was listed and left is remembered under its number by
    // every slot, also one that never showed it.
    const float a = static_cast<float>(NumberOf("fake:a"));
    RemoveDevice("fake:a");
    Set(kParamCam1Source + 2, a);
    Frames(1);
    EXPECT_EQ(
        ElementNames(kParamCam1Source + 2),
        (std::vector<std::string>{"Auto (input 3)", "Off", "USB: Cam B", "Offline: USB: Cam A"}));
    EXPECT_EQ(ElementValues(kParamCam1Source + 2).back(), a);
    EXPECT_EQ(Slot(2).deviceName, "USB: Cam A");
    EXPECT_EQ(ElementNames(kParamCam1Source + 1).back(), "Offline: saved input");

    // Renamed while listed: the entry follows the latest name.
    AddDevice("fake:a", "Cam A2");
    Frames(1);
    RemoveDevice("fake:a");
    Frames(1);
    EXPECT_EQ(ElementNames(kParamCam1Source + 2).back(), "Offline: USB: Cam A2");
}

TEST_F(Rebind, AReplugOrAHideAndShowKeepsTheFormatChoice) {
    struct Case {
        const char* name;
        bool byHand;   // the slot's device was chosen by hand (else automatic)
        bool hideShow; // interrupted by "Cameras" (else unplugged and replugged)
    };
    const Case cases[] = {
        {"chosen device replugged", true, false},
        {"automatic device replugged", false, false},
        {"chosen device hidden and shown", true, true},
        {"automatic device hidden and shown", false, true},
    };
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(kParamCam1Source + 1, c.byHand ? static_cast<float>(NumberOf("fake:b")) : 0.0f);
        Set(kParamCamera, 1);
        Frames(1);
        ASSERT_EQ(Slot(1).deviceId, "fake:b");
        SourceOf(1).SetFormats(kThreeFormats);
        Set(kParamFormat, 2);
        Frames(1);
        ASSERT_EQ(Slot(1).formatIndex, 2);
        ASSERT_EQ(SourceOf(1).RequestedFormat(), 2);

        if (c.hideShow) {
            Set(kParamCameras, 1);
            Frames(1);
            ASSERT_EQ(Slot(1).source, nullptr);
            Set(kParamCameras, 4);
            Set(kParamCamera, 1);
        } else {
            // As an unplugged device's source reports.
            SourceOf(1).SetStoredState(zelvane::InputState::Offline);
            RemoveDevice("fake:b");
            Frames(1);
            ASSERT_EQ(Access::SlotInputState(*plugin, 1),
                      static_cast<std::int32_t>(zelvane::InputState::Offline));
            AddDevice("fake:b", "Cam B");
        }
        TakeEvents();
        Frames(1);
        ASSERT_EQ(Slot(1).deviceId, "fake:b");
        EXPECT_EQ(Slot(1).formatIndex, 2);
        EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), 2.0f);
        EXPECT_EQ(SourceOf(1).RequestedFormat(), 2) << "the choice reaches the source again";
        if (!c.hideShow) {
            // The replugged device's fresh source lists its formats once it
            // has connected.
            SourceOf(1).SetFormats(kThreeFormats);
            Frames(1);
        }
        EXPECT_EQ(ElementNames(kParamFormat), kThreeFormats);
    }
}

TEST_F(Rebind, AnAutomaticSlotComesBackToItsDeviceAfterAHideAndShow) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    ASSERT_EQ(Slot(1).deviceId, "fake:b");
    const std::vector<zelvane::DeviceInfo> ab = family->Devices();

    // Hidden while a device is plugged in between: the automatic walk would
    // now give the second camera the new device.
    Set(kParamCameras, 1);
    Frames(1);
    zelvane::DeviceInfo x = ab[0];
    x.id = "fake:x";
    x.name = "USB: Cam X";
    family->SetDevices({ab[0], x, ab[1]});
    DevicesChanged();
    Frames(1);
    Set(kParamCameras, 2);
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b");

    // Gone, the slot keeps waiting for B; the new device goes to a camera
    // that follows nothing, and B's return brings B back to its camera.
    SourceOf(1).SetStoredState(zelvane::InputState::Offline);
    RemoveDevice("fake:b");
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b");
    EXPECT_EQ(Slot(0).deviceId, "fake:a");
    Set(kParamCameras, 3);
    Frames(1);
    EXPECT_EQ(Slot(2).deviceId, "fake:x");
    AddDevice("fake:b", "Cam B");
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b");
    EXPECT_EQ(Slot(2).deviceId, "fake:x");
}

TEST_F(Rebind, AnotherDeviceStillResetsTheFormatChoice) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    SourceOf(0).SetFormats(kThreeFormats);
    Set(kParamFormat, 2);
    Frames(1);
    ASSERT_EQ(Slot(0).formatIndex, 2);

    // Unplugged, and another camera chosen in its place.
    SourceOf(0).SetStoredState(zelvane::InputState::Offline);
    RemoveDevice("fake:a");
    Frames(1);
    ASSERT_EQ(Slot(0).deviceId, "fake:a") << "an automatic slot waits for its device";
    EXPECT_EQ(Slot(0).formatIndex, 2) << "nothing to reset while the device is away";
    AddDevice("fake:b", "Cam B");
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:a") << "B is not A";
    Set(kParamCam1Source, static_cast<float>(NumberOf("fake:b")));
    TakeEvents();
    Frames(1);
    ASSERT_EQ(Slot(0).deviceId, "fake:b");
    EXPECT_EQ(Slot(0).formatIndex, 0);
    EXPECT_EQ(plugin->GetFloatParameter(kParamFormat), 0.0f);
    EXPECT_TRUE(FormatValueEvent());
    EXPECT_EQ(SourceOf(0).RequestedFormat(), 0);

    // A's return does not bring A's choice back to B.
    AddDevice("fake:a", "Cam A");
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:b");
    EXPECT_EQ(Slot(0).formatIndex, 0);
}

TEST_F(Rebind, MovingToASourceThatRunsForAnotherSlotMeasuresItsOwnRate) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    // Slot 1 measures B at 30 fps while A has delivered 200 frames.
    Publish(1, 1, 2, 3);
    Frames(1);
    for (int i = 0; i < 200; ++i) {
        Publish(0, 4, 5, 6);
    }
    for (int i = 0; i < 30; ++i) {
        Publish(1, 1, 2, 3);
    }
    Advance(kSec);
    Frames(1);
    ASSERT_FLOAT_EQ(Slot(1).measuredFps, 30.0f);

    // Slot 1 moves to A: A's seq is far beyond B's window.
    Set(kParamCam1Source + 1, static_cast<float>(NumberOf("fake:a")));
    Frames(1);
    ASSERT_EQ(Slot(1).source, Slot(0).source);
    EXPECT_EQ(Slot(1).measuredFps, 0.0f) << "B's rate is not A's";
    for (int i = 0; i < 30; ++i) {
        Publish(0, 4, 5, 6);
    }
    Advance(kSec);
    Frames(1);
    EXPECT_FLOAT_EQ(Slot(1).measuredFps, 30.0f);
    EXPECT_FLOAT_EQ(Slot(0).measuredFps, 30.0f) << "slot 0's own window is untouched";
}

TEST_F(Rebind, TheRateAfterASignalLossCountsLiveTimeOnly) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    // `count` frames of camera 1 over `ns` of project clock, then a host frame.
    const auto deliver = [this](int count, std::int64_t ns) {
        for (int i = 0; i < count; ++i) {
            Publish(0, 1, 2, 3);
        }
        Advance(ns);
        Frames(1);
    };
    deliver(1, 0);
    deliver(30, kSec);
    ASSERT_FLOAT_EQ(Slot(0).measuredFps, 30.0f);

    // Half a second more of frames, then three seconds without one: no
    // signal, and no figure (not 15 frames spread over 3.5 s).
    deliver(15, kSec / 2);
    deliver(0, 3 * kSec);
    ASSERT_EQ(SourceOf(0).GetState(), static_cast<std::int32_t>(zelvane::InputState::NoSignal));
    EXPECT_EQ(Slot(0).measuredFps, 0.0f);

    // Frames flow again at 30 fps: the first figure is 30, not diluted by
    // the seconds without signal.
    deliver(1, 0);
    deliver(30, kSec);
    EXPECT_FLOAT_EQ(Slot(0).measuredFps, 30.0f);
}

TEST_F(Rebind, AFormatValueBeyondTheListAfterTheFirstFrameGetsItsSavedEntry) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(2);
    ASSERT_EQ(ElementNames(kParamFormat), (std::vector<std::string>{"Auto"}));
    TakeEvents();

    Set(kParamFormat, 3);
    Frames(1);
    EXPECT_EQ(ElementNames(kParamFormat),
              (std::vector<std::string>{"Auto", "-", "-", "Saved format 3"}));
    const auto events = TakeEvents();
    ASSERT_TRUE(events.contains(kParamFormat));
    EXPECT_NE(events.at(kParamFormat) & FF_EVENT_FLAG_ELEMENTS, 0u);
    EXPECT_EQ(SourceOf(0).RequestedFormat(), 3);

    // Back inside the list: the saved entry goes.
    Set(kParamFormat, 0);
    Frames(1);
    EXPECT_EQ(ElementNames(kParamFormat), (std::vector<std::string>{"Auto"}));
}

TEST_F(Rebind, RebindingTheProgramSlotRebuildsTheFormatListAtAnEqualVersion) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    // Both sources report the same formats version with different lists.
    SourceOf(0).SetFormats(kThreeFormats);
    const std::vector<std::string> twoFormats{"Auto (match camera)", "720x576  25 fps"};
    SourceOf(1).SetFormats(twoFormats);
    ASSERT_EQ(SourceOf(0).GetFormatsVersion(), SourceOf(1).GetFormatsVersion());
    Frames(1);
    ASSERT_EQ(ElementNames(kParamFormat), kThreeFormats);

    // The program slot moves to B's running source.
    Set(kParamCam1Source, static_cast<float>(NumberOf("fake:b")));
    Frames(1);
    ASSERT_EQ(Slot(0).source, Slot(1).source);
    EXPECT_EQ(Access::FormatsVersionSeen(*plugin), SourceOf(0).GetFormatsVersion());
    EXPECT_EQ(ElementNames(kParamFormat), twoFormats);
}

} // namespace
} // namespace plugintest
