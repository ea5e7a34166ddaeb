// The conversions of ansi_codec.h between Windows-1252 and Unicode, through
// glibc's iconv.
#include <iconv.h>

#include "platform/ansi_codec.h"

namespace {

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
