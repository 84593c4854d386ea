// Camera slots follow their Source values: automatic slots take usable
// devices in list order and keep them while listed, chosen devices are found
// by number, sources are shared through the hub, and a slot's state and
// input list say what became of a choice whose device is gone.
#include "DriverFixture.h"

namespace plugintest {
namespace {

using zelvane::InputState;

constexpr auto kOffline = static_cast<std::int32_t>(InputState::Offline);
constexpr auto kIdle = static_cast<std::int32_t>(InputState::Idle);

class SlotBinding : public DriverTest {};

TEST_F(SlotBinding, AnAutomaticSlotKeepsItsDeviceWhileAbsentAndTakesItAgain) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    AddDevice("fake:c", "Cam C");
    const std::vector<zelvane::DeviceInfo> abc = family->Devices();
    Start();
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b") << "the second camera takes the second device";

    RemoveDevice("fake:a");
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b") << "B is still listed";
    EXPECT_EQ(Slot(0).deviceId, "fake:a") << "camera 1 waits for A";

    // From A, B, C again: B leaves, then comes back.
    family->SetDevices(abc);
    DevicesChanged();
    Frames(1);
    ASSERT_EQ(Slot(1).deviceId, "fake:b");
    SourceOf(1).SetStoredState(InputState::Offline);
    RemoveDevice("fake:b");
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b") << "no move to C, which camera 3 shows";
    EXPECT_EQ(Access::SlotInputState(*plugin, 1), kOffline);
    EXPECT_EQ(Slot(2).deviceId, "fake:c");
    AddDevice("fake:b", "Cam B");
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b");
    ASSERT_NE(Slot(1).source, nullptr);
    EXPECT_NE(Slot(1).source->GetState(), kOffline) << "B taken again, in a fresh source";
    EXPECT_NE(Slot(1).source, Slot(2).source);
}

TEST_F(SlotBinding, WhenTheFirstDeviceLeavesTheFirstSlotShowsItsLossNotTheSecondDevice) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    ASSERT_EQ(Slot(0).deviceId, "fake:a");
    ASSERT_EQ(Slot(1).deviceId, "fake:b");

    SourceOf(0).SetStoredState(InputState::Offline);
    RemoveDevice("fake:a");
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:a");
    EXPECT_EQ(Access::SlotInputState(*plugin, 0), kOffline);
    EXPECT_EQ(Slot(1).deviceId, "fake:b");
    EXPECT_EQ(family->Opened().size(), 2u);

    // A device that appears goes to a camera that follows nothing: here none,
    // until "Cameras" shows a third.
    AddDevice("fake:c", "Cam C");
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:a");
    EXPECT_EQ(Slot(1).deviceId, "fake:b");
    Set(kParamCameras, 3);
    Frames(1);
    EXPECT_EQ(Slot(2).deviceId, "fake:c");

    AddDevice("fake:a", "Cam A");
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:a");
    ASSERT_NE(Slot(0).source, nullptr);
    EXPECT_NE(Slot(0).source->GetState(), kOffline) << "A taken again, in a fresh source";
    EXPECT_EQ(Slot(1).deviceId, "fake:b");
    EXPECT_EQ(Slot(2).deviceId, "fake:c");
}

TEST_F(SlotBinding, AFreeAutomaticSlotTakesTheKthDeviceOrElseTheFirstFreeOne) {
    AddDevice("fake:b", "Cam B");
    Start();
    Set(kParamCameras, 2);
    Frames(1);
    ASSERT_EQ(Slot(0).deviceId, "fake:b") << "the only device goes to camera 1";
    EXPECT_EQ(Slot(1).deviceId, "");

    // A is listed before B: camera 2's k-th device is B, which camera 1
    // follows, so it takes the free one.
    family->SetDevices({});
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:b");
    EXPECT_EQ(Slot(1).deviceId, "fake:a");

    // Another choice ends what a slot followed: back on automatic, it takes
    // a device afresh, and two automatic slots never share one.
    Set(kParamCam1Source, kSourceOff);
    Frames(1);
    Set(kParamCam1Source, 0);
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:b") << "its k-th device A is camera 2's: the free one";
    EXPECT_EQ(Slot(1).deviceId, "fake:a");
}

