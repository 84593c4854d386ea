// Element names handed to the host through plugMain stay valid while another
// thread replaces the list: hosts copy the text after the call has returned.
// Run under ThreadSanitizer (label "concurrency"); under AddressSanitizer a
// name freed before the copy is a use after free.
#include "FakePluginFixture.h"

#include <atomic>
#include <set>
#include <thread>

namespace fake {
namespace {

TEST_F(FakePluginGLTest, ElementNamesStayValidWhileAnotherThreadReplacesTheList) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    // Longer than any short-string buffer, so each name has storage of its own.
    const std::vector<std::string> longList{"first element with a long name",
                                            "second element with a long name",
                                            "third element with a long name"};
    const std::vector<std::string> shortList{"one element, long enough to allocate"};
    std::set<std::string> known{"A", "B", "C"};
    known.insert(longList.begin(), longList.end());
    known.insert(shortList.begin(), shortList.end());

    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2 == 0) {
                control->setElements(instance, kMode, longList, {0.0f, 1.0f, 2.0f}, true);
            } else {
                control->setElements(instance, kMode, shortList, {0.0f}, true);
            }
        }
    });
    int reads = 0;
    int unknown = 0;
    for (int round = 0; round < 3000; ++round) {
        for (FFUInt32 e = 0; e < 3; ++e) {
            // Copied from the returned pointer after plugMain returned.
            const std::optional<std::string> name = host->GetElementName(kMode, e, instance);
            if (name) {
                ++reads;
                unknown += known.contains(*name) ? 0 : 1;
            }
        }
    }
    stop = true;
    replacer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(unknown, 0);
}

} // namespace
} // namespace fake
