// The device array of an enumeration is given back in full, whether the
// walk over it finishes or throws halfway.
#include "MFWorldFixture.h"
#include "capture/mf/ActivateArray.h"
#include "capture/mf/ComRef.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvane::mftest {
namespace {

using MFEnumerationCleanupTest = MFWorldTest;

TEST_F(MFEnumerationCleanupTest, AThrowMidwayReleasesEveryEntryAndTheArray) {
    for (int i = 0; i < 4; ++i) {
        mfsim::AddDevice(Camera("Cam " + std::to_string(i), "cam" + std::to_string(i)));
    }
    const auto live = [] {
        return mfsim::GetDiscipline()
            .liveObjects[static_cast<std::size_t>(mfsim::ObjectKind::Activate)];
    };
    for (UINT32 throwAt = 0; throwAt < 4; ++throwAt) {
        SCOPED_TRACE(throwAt);
        OnPlatformThread([&] {
            ComRef<IMFAttributes> filter;
            ASSERT_TRUE(SUCCEEDED(MFCreateAttributes(filter.Put(), 1)));
            filter->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
            const std::int64_t taskMemBefore = mfsim::GetDiscipline().taskMemOutstanding;
            try {
                ActivateArray activates;
                ASSERT_TRUE(SUCCEEDED(
                    MFEnumDeviceSources(filter.Get(), activates.PutArray(), activates.PutCount())));
                ASSERT_EQ(activates.Count(), 4u);
                EXPECT_EQ(live(), 4);
                EXPECT_EQ(mfsim::GetDiscipline().taskMemOutstanding, taskMemBefore + 1);
                for (UINT32 i = 0; i < activates.Count(); ++i) {
                    ComRef<IMFActivate> activate(activates.Take(i));
                    if (i == throwAt) {
                        throw std::runtime_error("describing a device failed");
                    }
                }
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(live(), 0);
            EXPECT_EQ(mfsim::GetDiscipline().taskMemOutstanding, taskMemBefore)
                << "the array was freed";
        });
    }
}

TEST_F(MFEnumerationCleanupTest, AnEmptyListingHoldsNothingToRelease) {
    OnPlatformThread([] {
        ComRef<IMFAttributes> filter;
        ASSERT_TRUE(SUCCEEDED(MFCreateAttributes(filter.Put(), 1)));
        filter->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        ActivateArray activates;
        ASSERT_TRUE(SUCCEEDED(
            MFEnumDeviceSources(filter.Get(), activates.PutArray(), activates.PutCount())));
        EXPECT_TRUE(activates.Empty());
    });
}

} // namespace
} // namespace zelvane::mftest
