/*
 * Tells a page's encoding from its first bytes, and brings line-feed markers and the page's file
 * name into the form that an encoding calls for. PrescanFile reads the start of a file and hands
 * it to PrescanEncoding, which goes by a byte order mark, else by the first meta tag that Prescan
 * accepts, else takes Windows-1252. Labels found on the way go through EncodingOfLabel, a binary
 * search in a table whose order is checked at compile time. Nothing is kept between calls: the
 * caller passes the encoding on to the last two functions.
 */
#include "engine/site_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "engine/file_system.h"

namespace {

// PrescanFile takes the text to end at the first such byte, so a declaration after it has no
// effect.
constexpr char kCtrlZ = '\x1A';

// Labels must be in lower case, because EqualsLower folds only the text looked up: an entry with a
// capital would never match.
struct Label {
    std::string_view label;
    PageEncoding kind;
};

// Every label browsers know, with the kind of the encoding it names, sorted
// for the one binary search: the labels of encodings.json in whatwg/encoding
// at commit a985b62a9b45c17da3e17a9f0a0b4e30c34c4a8a. x-user-defined is
// read as windows-1252 where a page declares it, and every encoding but
// UTF-8, windows-1252 and UTF-16 is "another".
constexpr Label kLabels[] = {
    {"866", PageEncoding::AsciiCompatible},
    {"ansi_x3.4-1968", PageEncoding::Windows1252},
    {"arabic", PageEncoding::AsciiCompatible},
    {"ascii", PageEncoding::Windows1252},
    {"asmo-708", PageEncoding::AsciiCompatible},
    {"big5", PageEncoding::AsciiCompatible},
    {"big5-hkscs", PageEncoding::AsciiCompatible},
    {"chinese", PageEncoding::AsciiCompatible},
    {"cn-big5", PageEncoding::AsciiCompatible},
    {"cp1250", PageEncoding::AsciiCompatible},
    {"cp1251", PageEncoding::AsciiCompatible},
    {"cp1252", PageEncoding::Windows1252},
    {"cp1253", PageEncoding::AsciiCompatible},
    {"cp1254", PageEncoding::AsciiCompatible},
    {"cp1255", PageEncoding::AsciiCompatible},
    {"cp1256", PageEncoding::AsciiCompatible},
    {"cp1257", PageEncoding::AsciiCompatible},
    {"cp1258", PageEncoding::AsciiCompatible},
    {"cp819", PageEncoding::Windows1252},
    {"cp866", PageEncoding::AsciiCompatible},
    {"csbig5", PageEncoding::AsciiCompatible},
    {"cseuckr", PageEncoding::AsciiCompatible},
    {"cseucpkdfmtjapanese", PageEncoding::AsciiCompatible},
    {"csgb2312", PageEncoding::AsciiCompatible},
    {"csibm866", PageEncoding::AsciiCompatible},
    {"csiso2022jp", PageEncoding::AsciiCompatible},
    {"csiso2022kr", PageEncoding::AsciiCompatible},
    {"csiso58gb231280", PageEncoding::AsciiCompatible},
    {"csiso88596e", PageEncoding::AsciiCompatible},
    {"csiso88596i", PageEncoding::AsciiCompatible},
    {"csiso88598e", PageEncoding::AsciiCompatible},
    {"csiso88598i", PageEncoding::AsciiCompatible},
    {"csisolatin1", PageEncoding::Windows1252},
    {"csisolatin2", PageEncoding::AsciiCompatible},
    {"csisolatin3", PageEncoding::AsciiCompatible},
    {"csisolatin4", PageEncoding::AsciiCompatible},
    {"csisolatin5", PageEncoding::AsciiCompatible},
    {"csisolatin6", PageEncoding::AsciiCompatible},
    {"csisolatin9", PageEncoding::AsciiCompatible},
    {"csisolatinarabic", PageEncoding::AsciiCompatible},
    {"csisolatincyrillic", PageEncoding::AsciiCompatible},
    {"csisolatingreek", PageEncoding::AsciiCompatible},
    {"csisolatinhebrew", PageEncoding::AsciiCompatible},
    {"cskoi8r", PageEncoding::AsciiCompatible},
    {"csksc56011987", PageEncoding::AsciiCompatible},
    {"csmacintosh", PageEncoding::AsciiCompatible},
    {"csshiftjis", PageEncoding::AsciiCompatible},
    {"csunicode", PageEncoding::Utf16},
    {"cyrillic", PageEncoding::AsciiCompatible},
    {"dos-874", PageEncoding::AsciiCompatible},
    {"ecma-114", PageEncoding::AsciiCompatible},
    {"ecma-118", PageEncoding::AsciiCompatible},
    {"elot_928", PageEncoding::AsciiCompatible},
    {"euc-jp", PageEncoding::AsciiCompatible},
    {"euc-kr", PageEncoding::AsciiCompatible},
    {"gb18030", PageEncoding::AsciiCompatible},
    {"gb2312", PageEncoding::AsciiCompatible},
    {"gb_2312", PageEncoding::AsciiCompatible},
    {"gb_2312-80", PageEncoding::AsciiCompatible},
    {"gbk", PageEncoding::AsciiCompatible},
    {"greek", PageEncoding::AsciiCompatible},
    {"greek8", PageEncoding::AsciiCompatible},
    {"hebrew", PageEncoding::AsciiCompatible},
    {"hz-gb-2312", PageEncoding::AsciiCompatible},
    {"ibm819", PageEncoding::Windows1252},
    {"ibm866", PageEncoding::AsciiCompatible},
    {"iso-10646-ucs-2", PageEncoding::Utf16},
    {"iso-2022-cn", PageEncoding::AsciiCompatible},
    {"iso-2022-cn-ext", PageEncoding::AsciiCompatible},
    {"iso-2022-jp", PageEncoding::AsciiCompatible},
    {"iso-2022-kr", PageEncoding::AsciiCompatible},
    {"iso-8859-1", PageEncoding::Windows1252},
    {"iso-8859-10", PageEncoding::AsciiCompatible},
    {"iso-8859-11", PageEncoding::AsciiCompatible},
    {"iso-8859-13", PageEncoding::AsciiCompatible},
    {"iso-8859-14", PageEncoding::AsciiCompatible},
    {"iso-8859-15", PageEncoding::AsciiCompatible},
    {"iso-8859-16", PageEncoding::AsciiCompatible},
    {"iso-8859-2", PageEncoding::AsciiCompatible},
    {"iso-8859-3", PageEncoding::AsciiCompatible},
    {"iso-8859-4", PageEncoding::AsciiCompatible},
    {"iso-8859-5", PageEncoding::AsciiCompatible},
    {"iso-8859-6", PageEncoding::AsciiCompatible},
    {"iso-8859-6-e", PageEncoding::AsciiCompatible},
    {"iso-8859-6-i", PageEncoding::AsciiCompatible},
    {"iso-8859-7", PageEncoding::AsciiCompatible},
    {"iso-8859-8", PageEncoding::AsciiCompatible},
    {"iso-8859-8-e", PageEncoding::AsciiCompatible},
    {"iso-8859-8-i", PageEncoding::AsciiCompatible},
    {"iso-8859-9", PageEncoding::AsciiCompatible},
    {"iso-ir-100", PageEncoding::Windows1252},
    {"iso-ir-101", PageEncoding::AsciiCompatible},
    {"iso-ir-109", PageEncoding::AsciiCompatible},
    {"iso-ir-110", PageEncoding::AsciiCompatible},
    {"iso-ir-126", PageEncoding::AsciiCompatible},
    {"iso-ir-127", PageEncoding::AsciiCompatible},
    {"iso-ir-138", PageEncoding::AsciiCompatible},
    {"iso-ir-144", PageEncoding::AsciiCompatible},
    {"iso-ir-148", PageEncoding::AsciiCompatible},
    {"iso-ir-149", PageEncoding::AsciiCompatible},
    {"iso-ir-157", PageEncoding::AsciiCompatible},
    {"iso-ir-58", PageEncoding::AsciiCompatible},
    {"iso8859-1", PageEncoding::Windows1252},
    {"iso8859-10", PageEncoding::AsciiCompatible},
    {"iso8859-11", PageEncoding::AsciiCompatible},
    {"iso8859-13", PageEncoding::AsciiCompatible},
    {"iso8859-14", PageEncoding::AsciiCompatible},
    {"iso8859-15", PageEncoding::AsciiCompatible},
    {"iso8859-2", PageEncoding::AsciiCompatible},
    {"iso8859-3", PageEncoding::AsciiCompatible},
    {"iso8859-4", PageEncoding::AsciiCompatible},
    {"iso8859-5", PageEncoding::AsciiCompatible},
    {"iso8859-6", PageEncoding::AsciiCompatible},
    {"iso8859-7", PageEncoding::AsciiCompatible},
    {"iso8859-8", PageEncoding::AsciiCompatible},
    {"iso8859-9", PageEncoding::AsciiCompatible},
    {"iso88591", PageEncoding::Windows1252},
    {"iso885910", PageEncoding::AsciiCompatible},
    {"iso885911", PageEncoding::AsciiCompatible},
    {"iso885913", PageEncoding::AsciiCompatible},
    {"iso885914", PageEncoding::AsciiCompatible},
    {"iso885915", PageEncoding::AsciiCompatible},
    {"iso88592", PageEncoding::AsciiCompatible},
    {"iso88593", PageEncoding::AsciiCompatible},
    {"iso88594", PageEncoding::AsciiCompatible},
    {"iso88595", PageEncoding::AsciiCompatible},
    {"iso88596", PageEncoding::AsciiCompatible},
    {"iso88597", PageEncoding::AsciiCompatible},
    {"iso88598", PageEncoding::AsciiCompatible},
    {"iso88599", PageEncoding::AsciiCompatible},
    {"iso_8859-1", PageEncoding::Windows1252},
    {"iso_8859-15", PageEncoding::AsciiCompatible},
    {"iso_8859-1:1987", PageEncoding::Windows1252},
    {"iso_8859-2", PageEncoding::AsciiCompatible},
    {"iso_8859-2:1987", PageEncoding::AsciiCompatible},
    {"iso_8859-3", PageEncoding::AsciiCompatible},
    {"iso_8859-3:1988", PageEncoding::AsciiCompatible},
    {"iso_8859-4", PageEncoding::AsciiCompatible},
    {"iso_8859-4:1988", PageEncoding::AsciiCompatible},
    {"iso_8859-5", PageEncoding::AsciiCompatible},
    {"iso_8859-5:1988", PageEncoding::AsciiCompatible},
    {"iso_8859-6", PageEncoding::AsciiCompatible},
    {"iso_8859-6:1987", PageEncoding::AsciiCompatible},
    {"iso_8859-7", PageEncoding::AsciiCompatible},
    {"iso_8859-7:1987", PageEncoding::AsciiCompatible},
    {"iso_8859-8", PageEncoding::AsciiCompatible},
    {"iso_8859-8:1988", PageEncoding::AsciiCompatible},
    {"iso_8859-9", PageEncoding::AsciiCompatible},
    {"iso_8859-9:1989", PageEncoding::AsciiCompatible},
    {"koi", PageEncoding::AsciiCompatible},
    {"koi8", PageEncoding::AsciiCompatible},
    {"koi8-r", PageEncoding::AsciiCompatible},
    {"koi8-ru", PageEncoding::AsciiCompatible},
    {"koi8-u", PageEncoding::AsciiCompatible},
    {"koi8_r", PageEncoding::AsciiCompatible},
    {"korean", PageEncoding::AsciiCompatible},
    {"ks_c_5601-1987", PageEncoding::AsciiCompatible},
    {"ks_c_5601-1989", PageEncoding::AsciiCompatible},
    {"ksc5601", PageEncoding::AsciiCompatible},
    {"ksc_5601", PageEncoding::AsciiCompatible},
    {"l1", PageEncoding::Windows1252},
    {"l2", PageEncoding::AsciiCompatible},
    {"l3", PageEncoding::AsciiCompatible},
    {"l4", PageEncoding::AsciiCompatible},
    {"l5", PageEncoding::AsciiCompatible},
    {"l6", PageEncoding::AsciiCompatible},
    {"l9", PageEncoding::AsciiCompatible},
    {"latin1", PageEncoding::Windows1252},
    {"latin2", PageEncoding::AsciiCompatible},
    {"latin3", PageEncoding::AsciiCompatible},
    {"latin4", PageEncoding::AsciiCompatible},
    {"latin5", PageEncoding::AsciiCompatible},
    {"latin6", PageEncoding::AsciiCompatible},
    {"logical", PageEncoding::AsciiCompatible},
    {"mac", PageEncoding::AsciiCompatible},
    {"macintosh", PageEncoding::AsciiCompatible},
    {"ms932", PageEncoding::AsciiCompatible},
    {"ms_kanji", PageEncoding::AsciiCompatible},
    {"replacement", PageEncoding::AsciiCompatible},
    {"shift-jis", PageEncoding::AsciiCompatible},
    {"shift_jis", PageEncoding::AsciiCompatible},
    {"sjis", PageEncoding::AsciiCompatible},
    {"sun_eu_greek", PageEncoding::AsciiCompatible},
    {"tis-620", PageEncoding::AsciiCompatible},
    {"ucs-2", PageEncoding::Utf16},
    {"unicode", PageEncoding::Utf16},
    {"unicode-1-1-utf-8", PageEncoding::Utf8},
    {"unicode11utf8", PageEncoding::Utf8},
    {"unicode20utf8", PageEncoding::Utf8},
    {"unicodefeff", PageEncoding::Utf16},
    {"unicodefffe", PageEncoding::Utf16},
    {"us-ascii", PageEncoding::Windows1252},
    {"utf-16", PageEncoding::Utf16},
    {"utf-16be", PageEncoding::Utf16},
    {"utf-16le", PageEncoding::Utf16},
    {"utf-8", PageEncoding::Utf8},
    {"utf8", PageEncoding::Utf8},
    {"visual", PageEncoding::AsciiCompatible},
    {"windows-1250", PageEncoding::AsciiCompatible},
    {"windows-1251", PageEncoding::AsciiCompatible},
    {"windows-1252", PageEncoding::Windows1252},
    {"windows-1253", PageEncoding::AsciiCompatible},
    {"windows-1254", PageEncoding::AsciiCompatible},
    {"windows-1255", PageEncoding::AsciiCompatible},
    {"windows-1256", PageEncoding::AsciiCompatible},
    {"windows-1257", PageEncoding::AsciiCompatible},
    {"windows-1258", PageEncoding::AsciiCompatible},
    {"windows-31j", PageEncoding::AsciiCompatible},
    {"windows-874", PageEncoding::AsciiCompatible},
    {"windows-949", PageEncoding::AsciiCompatible},
    {"x-cp1250", PageEncoding::AsciiCompatible},
    {"x-cp1251", PageEncoding::AsciiCompatible},
    {"x-cp1252", PageEncoding::Windows1252},
    {"x-cp1253", PageEncoding::AsciiCompatible},
    {"x-cp1254", PageEncoding::AsciiCompatible},
    {"x-cp1255", PageEncoding::AsciiCompatible},
    {"x-cp1256", PageEncoding::AsciiCompatible},
    {"x-cp1257", PageEncoding::AsciiCompatible},
    {"x-cp1258", PageEncoding::AsciiCompatible},
    {"x-euc-jp", PageEncoding::AsciiCompatible},
    {"x-gbk", PageEncoding::AsciiCompatible},
    {"x-mac-cyrillic", PageEncoding::AsciiCompatible},
    {"x-mac-roman", PageEncoding::AsciiCompatible},
    {"x-mac-ukrainian", PageEncoding::AsciiCompatible},
    {"x-sjis", PageEncoding::AsciiCompatible},
    {"x-unicode20utf8", PageEncoding::Utf8},
    {"x-user-defined", PageEncoding::Windows1252},
    {"x-x-big5", PageEncoding::AsciiCompatible},
};

// Runs at compile time, so a misplaced entry stops the build instead of making the binary search
// miss labels. The strict comparison rejects duplicates too. The order is by bytes, a prefix
// first: "iso_8859-1", then "iso_8859-15", then "iso_8859-1:1987", since '5' is 35 in hex and ':'
// is 3A.
constexpr bool LabelsSorted() {
    for (std::size_t i = 1; i < std::size(kLabels); ++i) {
        if (!(kLabels[i - 1].label < kLabels[i].label)) return false;
    }
    return true;
}
static_assert(LabelsSorted());

// The five bytes HTML counts as white space. Unlike isspace, this leaves out the vertical tab, 0B,
// and does not depend on the locale.
bool IsSpace(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds A to Z alone, by adding 32: 'M', 4D in hex, gives 'm', 6D. Bytes from 80 up pass
// unchanged, whatever the locale.
unsigned char Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool IsSpaceChar(char c) {
    return IsSpace(static_cast<unsigned char>(c));
}

char LowerChar(char c) {
    return static_cast<char>(Lower(static_cast<unsigned char>(c)));
}

// Compares without regard to ASCII case.
bool EqualsLower(std::string_view text, std::string_view lower) {
    // The sizes are compared first because std::equal is given no end for `lower` and could read
    // past it. Only `text` is folded, so `lower` must already be lower case.
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(),
                      [](char a, char b) { return LowerChar(a) == b; });
}

// `a` before `b`, both lower-cased, for the binary search.
bool LowerBefore(std::string_view a, std::string_view b) {
    // Bytes are compared as unsigned, which is the order string_view's own comparison gives in
    // LabelsSorted. With a signed char, bytes from 80 up would sort before ASCII and the two
    // orders would differ.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(LowerChar(x)) < static_cast<unsigned char>(LowerChar(y));
    });
}

