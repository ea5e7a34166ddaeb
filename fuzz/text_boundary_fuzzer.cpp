// What the form hands over of a fuzzed typed text: the first byte picks
// the site's encoding, the next two the byte limit, the rest is the text as
// the window system gives it (UTF-8, or anything a stray byte makes of it).
// Whatever the text, the bytes must stay within the limit, be valid UTF-8 in
// a UTF-8 site, hold no cut "&#N;", and decode back to a prefix of the text
// with its line breaks as CR LF.
#include <string>

#include "engine/text_encoding.h"
#include "fuzz/fuzz_support.h"

namespace {

// The text's characters, each line break as CR LF and a CR LF pair as one,
// as UTF-8: what decoding the site's bytes must give a prefix of.
std::u32string Expected(const std::string& utf8) {
    std::u32string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, &at);
        if (cp == U'\r' && at < utf8.size() && utf8[at] == '\n') continue;
        if (cp == U'\n' || cp == 0x2028 || cp == 0x2029) {
            out += U"\r\n";
        } else {
            out += cp;
        }
    }
    return out;
}

// The bytes that stand for `cp` as itself in a site of `encoding`; "" where
// only a reference can.
std::string Literal(char32_t cp, PageEncoding encoding) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    char unit[kMaxUnitBytes];
    unsigned char byte = 0;
    if (encoding == PageEncoding::Utf8)
        return std::string(unit, EncodeCharacter(cp, encoding, unit));
    if (encoding == PageEncoding::Windows1252 && UnicodeToWindows1252(cp, &byte)) {
        return std::string(1, static_cast<char>(byte));
    }
    return "";
}

// Walks the site's bytes along the typed characters: each must stand there
// whole, as itself or as its reference, until the bytes end. Gives "" or
// what went wrong.
std::string ReadsBackAsAPrefix(const std::string& bytes, const std::u32string& typed,
                               PageEncoding encoding) {
    std::size_t at = 0;
    for (const char32_t cp : typed) {
        if (at == bytes.size()) return "";
        const std::string literal = Literal(cp, encoding);
        const std::string reference = "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
        if (!literal.empty() && bytes.compare(at, literal.size(), literal) == 0) {
            at += literal.size();
        } else if (bytes.compare(at, reference.size(), reference) == 0) {
            at += reference.size();
        } else {
            return "a cut or stray unit at byte " + std::to_string(at);
        }
    }
    return at == bytes.size() ? "" : "bytes beyond what was typed";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return -1;
    static constexpr PageEncoding kEncodings[] = {PageEncoding::Windows1252, PageEncoding::Utf8,
                                                  PageEncoding::AsciiCompatible};
    const PageEncoding encoding = kEncodings[data[0] % 3];
    const std::size_t limit = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % 5000;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    std::string bytes(limit + 1, '\x55');
    const std::size_t length = EncodeTypedText(text, encoding, bytes.data(), limit);
    FUZZ_CHECK(length <= limit, "over the limit");
    FUZZ_CHECK(bytes[length] == '\0', "no terminator");
    bytes.resize(length);
    if (encoding == PageEncoding::Utf8) {
        FUZZ_CHECK(IsValidUtf8(bytes.data(), bytes.size()), "no UTF-8 in a UTF-8 site");
    }
    const std::string wrong = ReadsBackAsAPrefix(bytes, Expected(text), encoding);
    FUZZ_CHECK(wrong.empty(), wrong);
    // The model agrees byte for byte.
    FUZZ_CHECK(bytes == ModelTyped(text, encoding, limit), "differs from the model");
    return 0;
}
