#include "engine/site_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_system.h"


namespace {

constexpr char kCtrlZ = '\x1A';

// The kind of encoding that a label names once trimmed and lower-cased, as
// browsers match it; false for a label they do not know.
bool EncodingOfLabel(std::string_view label, PageEncoding* encoding);

// The labels of every encoding browsers know besides UTF-8, windows-1252,
// UTF-16 and x-user-defined, sorted for the binary search.
constexpr std::string_view kOtherLabels[] = {
    "866",
    "arabic",
    "asmo-708",
    "big5",
    "big5-hkscs",
    "chinese",
    "cn-big5",
    "cp1250",
    "cp1251",
    "cp1253",
    "cp1254",
    "cp1255",
    "cp1256",
    "cp1257",
    "cp1258",
    "cp866",
    "csbig5",
    "cseuckr",
    "cseucpkdfmtjapanese",
    "csgb2312",
    "csibm866",
    "csiso2022jp",
    "csiso2022kr",
    "csiso58gb231280",
    "csiso88596e",
    "csiso88596i",
    "csiso88598e",
    "csiso88598i",
    "csisolatin2",
    "csisolatin3",
    "csisolatin4",
    "csisolatin5",
    "csisolatin6",
    "csisolatin9",
    "csisolatinarabic",
    "csisolatincyrillic",
    "csisolatingreek",
    "csisolatinhebrew",
    "cskoi8r",
    "csksc56011987",
    "csmacintosh",
    "csshiftjis",
    "cyrillic",
    "dos-874",
    "ecma-114",
    "ecma-118",
    "elot_928",
    "euc-jp",
    "euc-kr",
    "gb18030",
    "gb2312",
    "gb_2312",
    "gb_2312-80",
    "gbk",
    "greek",
    "greek8",
    "hebrew",
    "hz-gb-2312",
    "ibm866",
    "iso-2022-cn",
    "iso-2022-cn-ext",
    "iso-2022-jp",
    "iso-2022-kr",
    "iso-8859-10",
    "iso-8859-11",
    "iso-8859-13",
    "iso-8859-14",
    "iso-8859-15",
    "iso-8859-16",
    "iso-8859-2",
    "iso-8859-3",
    "iso-8859-4",
    "iso-8859-5",
    "iso-8859-6",
    "iso-8859-6-e",
    "iso-8859-6-i",
    "iso-8859-7",
    "iso-8859-8",
    "iso-8859-8-e",
    "iso-8859-8-i",
    "iso-8859-9",
    "iso-ir-101",
    "iso-ir-109",
    "iso-ir-110",
    "iso-ir-126",
    "iso-ir-127",
    "iso-ir-138",
    "iso-ir-144",
    "iso-ir-148",
    "iso-ir-149",
    "iso-ir-157",
    "iso-ir-58",
    "iso8859-10",
    "iso8859-11",
    "iso8859-13",
    "iso8859-14",
    "iso8859-15",
    "iso8859-2",
    "iso8859-3",
    "iso8859-4",
    "iso8859-5",
    "iso8859-6",
    "iso8859-7",
    "iso8859-8",
    "iso8859-9",
    "iso885910",
    "iso885911",
    "iso885913",
    "iso885914",
    "iso885915",
    "iso88592",
    "iso88593",
    "iso88594",
    "iso88595",
    "iso88596",
    "iso88597",
    "iso88598",
    "iso88599",
    "iso_8859-15",
    "iso_8859-2",
    "iso_8859-2:1987",
    "iso_8859-3",
    "iso_8859-3:1988",
    "iso_8859-4",
    "iso_8859-4:1988",
    "iso_8859-5",
    "iso_8859-5:1988",
    "iso_8859-6",
    "iso_8859-6:1987",
    "iso_8859-7",
    "iso_8859-7:1987",
    "iso_8859-8",
    "iso_8859-8:1988",
    "iso_8859-9",
    "iso_8859-9:1989",
    "koi",
    "koi8",
    "koi8-r",
    "koi8-ru",
    "koi8-u",
    "koi8_r",
    "korean",
    "ks_c_5601-1987",
    "ks_c_5601-1989",
    "ksc5601",
    "ksc_5601",
    "l2",
    "l3",
    "l4",
    "l5",
    "l6",
    "l9",
    "latin2",
    "latin3",
    "latin4",
    "latin5",
    "latin6",
    "logical",
    "mac",
    "macintosh",
    "ms932",
    "ms_kanji",
    "replacement",
    "shift-jis",
    "shift_jis",
    "sjis",
    "sun_eu_greek",
    "tis-620",
    "visual",
    "windows-1250",
    "windows-1251",
    "windows-1253",
    "windows-1254",
    "windows-1255",
    "windows-1256",
    "windows-1257",
    "windows-1258",
    "windows-31j",
    "windows-874",
    "windows-949",
    "x-cp1250",
    "x-cp1251",
    "x-cp1253",
    "x-cp1254",
    "x-cp1255",
    "x-cp1256",
    "x-cp1257",
    "x-cp1258",
    "x-euc-jp",
    "x-gbk",
    "x-mac-cyrillic",
    "x-mac-roman",
    "x-mac-ukrainian",
    "x-sjis",
    "x-x-big5",
};

static_assert(std::is_sorted(std::begin(kOtherLabels), std::end(kOtherLabels)));

constexpr std::string_view kUtf8Labels[] = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8",
};