// The browsers' prescan: a cursor over the window, with its steps. Names
// and values are views of the window's bytes, compared without regard to
// case, so the prescan takes no memory.
class Prescan {
  public:
    // Keeps only the pointer: the bytes must stay in place while the object is in use.
    Prescan(const unsigned char* bytes, std::size_t length) : p_(bytes), end_(length) {}

    // Walks the window until a meta tag declares an encoding and returns true then; at the
    // window's end it returns false with *found untouched. The order of the tests matters: a
    // comment must be known before the general "<!" case, which would end it at its first '>', and
    // meta before the other tags, whose test it would pass as well.
    bool Run(PageEncoding* found) {
        while (pos_ < end_) {
            if (StartsWith("<!--")) {
                SkipComment();
            } else if (StartsWithMeta()) {
                // Six bytes: "<meta" and the space or slash after it.
                pos_ += 6;
                if (Meta(found)) return true;
            } else if (At(0) == '<' &&
                       (IsAsciiLetter(At(1)) || (At(1) == '/' && IsAsciiLetter(At(2))))) {
                SkipTag();
            } else if (At(0) == '<' && (At(1) == '!' || At(1) == '/' || At(1) == '?')) {
                // A doctype or a processing instruction ends at the first '>', within quotes or
                // not, unlike the tags above.
                SkipTo('>');
            } else {
                // Also steps over the '>' that SkipTag and Meta leave under the cursor, and over a
                // '<' that opens nothing, as in "a < b".
                ++pos_;
            }
        }
        return false;
    }

