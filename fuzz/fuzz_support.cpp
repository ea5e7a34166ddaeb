/*
 * Gives fuzz targets a scratch folder, a way to stop on a failed check, and plain models of the
 * engine's text handling to compare results with. The folder lives in two globals that
 * EnterSandbox fills once, so it has to run before the other sandbox functions. The models work on
 * whole strings in memory: typed text is decoded to code points and encoded again under a byte
 * limit, while an entry is split into the list of pieces expected from the composer.
 */
#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/entry_composer.h"
#include "engine/options.h"
#include "engine/site_encoding.h"

// std::abort runs no atexit handlers, so the sandbox of a failed run stays on disk for inspection.
void FuzzCheckFailed(const char* file, int line, const char* condition, const std::string& what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, what.c_str());
    std::abort();
}

namespace {
// Empty until EnterSandbox has made the folder, which is also how a repeated call knows to return
// at once.
std::string g_sandbox;
SiteFolder g_sandboxFolder;
}  // namespace

const SiteFolder& EnterSandbox() {
    if (!g_sandbox.empty()) return g_sandboxFolder;
    struct stat st;
    // /dev/shm is held in memory on Linux, which spares the disk; /tmp serves where it is absent.
    const char* base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/corvel-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's in pattern itself, hence the mutable data().
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, pattern);
    g_sandbox = pattern;
    FUZZ_CHECK(g_sandboxFolder.Open(g_sandbox.c_str()) == 0, g_sandbox);
    // Registered after g_sandbox was constructed, so it runs before that string is destroyed.
    std::atexit([] { RemoveTree(g_sandbox); });
    return g_sandboxFolder;
}

std::string InSandbox(const std::string& name) {
    return g_sandbox + "/" + name;
}

// Removes what is in the folder but not the folder itself, which g_sandboxFolder was opened on.
void ClearSandbox() {
    for (const std::string& name : ListDirectory(g_sandbox)) RemoveTree(InSandbox(name));
}

void WriteBytes(const char* name, const void* data, std::size_t size) {
    WriteFileBytes(InSandbox(name), std::string(static_cast<const char*>(data), size));
}

// Only the first NUL separates; later ones belong to the text. "Hi", NUL, "a" gives a headline of
// 2 bytes and a text of 1. Without a NUL, `out` is left untouched.
bool SplitEntry(const std::uint8_t* data, std::size_t size, EntryInput& out) {
    const char* const bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, '\0', size);
    if (nul == nullptr) return false;
    const std::size_t headline = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
    out.headline = {bytes, headline};
    out.text = {bytes + headline + 1, size - headline - 1};
    return true;
}

ModelOptions ModelReadOptions(const std::string& fileBytes, bool utf8Site) {
    const std::string text = ModelDecode(fileBytes);
    std::string values[5];
    std::size_t at = 0;
    for (std::string& value : values) {
        if (at >= text.size()) break;
        const std::size_t lf = text.find('\n', at);
        const std::size_t end = lf == std::string::npos ? text.size() : lf;
        value = text.substr(at, end - at);
        at = lf == std::string::npos ? text.size() : lf + 1;
    }
    // A byte order mark that an editor put before the first line.
    if (values[0].rfind("\xEF\xBB\xBF", 0) == 0) values[0].erase(0, 3);
    for (int i = 2; i < 5; ++i) {
        std::string replaced;
        // Each cent sign, two bytes in UTF-8, becomes a line feed. After the last one, cent is
        // npos and substr clamps the huge count to the rest of the value.
        for (std::size_t at = 0, cent;; at = cent + 2) {
            cent = values[i].find("\xC2\xA2", at);
            replaced += values[i].substr(at, cent - at);
            if (cent == std::string::npos) break;
            replaced += '\n';
        }
        if (!utf8Site) {
            std::replace(replaced.begin(), replaced.end(), static_cast<char>(kLineFeedMarker),
                         '\n');
        }
        values[i] = replaced;
    }
    return {values[0], values[1], values[2], values[3], values[4]};
}

namespace {

// The characters of `utf8`: a byte that starts no well-formed sequence is
// U+FFFD on its own.
std::u32string ModelDecodeUtf8(const std::string& utf8) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        // Length by the lead byte's top bits; a continuation byte or one from 0xF8 up gets 0 and
        // is refused below.
        std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
        char32_t cp = length == 1   ? c
                      : length == 2 ? (c & 0x1F)
                      : length == 3 ? (c & 0x0F)
                                    : (c & 0x07);
        bool ok = length > 0 && i + length <= n;
        for (std::size_t k = 1; ok && k < length; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The shortest form only, no surrogates, nothing above U+10FFFF.
        static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 AF decodes to 0x2F, below the least 0x80 for two bytes, so it is refused. Since only
        // one byte is then skipped, AF is judged anew and the pair gives two U+FFFD.
        ok = ok && cp >= kLeast[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!ok) {
            out += U'\xFFFD';
            ++i;
        } else {
            out += cp;
            i += length;
        }
    }
    return out;
}

