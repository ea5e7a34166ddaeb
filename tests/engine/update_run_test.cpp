#include "engine/update_run.h"

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "engine/allocation.h"
#include "site_fixture.h"

namespace {

const std::string kPrefix = "<html>\r\n<body>\r\n";
const std::string kPostfix = "<h2>Old</h2>\r\n<p>old news</p>\r\n<hr>\r\n</body>\r\n</html>\r\n";

// The entry that the fixture's options make of a headline and a text
// without line breaks.
std::string Entry(const std::string& headline, const std::string& text) {
    return "<h2>" + headline + "</h2>\r\n<p>" + text + "</p>\r\n<hr>\r\n";
}

// Every entry of a directory with its kind, mode and bytes (a link with its
// target): what "nothing changed" means. FIFOs are not opened, which would
// block.
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const std::string& dir = ".") {
    Snapshot snapshot;
    for (const std::string& name : ListDirectory(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
#ifdef _WIN32
        if (::stat(path.c_str(), &st) != 0) continue;  // no links to keep apart
#else
        if (::lstat(path.c_str(), &st) != 0) continue;
#endif
        std::string& entry = snapshot[name];
        entry = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) {
            entry += ReadFileBytes(path);
        }
#ifndef _WIN32
        else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
            if (length > 0) entry.append(target, length);
        }
#endif
    }
    return snapshot;
}

#ifndef _WIN32
// Not on Windows: no fork, setresuid or file-size limits; the Windows
// suite (tests/win32) refuses read-only files its own way.
unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct ChildResult {
    int result;
    std::vector<std::string> boxes;
};

// Runs one update in a child process, as an unprivileged user when asked
// (root would write read-only files regardless), with a file-size limit
// when one is given. Box texts come back through a pipe.
ChildResult RunInChild(const char* headline, const char* text, bool unprivileged,
                       rlim_t sizeLimit = RLIM_INFINITY) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (unprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(99);
        }
        if (sizeLimit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{sizeLimit, sizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(98);
        }
        BoxRecorder boxes;
        const int result = RunUpdate(headline, text);
        for (const std::string& box : boxes.Texts()) {
            const std::string line = box + "\n";
            if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(97);
        }
        ::_exit(result);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult child{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        child.boxes.push_back(out.substr(start, end - start));
    }
    return child;
}
#endif

class UpdateRunTest : public SiteTest {
  protected:
    void TearDown() override {
        SetAllocationFault(0, AllocationFault::Off);
        EXPECT_EQ(lineList.head, nullptr) << "a run must not leave pieces behind";
        SiteTest::TearDown();
    }
    // Runs an update that must fail with `box`, leaving every file as it was
    // and no temporary file behind.
    void ExpectFailureChangesNothing(const std::string& box, const char* headline = "New",
                                     const char* text = "news") {
        const Snapshot before = Take();
        boxes_.Clear();
        EXPECT_EQ(RunUpdate(headline, text), 1);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{box});
        EXPECT_EQ(Take(), before);
    }
};

}  // namespace

TEST_F(UpdateRunTest, BuildsThePageAndPutsTheEntryOnTopOfTheHistory) {
    WriteSite(kPrefix, kPostfix);
    EXPECT_EQ(RunUpdate("Head", "line one\r\nline two"), 0);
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
        ASSERT_EQ(RunUpdate(headline, "text"), 0);
        const std::string page = ReadFileBytes("news.html");
        EXPECT_EQ(page.substr(0, kPrefix.size()), kPrefix);
        EXPECT_EQ(page.substr(kPrefix.size()), ReadFileBytes("postfix.hpx"));
    }
    EXPECT_EQ(ReadFileBytes("postfix.hpx"),
              Entry("C", "text") + Entry("B", "text") + Entry("A", "text") + kPostfix);
}

TEST_F(UpdateRunTest, FileContentsPassThroughAsTextFiles) {
    struct Case {
        const char* name;
        std::string prefix, postfix;
        std::string page;  // what follows the entry is the new postfix's tail
    };
    const std::string e = Entry("H", "t");
    const std::string y600(600, 'y');
    const Case cases[] = {
        {"empty prefix and postfix", "", "", e},
        {"bare LF becomes CR LF", "a\nb\n", "c\nd\n", "a\r\nb\r\n" + e + "c\r\nd\r\n"},
        {"lone CR is kept", "a\rb\r\n", "c\r", "a\rb\r\n" + e + "c\r"},
        {"prefix without a last line end", "<body>", "x", "<body>" + e + "x"},
        {"Ctrl-Z ends each file", "a\r\n\x1Agone", "b\r\nc\x1Agone\r\n", "a\r\n" + e + "b\r\nc"},
        {"long lines stay whole", y600 + "\r\n", y600 + "\n", y600 + "\r\n" + e + y600 + "\r\n"},
        {"NUL bytes survive", std::string("a\0b\r\n", 5), std::string("\0\r\n", 3),
         std::string("a\0b\r\n", 5) + e + std::string("\0\r\n", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSite(c.prefix, c.postfix);
        ::unlink("news.html");
        ASSERT_EQ(RunUpdate("H", "t"), 0);
        EXPECT_EQ(ReadFileBytes("news.html"), c.page);
        const std::size_t entryAt = c.page.find(e);
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), c.page.substr(entryAt));
    }
}

