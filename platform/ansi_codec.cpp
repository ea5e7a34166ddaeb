#include "platform/ansi_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

TextEncoding g_encoding = TextEncoding::Windows1252;

// One converter per direction for the life of the program; iconv_open is
// costly and the program converts only a few short texts.
class Converter {
  public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input or nothing. Gives the bytes written, or -1.
    long Convert(const char* in, std::size_t length, char* out, std::size_t outSize) {
        if (!Ok()) return -1;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        char* src = const_cast<char*>(in);
        std::size_t srcLeft = length;
        char* dst = out;
        std::size_t dstLeft = outSize;
        if (iconv(handle_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
            return -1;
        }
        if (iconv(handle_, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
            return -1;
        }
        return static_cast<long>(dst - out);
    }

  private:
    iconv_t handle_;
};

Converter& ToUtf8() {
    static Converter converter("UTF-8", "WINDOWS-1252");
    return converter;
}

Converter& FromUtf32() {
    static Converter converter("WINDOWS-1252", "UTF-32LE");
    return converter;
}

}  // namespace

int AnsiToUtf8(const char* in, std::size_t length, char* out, std::size_t outSize,
               std::size_t* outLength) {
    if (outSize == 0) return 1;
    const long written = ToUtf8().Convert(in, length, out, outSize - 1);
    if (written < 0) return 1;
    out[written] = '\0';
    *outLength = static_cast<std::size_t>(written);
    return 0;
}

int CodePointToAnsi(char32_t codePoint, unsigned char* byte) {
    // Code points below 0x80 are the same in both; no converter needed.
    if (codePoint < 0x80) {
        *byte = static_cast<unsigned char>(codePoint);
        return 0;
    }
    const unsigned char in[4] = {
        static_cast<unsigned char>(codePoint & 0xFF),
        static_cast<unsigned char>((codePoint >> 8) & 0xFF),
        static_cast<unsigned char>((codePoint >> 16) & 0xFF),
        static_cast<unsigned char>((codePoint >> 24) & 0xFF),
    };
    char out[4];
    const long written =
        FromUtf32().Convert(reinterpret_cast<const char*>(in), sizeof in, out, sizeof out);
    if (written != 1) return 1;
    *byte = static_cast<unsigned char>(out[0]);
    return 0;
}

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