  private:
    // An attribute without a value and one with an empty value look the same: `value` is empty in
    // both.
    struct Attribute {
        std::string_view name;
        std::string_view value;
    };

    // The byte `ahead` places on, or 0 past the window's end (no step looks
    // for a NUL, so it only ends what is under way).
    unsigned char At(std::size_t ahead) const { return pos_ + ahead < end_ ? p_[pos_ + ahead] : 0; }
    // SkipTo and SkipComment can leave the cursor beyond the end, not just at it, hence >= and not
    // ==.
    bool AtEnd() const { return pos_ >= end_; }

    // The window's bytes from `from` up to the cursor.
    std::string_view Since(std::size_t from) const {
        // The cursor must lie neither before `from` nor beyond the window's end, or the view would
        // reach outside the window. The callers see to it by checking AtEnd first.
        return {reinterpret_cast<const char*>(p_) + from, pos_ - from};
    }

    // `text` must be lower case, since only the window's bytes are folded. Where the window ends
    // early, At gives 0, which matches no character of `text`, so the answer is false.
    bool StartsWith(const char* text) const {
        for (std::size_t i = 0; text[i] != '\0'; ++i) {
            if (Lower(At(i)) != static_cast<unsigned char>(text[i])) return false;
        }
        return true;
    }

    bool StartsWithMeta() const {
        // The byte after the name decides: "<metadata" and "<meta>" fail here and are skipped as
        // ordinary tags.
        return StartsWith("<meta") && pos_ + 5 < end_ && (IsSpace(At(5)) || At(5) == '/');
    }

