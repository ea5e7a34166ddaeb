#include "engine/entry_composer.h"

#include <string>
#include <vector>

#include "engine/allocation.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run.h"
#include "site_fixture.h"

namespace {

const std::string BR = "<br>\n";
const std::string P = "<P>";
const std::string AE = "[after]";

// Clear comes first, so that no earlier text stays in front of the new one. A failed ASSERT leaves
// this helper but not the test that called it.
void SetValue(OptionValue& value, const std::string& text) {
    value.Clear();
    ASSERT_EQ(value.Append(text.data(), text.size()), 0);
}

std::vector<std::string> Pieces() {
    std::vector<std::string> pieces;
    for (const LineNode* node = TestRun().pieces.head; node; node = node->next) {
        pieces.push_back(node->text ? std::string(node->text, node->length) : "<no text>");
    }
    return pieces;
}

class ComposeEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ReleaseLines(TestRun().pieces);
        SetValue(TestRun().options.beforeHeadline, "[before]");
        SetValue(TestRun().options.afterHeadline, "[mid]");
        SetValue(TestRun().options.paragraphBreak, P);
        SetValue(TestRun().options.afterEntry, AE);
    }
    void TearDown() override {
        SetAllocationFault(0, AllocationFault::Off);
        ReleaseLines(TestRun().pieces);
    }
    // The pieces after the first three (the frame and the headline).
    std::vector<std::string> BodyOf(std::string_view text) {
        EXPECT_EQ(MessageOf(ComposeEntry(TestRun().pieces, TestRun().options, "Head", text)), "");
        std::vector<std::string> pieces = Pieces();
        EXPECT_GE(pieces.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.begin() + 3),
                  (std::vector<std::string>{"[before]", "Head", "[mid]"}));
        return std::vector<std::string>(pieces.begin() + 3, pieces.end());
    }
    BoxRecorder boxes_;
};

struct ComposeCase {
    const char* name;
    std::string text;
    // What follows the three frame pieces, with the closing AE included.
    std::vector<std::string> body;
};

}  // namespace

TEST_F(ComposeEntryTest, SplitsTheTextIntoLinesBreaksAndParagraphs) {
    const std::string CRLF = "\r\n";
    const ComposeCase cases[] = {
        {"one line", "abc", {"abc", AE}},
        {"two lines", "abc" + CRLF + "def", {"abc", BR, "def", AE}},
        {"trailing break", "abc" + CRLF, {"abc", BR, "", AE}},
        {"one blank line", "abc" + CRLF + CRLF + "def", {"abc", BR, P, "def", AE}},
        {"two blank lines", "abc" + CRLF + CRLF + CRLF + "def", {"abc", BR, P, BR, P, "def", AE}},
        {"three blank lines",
         "abc" + CRLF + CRLF + CRLF + CRLF + "def",
         {"abc", BR, P, BR, P, BR, P, "def", AE}},
        {"blank first line", CRLF + "abc", {P, "abc", AE}},
        {"two blank first lines", CRLF + CRLF + "abc", {P, BR, P, "abc", AE}},
        {"text then blank at end", "abc" + CRLF + CRLF, {"abc", BR, P, "", AE}},
        {"text then two blanks at end", "abc" + CRLF + CRLF + CRLF, {"abc", BR, P, BR, P, "", AE}},
        {"only a break", CRLF, {P, "", AE}},
        {"paragraphs",
         "a" + CRLF + CRLF + "b" + CRLF + CRLF + "c",
         {"a", BR, P, "b", BR, P, "c", AE}},
        // Only a CR ends a line; a lone LF is an ordinary character.
        {"lone LF", "ab\ncd", {"ab\ncd", AE}},
        // A lone CR ends its line, and the character after it is kept.
        {"lone CR", "ab\rcd", {"ab", BR, "cd", AE}},
        {"lone CR before CR LF", "ab\r\r\ncd", {"ab", BR, P, "cd", AE}},
        {"CR LF after a lone CR's line", "a\rb\r\nc", {"a", BR, "b", BR, "c", AE}},
        {"CR, then LF, then LF", "ab\r\n\ncd", {"ab", BR, "\ncd", AE}},
        {"CR at the very end", "ab\r", {"ab", BR, "", AE}},
        {"empty text", "", {"", AE}},
        {"markup passes unescaped", "<b>a&b</b>", {"<b>a&b</b>", AE}},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseLines(TestRun().pieces);
        EXPECT_EQ(BodyOf(c.text), c.body);
    }
}

