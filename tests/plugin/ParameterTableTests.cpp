// The parameter table as a host reads it through plugMain, before any
// instance exists (the scan) and from a fresh instance.
#include "HostFixture.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace plugintest {
namespace {

using zelvane::testhost::ParamDescription;

struct Expected {
    const char* name;
    FFUInt32 type;
    float defaultValue;
    bool visible;
    std::vector<std::pair<std::string, float>> elements; // option parameters only
};

std::vector<std::pair<std::string, float>> SourceElements(int camera) {
    return {{"Auto (input " + std::to_string(camera) + ")", 0.0f}, {"Off", 100000.0f}};
}

std::vector<Expected> ExpectedTable() {
    std::vector<Expected> table;
    table.push_back(
        {"Cameras",
         FF_TYPE_OPTION,
         4,
         true,
         {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}}});
    table.push_back({"Camera",
                     FF_TYPE_OPTION,
                     0,
                     true,
                     {{"Cam 1", 0}, {"Cam 2", 1}, {"Cam 3", 2}, {"Cam 4", 3}}});
    for (int k = 1; k <= 8; ++k) {
        table.push_back({nullptr, FF_TYPE_BOOLEAN, k == 1 ? 1.0f : 0.0f, k <= 4, {}});
    }
    table.push_back({"Next Camera", FF_TYPE_EVENT, 0, true, {}});
    table.push_back(
        {"View",
         FF_TYPE_OPTION,
         0,
         true,
         {{"Program (full)", 0}, {"Quad 4", 3}, {"Row 4", 6}, {"Grid 8", 7}, {"Row 8", 8}}});
    for (int k = 1; k <= 8; ++k) {
        table.push_back({nullptr, FF_TYPE_OPTION, 0, k <= 4, SourceElements(k)});
    }
    table.push_back({"Transition", FF_TYPE_OPTION, 0, true, {{"Cut", 0}, {"Fade", 1}}});
    table.push_back({"Fade Time", FF_TYPE_STANDARD, 0.5f, true, {}});
    table.push_back({"Refresh Inputs", FF_TYPE_EVENT, 0, true, {}});
    table.push_back({"Format", FF_TYPE_OPTION, 0, true, {{"Auto", 0}}});
    table.push_back(
        {"Resize", FF_TYPE_OPTION, 0, true, {{"Fit", 0}, {"Fill", 1}, {"Native 1:1", 3}}});
    table.push_back({"Flip H", FF_TYPE_BOOLEAN, 0, true, {}});
    table.push_back({"Flip V", FF_TYPE_BOOLEAN, 0, true, {}});
    table.push_back({"Deinterlace", FF_TYPE_OPTION, 0, true, {{"Auto", 0}, {"On", 1}, {"Off", 2}}});
    table.push_back(
        {"On Signal Loss",
         FF_TYPE_OPTION,
         2,
         true,
         {{"Hold Last Frame", 0}, {"Show Slate", 1}, {"Black", 2}, {"Transparent", 3}}});
    table.push_back({"Show Stats", FF_TYPE_BOOLEAN, 0, true, {}});
    return table;
}

std::string ExpectedName(std::size_t index, const Expected& row) {
    if (row.name != nullptr) {
        return row.name;
    }
    if (index >= 2 && index <= 9) {
        return "Cam " + std::to_string(index - 1);
    }
    return "Cam " + std::to_string(index - 11) + " Source";
}

void ExpectMatches(const std::vector<ParamDescription>& described, const char* who) {
    const std::vector<Expected> table = ExpectedTable();
    ASSERT_EQ(described.size(), table.size()) << who;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Expected& row = table[i];
        const ParamDescription& d = described[i];
        SCOPED_TRACE(std::string(who) + ", parameter " + std::to_string(i));
        EXPECT_EQ(d.index, i);
        EXPECT_EQ(d.name, ExpectedName(i, row));
        EXPECT_EQ(d.type, row.type);
        EXPECT_EQ(d.defaultValue, row.defaultValue);
        EXPECT_EQ(d.visible, row.visible);
        if (row.type == FF_TYPE_OPTION) {
            std::vector<std::pair<std::string, float>> elements;
            for (std::size_t e = 0; e < d.elementNames.size() && e < d.elementValues.size(); ++e) {
                elements.emplace_back(d.elementNames[e], d.elementValues[e]);
            }
            EXPECT_EQ(elements, row.elements);
        }
    }
    // The fade time is given in seconds, up to two.
    EXPECT_EQ(described[21].rangeMin, 0.0f) << who;
    EXPECT_EQ(described[21].rangeMax, 2.0f) << who;
}

class ParameterTable : public HostTest {};

TEST_F(ParameterTable, AHostScanSeesTheThirtyParametersInOrder) {
    ExpectMatches(host->Scan(), "scan");
    EXPECT_EQ(host->GetCaps(FF_CAP_MINIMUM_INPUT_FRAMES), 0u);
    EXPECT_EQ(host->GetCaps(FF_CAP_MAXIMUM_INPUT_FRAMES), 0u) << "a source takes no video input";
}

TEST_F(ParameterTable, AFreshInstanceDescribesTheSameTableAndHoldsTheDefaults) {
    Instantiate();
    std::vector<ParamDescription> described;
    for (FFUInt32 i = 0; i < host->GetNumParameters(); ++i) {
        described.push_back(host->DescribeParameter(i, instance));
    }
    ExpectMatches(described, "instance");
    for (FFUInt32 i = 0; i < described.size(); ++i) {
        const float expected =
            described[i].type == FF_TYPE_EVENT ? 0.0f : described[i].defaultValue;
        EXPECT_EQ(Get(i), expected) << "parameter " << i;
    }
}

} // namespace
} // namespace plugintest
