// Power cuts: one clean update of each site layout is recorded under
// strace, and every state that a power cut after any of its calls may
// leave, in a strong (ext4 data=ordered) and a weak (POSIX) model of the
// file system, is drawn from it; the distinct ones are built as real
// folders and checked: each file old or new (a page written in place may be
// anything once the history is new, as the next update rebuilds it), the
// page never ahead of the history, and a clean update after it succeeds on
// the history as it was left. Where a model allows more states than can be
// tried, they are sampled; the seed is printed.
//
//   CORVEL_CRASH_STATES=N    distinct states per layout and model (0: every
//                            drawn state; the default keeps make test short)
//   CORVEL_CRASH_SEED=S      repeat a run's draws
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crash_model.h"
#include "crash_search.h"
#include "crash_trace.h"
#include "proof_support.h"
#include "tests/support/entries.h"

namespace {

constexpr uid_t kUserId = 65534;  // the unprivileged user the runs are made as
constexpr uid_t kOwnerId = 4242;  // another account, whose page the user may write
constexpr gid_t kGroupId = 4343;  // that page's group, of which the user is a member
constexpr unsigned kFileMode = 0644;
constexpr unsigned kGroupPageMode = 0664;
// Past the writer's 1 MiB buffer and its 8 MiB write-back ranges.
constexpr std::size_t kHistoryBytes = 9 * 1024 * 1024 + 123;

const std::string kPrefix = "<html>\r\n<head><title>News</title></head>\r\n<body>\r\n";
const std::string kUtf8Prefix =
    "<html>\r\n<head><meta charset=\"utf-8\"><title>Nouvelles</title></head>\r\n<body>\r\n";

std::string History(bool utf8) {
    std::string history;
    for (int i = 0; history.size() < kHistoryBytes; ++i) {
        const std::string n = std::to_string(i);
        history +=
            utf8 ? EntryBytes("Fête n° " + n,
                              "Été " + n + " à 5 € " + std::string(80 + i % 200, 'z'))
                 : EntryBytes("Old news " + n, "Item " + n + " " + std::string(100 + i % 300, 'x'));
    }
    return history + "</body>\r\n</html>\r\n";
}

const std::string& AsciiHistory() {
    static const std::string history = History(false);
    return history;
}
const std::string& Utf8History() {
    static const std::string history = History(true);
    return history;
}

enum class Layout { Renamed, HardLinkPage, OtherAccountPage, FirstUpdate, Utf8Site, PageOutside };

struct LayoutCase {
    Layout layout;
    const char* name;
    const char* page;  // relative to the root
    bool inPlace;      // the page is written in place, not renamed
};

const LayoutCase kLayouts[] = {
    {Layout::Renamed, "Renamed", "site/news.html", false},
    {Layout::HardLinkPage, "HardLinkPage", "site/news.html", true},
    {Layout::OtherAccountPage, "OtherAccountPage", "site/news.html", true},
    {Layout::FirstUpdate, "FirstUpdate", "site/news.html", false},
    {Layout::Utf8Site, "Utf8Site", "site/actualit\xC3\xA9s.html", false},
    {Layout::PageOutside, "PageOutside", "pages/news.html", false},
};

void PrintTo(const LayoutCase& layoutCase, std::ostream* os) {
    *os << layoutCase.name;
}

struct Typed {
    std::string headline, text, entry;
};
const Typed kAscii{"First", "one", EntryBytes("First", "one")};
const Typed kUtf8{"F\xC3\xAAte d\xE2\x80\x99\xC3\xA9t\xC3\xA9",
                  "\xC3\x87"
                  "a co\xC3\xBBte 5 \xE2\x82\xAC",
                  EntryBytes("F\xC3\xAAte d\xE2\x80\x99\xC3\xA9t\xC3\xA9",
                             "\xC3\x87"
                             "a co\xC3\xBBte 5 \xE2\x82\xAC")};
const Typed kSecond{"Second", "two", EntryBytes("Second", "two")};

bool Root() {
    return ::geteuid() == 0;
}
bool AllLayoutsRequired() {
    const char* required = std::getenv("CORVEL_REQUIRE_ALL_LAYOUTS");
    return required != nullptr && std::string(required) == "1";
}

// The account the runs are made as, and the files it owns.
uid_t RunUid() {
    return Root() ? kUserId : ::getuid();
}
gid_t RunGid() {
    return Root() ? kUserId : ::getgid();
}
std::vector<std::string> AsUser(const LayoutCase& c) {
    if (!Root()) return {};
    const std::string id = std::to_string(kUserId);
    return {"setpriv", "--reuid=" + id, "--regid=" + id,
            c.layout == Layout::OtherAccountPage ? "--groups=" + std::to_string(kGroupId)
                                                 : "--clear-groups"};
}

unsigned Umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void Own(const std::string& path, uid_t uid, gid_t gid) {
    if (Root() && ::lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + path);
}

// What the layout's files hold before and after the recorded update.
struct Contents {
    std::string prefix, oldPage, newPage, oldPostfix, newPostfix;
    unsigned pageMode;
    uid_t pageUid;
};

Contents ContentsOf(const LayoutCase& c) {
    const bool utf8 = c.layout == Layout::Utf8Site;
    const std::string prefix = utf8 ? kUtf8Prefix : kPrefix;
    const std::string history = c.layout == Layout::FirstUpdate ? ""
                                : utf8                          ? Utf8History()
                                                                : AsciiHistory();
    const std::string& entry = utf8 ? kUtf8.entry : kAscii.entry;
    const bool other = c.layout == Layout::OtherAccountPage;
    return {prefix,
            c.layout == Layout::FirstUpdate ? "<missing>" : prefix + history,
            prefix + entry + history,
            history,
            entry + history,
            other ? kGroupPageMode : kFileMode,
            other ? kOwnerId : RunUid()};
}

// Lays the site out below `root`: root/site, and root/pages for a page
// outside it.
void BuildSite(const LayoutCase& c, const std::string& root) {
    const Contents contents = ContentsOf(c);
    const std::string site = root + "/site";
    ::mkdir(site.c_str(), 0755);
    Own(site, RunUid(), RunGid());
    std::string pageLine =
        c.layout == Layout::PageOutside ? root + "/" + c.page : std::string(c.page).substr(5);
    std::string tail = kFramedOptionsTail;
    if (c.layout == Layout::Utf8Site) {
        // The markers are the character itself in a UTF-8 site.
        std::string utf8;
        for (char ch : tail) utf8 += ch == '\xA2' ? std::string("\xC2\xA2") : std::string(1, ch);
        tail = utf8;
    }
    const auto write = [](const std::string& path, const std::string& bytes, unsigned mode,
                          uid_t uid, gid_t gid) {
        WriteFileBytes(path, bytes);
        Own(path, uid, gid);
        ::chmod(path.c_str(), mode);
    };
    write(site + "/options.hpx", pageLine + tail, kFileMode, RunUid(), RunGid());
    write(site + "/prefix.hpx", contents.prefix, kFileMode, RunUid(), RunGid());
    write(site + "/postfix.hpx", contents.oldPostfix, kFileMode, RunUid(), RunGid());
    if (c.layout == Layout::PageOutside) {
        ::mkdir((root + "/pages").c_str(), 0755);
        Own(root + "/pages", RunUid(), RunGid());
    }
    const std::string page = root + "/" + c.page;
    switch (c.layout) {
        case Layout::FirstUpdate:
            break;
        case Layout::OtherAccountPage:
            write(page, contents.oldPage, kGroupPageMode, kOwnerId, kGroupId);
            break;
        case Layout::HardLinkPage:
            write(page, contents.oldPage, kFileMode, RunUid(), RunGid());
            ::mkdir((site + "/archive").c_str(), 0755);
            if (::link(page.c_str(), (site + "/archive/news.html").c_str()) != 0) {
                throw std::runtime_error("no second link for the page");
            }
            break;
        default:
            write(page, contents.oldPage, kFileMode, RunUid(), RunGid());
            break;
    }
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) throw std::runtime_error("realpath " + path);
    return real;
}

