/*
 * Converts between the program's byte strings and UTF-16, going through whole code points so that
 * surrogate pairs are split and joined here. Bytes or units that form no character become U+FFFD
 * rather than ending the conversion. Both widening functions give an empty string for a null
 * pointer.
 */
#include "platform/win32/text.h"

#include <string_view>

#include "engine/text_encoding.h"
#include "platform/win32/win32.h"

// By the engine's decoder, not MultiByteToWideChar, which drops what Wine
// finds invalid where Windows shows U+FFFD.
std::wstring WideFromUtf8(const char* text) {
    std::wstring out;
    if (text == nullptr) return out;
    const std::string_view utf8(text);
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, &at);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and lower ten bits 0x200
            // give 0xDE00.
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
    return out;
}

std::wstring WideFromTemplateText(const char* text) {
    std::wstring out;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        char32_t codePoint = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(*p), &codePoint)) codePoint = 0xFFFD;
        out += static_cast<wchar_t>(codePoint);
    }
    return out;
}

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        // The bounds test comes before the look at the next unit, so a high half at the very end
        // falls through to U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // half a pair is no character
        }
        char unit[kMaxUnitBytes];
        out.append(unit, EncodeCharacter(cp, PageEncoding::Utf8, unit));
    }
    return out;
}
