// Two copies of the program updating one site at once: the site lock must
// make them take turns, so that no entry is lost, and must be given up while
// a box waits, so that a box nobody answers blocks no other copy.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/unique_fd.h"
#include "proof_support.h"
#include "tests/support/entries.h"

namespace {

constexpr int kDrivers = 16;
constexpr int kRounds = 4;
constexpr const char kOptions[] = "news.html\r\n<p>\r\n<h2>\r\n</h2>\r\n<hr>\xA2\r\n";
const std::string kPrefix = "<html><body>\r\n";
const std::string kOldPostfix = "<p>The archive.</p>\r\n</body></html>\r\n";

void BuildSite(const TempDir& site) {
    WriteFileBytes(site / "options.hpx", kOptions);
    WriteFileBytes(site / "prefix.hpx", kPrefix);
    WriteFileBytes(site / "postfix.hpx", kOldPostfix);
}

std::string AsanWithoutLeaks() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
}

// How many processes of an `strace -f` log were refused the site lock: a
// run waiting for it tries again and again until its deadline.
int LockWaiters(const std::string& log) {
    std::set<std::string> waiting;
    std::istringstream in(ReadFileBytes(log));
    for (std::string line; std::getline(in, line);) {
        // strace -f splits a call that another process's call came between
        // into "flock(3, LOCK_EX|LOCK_NB <unfinished ...>" and
        // "<... flock resumed>) = -1 EAGAIN": both halves name the process.
        const bool refused = line.find("= -1 EAGAIN") != std::string::npos &&
                             ((line.find(" flock(") != std::string::npos &&
                               line.find("LOCK_NB)") != std::string::npos) ||
                              line.find("<... flock resumed>") != std::string::npos);
        if (refused) {
            waiting.insert(line.substr(0, line.find(' ')));
        }
    }
    return static_cast<int>(waiting.size());
}

// How many drivers wait at the start file `start` in `dir`.
int ReadyDrivers(const TempDir& dir, const std::string& start) {
    int ready = 0;
    for (const std::string& name : ListDirectory(dir.Path())) {
        if (name.rfind(start + ".", 0) == 0) ++ready;
    }
    return ready;
}

// The headlines of the runs in the order their postfix files were renamed
// into place, from an `strace -f` log of execve and renameat: the lock makes
// one run's rename come before the next run's, so the log's order is theirs.
std::vector<std::string> CommitOrder(const std::string& log) {
    std::map<std::string, std::string> headlineOf;  // pid -> the driver's headline
    std::vector<std::string> order;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        if (line.find(" execve(") != std::string::npos) {
            // execve("driver", ["driver", "dir", "headline", "text"], ...
            std::vector<std::string> quoted;
            for (std::size_t at = line.find('['); at != std::string::npos && quoted.size() < 3;) {
                const std::size_t open = line.find('"', at);
                const std::size_t close = line.find('"', open + 1);
                if (open == std::string::npos || close == std::string::npos) break;
                quoted.push_back(line.substr(open + 1, close - open - 1));
                at = close + 1;
            }
            if (quoted.size() == 3) headlineOf[pid] = quoted[2];
        } else if (line.find(" renameat(") != std::string::npos &&
                   line.find(", \"postfix.hpx\"") != std::string::npos) {
            order.push_back(headlineOf.count(pid) ? headlineOf[pid] : "<unknown pid " + pid + ">");
        }
    }
    return order;
}

