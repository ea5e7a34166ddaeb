// The program's text, one set of rules for every system: the encodings a
// site may be in, Windows-1252, UTF-8, "&#N;" references, and the cutting
// of typed text at a byte limit. What the user types arrives as UTF-8 from
// the window system and is encoded here in the site's encoding; what the
// program shows is turned back into UTF-8 here. Nothing here allocates but
// ToDisplayUtf8, which the run does not use, and nothing touches a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the start of a page declares, as far as the update cares.
enum class PageEncoding {
    Windows1252,  // nothing, or a label browsers read as windows-1252
    Utf8,
    AsciiCompatible,  // any other label: only ASCII is sure to mean the same
    Utf16,            // a UTF-16 byte order mark: no text rule fits it
};

// The character of Windows-1252 `byte`. Gives false for the five bytes that
// have none (0x81, 0x8D, 0x8F, 0x90, 0x9D).
bool Windows1252ToUnicode(unsigned char byte, char32_t* codePoint);

// The Windows-1252 byte of `codePoint`. Gives false when there is none.
bool UnicodeToWindows1252(char32_t codePoint, unsigned char* byte);

// True when `length` bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const char* bytes, std::size_t length);

// Decodes the character at `*at` of `text` and moves `*at` past it. A byte
// that starts no well-formed character counts as U+FFFD and is passed alone.
char32_t NextCodePoint(std::string_view text, std::size_t* at);

// Room for the longest unit EncodeCharacter gives ("&#1114111;").
inline constexpr std::size_t kMaxUnitBytes = 16;

// Writes the bytes of one character in `encoding` to `out` (room for
// kMaxUnitBytes) and gives their number. A character the encoding lacks
// becomes a numeric character reference ("&#8364;" style), as browsers send
// it from a form; the unit is whole, so a cut must keep or drop all of it.
std::size_t EncodeCharacter(char32_t codePoint, PageEncoding encoding, char* out);

// The box a typed text comes from: the headline is one line of the page.
enum class TypedBox { Text, Headline };

// Typed text, UTF-8 as the window system gives it, in the site's
// `encoding` into `out`: at most `maxBytes` bytes and a NUL. In the text a
// CR LF pair stays one break, a lone LF or a Unicode line or paragraph
// separator becomes CR LF, a lone CR stays; in the headline each of these
// breaks, a lone CR too, becomes one space. A cut never splits a character
// or a reference, though it may fall between the CR and the LF of a break,
// as in a Windows edit box. Gives the number of bytes. With `charactersPast`,
// the same pass counts into it how many characters, as a person counts them
// (a line break is one), do not fit: those from the first one left out; 0
// when all fit.
std::size_t EncodeTypedText(std::string_view utf8, PageEncoding encoding, char* out,
                            std::size_t maxBytes, TypedBox box = TypedBox::Text,
                            std::size_t* charactersPast = nullptr);

// Converts `length` Windows-1252 bytes to UTF-8 in `out` (room for
// `outSize` bytes, a NUL included). Gives 0 and sets `*outLength`, or 1 when
// a byte has no character in Windows-1252 or the result does not fit.
int Windows1252ToUtf8(const char* in, std::size_t length, char* out, std::size_t outSize,
                      std::size_t* outLength);

// The text of `bytes` in `encoding`, as UTF-8 for the screen: UTF-8 in a
// UTF-8 site, Windows-1252 in every other (the program's own texts are
// ASCII or Windows-1252). A byte that is no character shows as U+FFFD.
std::string ToDisplayUtf8(std::string_view bytes, PageEncoding encoding);
