// The program's text rules in the engine: what boxes show of the site's
// bytes, and the page name of a Windows-1252 site.
#include <gtest/gtest.h>

#include <string>

#include "engine/text_encoding.h"

namespace {

TEST(TextEncoding, BoxesShowTheSitesBytesAsUtf8) {
    struct Case {
        const char* name;
        PageEncoding encoding;
        std::string bytes;
        std::string shown;
    };
    // Expected bytes are spelled out in UTF-8: 0xE9 is U+00E9, so C3 A9, and 0x80 is the euro sign
    // U+20AC, so E2 82 AC. EF BF BD is U+FFFD, the replacement character. The cut character E2 82
    // gives two of them, one for each stray byte rather than one for the sequence.
    const Case cases[] = {
        {"ASCII", PageEncoding::Windows1252, "Error!", "Error!"},
        {"accents and the euro", PageEncoding::Windows1252, "Caf\xe9 \x80 5\xa2 \x85",
         "Caf\xc3\xa9 \xe2\x82\xac 5\xc2\xa2 \xe2\x80\xa6"},
        {"a byte 1252 leaves undefined", PageEncoding::Windows1252, "a\x81z", "a\xef\xbf\xbdz"},
        {"UTF-8: a path", PageEncoding::Utf8, "caf\xc3\xa9/\xe4\xb8\xad.html",
         "caf\xc3\xa9/\xe4\xb8\xad.html"},
        {"UTF-8: a byte that is no UTF-8", PageEncoding::Utf8, "caf\xe9.html",
         "caf\xef\xbf\xbd.html"},
        {"UTF-8: a cut character", PageEncoding::Utf8, "a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"other: as Windows-1252", PageEncoding::AsciiCompatible, "caf\xe9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToDisplayUtf8(c.bytes, c.encoding), c.shown);
    }
}

TEST(TextEncoding, Windows1252NamesBecomeUtf8OrAreRefused) {
    char out[16];
    std::size_t length = 0;
    // The length leaves out the closing NUL: three letters, two bytes for 0xE9 and three for 0x80
    // make 8.
    ASSERT_EQ(Windows1252ToUtf8("caf\xe9\x80", 5, out, sizeof out, &length), 0);
    EXPECT_EQ(std::string(out, length), "caf\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(Windows1252ToUtf8("a\x8d", 2, out, sizeof out, &length), 1);  // no character
    EXPECT_EQ(Windows1252ToUtf8("\x80\x80", 2, out, 6, &length), 1);        // no room for the NUL
    // The exact fit: two euro signs of three bytes each, plus the NUL, take 7.
    ASSERT_EQ(Windows1252ToUtf8("\x80\x80", 2, out, 7, &length), 0);
}

TEST(TextEncoding, TheTableGoesBothWays) {
    int undefined = 0;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) {
        char32_t cp = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(byte), &cp)) {
            ++undefined;
            continue;
        }
        unsigned char back = 0;
        ASSERT_TRUE(UnicodeToWindows1252(cp, &back)) << byte;
        EXPECT_EQ(back, byte);
    }
    // Windows-1252 assigns no character to 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
    EXPECT_EQ(undefined, 5);
    unsigned char byte = 0;
    EXPECT_FALSE(UnicodeToWindows1252(0x03A9, &byte));  // Greek
    EXPECT_FALSE(UnicodeToWindows1252(0x81, &byte));    // a C1 control with no byte
}

}  // namespace
