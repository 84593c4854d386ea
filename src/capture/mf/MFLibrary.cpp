#include "capture/mf/MFLibrary.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace zelvane {

namespace {

// The unbound table's function for a member of type Function: it touches
// none of its arguments and fails.
template <typename Function> struct NotInstalled;
template <typename Result, typename... Args> struct NotInstalled<Result (*)(Args...)> {
    static Result Call(Args...) {
        if constexpr (std::is_same_v<Result, HRESULT>) {
            return kMFNotInstalled;
        } else {
            return Result{};
        }
    }
};

template <typename Function> constexpr Function NotInstalledFunction() {
    return &NotInstalled<Function>::Call;
}

// An ASCII file name as a zero-terminated UTF-16 string (WCHAR is a 16-bit
// unit on both platforms; wide literals are not, see MFPlatform.h).
template <std::size_t N> constexpr std::array<WCHAR, N> AsciiWide(const char (&text)[N]) {
    std::array<WCHAR, N> wide{};
    for (std::size_t i = 0; i < N; ++i) {
        wide[i] = static_cast<WCHAR>(text[i]);
    }
    return wide;
}

constexpr auto kMfPlat = AsciiWide("mfplat.dll");
constexpr auto kMf = AsciiWide("mf.dll");
constexpr auto kMfReadWrite = AsciiWide("mfreadwrite.dll");

HMODULE LoadFromSystem32(const WCHAR* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Looks `name` up in `module` (which may be null) into `out`; false when it
// is not there. GetProcAddress gives every function as FARPROC; the round
// trip through void (*)() converts it to the function's own type without a
// cast-function-type warning, and the call then uses that type.
template <typename Function> bool Bind(HMODULE module, const char* name, Function& out) {
    if (module == nullptr) {
        return false;
    }
    const FARPROC proc = GetProcAddress(module, name);
    if (proc == nullptr) {
        return false;
    }
    out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
    return true;
}

} // namespace

const MFFunctions& MFLibrary::Unbound() {
    static constexpr MFFunctions kUnbound{
        NotInstalledFunction<decltype(MFFunctions::MFStartup)>(),
        NotInstalledFunction<decltype(MFFunctions::MFShutdown)>(),
        NotInstalledFunction<decltype(MFFunctions::MFCreateAttributes)>(),
        NotInstalledFunction<decltype(MFFunctions::MFCreateMediaType)>(),
        NotInstalledFunction<decltype(MFFunctions::MFGetSystemTime)>(),
        NotInstalledFunction<decltype(MFFunctions::MFEnumDeviceSources)>(),
        NotInstalledFunction<decltype(MFFunctions::MFCreateDeviceSource)>(),
        NotInstalledFunction<decltype(MFFunctions::MFCreateSourceReaderFromMediaSource)>(),
    };
    return kUnbound;
}

MFLibrary::MFLibrary() : bound(Unbound()), published(&Unbound()) {}

bool MFLibrary::Load() {
    if (Loaded()) {
        return true;
    }
    MutexLock lock(loadLock);
    if (Loaded()) {
        return true;
    }
    // All three are loaded, so that each missing one is asked for once.
    const std::array<HMODULE, 3> modules{LoadFromSystem32(kMfPlat.data()),
                                         LoadFromSystem32(kMf.data()),
                                         LoadFromSystem32(kMfReadWrite.data())};
    const HMODULE mfplat = modules[0];
    const HMODULE mf = modules[1];
    const HMODULE mfreadwrite = modules[2];
    MFFunctions table = Unbound();
    const bool complete = Bind(mfplat, "MFStartup", table.MFStartup) &&
                          Bind(mfplat, "MFShutdown", table.MFShutdown) &&
                          Bind(mfplat, "MFCreateAttributes", table.MFCreateAttributes) &&
                          Bind(mfplat, "MFCreateMediaType", table.MFCreateMediaType) &&
                          Bind(mfplat, "MFGetSystemTime", table.MFGetSystemTime) &&
                          Bind(mf, "MFEnumDeviceSources", table.MFEnumDeviceSources) &&
                          Bind(mf, "MFCreateDeviceSource", table.MFCreateDeviceSource) &&
                          Bind(mfreadwrite, "MFCreateSourceReaderFromMediaSource",
                               table.MFCreateSourceReaderFromMediaSource);
    if (!complete) {
        // Nothing of these modules was called, so they can go at once.
        for (const HMODULE module : modules) {
            if (module != nullptr) {
                FreeLibrary(module);
            }
        }
        return false;
    }
    bound = table;
    published.store(&bound);
    return true;
}

MFLibrary& ProcessMF() {
    static MFLibrary* const library = new MFLibrary();
    return *library;
}

const MFFunctions& MF() {
    MFLibrary& library = ProcessMF();
    library.Load();
    return library.Functions();
}

} // namespace zelvane
