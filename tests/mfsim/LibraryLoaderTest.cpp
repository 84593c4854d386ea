// The stand-in's run-time linking: the three Media Foundation libraries load
// by their plain names and export their own functions, each can be taken
// away as on a Windows N edition without the Media Feature Pack, and the
// counters catch a load that does not ask for System32 alone, an extra
// FreeLibrary and a direct call while mfplat.dll is missing.
#include "mfsim/LibraryLoader.h"
#include "mfsim/World.h"

#include <gtest/gtest.h>

#include <string>

namespace mfsim::test {
namespace {

class LibraryLoader : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static HMODULE Load(const std::u16string& name) {
        return LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
};

// Each library by its name (any case), with one function it exports and one
// that another library exports.
struct ExportCase {
    const char16_t* file;
    const char* own;
    const char* foreign;
};

TEST_F(LibraryLoader, EachLibraryLoadsByItsPlainNameAndExportsOnlyItsOwnFunctions) {
    const ExportCase cases[] = {
        {u"mfplat.dll", "MFStartup", "MFEnumDeviceSources"},
        {u"MFPlat.DLL", "MFGetSystemTime", "MFCreateSourceReaderFromMediaSource"},
        {u"mf.dll", "MFEnumDeviceSources", "MFStartup"},
        {u"mf.dll", "MFCreateDeviceSource", "MFCreateAttributes"},
        {u"mfreadwrite.dll", "MFCreateSourceReaderFromMediaSource", "MFCreateDeviceSource"},
    };
    for (const ExportCase& test : cases) {
        SCOPED_TRACE(std::string(test.own) + " / " + test.foreign);
        const HMODULE module = Load(test.file);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(GetProcAddress(module, test.own), nullptr);
        EXPECT_EQ(GetProcAddress(module, test.foreign), nullptr);
        EXPECT_EQ(GetProcAddress(module, "mfstartup"), nullptr) << "names match exactly";
        EXPECT_TRUE(FreeLibrary(module));
    }
    for (const char16_t* other :
         {u"mfplat", u"C:\\Windows\\System32\\mf.dll", u"mfplat.dll.mui", u"ole32.dll", u""}) {
        EXPECT_EQ(Load(other), nullptr);
    }
    const LibraryStats stats = GetLibraryStats();
    EXPECT_EQ(stats.loads, 5u);
    EXPECT_EQ(stats.refused, 5u);
    EXPECT_EQ(stats.unsafeLoads, 0u);
}

TEST_F(LibraryLoader, AFunctionFoundIsTheOneTheStandInImplements) {
    const HMODULE mfplat = Load(u"mfplat.dll");
    ASSERT_NE(mfplat, nullptr);
    const FARPROC proc = GetProcAddress(mfplat, "MFStartup");
    auto* startup = reinterpret_cast<decltype(&MFStartup)>(reinterpret_cast<void (*)()>(proc));
    EXPECT_EQ(startup, &MFStartup);
    EXPECT_TRUE(FreeLibrary(mfplat));
}

// One library taken away at a time, then the Feature Pack's three.
TEST_F(LibraryLoader, ATakenAwayLibraryCannotBeLoadedUntilItIsInstalledAgain) {
    const struct {
        SystemLibrary library;
        const char16_t* file;
    } libraries[] = {{SystemLibrary::MfPlat, u"mfplat.dll"},
                     {SystemLibrary::Mf, u"mf.dll"},
                     {SystemLibrary::MfReadWrite, u"mfreadwrite.dll"}};
    for (const auto& taken : libraries) {
        SetLibraryInstalled(taken.library, false);
        for (const auto& library : libraries) {
            const HMODULE module = Load(library.file);
            EXPECT_EQ(module == nullptr, library.library == taken.library);
            if (module != nullptr) {
                FreeLibrary(module);
            }
        }
        SetLibraryInstalled(taken.library, true);
    }
    SetMediaFeaturePack(false);
    for (const auto& library : libraries) {
        EXPECT_EQ(Load(library.file), nullptr);
    }
    SetMediaFeaturePack(true);
    for (const auto& library : libraries) {
        const HMODULE module = Load(library.file);
        EXPECT_NE(module, nullptr);
        FreeLibrary(module);
    }
    EXPECT_EQ(GetLibraryStats().referencesHeld, 0);
}

// A module that is loaded stays usable when the library is taken away, as a
// mapped DLL does; Reset installs everything again.
TEST_F(LibraryLoader, ALoadedLibraryStaysUsableWhenTakenAwayAfterwards) {
    const HMODULE mf = Load(u"mf.dll");
    ASSERT_NE(mf, nullptr);
    SetLibraryInstalled(SystemLibrary::Mf, false);
    EXPECT_NE(GetProcAddress(mf, "MFCreateDeviceSource"), nullptr);
    EXPECT_EQ(Load(u"mf.dll"), nullptr);
    EXPECT_TRUE(FreeLibrary(mf));
    EXPECT_EQ(GetProcAddress(mf, "MFCreateDeviceSource"), nullptr) << "no reference left";
    Reset();
    const HMODULE again = Load(u"mf.dll");
    EXPECT_NE(again, nullptr);
    FreeLibrary(again);
}

TEST_F(LibraryLoader, ALoadThatDoesNotAskForSystem32AloneIsCountedAsUnsafe) {
    const DWORD flags[] = {0, LOAD_LIBRARY_SEARCH_SYSTEM32 | 0x00000100, 0x00001000};
    for (const DWORD flag : flags) {
        const HMODULE module = LoadLibraryExW(u"mfplat.dll", nullptr, flag);
        EXPECT_NE(module, nullptr) << "Windows loads it anyway";
        FreeLibrary(module);
    }
    EXPECT_EQ(GetLibraryStats().unsafeLoads, std::size(flags));
}

TEST_F(LibraryLoader, FreeLibraryWithoutAReferenceIsCounted) {
    const HMODULE mfplat = Load(u"mfplat.dll");
    ASSERT_NE(mfplat, nullptr);
    const std::int64_t held = GetLibraryStats().referencesHeld;
    EXPECT_TRUE(FreeLibrary(mfplat));
    EXPECT_EQ(GetLibraryStats().referencesHeld, held - 1);
    EXPECT_FALSE(FreeLibrary(mfplat));
    MfsimModule stranger{};
    EXPECT_FALSE(FreeLibrary(&stranger));
    EXPECT_EQ(GetLibraryStats().freesWithoutReference, 2u);
}

// On a Windows without mfplat.dll a DLL importing MFStartup does not load at
// all; the stand-in counts such a direct call instead.
TEST_F(LibraryLoader, MFStartupWhileMfPlatIsMissingIsCounted) {
    SetLibraryInstalled(SystemLibrary::Mf, false);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
    ASSERT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(GetLibraryStats().callsWithoutLibrary, 0u) << "mfplat.dll is there";
    SetLibraryInstalled(SystemLibrary::MfPlat, false);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
    ASSERT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(GetLibraryStats().callsWithoutLibrary, 1u);
    Reset();
    EXPECT_EQ(GetLibraryStats().callsWithoutLibrary, 0u);
}

} // namespace
} // namespace mfsim::test
