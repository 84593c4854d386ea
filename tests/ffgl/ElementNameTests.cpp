// Element names handed to the host through plugMain stay valid while another
// thread replaces the list: a host copies the text after the call returned,
// and may hold the pointer until its next call of that kind. Names no list
// shows any more are let go after that, so the store stays bounded however
// many distinct names a long show publishes. Run under ThreadSanitizer
// (label "concurrency"); under AddressSanitizer a name freed before the copy
// is a use after free.
#include "FakePluginFixture.h"
#include "support/HeapInUse.h"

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
    // The generation the reader's last call saw: the replacer keeps at most
    // a few lists ahead of it, so the two overlap however the threads are
    // scheduled.
    std::atomic<int> readerAt{0};
    std::thread replacer([&] {
        for (int g = 1; g <= kGenerations && !stop.load(); ++g) {
            while (g > readerAt.load() + 8 && !stop.load()) {
                std::this_thread::yield();
            }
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
        readerAt.store(after);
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

// Publishes list `generation` of parameter kMode: `count` names unique to it.
void PublishList(Control& control, FFInstanceID instance, int generation, int count,
                 std::size_t padding) {
    std::vector<std::string> names;
    std::vector<float> values;
    for (int e = 0; e < count; ++e) {
        names.push_back(ElementName(e, generation) + std::string(padding, '.'));
        values.push_back(static_cast<float>(e));
    }
    control.setElements(instance, kMode, names, values, true);
}

const char* ElementNameOf(zelvane::testhost::PluginHost& host, FFInstanceID instance,
                          FFUInt32 element) {
    GetParameterElementNameStruct request{kMode, element};
    return static_cast<const char*>(
        host.CallPointer(FF_GET_PARAMETER_ELEMENT_NAME, &request, instance).PointerValue);
}

TEST_F(FakePluginGLTest, AHandedOutNameOutlivesItsListUntilTheHostsNextCalls) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    PublishList(*control, instance, 1, 3, 200);
    // The host takes every name of the list, then the list is replaced many
    // times before it copies them: all three are still there.
    std::vector<const char*> taken;
    for (FFUInt32 e = 0; e < 3; ++e) {
        taken.push_back(ElementNameOf(*host, instance, e));
        ASSERT_NE(taken.back(), nullptr);
    }
    for (int g = 2; g < 2000; ++g) {
        PublishList(*control, instance, g, 3, 200);
    }
    for (FFUInt32 e = 0; e < 3; ++e) {
        EXPECT_EQ(std::string(taken[e]),
                  ElementName(static_cast<int>(e), 1) + std::string(200, '.'));
    }
    // A name listed again is the same stored text, not a second copy.
    PublishList(*control, instance, 1, 3, 200);
    EXPECT_EQ(ElementNameOf(*host, instance, 0), taken[0]);
}

TEST_F(FakePluginGLTest, TheElementNameStoreStaysBoundedOverManyDistinctLists) {
    FFInstanceID instance = host->Instantiate(*context);
    ASSERT_NE(instance, nullptr);
    // Each list: three names of over 250 bytes that no other list has, each
    // read by the host as a list change makes it do.
    constexpr std::size_t kPadding = 250;
    const auto play = [&](int from, int to) {
        for (int g = from; g < to; ++g) {
            PublishList(*control, instance, g, 3, kPadding);
            for (FFUInt32 e = 0; e < 3; ++e) {
                const char* name = ElementNameOf(*host, instance, e);
                ASSERT_NE(name, nullptr);
                ASSERT_EQ(std::string(name).size(),
                          ElementName(static_cast<int>(e), g).size() + kPadding);
            }
        }
    };
    // Warm: the store holds the handed-out names it keeps and the maps
    // have their size.
    play(1, 1000);
    const std::int64_t warm = testsupport::HeapInUseBytes();
    // 20,000 more lists would keep at least 60,000 x 250 bytes = 15 MB if
    // every name stayed.
    play(1000, 21000);
    const std::int64_t grown = testsupport::HeapInUseBytes() - warm;
    EXPECT_LT(grown, 256 * 1024) << "the store kept names no list shows";
}

} // namespace
} // namespace fake
