#include "platform/win32/text.h"

#include <cstdio>

#include "platform/win32/windows_1252.h"

std::wstring WideFromAnsi(const char* text) {
    std::wstring out;
    for (const char* p = text; *p != '\0'; ++p) {
        char32_t codePoint = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(*p), &codePoint)) codePoint = 0xFFFD;
        out += static_cast<wchar_t>(codePoint);
    }
    return out;
}

std::string AnsiFromWide(const wchar_t* text, std::size_t length, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // half a pair is no character
        }
        if (cp == U'\r' && i + 1 < length && text[i + 1] == L'\n') continue;
        char unit[16];
        int unitLength = 1;
        unsigned char byte = 0;
        if (cp == U'\n' || cp == 0x2028 || cp == 0x2029) {
            if (out.size() + 1 > maxBytes) break;
            out += '\r';
            unit[0] = '\n';
        } else if (UnicodeToWindows1252(cp, &byte)) {
            unit[0] = static_cast<char>(byte);
        } else {
            unitLength = std::snprintf(unit, sizeof unit, "&#%lu;", static_cast<unsigned long>(cp));
        }
        if (out.size() + static_cast<std::size_t>(unitLength) > maxBytes) break;
        out.append(unit, static_cast<std::size_t>(unitLength));
    }
    return out;
}
