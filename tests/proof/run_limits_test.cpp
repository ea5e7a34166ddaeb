// Every run ends by itself, and costs the same memory whatever the site
// holds: a lock another program never gives up, inputs of terabytes that
// take no disk, an options file without a line end, a history of half a
// gigabyte written into a page that keeps its inode. Each run is watched
// from outside: its memory (resident plus shared memory, and the memory
// files it holds open) read from /proc while it runs, and a hard limit on
// its time, after which it is killed and the row fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/unique_fd.h"
#include "proof_site.h"
#include "proof_support.h"
#include "tests/support/entries.h"
#include "tests/support/error_table.h"

namespace {

using namespace proof_site;

constexpr long long kTiB = 1024LL * 1024 * 1024 * 1024;
constexpr long long kMiB = 1024LL * 1024;

double Now() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Where every layout is required (CORVEL_REQUIRE_ALL_LAYOUTS=1, as in CI), a
// row that cannot be set up here fails instead of being skipped.
bool AllLayoutsRequired() {
    const char* required = std::getenv("CORVEL_REQUIRE_ALL_LAYOUTS");
    return required != nullptr && std::string(required) == "1";
}

#define SKIP_OR_FAIL(why)                                                           \
    do {                                                                            \
        if (AllLayoutsRequired()) FAIL() << (why);                                  \
        GTEST_SKIP() << (why) << " (CORVEL_REQUIRE_ALL_LAYOUTS=1 makes this fail)"; \
    } while (0)

// A number of kB from a /proc/PID/status line such as "VmRSS:   1234 kB".
long long StatusKiB(const std::string& status, const std::string& field) {
    const std::size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) return 0;
    return std::atoll(status.c_str() + at + field.size() + 2);
}

// What the process holds in memory, in bytes: resident pages, shared memory
// mapped, and the memory files it holds open, which take memory without
// being mapped and show in neither.
long long MemoryOf(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc + "/status");
    std::stringstream text;
    text << in.rdbuf();
    const std::string status = "\n" + text.str();
    long long bytes = (StatusKiB(status, "VmRSS") + StatusKiB(status, "RssShmem")) * 1024;
    for (const std::string& fd : ListDirectory(proc + "/fd")) {
        char link[256];
        const std::string path = proc + "/fd/" + fd;
        const ssize_t got = ::readlink(path.c_str(), link, sizeof link - 1);
        if (got <= 0) continue;
        link[got] = '\0';
        struct stat st;
        if (std::strncmp(link, "/memfd:", 7) == 0 && ::stat(path.c_str(), &st) == 0) {
            bytes += static_cast<long long>(st.st_blocks) * 512;
        }
    }
    return bytes;
}

struct Watched {
    int exitCode = -1;
    bool killed = false;  // over its time or its memory
    std::string why;
    double seconds = 0;
    long long peakBytes = 0;
    std::string err;
};

