// The Windows platform's text boundary: what GetDlgItemText makes of an
// edit box's UTF-16, and what boxes and captions show of Windows-1252. The
// same rule as the Qt layer's (tests/ui/platform_test.cpp), whatever the
// system's ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/text.h"
#include "platform/win32/win32.h"
#include "platform/win32/windows_1252.h"

namespace {

struct BoundaryCase {
    const char* name;
    std::wstring text;
    std::size_t limit;
    std::string bytes;
};

class AnsiFromWideTest : public ::testing::TestWithParam<BoundaryCase> {};

constexpr std::size_t kAll = 1000;

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiFromWideTest,
    ::testing::Values(BoundaryCase{"ascii", L"News 1", kAll, "News 1"},
                      BoundaryCase{"e_acute_and_euro", L"\u00e9\u20ac", kAll, "\xe9\x80"},
                      BoundaryCase{"curly_quotes", L"\u201cq\u201d", kAll, "\x93q\x94"},
                      BoundaryCase{"greek_is_a_reference", L"\u03a9", kAll, "&#937;"},
                      BoundaryCase{"outside_the_bmp_is_one_reference", L"\U0001F600", kAll,
                                   "&#128512;"},
                      BoundaryCase{"half_a_surrogate_pair", std::wstring(1, wchar_t(0xD83D)) + L"x",
                                   kAll, "&#65533;x"},
                      BoundaryCase{"a_code_point_1252_leaves_undefined", L"\u0081", kAll, "&#129;"},
                      BoundaryCase{"the_box_s_cr_lf_stays_one_break", L"a\r\nb", kAll, "a\r\nb"},
                      BoundaryCase{"a_lone_line_feed_becomes_cr_lf", L"a\nb", kAll, "a\r\nb"},
                      BoundaryCase{"a_line_separator_too", L"a\u2028b", kAll, "a\r\nb"},
                      BoundaryCase{"a_lone_cr_stays", L"a\rb", kAll, "a\rb"},
                      BoundaryCase{"cut", L"abcdef", 4, "abcd"},
                      BoundaryCase{"cut_between_cr_and_lf", L"a\r\nb", 2, "a\r"},
                      BoundaryCase{"a_reference_is_never_split", L"a\u03a9", 6, "a"},
                      BoundaryCase{"a_reference_that_just_fits", L"a\u03a9", 7, "a&#937;"},
                      BoundaryCase{"nothing_after_a_reference_that_did_not_fit", L"\u03a9b", 3, ""},
                      BoundaryCase{"no_room", L"abc", 0, ""}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

TEST_P(AnsiFromWideTest, GivesWindows1252) {
    const BoundaryCase& c = GetParam();
    EXPECT_EQ(AnsiFromWide(c.text.data(), c.text.size(), c.limit), c.bytes);
}

TEST(WideFromAnsi, ShowsEveryByteAndMarksTheUndefinedOnes) {
    EXPECT_EQ(WideFromAnsi("Caf\xe9 \x80 5\xa2"), L"Caf\u00e9 \u20ac 5\u00a2");
    EXPECT_EQ(WideFromAnsi("a\x81"
                           "b"),
              L"a\ufffdb");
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