TEST_F(ComposeEntryTest, LongestTextsStayWhole) {
    const std::string line(4095, 'x');
    EXPECT_EQ(BodyOf(line), (std::vector<std::string>{line, AE}));
    ReleaseLines(TestRun().pieces);
    const std::string withBreak = std::string(4093, 'y') + "\r\n";
    EXPECT_EQ(BodyOf(withBreak), (std::vector<std::string>{std::string(4093, 'y'), BR, "", AE}));
}

// The text is as long as its length says: nothing past it is read, and a
// NUL inside it is a control byte like the others, not its end.
TEST_F(ComposeEntryTest, TakesTheTextAsLongAsItIs) {
    const std::string held = std::string(5000, 'z') + std::string("a\r\nb\0c\r\nd", 9);
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> body;
    };
    const Case cases[] = {
        {"longer than the page takes", {held.data(), 5000}, {std::string(5000, 'z'), AE}},
        {"cut before a break", {held.data() + 5000, 2}, {"a", BR, "", AE}},
        {"a NUL inside", {held.data() + 5000, held.size() - 5000}, {"a", BR, "bc", BR, "d", AE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseLines(TestRun().pieces);
        EXPECT_EQ(BodyOf(c.text), c.body);
    }
}

TEST_F(ComposeEntryTest, EmptyParagraphBreakLeavesOnlyLineBreaks) {
    SetValue(TestRun().options.paragraphBreak, "");
    EXPECT_EQ(BodyOf("a\r\n\r\n\r\n\r\nb"),
              (std::vector<std::string>{"a", BR, "", BR, "", BR, "", "b", AE}));
}

// The headline is one line of the page: markup passes, and each line break
// that a paste brought (CR LF, a lone CR, a lone LF) becomes one space.
TEST_F(ComposeEntryTest, HeadlineIsOnePieceOnOneLine) {
    const struct {
        const char* name;
        std::string headline, piece;
    } cases[] = {
        {"markup passes", "<i>A & B</i>", "<i>A & B</i>"},
        {"CR LF", "one\r\ntwo", "one two"},
        {"lone CR", "one\rtwo", "one two"},
        {"lone LF", "one\ntwo", "one two"},
        {"each break a space", "a\r\n\r\nb\n\rc\r", "a  b  c "},
        {"dropped bytes go first", "a\r\x1a\nb", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseLines(TestRun().pieces);
        EXPECT_EQ(MessageOf(ComposeEntry(TestRun().pieces, TestRun().options, c.headline, "t")),
                  "");
        EXPECT_EQ(Pieces(), (std::vector<std::string>{"[before]", c.piece, "[mid]", "t", AE}));
    }
}

TEST_F(ComposeEntryTest, FailingAppendStopsAtOnce) {
    // Allocations go node, text, node, text...: pieces 1-3 are the frame and
    // the headline, piece 4 the first line, piece 5 its line break.
    struct FailCase {
        long allocation;
        const char* box;
        std::vector<std::string> left;
    };
    const FailCase cases[] = {
        {1, "Not enough memory for new text line!", {}},
        {2, "Not enough memory for text in text line!", {"<no text>"}},
        {9, "Not enough memory for new text line!", {"[before]", "Head", "[mid]", "first"}},
        {10,
         "Not enough memory for text in text line!",
         {"[before]", "Head", "[mid]", "first", "<no text>"}},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.allocation);
        ReleaseLines(TestRun().pieces);
        SetAllocationFault(c.allocation, AllocationFault::Once);
        EXPECT_EQ(
            MessageOf(ComposeEntry(TestRun().pieces, TestRun().options, "Head", "first\r\nsecond")),
            c.box);
        SetAllocationFault(0, AllocationFault::Off);
        EXPECT_EQ(Pieces(), c.left);
        // The composer shows nothing itself: the run does, once it let go.
        EXPECT_TRUE(boxes_.Boxes().empty());
    }
}
