#include "engine/lone_line_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned char kStop = 0x1A;  // the reader's end mark

// What the scan must find, byte by byte.
std::size_t Expected(const std::string& bytes, bool afterCr) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool crBefore = i == 0 ? afterCr : bytes[i - 1] == '\r';
        if (static_cast<unsigned char>(bytes[i]) == kStop) return i;
        if (bytes[i] == '\n' && !crBefore) return i;
    }
    return bytes.size();
}

std::size_t Scan(ScanKind kind, const std::string& bytes, bool afterCr) {
    // A copy of its own, so that the sanitizers see any read past the end.
    const std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    return FirstLoneLineFeed(kind, copy.data(), copy.size(), afterCr, kStop);
}

class LoneLineFeedTest : public testing::TestWithParam<ScanKind> {};

// A line feed at every place of blocks around the vector widths, alone or
// with its CR (the CR in the lane or the load before the LF's), behind CR
// LF pairs and lone CRs that must not count; and the stop byte at every
// place, alone or after a CR.
TEST_P(LoneLineFeedTest, FindsTheFirstLoneLineFeedWhereverItLies) {
    for (const std::size_t length :
         {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 127, 128, 129, 130, 200, 1000}) {
        std::string base(length, 'x');
        // CR LF pairs and lone CRs here and there, none of them lone LFs.
        for (std::size_t i = 3; i + 1 < length; i += 7) base[i] = '\r';
        for (std::size_t i = 3; i + 1 < length; i += 14) base[i + 1] = '\n';
        ASSERT_EQ(Expected(base, false), length);
        EXPECT_EQ(Scan(GetParam(), base, false), length) << "length " << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string stopped = base;
            stopped[at] = static_cast<char>(kStop);
            EXPECT_EQ(Scan(GetParam(), stopped, false), at) << "stop at " << at << " of " << length;
            EXPECT_EQ(Scan(GetParam(), stopped, true), at) << "stop at " << at << " of " << length;
            std::string lone = base;
            lone[at] = '\n';
            if (at > 0 && lone[at - 1] == '\r') lone[at - 1] = 'y';
            if (at + 1 < length && lone[at + 1] == '\n') lone[at + 1] = 'z';
            EXPECT_EQ(Scan(GetParam(), lone, false), Expected(lone, false))
                << "lone LF at " << at << " of " << length;
            if (at == 0) continue;
            std::string paired = lone;
            paired[at - 1] = '\r';
            EXPECT_EQ(Scan(GetParam(), paired, false), Expected(paired, false))
                << "CR LF at " << at - 1 << " of " << length;
            // The stop byte behind the paired LF still counts.
            paired[length - 1] = static_cast<char>(kStop);
            EXPECT_EQ(Scan(GetParam(), paired, false), Expected(paired, false))
                << "CR LF at " << at - 1 << ", stop at the end of " << length;
        }
    }
}

TEST_P(LoneLineFeedTest, TheFirstByteFollowsWhatCameBefore) {
    EXPECT_EQ(Scan(GetParam(), "\nabc", false), 0u);
    EXPECT_EQ(Scan(GetParam(), "\nabc", true), 4u);
    EXPECT_EQ(Scan(GetParam(), "\n\n", true), 1u);
    EXPECT_EQ(Scan(GetParam(), "", false), 0u);
    EXPECT_EQ(Scan(GetParam(), std::string(100, '\r') + "\n", false), 101u);
    EXPECT_EQ(Scan(GetParam(), "\x1a\n", false), 0u);
    EXPECT_EQ(Scan(GetParam(), "\r\x1a", true), 1u);
}

// Random blocks of CR, LF, NUL, high bytes and letters against the rule.
TEST_P(LoneLineFeedTest, RandomBlocksAgreeWithTheRule) {
    unsigned seed = 2024;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const char alphabet[] = {'a', '\r', '\n', '\0', '\xff', '\x1a', 'b', '\n'};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(next() % 300, 'a');
        // Sparse line feeds in most rounds, so that the first lone one lies
        // anywhere and not only in the first lane.
        const unsigned density = round % 4 == 0 ? 8 : 400;
        for (char& c : bytes) {
            c = next() % density == 0 ? alphabet[next() % 8] : (next() % 50 == 0 ? '\r' : 'a');
        }
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            if (bytes[i] == '\r' && next() % 2 == 0) bytes[i + 1] = '\n';
        }
        const bool afterCr = next() % 2 == 0;
        EXPECT_EQ(Scan(GetParam(), bytes, afterCr), Expected(bytes, afterCr)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoneLineFeedTest,
                         testing::Values(ScanKind::Portable, ScanKind::Sse2, ScanKind::Avx2),
                         [](const testing::TestParamInfo<ScanKind>& info) {
                             switch (info.param) {
                                 case ScanKind::Portable:
                                     return std::string("Portable");
                                 case ScanKind::Sse2:
                                     return std::string("Sse2");
                                 case ScanKind::Avx2:
                                     return std::string("Avx2");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