TEST_F(SlotBinding, VirtualCamerasAndOtherToolsCardsAreTakenOnlyByHand) {
    AddDevice("fake:virtual", "Soft Cam", "Virtual", true);
    AddDevice("fake:decklink", "DeckLink", "Blackmagic");
    AddDevice("fake:kona", "Kona", "AJA");
    AddDevice("fake:usb", "Webcam");
    Start();
    Frames(1);
    EXPECT_EQ(Slot(0).deviceId, "fake:usb");
    EXPECT_EQ(Slot(1).deviceId, "") << "no second usable device";
    EXPECT_EQ(Access::BoundMask(*plugin).load(), 1u);

    for (const std::string id : {"fake:virtual", "fake:decklink", "fake:kona"}) {
        Set(kParamCam1Source + 1, static_cast<float>(NumberOf(id)));
        Frames(1);
        EXPECT_EQ(Slot(1).deviceId, id);
        EXPECT_NE(Slot(1).source, nullptr) << id;
    }
    EXPECT_EQ(Access::BoundMask(*plugin).load(), 3u);
}

TEST_F(SlotBinding, SlotsAndInstancesChoosingOneDeviceShareOneSource) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Set(kParamCameras, 6);
    const float a = static_cast<float>(NumberOf("fake:a"));
    Set(kParamCam1Source + 2, a);
    Set(kParamCam1Source + 5, a);
    Frames(1);
    ASSERT_NE(Slot(2).source, nullptr);
    EXPECT_EQ(Slot(2).source, Slot(5).source);
    EXPECT_EQ(Slot(2).source, Slot(0).source) << "slot 0 takes A automatically";

    auto second = MakeInstance();
    ASSERT_EQ(second->SetFloatParameter(kParamCam1Source, a), FF_SUCCESS);
    ASSERT_EQ(Frame(second.get()), FF_SUCCESS);
    EXPECT_EQ(Access::Slots(*second)[0].source, Slot(2).source);
    EXPECT_EQ(family->Opened().size(), 2u) << "A and B opened once each";

    // Giving back one use keeps the source for the others.
    second->DeInitGL();
    second.reset();
    Frames(1);
    EXPECT_TRUE(SourceOf(2).Running());
}

TEST_F(SlotBinding, AChosenDeviceThatIsAbsentStaysSelectableAsOffline) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);

    // A device number saved with the project, for a device not present.
    Set(kParamCam1Source + 1, 4242);
    Frames(1);
    EXPECT_EQ(Slot(1).source, nullptr);
    EXPECT_EQ(Access::SlotInputState(*plugin, 1), kOffline);
    const std::vector<std::string> expected{"Auto (input 2)", "Off", "USB: Cam A",
                                            "Offline: saved input"};
    EXPECT_EQ(ElementNames(kParamCam1Source + 1), expected);
    EXPECT_EQ(ElementValues(kParamCam1Source + 1).back(), 4242.0f);

    // A device that was bound and then left keeps its name in the entry.
    const float a = static_cast<float>(NumberOf("fake:a"));
    Set(kParamCam1Source + 1, a);
    Frames(1);
    ASSERT_EQ(Slot(1).deviceId, "fake:a");
    RemoveDevice("fake:a");
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "");
    EXPECT_EQ(Slot(1).source, nullptr);
    EXPECT_EQ(Access::SlotInputState(*plugin, 1), kOffline);
    EXPECT_EQ(ElementNames(kParamCam1Source + 1),
              (std::vector<std::string>{"Auto (input 2)", "Off", "Offline: USB: Cam A"}));
    EXPECT_EQ(ElementValues(kParamCam1Source + 1).back(), a);

    // Back in the list, the same number finds it again.
    AddDevice("fake:a", "Cam A");
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:a");
    EXPECT_NE(Slot(1).source, nullptr);
}

