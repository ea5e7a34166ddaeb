// The crash and failure loops: every system call of one update run fails
// (EIO, ENOSPC) or is the point where the process is killed, one at a time,
// and after each the site must hold the old or the new version of each file,
// never anything else; then the same for every allocation. strace does the
// injecting, so the engine runs unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/unique_fd.h"
#include "proof_support.h"

namespace {

constexpr const char kOptions[] =
    "news.html\r\n<p>\r\n<h2>\r\n</h2>\xA2<p>\r\n</p>\xA2<hr>\xA2\r\n";
constexpr unsigned kPageMode = 0640;
constexpr unsigned kPostfixMode = 0604;
constexpr uid_t kOtherId = 65534;
const std::string kPrefix = "<html>\r\n<head><title>News</title></head>\r\n<body>\r\n";

// An entry as the fixture's options frame it; `text` has no line breaks.
std::string Entry(const std::string& headline, const std::string& lines) {
    return "<h2>" + headline + "</h2>\r\n<p>" + lines + "</p>\r\n<hr>\r\n";
}

// A history long enough that every buffer of the run fills several times.
std::string OldPostfix() {
    std::string history;
    for (int i = 0; history.size() < 300 * 1024; ++i) {
        history += Entry("Old news " + std::to_string(i),
                         "Item " + std::to_string(i) + " of the archive<br>\r\n" +
                             std::string(static_cast<std::size_t>(100 + i % 300), 'x'));
    }
    // A lone CR and a line longer than one read piece survive a run.
    return history + "lone\rCR\r\n" + std::string(600, 'y') + "\r\n</body>\r\n</html>\r\n";
}

const std::string& Postfix() {
    static const std::string postfix = OldPostfix();
    return postfix;
}

struct Run {
    std::string headline;
    std::string text;  // as the driver takes it: "\n" for a line break
    std::string entry;
};
// A line break and a blank line: BR and paragraphBreak pieces too.
const Run kFirst{"First", "one\ntwo\n\nthree", Entry("First", "one<br>\r\ntwo<br>\r\n<p>three")};
const Run kSecond{"Second", "three", Entry("Second", "three")};

// The page (through its link) and the postfix file of a site.
struct SiteState {
    std::string page;
    std::string postfix;
    bool operator==(const SiteState&) const = default;
};

// The states a site may be in: before the run, after it, and after a later
// clean run that started from either of the two.
const SiteState kOld{kPrefix + Postfix(), Postfix()};
const SiteState kNew{kPrefix + kFirst.entry + Postfix(), kFirst.entry + Postfix()};
const SiteState kOldThenSecond{kPrefix + kSecond.entry + Postfix(), kSecond.entry + Postfix()};
const SiteState kNewThenSecond{kPrefix + kSecond.entry + kFirst.entry + Postfix(),
                               kSecond.entry + kFirst.entry + Postfix()};

// How the page is replaced: by a rename, or, where its directory admits no
// new file, by writing it in place.
enum class Layout { Replaced, InPlace };

void PrintTo(Layout layout, std::ostream* os) {
    *os << (layout == Layout::Replaced ? "Replaced" : "InPlace");
}

// The page is reached through a link into a subdirectory, so that the link,
// two directories and two distinct modes must all survive.
void BuildSite(const TempDir& site) {
    WriteFileBytes(site / "options.hpx", kOptions);
    WriteFileBytes(site / "prefix.hpx", kPrefix);
    WriteFileBytes(site / "postfix.hpx", kOld.postfix);
    ::chmod((site / "postfix.hpx").c_str(), kPostfixMode);
    ::mkdir((site / "www").c_str(), 0755);
    WriteFileBytes(site / "www/index.html", kOld.page);
    ::chmod((site / "www/index.html").c_str(), kPageMode);
    // Another user's page, so that its owner has to be carried over too.
    if (::geteuid() == 0 && ::chown((site / "www/index.html").c_str(), kOtherId, kOtherId) != 0) {
        throw std::runtime_error("chown failed");
    }
    ::symlink("www/index.html", (site / "news.html").c_str());
}

// Sets or clears the immutable flag of a directory: even root can create no
// file in it, while the files in it can still be written. Gives 0 or 1.
int SetImmutable(const std::string& dir, bool on) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!fd.Valid() || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return 1;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0 ? 0 : 1;
}

