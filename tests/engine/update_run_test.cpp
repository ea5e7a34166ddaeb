#include "engine/update_run.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/allocation.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run.h"
#include "site_fixture.h"
#include "tests/support/error_table.h"
#include "tests/support/failed_run_rows.h"
#include "tests/support/process.h"
#include "tests/support/required.h"

namespace {

const std::string kPrefix = "<html>\r\n<body>\r\n";
const std::string kPostfix = "<h2>Old</h2>\r\n<p>old news</p>\r\n<hr>\r\n</body>\r\n</html>\r\n";

// What "nothing changed" means: every entry of the site with its kind, mode
// and bytes.
DirSnapshot Take() {
    return Snapshot(SiteTest::SiteDir());
}

#ifndef _WIN32
// Not on Windows: the update driver runs as a POSIX child process, with
// setpriv and file-size limits; tests/win32 refuses the read-only attribute.
struct ChildResult {
    int result;
    std::vector<std::string> boxes;
};

// Runs one update of the current site in the update driver, as an
// unprivileged user when asked (root would write read-only files
// regardless), with a file-size limit when one is given, and with the Nth
// allocation failing once when `failAt` is given.
ChildResult RunInChild(const char* headline, const char* text, bool unprivileged,
                       long sizeLimit = -1, long failAt = 0, double* peakMiB = nullptr) {
    std::vector<std::string> argv;
    if (unprivileged) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(),
                {RunnableByAnyone(CORVEL_UPDATE_DRIVER), SiteTest::SiteDir(), headline, text});
    if (failAt > 0) argv.insert(argv.end(), {std::to_string(failAt), "once"});
    const ProcessResult r = RunProcess(argv, ProcessLimits(60, sizeLimit));
    EXPECT_FALSE(r.timedOut);
    if (peakMiB != nullptr) *peakMiB = r.peakMiB;
    return {r.exitCode, BoxTexts(r.err)};
}
#endif

class UpdateRunTest : public SiteTest {
  protected:
    void TearDown() override {
        SetAllocationFault(0, AllocationFault::Off);
        EXPECT_EQ(TestRun().pieces.head, nullptr) << "a run must not leave pieces behind";
        SiteTest::TearDown();
    }
    // Runs an update that must fail with `box`, leaving every file as it was
    // and no temporary file behind.
    void ExpectFailureChangesNothing(const std::string& box, const char* headline = "New",
                                     const char* text = "news") {
        const DirSnapshot before = Take();
        boxes_.Clear();
        EXPECT_EQ(RunAndShow(TestRun(), Entry{headline, text}), 1);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{box});
        for (const RecordedBox& shown : boxes_.Boxes()) {
            EXPECT_EQ(shown.caption, "Error!");
            EXPECT_EQ(shown.type, 0x10u);  // OK, stop icon
            EXPECT_FALSE(shown.owned);
        }
        EXPECT_EQ(Take(), before);
    }
};

}  // namespace

TEST_F(UpdateRunTest, BuildsThePageAndPutsTheEntryOnTopOfTheHistory) {
    WriteSite(kPrefix, kPostfix);
    EXPECT_EQ(RunAndShow(TestRun(), Entry{"Head", "line one\r\nline two"}), 0);
    const std::string entry = "<h2>Head</h2>\r\n<p>line one<br>\r\nline two</p>\r\n<hr>\r\n";
    EXPECT_EQ(ReadFileBytes("news.html"), kPrefix + entry + kPostfix);
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), entry + kPostfix);
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{"news.html", "options.hpx", "postfix.hpx", "prefix.hpx"}));
}

TEST_F(UpdateRunTest, SuccessiveRunsReadNewestFirst) {
    WriteSite(kPrefix, kPostfix);
    for (const char* headline : {"A", "B", "C"}) {
        ASSERT_EQ(RunAndShow(TestRun(), Entry{headline, "text"}), 0);
        const std::string page = ReadFileBytes("news.html");
        EXPECT_EQ(page.substr(0, kPrefix.size()), kPrefix);
        EXPECT_EQ(page.substr(kPrefix.size()), ReadFileBytes("postfix.hpx"));
    }
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("C", "text") + EntryBytes("B", "text") +
                                                EntryBytes("A", "text") + kPostfix);
}