// x-user-defined is read as windows-1252 where a page declares it.
constexpr std::string_view kWindows1252Labels[] = {
    "ansi_x3.4-1968",
    "ascii",
    "cp1252",
    "cp819",
    "csisolatin1",
    "ibm819",
    "iso-8859-1",
    "iso-ir-100",
    "iso8859-1",
    "iso88591",
    "iso_8859-1",
    "iso_8859-1:1987",
    "l1",
    "latin1",
    "us-ascii",
    "windows-1252",
    "x-cp1252",
    "x-user-defined",
};

constexpr std::string_view kUtf16Labels[] = {
    "csunicode",   "iso-10646-ucs-2", "ucs-2",    "unicode",  "unicodefeff",
    "unicodefffe", "utf-16",          "utf-16be", "utf-16le",
};

bool IsSpace(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

template <std::size_t N>
bool Contains(const std::string_view (&labels)[N], std::string_view label) {
    return std::find(std::begin(labels), std::end(labels), label) != std::end(labels);
}

// The browsers' prescan: a cursor over the window, with its steps.
class Prescan {
  public:
    Prescan(const unsigned char* bytes, std::size_t length) : p_(bytes), end_(length) {}

    bool Run(PageEncoding* found) {
        while (pos_ < end_) {
            if (StartsWith("<!--")) {
                SkipComment();
            } else if (StartsWithMeta()) {
                pos_ += 6;
                if (Meta(found)) return true;
            } else if (At(0) == '<' &&
                       (IsAsciiLetter(At(1)) || (At(1) == '/' && IsAsciiLetter(At(2))))) {
                SkipTag();
            } else if (At(0) == '<' && (At(1) == '!' || At(1) == '/' || At(1) == '?')) {
                SkipTo('>');
            } else {
                ++pos_;
            }
        }
        return false;
    }

  private:
    struct Attribute {
        std::string name;
        std::string value;
    };

    // The byte `ahead` places on, or 0 past the window's end (no step looks
    // for a NUL, so it only ends what is under way).
    unsigned char At(std::size_t ahead) const { return pos_ + ahead < end_ ? p_[pos_ + ahead] : 0; }
    bool AtEnd() const { return pos_ >= end_; }

    bool StartsWith(const char* text) const {
        for (std::size_t i = 0; text[i] != '\0'; ++i) {
            if (Lower(At(i)) != static_cast<unsigned char>(text[i])) return false;
        }
        return true;
    }

    bool StartsWithMeta() const {
        return StartsWith("<meta") && pos_ + 5 < end_ && (IsSpace(At(5)) || At(5) == '/');
    }

    // Past the first '>' after two hyphens, which may be the comment's own.
    void SkipComment() {
        pos_ += 2;
        while (pos_ + 2 < end_ &&
               !(p_[pos_] == '-' && p_[pos_ + 1] == '-' && p_[pos_ + 2] == '>')) {
            ++pos_;
        }
        pos_ += 3;
    }

    void SkipTo(unsigned char c) {
        while (!AtEnd() && p_[pos_] != c) ++pos_;
        ++pos_;
    }

    void SkipTag() {
        while (!AtEnd() && !IsSpace(p_[pos_]) && p_[pos_] != '>') ++pos_;
        Attribute attribute;
        while (GetAttribute(attribute)) {
        }
    }

    // One attribute of a tag; false at the tag's end or the window's.
    bool GetAttribute(Attribute& attribute) {
        attribute.name.clear();
        attribute.value.clear();
        while (!AtEnd() && (IsSpace(p_[pos_]) || p_[pos_] == '/')) ++pos_;
        if (AtEnd() || p_[pos_] == '>') return false;
        for (;; ++pos_) {
            if (AtEnd()) return false;
            const unsigned char c = p_[pos_];
            if (c == '=' && !attribute.name.empty()) {
                ++pos_;
                return GetValue(attribute);
            }
            if (IsSpace(c)) break;
            if (c == '/' || c == '>') return true;
            attribute.name += static_cast<char>(Lower(c));
        }
        while (!AtEnd() && IsSpace(p_[pos_])) ++pos_;
        if (AtEnd()) return false;
        if (p_[pos_] != '=') return true;
        ++pos_;
        return GetValue(attribute);
    }

    bool GetValue(Attribute& attribute) {
        while (!AtEnd() && IsSpace(p_[pos_])) ++pos_;
        if (AtEnd()) return false;
        const unsigned char first = p_[pos_];
        if (first == '"' || first == '\'') {
            for (++pos_; !AtEnd(); ++pos_) {
                if (p_[pos_] == first) {
                    ++pos_;
                    return true;
                }
                attribute.value += static_cast<char>(Lower(p_[pos_]));
            }
            return false;
        }
        if (first == '>') return true;
        for (; !AtEnd(); ++pos_) {
            if (IsSpace(p_[pos_]) || p_[pos_] == '>') return true;
            attribute.value += static_cast<char>(Lower(p_[pos_]));
        }
        return false;
    }

    // The attributes of one <meta>; true when they declare an encoding. A
    // tag that the window's end cuts declares nothing.
    bool Meta(PageEncoding* found) {
        std::vector<std::string> names;  // only the first of a name counts
        bool gotPragma = false;
        enum class Need { Unknown, Pragma, NoPragma } need = Need::Unknown;
        bool haveCharset = false;
        PageEncoding charset = PageEncoding::Windows1252;
        Attribute attribute;
        while (GetAttribute(attribute)) {
            if (std::find(names.begin(), names.end(), attribute.name) != names.end()) continue;
            names.push_back(attribute.name);
            if (attribute.name == "http-equiv") {
                if (attribute.value == "content-type") gotPragma = true;
            } else if (attribute.name == "content") {
                if (!haveCharset && EncodingInContent(attribute.value, &charset)) {
                    haveCharset = true;
                    need = Need::Pragma;
                }
            } else if (attribute.name == "charset") {
                haveCharset = EncodingOfLabel(attribute.value, &charset);
                need = Need::NoPragma;
            }
        }
        if (AtEnd() || need == Need::Unknown || (need == Need::Pragma && !gotPragma) ||
            !haveCharset) {
            return false;
        }
        // A page that says UTF-16 in ASCII bytes is not UTF-16.
        *found = charset == PageEncoding::Utf16 ? PageEncoding::Utf8 : charset;
        return true;
    }

    // The "charset=" of a content value, as browsers take it.
    static bool EncodingInContent(const std::string& content, PageEncoding* encoding) {
        std::size_t pos = 0;
        for (;;) {
            pos = content.find("charset", pos);
            if (pos == std::string::npos) return false;
            pos += 7;
            while (pos < content.size() && IsSpace(content[pos])) ++pos;
            if (pos < content.size() && content[pos] == '=') break;
        }
        ++pos;
        while (pos < content.size() && IsSpace(content[pos])) ++pos;
        if (pos == content.size()) return false;
        const char first = content[pos];
        if (first == '"' || first == '\'') {
            const std::size_t close = content.find(first, pos + 1);
            if (close == std::string::npos) return false;
            return EncodingOfLabel(std::string_view(content).substr(pos + 1, close - pos - 1),
                                   encoding);
        }
        std::size_t stop = pos;
        while (stop < content.size() && !IsSpace(content[stop]) && content[stop] != ';') ++stop;
        return EncodingOfLabel(std::string_view(content).substr(pos, stop - pos), encoding);
    }

    const unsigned char* p_;
    std::size_t end_;
    std::size_t pos_ = 0;
};

bool EncodingOfLabel(std::string_view label, PageEncoding* encoding) {
    while (!label.empty() && IsSpace(label.front())) label.remove_prefix(1);
    while (!label.empty() && IsSpace(label.back())) label.remove_suffix(1);
    std::string lower(label);
    for (char& c : lower) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
    if (Contains(kUtf8Labels, lower)) {
        *encoding = PageEncoding::Utf8;
    } else if (Contains(kWindows1252Labels, lower)) {
        *encoding = PageEncoding::Windows1252;
    } else if (Contains(kUtf16Labels, lower)) {
        *encoding = PageEncoding::Utf16;
    } else if (std::binary_search(std::begin(kOtherLabels), std::end(kOtherLabels),
                                  std::string_view(lower))) {
        *encoding = PageEncoding::AsciiCompatible;
    } else {
        return false;
    }
    return true;
}

}  // namespace