// A site in its own directory, laid out for `layout`.
class FaultSite {
  public:
    explicit FaultSite(Layout layout) : layout_(layout) {
        BuildSite(dir_);
        if (layout == Layout::InPlace) usable_ = SetImmutable(dir_ / "www", true) == 0;
    }
    ~FaultSite() {
        if (layout_ == Layout::InPlace) SetImmutable(dir_ / "www", false);
    }
    FaultSite(const FaultSite&) = delete;
    FaultSite& operator=(const FaultSite&) = delete;
    const TempDir& Dir() const { return dir_; }
    Layout GetLayout() const { return layout_; }
    bool Usable() const { return usable_; }

  private:
    TempDir dir_;
    Layout layout_;
    bool usable_ = true;
};

SiteState ReadState(const TempDir& site) {
    return {ReadFileBytes(site / "www/index.html"), ReadFileBytes(site / "postfix.hpx")};
}

std::string Describe(const SiteState& s) {
    const auto name = [](const std::string& bytes, const std::string& oldBytes,
                         const std::string& newBytes) -> std::string {
        if (bytes == oldBytes) return "old";
        if (bytes == newBytes) return "new";
        return "OTHER(" + std::to_string(bytes.size()) + " bytes)";
    };
    return "page " + name(s.page, kOld.page, kNew.page) + ", postfix " +
           name(s.postfix, kOld.postfix, kNew.postfix);
}

// What the user set up stays: the page's link and both modes.
std::string CheckKept(const TempDir& site) {
    std::string faults;
    if (LinkTarget(site / "news.html") != "www/index.html") faults += "page link lost; ";
    if (ModeOf(site / "www/index.html") != kPageMode) faults += "page mode changed; ";
    if (ModeOf(site / "postfix.hpx") != kPostfixMode) faults += "postfix mode changed; ";
    struct stat st;
    if (::geteuid() == 0 && (::stat((site / "www/index.html").c_str(), &st) != 0 ||
                             st.st_uid != kOtherId || st.st_gid != kOtherId)) {
        faults += "page owner changed; ";
    }
    return faults;
}

// True when a run may have left the page partly written: only a page
// written in place, only after the history was committed, and only when the
// run was killed or reported the page.
bool PartialPageAllowed(Layout layout, const SiteState& state, const ProcessResult& run) {
    return layout == Layout::InPlace && state.postfix == kNew.postfix &&
           (run.signal == SIGKILL ||
            run.err.find("Error!: There was an error writing news.html!") != std::string::npos);
}

// Checks what holds after any run, however it ended. Gives "" or the faults.
std::string CheckSite(const TempDir& site, const SiteState& state,
                      bool partialPageAllowed = false) {
    std::string faults;
    const auto fault = [&faults](const std::string& what) { faults += what + "; "; };
    const bool pageOld = state.page == kOld.page;
    const bool pageNew = state.page == kNew.page;
    const bool postfixOld = state.postfix == kOld.postfix;
    const bool postfixNew = state.postfix == kNew.postfix;
    if (!pageOld && !pageNew && !partialPageAllowed) fault("page is neither old nor new");
    if (!postfixOld && !postfixNew) fault("postfix is neither old nor new");
    if (pageNew && !postfixNew) fault("page shows an entry the postfix lacks");
    return faults + CheckKept(site);
}

// A clean run after any other must succeed and build on the postfix file
// as that run left it.
std::string CheckCleanRun(const TempDir& site, const SiteState& before) {
    const ProcessResult r = RunProcess({DriverPath(), site.Path(), kSecond.headline, kSecond.text});
    std::string faults;
    if (r.exitCode != 0) faults += "clean run failed: " + r.err + "; ";
    const SiteState expected = before.postfix == kNew.postfix ? kNewThenSecond : kOldThenSecond;
    if (!(ReadState(site) == expected)) faults += "clean run gave wrong files; ";
    faults += CheckKept(site);
    const std::vector<std::string> temps = TempFiles(Snapshot(site.Path()));
    if (!temps.empty()) faults += "temporary file left after clean run: " + temps[0] + "; ";
    return faults;
}

// One line of an strace log: the call's name, or "" for other lines.
std::string CallName(const std::string& line) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0) return "";
    const std::string name = line.substr(0, paren);
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos
               ? name
               : "";
}

