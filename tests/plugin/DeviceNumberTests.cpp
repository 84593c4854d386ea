// Device numbers are what the host saves with a project, so they must be the
// published FNV-1a values and must resolve collisions the same way in every
// run.
#include "plugin/DeviceNumbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using plugin::AssignDeviceNumbers;
using plugin::HomeDeviceNumber;

zelvane::DeviceInfo Device(const std::string& id) {
    zelvane::DeviceInfo device;
    device.id = id;
    device.name = "USB: " + id;
    return device;
}

struct Numbering {
    std::map<std::int32_t, std::string> numbers;
    std::vector<std::int32_t> byDevice;
};

Numbering Number(const std::vector<std::string>& ids) {
    std::vector<zelvane::DeviceInfo> devices;
    for (const std::string& id : ids) {
        devices.push_back(Device(id));
    }
    Numbering result;
    AssignDeviceNumbers(devices, result.numbers, result.byDevice);
    return result;
}

// Two distinct ids whose home number is `wanted` (any number when 0), found
// by a small search over "cam<i>".
std::pair<std::string, std::string> CollidingIds(std::int32_t wanted = 0) {
    std::map<std::int32_t, std::string> seen;
    for (int i = 0; i < 10'000'000; ++i) {
        std::string id = "mf:cam" + std::to_string(i);
        const std::int32_t number = HomeDeviceNumber(id);
        if (wanted != 0 && number != wanted) {
            continue;
        }
        const auto [it, inserted] = seen.emplace(number, id);
        if (!inserted) {
            return {it->second, id};
        }
    }
    ADD_FAILURE() << "no colliding ids found";
    return {};
}

TEST(DeviceNumbers, HashIsThe32BitFnv1aOfTheIdBytes) {
    const struct {
        const char* text;
        std::uint32_t hash;
    } cases[] = {{"", 2166136261u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
    for (const auto& c : cases) {
        EXPECT_EQ(plugin::Fnv1a32(c.text), c.hash) << c.text;
    }
    // The empty id reduces the offset basis itself.
    EXPECT_EQ(HomeDeviceNumber(""), 31229);
    EXPECT_EQ(HomeDeviceNumber("a"), static_cast<std::int32_t>(0xe40c292cu % 99991u) + 1);
}

TEST(DeviceNumbers, NumbersStayClearOfAutomaticAndOff) {
    std::vector<std::string> ids;
    for (int i = 0; i < 2000; ++i) {
        ids.push_back("mf:\\\\?\\usb#vid_" + std::to_string(i));
    }
    const Numbering numbering = Number(ids);
    ASSERT_EQ(numbering.numbers.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::int32_t number = numbering.byDevice[i];
        EXPECT_GE(number, 1);
        EXPECT_LE(number, 99991);
        EXPECT_EQ(numbering.numbers.at(number), ids[i]);
    }
}

TEST(DeviceNumbers, OnCollisionTheFirstListedKeepsItsNumberAndTheSecondTakesTheNext) {
    const auto [first, second] = CollidingIds();
    const std::int32_t home = HomeDeviceNumber(first);
    ASSERT_EQ(HomeDeviceNumber(second), home);
    const std::int32_t next = home % 99991 + 1;

    const Numbering numbering = Number({first, second});
    EXPECT_EQ(numbering.byDevice, (std::vector<std::int32_t>{home, next}));

    // Listed the other way round, the roles swap: order decides.
    const Numbering swapped = Number({second, first});
    EXPECT_EQ(swapped.byDevice, (std::vector<std::int32_t>{home, next}));
    EXPECT_EQ(swapped.numbers.at(home), second);
}

TEST(DeviceNumbers, TheCollisionWalkWrapsFromTheLastNumberToOne) {
    const auto [first, second] = CollidingIds(99991);
    const Numbering numbering = Number({first, second});
    EXPECT_EQ(numbering.byDevice, (std::vector<std::int32_t>{99991, 1}));
}

TEST(DeviceNumbers, AnIdListedTwiceGetsTwoNumbersForTheSameDevice) {
    const Numbering numbering = Number({"mf:a", "mf:a"});
    const std::int32_t home = HomeDeviceNumber("mf:a");
    EXPECT_EQ(numbering.byDevice, (std::vector<std::int32_t>{home, home % 99991 + 1}));
    EXPECT_EQ(numbering.numbers.at(numbering.byDevice[1]), "mf:a");
}

TEST(DeviceNumbers, RenumberingStartsFromScratch) {
    std::map<std::int32_t, std::string> numbers{{5, "mf:stale"}};
    std::vector<std::int32_t> byDevice{7, 7, 7};
    AssignDeviceNumbers({Device("mf:x")}, numbers, byDevice);
    EXPECT_EQ(numbers.size(), 1u);
    EXPECT_EQ(byDevice, (std::vector<std::int32_t>{HomeDeviceNumber("mf:x")}));
}

} // namespace
