#include "ManualCheck.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zelvane::demo {

namespace {

// " … " as UTF-8: the manual writes ranges of indices and names with it.
constexpr const char* kRange = " \xE2\x80\xA6 ";

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The cells of a Markdown table row "| a | b | ... |".
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 1;
    while (start < line.size()) {
        const std::size_t end = line.find('|', start);
        if (end == std::string::npos) {
            break;
        }
        cells.push_back(Trim(line.substr(start, end - start)));
        start = end + 1;
    }
    return cells;
}

bool ParseIndex(const std::string& text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || parsed < 0 || parsed > 1000) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

bool ManualDescribesEveryParameter(testhost::PluginHost& host,
                                   const std::filesystem::path& manual) {
    std::ifstream file(manual);
    if (!file) {
        std::fprintf(stderr, "demo: cannot read %s\n", manual.string().c_str());
        return false;
    }
    const FFUInt32 count = host.GetNumParameters();
    std::vector<std::string> names;
    for (FFUInt32 index = 0; index < count; ++index) {
        names.push_back(host.DescribeParameter(index).name);
    }

    // What the manual's rows say each index is called.
    std::map<int, std::string> described;
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("| ", 0) != 0) {
            continue;
        }
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() < 3) {
            continue;
        }
        int first = 0;
        int last = 0;
        const std::size_t dots = cells[0].find(kRange);
        if (dots == std::string::npos) {
            if (!ParseIndex(cells[0], first)) {
                continue;
            }
            described[first] = cells[1];
            continue;
        }
        if (!ParseIndex(cells[0].substr(0, dots), first) ||
            !ParseIndex(cells[0].substr(dots + std::string(kRange).size()), last) || last < first ||
            last >= static_cast<int>(count)) {
            continue;
        }
        // A range of parameters: named by its first and last one.
        const std::string range =
            names[static_cast<std::size_t>(first)] + kRange + names[static_cast<std::size_t>(last)];
        for (int index = first; index <= last; ++index) {
            described[index] = cells[1] == range ? names[static_cast<std::size_t>(index)]
                                                 : cells[1] + " (as a range)";
        }
    }

    int missing = 0;
    for (FFUInt32 index = 0; index < count; ++index) {
        const auto found = described.find(static_cast<int>(index));
        if (found == described.end()) {
            std::printf("  parameter %u \"%s\" has no row in the manual\n", index,
                        names[index].c_str());
            ++missing;
        } else if (found->second != names[index]) {
            std::printf("  parameter %u is \"%s\", the manual says \"%s\"\n", index,
                        names[index].c_str(), found->second.c_str());
            ++missing;
        }
    }
    std::printf("The manual describes %u of %u parameters\n",
                count - static_cast<FFUInt32>(missing), count);
    return missing == 0;
}

} // namespace zelvane::demo