PageEncoding PrescanEncoding(const char* bytes, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return PageEncoding::Utf8;
    if (length >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
        return PageEncoding::Utf16;
    }
    PageEncoding found = PageEncoding::Windows1252;
    Prescan(p, std::min(length, kPrescanLength)).Run(&found);
    return found;
}

PageEncoding PrescanFile(int fd) {
    char start[kPrescanLength];
    const long got = ReadFileStart(fd, start, sizeof start);
    std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (const void* stop = std::memchr(start, kCtrlZ, length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(stop) - start);
    }
    return PrescanEncoding(start, length);
}

std::size_t ReplaceLineFeedMarkers(char* bytes, std::size_t length, PageEncoding encoding) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (encoding == PageEncoding::Utf8) {
            // C2 is never a continuation byte, so C2 A2 is always U+00A2.
            if (c == 0xC2 && i + 1 < length && static_cast<unsigned char>(bytes[i + 1]) == 0xA2) {
                bytes[out++] = '\n';
                ++i;
                continue;
            }
        } else if (c == kLineFeedMarker) {
            bytes[out++] = '\n';
            continue;
        }
        bytes[out++] = bytes[i];
    }
    return out;
}

int PageFileName(const char* path, std::size_t length, PageEncoding encoding, char* name,
                 std::size_t nameSize, std::size_t* nameLength) {
    if (encoding != PageEncoding::Utf8) {
        return Windows1252ToUtf8(path, length, name, nameSize, nameLength);
    }
    if (!IsValidUtf8(path, length) || length + 1 > nameSize) return 1;
    std::memcpy(name, path, length);
    name[length] = '\0';
    *nameLength = length;
    return 0;
}
