#include "capture/mf/DeviceKinds.h"

#include <array>

namespace zelvane {
namespace {

// Software cameras, tested before any family: "ndi webcam" must read as
// virtual even though it also contains "ndi".
constexpr std::array<std::string_view, 10> kVirtualKeywords = {
    "virtual", "airtime", "mmhmm",      "snap camera", "camtwist",
    "obs",     "epoccam", "ndi webcam", "xsplit",      "manycam",
};

enum class Match { Contains, Prefix };

struct FamilyRule {
    Match match;
    std::string_view keyword;
    const char* kind;
};

// Families in order of precedence; the first rule that holds wins. AJA is
// matched only at the start of the name: "aja" occurs inside many ordinary
// words and product names.
constexpr std::array<FamilyRule, 8> kFamilyRules = {{
    {Match::Contains, "blackmagic", "Blackmagic"},
    {Match::Contains, "decklink", "Blackmagic"},
    {Match::Prefix, "aja", "AJA"},
    {Match::Contains, "magewell", "Magewell"},
    {Match::Contains, "elgato", "Elgato"},
    {Match::Contains, "avermedia", "AVerMedia"},
    {Match::Contains, "deltacast", "DELTACAST"},
    {Match::Contains, "ndi", "NDI"},
}};

bool Holds(const FamilyRule& rule, std::string_view lowered) {
    if (rule.match == Match::Prefix) {
        return lowered.starts_with(rule.keyword);
    }
    return lowered.find(rule.keyword) != std::string_view::npos;
}

} // namespace

std::string AsciiLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

DeviceKind ClassifyDevice(std::string_view friendlyName) {
    const std::string lowered = AsciiLower(friendlyName);
    DeviceKind result;
    for (std::string_view keyword : kVirtualKeywords) {
        if (lowered.find(keyword) != std::string::npos) {
            result.kind = "Virtual";
            result.isVirtual = true;
            return result;
        }
    }
    for (const FamilyRule& rule : kFamilyRules) {
        if (Holds(rule, lowered)) {
            result.kind = rule.kind;
            break;
        }
    }
    const std::string_view kind = result.kind;
    result.autoSkip = kind == "Blackmagic" || kind == "AJA";
    return result;
}

} // namespace zelvane
