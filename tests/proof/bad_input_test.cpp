// Sites that are broken, hostile or merely odd: each run either shows one
// clear box and changes nothing, or succeeds byte for byte. Every run is a
// process of its own, with a time limit, so that a hang fails the row rather
// than the suite.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "proof_site.h"
#include "proof_support.h"
#include "tests/support/error_table.h"
#include "tests/support/failed_run_rows.h"
#include "tests/support/required.h"
#include "tests/support/unprivileged_rows.h"

namespace {

using namespace proof_site;

const std::string kEntry = "<h2>Headline</h2>Text<hr>\r\n";

std::string Options(const std::string& pagePath) {
    return pagePath + "\r\n" + kFrames;
}

// Every byte value but Ctrl-Z, which would end the input at once, in no
// order.
std::string Garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        do {
            c = static_cast<char>(random() & 0xFF);
        } while (c == '\x1a');
    }
    return bytes;
}

const std::string kLongLine = std::string(10 * 1024 * 1024, 'L');
const std::string kLongPath = [] {
    std::string path;
    while (path.size() <= PATH_MAX) path += "deeper/";
    return path + "news.html";
}();

struct Site {
    const TempDir& dir;
    std::string File(const std::string& name) const { return dir / name; }
    void Write(const std::string& name, const std::string& bytes) const {
        WriteFileBytes(File(name), bytes);
    }
    void Remove(const std::string& name) const { ::unlink(File(name).c_str()); }
    void MakeDirectory(const std::string& name) const {
        Remove(name);
        ::mkdir(File(name).c_str(), 0755);
    }
    void MakeFifo(const std::string& name) const {
        Remove(name);
        ::mkfifo(File(name).c_str(), 0666);
    }
    // For a run as another user: everything may be read and written but `name`.
    void OnlyDenied(const std::string& name, mode_t mode) const {
        for (const char* file : {"options.hpx", "prefix.hpx", "postfix.hpx", "news.html"}) {
            ::chmod(File(file).c_str(), 0666);
        }
        ::chmod(File(name).c_str(), mode);
    }
};