// Where the states are built: tmpfs where there is one with room for the
// states built at once (a container's may be small), as each state is
// written and updated once and never needs to reach a disk.
std::string StateParent() {
    struct statfs fs;
    constexpr long kTmpfsMagic = 0x01021994;
    constexpr double kRoom = 1024.0 * 1024 * 1024;
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == kTmpfsMagic &&
        static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_bsize) >= kRoom &&
        ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return "/tmp";
}

struct Recorded {
    Recording recording;
    Contents contents;
};

// One clean update of the layout, traced as the user makes it.
Recorded Record(const LayoutCase& c) {
    TempDir dir;
    const std::string root = RealPath(dir.Path()) + "/r";
    ::mkdir(root.c_str(), 0777);
    BuildSite(c, root);
    const std::string before = RealPath(dir.Path()) + "/before";
    if (RunShell("cp -a '" + root + "' '" + before + "'") != 0) throw std::runtime_error("cp -a");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const Typed& typed = c.layout == Layout::Utf8Site ? kUtf8 : kAscii;
    std::vector<std::string> argv = AsUser(c);
    argv.insert(argv.end(), {"strace", "-f", "-y", "-X", "raw", "-xx", "-s", "4096", "-qq", "-o",
                             dir / "trace.log", "-E",
                             "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0",
                             DriverPath(), root + "/site", typed.headline, typed.text});
    const ProcessResult r = RunProcess(argv, 300);
    if (r.exitCode != 0) throw std::runtime_error("the recorded run failed: " + r.err);
    Recorded out{ParseRecording(ReadFileBytes(dir / "trace.log"), root, before), ContentsOf(c)};
    if (ReadFileBytes(root + "/site/postfix.hpx") != out.contents.newPostfix ||
        ReadFileBytes(root + "/" + c.page) != out.contents.newPage) {
        throw std::runtime_error("the recorded run did not give the expected files");
    }
    return out;
}