TEST_F(UpdateRunTest, FileContentsPassThroughAsTextFiles) {
    struct Case {
        const char* name;
        std::string prefix, postfix;
        std::string page;  // what follows the entry is the new postfix's tail
    };
    const std::string e = EntryBytes("H", "t");
    const std::string y600(600, 'y');
    const Case cases[] = {
        {"empty prefix and postfix", "", "", e},
        {"bare LF becomes CR LF", "a\nb\n", "c\nd\n", "a\r\nb\r\n" + e + "c\r\nd\r\n"},
        {"lone CR is kept", "a\rb\r\n", "c\r", "a\rb\r\n" + e + "c\r"},
        {"prefix without a last line end", "<body>", "x", "<body>" + e + "x"},
        {"Ctrl-Z ends each file", "a\r\n\x1Agone", "b\r\nc\x1A\r\n", "a\r\n" + e + "b\r\nc"},
        {"a DOS end mark with blanks after it", "a", "b\x1A \t\r\n\x1A\x1A", "a" + e + "b"},
        {"long lines stay whole", y600 + "\r\n", y600 + "\n", y600 + "\r\n" + e + y600 + "\r\n"},
        {"NUL bytes survive", std::string("a\0b\r\n", 5), std::string("\0\r\n", 3),
         std::string("a\0b\r\n", 5) + e + std::string("\0\r\n", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSite(c.prefix, c.postfix);
        ::unlink(At("news.html").c_str());
        ASSERT_EQ(RunAndShow(TestRun(), Entry{"H", "t"}), 0);
        EXPECT_EQ(ReadFileBytes("news.html"), c.page);
        const std::size_t entryAt = c.page.find(e);
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), c.page.substr(entryAt));
    }
}

#ifndef _WIN32
// Not on Windows: the cases are set up with sh, FIFOs and symbolic links;
// tests/win32 has the Windows cases.
TEST_F(UpdateRunTest, AFailedRunChangesNoFile) {
    for (const FailedRunRow& row : FailedRunRows()) {
        SCOPED_TRACE(row.name);
        RunShell("rm -rf ./* .[!.]*");
        WriteSite(kPrefix, kPostfix);
        WriteFileBytes("news.html", "old page");
        ASSERT_EQ(RunShell(row.setup), 0);
        ExpectFailureChangesNothing(row.box);
    }
}
#endif