// Every round starts all drivers while the test holds the site lock and lets
// go only when all of them wait for it, so every round is a real race. A
// run waits for the lock only so long: the drivers are let go at once, when
// all have started however slowly, so that none waits while others start.
TEST(SiteLock, SixteenRunsAtOnceLoseNoEntryAndCommitInTurn) {
    TempDir site;
    TempDir scratch;
    BuildSite(site);
    std::string expectedPostfix = kOldPostfix;
    for (int round = 1; round <= kRounds; ++round) {
        const std::string log = scratch / ("round" + std::to_string(round) + ".log");
        const std::string start = "start" + std::to_string(round);
        const std::string script =
            "for i in $(seq " + std::to_string(kDrivers) +
            "); do \"$0\" \"$1\" \"Round $2 run $i\" \"Entry $2.$i\" & done; wait";
        UniqueFd hold(::open((site / "options.hpx").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(hold.Valid());
        ASSERT_EQ(::flock(hold.Get(), LOCK_EX), 0);
        auto drivers = std::async(std::launch::async, [&] {
            return RunProcess(
                {"strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=execve,renameat,flock", "-E",
                 AsanWithoutLeaks(), "-E", "CORVEL_START_WAIT=" + (scratch / start), "-o", log,
                 "sh", "-c", script, DriverPath(), site.Path(), std::to_string(round)},
                120);
        });
        const bool allStarted =
            WaitFor([&] { return ReadyDrivers(scratch, start) == kDrivers; }, 60);
        WriteFileBytes(scratch / start, "");
        const bool allWaiting =
            allStarted && WaitFor([&] { return LockWaiters(log) == kDrivers; }, 30);
        hold.Reset();
        const ProcessResult r = drivers.get();
        ASSERT_TRUE(allStarted) << "the runs did not all start";
        ASSERT_TRUE(allWaiting) << "the runs did not all wait for the site lock: "
                                << LockWaiters(log) << " of " << kDrivers << " were refused it";
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "") << "a run showed a box";

        const std::vector<std::string> order = CommitOrder(ReadFileBytes(log));
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kDrivers)) << ReadFileBytes(log);
        EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size());
        // Each commit puts its entry on top of the one before.
        for (const std::string& headline : order) {
            const std::string number = headline.substr(headline.rfind(' ') + 1);
            expectedPostfix =
                CompactEntry(headline, "Entry " + std::to_string(round) + "." + number) +
                expectedPostfix;
        }
        const std::string postfix = ReadFileBytes(site / "postfix.hpx");
        ASSERT_EQ(postfix, expectedPostfix) << "round " << round;
        ASSERT_EQ(ReadFileBytes(site / "news.html"), kPrefix + postfix) << "round " << round;
    }
    EXPECT_TRUE(TempFiles(Snapshot(site.Path())).empty());
}

// A run that fails holds its box open; another run of the same site must get
// through meanwhile, and the failed run must change nothing afterwards.
struct WaitingBoxCase {
    const char* name;
    std::vector<std::string> extraArgs;  // after DIR HEADLINE TEXT
    std::string inject;                  // strace fault for the failing run, or ""
    const char* box;
};

void PrintTo(const WaitingBoxCase& c, std::ostream* os) {
    *os << c.name;
}

class SiteLockBox : public ::testing::TestWithParam<WaitingBoxCase> {};

TEST_P(SiteLockBox, ABoxThatWaitsHoldsNoOtherRunUp) {
    const WaitingBoxCase& c = GetParam();
    TempDir site;
    TempDir scratch;
    BuildSite(site);
    const std::string release = scratch / "release";
    std::vector<std::string> failing = {"env", "CORVEL_BOX_WAIT=" + release};
    if (!c.inject.empty()) {
        failing.insert(failing.end(), {"strace", "-qq", "-o", "/dev/null", "-E", AsanWithoutLeaks(),
                                       "-e", "inject=" + c.inject});
    }
    failing.insert(failing.end(), {DriverPath(), site.Path(), "Failing", "lost"});
    failing.insert(failing.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto first = std::async(std::launch::async, [&] { return RunProcess(failing, 120); });

    const bool shown =
        WaitFor([&] { return ::access((release + ".shown").c_str(), F_OK) == 0; }, 30);
    ProcessResult second;
    if (shown) second = RunProcess({DriverPath(), site.Path(), "Second", "kept"}, 30);
    WriteFileBytes(release, "");
    const ProcessResult firstResult = first.get();

    ASSERT_TRUE(shown) << "the failing run showed no box: " << firstResult.err;
    EXPECT_EQ(firstResult.exitCode, 1);
    EXPECT_EQ(firstResult.err.substr(0, firstResult.err.find('\n')),
              std::string("Error!: ") + c.box);
    EXPECT_FALSE(second.timedOut) << "the second run waited for the first run's box";
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const std::string postfix = CompactEntry("Second", "kept") + kOldPostfix;
    EXPECT_EQ(ReadFileBytes(site / "postfix.hpx"), postfix);
    EXPECT_EQ(ReadFileBytes(site / "news.html"), kPrefix + postfix);
    EXPECT_TRUE(TempFiles(Snapshot(site.Path())).empty());
}

// Allocation 1 is the first options value, 6 the first piece of the entry;
// the renames are the commit, after which nothing is taken back.
INSTANTIATE_TEST_SUITE_P(
    FailurePoints, SiteLockBox,
    ::testing::Values(
        WaitingBoxCase{
            "ReadingOptions", {"1", "once"}, "", "Not enough memory to read options.hpx!"},
        WaitingBoxCase{"ComposingEntry", {"6", "once"}, "", "Not enough memory for new text line!"},
        WaitingBoxCase{
            "SyncingPostfix", {}, "fsync:error=EIO:when=2", "Could not write postfix.hpx!"},
        WaitingBoxCase{
            "RenamingPostfix", {}, "renameat:error=ENOSPC:when=1", "Could not write postfix.hpx!"}),
    [](const ::testing::TestParamInfo<WaitingBoxCase>& info) { return info.param.name; });

}  // namespace
