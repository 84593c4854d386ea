// Windows build only: the stand-in's table of published values against the
// system headers. Result codes are compared at compile time. GUIDs are
// link-time constants of mfuuid/uuid, so they are compared by
// MfsimGuidMismatches(), which a Windows program (or Wine) can run.
#include "capture/mf/MFPlatform.h"
#include "mfsim/PublishedValues.h"

#include <cstring>

#define ZV_CHECK_RESULT(name, value)                                                               \
    static_assert(name == static_cast<HRESULT>(value), #name " differs from the system header");
ZV_MFSIM_RESULT_CODES(ZV_CHECK_RESULT)
#undef ZV_CHECK_RESULT

static_assert(MF_VERSION == 0x00020070);
static_assert(MFSTARTUP_LITE == 1);
static_assert(COINIT_MULTITHREADED == 0);
static_assert(CP_UTF8 == 65001);
static_assert(MF_SOURCE_READER_FIRST_VIDEO_STREAM == 0xFFFFFFFCu);
static_assert(MF_SOURCE_READERF_ERROR == 0x1);
static_assert(MF_SOURCE_READERF_ENDOFSTREAM == 0x2);
static_assert(MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED == 0x10);
static_assert(MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED == 0x20);
static_assert(MF_SOURCE_READERF_STREAMTICK == 0x100);
static_assert(sizeof(HRESULT) == 4 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(MFVideoTransferMatrix_Unknown == 0 && MFVideoTransferMatrix_BT709 == 1 &&
              MFVideoTransferMatrix_BT601 == 2 && MFVideoTransferMatrix_SMPTE240M == 3);
static_assert(MFNominalRange_Unknown == 0 && MFNominalRange_0_255 == 1 &&
              MFNominalRange_16_235 == 2);
static_assert(sizeof(MFTIME) == 8);

// Number of GUIDs of the table that differ from the system's definitions.
int MfsimGuidMismatches() {
    int mismatches = 0;
#define ZV_CHECK_GUID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                            \
    {                                                                                              \
        const GUID expected{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};                         \
        if (std::memcmp(&expected, &name, sizeof(GUID)) != 0) {                                    \
            ++mismatches;                                                                          \
        }                                                                                          \
    }
    ZV_MFSIM_GUIDS(ZV_CHECK_GUID)
    ZV_MFSIM_GUIDS_NOT_IN_MINGW(ZV_CHECK_GUID)
#undef ZV_CHECK_GUID
    return mismatches;
}
