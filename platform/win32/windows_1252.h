// Windows-1252 as a table of its own: the Windows side converts every text
// itself, so that what the program reads and writes does not depend on the
// system's ANSI code page.
#pragma once

// The character of `byte`. Gives false for the five bytes that have none
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
bool Windows1252ToUnicode(unsigned char byte, char32_t* codePoint);

// The byte of `codePoint`. Gives false when Windows-1252 has no such
// character.
bool UnicodeToWindows1252(char32_t codePoint, unsigned char* byte);

// Room in UTF-16 units that WidenWindows1252 needs for `length` bytes, the
// terminating NUL included.
inline constexpr unsigned long WideSizeFor(unsigned long length) {
    return length + 1;
}

// Converts the NUL-terminated `text` to UTF-16 in `out` (room for `outSize`
// units). Gives the units written without the NUL, or -1 when a byte has no
// character or the text does not fit; a byte without a character becomes
// U+FFFD when `replace` is set.
long WidenWindows1252(const char* text, wchar_t* out, unsigned long outSize, bool replace);