// Runs `argv` with its standard error in a file, reading its memory every
// few milliseconds; kills it once it has run `seconds` or holds more than
// `memoryCap` bytes.
Watched Watch(const std::vector<std::string>& argv, double seconds, long long memoryCap) {
    TempDir scratch;
    const std::string errPath = scratch / "err";
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string program = argv[0];
    // Closed by the exec: until then the child is a copy of this test, whose
    // memory is not the run's.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    const double start = Now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::setpgid(0, 0);
        ::execvp(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(execPipe[1]);
    char none;
    while (::read(execPipe[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    Watched w;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        w.peakBytes = std::max(w.peakBytes, MemoryOf(pid));
        const double elapsed = Now() - start;
        if (!w.killed && (elapsed > seconds || w.peakBytes > memoryCap)) {
            w.killed = true;
            w.why = elapsed > seconds ? "still running after " + std::to_string(seconds) + " s"
                                      : "holding " + std::to_string(w.peakBytes / kMiB) + " MiB";
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        const timespec pause{0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    w.seconds = Now() - start;
    if (WIFEXITED(status)) w.exitCode = WEXITSTATUS(status);
    w.err = ReadFileBytes(errPath);
    return w;
}

std::vector<std::string> DriverArgv(const std::string& site, bool asNobody) {
    std::vector<std::string> argv;
    if (asNobody) {
        const std::string id = std::to_string(kNobody);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    argv.insert(argv.end(), {DriverPath(), site, kHeadline, kText});
    return argv;
}

void MakeSparse(const std::string& path, long long size) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid() || ::ftruncate(fd.Get(), size) != 0) {
        throw std::runtime_error("cannot make sparse " + path);
    }
}

// A tmpfs of a few MiB mounted over a fresh directory, so that a run which
// would write without end fills it in moments and harms nothing else.
class SmallDisk {
  public:
    SmallDisk() {
        if (::geteuid() != 0) {
            unusable_ = "mounting a small tmpfs needs root";
            return;
        }
        if (::mount("corvel-test", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=8m,mode=0777") != 0) {
            unusable_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& Unusable() const { return unusable_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string unusable_;
};

// The temporary files in `dir`, found by name alone: a snapshot would read
// a sparse terabyte.
std::vector<std::string> TempsIn(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : ListDirectory(dir)) {
        if (name.rfind(".corvel-", 0) == 0) found.push_back(name);
    }
    return found;
}

void BuildSite(const std::string& site) {
    WriteFileBytes(site + "/options.hpx", "news.html\r\n" + kFrames);
    WriteFileBytes(site + "/prefix.hpx", kPrefix);
    WriteFileBytes(site + "/postfix.hpx", kPostfix);
    WriteFileBytes(site + "/news.html", kOldPage);
}

// The site's small files and the sizes of all, for a row that must change
// nothing: reading a sparse terabyte back would take as long as the run.
std::string Fingerprint(const std::string& site) {
    std::string out;
    for (const std::string& name : ListDirectory(site)) {
        struct stat st;
        if (::lstat((site + "/" + name).c_str(), &st) != 0) continue;
        out += name + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino);
        if (st.st_size < 1024 * 1024) out += " " + ReadFileBytes(site + "/" + name);
        out += "\n";
    }
    return out;
}

// A run that must give up by itself: `box` within `limit` seconds, with
// nothing changed and no temporary file left.
struct FreezeCase {
    const char* name;
    bool smallDisk;  // the site lies on a small tmpfs
    std::function<void(const std::string& site)> setup;
    // The box the run must end with; with two files written at once, the
    // one that fails first is told.
    std::vector<std::string> boxes;
    double limit;
};

void PrintTo(const FreezeCase& c, std::ostream* os) {
    *os << c.name;
}

class RunEndsByItself : public ::testing::TestWithParam<FreezeCase> {};

TEST_P(RunEndsByItself, WithItsBoxInTimeAndNothingChanged) {
    const FreezeCase& c = GetParam();
    SmallDisk disk;
    TempDir plain;
    if (c.smallDisk && !disk.Unusable().empty()) SKIP_OR_FAIL(disk.Unusable());
    const std::string site = c.smallDisk ? disk / "site" : plain / "site";
    ASSERT_EQ(::mkdir(site.c_str(), 0777), 0);
    BuildSite(site);
    c.setup(site);
    const std::string before = Fingerprint(site);

    const Watched w = Watch(DriverArgv(site, false), c.limit, 256 * kMiB);
    ASSERT_FALSE(w.killed) << w.why;
    EXPECT_EQ(w.exitCode, 1);
    EXPECT_TRUE(std::any_of(c.boxes.begin(), c.boxes.end(), [&w](const std::string& box) {
        return w.err == DriverBox(box);
    })) << w.err;
    EXPECT_EQ(Fingerprint(site), before) << "a run that gave up changed the site";
    EXPECT_EQ(TempsIn(site), std::vector<std::string>{});
    std::printf("%s: %.2f s, peak %.1f MiB\n", c.name, w.seconds,
                static_cast<double>(w.peakBytes) / kMiB);
}

// Another program's lock on options.hpx, held for as long as the row runs.
UniqueFd g_heldLock;

const FreezeCase kFreezeCases[] = {
    {"LockHeldByAnotherProgram",
     false,
     [](const std::string& site) {
         g_heldLock = UniqueFd(::open((site + "/options.hpx").c_str(), O_RDONLY | O_CLOEXEC));
         if (!g_heldLock.Valid() || ::flock(g_heldLock.Get(), LOCK_EX) != 0) {
             throw std::runtime_error("cannot lock options.hpx");
         }
     },
     // The wait ran out: another update holds the site.
     {boxes::Why(boxes::kOptionsLock, boxes::kInUse)},
     30},
    // Taking no disk, read at memory speed: until the disk is full, and then
    // on and on while every write fails.
    {"SparseTerabytePostfixOnAFullDisk",
     true,
     [](const std::string& site) { MakeSparse(site + "/postfix.hpx", 4 * kTiB); },
     {boxes::Why(boxes::PageWrite("news.html"), boxes::kDiskFull),
      boxes::Why(boxes::kPostfixWrite, boxes::kDiskFull)},
     30},
    {"SparseTerabytePrefix",
     true,
     [](const std::string& site) { MakeSparse(site + "/prefix.hpx", 4 * kTiB); },
     {boxes::kPrefixRead},
     30},
    {"PrefixJustOverTheLimit",
     true,
     [](const std::string& site) { MakeSparse(site + "/prefix.hpx", 64 * kMiB + 1); },
     {boxes::kPrefixRead},
     30},
    {"TwoGigabyteOptionsWithoutALineEnd",
     false,
     [](const std::string& site) { MakeSparse(site + "/options.hpx", 2048 * kMiB); },
     {boxes::kOptionsRead},
     30},
    {"OptionsLineJustOverTheLimit",
     false,
     [](const std::string& site) {
         WriteFileBytes(site + "/options.hpx", std::string(64 * 1024 + 1, 'x') + "\r\n" + kFrames);
     },
     {boxes::kOptionsRead},
     30},
};

INSTANTIATE_TEST_SUITE_P(Rows, RunEndsByItself, ::testing::ValuesIn(kFreezeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line of options.hpx at the limit still works: the limit cuts nothing
// that a site may hold.
TEST(RunEndsByItselfEdges, AnOptionsLineAtTheLimitStillWorks) {
    TempDir dir;
    const std::string site = dir / "site";
    ASSERT_EQ(::mkdir(site.c_str(), 0777), 0);
    BuildSite(site);
    const std::string frame(64 * 1024, 'x');
    WriteFileBytes(site + "/options.hpx",
                   "news.html\r\n" + frame + "\r\n<h2>\r\n</h2>\r\n<hr>\xA2\r\n");
    const ProcessResult r = RunProcess(DriverArgv(site, false), 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(site + "/postfix.hpx"), CompactEntry(kHeadline, kText) + kPostfix);
}

// Ended by a signal halfway through writing both new files, the run leaves
// no temporary file, and the program still ends by that signal.
TEST(EndedBySignal, LeavesNoTemporaryFile) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string site = dir / "site";
        ASSERT_EQ(::mkdir(site.c_str(), 0777), 0);
        BuildSite(site);
        // Written 16 bytes at a time, a few MiB keep the run busy for seconds.
        std::string history;
        while (history.size() < 4 * kMiB) history += kPostfix;
        WriteFileBytes(site + "/postfix.hpx", history);
        const std::string before = Fingerprint(site);
        const std::string driver = DriverPath();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // As a session starts it, whatever this test inherited.
            for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
            const int null = ::open("/dev/null", O_RDWR);
            for (const int fd : {0, 1, 2}) ::dup2(null, fd);
            ::setenv("CORVEL_WRITE_BUFFER", "16", 1);
            ::execl(driver.c_str(), driver.c_str(), site.c_str(), kHeadline, kText, nullptr);
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        const bool writing = WaitFor([&] { return TempsIn(site).size() == 2; }, 30);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(writing) << "the run never held both new files";
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the run ended before the signal: exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(TempsIn(site), std::vector<std::string>{});
        EXPECT_EQ(Fingerprint(site), before);
    }
}

// The history: numbered lines, CR LF, that a block compare can check.
std::string HistoryBlock(long long index) {
    std::string block;
    for (int i = 0; block.size() < 64 * 1024 - 80; ++i) {
        block += "<p>Entry " + std::to_string(index) + "." + std::to_string(i) +
                 " of the archive, as it was posted.</p>\r\n";
    }
    return block;
}

// Writes a history of at least `bytes`, block by block; gives its size.
long long WriteHistory(const std::string& path, long long bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    long long written = 0;
    for (long long i = 0; written < bytes; ++i) {
        const std::string block = HistoryBlock(i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        written += static_cast<long long>(block.size());
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return written;
}

// Whether the file at `path` from `offset` on is the history WriteHistory
// made, compared block by block.
bool HoldsHistory(const std::string& path, long long offset, long long size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    long long read = 0;
    for (long long i = 0; read < size; ++i) {
        const std::string expected = HistoryBlock(i);
        std::string got(expected.size(), '\0');
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        if (!in || got != expected) return false;
        read += static_cast<long long>(expected.size());
    }
    return in.peek() == std::char_traits<char>::eof();
}

long long FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A run's memory must not grow with the history: the same update of a
// small site and of one with half a gigabyte of history, whose peaks may
// differ by no more than a small margin, the buffers of either size.
struct MemoryCase {
    const char* name;
    bool asNobody;
    // Lays out the site after its files are written.
    std::function<void(const std::string& site)> setup;
    std::string box;  // "" for success
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class FlatMemory : public ::testing::TestWithParam<MemoryCase> {};

constexpr long long kLargeHistory = 512 * kMiB;
constexpr long long kMargin = 16 * kMiB;

Watched RunWithHistory(const MemoryCase& c, const TempDir& dir, long long history) {
    const std::string site = dir / "site";
    ::mkdir(site.c_str(), 0777);
    BuildSite(site);
    WriteHistory(site + "/postfix.hpx", history);
    c.setup(site);
    return Watch(DriverArgv(site, c.asNobody), 300, 2 * kLargeHistory);
}

TEST_P(FlatMemory, TheSameForHalfAGigabyteOfHistory) {
    const MemoryCase& c = GetParam();
    if (c.asNobody && ::geteuid() != 0) SKIP_OR_FAIL("needs root to run as another account");
    TempDir small;
    const Watched base = RunWithHistory(c, small, 1);
    ASSERT_FALSE(base.killed) << base.why;
    TempDir large;
    const std::string site = large / "site";
    const Watched w = RunWithHistory(c, large, kLargeHistory);
    ASSERT_FALSE(w.killed) << w.why;
    std::printf("%s: small %.1f MiB, 512 MiB history %.1f MiB, %.2f s\n", c.name,
                static_cast<double>(base.peakBytes) / kMiB, static_cast<double>(w.peakBytes) / kMiB,
                w.seconds);
    EXPECT_LT(w.peakBytes, base.peakBytes + kMargin)
        << "the run held " << w.peakBytes / kMiB << " MiB against " << base.peakBytes / kMiB
        << " MiB for a small history";
    const long long historySize = FileSize(site + "/postfix.hpx");
    if (!c.box.empty()) {
        EXPECT_EQ(w.exitCode, 1);
        EXPECT_EQ(w.err, DriverBox(c.box));
        EXPECT_TRUE(HoldsHistory(site + "/postfix.hpx", 0, historySize));
        EXPECT_EQ(ReadFileBytes(site + "/news.html"), kOldPage);
        return;
    }
    EXPECT_EQ(w.exitCode, 0) << w.err;
    const std::string entry = CompactEntry(kHeadline, kText);
    const long long old = historySize - static_cast<long long>(entry.size());
    std::ifstream postfix(site + "/postfix.hpx", std::ios::binary);
    std::string start(entry.size(), '\0');
    postfix.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, entry);
    EXPECT_TRUE(HoldsHistory(site + "/postfix.hpx", static_cast<long long>(entry.size()), old));
    std::ifstream page(site + "/news.html", std::ios::binary);
    std::string head(kPrefix.size() + entry.size(), '\0');
    page.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, kPrefix + entry);
    EXPECT_TRUE(HoldsHistory(site + "/news.html", static_cast<long long>(head.size()), old));
    EXPECT_EQ(TempsIn(site), std::vector<std::string>{});
}

const MemoryCase kMemoryCases[] = {
    {"RenamedPage", false, [](const std::string&) {}, ""},
    // A second hard link keeps the page's inode: written in place.
    {"PageWithASecondLink", false,
     [](const std::string& site) {
         ::mkdir((site + "/www").c_str(), 0755);
         if (::link((site + "/news.html").c_str(), (site + "/www/news.html").c_str()) != 0) {
             throw std::runtime_error("link");
         }
     },
     ""},
    // Told before the history is read: nothing of it is gathered.
    {"FolderThatAdmitsNoNewFile", true,
     [](const std::string& site) {
         for (const char* name :
              {"", "/options.hpx", "/prefix.hpx", "/postfix.hpx", "/news.html"}) {
             if (::chown((site + name).c_str(), kNobody, kNobody) != 0) {
                 throw std::runtime_error("chown");
             }
         }
         ::chmod(site.c_str(), 0555);
     },
     boxes::Why(boxes::kPostfixRefused, boxes::kMayNotWrite)},
};

INSTANTIATE_TEST_SUITE_P(Rows, FlatMemory, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
