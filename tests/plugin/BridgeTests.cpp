// The old device's picture covers a new device's start only while it is what
// the audience sees: never after a slate or another device replaced it.
#include "DriverFixture.h"

namespace plugintest {
namespace {

using zelvane::InputState;
using zelvane::testhost::Rgba8;

class Bridge : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        AddDevice("fake:a", "Cam A");
        AddDevice("fake:b", "Cam B");
        AddDevice("fake:c", "Cam C");
        Start();
        Set(kParamSignalLoss, 1); // "Show Slate"
        Choose("fake:a");
        Publish(0, 255, 0, 0);
        Frames(1);
        ASSERT_EQ(OutputCentre(), (Rgba8{255, 0, 0, 255}));
    }
    void Choose(const std::string& id) {
        Set(kParamCam1Source, static_cast<float>(NumberOf(id)));
        Frames(1);
        ASSERT_EQ(Slot(0).deviceId, id);
    }
    bool ShowsCamA() { return OutputCentre() == Rgba8{255, 0, 0, 255}; }
};

TEST_F(Bridge, ALiveCameraCoversTheNextOnesStart) {
    Choose("fake:c");
    EXPECT_EQ(SourceOf(0).GetState(), static_cast<std::int32_t>(InputState::Connecting));
    EXPECT_TRUE(ShowsCamA());
}

TEST_F(Bridge, APictureASlateReplacedNeverComesBack) {
    struct Case {
        const char* what;
        bool viaBlockedDevice; // else Cam A itself loses its signal first
    };
    for (const Case c : {Case{"after a blocked device's slate", true},
                         Case{"after the camera's own no-signal slate", false}}) {
        SCOPED_TRACE(c.what);
        Choose("fake:a");
        Publish(0, 255, 0, 0);
        Frames(1);
        ASSERT_TRUE(ShowsCamA());
        if (c.viaBlockedDevice) {
            Choose("fake:b");
            SourceOf(0).SetStoredState(InputState::AccessBlocked);
        } else {
            SourceOf(0).SetStoredState(InputState::NoSignal);
        }
        Frames(1);
        ASSERT_FALSE(ShowsCamA()) << "the slate is on screen";

        Choose("fake:c");
        EXPECT_EQ(SourceOf(0).GetState(), static_cast<std::int32_t>(InputState::Connecting));
        Frames(2);
        EXPECT_FALSE(ShowsCamA()) << "Cam A's old picture came back";
    }
}

} // namespace
} // namespace plugintest