    // Past the first '>' after two hyphens, which may be the comment's own.
    void SkipComment() {
        // Two bytes on, not four, so that the cursor lands on the opening hyphens and "<!-->"
        // counts as a whole comment: from 0 it goes to 2, finds the end there and stops at 5.
        pos_ += 2;
        while (pos_ + 2 < end_ &&
               !(p_[pos_] == '-' && p_[pos_ + 1] == '-' && p_[pos_ + 2] == '>')) {
            ++pos_;
        }
        // An unclosed comment swallows the rest: in a window of 20 bytes the loop stops at 18 and
        // the cursor goes to 21, which ends Run.
        pos_ += 3;
    }

    void SkipTo(unsigned char c) {
        while (!AtEnd() && p_[pos_] != c) ++pos_;
        // Past the byte found, or one beyond the window's end if there was none.
        ++pos_;
    }

    void SkipTag() {
        while (!AtEnd() && !IsSpace(p_[pos_]) && p_[pos_] != '>') ++pos_;
        // The attributes are parsed only to be dropped: a '>' within quotes must not end the tag,
        // or a meta tag quoted in a title attribute would be read as a real one.
        Attribute attribute;
        while (GetAttribute(attribute)) {
        }
    }

    // One attribute of a tag; false at the tag's end or the window's. The
    // name is every byte up to its end, a leading '=' included.
    bool GetAttribute(Attribute& attribute) {
        // Without this, an attribute that has no value would keep the previous one's.
        attribute = {};
        while (!AtEnd() && (IsSpace(p_[pos_]) || p_[pos_] == '/')) ++pos_;
        // The cursor stays on the '>', by which Meta tells a finished tag from one that the window
        // cuts.
        if (AtEnd() || p_[pos_] == '>') return false;
        const std::size_t nameStart = pos_;
        for (;; ++pos_) {
            if (AtEnd()) return false;
            const unsigned char c = p_[pos_];
            // An '=' ends the name only after at least one byte: "=a=b" is the name "=a" with the
            // value "b".
            if (c == '=' && pos_ > nameStart) {
                attribute.name = Since(nameStart);
                ++pos_;
                return GetValue(attribute);
            }
            // An '=' may still follow the space, as in "charset = utf-8", so the value is looked
            // for after the loop.
            if (IsSpace(c)) break;
            if (c == '/' || c == '>') {
                attribute.name = Since(nameStart);
                return true;
            }
        }
        attribute.name = Since(nameStart);
        while (!AtEnd() && IsSpace(p_[pos_])) ++pos_;
        if (AtEnd()) return false;
        // Any other byte belongs to the next attribute or ends the tag, and is left for the next
        // call.
        if (p_[pos_] != '=') return true;
        ++pos_;
        return GetValue(attribute);
    }

