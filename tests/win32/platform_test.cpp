// The Windows platform's text boundary: what the form hands over of an edit
// box's UTF-16 (by the table the Qt layer's test runs too), what boxes show
// of UTF-8 and captions of the templates' Windows-1252, whatever the
// system's ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "engine/text_encoding.h"
#include "platform/win32/text.h"
#include "platform/win32/win32.h"
#include "tests/support/text_boundary_cases.h"

namespace {

class TextBoundaryTest : public ::testing::TestWithParam<TextBoundaryCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, TextBoundaryTest, ::testing::ValuesIn(TextBoundaryCases()),
                         [](const ::testing::TestParamInfo<TextBoundaryCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 const bool plain = (*p >= 'a' && *p <= 'z') ||
                                                    (*p >= 'A' && *p <= 'Z') ||
                                                    (*p >= '0' && *p <= '9');
                                 name += plain ? *p : '_';
                             }
                             return name;
                         });

TEST_P(TextBoundaryTest, GivesTheSitesBytes) {
    const TextBoundaryCase& c = GetParam();
    const std::wstring wide(c.text.begin(), c.text.end());
    const std::string utf8 = Utf8FromWide(wide.data(), wide.size());
    std::string out(c.limit + 1, '\0');
    out.resize(EncodeTypedText(utf8, c.encoding, out.data(), c.limit));
    EXPECT_EQ(out, c.bytes);
}

TEST(WideFromTemplateText, ShowsEveryByteAndMarksTheUndefinedOnes) {
    EXPECT_EQ(WideFromTemplateText("Caf\xe9 \x80 5\xa2 \xa9"), L"Caf\u00e9 \u20ac 5\u00a2 \u00a9");
    EXPECT_EQ(WideFromTemplateText("a\x81"
                                   "b"),
              L"a\ufffdb");
}

TEST(WideFromUtf8, ShowsUtf8AndMarksStrayBytes) {
    EXPECT_EQ(WideFromUtf8("Caf\xc3\xa9 \xe2\x82\xac"), L"Caf\u00e9 \u20ac");
    EXPECT_EQ(WideFromUtf8("caf\xe9"), L"caf\ufffd");
    EXPECT_EQ(WideFromUtf8("\xf0\x9f\x98\x80"), L"\U0001F600");
}

TEST(Windows1252, TheTableIsTheSystemsCodePage1252) {
    // The system's own table for the code page, whatever the ANSI code page
    // is; Windows maps the five undefined bytes to C1 controls, which the
    // program refuses.
    int undefined = 0;
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const char in = static_cast<char>(byte);
        wchar_t system = 0;
        ASSERT_EQ(MultiByteToWideChar(1252, 0, &in, 1, &system, 1), 1);
        char32_t mine = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(byte), &mine)) {
            ++undefined;
            EXPECT_EQ(static_cast<int>(system), byte);
            continue;
        }
        EXPECT_EQ(static_cast<char32_t>(system), mine);
        unsigned char back = 0;
        ASSERT_TRUE(UnicodeToWindows1252(mine, &back));
        EXPECT_EQ(back, byte);
    }
    EXPECT_EQ(undefined, 5);
}

}  // namespace
