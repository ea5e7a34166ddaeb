#include "engine/text_encoding.h"

#include <cstdio>

namespace {

// 0x80 to 0x9F; 0 where the byte has no character. Every other byte is the
// code point of the same value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char32_t kReplacement = 0xFFFD;

// The UTF-8 of `codePoint` (a scalar value) into `out`; gives its length.
std::size_t PutUtf8(char32_t codePoint, char* out) {
    const std::size_t length = codePoint < 0x80      ? 1
                               : codePoint < 0x800   ? 2
                               : codePoint < 0x10000 ? 3
                                                     : 4;
    if (length == 1) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Filled from the last byte back, six bits at a time, so that what remains fits beside the
    // lead mark: U+20AC gives AC, then 82, then E2.
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    out[0] = static_cast<char>(kLead[length] | codePoint);
    return length;
}

// The number of bytes of the well-formed UTF-8 character at the start of
// `p` (`left` bytes), or 0.
std::size_t Utf8Length(const unsigned char* p, std::size_t left) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t more = 0;
    // The range the first continuation byte must lie in, which rules out
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII; they end in the 0 below, as do stray
    // continuation bytes and F5 upwards.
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
        return 0;
    }
    // The length test comes first, so p[1] is read only if it is there. `left` must be at least 1:
    // from 0 the subtraction would wrap.
    if (left - 1 < more || p[1] < low || p[1] > high) return 0;
    for (std::size_t k = 2; k <= more; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
    }
    return more + 1;
}

}  // namespace

bool Windows1252ToUnicode(unsigned char byte, char32_t* codePoint) {
    if (byte < 0x80 || byte > 0x9F) {
        *codePoint = byte;
        return true;
    }
    const char16_t mapped = kHighControls[byte - 0x80];
    // On failure `*codePoint` keeps its old value.
    if (mapped == 0) return false;
    *codePoint = mapped;
    return true;
}

bool UnicodeToWindows1252(char32_t codePoint, unsigned char* byte) {
    // U+0080 to U+009F are left to the table, where nothing matches them, so they have no byte.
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

bool IsValidUtf8(const char* bytes, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length;) {
        const std::size_t step = Utf8Length(p + i, length - i);
        if (step == 0) return false;
        i += step;
    }
    return true;
}

char32_t NextCodePoint(std::string_view text, std::size_t* at) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + *at;
    const std::size_t step = Utf8Length(p, text.size() - *at);
    if (step == 0) {
        // A malformed sequence costs one byte, so a caller's loop still moves on: E2 82 41 gives
        // two replacement characters, then "A". `*at` must lie before the end of the text.
        ++*at;
        return kReplacement;
    }
    *at += step;
    if (step == 1) return p[0];
    static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t codePoint = p[0] & kLeadMask[step];
    for (std::size_t k = 1; k < step; ++k) codePoint = (codePoint << 6) | (p[k] & 0x3F);
    return codePoint;
}

std::size_t EncodeCharacter(char32_t codePoint, PageEncoding encoding, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    unsigned char byte = 0;
    // Surrogates and values above U+10FFFF have no UTF-8 and fall through to the reference.
    if (encoding == PageEncoding::Utf8 && codePoint <= 0x10FFFF &&
        (codePoint < 0xD800 || codePoint > 0xDFFF)) {
        return PutUtf8(codePoint, out);
    }
    if (encoding == PageEncoding::Windows1252 && UnicodeToWindows1252(codePoint, &byte)) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    // U+4E2D becomes "&#20013;" in a Windows-1252 page. The closing NUL is written too but not
    // counted, so `out` needs room for kMaxUnitBytes even for a short result.
    const int written =
        std::snprintf(out, kMaxUnitBytes, "&#%lu;", static_cast<unsigned long>(codePoint));
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

namespace {

bool IsLineBreak(char32_t cp) {
    return cp == U'\n' || cp == 0x2028 || cp == 0x2029;
}

// The bytes of one typed character in `encoding`: a line break is CR LF in
// the text and one space in the headline, where a lone CR is a break too.
std::size_t TypedUnit(char32_t cp, PageEncoding encoding, TypedBox box, char* unit) {
    if (box == TypedBox::Headline && (cp == U'\r' || IsLineBreak(cp))) {
        unit[0] = ' ';
        return 1;
    }
    if (IsLineBreak(cp)) {
        unit[0] = '\r';
        unit[1] = '\n';
        return 2;
    }
    return EncodeCharacter(cp, encoding, unit);
}

// The next typed character at `*at`; a CR LF pair from pasted text is one
// break, given as LF.
char32_t NextTyped(std::string_view utf8, std::size_t* at) {
    const char32_t cp = NextCodePoint(utf8, at);
    if (cp == U'\r' && *at < utf8.size() && utf8[*at] == '\n') {
        ++*at;
        return U'\n';
    }
    return cp;
}

}  // namespace

std::size_t EncodeTypedText(std::string_view utf8, PageEncoding encoding, char* out,
                            std::size_t maxBytes, TypedBox box, std::size_t* charactersPast) {
    std::size_t used = 0;
    std::size_t past = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t cp = NextTyped(utf8, &at);
        // Once one character is past the limit, every later one is too.
        if (past > 0) {
            ++past;
            continue;
        }
        char unit[kMaxUnitBytes];
        const std::size_t unitLength = TypedUnit(cp, encoding, box, unit);
        if (used + unitLength > maxBytes) {
            // CR and LF are two characters of the text box: a cut may fall
            // between them.
            if (unitLength == 2 && unit[0] == '\r' && used < maxBytes) out[used++] = '\r';
            if (charactersPast == nullptr) break;
            past = 1;
            continue;
        }
        for (std::size_t k = 0; k < unitLength; ++k) out[used++] = unit[k];
    }
    out[used] = '\0';
    if (charactersPast != nullptr) *charactersPast = past;
    return used;
}

int Windows1252ToUtf8(const char* in, std::size_t length, char* out, std::size_t outSize,
                      std::size_t* outLength) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(in[i]), &cp)) return 1;
        char bytes[4];
        const std::size_t count = PutUtf8(cp, bytes);
        // The extra 1 reserves the NUL: the three bytes of U+20AC fit an `outSize` of 4 but not 3.
        // On failure `out` may hold a partial result without a NUL, and `*outLength` is not set.
        if (n + count + 1 > outSize) return 1;
        for (std::size_t k = 0; k < count; ++k) out[n++] = bytes[k];
    }
    // Reached with size 0 only for empty input, which still needs its NUL.
    if (outSize == 0) return 1;
    out[n] = '\0';
    *outLength = n;
    return 0;
}

std::string ToDisplayUtf8(std::string_view bytes, PageEncoding encoding) {
    std::string out;
    char unit[4];
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t cp = kReplacement;
        // Every encoding but UTF-8 is shown as Windows-1252. Both branches advance `at`, and bytes
        // without a character show as U+FFFD.
        if (encoding == PageEncoding::Utf8) {
            cp = NextCodePoint(bytes, &at);
        } else if (!Windows1252ToUnicode(static_cast<unsigned char>(bytes[at++]), &cp)) {
            cp = kReplacement;
        }
        out.append(unit, PutUtf8(cp, unit));
    }
    return out;
}