struct BadInputCase {
    const char* name;
    std::function<void(const Site&)> setup;
    bool unprivileged;  // run as nobody, to whom file permissions apply
    std::string box;    // the one box the run shows; "" for success
    std::string entry = kEntry;
    std::string pagePath = "news.html";  // where a successful run leaves the page
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

// A box shows a path of over 200 characters (bytes, in this Windows-1252
// site) as its first 100, an ellipsis and its last 99.
std::string PageBox(const std::string& path) {
    const std::string shown =
        path.size() <= 200 ? path : path.substr(0, 100) + "\x85" + path.substr(path.size() - 99);
    return boxes::PageOpen(shown);
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, ClearBoxAndNothingChangedOrExactSuccess) {
    const BadInputCase& c = GetParam();
    TempDir dir;
    const Site site{dir};
    site.Write("options.hpx", Options("news.html"));
    site.Write("prefix.hpx", kPrefix);
    site.Write("postfix.hpx", kPostfix);
    site.Write("news.html", kOldPage);
    c.setup(site);
    const std::string page = c.pagePath[0] == '/' ? c.pagePath : site.File(c.pagePath);
    // Read only where the run must succeed: a FIFO would block this reader.
    const bool succeeds = c.box.empty();
    const std::string prefixBefore = succeeds ? ReadFileBytes(site.File("prefix.hpx")) : "";
    const std::string postfixBefore = succeeds ? ReadFileBytes(site.File("postfix.hpx")) : "";
    const unsigned pageModeBefore = ModeOf(page);
    const DirSnapshot before = Snapshot(dir.Path());

    std::vector<std::string> argv;
    if (c.unprivileged) {
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.insert(argv.end(), {DriverPath(), dir.Path(), kHeadline, kText});
    const ProcessResult r = RunProcess(argv, 60);
    ASSERT_FALSE(r.timedOut) << "the run hung";

    if (!succeeds) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, DriverBox(c.box));
        EXPECT_EQ(Snapshot(dir.Path()), before) << "a failed run changed the site";
        return;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string postfix = c.entry + TextRoundTrip(postfixBefore);
    EXPECT_TRUE(ReadFileBytes(site.File("postfix.hpx")) == postfix) << "postfix not byte-exact";
    EXPECT_TRUE(ReadFileBytes(page) == TextRoundTrip(prefixBefore) + postfix)
        << "page not byte-exact";
    EXPECT_EQ(ModeOf(page), pageModeBefore);
    // Only the two targets changed, and nothing was left beside them.
    DirSnapshot after = Snapshot(dir.Path());
    DirSnapshot expected = before;
    for (const std::string& target : {std::string("postfix.hpx"), c.pagePath}) {
        expected.erase(target);
        after.erase(target);
    }
    EXPECT_EQ(after, expected);
}

const std::string& kOptionsBox = boxes::kOptionsOpen;
const std::string& kPrefixBox = boxes::kPrefixOpen;
const std::string& kPostfixReadBox = boxes::kPostfixOpen;

// The sites that fail before anything is written, made by shell commands.
std::vector<BadInputCase> WithFailedRuns(std::vector<BadInputCase> cases) {
    for (const FailedRunRow& row : FailedRunRows()) {
        const std::string setup = row.setup;
        cases.push_back({row.name,
                         [setup](const Site& s) {
                             if (RunShell("cd '" + s.dir.Path() + "' && " + setup) != 0) {
                                 throw std::runtime_error("setup failed: " + setup);
                             }
                         },
                         false, row.box});
    }
    return cases;
}

// The unprivileged user's refusals, run as that user.
std::vector<BadInputCase> WithRefusals(std::vector<BadInputCase> cases) {
    for (const UnprivilegedRefusal& r : UnprivilegedRefusals()) {
        const auto setup = [r](const Site& s) {
            s.OnlyDenied("news.html", 0666);
            if (r.file != nullptr) {
                ::chmod(s.File(r.file).c_str(), r.mode);
            } else {
                ::chmod(s.dir.Path().c_str(), r.mode);
            }
        };
        cases.push_back({r.name, setup, true, r.box});
    }
    return cases;
}

std::vector<BadInputCase> Rows() {
    return {
        // Empty files.
        BadInputCase{"OptionsEmpty", [](const Site& s) { s.Write("options.hpx", ""); }, false,
                     PageBox("")},
        BadInputCase{"PrefixEmpty", [](const Site& s) { s.Write("prefix.hpx", ""); }, false, ""},
        BadInputCase{"PostfixEmpty", [](const Site& s) { s.Write("postfix.hpx", ""); }, false, ""},
        // A directory or a FIFO without a writer where a file is expected.
        BadInputCase{"OptionsIsDirectory", [](const Site& s) { s.MakeDirectory("options.hpx"); },
                     false, boxes::Why(kOptionsBox, boxes::kNotAFile)},
        BadInputCase{"PostfixIsDirectory", [](const Site& s) { s.MakeDirectory("postfix.hpx"); },
                     false, boxes::Why(kPostfixReadBox, boxes::kNotAFile)},
        BadInputCase{"OptionsIsFifo", [](const Site& s) { s.MakeFifo("options.hpx"); }, false,
                     boxes::Why(kOptionsBox, boxes::kNoOrdinaryFile)},
        BadInputCase{"PrefixIsFifo", [](const Site& s) { s.MakeFifo("prefix.hpx"); }, false,
                     boxes::Why(kPrefixBox, boxes::kNoOrdinaryFile)},
        // Contents no one would write by hand.
        BadInputCase{"BinaryGarbage",
                     [](const Site& s) {
                         s.Write("prefix.hpx", Garbage(200 * 1024, 1) + "\x1a" + Garbage(1024, 3));
                         s.Write("postfix.hpx", Garbage(700 * 1024, 2) + "\x1a\r\n");
                     },
                     false, ""},
        // Rewritten, such a history would end at the Ctrl-Z for good.
        BadInputCase{"BinaryGarbageAfterCtrlZInPostfix",
                     [](const Site& s) {
                         s.Write("postfix.hpx", Garbage(700 * 1024, 2) + "\x1a" + Garbage(1024, 3));
                     },
                     false, "postfix.hpx holds text after a Ctrl-Z, which an update would lose!"},
        BadInputCase{"NulBytes",
                     [](const Site& s) {
                         s.Write("prefix.hpx", std::string("<html>\0\0<body>\r\n\0", 17));
                         s.Write("postfix.hpx", std::string("\0old\0\r\n\0", 8));
                     },
                     false, ""},
        BadInputCase{"TenMegabyteLineInPrefix",
                     [](const Site& s) { s.Write("prefix.hpx", kLongLine); }, false, ""},
        BadInputCase{"TenMegabyteLineInPostfix",
                     [](const Site& s) { s.Write("postfix.hpx", kLongLine + "\r\n" + kPostfix); },
                     false, ""},
        // Longer than any value may be: refused before it costs its size.
        BadInputCase{"TenMegabyteLineInOptions",
                     [](const Site& s) {
                         s.Write("options.hpx",
                                 "news.html\r\n<p>\r\n" + kLongLine + "\r\n</h2>\r\n<hr>\xA2\r\n");
                     },
                     false, "There was an error reading options.hpx!"},
        // Page paths that cannot name a page.
        BadInputCase{"PagePathLongerThanTheSystemAllows",
                     [](const Site& s) { s.Write("options.hpx", Options(kLongPath)); }, false,
                     boxes::Why(PageBox(kLongPath), "The name is not allowed: it is too long.")},
        BadInputCase{
            "PagePathHoldsNul",
            [](const Site& s) { s.Write("options.hpx", Options(std::string("news\0.html", 10))); },
            false, PageBox("news")},
    };
}

INSTANTIATE_TEST_SUITE_P(Sites, BadInput, ::testing::ValuesIn(WithRefusals(WithFailedRuns(Rows()))),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                             return info.param.name;
                         });

