// What the form hands over of each typed text, by one table for both window
// systems: the box's UTF-16, turned into UTF-8 by the window system's layer
// and then into the site's bytes by the engine. In a Windows-1252 site as it
// always was; in a UTF-8 site every character goes as UTF-8; elsewhere only
// ASCII goes as itself. A cut keeps the byte limit and never splits a
// character or a reference.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/text_encoding.h"

struct TextBoundaryCase {
    const char* name;
    PageEncoding encoding;
    std::u16string text;  // as the box holds it
    std::size_t limit;
    std::string bytes;
};

inline const std::vector<TextBoundaryCase>& TextBoundaryCases() {
    constexpr std::size_t kAll = 1000;
    constexpr PageEncoding kCp1252 = PageEncoding::Windows1252;
    constexpr PageEncoding kUtf8 = PageEncoding::Utf8;
    constexpr PageEncoding kOther = PageEncoding::AsciiCompatible;
    static const std::vector<TextBoundaryCase> cases = {
        {"ascii", kCp1252, u"News 1", kAll, "News 1"},
        {"e acute and euro", kCp1252, u"\u00e9\u20ac", kAll, "\xe9\x80"},
        {"cent sign", kCp1252, u"\u00a2", kAll, "\xa2"},
        {"curly quotes", kCp1252, u"\u201cq\u201d", kAll, "\x93q\x94"},
        {"no-break space", kCp1252, u"a\u00a0b", kAll,
         "a\xa0"
         "b"},
        {"greek is a reference", kCp1252, u"\u03a9", kAll, "&#937;"},
        {"outside the BMP is one reference", kCp1252, u"\U0001F600", kAll, "&#128512;"},
        {"half a surrogate pair", kCp1252, std::u16string(1, char16_t(0xD83D)) + u"x", kAll,
         "&#65533;x"},
        {"a code point 1252 leaves undefined", kCp1252, u"\u0081", kAll, "&#129;"},
        {"the box's CR LF stays one break", kCp1252, u"a\r\nb", kAll, "a\r\nb"},
        {"a lone line feed becomes CR LF", kCp1252, u"a\nb", kAll, "a\r\nb"},
        {"a line separator too", kCp1252, u"a\u2028b", kAll, "a\r\nb"},
        {"a paragraph separator too", kCp1252, u"a\u2029b", kAll, "a\r\nb"},
        {"a lone CR stays", kCp1252, u"a\rb", kAll, "a\rb"},
        {"cut", kCp1252, u"abcdef", 4, "abcd"},
        {"cut between CR and LF", kCp1252, u"a\r\nb", 2, "a\r"},
        {"a reference is never split", kCp1252, u"a\u03a9", 6, "a"},
        {"a reference that just fits", kCp1252, u"a\u03a9", 7, "a&#937;"},
        {"nothing after a reference that did not fit", kCp1252, u"\u03a9b", 3, ""},
        {"no room", kCp1252, u"abc", 0, ""},
        {"UTF-8: accents, euro, quotes, cent", kUtf8, u"Caf\u00e9 \u20ac5 \u201cq\u201d \u00a2",
         kAll,
         "Caf\xc3\xa9 \xe2\x82\xac"
         "5 \xe2\x80\x9cq\xe2\x80\x9d \xc2\xa2"},
        {"UTF-8: CJK and an emoji", kUtf8, u"\u4e2d\U0001F600", kAll,
         "\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {"UTF-8: a code point 1252 leaves undefined", kUtf8, u"\u0081", kAll, "\xc2\x81"},
        {"UTF-8: line feed becomes CR LF", kUtf8, u"a\nb", kAll, "a\r\nb"},
        {"UTF-8: a lone surrogate is U+FFFD", kUtf8, std::u16string(1, char16_t(0xD800)), kAll,
         "\xef\xbf\xbd"},
        {"UTF-8: the limit counts bytes", kUtf8, std::u16string(100, char16_t(0x20ac)), 254,
         [] {
             std::string euros;
             for (int i = 0; i < 84; ++i) euros += "\xe2\x82\xac";
             return euros;
         }()},
        {"UTF-8: a cut never splits a character", kUtf8, u"a\u00e9", 2, "a"},
        {"UTF-8: nor an emoji", kUtf8, u"abc\U0001F600", 6, "abc"},
        {"UTF-8: an emoji that just fits", kUtf8, u"abc\U0001F600", 7, "abc\xf0\x9f\x98\x80"},
        {"other: only ASCII is itself", kOther, u"Caf\u00e9 \u20ac \u00a2\u4e2d\U0001F600", kAll,
         "Caf&#233; &#8364; &#162;&#20013;&#128512;"},
        {"other: a reference is never split", kOther, u"ab\u00e9", 7, "ab"},
        {"other: line breaks as everywhere", kOther, u"a\nb\r\nc", kAll, "a\r\nb\r\nc"},
    };
    return cases;
}
