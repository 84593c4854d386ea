// Media Foundation bound at run time (capture/mf/MFLibrary.h), over the
// stand-in's libraries: every function comes from its own library in
// System32, any missing library leaves the whole table unbound and gives
// back what the attempt loaded, the unbound table fails every call without
// touching its arguments, and a later attempt binds once the Feature Pack is
// installed. Each test binds a library object of its own, so the process's
// binding does not matter here.
#include "capture/mf/MFLibrary.h"

#include "mfsim/World.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelvane {
namespace {

class MFLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        mfsim::Reset();
        before = mfsim::GetLibraryStats();
    }
    void TearDown() override { mfsim::Reset(); }

    // Counters since SetUp (referencesHeld is a fact that outlives Reset).
    std::uint64_t Loads() const { return mfsim::GetLibraryStats().loads - before.loads; }
    std::int64_t ReferencesTaken() const {
        return mfsim::GetLibraryStats().referencesHeld - before.referencesHeld;
    }

    mfsim::LibraryStats before;
};

TEST_F(MFLibraryTest, BindsEveryFunctionToTheSystemsOwnFromSystem32) {
    MFLibrary library;
    EXPECT_FALSE(library.Loaded());
    ASSERT_TRUE(library.Load());
    EXPECT_TRUE(library.Loaded());
    const MFFunctions& mf = library.Functions();
    EXPECT_EQ(mf.MFStartup, &::MFStartup);
    EXPECT_EQ(mf.MFShutdown, &::MFShutdown);
    EXPECT_EQ(mf.MFCreateAttributes, &::MFCreateAttributes);
    EXPECT_EQ(mf.MFCreateMediaType, &::MFCreateMediaType);
    EXPECT_EQ(mf.MFGetSystemTime, &::MFGetSystemTime);
    EXPECT_EQ(mf.MFEnumDeviceSources, &::MFEnumDeviceSources);
    EXPECT_EQ(mf.MFCreateDeviceSource, &::MFCreateDeviceSource);
    EXPECT_EQ(mf.MFCreateSourceReaderFromMediaSource, &::MFCreateSourceReaderFromMediaSource);

    const mfsim::LibraryStats stats = mfsim::GetLibraryStats();
    EXPECT_EQ(stats.unsafeLoads, 0u) << "System32 only";
    EXPECT_EQ(Loads(), 3u);
    EXPECT_EQ(ReferencesTaken(), 3) << "kept for good: ending connections may still call in";

    // Bound once: later calls load nothing more.
    EXPECT_TRUE(library.Load());
    EXPECT_EQ(Loads(), 3u);
}

// Any one library missing, or all three (a Windows N edition).
TEST_F(MFLibraryTest, AnyMissingLibraryLeavesTheWholeTableUnboundAndFreesTheOthers) {
    const std::vector<std::vector<mfsim::SystemLibrary>> cases = {
        {mfsim::SystemLibrary::MfPlat},
        {mfsim::SystemLibrary::Mf},
        {mfsim::SystemLibrary::MfReadWrite},
        {mfsim::SystemLibrary::MfPlat, mfsim::SystemLibrary::Mf, mfsim::SystemLibrary::MfReadWrite},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        mfsim::Reset();
        for (const mfsim::SystemLibrary missing : cases[i]) {
            mfsim::SetLibraryInstalled(missing, false);
        }
        MFLibrary library;
        EXPECT_FALSE(library.Load());
        EXPECT_FALSE(library.Loaded());
        EXPECT_EQ(library.Functions().MFStartup(MF_VERSION, MFSTARTUP_LITE), kMFNotInstalled);
        EXPECT_EQ(ReferencesTaken(), 0) << "what the attempt loaded is given back";
        EXPECT_EQ(mfsim::GetLibraryStats().freesWithoutReference, 0u);
        EXPECT_EQ(mfsim::GetLibraryStats().unsafeLoads, 0u);
    }
}

TEST_F(MFLibraryTest, TheUnboundTableFailsEveryCallAndTouchesNothing) {
    mfsim::SetMediaFeaturePack(false);
    MFLibrary library;
    ASSERT_FALSE(library.Load());
    const MFFunctions& mf = library.Functions();
    EXPECT_EQ(mf.MFStartup(MF_VERSION, MFSTARTUP_LITE), kMFNotInstalled);
    EXPECT_EQ(mf.MFShutdown(), kMFNotInstalled);
    IMFAttributes* attributes = nullptr;
    EXPECT_EQ(mf.MFCreateAttributes(&attributes, 1), kMFNotInstalled);
    EXPECT_EQ(attributes, nullptr);
    IMFMediaType* type = nullptr;
    EXPECT_EQ(mf.MFCreateMediaType(&type), kMFNotInstalled);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(mf.MFGetSystemTime(), 0);
    IMFActivate** devices = nullptr;
    UINT32 count = 7;
    EXPECT_EQ(mf.MFEnumDeviceSources(nullptr, &devices, &count), kMFNotInstalled);
    EXPECT_EQ(devices, nullptr);
    EXPECT_EQ(count, 7u);
    IMFMediaSource* source = nullptr;
    EXPECT_EQ(mf.MFCreateDeviceSource(nullptr, &source), kMFNotInstalled);
    EXPECT_EQ(source, nullptr);
    IMFSourceReader* reader = nullptr;
    EXPECT_EQ(mf.MFCreateSourceReaderFromMediaSource(nullptr, nullptr, &reader), kMFNotInstalled);
    EXPECT_EQ(reader, nullptr);
    EXPECT_TRUE(FAILED(kMFNotInstalled));
    EXPECT_EQ(mfsim::GetLibraryStats().callsWithoutLibrary, 0u) << "nothing reached the stand-in";
}

TEST_F(MFLibraryTest, AFailedBindingIsTriedAgainAndBindsOnceTheFeaturePackIsInstalled) {
    mfsim::SetMediaFeaturePack(false);
    MFLibrary library;
    EXPECT_FALSE(library.Load());
    EXPECT_FALSE(library.Load());
    EXPECT_EQ(mfsim::GetLibraryStats().refused - before.refused, 6u) << "each attempt asks again";
    mfsim::SetMediaFeaturePack(true);
    EXPECT_TRUE(library.Load());
    EXPECT_EQ(library.Functions().MFCreateDeviceSource, &::MFCreateDeviceSource);
    EXPECT_EQ(ReferencesTaken(), 3);
}

// Capture threads call through the table while another thread binds it:
// each sees the unbound table or the bound one, never a mix, and the
// libraries are bound once.
TEST_F(MFLibraryTest, ThreadsBindingAtOnceBindOnceAndSeeWholeTables) {
    MFLibrary library;
    std::atomic<bool> go{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 200; ++i) {
                if (i == 100) {
                    library.Load();
                }
                const MFFunctions& mf = library.Functions();
                const bool bound = mf.MFStartup == &::MFStartup;
                if (bound != (mf.MFCreateSourceReaderFromMediaSource ==
                              &::MFCreateSourceReaderFromMediaSource)) {
                    mixed.fetch_add(1);
                }
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_TRUE(library.Loaded());
    EXPECT_EQ(Loads(), 3u);
}

} // namespace
} // namespace zelvane