// What the page cannot take is never cut: the run refuses the entry whole,
// shows no box of its own (the form says which box is too long) and writes
// nothing. Characters count as a person sees them, bytes in the site's
// encoding decide; a line break pasted into the headline is the one space it
// becomes.
TEST_F(UpdateRunTest, AnEntryTooLongForThePageIsRefusedWhole) {
    const std::string utf8 = "<meta charset=\"utf-8\">\r\n";
    const std::string eAcute = "\xC3\xA9", omega = "\xCE\xA9";
    const auto times = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::string prefix, headline, text;
        std::size_t headlineOver, textOver;  // 0, 0: it fits and is posted whole
    };
    const Case cases[] = {
        {"a 300-character headline", kPrefix, std::string(300, 'h'), "t", 46, 0},
        {"a 5000-character text", kPrefix, "h", std::string(5000, 'x'), 0, 905},
        {"both", kPrefix, std::string(255, 'h'), std::string(4096, 'x'), 1, 1},
        {"254 and 4095 fit", kPrefix, std::string(254, 'h'), std::string(4095, 'x'), 0, 0},
        {"a pasted break in the headline is one space", kPrefix,
         std::string(126, 'a') + "\r\n" + std::string(127, 'b'), "t", 0, 0},
        {"a lone LF there too", kPrefix, std::string(253, 'a') + "\n", "t", 0, 0},
        {"one past with the break", kPrefix, std::string(127, 'a') + "\n" + std::string(127, 'b'),
         "t", 1, 0},
        {"a text line break is two bytes and one character", kPrefix, "h",
         times("ab\r\n", 1023) + "xyzmore", 0, 4},
        {"the break that does not fit counts whole", kPrefix, "h", std::string(4094, 'x') + "\nyy",
         0, 3},
        {"UTF-8: e acute is two bytes", utf8, times(eAcute, 128), "t", 1, 0},
        {"UTF-8: 127 of them fit", utf8, times(eAcute, 127), "t", 0, 0},
        {"Windows-1252: e acute is one byte", kPrefix, times(eAcute, 254), "t", 0, 0},
        {"Windows-1252: a reference is whole or out", kPrefix, std::string(250, 'a') + omega + "b",
         "t", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSite(c.prefix, kPostfix);
        WriteFileBytes("news.html", "old page");
        const DirSnapshot before = Take();
        boxes_.Clear();
        const bool fits = c.headlineOver == 0 && c.textOver == 0;
        const UpdateResult result = RunUpdate(TestSite(), Entry{c.headline, c.text});
        ShowRunError(result);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.tooLong, !fits);
        EXPECT_TRUE(boxes_.Boxes().empty());
        EXPECT_EQ(result.overflow.headline, c.headlineOver);
        EXPECT_EQ(result.overflow.text, c.textOver);
        if (!result.Posted()) {
            EXPECT_EQ(Take(), before);
            continue;
        }
        // Posted whole: the headline on one line, its breaks as spaces.
        std::string headline;
        for (std::size_t i = 0; i < c.headline.size(); ++i) {
            if (c.headline[i] == '\r' && i + 1 < c.headline.size() && c.headline[i + 1] == '\n') {
                continue;
            }
            headline.push_back(c.headline[i] == '\n' ? ' ' : c.headline[i]);
        }
        if (c.prefix == kPrefix && headline.find(eAcute) != std::string::npos) {
            headline = std::string(254, '\xE9');
        }
        if (c.prefix == kPrefix) {
            EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes(headline, c.text) + kPostfix);
        } else {
            EXPECT_NE(ReadFileBytes("postfix.hpx").find("<h2>" + headline), std::string::npos);
        }
    }
}

TEST_F(UpdateRunTest, FirstRunWithoutHistoryCreatesNothing) {
    WriteFileBytes("options.hpx", OptionsText("news.html"));
    WriteFileBytes("prefix.hpx", kPrefix);
    ExpectFailureChangesNothing(boxes::Why(boxes::kPostfixOpen, boxes::kNoFile));
    EXPECT_FALSE(FileExists("news.html"));
    EXPECT_FALSE(FileExists("postfix.hpx"));
    WriteFileBytes("postfix.hpx", "");
    EXPECT_EQ(RunAndShow(TestRun(), Entry{"First", "news"}), 0);
    EXPECT_EQ(ReadFileBytes("news.html"), kPrefix + EntryBytes("First", "news"));
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("First", "news"));
}

