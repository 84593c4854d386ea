// Element names handed to the host through plugMain stay valid while another
// thread replaces the list: a host copies the text after the call returned,
// and the binary interface keeps it valid until deinitialise. Run under
// ThreadSanitizer (label "concurrency"); under AddressSanitizer a name freed
// before the copy is a use after free.
#include "FakePluginFixture.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace fake {
namespace {

// "element E of list G, long enough to have storage of its own"
std::string ElementName(int element, int generation) {
    return "element " + std::to_string(element) + " of list " + std::to_string(generation) +
           ", long enough to have storage of its own";
}

TEST_F(FakePluginGLTest, ElementNamesStayValidWhileAnotherThreadReplacesTheList) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    constexpr int kGenerations = 3000;
    // Lists of one and of three elements, each name unique to its list.
    std::atomic<int> published{0};
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        for (int g = 1; g <= kGenerations && !stop.load(); ++g) {
            const int count = g % 2 == 0 ? 3 : 1;
            std::vector<std::string> names;
            std::vector<float> values;
            for (int e = 0; e < count; ++e) {
                names.push_back(ElementName(e, g));
                values.push_back(static_cast<float>(e));
            }
            control->setElements(instance, kMode, names, values, true);
            published.store(g);
        }
    });

    // From the first replacement on (before it, the declared list is shown).
    while (published.load() < 1) {
        std::this_thread::yield();
    }
    int checked = 0;
    int wrong = 0;
    while (published.load() < kGenerations - 4) {
        const int before = published.load();
        GetParameterElementNameStruct request{kMode, 0};
        const auto* name = static_cast<const char*>(
            host->CallPointer(FF_GET_PARAMETER_ELEMENT_NAME, &request, instance).PointerValue);
        const int after = published.load();
        // The host copies a little later: two more lists have replaced it.
        while (published.load() < after + 2 && published.load() < kGenerations) {
            std::this_thread::yield();
        }
        if (name == nullptr) {
            continue;
        }
        const std::string copy(name);
        int element = -1;
        int generation = -1;
        const bool parsed =
            std::sscanf(copy.c_str(), "element %d of list %d", &element, &generation) == 2;
        // The list the call saw: published before it returned.
        const bool valid = parsed && element == 0 && generation >= before &&
                           generation <= after + 1 && copy == ElementName(0, generation);
        wrong += valid ? 0 : 1;
        ++checked;
    }
    stop = true;
    replacer.join();
    EXPECT_GT(checked, 0);
    EXPECT_EQ(wrong, 0) << "names changed or freed after plugMain returned them";
}

} // namespace
} // namespace fake
