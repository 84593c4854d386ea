// UTF-8 <-> UTF-16 conversion with the Win32 rules for CP_UTF8: lengths in
// code units, -1 for zero-terminated input (terminator counted), a zero
// output size to ask for the length, U+FFFD for invalid input unless the
// caller asks for failure.
#include "mfsim/World.h"

#include <cstring>
#include <string>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 into UTF-16. Returns false on the first invalid sequence
// when `strict`; otherwise replaces each maximal invalid subpart by U+FFFD.
bool DecodeUtf8(const unsigned char* in, std::size_t length, bool strict, std::u16string& out) {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t code = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0Fu;
            if (lead == 0xE0) {
                low = 0xA0; // no overlong forms
            } else if (lead == 0xED) {
                high = 0x9F; // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07u;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F; // nothing above U+10FFFF
            }
        } else {
            if (strict) {
                return false;
            }
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool valid = true;
        for (int k = 0; k < extra; ++k, ++j) {
            const unsigned char next = j < length ? in[j] : 0;
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            if (j >= length || next < lo || next > hi) {
                valid = false;
                break;
            }
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            if (strict) {
                return false;
            }
            out.push_back(static_cast<char16_t>(kReplacement));
            i = j; // resume at the byte that broke the sequence
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i = j;
    }
    return true;
}

void AppendUtf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool EncodeUtf8(const char16_t* in, std::size_t length, bool strict, std::string& out) {
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = in[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            const char32_t code =
                0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{in[i + 1]} - 0xDC00);
            AppendUtf8(code, out);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (strict) {
                return false;
            }
            AppendUtf8(kReplacement, out);
        } else {
            AppendUtf8(unit, out);
        }
    }
    return true;
}

// Shared argument rules of both directions; returns the input length in
// units, or -1 when the arguments are invalid.
template <class Char>
long long InputLength(const Char* input, int inputLength, int outputSize, const void* output) {
    if (input == nullptr || inputLength == 0 || inputLength < -1 || outputSize < 0 ||
        (outputSize > 0 && output == nullptr)) {
        return -1;
    }
    if (inputLength != -1) {
        return inputLength;
    }
    long long length = 0;
    while (input[length] != 0) {
        ++length;
    }
    return length + 1; // the terminator is converted and counted too
}

template <class Unit, class Text> int Deliver(const Text& converted, Unit* output, int outputSize) {
    if (converted.size() > static_cast<std::size_t>(INT32_MAX)) {
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    if (outputSize == 0) {
        return needed;
    }
    if (needed > outputSize) {
        return 0; // too small a buffer
    }
    // `converted` carries the terminator exactly when the input counted one,
    // as the Windows conversions do.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(output, converted.data(), converted.size() * sizeof(Unit));
    return needed;
}

} // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (CodePage != CP_UTF8 || (dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
        return 0;
    }
    const long long length = InputLength(lpMultiByteStr, cbMultiByte, cchWideChar, lpWideCharStr);
    if (length < 0) {
        return 0;
    }
    std::u16string wide;
    if (!DecodeUtf8(reinterpret_cast<const unsigned char*>(lpMultiByteStr),
                    static_cast<std::size_t>(length), (dwFlags & MB_ERR_INVALID_CHARS) != 0,
                    wide)) {
        return 0;
    }
    return Deliver(wide, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
    if (CodePage != CP_UTF8 || (dwFlags & ~WC_ERR_INVALID_CHARS) != 0 || lpDefaultChar != nullptr ||
        lpUsedDefaultChar != nullptr) {
        return 0;
    }
    const long long length = InputLength(lpWideCharStr, cchWideChar, cbMultiByte, lpMultiByteStr);
    if (length < 0) {
        return 0;
    }
    std::string utf8;
    if (!EncodeUtf8(lpWideCharStr, static_cast<std::size_t>(length),
                    (dwFlags & WC_ERR_INVALID_CHARS) != 0, utf8)) {
        return 0;
    }
    return Deliver(utf8, lpMultiByteStr, cbMultiByte);
}

namespace mfsim {

std::u16string Utf16(std::string_view utf8) {
    std::u16string wide;
    DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), false, wide);
    return wide;
}

} // namespace mfsim
