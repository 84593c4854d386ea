// Family labels of Media Foundation video devices, chosen from the friendly
// name by fixed keyword lists (DeviceKinds.cpp). The label names the device
// for the user and keeps virtual cameras and some capture cards out of
// automatic slot assignment.
//
// Pure functions of their arguments; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

struct DeviceKind {
    const char* kind = "USB"; // one of the fixed labels; static storage
    bool isVirtual = false;   // a virtual-camera keyword matched
    bool autoSkip = false;    // kind is "Blackmagic" or "AJA"
};

// Classifies a UTF-8 friendly name. Only ASCII letters are folded to lower
// case before matching; other bytes (UTF-8 sequences included) are compared
// as they are, so a non-ASCII capital never matches a keyword's lower case.
// Virtual-camera keywords are tested first, then the families in order; the
// first match wins and a name matching nothing is "USB".
DeviceKind ClassifyDevice(std::string_view friendlyName);

// Copy of `text` with A-Z turned into a-z and every other byte unchanged.
std::string AsciiLower(std::string_view text);

} // namespace zelvane
