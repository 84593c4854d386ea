// The check that the operator's manual describes every parameter the plugin
// declares: its parameter table has a row per index (or per range of
// indices, "2 … 9 | Cam 1 … Cam 8") naming the parameter as the plugin does.
#pragma once

#include "TestHost.h"

#include <filesystem>

namespace zelvane::demo {

// Prints every parameter the manual at `manual` lacks or names differently;
// true when there is none.
bool ManualDescribesEveryParameter(testhost::PluginHost& host, const std::filesystem::path& manual);

} // namespace zelvane::demo