bool IsStartMarker(const std::string& line) {
    return line.find("PR_SET_NAME, \"corvel-run\"") != std::string::npos;
}
bool IsEndMarker(const std::string& line) {
    return line.find("PR_SET_NAME, \"corvel-done\"") != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where the run's calls stand among all calls of the process: per call
// name, how many came before the run and how many within it.
struct CallCounts {
    std::map<std::string, int> before;
    std::map<std::string, int> within;
};

CallCounts CountCalls(const std::string& log) {
    CallCounts counts;
    int phase = 0;  // 0 start-up, 1 the run, 2 exit
    for (const std::string& line : Lines(log)) {
        const std::string name = CallName(line);
        if (name.empty()) continue;
        if (phase == 0) {
            ++counts.before[name];
            if (IsStartMarker(line)) phase = 1;
        } else if (phase == 1) {
            if (IsEndMarker(line)) break;
            ++counts.within[name];
        }
    }
    return counts;
}

std::string StraceLog(const TempDir& scratch) {
    return ReadFileBytes(scratch / "strace.log");
}

// What the injected call was, as the log shows it: where it fell relative to
// the run, and the call's name.
struct Landing {
    bool inRun = false;    // after the start marker, before the end (or at it)
    bool reached = false;  // an injection happened at all
    std::string call;
};

Landing FindInjection(const std::string& log, bool kill) {
    Landing landing;
    int phase = 0;
    std::string last;
    int lastPhase = 0;
    for (const std::string& line : Lines(log)) {
        if (IsStartMarker(line) && phase == 0) {
            phase = 1;
            continue;
        }
        if (kill) {
            if (line.rfind("+++ killed by SIGKILL", 0) == 0) {
                landing.reached = true;
                landing.call = last;
                landing.inRun = lastPhase == 1;
                return landing;
            }
            const std::string name = CallName(line);
            if (!name.empty()) {
                last = name;
                lastPhase = IsEndMarker(line) ? 1 : phase;
            }
        } else if (line.find("(INJECTED)") != std::string::npos) {
            landing.reached = true;
            landing.call = CallName(line);
            landing.inRun = phase == 1;
            return landing;
        }
        if (IsEndMarker(line) && phase == 1) phase = 2;
    }
    return landing;
}

// Calls that the error loop leaves out: memory management (the allocation
// loop covers running out of memory), futexes, and the two markers.
bool ErrorInjectable(const std::string& call) {
    static const std::set<std::string> skipped = {"brk",    "mmap",    "munmap", "mprotect",
                                                  "mremap", "madvise", "futex",  "prctl"};
    return skipped.count(call) == 0;
}

struct Point {
    std::string call;
    int when;            // invocation number among all of the process's calls of this name
    std::string action;  // an errno name, or "KILL"
    bool last;           // past the run's last such call: the run must complete
};

class Tally {
  public:
    // `partial`: survived, but with the page partly written (and reported).
    void Tried(const std::string& action, bool survived, const std::string& failure,
               bool partial = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++tried_[action];
        if (survived) {
            ++survived_[action];
            if (partial) ++partial_[action];
        } else if (failures_.size() < 25) {
            failures_.push_back(failure);
        }
    }
    std::string Summary(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ostringstream out;
        int tried = 0;
        int survived = 0;
        for (const auto& [action, n] : tried_) {
            out << "  " << what << " " << action << ": " << n << " tried, " << survived_[action]
                << " survived";
            if (partial_[action] > 0) {
                out << " (" << partial_[action] << " of them with a partial page, reported)";
            }
            out << "\n";
            tried += n;
            survived += survived_[action];
        }
        out << "  " << what << " total: " << tried << " tried, " << survived << " survived\n";
        return out.str();
    }
    const std::vector<std::string>& Failures() const { return failures_; }

  private:
    std::mutex mutex_;
    std::map<std::string, int> tried_;
    std::map<std::string, int> survived_;
    std::map<std::string, int> partial_;
    std::vector<std::string> failures_;
};

void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) job(i);
        });
    }
    for (std::thread& t : threads) t.join();
}

std::vector<std::string> StraceRun(const TempDir& site, const TempDir& scratch,
                                   const std::string& inject) {
    // LeakSanitizer cannot run under a tracer: only traced drivers go without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {
        "strace", "-qq",
        "-o",     scratch / "strace.log",
        "-E",     "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"};
    if (!inject.empty()) argv.insert(argv.end(), {"-e", "inject=" + inject});
    argv.insert(argv.end(), {DriverPath(), site.Path(), kFirst.headline, kFirst.text});
    return argv;
}

