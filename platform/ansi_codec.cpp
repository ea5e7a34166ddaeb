// The parts of the codec that are the same on every system; the conversion
// from and to Windows-1252 is iconv's (ansi_codec_iconv.cpp) or, on
// Windows, the program's own table (win32/ansi_codec.cpp).
#include "platform/ansi_codec.h"

#include <cstdio>

namespace {
TextEncoding g_encoding = TextEncoding::Windows1252;
}  // namespace

void SetTextEncoding(TextEncoding encoding) {
    g_encoding = encoding;
}

TextEncoding CurrentTextEncoding() {
    return g_encoding;
}

std::size_t EncodeCharacter(char32_t codePoint, TextEncoding encoding, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    unsigned char byte = 0;
    if (encoding == TextEncoding::Utf8 && codePoint <= 0x10FFFF &&
        (codePoint < 0xD800 || codePoint > 0xDFFF)) {
        std::size_t length = codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (std::size_t i = length - 1; i > 0; --i) {
            out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
            codePoint >>= 6;
        }
        out[0] = static_cast<char>(kLead[length] | codePoint);
        return length;
    }
    if (encoding == TextEncoding::Windows1252 && CodePointToAnsi(codePoint, &byte) == 0) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    const int written =
        std::snprintf(out, kMaxUnitBytes, "&#%lu;", static_cast<unsigned long>(codePoint));
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

bool IsValidUtf8(const char* bytes, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        // The range the first continuation byte must lie in, which rules out
        // overlong forms, surrogates and code points above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (length - i - 1 < more) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}