#ifndef _WIN32
// Not on Windows: the cases are set up with sh, FIFOs and symbolic links;
// tests/win32 has the Windows cases.
TEST_F(UpdateRunTest, AFailedRunChangesNoFile) {
    struct Case {
        const char* name;
        const char* setup;  // shell commands run in the site directory
        std::string box;
    };
    const std::string page(253, 'p');
    const Case cases[] = {
        {"no options file", "rm options.hpx",
         "There was an error opening options.hpx for reading!"},
        {"no prefix file", "rm prefix.hpx", "There was an error opening prefix.hpx for writing!"},
        {"prefix is a directory", "rm prefix.hpx && mkdir prefix.hpx",
         "There was an error opening prefix.hpx for writing!"},
        {"no postfix file", "rm postfix.hpx", "Could not read postfix.hpx for read!"},
        {"postfix is a FIFO", "rm postfix.hpx && mkfifo postfix.hpx",
         "Could not read postfix.hpx for read!"},
        {"page in a missing directory", "printf 'nodir/news.html\\r\\n' > options.hpx",
         "There was an error opening nodir/news.html for writing!"},
        {"empty page path", "printf '\\r\\nq\\r\\n' > options.hpx",
         "There was an error opening  for writing!"},
        {"page path names a directory", "mkdir sub && printf 'sub\\r\\n' > options.hpx",
         "There was an error opening sub for writing!"},
        {"page path is the root", "printf '/\\r\\n' > options.hpx",
         "There was an error opening / for writing!"},
        {"page path is the postfix file", "printf 'postfix.hpx\\r\\n' > options.hpx",
         "There was an error opening postfix.hpx for writing!"},
        {"page path is the prefix file", "printf './prefix.hpx\\r\\n' > options.hpx",
         "There was an error opening ./prefix.hpx for writing!"},
        {"page path is the options file", "printf 'options.hpx\\r\\n' > options.hpx",
         "There was an error opening options.hpx for writing!"},
        {"page is a link to the postfix file",
         "ln -s postfix.hpx link.html && printf 'link.html\\r\\n' > options.hpx",
         "There was an error opening link.html for writing!"},
        {"page is a FIFO without a reader", "rm news.html && mkfifo news.html",
         "There was an error opening news.html for writing!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunShell("rm -rf ./* .[!.]*");
        WriteSite(kPrefix, kPostfix);
        WriteFileBytes("news.html", "old page");
        ASSERT_EQ(RunShell(c.setup), 0);
        ExpectFailureChangesNothing(c.box);
    }
}
#endif

TEST_F(UpdateRunTest, FirstRunWithoutHistoryCreatesNothing) {
    WriteFileBytes("options.hpx", OptionsText("news.html"));
    WriteFileBytes("prefix.hpx", kPrefix);
    ExpectFailureChangesNothing("Could not read postfix.hpx for read!");
    EXPECT_FALSE(FileExists("news.html"));
    EXPECT_FALSE(FileExists("postfix.hpx"));
    WriteFileBytes("postfix.hpx", "");
    EXPECT_EQ(RunUpdate("First", "news"), 0);
    EXPECT_EQ(ReadFileBytes("news.html"), kPrefix + Entry("First", "news"));
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), Entry("First", "news"));
}

TEST_F(UpdateRunTest, LongPagePathIsQuotedWhole) {
    const std::string path = "missing/" + std::string(245, 'd');
    ASSERT_EQ(path.size(), 253u);
    WriteSite(kPrefix, kPostfix, path);
    const std::string box = "There was an error opening " + path + " for writing!";
    EXPECT_EQ(box.size(), 293u);
    ExpectFailureChangesNothing(box);
    // Longer than any path the system takes: refused, not cut.
    WriteSite(kPrefix, kPostfix, std::string(5000, 'l'));
    ExpectFailureChangesNothing("There was an error opening " + std::string(5000, 'l') +
                                " for writing!");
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
        ASSERT_EQ(RunUpdate("H", "t"), 0);
        EXPECT_EQ(ReadFileBytes(c.fileName), kPrefix + Entry("H", "t") + kPostfix);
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
    ASSERT_EQ(RunUpdate("H", "t"), 0);
    EXPECT_EQ(RunShell("test -L news.html && test -L postfix.hpx"), 0);
    EXPECT_EQ(ReadFileBytes("real/page.html"), "P" + Entry("H", "t") + "x");
    EXPECT_EQ(ReadFileBytes("real/history.hpx"), Entry("H", "t") + "x");
    EXPECT_EQ(Mode("real/page.html"), 0640u);
    EXPECT_EQ(Mode("real/history.hpx"), 0604u);
    struct stat st;
    ASSERT_EQ(::stat("real/page.html", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(ListDirectory("real"), (std::vector<std::string>{"history.hpx", "page.html"}));
}
#endif

#ifndef _WIN32
// Not on Windows: the temporary names are unguessable, so a leftover is
// never reused.
TEST_F(UpdateRunTest, LeftoverTemporaryFilesDoNoHarm) {
    WriteSite(kPrefix, kPostfix);
    WriteFileBytes(".news.html.corvel-tmp", "half a page from a killed run");
    WriteFileBytes(".postfix.hpx.corvel-tmp", "half a history");
    ASSERT_EQ(RunUpdate("H", "t"), 0);
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), Entry("H", "t") + kPostfix);
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{"news.html", "options.hpx", "postfix.hpx", "prefix.hpx"}));
}
#endif

#ifndef _WIN32
// Not on Windows: POSIX permissions and a child process of another user;
// tests/win32 refuses the read-only attribute.
TEST_F(UpdateRunTest, ReadOnlyTargetsAreRefusedForAnUnprivilegedUser) {
    struct Case {
        const char* name;
        const char* setup;
        int result;
        std::vector<std::string> boxes;
        bool changes;
    };
    const Case cases[] = {
        {"read-only page",
         "chmod 444 news.html",
         1,
         {"There was an error opening news.html for writing!"},
         false},
        {"read-only postfix",
         "chmod 444 postfix.hpx",
         1,
         {"Could not read postfix.hpx for write!"},
         false},
        {"unreadable prefix",
         "chmod 000 prefix.hpx",
         1,
         {"There was an error opening prefix.hpx for writing!"},
         false},
        {"unreadable postfix",
         "chmod 000 postfix.hpx",
         1,
         {"Could not read postfix.hpx for read!"},
         false},
        {"directory takes no new file, page missing",
         "rm news.html && chmod 555 .",
         1,
         {"There was an error opening news.html for writing!"},
         false},
        // The files may be written where they are: they are written in place.
        {"directory takes no new file, files writable", "chmod 555 .", 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunShell("chmod 777 . && rm -rf ./*");
        WriteSite(kPrefix, kPostfix);
        WriteFileBytes("news.html", "old page");
        ASSERT_EQ(RunShell("chmod 666 *"), 0);
        ASSERT_EQ(RunShell(c.setup), 0);
        const Snapshot before = Take();
        const ChildResult child = RunInChild("H", "t", true);
        EXPECT_EQ(child.result, c.result);
        EXPECT_EQ(child.boxes, c.boxes);
        if (c.changes) {
            EXPECT_EQ(ReadFileBytes("news.html"), kPrefix + Entry("H", "t") + kPostfix);
            EXPECT_EQ(ReadFileBytes("postfix.hpx"), Entry("H", "t") + kPostfix);
            EXPECT_EQ(ListDirectory(".").size(), 4u);
        } else {
            EXPECT_EQ(Take(), before);
        }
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
    const Snapshot before = Take();
    const ChildResult child = RunInChild("H", "t", false, 50000);
    EXPECT_EQ(child.result, 1);
    EXPECT_EQ(child.boxes, std::vector<std::string>{"There was an error writing news.html!"});
    EXPECT_EQ(Take(), before);
}
#endif

#ifndef _WIN32
// Not on Windows: a device such as NUL is refused, not written in place.
TEST_F(UpdateRunTest, PageThatIsNoRegularFileIsWrittenInPlace) {
    WriteSite(kPrefix, kPostfix, "/dev/null");
    ASSERT_EQ(RunUpdate("H", "t"), 0);
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), Entry("H", "t") + kPostfix);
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
            const Snapshot before = Take();
            boxes_.Clear();
            SetAllocationFault(n, mode);
            const int result = RunUpdate("H", text);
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
            const std::vector<std::string> texts = boxes_.Texts();
            ASSERT_EQ(texts.size(), 1u);
            const std::string& box = texts[0];
            EXPECT_TRUE(box == "Not enough memory for new text line!" ||
                        box == "Not enough memory for text in text line!" ||
                        box == "Not enough memory to read options.hpx!")
                << box;
            EXPECT_EQ(Take(), before);
        }
    }
}