class FaultLoop : public ::testing::Test {
  protected:
    // The calls of one clean traced run.
    static CallCounts Reference(Layout layout) {
        FaultSite fault(layout);
        const TempDir& site = fault.Dir();
        TempDir scratch;
        const ProcessResult r = RunProcess(StraceRun(site, scratch, ""));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadState(site), kNew) << Describe(ReadState(site));
        return CountCalls(StraceLog(scratch));
    }

    static void Report(Tally& tally, const std::string& what) {
        const std::string summary = tally.Summary(what);
        std::printf("%s", summary.c_str());
        RecordProperty("summary", summary);
        for (const std::string& f : tally.Failures()) ADD_FAILURE() << f;
    }
};

// Runs one injected update and checks everything that must hold after it.
void TryPoint(const Point& point, Layout layout, Tally& tally) {
    FaultSite fault(layout);
    const TempDir& site = fault.Dir();
    TempDir scratch;
    const bool kill = point.action == "KILL";
    const std::string inject = point.call + ":" +
                               (kill ? std::string("signal=KILL") : "error=" + point.action) +
                               ":when=" + std::to_string(point.when);
    const ProcessResult r = RunProcess(StraceRun(site, scratch, inject));
    const std::string where =
        point.action + " at " + point.call + " #" + std::to_string(point.when) + ": ";
    const Landing landing = FindInjection(StraceLog(scratch), kill);
    const SiteState state = ReadState(site);
    std::string faults;
    if (r.timedOut) faults += "run hung; ";
    if (point.last) {
        // Past the run's last such call: the loop's end, a complete run.
        if (landing.reached && landing.inRun) faults += "fault still landed in the run; ";
        if (r.exitCode != 0 || !(state == kNew)) faults += "run did not complete; ";
    } else {
        if (!landing.reached || !landing.inRun || landing.call != point.call) {
            faults += "fault did not land in the run (at '" + landing.call + "'); ";
        }
        if (kill && r.signal != SIGKILL) faults += "not killed; ";
        if (!kill && r.exitCode != 0 && r.exitCode != 1) {
            faults +=
                "exit " + std::to_string(r.exitCode) + " sig " + std::to_string(r.signal) + "; ";
        }
        if (r.exitCode == 0 && !(state == kNew)) faults += "result 0 but not both new; ";
        if (r.exitCode == 1 && r.err.find("Error!: ") == std::string::npos) {
            faults += "failure without an error box; ";
        }
        // Once the history holds the entry, a failure must name the page,
        // whose next update brings it up to date; a postfix message would
        // tell the user to post the entry again.
        if (!kill && state.postfix == kNew.postfix && state.page != kNew.page &&
            r.err.find("Error!: There was an error writing news.html!") == std::string::npos) {
            faults += "history committed but the page's failure not told; ";
        }
        // A run that ended on its own cleans up, unless removing is what failed.
        if (!kill && point.call != "unlink" && !TempFiles(Snapshot(site.Path())).empty()) {
            faults += "temporary file left; ";
        }
    }
    const bool partialAllowed = PartialPageAllowed(layout, state, r);
    faults += CheckSite(site, state, partialAllowed);
    faults += CheckCleanRun(site, state);
    const bool partial = state.page != kOld.page && state.page != kNew.page;
    tally.Tried(point.action, faults.empty(),
                where + faults + Describe(state) + " | " + r.err.substr(0, 200), partial);
}

class FaultLoopLayout : public FaultLoop, public ::testing::WithParamInterface<Layout> {};

