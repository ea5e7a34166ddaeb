// The conversions of platform/ansi_codec.h on Windows, over the program's
// own Windows-1252 table: the C runtime of Windows has no iconv.
#include "platform/ansi_codec.h"

#include "platform/win32/windows_1252.h"

// Returns 0 with `out` ended by a NUL that *outLength does not count, or 1 when a byte has no
// character or `out` is too small; then *outLength is untouched and `out` may hold part of the
// text without a NUL.
int AnsiToUtf8(const char* in, std::size_t length, char* out, std::size_t outSize,
               std::size_t* outLength) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(in[i]), &cp)) return 1;
        unsigned char bytes[3];
        std::size_t count = 0;
        if (cp < 0x80) {
            bytes[count++] = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            bytes[count++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            bytes[count++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            // U+20AC, for example, becomes E2 82 AC.
            bytes[count++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            bytes[count++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        // The extra 1 keeps room for the closing NUL at every step.
        if (n + count + 1 > outSize) return 1;
        for (std::size_t k = 0; k < count; ++k) out[n++] = static_cast<char>(bytes[k]);
    }
    // Only empty input gets here with no room at all; the check in the loop stops the rest.
    if (outSize == 0) return 1;
    out[n] = '\0';
    *outLength = n;
    return 0;
}

int CodePointToAnsi(char32_t codePoint, unsigned char* byte) {
    return UnicodeToWindows1252(codePoint, byte) ? 0 : 1;
}