const Recorded& RecordingOf(const LayoutCase& c) {
    static std::map<Layout, Recorded> cache;
    static std::mutex mutex;
    const std::lock_guard<std::mutex> hold(mutex);
    auto it = cache.find(c.layout);
    if (it == cache.end()) it = cache.emplace(c.layout, Record(c)).first;
    return it->second;
}

// Writes `bytes` over the file at `path` itself, so that its other links
// and its owner stay.
void Overwrite(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok =
        fd >= 0 &&
        ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot overwrite " + path);
}

// The state as a folder: the layout built afresh, then every name the run
// touched as the state has it.
void Materialize(const Recording& run, const CrashState& state, const std::string& root) {
    std::map<int, std::string> made;
    for (const auto& [name, inode] : state.names) {
        const std::string path = root + "/" + name;
        const int was = run.names.at(name);
        if (inode == was) {
            if (inode >= 0 && state.files.at(inode).content != run.inodes[inode].before) {
                Overwrite(path, state.files.at(inode).content);
            }
            continue;
        }
        if (was >= 0 && ::unlink(path.c_str()) != 0) throw std::runtime_error("unlink " + path);
        if (inode < 0) continue;
        const CrashFile& file = state.files.at(inode);
        if (!file.created) throw std::runtime_error("a file from before the run under a new name");
        if (made.count(inode) != 0) {
            if (::link(made[inode].c_str(), path.c_str()) != 0)
                throw std::runtime_error("link " + path);
            continue;
        }
        WriteFileBytes(path, file.content);
        if (Root() && ::lchown(path.c_str(), static_cast<uid_t>(file.uid),
                               static_cast<gid_t>(file.gid)) != 0) {
            throw std::runtime_error("chown " + path);
        }
        ::chmod(path.c_str(), file.mode);
        for (const auto& [key, value] : file.attributes) {
            if (::lsetxattr(path.c_str(), key.c_str(), value.data(), value.size(), 0) != 0) {
                throw std::runtime_error("setxattr " + path);
            }
        }
        made[inode] = path;
    }
}

std::string Verdict(const std::string& bytes, const std::string& oldBytes,
                    const std::string& newBytes) {
    if (bytes == oldBytes) return "old";
    if (bytes == newBytes) return "new";
    if (bytes == "<missing>") return "missing";
    std::size_t same = 0;
    while (same < bytes.size() && same < newBytes.size() && bytes[same] == newBytes[same]) ++same;
    return "neither old nor new (" + std::to_string(bytes.size()) +
           " bytes, the new content's first " + std::to_string(same) + ")";
}

