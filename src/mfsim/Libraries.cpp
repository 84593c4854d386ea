// LoadLibraryExW, GetProcAddress and FreeLibrary over the three Media
// Foundation libraries, each of which a test can take away, and the counters
// of mfsim/SystemLibraries.h. Atomics only: no world lock is taken, so the
// loader may run while capture threads are inside the stand-in.
#include "Libraries.h"

#include "mfsim/LibraryLoader.h"
#include "mfsim/MediaFoundation.h"
#include "mfsim/SystemLibraries.h"

#include <array>
#include <atomic>
#include <string_view>

namespace {

using mfsim::kSystemLibraryCount;
using mfsim::SystemLibrary;

struct Export {
    const char* name;
    FARPROC proc;
};

// Any function as the FARPROC that GetProcAddress hands out; the caller
// casts it back to the function's own type. void (*)() converts to and from
// every function pointer type without a cast-function-type warning.
template <typename Function> FARPROC AsFarProc(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// What each library exports, as far as the stand-in implements it. The
// split follows the Windows SDK's documentation of each function
// ("Requirements: DLL"): MFStartup, MFShutdown, MFCreateAttributes,
// MFCreateMediaType and MFGetSystemTime in Mfplat.dll; MFEnumDeviceSources
// and MFCreateDeviceSource in Mf.dll; MFCreateSourceReaderFromMediaSource in
// Mfreadwrite.dll.
const std::array<Export, 5>& MfPlatExports() {
    static const std::array<Export, 5> exports{{
        {"MFStartup", AsFarProc(&MFStartup)},
        {"MFShutdown", AsFarProc(&MFShutdown)},
        {"MFCreateAttributes", AsFarProc(&MFCreateAttributes)},
        {"MFCreateMediaType", AsFarProc(&MFCreateMediaType)},
        {"MFGetSystemTime", AsFarProc(&MFGetSystemTime)},
    }};
    return exports;
}

const std::array<Export, 2>& MfExports() {
    static const std::array<Export, 2> exports{{
        {"MFEnumDeviceSources", AsFarProc(&MFEnumDeviceSources)},
        {"MFCreateDeviceSource", AsFarProc(&MFCreateDeviceSource)},
    }};
    return exports;
}

const std::array<Export, 1>& MfReadWriteExports() {
    static const std::array<Export, 1> exports{{
        {"MFCreateSourceReaderFromMediaSource", AsFarProc(&MFCreateSourceReaderFromMediaSource)},
    }};
    return exports;
}

constexpr std::array<std::string_view, kSystemLibraryCount> kFileNames{"mfplat.dll", "mf.dll",
                                                                       "mfreadwrite.dll"};

// One module per library: its handle is the address of its record.
struct Module {
    MfsimModule handle{};
    std::atomic<bool> installed{true};
    std::atomic<std::int64_t> references{0};
};

struct Loader {
    std::array<Module, kSystemLibraryCount> modules;
    std::atomic<std::uint64_t> loads{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> unsafeLoads{0};
    std::atomic<std::uint64_t> freesWithoutReference{0};
    std::atomic<std::uint64_t> callsWithoutLibrary{0};
};

Loader& TheLoader() {
    static Loader loader;
    return loader;
}

// The library a plain file name names (ASCII letters in any case), or -1.
int LibraryNamed(LPCWSTR name) {
    for (int i = 0; i < kSystemLibraryCount; ++i) {
        const std::string_view file = kFileNames[static_cast<std::size_t>(i)];
        std::size_t at = 0;
        for (; at < file.size(); ++at) {
            char16_t unit = name[at];
            if (unit >= u'A' && unit <= u'Z') {
                unit = static_cast<char16_t>(unit - u'A' + u'a');
            }
            if (unit != static_cast<char16_t>(file[at])) {
                break;
            }
        }
        if (at == file.size() && name[at] == 0) {
            return i;
        }
    }
    return -1;
}

int ModuleIndex(HMODULE module) {
    Loader& loader = TheLoader();
    for (int i = 0; i < kSystemLibraryCount; ++i) {
        if (module == &loader.modules[static_cast<std::size_t>(i)].handle) {
            return i;
        }
    }
    return -1;
}

template <std::size_t N> FARPROC Find(const std::array<Export, N>& exports, std::string_view name) {
    for (const Export& entry : exports) {
        if (name == entry.name) {
            return entry.proc;
        }
    }
    return nullptr;
}

} // namespace

namespace mfsim::detail {

void ResetLibraries() {
    Loader& loader = TheLoader();
    for (Module& module : loader.modules) {
        module.installed.store(true);
    }
    for (auto* counter : {&loader.loads, &loader.refused, &loader.unsafeLoads,
                          &loader.freesWithoutReference, &loader.callsWithoutLibrary}) {
        counter->store(0);
    }
}

void NoteMfPlatCall() {
    Loader& loader = TheLoader();
    if (!loader.modules[static_cast<std::size_t>(SystemLibrary::MfPlat)].installed.load()) {
        loader.callsWithoutLibrary.fetch_add(1);
    }
}

} // namespace mfsim::detail

namespace mfsim {

void SetLibraryInstalled(SystemLibrary library, bool installed) {
    const auto index = static_cast<std::size_t>(library);
    if (index < static_cast<std::size_t>(kSystemLibraryCount)) {
        TheLoader().modules[index].installed.store(installed);
    }
}

void SetMediaFeaturePack(bool installed) {
    for (Module& module : TheLoader().modules) {
        module.installed.store(installed);
    }
}

LibraryStats GetLibraryStats() {
    const Loader& loader = TheLoader();
    LibraryStats stats;
    stats.loads = loader.loads.load();
    stats.refused = loader.refused.load();
    stats.unsafeLoads = loader.unsafeLoads.load();
    stats.freesWithoutReference = loader.freesWithoutReference.load();
    stats.callsWithoutLibrary = loader.callsWithoutLibrary.load();
    for (const Module& module : loader.modules) {
        stats.referencesHeld += module.references.load();
    }
    return stats;
}

} // namespace mfsim

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    Loader& loader = TheLoader();
    if (dwFlags != LOAD_LIBRARY_SEARCH_SYSTEM32) {
        loader.unsafeLoads.fetch_add(1);
    }
    const int index =
        lpLibFileName == nullptr || hFile != nullptr ? -1 : LibraryNamed(lpLibFileName);
    if (index < 0 || !loader.modules[static_cast<std::size_t>(index)].installed.load()) {
        loader.refused.fetch_add(1);
        return nullptr;
    }
    Module& module = loader.modules[static_cast<std::size_t>(index)];
    module.references.fetch_add(1);
    loader.loads.fetch_add(1);
    return &module.handle;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const int index = ModuleIndex(hModule);
    if (index < 0 || lpProcName == nullptr ||
        TheLoader().modules[static_cast<std::size_t>(index)].references.load() <= 0) {
        return nullptr;
    }
    const std::string_view name(lpProcName);
    switch (static_cast<SystemLibrary>(index)) {
    case SystemLibrary::MfPlat:
        return Find(MfPlatExports(), name);
    case SystemLibrary::Mf:
        return Find(MfExports(), name);
    case SystemLibrary::MfReadWrite:
        return Find(MfReadWriteExports(), name);
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    const int index = ModuleIndex(hLibModule);
    Loader& loader = TheLoader();
    if (index < 0) {
        loader.freesWithoutReference.fetch_add(1);
        return 0;
    }
    std::atomic<std::int64_t>& references =
        loader.modules[static_cast<std::size_t>(index)].references;
    std::int64_t held = references.load();
    do {
        if (held <= 0) {
            loader.freesWithoutReference.fetch_add(1);
            return 0;
        }
    } while (!references.compare_exchange_weak(held, held - 1));
    return 1;
}