// In place, a page can be left partly written after the history has been
// committed; the run must then say so (or have been killed), and the next
// run must rebuild the page whole.
TEST_P(FaultLoopLayout, EveryCallFailsOrIsKilledAndNoVersionIsLost) {
    const Layout layout = GetParam();
    if (!FaultSite(layout).Usable()) {
        GTEST_SKIP() << "no immutable directories here, so no page is written in place";
    }
    const CallCounts counts = Reference(layout);
    ASSERT_FALSE(counts.within.empty()) << "no calls found between the markers";
    std::vector<Point> points;
    for (const auto& [call, within] : counts.within) {
        const int before = counts.before.count(call) ? counts.before.at(call) : 0;
        for (int n = 1; n <= within + 1; ++n) {
            const bool last = n == within + 1;
            if (ErrorInjectable(call)) {
                points.push_back({call, before + n, "EIO", last});
                points.push_back({call, before + n, "ENOSPC", last});
            }
            if (!last) points.push_back({call, before + n, "KILL", false});
        }
    }
    // Killed at the end marker: after the run's last call.
    points.push_back({"prctl", counts.before.at("prctl") + 1, "KILL", false});

    Tally tally;
    RunInParallel(points.size(), [&](std::size_t i) { TryPoint(points[i], layout, tally); });
    std::string calls;
    for (const auto& [call, n] : counts.within) calls += call + "×" + std::to_string(n) + " ";
    std::printf("  calls in one run: %s\n", calls.c_str());
    Report(tally, "fault points");
    // The run's own file calls are all in the loop (fchown only where a new
    // page file is given to the old one's owner).
    std::vector<std::string> fileCalls = {"openat", "read",   "write",  "fsync",
                                          "close",  "rename", "fchmod", "flock"};
    if (layout == Layout::Replaced && ::geteuid() == 0) fileCalls.push_back("fchown");
    if (layout == Layout::InPlace) fileCalls.push_back("memfd_create");
    for (const std::string& call : fileCalls) {
        EXPECT_TRUE(counts.within.count(call)) << call << " was not traced in the run";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FaultLoopLayout,
                         ::testing::Values(Layout::Replaced, Layout::InPlace),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return info.param == Layout::Replaced ? "Replaced" : "InPlace";
                         });

// One system call of a run traced with the files behind its descriptors.
struct TracedCall {
    std::string name;
    std::string fdPath;  // the file behind the first argument, when that is a descriptor
    std::vector<std::string> paths;  // the quoted arguments, in order
    std::string line;
};

std::vector<TracedCall> RunCalls(const std::string& log) {
    static const std::regex fdArg(R"(^\w+\(\d+<([^>]*)>)");
    static const std::regex quoted(R"re("([^"\\]*)")re");
    std::vector<TracedCall> calls;
    bool inRun = false;
    for (const std::string& line : Lines(log)) {
        if (IsStartMarker(line)) inRun = true;
        if (IsEndMarker(line)) break;
        const std::string name = CallName(line);
        if (!inRun || name.empty()) continue;
        TracedCall call{name, "", {}, line};
        std::smatch m;
        if (std::regex_search(line, m, fdArg)) call.fdPath = m[1];
        const std::string args = line.substr(0, line.rfind(") = "));
        for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted);
             it != std::sregex_iterator(); ++it) {
            call.paths.push_back((*it)[1]);
        }
        calls.push_back(call);
    }
    return calls;
}

