// The rules of what a site folder may reach, over names and file system
// types: each rule at both sides of every edge it draws.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/statfs.h>
#endif

#include <cstdint>
#include <string>

#include "engine/site_reach.h"
#include "engine/text_encoding.h"

namespace {

// Uses the count that EncodeCharacter returns as the string's length, so no terminator is needed
// and U+0000 gives a string holding its NUL, not an empty one.
std::string Utf8(char32_t c) {
    char out[kMaxUnitBytes];
    return std::string(out, EncodeCharacter(c, PageEncoding::Utf8, out));
}

TEST(SiteReach, UnseenCharactersAreFoundAtBothEndsOfEachRange) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    // Controls, DEL and C1, the bidirectional controls and the invisible
    // format characters.
    const Range unseen[] = {{0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},      {0x061C, 0x061C},
                            {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},  {0x2060, 0x2064},
                            {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE007F}};
    // Takes the expected answer from the whole table, not from the point's place in its own range:
    // U+2065 is both one past U+2064 and one before U+2066, and lies in neither range.
    const auto inAny = [&](char32_t c) {
        for (const Range& r : unseen) {
            if (c >= r.first && c <= r.last) return true;
        }
        return false;
    };
    for (const Range& r : unseen) {
        // The points are one before, first, last and one after; a range of one character, such as
        // U+00AD, tries that character twice.
        for (const char32_t c : {char32_t(r.first - 1), r.first, r.last, char32_t(r.last + 1)}) {
            // char32_t is unsigned, so 0x00 - 1 wraps to 0xFFFFFFFF, which is no character to
            // encode.
            if (c > 0x10FFFF) continue;  // below U+0000
            SCOPED_TRACE(static_cast<unsigned>(c));
            EXPECT_EQ(HoldsUnseenCharacter("news" + Utf8(c) + ".html"), inAny(c));
        }
    }
    // Characters count here, not bytes: the euro sign holds the byte 0x82 and the ellipsis 0x80,
    // which taken singly would fall in 0x7F to 0x9F.
    EXPECT_FALSE(HoldsUnseenCharacter("my news \xE2\x82\xAC\xE2\x80\xA6 caf\xC3\xA9.html"));
    // The length of 10 keeps the NUL and what follows it; without it the string would end at
    // "news".
    EXPECT_TRUE(HoldsUnseenCharacter(std::string("news\0.html", 10)));
}

TEST(SiteReach, OnlyPageNamesArePages) {
    struct Case {
        const char* name;
        bool page;
    };
    // Letter case is ignored, but the name must end in exactly the extension: a trailing dot,
    // space or second extension makes it no page.
    const Case cases[] = {
        {"news.html", true},    {"NEWS.HTML", true},
        {"a.Htm", true},        {"x.xhtml", true},
        {"x.SHTML", true},      {"news.html.", false},
        {"news.html ", false},  {"news.html.sh", false},
        {"news.htmlx", false},  {"newshtml", false},
        {"news.phtml", false},  {"postfix.hpx", false},
        {"index.php", false},   {"news.sh", false},
        {"environment", false}, {"news.h\xEF\xBD\x94ml", false},  // a full-width t
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasPageName(c.name), c.page);
    }
}

TEST(SiteReach, FileSystemsThatHoldFilesAndTheKernelsOwn) {
    struct Case {
        const char* name;
        std::uint32_t type;
        bool holdsFiles;
    };
    const Case cases[] = {
        {"ext4", 0xEF53, true},
        {"xfs", 0x58465342, true},
        {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true},
        {"proc", 0x9FA0, false},
        {"sysfs", 0x62656572, false},
        {"debugfs", 0x64626720, false},
        {"tracefs", 0x74726163, false},
        {"cgroup", 0x27E0EB, false},
        {"cgroup2", 0x63677270, false},
        {"securityfs", 0x73636673, false},
        {"pstore", 0x6165676C, false},
        {"configfs", 0x62656570, false},
        {"bpf", 0xCAFE4A11, false},
        {"efivarfs", 0xDE5E81E4, false},
        {"devpts", 0x1CD1, false},
        {"hugetlbfs", 0x958458F6, false},
        {"binfmt_misc", 0x42494E4D, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsFileStoreType(c.type), c.holdsFiles);
    }
#ifndef _WIN32
    // And as this machine's own mounts tell.
    for (const auto& [path, holdsFiles] : {std::pair{"/tmp", true}, std::pair{".", true},
                                           std::pair{"/proc", false}, std::pair{"/sys", false}}) {
        // Needs /proc and /sys to be mounted; a plain directory there would report the file system
        // that holds it.
        SCOPED_TRACE(path);
        struct statfs fs;
        ASSERT_EQ(::statfs(path, &fs), 0);
        // The type and sign of f_type differ between platforms; as 32 unsigned bits, a value with
        // its top bit set, such as 0x9123683E, matches the table's form.
        EXPECT_EQ(IsFileStoreType(static_cast<std::uint32_t>(fs.f_type)), holdsFiles);
    }
#endif
}

}  // namespace
