// Conversion between the program's byte texts and Unicode, through glibc's
// iconv, or on Windows through the program's own table. Free of any window
// system; each backend builds its boundary on it, so that every backend
// hands text over by the same rules. It does not allocate: callers hand in
// the output buffer.
#pragma once

#include <cstddef>

// The encoding of the byte texts that cross the boundary: the site's own,
// since what the user types goes into its page.
enum class TextEncoding {
    Windows1252,
    Utf8,
    // Any other encoding that keeps ASCII as ASCII: only ASCII is sure to
    // mean the same in it, so every other character goes as "&#N;".
    AsciiCompatible,
};

// The boundary's encoding for the rest of the program; Windows-1252 until
// set.
void SetTextEncoding(TextEncoding encoding);
TextEncoding CurrentTextEncoding();

// Room for the longest unit EncodeCharacter gives ("&#1114111;").
inline constexpr std::size_t kMaxUnitBytes = 16;

// Writes the bytes of one character in `encoding` to `out` (room for
// kMaxUnitBytes) and gives their number. A character the encoding lacks
// becomes a numeric character reference ("&#8364;" style), as browsers send
// it from a form; the unit is whole, so a cut must keep or drop all of it.
std::size_t EncodeCharacter(char32_t codePoint, TextEncoding encoding, char* out);

// True when `length` bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const char* bytes, std::size_t length);

// Converts `length` Windows-1252 bytes to UTF-8 in `out` (room for
// `outSize` bytes, a NUL included). Gives 0 and sets `*outLength`, or 1 when
// a byte has no character in Windows-1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D), the
// converter cannot be had, or the result does not fit.
int AnsiToUtf8(const char* in, std::size_t length, char* out, std::size_t outSize,
               std::size_t* outLength);

// Converts one Unicode code point to its Windows-1252 byte. Gives 0 and sets
// `*byte`, or 1 when Windows-1252 has no such character.
int CodePointToAnsi(char32_t codePoint, unsigned char* byte);
