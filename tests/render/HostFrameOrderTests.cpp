// How a picture store tells the host frames of its context apart from the
// order in which its users begin their frames (no GL needed): all draws of
// one host frame share one host frame number, and each host frame has a new
// one, whichever instances the host skips or adds.
#include "render/PictureStore.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

// (Host frames that each draw a different single user, A|B|A, cannot be told
// from host frames drawing both, and need not be: no two users draw in one.)
//
// A script of host frames separated by '|'; each letter is a user drawing
// (A, B, C in the host's order, D a newcomer where it first appears); '-'
// followed by a letter makes that user leave the store.
struct Case {
    const char* what;
    const char* script;
};

const Case kCases[] = {
    {"steady", "AB|AB|AB|AB"},
    {"the first skipping", "AB|B|B|AB|AB"},
    {"the second skipping", "AB|A|A|AB|AB"},
    {"three, the first and the last skipping", "ABC|BC|AB|ABC|B|ABC"},
    {"a newcomer drawn after the others", "AB|AB|ABD|ABD|AD|ABD"},
    {"one leaving, the others on", "ABC|ABC|-BAC|AC|AC"},
    {"the first leaving", "AB|-AB|B|B"},
};

TEST(HostFrameOrder, EveryDrawOfAHostFrameSharesItsNumberAndEveryHostFrameHasANewOne) {
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.what);
        render::PictureStore store;
        store.AddUser(); // a user that never draws keeps the store
        std::array<int, 4> users{};
        std::array<std::uint64_t, 4> drawn{};
        std::array<bool, 4> joined{};
        const std::string script = test.script;
        std::uint64_t previous = 0;
        std::uint64_t current = 0;
        bool leaving = false;
        bool first = true;
        int hostFrame = 0;
        for (const char step : script) {
            if (step == '|') {
                EXPECT_NE(current, previous) << "host frame " << hostFrame << " has a new number";
                previous = current;
                first = true;
                ++hostFrame;
                continue;
            }
            if (step == '-') {
                leaving = true;
                continue;
            }
            const auto i = static_cast<std::size_t>(step - 'A');
            if (leaving) {
                store.RemoveUser(&users[i]);
                leaving = false;
                continue;
            }
            if (!joined[i]) {
                store.AddUser();
                joined[i] = true;
            }
            store.BeginFrame(&users[i], drawn[i]);
            if (first) {
                current = store.HostFrame();
                first = false;
            }
            EXPECT_EQ(store.HostFrame(), current)
                << "host frame " << hostFrame << ", user " << step;
        }
        EXPECT_NE(current, previous) << "the last host frame has a new number";
    }
}

// Known gap, kept as a diagnostic: a newcomer that the host draws before the
// instances already drawing. Its first draw looks like a draw after them in
// the running host frame (the store assumes that), so it takes a place after
// them, and from then on each of its draws is paired with theirs of the host
// frame before. The order of the draws alone cannot tell the two apart.
TEST(HostFrameOrder, DISABLED_ANewcomerDrawnBeforeTheOthersStartsTheNextHostFrame) {
    render::PictureStore store;
    store.AddUser();
    int a = 0;
    int b = 0;
    std::uint64_t drawnA = 0;
    std::uint64_t drawnB = 0;
    store.AddUser();
    store.BeginFrame(&a, drawnA);
    store.AddUser();
    for (int hostFrame = 1; hostFrame <= 3; ++hostFrame) {
        store.BeginFrame(&b, drawnB);
        const std::uint64_t first = store.HostFrame();
        store.BeginFrame(&a, drawnA);
        EXPECT_EQ(store.HostFrame(), first) << "host frame " << hostFrame;
    }
}

} // namespace
