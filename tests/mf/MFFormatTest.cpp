// The format list as a connected source publishes it, and format selection
// through SetFormat.
#include "MFWorldFixture.h"

#include <gtest/gtest.h>

namespace zelvane::mftest {
namespace {

using Labels = std::vector<std::string>;
using mfsim::Subtype;
using MFFormatTest = MFWorldTest;

TEST_F(MFFormatTest, TheListIsCollectedFoldedAndSortedWhenTheReaderExists) {
    mfsim::NativeType noRate = Mode(32, 24);
    noRate.frameRate.reset();
    mfsim::NativeType noSubtype = Mode(48, 36, 25);
    noSubtype.subtype.reset();
    mfsim::NativeType noSize = Mode(0, 0);
    noSize.omitFrameSize = true;
    const mfsim::DeviceId id =
        mfsim::AddDevice(Camera("Cam", "cam",
                                {
                                    Mode(64, 48, 30, 1, Subtype::MJPG),       // 0: replaced by 2
                                    Mode(96, 54, 30, 1, Subtype::YUY2),       // 1
                                    Mode(64, 48, 30, 1, Subtype::NV12),       // 2
                                    Mode(96, 54, 30000, 1001, Subtype::YUY2), // 3
                                    Mode(128, 72, 30, 1, Subtype::H264),      // 4
                                    Mode(128, 72, 30, 1, Subtype::MJPG), // 5: dropped, 4 came first
                                    Mode(0, 0),                          // 6: no size
                                    noRate,                              // 7
                                    Mode(128, 72, 60, 1, Subtype::HEVC), // 8
                                    noSubtype,                           // 9: uncompressed
                                    noSize,                              // 10
                                    Mode(96, 54, 3000400, 100000),       // 11: 30.004 folds into 1
                                }));
    auto source = OpenSource("cam");
    EXPECT_EQ(source->GetFormats(), Labels{"Auto"});
    EXPECT_EQ(source->GetFormatsVersion(), 0);

    source->Start();
    WaitForFrameAfter(*source, 0);

    EXPECT_EQ(source->GetFormats(), (Labels{
                                        "Auto (match camera)",
                                        "128x72  60 fps  (MJPEG)",
                                        "128x72  30 fps  (MJPEG)",
                                        "96x54  30 fps",
                                        "96x54  29.97 fps",
                                        "64x48  30 fps",
                                        "48x36  25 fps",
                                        "32x24  0 fps",
                                    }));
    EXPECT_EQ(source->GetFormatsVersion(), 1);
    EXPECT_EQ(mfsim::GetDeviceStats(id).nativeTypeSet, -1) << "Auto sets no native type";
}

TEST_F(MFFormatTest, SetFormatReopensTheDeviceWithTheChosenNativeType) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera(
        "Cam", "cam", {Mode(64, 48, 120), Mode(16, 12, 120, 1, Subtype::MJPG), Mode(32, 24, 120)}));
    auto source = OpenSource("cam");
    source->Start();
    CaptureFrame frame = WaitForFrameAfter(*source, 0);
    EXPECT_EQ(frame.width, 64);
    ASSERT_EQ(source->GetFormats(), (Labels{"Auto (match camera)", "64x48  120 fps",
                                            "32x24  120 fps", "16x12  120 fps  (MJPEG)"}));

    const struct {
        std::int32_t format;
        std::int32_t nativeIndex;
        std::int32_t width;
    } choices[] = {{2, 2, 32}, {3, 1, 16}, {1, 0, 64}};
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.format);
        const std::uint64_t opens = mfsim::GetDeviceStats(id).opens;
        source->SetFormat(choice.format);
        ASSERT_TRUE(WaitUntil([&] {
            return source->GetFrame(frame) && frame.width == choice.width &&
                   mfsim::GetDeviceStats(id).opens == opens + 1;
        }));
        EXPECT_EQ(mfsim::GetDeviceStats(id).nativeTypeSet, choice.nativeIndex);
        EXPECT_EQ(source->GetState(), StateOf(InputState::Live));
    }
}

TEST_F(MFFormatTest, AnIndexBeyondTheListActsAsAutoAndANegativeOneIsStoredAsZero) {
    mfsim::DeviceSpec deviceSpec = Camera("Cam", "cam", {Mode(64, 48, 120), Mode(32, 24, 120)});
    deviceSpec.defaultType = 1;
    const mfsim::DeviceId id = mfsim::AddDevice(deviceSpec);
    auto source = OpenSource("cam");
    source->SetFormat(3); // two entries: beyond the list
    source->Start();
    CaptureFrame frame = WaitForFrameAfter(*source, 0);
    EXPECT_EQ(frame.width, 32) << "the device keeps its current mode";
    // ... set in full as the current type, as the reader wants it.
    EXPECT_EQ(mfsim::GetDeviceStats(id).nativeTypeSet, 1);

    source->SetFormat(0);
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& s) { return s.opens == 2; }, kPatience));
    frame = WaitForFrameAfter(*source, frame.seq);

    // -3 is stored as 0, which is the connection's format: no reopening.
    source->SetFormat(-3);
    const std::uint64_t delivered = mfsim::GetDeviceStats(id).framesDelivered;
    ASSERT_TRUE(mfsim::WaitForFrames(id, delivered + 5, kPatience));
    EXPECT_EQ(mfsim::GetDeviceStats(id).opens, 2u);
    EXPECT_EQ(mfsim::GetDeviceStats(id).nativeTypeSet, 1);
}

