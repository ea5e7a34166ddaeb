/*
 * Maps between Windows-1252 and Unicode with one table for 0x80 to 0x9F, the only range where the
 * two differ. Both directions read that table, so they cannot disagree, and WidenWindows1252
 * applies the byte lookup to a whole string.
 */
#include "platform/win32/windows_1252.h"

namespace {

// 0x80 to 0x9F; 0 where the byte has no character. Every other byte is the
// code point of the same value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

bool Windows1252ToUnicode(unsigned char byte, char32_t* codePoint) {
    if (byte < 0x80 || byte > 0x9F) {
        *codePoint = byte;
        return true;
    }
    const char16_t mapped = kHighControls[byte - 0x80];
    // `codePoint` stays unwritten here, so callers must supply their own replacement.
    if (mapped == 0) return false;
    *codePoint = mapped;
    return true;
}

bool UnicodeToWindows1252(char32_t codePoint, unsigned char* byte) {
    // U+0080 to U+009F are left to the table search, which finds none of them and gives false.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        *byte = static_cast<unsigned char>(codePoint);
        return true;
    }
    for (unsigned i = 0; i < 32; ++i) {
        if (kHighControls[i] != 0 && kHighControls[i] == codePoint) {
            *byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

long WidenWindows1252(const char* text, wchar_t* out, unsigned long outSize, bool replace) {
    unsigned long n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Keeps one unit for the NUL: "ab" fits an `outSize` of 3, but with 2 it fails at the "b",
        // leaving `out` unterminated.
        if (n + 1 >= outSize) return -1;
        char32_t codePoint = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(*p), &codePoint)) {
            if (!replace) return -1;
            codePoint = 0xFFFD;
        }
        out[n++] = static_cast<wchar_t>(codePoint);
    }
    // Reached with no room only for an empty text, which skips the loop and its check.
    if (outSize == 0) return -1;
    out[n] = L'\0';
    return static_cast<long>(n);
}