// Expects a code point that ModelDecodeUtf8 let through and checks nothing itself. U+20AC takes
// the three-byte branch and gives E2 82 AC.
std::string ModelUtf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Windows-1252's byte for `cp`, or -1.
int ModelWindows1252(char32_t cp) {
    // Entry i belongs to byte 0x80 + i, and 0 marks a byte with no character. U+0080 to U+009F are
    // therefore not found and return -1.
    static const char32_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] != 0 && kHigh[i] == cp) return 0x80 + i;
    }
    return -1;
}

}  // namespace

// The limit counts encoded bytes, not characters: U+20AC costs 3 in UTF-8, 1 in Windows-1252, and
// 7 as "&#8364;" where the encoding lacks it.
std::string ModelTyped(const std::string& utf8, PageEncoding encoding, std::size_t limit) {
    const std::u32string chars = ModelDecodeUtf8(utf8);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        // The LF that follows writes both CR and LF, so keeping this CR would double it. A lone CR
        // passes through as an ordinary character.
        if (cp == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
        if (cp == U'\n' || cp == 0x2028 || cp == 0x2029) {
            // Two characters of the box; a cut may keep the CR alone.
            if (out.size() + 1 > limit) break;
            out += '\r';
            if (out.size() + 1 > limit) break;
            out += '\n';
            continue;
        }
        std::string unit;
        if (cp < 0x80) {
            unit = std::string(1, static_cast<char>(cp));
        } else if (encoding == PageEncoding::Utf8) {
            unit = ModelUtf8(cp);
        } else if (encoding == PageEncoding::Windows1252 && ModelWindows1252(cp) >= 0) {
            unit = std::string(1, static_cast<char>(ModelWindows1252(cp)));
        } else {
            unit = "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
        }
        // A character goes in whole or ends the text; stopping, not skipping, keeps a shorter
        // later one from slipping in.
        if (out.size() + unit.size() > limit) break;
        out += unit;
    }
    return out;
}

// Typed text loses every C0 control byte but tab, CR and LF.
std::string WithoutControls(const std::string& typed) {
    std::string kept;
    for (const char c : typed) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the comparison,
        // losing all non-ASCII text.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 || c == '\t' || c == '\r' || c == '\n') kept += c;
    }
    return kept;
}

// The headline on one line: each CR LF, lone CR and lone LF a space.
std::string OnOneLine(const std::string& headline) {
    std::string line;
    for (std::size_t i = 0; i < headline.size(); ++i) {
        // Steps onto the LF of a pair, so that the two give one space.
        if (headline.compare(i, 2, "\r\n") == 0) ++i;
        line += headline[i] == '\r' || headline[i] == '\n' ? ' ' : headline[i];
    }
    return line;
}

// Empty pieces are listed too, so there are at least five. Body "a\r\n\r\nb" gives eight: the two
// fragments around the headline, the headline, "a", kLineBreak, paragraphBreak, "b" and
// afterEntry.
std::vector<std::string> ModelEntry(const ModelOptions& options, const std::string& headline,
                                    const std::string& body) {
    // Controls go first: a CR and LF with a control byte between them then meet and become one
    // space, not two.
    std::vector<std::string> pieces{options.beforeHeadline, OnOneLine(WithoutControls(headline)),
                                    options.afterHeadline};
    // Lines end at a CR, with the LF after it when there is one.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t cr; (cr = body.find('\r', start)) != std::string::npos;) {
        // Stripped after the split, so a line of nothing but control bytes counts as blank.
        lines.push_back(WithoutControls(body.substr(start, cr - start)));
        start = cr + 1 < body.size() && body[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    bool afterBlank = false;
    for (const std::string& line : lines) {
        if (!line.empty()) {
            pieces.push_back(line);
            pieces.push_back(kLineBreak);
        } else {
            // The first blank line of a run gives paragraphBreak alone; each further one puts
            // kLineBreak before it.
            if (afterBlank) pieces.push_back(kLineBreak);
            pieces.push_back(options.paragraphBreak);
        }
        afterBlank = line.empty();
    }
    // What follows the last CR gets no kLineBreak, and is an empty piece when the body ends in a
    // line end.
    pieces.push_back(WithoutControls(body.substr(start)));
    pieces.push_back(options.afterEntry);
    return pieces;
}
