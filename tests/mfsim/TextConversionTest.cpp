// UTF-8 <-> UTF-16 conversion with the Win32 length rules the capture code
// relies on (length query with -1 counting the terminator, 0 on failure).
#include "mfsim/World.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string ToWide(const std::string& utf8, DWORD flags = 0) {
    const int needed = MultiByteToWideChar(CP_UTF8, flags, utf8.c_str(), -1, nullptr, 0);
    if (needed <= 0) {
        return u"<failed>";
    }
    std::u16string wide(static_cast<std::size_t>(needed), u'\xFFFF');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, utf8.c_str(), -1, wide.data(), needed), needed);
    EXPECT_EQ(wide.back(), u'\0') << "the -1 form converts the terminator too";
    wide.pop_back();
    return wide;
}

std::string ToUtf8(const std::u16string& wide, DWORD flags = 0) {
    const int needed =
        WideCharToMultiByte(CP_UTF8, flags, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return "<failed>";
    }
    std::string utf8(static_cast<std::size_t>(needed), '\x7F');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, flags, wide.c_str(), -1, utf8.data(), needed, nullptr,
                                  nullptr),
              needed);
    EXPECT_EQ(utf8.back(), '\0');
    utf8.pop_back();
    return utf8;
}

struct RoundTrip {
    const char* utf8;
    std::u16string utf16;
};

TEST(TextConversion, ValidTextRoundTripsWithTerminatorCountedInTheLengthQuery) {
    const RoundTrip cases[] = {
        {"", u""},
        {"USB Camera", u"USB Camera"},
        {"Cam\xC3\xA9ra \xC3\x9C"
         "ber",
         u"Cam\u00E9ra \u00DCber"},                                      // 2-byte sequences
        {"\xE6\x91\x84\xE5\x83\x8F\xE6\xA9\x9F", u"\u6444\u50CF\u6A5F"}, // 3-byte sequences
        {"\xF0\x9F\x8E\xA5 cam", u"\U0001F3A5 cam"},                     // surrogate pair
        {"\\\\?\\usb#vid_046d&pid_085e#{e5323777}", u"\\\\?\\usb#vid_046d&pid_085e#{e5323777}"},
    };
    for (const RoundTrip& c : cases) {
        const std::string utf8 = c.utf8;
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, nullptr, 0),
                  static_cast<int>(c.utf16.size()) + 1)
            << utf8;
        EXPECT_EQ(
            WideCharToMultiByte(CP_UTF8, 0, c.utf16.c_str(), -1, nullptr, 0, nullptr, nullptr),
            static_cast<int>(utf8.size()) + 1)
            << utf8;
        EXPECT_EQ(ToWide(utf8), c.utf16) << utf8;
        EXPECT_EQ(ToUtf8(c.utf16), utf8) << utf8;
    }
}

TEST(TextConversion, ExplicitLengthConvertsExactlyThoseUnitsWithoutATerminator) {
    const char text[] = "abc\xC3\xA9xyz";
    char16_t out[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 5, out, 8), 4);
    EXPECT_EQ(std::u16string(out, 5), u"abc\u00E9#");

    const char16_t wide[] = u"\u00E9t\u00E9";
    char bytes[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 2, bytes, 6, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(bytes, 4), "\xC3\xA9t#");
}

TEST(TextConversion, TooSmallABufferFailsWithZero) {
    char16_t wide[3];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
    char bytes[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, bytes, 2, nullptr, nullptr), 0);
}

TEST(TextConversion, InvalidInputBecomesReplacementCharacterOrFailsWhenAskedTo) {
    struct Bad {
        const char* utf8;
        std::u16string lenient;
    };
    const Bad cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},                           // byte that never starts a sequence
        {"a\xC3", u"a\uFFFD"},                   // truncated at the end
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xE6\x91"
         "x",
         u"\uFFFDx"},                                      // sequence broken by an ASCII byte
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const Bad& c : cases) {
        EXPECT_EQ(ToWide(c.utf8), c.lenient) << c.utf8;
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8, -1, nullptr, 0), 0)
            << c.utf8;
    }

    const std::u16string loneHigh = u"a" + std::u16string(1, char16_t(0xD83C)) + u"b";
    const std::u16string loneLow = std::u16string(1, char16_t(0xDFA5)) + u"z";
    EXPECT_EQ(ToUtf8(loneHigh), "a\xEF\xBF\xBD"
                                "b");
    EXPECT_EQ(ToUtf8(loneLow), "\xEF\xBF\xBDz");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, loneHigh.c_str(), -1, nullptr, 0,
                                  nullptr, nullptr),
              0);
}

TEST(TextConversion, InvalidArgumentsFailWithZero) {
    char16_t wide[8];
    char bytes[8];
    BOOL usedDefault = 0;
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -2, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, -1), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x1, "abc", -1, wide, 8), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, bytes, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", -1, bytes, 8, "?", nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", -1, bytes, 8, nullptr, &usedDefault), 0);
}

} // namespace