// A box shows at most 200 characters of a path: the first 100, an ellipsis,
// the last 99. Characters are bytes in a Windows-1252 site and code points
// in a UTF-8 one, never split.
TEST_F(UpdateRunTest, LongPagePathIsCutInTheMiddle) {
    const std::string utf8Prefix = "<meta charset=\"utf-8\">\r\n";
    const std::string e = "\xC3\xA9";  // é
    struct Case {
        const char* name;
        std::string prefix, path, shown, cause;
    };
    const std::string tooLong = "The name is not allowed: it is too long.";
    const std::string whole = "missing/" + std::string(192, 'd');
    const Case cases[] = {
        {"200 characters stay whole", kPrefix, whole, whole, boxes::kNoFolder},
        {"201 are cut", kPrefix, whole + "x",
         "missing/" + std::string(92, 'd') + "\x85" + std::string(98, 'd') + "x", boxes::kNoFolder},
        {"longer than any path the system takes", kPrefix, std::string(5000, 'l'),
         std::string(100, 'l') + "\x85" + std::string(99, 'l'), tooLong},
        {"UTF-8 cuts between characters", utf8Prefix,
         "missing/" +
             [&] {
                 std::string name;
                 for (int i = 0; i < 300; ++i) name += e;
                 return name;
             }(),
         "missing/" +
             [&] {
                 std::string head;
                 for (int i = 0; i < 92; ++i) head += e;
                 head += "\xE2\x80\xA6";
                 for (int i = 0; i < 99; ++i) head += e;
                 return head;
             }(),
         tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSite(c.prefix, kPostfix, c.path);
        ExpectFailureChangesNothing(boxes::Why(boxes::PageOpen(c.shown), c.cause));
    }
}

#ifndef _WIN32
// Not on Windows: file names there are UTF-16, not UTF-8; tests/win32 checks
// the Windows-1252 name.
TEST_F(UpdateRunTest, PagePathFindsItsFile) {
    struct Case {
        const char* name;
        std::string pagePath;  // as written in options.hpx (Windows-1252)
        std::string fileName;  // the file that must appear (UTF-8)
    };
    const Case cases[] = {
        {"relative, in a subdirectory", "site/news.html", "site/news.html"},
        {"absolute", "", ""},  // filled in below: the test directory's sibling
        {"Windows-1252 name", "nouvelles-\xE9t\xE9.html", "nouvelles-\xC3\xA9t\xC3\xA9.html"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        RunShell("rm -rf ./* && mkdir site");
        if (c.pagePath.empty()) c.pagePath = c.fileName = dir_ + "/site/abs.html";
        WriteSite(kPrefix, kPostfix, c.pagePath);
        ASSERT_EQ(RunAndShow(TestRun(), Entry{"H", "t"}), 0);
        EXPECT_EQ(ReadFileBytes(c.fileName), kPrefix + EntryBytes("H", "t") + kPostfix);
    }
    // A name with a byte that Windows-1252 leaves undefined is refused.
    WriteSite(kPrefix, kPostfix, "bad\x81.html");
    ExpectFailureChangesNothing("There was an error opening bad\x81.html for writing!");
}
#endif

#ifndef _WIN32
// Not on Windows: POSIX links, modes and owners.
TEST_F(UpdateRunTest, LinksModesAndOwnersAreKept) {
    ASSERT_EQ(RunShell("mkdir real && ln -s real/page.html news.html && "
                       "printf 'x' > real/history.hpx && ln -s real/history.hpx postfix.hpx && "
                       "printf 'old' > real/page.html && chmod 640 real/page.html && "
                       "chmod 604 real/history.hpx && chown 65534:65534 real/page.html"),
              0);
    WriteFileBytes("options.hpx", OptionsText("news.html"));
    WriteFileBytes("prefix.hpx", "P");
    ASSERT_EQ(RunAndShow(TestRun(), Entry{"H", "t"}), 0);
    EXPECT_EQ(RunShell("test -L news.html && test -L postfix.hpx"), 0);
    EXPECT_EQ(ReadFileBytes("real/page.html"),
              std::string("P").append(EntryBytes("H", "t")).append("x"));
    EXPECT_EQ(ReadFileBytes("real/history.hpx"), EntryBytes("H", "t") + "x");
    EXPECT_EQ(ModeOf("real/page.html"), 0640u);
    EXPECT_EQ(ModeOf("real/history.hpx"), 0604u);
    struct stat st;
    ASSERT_EQ(::stat(At("real/page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(ListDirectory("real"), (std::vector<std::string>{"history.hpx", "page.html"}));
}
#endif

#ifndef _WIN32
// Not on Windows: the page is reached by a symbolic link.
// The new version's name does not grow with the page's: every name and
// path that the file system allows works, up to NAME_MAX and PATH_MAX - 1.
// Options hold at most 253 characters, so the page is reached by a link.
TEST_F(UpdateRunTest, EveryPageNameTheFileSystemAllowsWorks) {
    struct Case {
        const char* name;
        std::size_t nameLength;  // of the page's own name
        std::size_t pathLength;  // of its whole path; 0: the page beside the site files
    };
    const Case cases[] = {
        {"name of 244 bytes", 244, 0},
        {"name of 255 bytes", NAME_MAX, 0},
        {"path of 4084 bytes", 200, 4084},
        {"path of 4095 bytes", 200, PATH_MAX - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunShell("rm -rf ./* ./.[!.]*");
        WriteSite(kPrefix, kPostfix);
        std::string dir = dir_;
        if (c.pathLength > 0) {
            // Directories of up to 200 bytes until the page's name fills the rest
            // (never leaving a single byte, which no directory could fill).
            for (std::size_t left; (left = c.pathLength - dir.size() - 1 - c.nameLength) > 0;) {
                const std::size_t name = left <= 201 ? left - 1 : left == 202 ? 100 : 200;
                dir.append("/").append(name, 'd');
                ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir.size();
            }
        }
        const std::string page = dir + "/" + std::string(c.nameLength, 'p');
        WriteFileBytes(page, "old page");
        ASSERT_EQ(::symlink(page.c_str(), At("news.html").c_str()), 0);
        boxes_.Clear();
        EXPECT_EQ(RunAndShow(TestRun(), Entry{"H", "t"}), 0);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
        EXPECT_EQ(ReadFileBytes(page), kPrefix + EntryBytes("H", "t") + kPostfix);
        EXPECT_EQ(TempFiles(Snapshot(dir)), std::vector<std::string>{});
    }
}
#endif

// Files at the names that were once fixed, and at temporary names of other
// targets, neither block a run nor are touched by it.
TEST_F(UpdateRunTest, LeftoverTemporaryFilesDoNoHarm) {
    WriteSite(kPrefix, kPostfix);
    WriteFileBytes(".news.html.corvel-tmp", "half a page from a killed run");
    WriteFileBytes(".postfix.hpx.corvel-tmp", "half a history");
    WriteFileBytes(".corvel-0000000000000000.AAAAAAAAAA", "another target's");
    ASSERT_EQ(RunAndShow(TestRun(), Entry{"H", "t"}), 0);
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("H", "t") + kPostfix);
    EXPECT_EQ(ReadFileBytes(".postfix.hpx.corvel-tmp"), "half a history");
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{".corvel-0000000000000000.AAAAAAAAAA",
                                        ".news.html.corvel-tmp", ".postfix.hpx.corvel-tmp",
                                        "news.html", "options.hpx", "postfix.hpx", "prefix.hpx"}));
}

#ifndef _WIN32
// Not on Windows: owners. What a killed run left for the page is removed
// when it belongs to this user or to the page's owner (root gives a new
// version the old one's owner before the rename), and left alone when it
// belongs to anyone else.
TEST_F(UpdateRunTest, LeftoversOfThisUserOrOfThePagesOwnerAreRemoved) {
    if (::geteuid() != 0) SKIP_UNLESS_REQUIRED("files of other owners need root");
    WriteSite(kPrefix, kPostfix);
    WriteFileBytes("news.html", "old page");
    ASSERT_EQ(::chown(At("news.html").c_str(), 65534, 65534), 0);
    // The stem of the page's temporary names: FNV-1a of its name.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : std::string("news.html")) hash = (hash ^ c) * 1099511628211ull;
    char stem[64];
    std::snprintf(stem, sizeof stem, ".corvel-%016llx.", static_cast<unsigned long long>(hash));
    const std::string mine = std::string(stem) + "AAAAAAAAAA";
    const std::string owners = std::string(stem) + "BBBBBBBBBB";
    const std::string others = std::string(stem) + "CCCCCCCCCC";
    for (const std::string& name : {mine, owners, others}) WriteFileBytes(name, "half a page");
    ASSERT_EQ(::chown(At(owners).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(At(others).c_str(), 4242, 4242), 0);
    ASSERT_EQ(RunAndShow(TestRun(), Entry{"H", "t"}), 0);
    EXPECT_FALSE(FileExists(mine));
    EXPECT_FALSE(FileExists(owners));
    EXPECT_EQ(ReadFileBytes(others), "half a page");
    EXPECT_EQ(ReadFileBytes("news.html"), kPrefix + EntryBytes("H", "t") + kPostfix);
}
#endif

#ifndef _WIN32
// Not on Windows: POSIX permissions, owners and groups, and a child process
// of another user. The refusals of read-only and unreadable files are the
// bad-input test's rows (tests/support/unprivileged_rows.h).
TEST_F(UpdateRunTest, AnUnprivilegedUserUpdatesWhatTheyMayAsTheReadmeSays) {
    struct Case {
        const char* name;
        const char* setup;               // shell commands, run as root in the site
        std::vector<std::string> boxes;  // none: the run succeeds
        uid_t pageOwner;                 // after the run
        gid_t pageGroup;
        bool pageInPlace;  // the page's inode is kept
    };
    const Case cases[] = {
        // No new file can be made beside a page that is not there.
        {"directory takes no new file, page missing",
         "rm news.html && chmod 555 .",
         {boxes::Why(boxes::PageOpen("news.html"), boxes::kMayNotWrite)},
         0,
         0,
         false},
        // A rename would make another account's page the user's: it is
        // written in place, owner and all; the history is replaced.
        {"another account's writable page", "chown 0:0 news.html", {}, 0, 0, true},
        // The user's own page in a group the user is not a member of: the
        // new version cannot be given that group, so it gets the user's.
        {"own page in a group the user is not in",
         "chown 65534:4343 news.html",
         {},
         65534,
         65534,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunShell("chmod 777 . && rm -rf ./*");
        WriteSite(kPrefix, kPostfix);
        WriteFileBytes("news.html", "old page");
        ASSERT_EQ(RunShell("chmod 666 *"), 0);
        ASSERT_EQ(RunShell(c.setup), 0);
        struct stat old;
        const bool hadPage = ::stat(At("news.html").c_str(), &old) == 0;
        const DirSnapshot before = Take();
        const ChildResult child = RunInChild("H", "t", true);
        EXPECT_EQ(child.boxes, c.boxes);
        if (!c.boxes.empty()) {
            EXPECT_EQ(child.result, 1);
            EXPECT_EQ(Take(), before);
            continue;
        }
        EXPECT_EQ(child.result, 0);
        EXPECT_EQ(ReadFileBytes("news.html"), kPrefix + EntryBytes("H", "t") + kPostfix);
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("H", "t") + kPostfix);
        EXPECT_EQ(ListDirectory(".").size(), 4u);
        struct stat now;
        ASSERT_EQ(::stat(At("news.html").c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, c.pageOwner);
        EXPECT_EQ(now.st_gid, c.pageGroup);
        EXPECT_EQ(now.st_mode & 07777, 0666u);
        ASSERT_TRUE(hadPage);
        EXPECT_EQ(now.st_ino == old.st_ino, c.pageInPlace);
    }
    RunShell("chmod 777 .");
}
#endif

#ifndef _WIN32
// Not on Windows: no file-size limit to make a write fail.
TEST_F(UpdateRunTest, AWriteFailureWhilePreparingChangesNothing) {
    const std::string bigPrefix(100000, 'x');
    WriteSite(bigPrefix, kPostfix);
    WriteFileBytes("news.html", "old page");
    const DirSnapshot before = Take();
    const ChildResult child = RunInChild("H", "t", false, 50000);
    EXPECT_EQ(child.result, 1);
    EXPECT_EQ(child.boxes, std::vector<std::string>{
                               boxes::Why(boxes::PageWrite("news.html"), "File too large.")});
    EXPECT_EQ(Take(), before);
}
#endif

#ifndef _WIN32
// Not on Windows: no file system to mount. A disk that fills up while the
// new page is written: a file system of 64 KiB of its own, mounted here,
// holds the site and the old page but not the new page beside them.
TEST_F(UpdateRunTest, AFullDiskIsToldAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_EQ(RunShell("mkdir full && mount -t tmpfs -o size=64k tmpfs full"), 0);
    struct Unmount {
        ~Unmount() {
            TestSite().Close();  // or the mount is busy
            RunShell("umount full");
        }
    } unmount;
    ASSERT_EQ(TestSite().Open(At("full").c_str()), 0);
    const std::string full = At("full/");
    WriteFileBytes(full + "options.hpx", OptionsText("news.html"));
    WriteFileBytes(full + "prefix.hpx", std::string(40000, 'x'));
    WriteFileBytes(full + "postfix.hpx", kPostfix);
    WriteFileBytes(full + "news.html", "old page");
    ExpectFailureChangesNothing(boxes::Why(boxes::PageWrite("news.html"), boxes::kDiskFull));
}
#endif

#ifndef _WIN32
// Not on Windows: the run goes to a forked child.
// A postfix file that cannot be replaced is told before the history is
// read: no box of the history's reading or of its memory comes first. The
// prefix, copied before, is told before it.
TEST_F(UpdateRunTest, ABlockedPostfixIsToldBeforeTheHistoryIsRead) {
    // Five option values, then a node and a copy for each of the entry's
    // five pieces; the history's first block comes next, where it needs
    // its line ends converted (a block that reads back as it is goes
    // straight to the files and takes no memory).
    constexpr long kFirstHistoryNode = 5 + 2 * 5 + 1;
    const std::string bareLineFeeds = "<p>old</p>\n</body>\n";
    struct Case {
        const char* name;
        std::size_t prefixSize;
        long sizeLimit;
        long failAt;
        std::string box;
    };
    const Case cases[] = {
        {"and nothing else", 10, -1, 0, boxes::Why(boxes::kPostfixRefused, boxes::kMayNotWrite)},
        {"and no memory for the history's node", 10, -1, kFirstHistoryNode,
         boxes::Why(boxes::kPostfixRefused, boxes::kMayNotWrite)},
        {"and no memory for the history's copy", 10, -1, kFirstHistoryNode + 1,
         boxes::Why(boxes::kPostfixRefused, boxes::kMayNotWrite)},
        // Another account's page, written in place: nothing is written to
        // it before the commit, so nothing of it can fail first.
        {"and the page cannot be written", 2 * 1024 * 1024, 50000, 0,
         boxes::Why(boxes::kPostfixRefused, boxes::kMayNotWrite)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunShell("rm -rf ./*");
        WriteSite(std::string(c.prefixSize, 'x'), c.failAt > 0 ? bareLineFeeds : kPostfix);
        WriteFileBytes("news.html", "old page");
        ASSERT_EQ(RunShell("chmod 666 * && chmod 444 postfix.hpx"), 0);
        const DirSnapshot before = Take();
        const ChildResult child = RunInChild("H", "t", true, c.sizeLimit, c.failAt);
        EXPECT_EQ(child.result, 1);
        EXPECT_EQ(child.boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(Take(), before);
    }
}

// The history streams through the run: a large one costs no more memory
// than a small one, so it may even be larger than the machine's memory. A
// child's peak starts from this process's size at the fork, so the large
// history is written in pieces and read back only after both runs.
TEST_F(UpdateRunTest, AHistoryCostsMemoryNotItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps released blocks in quarantine";
#endif
    const std::string line = std::string(1000, 'h') + "\r\n";
    constexpr std::size_t kLines = 48 * 1024;
    double peak[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        WriteSite(kPrefix, line);
        if (i == 1) {
            std::FILE* history = std::fopen(At("postfix.hpx").c_str(), "ab");
            ASSERT_NE(history, nullptr);
            for (std::size_t n = 1; n < kLines; ++n)
                std::fwrite(line.data(), 1, line.size(), history);
            ASSERT_EQ(std::fclose(history), 0);
        }
        ::unlink(At("news.html").c_str());
        const ChildResult child = RunInChild("H", "t", false, -1, 0, &peak[i]);
        ASSERT_EQ(child.result, 0);
    }
    std::string large;
    for (std::size_t n = 0; n < kLines; ++n) large += line;
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("H", "t") + large);
    EXPECT_LT(peak[1] - peak[0], 8.0)
        << "peak " << peak[0] << " MiB for one line, " << peak[1] << " MiB for 48 MiB of history";
}

// Not on Windows: no /dev/null. A device outside the site is no page.
TEST_F(UpdateRunTest, DeviceOutsideTheSiteIsRefused) {
    WriteSite(kPrefix, kPostfix, "/dev/null");
    ExpectFailureChangesNothing(
        "/dev/null lies outside the site folder and does not look like its page!");
}
#endif

TEST_F(UpdateRunTest, EveryAllocationFailureIsReportedAndChangesNothing) {
    WriteSite(kPrefix, std::string(300000, 'h') + "\r\n" + kPostfix);
    WriteFileBytes("news.html", "old page");
    const char* text = "one\r\n\r\ntwo";
    int failures = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        for (AllocationFault mode : {AllocationFault::Once, AllocationFault::FromThenOn}) {
            const DirSnapshot before = Take();
            boxes_.Clear();
            // As in a fresh process: the option values hold no memory yet,
            // so that the Nth allocation is what the error table counts.
            for (OptionValue* value :
                 {&TestRun().options.pagePath, &TestRun().options.paragraphBreak,
                  &TestRun().options.beforeHeadline, &TestRun().options.afterHeadline,
                  &TestRun().options.afterEntry}) {
                value->Release();
            }
            SetAllocationFault(n, mode);
            const int result = RunAndShow(TestRun(), Entry{"H", text});
            const long asked = AllocationCount();
            SetAllocationFault(0, AllocationFault::Off);
            if (asked < n) {
                // The run got through without reaching the fault.
                EXPECT_EQ(result, 0);
                EXPECT_GE(failures, 10) << "too few allocations to have covered the run";
                return;
            }
            ++failures;
            EXPECT_EQ(result, 1);
            EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{AllocationFailureBox(n)});
            EXPECT_EQ(Take(), before);
        }
    }
}

#ifndef _WIN32
// Not on Windows: a folder open there cannot be renamed (tests/win32 runs
// from another folder). The run reads and writes the site it is given,
// through the folder's descriptor: wherever the working directory is (here
// another site, which must not change), and where the folder has gone after
// it was opened. A relative page path resolves against the site folder, an
// absolute one stays absolute.
TEST_F(UpdateRunTest, TheSiteIsTheFolderGivenNotTheWorkingDirectory) {
    TempDir other;  // another site, the working directory during the run
    TempDir away;   // holds an absolute page, and the moved site
    WriteFileBytes(other / "options.hpx", OptionsText("news.html"));
    WriteFileBytes(other / "prefix.hpx", "other prefix\r\n");
    WriteFileBytes(other / "postfix.hpx", "other postfix\r\n");
    WriteFileBytes(other / "news.html", "other page");
    ASSERT_EQ(::mkdir((other / "pages").c_str(), 0755), 0);
    WriteFileBytes(other / "pages/news.html", "other page");
    const DirSnapshot otherBefore = Snapshot(other.Path());
    struct Case {
        const char* name;
        std::string pagePath;  // as options.hpx gives it
        std::string page;      // where the page must be, from the site folder
        bool moveSite;         // renamed after it was opened
    };
    const Case cases[] = {
        {"a page in the site folder", "news.html", "news.html", false},
        {"a relative path below it", "pages/news.html", "pages/news.html", false},
        {"an absolute path elsewhere", away / "news.html", away / "news.html", false},
        {"the site folder moved", "pages/news.html", "pages/news.html", true},
    };
    const std::string moved = away / "moved-site";
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string previous = cwd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSite(kPrefix, kPostfix, c.pagePath);
        ::mkdir(At("pages").c_str(), 0755);
        ::unlink(At(c.page).c_str());
        ASSERT_EQ(::chdir(other.Path().c_str()), 0);  // the working directory, elsewhere
        if (c.moveSite) {
            ASSERT_EQ(::rename(dir_.c_str(), moved.c_str()), 0);
        }
        const int result = RunAndShow(TestRun(), Entry{"Head", "news"});
        if (c.moveSite) {
            EXPECT_FALSE(FileExists(dir_)) << "written under the old name";
            ASSERT_EQ(::rename(moved.c_str(), dir_.c_str()), 0);
        }
        ASSERT_EQ(::chdir(previous.c_str()), 0);
        EXPECT_EQ(result, 0) << (boxes_.Texts().empty() ? "" : boxes_.Texts()[0]);
        EXPECT_EQ(ReadFileBytes(c.page), kPrefix + EntryBytes("Head", "news") + kPostfix);
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("Head", "news") + kPostfix);
        EXPECT_EQ(Snapshot(other.Path()), otherBefore) << "the working directory's site changed";
        boxes_.Clear();
    }
}
#endif
