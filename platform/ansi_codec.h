// Conversion between the program's Windows-1252 texts and UTF-8, through
// glibc's iconv. Free of Qt; the Qt layer builds its QString boundary on it.
// It does not allocate: callers hand in the output buffer.
#pragma once

#include <cstddef>

// Converts `length` Windows-1252 bytes to UTF-8 in `out` (room for
// `outSize` bytes, a NUL included). Gives 0 and sets `*outLength`, or 1 when
// a byte has no character in Windows-1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D), the
// converter cannot be had, or the result does not fit.
int AnsiToUtf8(const char* in, std::size_t length, char* out, std::size_t outSize,
               std::size_t* outLength);

// Converts one Unicode code point to its Windows-1252 byte. Gives 0 and sets
// `*byte`, or 1 when Windows-1252 has no such character.
int CodePointToAnsi(char32_t codePoint, unsigned char* byte);