// What the state holds at a name of the recording, read as ReadFileBytes
// would ("<missing>" for no file); `fallback` for a name the run never
// touched.
std::string Named(const CrashState& state, const std::string& name, const std::string& fallback) {
    const auto it = state.names.find(name);
    if (it == state.names.end()) return fallback;
    return it->second < 0 ? "<missing>" : state.files.at(it->second).content;
}

// The rules for the page and the history as a state leaves them.
std::string CheckFiles(const LayoutCase& c, const Contents& e, const std::string& page,
                       const std::string& postfix, bool runEnded) {
    std::string faults;
    const bool postfixNew = postfix == e.newPostfix;
    if (postfix != e.oldPostfix && !postfixNew)
        faults += "postfix.hpx " + Verdict(postfix, e.oldPostfix, e.newPostfix) + "; ";
    const bool pageOld = page == e.oldPage;
    if (!pageOld && page != e.newPage && !c.inPlace) {
        faults += "the page " + Verdict(page, e.oldPage, e.newPage) + "; ";
    }
    if (!pageOld && !postfixNew) {
        faults += "the page (" + Verdict(page, e.oldPage, e.newPage) +
                  ") is ahead of postfix.hpx (" + Verdict(postfix, e.oldPostfix, e.newPostfix) +
                  "): it shows an entry the history lacks; ";
    }
    if (runEnded && (!postfixNew || page != e.newPage)) {
        faults += "the run had ended, reporting success, and yet the page is " +
                  Verdict(page, e.oldPage, e.newPage) + " and postfix.hpx " +
                  Verdict(postfix, e.oldPostfix, e.newPostfix) + "; ";
    }
    return faults;
}

std::string FileOwner(const std::string& path, unsigned mode, uid_t uid) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    if ((st.st_mode & 07777) != mode || st.st_uid != uid) {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", st.st_mode & 07777);
        return path.substr(path.rfind('/') + 1) + " has mode " + octal + " and owner " +
               std::to_string(st.st_uid) + "; ";
    }
    return "";
}

std::string TempsIn(const std::string& dir) {
    std::string found;
    for (const std::string& name : TempFiles(Snapshot(dir))) found += dir + "/" + name + " ";
    return found;
}

// The state built as a folder: its files read back, then a clean update.
std::string CheckFolder(const LayoutCase& c, const Contents& e, const Recording& run,
                        const CrashState& state, bool runEnded) {
    TempDir dir(StateParent());
    const std::string root = dir.Path() + "/r";
    ::mkdir(root.c_str(), 0777);
    BuildSite(c, root);
    Materialize(run, state, root);
    const std::string pagePath = root + "/" + c.page;
    const std::string postfixPath = root + "/site/postfix.hpx";
    const std::string page = ReadFileBytes(pagePath);
    const std::string postfix = ReadFileBytes(postfixPath);
    std::string faults = CheckFiles(c, e, page, postfix, runEnded);
    faults +=
        FileOwner(postfixPath, kFileMode, RunUid()) + FileOwner(pagePath, e.pageMode, e.pageUid);

    const Typed& typed = kSecond;
    std::vector<std::string> argv = AsUser(c);
    argv.insert(argv.end(), {DriverPath(), root + "/site", typed.headline, typed.text});
    const ProcessResult r = RunProcess(argv, 300);
    if (r.exitCode != 0) faults += "the next update failed: " + r.err + "; ";
    const std::string history = postfix == e.newPostfix ? e.newPostfix : e.oldPostfix;
    const std::string after = ReadFileBytes(postfixPath);
    if (after != typed.entry + history)
        faults += "the next update did not build on the history as it was left; ";
    if (ReadFileBytes(pagePath) != e.prefix + typed.entry + history) {
        faults += "the next update did not rebuild the page exactly; ";
    }
    if (c.layout == Layout::HardLinkPage &&
        ReadFileBytes(root + "/site/archive/news.html") != ReadFileBytes(pagePath)) {
        faults += "the page's second name lost it; ";
    }
    const std::string temps =
        TempsIn(root + "/site") + (c.layout == Layout::PageOutside ? TempsIn(root + "/pages") : "");
    if (!temps.empty()) faults += "left after the next update: " + temps + "; ";
    if (!faults.empty()) {
        faults = "on disk: page " + Verdict(page, e.oldPage, e.newPage) + ", postfix.hpx " +
                 Verdict(postfix, e.oldPostfix, e.newPostfix) + ": " + faults;
    }
    return faults;
}