TEST_F(SlotBinding, OffAndInactiveSlotsGiveTheirSourcesBackButKeepTheirChoice) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    const float b = static_cast<float>(NumberOf("fake:b"));
    Set(kParamCam1Source + 1, b);
    Frames(1);
    ASSERT_EQ(Slot(1).deviceId, "fake:b");

    Set(kParamCameras, 1);
    Frames(1);
    EXPECT_EQ(Slot(1).source, nullptr);
    EXPECT_EQ(Access::SlotInputState(*plugin, 1), kIdle);
    EXPECT_EQ(plugin->GetFloatParameter(kParamCam1Source + 1), b);
    EXPECT_EQ(Access::BoundMask(*plugin).load(), 1u);

    Set(kParamCameras, 2);
    Frames(1);
    EXPECT_EQ(Slot(1).deviceId, "fake:b");

    Set(kParamCam1Source, kSourceOff);
    Frames(1);
    EXPECT_EQ(Slot(0).source, nullptr);
    EXPECT_EQ(Access::SlotInputState(*plugin, 0), kIdle);
    EXPECT_EQ(Slot(0).deviceName, "USB: Cam A") << "the name of the last device stays";
    EXPECT_EQ(Access::BoundMask(*plugin).load(), 2u);
}

TEST_F(SlotBinding, AnOfflineSourceIsReopenedOnlyWhenTheDeviceListChanges) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    const auto first = Slot(0).source.Shared();
    ASSERT_NE(first, nullptr);

    SourceOf(0).SetStoredState(InputState::Offline);
    Frames(3);
    EXPECT_EQ(Slot(0).source.Shared(), first) << "no retry while the list is unchanged";
    EXPECT_EQ(family->OpenCalls(), 1);

    // Listed again while its source is Offline: the hub retires the entry
    // and raises the version; the slot asks for a fresh source once.
    DevicesChanged();
    Frames(2);
    ASSERT_NE(Slot(0).source, nullptr);
    EXPECT_NE(Slot(0).source.Shared(), first);
    EXPECT_EQ(family->OpenCalls(), 2);
    EXPECT_EQ(Slot(0).deviceId, "fake:a");
}

TEST_F(SlotBinding, AFailedOpenIsRetriedWithTheNextDeviceListChange) {
    family->openReturnsEmpty = true;
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(3);
    EXPECT_EQ(Slot(0).deviceId, "fake:a");
    EXPECT_EQ(Access::SlotInputState(*plugin, 0), kOffline);
    EXPECT_EQ(family->OpenCalls(), 1);

    family->openReturnsEmpty = false;
    AddDevice("fake:b", "Cam B");
    Frames(1);
    EXPECT_NE(Slot(0).source, nullptr);
    EXPECT_EQ(Access::BoundMask(*plugin).load(), 3u);
}

TEST_F(SlotBinding, NextCameraVisitsOnlyBoundCameras) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Set(kParamCam1Source, static_cast<float>(NumberOf("fake:a")));
    Set(kParamCam1Source + 1, kSourceOff);
    Set(kParamCam1Source + 2, static_cast<float>(NumberOf("fake:b")));
    Set(kParamCam1Source + 3, kSourceOff);
    Frames(1);
    ASSERT_EQ(Access::BoundMask(*plugin).load(), 0b0101u);

    const float expected[] = {2, 0, 2};
    for (const float camera : expected) {
        Set(kParamNextCamera, 1);
        Set(kParamNextCamera, 0);
        EXPECT_EQ(plugin->GetFloatParameter(kParamCamera), camera);
    }
    Frames(1);
    EXPECT_EQ(Access::ProgramSlot(*plugin), 2);
}

TEST_F(SlotBinding, RefreshInputsRestartsOnlySourcesInTrouble) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Frames(1);
    Publish(1, 0, 0, 255);
    SourceOf(0).SetStoredState(InputState::Error);
    const int enumerations = family->EnumerateCalls();

    Set(kParamRefreshInputs, 1);
    Frames(1);
    NextHubTurn();
    EXPECT_EQ(SourceOf(0).Starts(), 2) << "stopped and started again";
    EXPECT_EQ(SourceOf(1).Starts(), 1) << "a live source is left alone";
    EXPECT_GT(family->EnumerateCalls(), enumerations);

    // The request is one-shot: trouble on a later frame waits for the next press.
    SourceOf(0).SetStoredState(InputState::Error);
    Frames(1);
    NextHubTurn();
    EXPECT_EQ(SourceOf(0).Starts(), 2);
}