TEST_F(MFFormatTest, TheVersionChangesOnFirstPublicationAndWhenTheListContentChanges) {
    const mfsim::DeviceId id =
        mfsim::AddDevice(Camera("Cam", "cam", {Mode(64, 48, 120), Mode(32, 24, 120)}));
    auto source = OpenSource("cam");
    source->Start();
    WaitForFrameAfter(*source, 0);
    EXPECT_EQ(source->GetFormatsVersion(), 1);

    // Each step changes the device's modes and forces a reconnection with a
    // new format choice.
    const struct {
        std::vector<mfsim::NativeType> modes;
        std::int32_t format;
        std::int32_t version;
        std::size_t labels;
    } steps[] = {
        {{Mode(64, 48, 120), Mode(32, 24, 120)}, 2, 1, 3},                    // same list
        {{Mode(64, 48, 120), Mode(48, 36, 120), Mode(32, 24, 120)}, 1, 2, 4}, // grows
        {{Mode(80, 60, 120), Mode(48, 36, 120), Mode(16, 12, 120)}, 2, 3, 4}, // same count
        {{Mode(80, 60, 120), Mode(48, 36, 120), Mode(16, 12, 120)}, 3, 3, 4}, // same list
        {{Mode(80, 60, 120), Mode(48, 36, 60), Mode(16, 12, 120)}, 2, 4, 4},  // other rate
        {{Mode(80, 60, 120)}, 1, 5, 2},                                       // shrinks
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.version);
        mfsim::SetNativeTypes(id, step.modes);
        const std::uint64_t opens = mfsim::GetDeviceStats(id).opens;
        source->SetFormat(step.format);
        ASSERT_TRUE(mfsim::WaitForStats(
            id, [&](const mfsim::DeviceStats& s) { return s.opens > opens; }, kPatience));
        CaptureFrame frame;
        ASSERT_TRUE(source->GetFrame(frame));
        WaitForFrameAfter(*source, frame.seq);
        EXPECT_EQ(source->GetFormatsVersion(), step.version);
        EXPECT_EQ(source->GetFormats().size(), step.labels);
    }
    const Labels before = source->GetFormats();
    source->Stop();
    EXPECT_EQ(source->GetFormats(), before) << "Stop keeps the list";
    EXPECT_EQ(source->GetFormatsVersion(), 5);
}

TEST_F(MFFormatTest, ADeviceWithoutUsableSizesPublishesAnEmptyListOnce) {
    const mfsim::DeviceId id =
        mfsim::AddDevice(Camera("Cam", "cam", {Mode(0, 0), Mode(640, 0), Mode(0, 480)}));
    auto source = OpenSource("cam");
    source->Start();
    WaitForState(*source, InputState::Error, "Device busy or unsupported");
    EXPECT_EQ(source->GetFormats(), Labels{"Auto (match camera)"});
    EXPECT_EQ(source->GetFormatsVersion(), 1);
    // Republishing the same empty list on every retry leaves the version.
    ASSERT_TRUE(mfsim::WaitForStats(
        id, [](const mfsim::DeviceStats& s) { return s.readersCreated >= 2; }, kPatience));
    EXPECT_EQ(source->GetFormatsVersion(), 1);
}

TEST_F(MFFormatTest, AConnectionThatFailsBeforeTheReaderKeepsThePreviousList) {
    const mfsim::DeviceId id = mfsim::AddDevice(Camera("Cam", "cam"));
    auto source = OpenSource("cam");
    source->Start();
    WaitForFrameAfter(*source, 0);
    const Labels listed = source->GetFormats();

    mfsim::InjectFault(id, mfsim::Fault::ReaderRefused, mfsim::kAlways);
    // The current mode keeps its size, so the running connection sees no
    // change in its buffers (a changed size would be republished at once).
    mfsim::SetNativeTypes(id, {Mode(64, 48, 30), Mode(16, 12)});
    source->SetFormat(1);
    WaitForState(*source, InputState::Error, "Device busy or unsupported");
    EXPECT_EQ(source->GetFormats(), listed);
    EXPECT_EQ(source->GetFormatsVersion(), 1);
}

} // namespace
} // namespace zelvane::mftest