// The page on another file system than the postfix file: each new version
// must be made beside its own target, or its rename could not work.
TEST(BadInputElsewhere, PageOnAnotherFileSystemSucceedsExactly) {
    TempDir dir;
    TempDir elsewhere("/dev/shm");
    struct stat siteStat;
    struct stat elsewhereStat;
    ASSERT_EQ(::stat(dir.Path().c_str(), &siteStat), 0);
    ASSERT_EQ(::stat(elsewhere.Path().c_str(), &elsewhereStat), 0);
    if (siteStat.st_dev == elsewhereStat.st_dev) {
        SKIP_UNLESS_REQUIRED("/dev/shm is on the same file system as /tmp here");
    }
    const std::string page = elsewhere / "news.html";
    WriteFileBytes(dir / "options.hpx", Options(page));
    WriteFileBytes(dir / "prefix.hpx", kPrefix);
    WriteFileBytes(dir / "postfix.hpx", kPostfix);
    WriteFileBytes(page, kOldPage);
    ::chmod(page.c_str(), 0600);
    const ProcessResult r = RunProcess({DriverPath(), dir.Path(), kHeadline, kText}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir / "postfix.hpx"), kEntry + kPostfix);
    EXPECT_EQ(ReadFileBytes(page), kPrefix + kEntry + kPostfix);
    EXPECT_EQ(ModeOf(page), 0600u);
    EXPECT_TRUE(TempFiles(Snapshot(dir.Path())).empty());
    EXPECT_TRUE(TempFiles(Snapshot(elsewhere.Path())).empty());
}

}  // namespace