TEST_F(SlotBinding, UsingAParkedSourceGivesItResumeGraceAndWakesTheHub) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    // Nobody shows the source for more than 2 s: the hub parks it.
    Advance(2100 * kMs);
    NextHubTurn();
    NextHubTurn();
    ASSERT_TRUE(zelvane::SourceLeaseProbe::Parked(Slot(0).source));
    ASSERT_FALSE(SourceOf(0).Running());

    Frames(1);
    const std::int64_t now = zelvane::SteadyNowNs();
    EXPECT_EQ(zelvane::SourceLeaseProbe::LastUsed(Slot(0).source), now);
    EXPECT_EQ(zelvane::SourceLeaseProbe::ResumeGraceUntil(Slot(0).source), now + 3 * kSec);
    NextHubTurn();
    EXPECT_TRUE(SourceOf(0).Running());
    EXPECT_FALSE(zelvane::SourceLeaseProbe::Parked(Slot(0).source));
}

TEST_F(SlotBinding, TheInputRateIsMeasuredOverWholeSecondsAndRestartsWithANewSource) {
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    Publish(0, 10, 20, 30, 40, 20);
    Frames(1); // opens the window at seq 1
    for (int i = 0; i < 30; ++i) {
        Publish(0, 10, 20, 30, 40, 20);
    }
    Advance(500 * kMs);
    Frames(1);
    EXPECT_EQ(Slot(0).measuredFps, 0.0f) << "less than a second measured";
    EXPECT_EQ(Slot(0).frameWidth, 40);
    EXPECT_EQ(Slot(0).frameHeight, 20);
    Advance(500 * kMs);
    Frames(1);
    EXPECT_FLOAT_EQ(Slot(0).measuredFps, 30.0f);

    // A fresh source for the same device counts from seq 1 again.
    SourceOf(0).SetStoredState(InputState::Offline);
    DevicesChanged();
    Frames(1);
    Publish(0, 10, 20, 30);
    Frames(1);
    EXPECT_FLOAT_EQ(Slot(0).measuredFps, 30.0f) << "no negative or huge rate";
    EXPECT_EQ(Slot(0).fpsBaseSeq, 1u);
    for (int i = 0; i < 12; ++i) {
        Publish(0, 10, 20, 30);
    }
    Advance(kSec);
    Frames(1);
    EXPECT_FLOAT_EQ(Slot(0).measuredFps, 12.0f);
}

TEST_F(SlotBinding, ASteadyDeviceListRaisesNoElementEvents) {
    AddDevice("fake:a", "Cam A");
    AddDevice("fake:b", "Cam B");
    Start();
    Set(kParamCam1Source + 2, 777); // an absent choice with its Offline entry
    Frames(2);
    TakeEvents();
    Frames(3);
    for (const auto& [index, flags] : TakeEvents()) {
        EXPECT_EQ(flags & FF_EVENT_FLAG_ELEMENTS, 0u) << "parameter " << index;
    }

    AddDevice("fake:c", "Cam C");
    Frames(1);
    const auto events = TakeEvents();
    for (int k = 0; k < kMaxCameras; ++k) {
        ASSERT_TRUE(events.contains(kParamCam1Source + k)) << k;
        EXPECT_EQ(events.at(kParamCam1Source + k) & FF_EVENT_FLAG_ELEMENTS, FF_EVENT_FLAG_ELEMENTS);
    }
    EXPECT_EQ(ElementNames(kParamCam1Source + 7),
              (std::vector<std::string>{"Auto (input 8)", "Off", "USB: Cam A", "USB: Cam B",
                                        "USB: Cam C"}));
    EXPECT_EQ(ElementValues(kParamCam1Source + 7),
              (std::vector<float>{0.0f, kSourceOff, static_cast<float>(NumberOf("fake:a")),
                                  static_cast<float>(NumberOf("fake:b")),
                                  static_cast<float>(NumberOf("fake:c"))}));
}

} // namespace
} // namespace plugintest