StateCheck CheckerFor(const LayoutCase& c, const Contents& e) {
    return [&c, &e](const CrashModel& model, const CrashCandidate& candidate,
                    const CrashState& state, bool folder) -> std::string {
        const bool runEnded = candidate.point + 1 == model.Points();
        if (folder) return CheckFolder(c, e, model.Run(), state, runEnded);
        return CheckFiles(c, e, Named(state, c.page, e.oldPage),
                          Named(state, "site/postfix.hpx", e.oldPostfix), runEnded);
    };
}

std::uint64_t Seed() {
    static const std::uint64_t seed = [] {
        const char* given = std::getenv("CORVEL_CRASH_SEED");
        return given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device()();
    }();
    return seed;
}

SearchLimits DefaultLimits() {
    SearchLimits limits;
    limits.seed = Seed();
    limits.workers = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
#if defined(__SANITIZE_ADDRESS__)
    limits.distinct = 12;  // each run of the instrumented driver costs several times as much
#else
    limits.distinct = 36;
#endif
    if (const char* given = std::getenv("CORVEL_CRASH_STATES"))
        limits.distinct = std::strtoul(given, nullptr, 10);
    return limits;
}

// "" when the layout can be laid out and run here, else why not.
std::string Unusable(const LayoutCase& c) {
    if (c.layout == Layout::OtherAccountPage && !Root())
        return "another account's page needs root to lay out";
    return "";
}

void Print(const LayoutCase& c, Model model, const SearchLimits& limits,
           const SearchReport& report) {
    std::cout << c.name << ", " << ModelName(model) << " model: " << report.points
              << " crash points, " << StateCount(report.log2States) << " crash states; "
              << report.drawn << " drawn (seed " << limits.seed << "), " << report.distinct
              << " distinct, " << report.folders << " checked as folders with an update after; "
              << (report.losses.empty() ? "all pass"
                                        : std::to_string(report.losses.size()) + " lose data")
              << "; " << report.seconds << " s" << std::endl;
}

// How the recorded run put the page in place: "renamed" over it, written
// "in place" through the file it had, or else how.
std::string HowPageIsWritten(const Recording& run, const std::string& page) {
    for (const FileOp& op : run.ops) {
        if (op.kind == FileOp::Kind::Rename && op.path == page) return "renamed";
        if (op.kind == FileOp::Kind::Write && run.inodes[op.inode].existed &&
            run.names.count(page) != 0 && run.names.at(page) == op.inode) {
            return "in place";
        }
    }
    return "never written";
}

class CrashStateLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CrashStateLayout, EveryPowerCutLeavesEachFileOldOrNew) {
    const LayoutCase& c = GetParam();
    if (const std::string why = Unusable(c); !why.empty()) {
        if (AllLayoutsRequired()) FAIL() << "layout cannot be built: " << why;
        GTEST_SKIP() << why;
    }
    const Recorded& recorded = RecordingOf(c);
    ASSERT_EQ(HowPageIsWritten(recorded.recording, c.page), c.inPlace ? "in place" : "renamed");
    if (c.layout != Layout::FirstUpdate) {
        // Past the writer's buffer and its write-back ranges.
        ASSERT_TRUE(std::any_of(
            recorded.recording.calls.begin(), recorded.recording.calls.end(),
            [](const std::string& call) { return call.rfind("sync_file_range", 0) == 0; }));
    }
    for (Model model : {Model::Strong, Model::Weak}) {
        const CrashModel crashModel(recorded.recording, model, Umask(), RunUid(), RunGid());
        const SearchLimits limits = DefaultLimits();
        const SearchReport report =
            SearchCrashStates(crashModel, limits, CheckerFor(c, recorded.contents));
        Print(c, model, limits, report);
        EXPECT_GT(report.folders, 0u);
        for (const std::string& loss : report.losses) ADD_FAILURE() << loss;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashStateLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

// The checker itself: the real recording of the renamed page with one sync
// taken out, as a build without it would run, must be caught losing data.
struct PlantedFault {
    const char* name;
    // The call to take out of the recording.
    std::function<std::size_t(const Recording&)> call;
    Model model;
    const char* loss;  // what the checker must report
};

// The index of the history's new file among the recorded files.
int NewHistory(const Recording& run) {
    for (const FileOp& op : run.ops) {
        if (op.kind == FileOp::Kind::Rename && op.path == "site/postfix.hpx") return op.inode;
    }
    throw std::runtime_error("the history is never renamed into place");
}

std::size_t SyncBeforeRename(const Recording& run) {
    const int history = NewHistory(run);
    for (const FileOp& op : run.ops) {
        if (op.kind == FileOp::Kind::Sync && op.inode == history) return op.call;
    }
    throw std::runtime_error("the history's new file is never synced");
}

std::size_t DirSyncAfterRename(const Recording& run) {
    bool renamed = false;
    for (const FileOp& op : run.ops) {
        renamed = renamed || (op.kind == FileOp::Kind::Rename && op.path == "site/postfix.hpx");
        if (renamed && op.kind == FileOp::Kind::DirSync && op.path == "site") return op.call;
    }
    throw std::runtime_error("the history's directory is never synced after its rename");
}

const PlantedFault kPlanted[] = {
    {"NoSyncBeforeRenameStrong", SyncBeforeRename, Model::Strong,
     "postfix.hpx neither old nor new"},
    {"NoSyncBeforeRenameWeak", SyncBeforeRename, Model::Weak, "postfix.hpx neither old nor new"},
    {"NoDirectorySyncWeak", DirSyncAfterRename, Model::Weak, "it shows an entry the history lacks"},
};

void PrintTo(const PlantedFault& fault, std::ostream* os) {
    *os << fault.name;
}

class CrashCheckerCatches : public ::testing::TestWithParam<PlantedFault> {};

TEST_P(CrashCheckerCatches, ARunWithoutOneSync) {
    const PlantedFault& fault = GetParam();
    const LayoutCase& c = kLayouts[0];
    const Recorded& recorded = RecordingOf(c);
    const std::size_t call = fault.call(recorded.recording);
    const Recording planted = WithoutCall(recorded.recording, call);
    const CrashModel model(planted, fault.model, Umask(), RunUid(), RunGid());
    SearchLimits limits = DefaultLimits();
    limits.distinct = 0;
    limits.stopAtFirstLoss = true;
    limits.folders = false;
    const SearchReport report = SearchCrashStates(model, limits, CheckerFor(c, recorded.contents));
    std::cout << "Without " << CallSummary(recorded.recording.calls[call]) << ", "
              << ModelName(fault.model) << " model: " << report.drawn
              << " states drawn until a loss was found (seed " << limits.seed << ")" << std::endl;
    ASSERT_FALSE(report.losses.empty())
        << "the checker missed a run without " << recorded.recording.calls[call];
    std::cout << report.losses.front() << std::endl;
    EXPECT_NE(report.losses.front().find(fault.loss), std::string::npos) << report.losses.front();
    // Found in memory, and then on the state built as a folder.
    EXPECT_NE(report.losses.front().find("on disk:"), std::string::npos) << report.losses.front();
    // As many draws from the run as it was, with the same seed, lose nothing:
    // the loss is the missing call's.
    const CrashModel intact(recorded.recording, fault.model, Umask(), RunUid(), RunGid());
    limits.draws = report.drawn;
    const SearchReport control =
        SearchCrashStates(intact, limits, CheckerFor(c, recorded.contents));
    EXPECT_TRUE(control.losses.empty()) << control.losses.front();
}

INSTANTIATE_TEST_SUITE_P(Planted, CrashCheckerCatches, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<PlantedFault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
