// "Refresh Inputs" restarts a source in each state it can get stuck in
// (no signal, held by another application, access refused, error) and
// leaves one that is connecting or live alone, on scripted sources whose
// starts can be counted.
#include "DriverFixture.h"

#include "capture/CaptureModel.h"
#include "plugin/ParamValues.h"

namespace plugintest {
namespace {

using zelvane::InputState;

struct RefreshCase {
    const char* what;
    InputState state;
    bool restarted;
};

class RefreshStates : public DriverTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshStates, RestartOnlyWhatCannotRecoverByItself) {
    const RefreshCase& test = GetParam();
    AddDevice("fake:a", "Cam A");
    Start();
    Frames(1);
    if (test.state == InputState::Live) {
        Publish(0, 0, 0, 255);
    } else {
        SourceOf(0).SetStoredState(test.state);
    }
    ASSERT_EQ(SourceOf(0).Starts(), 1);

    Set(kParamRefreshInputs, 1);
    Frames(1);
    NextHubTurn();
    EXPECT_EQ(SourceOf(0).Starts(), test.restarted ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    States, RefreshStates,
    ::testing::Values(RefreshCase{"NoSignal", InputState::NoSignal, true},
                      RefreshCase{"InUseElsewhere", InputState::InUseElsewhere, true},
                      RefreshCase{"AccessBlocked", InputState::AccessBlocked, true},
                      RefreshCase{"Error", InputState::Error, true},
                      RefreshCase{"Connecting", InputState::Connecting, false},
                      RefreshCase{"Live", InputState::Live, false}),
    [](const ::testing::TestParamInfo<RefreshCase>& param) { return param.param.what; });

} // namespace
} // namespace plugintest
