// Windows build only. Linking this program checks that the Windows libraries
// (zelvane_mf's link list and the Media Foundation import libraries, which
// the plugin itself binds at run time) resolve every call and identifier the
// backend uses. Run on Windows (or under Wine) it
// compares the stand-in's GUID table with the system's and exits with the
// number of differences. It never calls Media Foundation.
#include "capture/mf/MFPlatform.h"

#include <cstdio>
#include <string>

int MfsimGuidMismatches();

namespace zelvane::wincheck {
WString Utf8ToWideCalls(const std::string& text);
std::string WideToUtf8Calls(const WCHAR* wide);
int ListingCalls();
bool ConnectionCalls(const WString& symbolicLink, unsigned char* out, size_t outBytes);
} // namespace zelvane::wincheck

int main(int argc, char** argv) {
    if (argc > 1000) { // never true: only makes the calls part of the link
        unsigned char pixel[4];
        const auto link = zelvane::wincheck::Utf8ToWideCalls(argv[0]);
        return zelvane::wincheck::ListingCalls() +
               static_cast<int>(zelvane::wincheck::WideToUtf8Calls(link.c_str()).size()) +
               (zelvane::wincheck::ConnectionCalls(link, pixel, sizeof pixel) ? 1 : 0);
    }
    const int mismatches = MfsimGuidMismatches();
    std::printf("GUIDs differing from the system's: %d\n", mismatches);
    return mismatches;
}