// A kill loses what the page cache holds only on a power cut, which the loop
// above cannot cause. So check the order that makes a power cut safe too:
// each new version synced before it is renamed into place, each rename's
// directory synced, the history's directory synced before the page is
// replaced; and the site lock held from before the postfix file is read
// until everything is in place.
TEST_F(FaultLoop, CommitIsDurableInOrderAndUnderTheSiteLock) {
    TempDir site;
    TempDir scratch;
    BuildSite(site);
    std::vector<std::string> argv = StraceRun(site, scratch, "");
    argv.insert(argv.begin() + 1, "-y");
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<TracedCall> calls = RunCalls(StraceLog(scratch));
    ASSERT_FALSE(calls.empty());

    const std::string root = site.Path() + "/";
    const auto absolute = [&root](std::string path) {
        if (path.rfind("./", 0) == 0) path.erase(0, 2);
        return path[0] == '/' ? path : root + path;
    };
    // Index of the first call after `from` that `match` accepts, or -1.
    const auto find = [&calls](std::size_t from,
                               const std::function<bool(const TracedCall&)>& match,
                               bool last = false) {
        long found = -1;
        for (std::size_t i = from; i < calls.size(); ++i) {
            if (!match(calls[i])) continue;
            found = static_cast<long>(i);
            if (!last) break;
        }
        return found;
    };
    const auto isSync = [](const TracedCall& c) {
        return c.name == "fsync" || c.name == "fdatasync";
    };

    const std::string options = root + "options.hpx";
    const long lockAt = find(0, [&](const TracedCall& c) {
        return c.name == "flock" && c.fdPath == options &&
               c.line.find("LOCK_EX") != std::string::npos;
    });
    const long unlockAt = find(
        0, [&](const TracedCall& c) { return c.name == "close" && c.fdPath == options; }, true);
    const long postfixReadAt = find(0, [&](const TracedCall& c) {
        return c.name == "openat" && !c.paths.empty() &&
               absolute(c.paths[0]) == root + "postfix.hpx" &&
               c.line.find("O_RDONLY") != std::string::npos;
    });
    ASSERT_GE(lockAt, 0) << "the site lock is never taken";
    ASSERT_GE(postfixReadAt, 0);
    EXPECT_LT(lockAt, postfixReadAt) << "the postfix file is read before the site is locked";

    struct Commit {
        long renameAt;
        long dirSyncAt;
    };
    const auto commitOf = [&](const std::string& target) -> Commit {
        const long renameAt = find(0, [&](const TracedCall& c) {
            return c.name.rfind("rename", 0) == 0 && c.paths.size() == 2 &&
                   absolute(c.paths[1]) == target;
        });
        if (renameAt < 0) {
            ADD_FAILURE() << target << " is never renamed into place";
            return {-1, -1};
        }
        const std::string temp = absolute(calls[renameAt].paths[0]);
        const long lastWrite = find(
            0, [&](const TracedCall& c) { return c.name == "write" && c.fdPath == temp; }, true);
        const long syncAt = find(
            0, [&](const TracedCall& c) { return isSync(c) && c.fdPath == temp; }, true);
        EXPECT_GE(lastWrite, 0) << temp << " is never written";
        EXPECT_TRUE(syncAt > lastWrite && syncAt < renameAt)
            << temp << " is not synced between its last write and its rename";
        const std::string dir = target.substr(0, target.rfind('/'));
        const long dirSyncAt = find(static_cast<std::size_t>(renameAt), [&](const TracedCall& c) {
            return isSync(c) && c.fdPath == dir;
        });
        EXPECT_GT(dirSyncAt, renameAt) << dir << " is not synced after the rename of " << target;
        return {renameAt, dirSyncAt};
    };
    const Commit postfix = commitOf(root + "postfix.hpx");
    const Commit page = commitOf(root + "www/index.html");
    EXPECT_LT(postfix.renameAt, page.renameAt) << "the page is replaced before the history";
    EXPECT_LT(postfix.dirSyncAt, page.renameAt)
        << "the page is replaced before the history's rename is durable";
    EXPECT_GT(unlockAt, std::max(page.dirSyncAt, postfix.dirSyncAt))
        << "the site lock is given up before the commit is complete";
}

// The Nth allocation fails, once or from then on; the run must stop with the
// box for what was being allocated and change nothing.
TEST_F(FaultLoop, EveryAllocationFailsAndNothingChanges) {
    long total = 0;
    {
        TempDir site;
        BuildSite(site);
        const ProcessResult r =
            RunProcess({DriverPath(), site.Path(), kFirst.headline, kFirst.text, "0", "once"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "allocations: %ld", &total), 1) << r.out;
        ASSERT_GT(total, 5);
    }
    // Five option values first, then a node and its text for every piece.
    const auto expectedBox = [](long n) -> std::string {
        if (n <= 5) return "Error!: Not enough memory to read options.hpx!\n";
        return (n - 5) % 2 == 1 ? "Error!: Not enough memory for new text line!\n"
                                : "Error!: Not enough memory for text in text line!\n";
    };
    Tally tally;
    const std::vector<std::string> modes = {"once", "from"};
    RunInParallel(2 * static_cast<std::size_t>(total + 1), [&](std::size_t i) {
        const std::string& mode = modes[i % 2];
        const long n = static_cast<long>(i / 2) + 1;
        TempDir site;
        BuildSite(site);
        const ProcessResult r = RunProcess(
            {DriverPath(), site.Path(), kFirst.headline, kFirst.text, std::to_string(n), mode});
        long asked = 0;
        std::sscanf(r.out.c_str(), "allocations: %ld", &asked);
        const SiteState state = ReadState(site);
        std::string faults;
        if (n > total) {
            if (asked >= n || r.exitCode != 0 || !(state == kNew))
                faults += "run did not complete; ";
        } else {
            if (asked < n) faults += "allocation not reached; ";
            if (r.exitCode != 1) faults += "result not 1; ";
            if (r.err != expectedBox(n)) faults += "box was '" + r.err + "'; ";
            if (!(state == kOld)) faults += "files changed: " + Describe(state) + "; ";
            if (!TempFiles(Snapshot(site.Path())).empty()) faults += "temporary file left; ";
        }
        faults += CheckSite(site, state);
        faults += CheckCleanRun(site, state);
        tally.Tried("alloc-" + mode, faults.empty(),
                    "allocation " + std::to_string(n) + " " + mode + ": " + faults);
    });
    Report(tally, "allocation points");
}

}  // namespace