    // Takes what follows the '=', without its quotes. False means that the window ended before the
    // value did; `value` then stays empty, so half a label is never looked up.
    bool GetValue(Attribute& attribute) {
        while (!AtEnd() && IsSpace(p_[pos_])) ++pos_;
        if (AtEnd()) return false;
        const unsigned char first = p_[pos_];
        if (first == '"' || first == '\'') {
            // Only the same quote closes the value, so spaces, '>' and the other kind of quote may
            // stand inside.
            const std::size_t valueStart = ++pos_;
            for (; !AtEnd(); ++pos_) {
                if (p_[pos_] == first) {
                    attribute.value = Since(valueStart);
                    ++pos_;
                    return true;
                }
            }
            return false;
        }
        if (first == '>') return true;
        const std::size_t valueStart = pos_;
        // A slash does not end a bare value: "charset=utf-8/>" gives "utf-8/", which is no known
        // label.
        for (; !AtEnd(); ++pos_) {
            if (IsSpace(p_[pos_]) || p_[pos_] == '>') {
                attribute.value = Since(valueStart);
                return true;
            }
        }
        return false;
    }

    // The attributes of one <meta>; true when they declare an encoding. A
    // tag that the window's end cuts declares nothing.
    bool Meta(PageEncoding* found) {
        // Only the first of a name counts, and only these three names do.
        bool seenHttpEquiv = false, seenContent = false, seenCharset = false;
        // http-equiv may stand before or after content, so each is only noted in the loop and the
        // two are judged together after it.
        bool gotPragma = false;
        enum class Need { Unknown, Pragma, NoPragma } need = Need::Unknown;
        bool haveCharset = false;
        PageEncoding charset = PageEncoding::Windows1252;
        Attribute attribute;
        while (GetAttribute(attribute)) {
            if (EqualsLower(attribute.name, "http-equiv")) {
                if (std::exchange(seenHttpEquiv, true)) continue;
                if (EqualsLower(attribute.value, "content-type")) gotPragma = true;
            } else if (EqualsLower(attribute.name, "content")) {
                if (std::exchange(seenContent, true)) continue;
                if (!haveCharset && EncodingInContent(attribute.value, &charset)) {
                    haveCharset = true;
                    need = Need::Pragma;
                }
            } else if (EqualsLower(attribute.name, "charset")) {
                if (std::exchange(seenCharset, true)) continue;
                // A charset attribute with a known label wins over content in either order: here
                // it overwrites what content gave, and above haveCharset keeps a later content
                // out.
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

    // Where "charset" begins in `content` from `from` on, in any case.
    static std::size_t FindCharset(std::string_view content, std::size_t from) {
        constexpr std::string_view kCharset = "charset";
        // The sum on the left lets a value shorter than seven letters end the loop at once;
        // subtracting from the size would wrap round.
        for (std::size_t pos = from; pos + kCharset.size() <= content.size(); ++pos) {
            if (EqualsLower(content.substr(pos, kCharset.size()), kCharset)) return pos;
        }
        return std::string_view::npos;
    }

    // The "charset=" of a content value, as browsers take it.
    static bool EncodingInContent(std::string_view content, PageEncoding* encoding) {
        std::size_t pos = 0;
        for (;;) {
            // A "charset" with no '=' after it is passed over and the search goes on behind it: in
            // "charset charset=utf-8" the first is found at 0, the second at 8.
            pos = FindCharset(content, pos);
            if (pos == std::string_view::npos) return false;
            pos += 7;
            while (pos < content.size() && IsSpaceChar(content[pos])) ++pos;
            if (pos < content.size() && content[pos] == '=') break;
        }
        ++pos;
        while (pos < content.size() && IsSpaceChar(content[pos])) ++pos;
        // Nothing follows the '='. This also keeps the read of content[pos] within the value.
        if (pos == content.size()) return false;
        const char first = content[pos];
        if (first == '"' || first == '\'') {
            const std::size_t close = content.find(first, pos + 1);
            // An unclosed quote gives no encoding, rather than the rest of the value as a label.
            if (close == std::string_view::npos) return false;
            return EncodingOfLabel(content.substr(pos + 1, close - pos - 1), encoding);
        }
        // In "text/html; charset=utf-8; a" the '=' is at 18, and the label runs from 19 up to the
        // ';' at 24.
        std::size_t stop = pos;
        while (stop < content.size() && !IsSpaceChar(content[stop]) && content[stop] != ';') ++stop;
        return EncodingOfLabel(content.substr(pos, stop - pos), encoding);
    }

    const unsigned char* p_;
    std::size_t end_;
    std::size_t pos_ = 0;
};

}  // namespace

// Looks a label up without regard to ASCII case or to white space around it. For an unknown or
// empty label it returns false and leaves *encoding as it was.
bool EncodingOfLabel(std::string_view label, PageEncoding* encoding) {
    while (!label.empty() && IsSpaceChar(label.front())) label.remove_prefix(1);
    while (!label.empty() && IsSpaceChar(label.back())) label.remove_suffix(1);
    // Finds the first entry that is not before the label, which need not be the label: "latin7"
    // lands on "logical" and an empty one on "866". Hence the comparison below, after the check
    // for the table's end.
    const Label* found = std::lower_bound(
        std::begin(kLabels), std::end(kLabels), label,
        [](const Label& entry, std::string_view text) { return LowerBefore(entry.label, text); });
    if (found == std::end(kLabels) || !EqualsLower(label, found->label)) return false;
    *encoding = found->kind;
    return true;
}

// A byte order mark overrules what the page declares, so it is looked for first. The bytes are
// read as unsigned because a signed char would never equal 0xEF.
PageEncoding PrescanEncoding(const char* bytes, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return PageEncoding::Utf8;
    if (length >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
        return PageEncoding::Utf16;
    }
    // Stands when no meta tag declares an encoding: Run writes here only when it returns true, so
    // its result need not be checked.
    PageEncoding found = PageEncoding::Windows1252;
    Prescan(p, std::min(length, kPrescanLength)).Run(&found);
    return found;
}

// Returns 0, or 1 with *encoding untouched when the start cannot be read. An empty file is no
// error and gives Windows-1252.
int PrescanFile(int fd, PageEncoding* encoding) {
    char start[kPrescanLength];
    const long got = ReadFileStart(fd, start, sizeof start);
    // Must come before the cast, which would turn a negative count into a huge length.
    if (got < 0) return 1;
    std::size_t length = static_cast<std::size_t>(got);
    if (const void* stop = std::memchr(start, kCtrlZ, length)) {
        // The byte's offset is the new length: found at 3, it leaves three bytes.
        length = static_cast<std::size_t>(static_cast<const char*>(stop) - start);
    }
    *encoding = PrescanEncoding(start, length);
    return 0;
}

// Works in place and returns the new length, one less for each two-byte marker: 'a', C2, A2, 'b'
// becomes three bytes. `out` never passes `i`, so no byte is overwritten before it is read. No NUL
// is added.
std::size_t ReplaceLineFeedMarkers(char* bytes, std::size_t length, PageEncoding encoding) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // C2 is never a continuation byte, so C2 A2 is always U+00A2. In
        // other sites it is the marker as a UTF-8 editor saved it: "\xC2\xA2"
        // read as Windows-1252 is no text a fragment would hold.
        if (c == 0xC2 && i + 1 < length && static_cast<unsigned char>(bytes[i + 1]) == 0xA2) {
            bytes[out++] = '\n';
            // Together with the loop's own step this passes both bytes of the marker.
            ++i;
            continue;
        }
        // In UTF-8 only the two-byte form above counts; a lone kLineFeedMarker byte is copied as
        // it is.
        if (encoding != PageEncoding::Utf8 && c == kLineFeedMarker) {
            bytes[out++] = '\n';
            continue;
        }
        bytes[out++] = bytes[i];
    }
    return out;
}

// Writes the page's name to `name` as UTF-8 and returns 0 on success. Any encoding but UTF-8,
// AsciiCompatible and Utf16 included, is converted as if it were Windows-1252.
int PageFileName(const char* path, std::size_t length, PageEncoding encoding, char* name,
                 std::size_t nameSize, std::size_t* nameLength) {
    if (encoding != PageEncoding::Utf8) {
        return Windows1252ToUtf8(path, length, name, nameSize, nameLength);
    }
    // The one byte more is for the NUL, which *nameLength does not count: a name of 255 bytes
    // needs room for 256. On failure here nothing has been written.
    if (!IsValidUtf8(path, length) || length + 1 > nameSize) return 1;
    std::memcpy(name, path, length);
    name[length] = '\0';
    *nameLength = length;
    return 0;
}
