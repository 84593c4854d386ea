#include "plugin/AutoFormat.h"

#include <charconv>
#include <cmath>

namespace plugin {
namespace {

constexpr double kMaxPreferredRate = 60.0;
constexpr double kMinPreferredRate = 25.0;
// Rates closer than this are one rate (as the Format list folds them).
constexpr double kRateTolerance = 0.01;

bool ReadUnsigned(std::string_view& text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool Consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// Rank of a rate: 2 within 25 ... 60, 1 above 60, 0 below 25 or unknown.
int RateClass(double rate) {
    if (rate >= kMinPreferredRate - kRateTolerance && rate <= kMaxPreferredRate + kRateTolerance) {
        return 2;
    }
    return rate > kMaxPreferredRate ? 1 : 0;
}

// True when `a` is a better mode than `b`.
bool Better(const ModeFacts& a, const ModeFacts& b) {
    const bool aSlow = RateClass(a.rate) == 0;
    const bool bSlow = RateClass(b.rate) == 0;
    if (aSlow != bSlow) {
        return bSlow;
    }
    const std::uint64_t areaA = std::uint64_t{a.width} * a.height;
    const std::uint64_t areaB = std::uint64_t{b.width} * b.height;
    if (areaA != areaB) {
        return areaA > areaB;
    }
    const int classA = RateClass(a.rate);
    const int classB = RateClass(b.rate);
    if (classA != classB) {
        return classA > classB;
    }
    if (std::fabs(a.rate - b.rate) >= kRateTolerance) {
        // Above 60 the slower is nearer to what a show needs.
        return classA == 1 ? a.rate < b.rate : a.rate > b.rate;
    }
    return !a.compressed && b.compressed;
}

} // namespace

std::optional<ModeFacts> ParseFormatLabel(std::string_view label) {
    ModeFacts facts;
    if (!ReadUnsigned(label, facts.width) || !Consume(label, "x") ||
        !ReadUnsigned(label, facts.height) || !Consume(label, "  ")) {
        return std::nullopt;
    }
    const std::size_t fps = label.find(" fps");
    if (fps == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rate = label.substr(0, fps);
    double value = 0.0;
    const auto [end, error] = std::from_chars(rate.data(), rate.data() + rate.size(), value);
    if (error != std::errc() || end != rate.data() + rate.size() || !std::isfinite(value) ||
        value < 0.0) {
        return std::nullopt;
    }
    facts.rate = value;
    label.remove_prefix(fps + 4);
    if (label == "  (MJPEG)") {
        facts.compressed = true;
    } else if (!label.empty()) {
        return std::nullopt;
    }
    if (facts.width == 0 || facts.height == 0) {
        return std::nullopt;
    }
    return facts;
}

std::optional<ModeFacts> ParseCurrentMode(std::string_view status) {
    ModeFacts facts;
    if (!ReadUnsigned(status, facts.width) || !Consume(status, "x") ||
        !ReadUnsigned(status, facts.height) || !Consume(status, " ") || !status.ends_with("p")) {
        return std::nullopt;
    }
    status.remove_suffix(1);
    const auto [end, error] =
        std::from_chars(status.data(), status.data() + status.size(), facts.rate);
    if (error != std::errc() || end != status.data() + status.size() ||
        !std::isfinite(facts.rate) || facts.rate <= 0.0 || facts.width == 0 || facts.height == 0) {
        return std::nullopt;
    }
    return facts;
}

bool SameSizeAndRate(const ModeFacts& a, const ModeFacts& b) {
    return a.width == b.width && a.height == b.height &&
           std::fabs(a.rate - b.rate) < kRateTolerance;
}

int ChooseBestMode(const std::vector<ModeFacts>& modes) {
    int best = -1;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (best < 0 || Better(modes[i], modes[static_cast<std::size_t>(best)])) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

std::int32_t ChooseAutoFormat(const std::vector<std::string>& formatNames) {
    std::vector<ModeFacts> modes;
    std::vector<std::int32_t> indices;
    for (std::size_t i = 1; i < formatNames.size(); ++i) {
        if (const std::optional<ModeFacts> facts = ParseFormatLabel(formatNames[i])) {
            modes.push_back(*facts);
            indices.push_back(static_cast<std::int32_t>(i));
        }
    }
    const int best = ChooseBestMode(modes);
    return best < 0 ? 0 : indices[static_cast<std::size_t>(best)];
}

} // namespace plugin
