// The crash and failure loops: every system call of one update run fails
// (EIO, ENOSPC, EINTR) or is the point where the process is killed, one at a
// time, on each of a table of site layouts, and after each the site must
// hold the old or the new version of each file, never anything else; then
// the same for every allocation. strace does the injecting, so the engine
// runs unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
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

constexpr const char kOptionsTail[] = "\r\n<p>\r\n<h2>\r\n</h2>\xA2<p>\r\n</p>\xA2<hr>\xA2\r\n";
constexpr unsigned kPageMode = 0640;
constexpr unsigned kGroupPageMode = 0664;
constexpr unsigned kPostfixMode = 0604;
constexpr uid_t kOtherId = 65534;  // root's runs: the page belongs to this account
constexpr uid_t kUserId = 65534;   // the unprivileged user that other layouts run as
constexpr uid_t kOwnerId = 4242;   // another account that owns a group-writable page
constexpr gid_t kGroupId = 4343;   // that page's group, of which the user is a member
// The writer drains after this many bytes (a seam of the driver), so that
// each new file takes several writes and faults land between them.
constexpr std::size_t kWriterBuffer = 64 * 1024;
const bool kSmallBuffer =
    ::setenv("CORVEL_WRITE_BUFFER", std::to_string(kWriterBuffer).c_str(), 1) == 0;
const std::string kPrefix = "<html>\r\n<head><title>News</title></head>\r\n<body>\r\n";
// An extended attribute that the user set on the page.
constexpr const char kAttribute[] = "user.corvel-proof";
const std::string kAttributeValue = "kept";

// An entry as the fixture's options frame it; `text` has no line breaks.
std::string Entry(const std::string& headline, const std::string& lines) {
    return "<h2>" + headline + "</h2>\r\n<p>" + lines + "</p>\r\n<hr>\r\n";
}

// A history several times the writer's buffer.
std::string OldPostfix() {
    std::string history;
    for (int i = 0; history.size() < 5 * kWriterBuffer; ++i) {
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

// The page and the postfix file of a site.
struct SiteState {
    std::string page;
    std::string postfix;
    bool operator==(const SiteState&) const = default;
};

// The sites of the loop, each a way a user may have set one up.
enum class Layout {
    Replaced,         // page through a link into a subdirectory, owned by another account
    PageInPlace,      // the page's directory admits no new file: the page is written in place
    NoNewFile,        // the site directory admits no new file: the history is refused
    SharedSticky,     // a sticky shared directory with files planted at temporary names
    FirstUpdate,      // an empty history and no page yet
    PageOutside,      // an absolute page path outside the site
    PostfixLink,      // postfix.hpx is a link into a subdirectory
    GroupPage,        // a group-writable page of another account, run by a member of the group:
                      // a rename would make it the user's, so it is written in place
    OwnGroupPage,     // the user's own page in another group of theirs: renamed, group kept
    StickyGroupPage,  // the same page in a sticky shared directory: no rename may replace it
};

struct LayoutCase {
    Layout layout;
    const char* name;
    bool unprivileged;  // run as kUserId (in kGroupId for GroupPage)
    bool refused;       // every run must be refused with nothing changed
};

const LayoutCase kLayouts[] = {
    {Layout::Replaced, "Replaced", false, false},
    {Layout::PageInPlace, "PageInPlace", false, false},
    {Layout::NoNewFile, "NoNewFile", true, true},
    {Layout::SharedSticky, "SharedSticky", true, false},
    {Layout::FirstUpdate, "FirstUpdate", false, false},
    {Layout::PageOutside, "PageOutside", false, false},
    {Layout::PostfixLink, "PostfixLink", false, false},
    {Layout::GroupPage, "GroupPage", true, false},
    {Layout::OwnGroupPage, "OwnGroupPage", true, false},
    {Layout::StickyGroupPage, "StickyGroupPage", true, false},
};

void PrintTo(const LayoutCase& layoutCase, std::ostream* os) {
    *os << layoutCase.name;
}

const std::string kRefusedBox = "Error!: Could not read postfix.hpx for write!\n";

// The states a site may be in: before the run, after it, and after a later
// clean run that started from either of the two.
struct Expected {
    SiteState old, now, oldThenSecond, nowThenSecond;
};

Expected ExpectedFor(Layout layout) {
    const std::string history = layout == Layout::FirstUpdate ? "" : Postfix();
    const std::string oldPage = layout == Layout::FirstUpdate ? "<missing>" : kPrefix + history;
    const std::string second = kSecond.entry;
    return {{oldPage, history},
            {kPrefix + kFirst.entry + history, kFirst.entry + history},
            {kPrefix + second + history, second + history},
            {kPrefix + second + kFirst.entry + history, second + kFirst.entry + history}};
}

bool IsGroupPage(Layout layout) {
    return layout == Layout::GroupPage || layout == Layout::OwnGroupPage ||
           layout == Layout::StickyGroupPage;
}

// Layouts whose page cannot be replaced by a rename, so it is written in place.
bool IsPageInPlace(Layout layout) {
    return layout == Layout::PageInPlace || layout == Layout::GroupPage ||
           layout == Layout::StickyGroupPage;
}

std::vector<std::string> AsUser(const LayoutCase& layoutCase) {
    if (!layoutCase.unprivileged) return {};
    const std::string id = std::to_string(kUserId);
    return {
        "setpriv", "--reuid=" + id, "--regid=" + id,
        IsGroupPage(layoutCase.layout) ? "--groups=" + std::to_string(kGroupId) : "--clear-groups"};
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

void Own(const std::string& path, uid_t uid, gid_t gid) {
    if (::lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + path);
}

// The stems of the temporary names that a run uses beside news.html and
// postfix.hpx, and beside a page named other.html: seen in a traced run,
// so that another account can plant files at the names a run would look at.
struct Stems {
    std::string page, postfix, otherPage;
};

std::string StemOf(const std::string& log, const std::string& target) {
    // The new file is created just before the target is renamed over.
    const std::regex created(
        R"re(openat\(\d+, "(\.corvel-[0-9a-f]+\.)[A-Za-z0-9]+", O_WRONLY\|O_CREAT\|O_EXCL)re");
    std::vector<std::string> stems;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), created);
         it != std::sregex_iterator(); ++it) {
        stems.push_back((*it)[1]);
    }
    // The page's new file is made first, the postfix file's second.
    if (stems.size() != 2) throw std::runtime_error("no temporary names in the log");
    return target == "postfix.hpx" ? stems[1] : stems[0];
}

std::string TracedLog(const std::string& pageName) {
    TempDir site;
    TempDir scratch;
    WriteFileBytes(site / "options.hpx", pageName + kOptionsTail);
    WriteFileBytes(site / "prefix.hpx", kPrefix);
    WriteFileBytes(site / "postfix.hpx", "");
    // LeakSanitizer cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const ProcessResult r =
        RunProcess({"strace", "-qq", "-e", "trace=openat", "-o", scratch / "strace.log", "-E",
                    "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0",
                    DriverPath(), site.Path(), "H", "t"});
    if (r.exitCode != 0) throw std::runtime_error("traced run failed: " + r.err);
    return ReadFileBytes(scratch / "strace.log");
}

const Stems& TempStems() {
    static const Stems stems = [] {
        const std::string log = TracedLog("news.html");
        return Stems{StemOf(log, "news.html"), StemOf(log, "postfix.hpx"),
                     StemOf(TracedLog("other.html"), "other.html")};
    }();
    return stems;
}

// Reads one attribute of `path`, following links; "" when it has none.
std::string Attribute(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
    return got > 0 ? std::string(value, static_cast<std::size_t>(got)) : "";
}

// A site in its own directory, laid out as `layoutCase` says.
class FaultSite {
  public:
    explicit FaultSite(const LayoutCase& layoutCase, const std::string& parent = "/tmp")
        : case_(layoutCase),
          expected_(ExpectedFor(layoutCase.layout)),
          dir_(parent),
          outside_(parent) {
        Build();
        planted_ = Snapshot(dir_.Path());
        for (auto it = planted_.begin(); it != planted_.end();) {
            it = IsPlanted(it->first) ? std::next(it) : planted_.erase(it);
        }
        tempsBefore_ = Temps();
    }
    ~FaultSite() {
        if (case_.layout == Layout::PageInPlace) SetImmutable(dir_ / "www", false);
    }
    FaultSite(const FaultSite&) = delete;
    FaultSite& operator=(const FaultSite&) = delete;

    const TempDir& Dir() const { return dir_; }
    const LayoutCase& Case() const { return case_; }
    const Expected& Expect() const { return expected_; }
    // "" when the layout can be built here, else why not.
    const std::string& Unusable() const { return unusable_; }

    std::string PagePath() const {
        switch (case_.layout) {
            case Layout::Replaced:
            case Layout::PageInPlace:
                return dir_ / "www/index.html";
            case Layout::PageOutside:
                return outside_ / "pages/news.html";
            default:
                return dir_ / "news.html";
        }
    }
    std::string PostfixPath() const {
        return case_.layout == Layout::PostfixLink ? dir_ / "history/postfix.hpx"
                                                   : dir_ / "postfix.hpx";
    }
    SiteState Read() const { return {ReadFileBytes(PagePath()), ReadFileBytes(PostfixPath())}; }

    // Temporary files beside either target, planted ones left out.
    std::set<std::string> Temps() const {
        std::set<std::string> found;
        for (const std::string& dir : {dir_.Path(), Parent(PagePath()), Parent(PostfixPath())}) {
            for (const std::string& name : TempFiles(Snapshot(dir))) {
                if (!(dir == dir_.Path() && IsPlanted(name))) found.insert(dir + "/" + name);
            }
        }
        return found;
    }
    const std::set<std::string>& TempsBefore() const { return tempsBefore_; }

    // Makes a refused site fixable as the README says: the directory writable.
    void Fix() const { ::chmod(dir_.Path().c_str(), 0777); }

    // What the user set up stays, or is as the README promises.
    std::string CheckKept() const {
        std::string faults;
        const SiteState state = Read();
        switch (case_.layout) {
            case Layout::Replaced:
            case Layout::PageInPlace:
                if (LinkTarget(dir_ / "news.html") != "www/index.html")
                    faults += "page link lost; ";
                break;
            case Layout::PostfixLink:
                if (LinkTarget(dir_ / "postfix.hpx") != "history/postfix.hpx") {
                    faults += "postfix link lost; ";
                }
                break;
            default:
                break;
        }
        if (ModeOf(PostfixPath()) != kPostfixMode) faults += "postfix mode changed; ";
        struct stat st;
        const bool pageThere = ::stat(PagePath().c_str(), &st) == 0;
        if (case_.layout == Layout::FirstUpdate) {
            if (pageThere && (st.st_mode & 07777) != (0666 & ~TestUmask())) {
                faults += "new page without the usual mode; ";
            }
            return faults;
        }
        if (!pageThere) return faults + "page gone; ";
        const unsigned mode = IsGroupPage(case_.layout) ? kGroupPageMode : kPageMode;
        if ((st.st_mode & 07777) != mode) faults += "page mode changed; ";
        if (Attribute(PagePath(), kAttribute) != kAttributeValue) faults += "page attribute lost; ";
        if (IsGroupPage(case_.layout)) {
            // Owner and group stay, whether renamed or written in place.
            const uid_t owner = case_.layout == Layout::OwnGroupPage ? kUserId : kOwnerId;
            if (st.st_uid != owner || st.st_gid != kGroupId)
                faults += "page owner or group wrong; ";
            if (Attribute(PagePath(), "system.posix_acl_access") != acl_)
                faults += "page ACL lost; ";
        } else if ((case_.layout == Layout::Replaced || case_.layout == Layout::PageInPlace) &&
                   ::geteuid() == 0 && (st.st_uid != kOtherId || st.st_gid != kOtherId)) {
            faults += "page owner changed; ";
        }
        // Planted files are neither removed, nor written, nor written through.
        DirSnapshot now = Snapshot(dir_.Path());
        for (const auto& [name, content] : planted_) {
            if (now.count(name) == 0 || now[name] != content)
                faults += "planted " + name + " touched; ";
        }
        return faults;
    }

  private:
    static std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }
    static mode_t TestUmask() {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return mask;
    }
    bool IsPlanted(const std::string& name) const { return plantedNames_.count(name) != 0; }

    void WriteSiteFiles(const std::string& pagePath) {
        WriteFileBytes(dir_ / "options.hpx", pagePath + kOptionsTail);
        WriteFileBytes(dir_ / "prefix.hpx", kPrefix);
        WriteFileBytes(PostfixPath(), expected_.old.postfix);
        ::chmod(PostfixPath().c_str(), kPostfixMode);
        if (expected_.old.page != "<missing>") {
            WriteFileBytes(PagePath(), expected_.old.page);
            ::chmod(PagePath().c_str(), kPageMode);
            if (::setxattr(PagePath().c_str(), kAttribute, kAttributeValue.data(),
                           kAttributeValue.size(), 0) != 0) {
                unusable_ = "no user extended attributes here";
            }
        }
    }

    void Plant(const std::string& name, const std::function<void(const std::string&)>& make) {
        make(dir_ / name);
        plantedNames_.insert(name);
    }

    void Build() {
        switch (case_.layout) {
            case Layout::Replaced:
            case Layout::PageInPlace:
                ::mkdir((dir_ / "www").c_str(), 0755);
                WriteSiteFiles("news.html");
                ::symlink("www/index.html", (dir_ / "news.html").c_str());
                // Another user's page, so that its owner has to be carried over too.
                if (::geteuid() == 0) Own(PagePath(), kOtherId, kOtherId);
                if (case_.layout == Layout::PageInPlace && SetImmutable(dir_ / "www", true) != 0) {
                    unusable_ = "no immutable directories here, so no page is written in place";
                }
                break;
            case Layout::NoNewFile:
                WriteSiteFiles("news.html");
                for (const char* name : {"options.hpx", "prefix.hpx", "postfix.hpx", "news.html"}) {
                    Own(dir_ / name, kUserId, kUserId);
                }
                ::chmod(dir_.Path().c_str(), 0555);
                break;
            case Layout::SharedSticky: {
                WriteSiteFiles("news.html");
                for (const char* name : {"options.hpx", "prefix.hpx", "postfix.hpx", "news.html"}) {
                    Own(dir_ / name, kUserId, kUserId);
                }
                ::chmod(dir_.Path().c_str(), 01777);
                const Stems& stems = TempStems();
                const auto file = [](const std::string& path) { WriteFileBytes(path, "planted"); };
                // Root's files at the names that were once fixed, and at the
                // names a run of this site looks at: a file, a link to the
                // history, a directory, and a hard link to one of the user's
                // own files.
                Plant(".news.html.corvel-tmp", file);
                Plant(".postfix.hpx.corvel-tmp",
                      [](const std::string& path) { ::symlink("postfix.hpx", path.c_str()); });
                Plant(stems.page + "AAAAAAAAAA", file);
                Plant(stems.postfix + "BBBBBBBBBB",
                      [](const std::string& path) { ::symlink("postfix.hpx", path.c_str()); });
                Plant(stems.postfix + "CCCCCCCCCC",
                      [](const std::string& path) { ::mkdir(path.c_str(), 0755); });
                Plant(stems.page + "DDDDDDDDDD", [this](const std::string& path) {
                    ::link((dir_ / "prefix.hpx").c_str(), path.c_str());
                });
                // The user's own temporary file of another target stays.
                Plant(stems.otherPage + "EEEEEEEEEE", [](const std::string& path) {
                    WriteFileBytes(path, "another page's new version");
                    Own(path, kUserId, kUserId);
                });
                // A new version that a killed run of this site left: removed.
                WriteFileBytes(dir_ / (stems.postfix + "FFFFFFFFFF"), "half a history");
                Own(dir_ / (stems.postfix + "FFFFFFFFFF"), kUserId, kUserId);
                break;
            }
            case Layout::FirstUpdate:
                WriteSiteFiles("news.html");
                break;
            case Layout::PageOutside:
                ::mkdir((outside_ / "pages").c_str(), 0755);
                WriteSiteFiles(PagePath());
                break;
            case Layout::PostfixLink:
                ::mkdir((dir_ / "history").c_str(), 0755);
                WriteSiteFiles("news.html");
                ::symlink("history/postfix.hpx", (dir_ / "postfix.hpx").c_str());
                break;
            case Layout::GroupPage:
            case Layout::OwnGroupPage:
            case Layout::StickyGroupPage:
                WriteSiteFiles("news.html");
                if (case_.layout == Layout::StickyGroupPage) ::chmod(dir_.Path().c_str(), 01777);
                for (const char* name : {"options.hpx", "prefix.hpx", "postfix.hpx"}) {
                    Own(dir_ / name, kUserId, kUserId);
                }
                Own(PagePath(), case_.layout == Layout::OwnGroupPage ? kUserId : kOwnerId,
                    kGroupId);
                ::chmod(PagePath().c_str(), kGroupPageMode);
                if (RunShell("setfacl -m u:" + std::to_string(kOwnerId) + ":rw '" + PagePath() +
                             "'") != 0) {
                    unusable_ = "no ACLs here (setfacl failed)";
                }
                acl_ = Attribute(PagePath(), "system.posix_acl_access");
                break;
        }
        if (case_.unprivileged && ::geteuid() != 0) unusable_ = "needs root to lay out the site";
    }

    LayoutCase case_;
    Expected expected_;
    TempDir dir_;
    TempDir outside_;
    std::set<std::string> plantedNames_;
    DirSnapshot planted_;
    std::set<std::string> tempsBefore_;
    std::string acl_;
    std::string unusable_;
};

std::string Describe(const SiteState& s, const Expected& e) {
    const auto name = [](const std::string& bytes, const std::string& oldBytes,
                         const std::string& newBytes) -> std::string {
        if (bytes == oldBytes) return "old";
        if (bytes == newBytes) return "new";
        return "OTHER(" + std::to_string(bytes.size()) + " bytes)";
    };
    return "page " + name(s.page, e.old.page, e.now.page) + ", postfix " +
           name(s.postfix, e.old.postfix, e.now.postfix);
}

// True when a run may have left the page partly written: only a page
// written in place, only after the history was committed, and only when the
// run was killed or reported the page.
bool PartialPageAllowed(const FaultSite& site, const SiteState& state, const ProcessResult& run) {
    return IsPageInPlace(site.Case().layout) && state.postfix == site.Expect().now.postfix &&
           (run.signal == SIGKILL ||
            run.err.find("Error!: There was an error writing news.html!") != std::string::npos);
}

// Checks what holds after any run, however it ended. Gives "" or the faults.
std::string CheckSite(const FaultSite& site, const SiteState& state,
                      bool partialPageAllowed = false) {
    const Expected& e = site.Expect();
    std::string faults;
    const auto fault = [&faults](const std::string& what) { faults += what + "; "; };
    const bool pageOld = state.page == e.old.page;
    const bool pageNew = state.page == e.now.page;
    const bool postfixOld = state.postfix == e.old.postfix;
    const bool postfixNew = state.postfix == e.now.postfix;
    if (!pageOld && !pageNew && !partialPageAllowed) fault("page is neither old nor new");
    if (!postfixOld && !postfixNew) fault("postfix is neither old nor new");
    if (pageNew && !postfixNew) fault("page shows an entry the postfix lacks");
    if (site.Case().refused && !(state == e.old)) fault("a refused site changed");
    return faults + site.CheckKept();
}

// A clean run after any other must succeed and build on the postfix file as
// that run left it, and leave no temporary file. A refused site stays
// refused until it is fixed as the README says.
std::string CheckCleanRun(const FaultSite& site, const SiteState& before) {
    const Expected& e = site.Expect();
    std::vector<std::string> argv = AsUser(site.Case());
    argv.insert(argv.end(), {DriverPath(), site.Dir().Path(), kSecond.headline, kSecond.text});
    std::string faults;
    if (site.Case().refused) {
        const ProcessResult refused = RunProcess(argv);
        if (refused.exitCode != 1 || refused.err != kRefusedBox) {
            faults += "clean run not refused: " + refused.err + "; ";
        }
        if (!(site.Read() == e.old)) faults += "refused clean run changed files; ";
        site.Fix();
    }
    const ProcessResult r = RunProcess(argv);
    if (r.exitCode != 0) faults += "clean run failed: " + r.err + "; ";
    const SiteState expected = before.postfix == e.now.postfix ? e.nowThenSecond : e.oldThenSecond;
    if (!(site.Read() == expected)) faults += "clean run gave wrong files; ";
    faults += site.CheckKept();
    const std::set<std::string> temps = site.Temps();
    if (!temps.empty()) faults += "temporary file left after clean run: " + *temps.begin() + "; ";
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
    std::string line;
};

Landing FindInjection(const std::string& log, bool kill) {
    Landing landing;
    int phase = 0;
    std::string last;
    std::string lastLine;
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
                landing.line = lastLine;
                landing.inRun = lastPhase == 1;
                return landing;
            }
            const std::string name = CallName(line);
            if (!name.empty()) {
                last = name;
                lastLine = line;
                lastPhase = IsEndMarker(line) ? 1 : phase;
            }
        } else if (line.find("(INJECTED)") != std::string::npos) {
            landing.reached = true;
            landing.call = CallName(line);
            landing.line = line;
            landing.inRun = phase == 1;
            return landing;
        }
        if (IsEndMarker(line) && phase == 1) phase = 2;
    }
    return landing;
}

// Calls that the error loop leaves out: memory management (the allocation
// loop covers running out of memory), futexes, the two markers, and calls
// that cannot fail.
bool ErrorInjectable(const std::string& call) {
    static const std::set<std::string> skipped = {
        "brk",   "mmap",  "munmap",  "mprotect", "mremap", "madvise", "futex",
        "prctl", "umask", "geteuid", "getegid",  "getuid", "getgid",  "getpid"};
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

// The traced run of `layoutCase`'s user, strace under it, so that it may trace.
std::vector<std::string> StraceRun(const LayoutCase& layoutCase, const TempDir& site,
                                   const TempDir& scratch, const std::string& inject) {
    // LeakSanitizer cannot run under a tracer: only traced drivers go without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = AsUser(layoutCase);
    argv.insert(argv.end(), {"strace", "-qq", "-o", scratch / "strace.log", "-E",
                             "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"});
    if (!inject.empty()) argv.insert(argv.end(), {"-e", "inject=" + inject});
    argv.insert(argv.end(), {DriverPath(), site.Path(), kFirst.headline, kFirst.text});
    return argv;
}

const LayoutCase& ReplacedLayout() {
    return kLayouts[0];
}

// One box exactly: the driver writes each as "Error!: text".
int BoxCount(const std::string& err) {
    int boxes = 0;
    for (std::size_t at = err.find("Error!: "); at != std::string::npos;
         at = err.find("Error!: ", at + 1)) {
        ++boxes;
    }
    return boxes;
}

class FaultLoop : public ::testing::Test {
  protected:
    // The calls of one clean traced run, which must end as the layout says.
    static CallCounts Reference(const LayoutCase& layoutCase) {
        FaultSite fault(layoutCase);
        const TempDir& site = fault.Dir();
        TempDir scratch;
        const ProcessResult r = RunProcess(StraceRun(layoutCase, site, scratch, ""));
        const SiteState done = layoutCase.refused ? fault.Expect().old : fault.Expect().now;
        EXPECT_EQ(r.exitCode, layoutCase.refused ? 1 : 0) << r.err;
        if (layoutCase.refused) {
            EXPECT_EQ(r.err, kRefusedBox);
        }
        EXPECT_EQ(fault.Read(), done) << Describe(fault.Read(), fault.Expect());
        EXPECT_EQ(fault.CheckKept(), "");
        return CountCalls(StraceLog(scratch));
    }

    static void Report(Tally& tally, const std::string& what) {
        const std::string summary = tally.Summary(what);
        std::printf("%s", summary.c_str());
        RecordProperty("summary", summary);
        for (const std::string& f : tally.Failures()) ADD_FAILURE() << f;
    }
};

const std::string kTempLeft = "temporary file left; ";

std::string Without(std::string faults, const std::string& fault) {
    for (std::size_t at; (at = faults.find(fault)) != std::string::npos;)
        faults.erase(at, fault.size());
    return faults;
}

// What holds after a run that ended on its own, whatever failed in it.
std::string CheckEnded(const FaultSite& fault, const ProcessResult& r, const SiteState& state,
                       bool boxLost = false) {
    const Expected& e = fault.Expect();
    std::string faults;
    if (r.exitCode != 0 && r.exitCode != 1) {
        faults += "exit " + std::to_string(r.exitCode) + " sig " + std::to_string(r.signal) + "; ";
    }
    if (r.exitCode == 0 && !(state == e.now)) faults += "result 0 but not both new; ";
    if (r.exitCode == 1 && BoxCount(r.err) != (boxLost ? 0 : 1)) {
        faults += "failure without exactly one error box; ";
    }
    if (r.exitCode == 0 && BoxCount(r.err) != 0) faults += "success with a box; ";
    // Once the history holds the entry, a failure must name the page, whose
    // next update brings it up to date; a postfix message would tell the
    // user to post the entry again.
    if (r.exitCode != 0 && state.postfix == e.now.postfix && !boxLost &&
        r.err.find("Error!: There was an error writing news.html!") == std::string::npos &&
        r.err.find("There was an error writing " + fault.PagePath() + "!") == std::string::npos) {
        faults += "history committed but the page's failure not told; ";
    }
    // The form closes on a failure only when the entry is saved: the run
    // must say so exactly when the history holds it.
    const bool saidInHistory = r.out.find("entry in history") != std::string::npos;
    if (r.exitCode == 0 && !saidInHistory) faults += "success without the entry in history; ";
    if (r.exitCode == 1 && saidInHistory != (state.postfix == e.now.postfix)) {
        faults += "entry in history told wrongly; ";
    }
    for (const std::string& temp : fault.Temps()) {
        if (fault.TempsBefore().count(temp) == 0) faults += kTempLeft;
    }
    return faults;
}

// Runs one injected update and checks everything that must hold after it.
void TryPoint(const Point& point, const LayoutCase& layoutCase, Tally& tally) {
    FaultSite fault(layoutCase);
    const TempDir& site = fault.Dir();
    const Expected& e = fault.Expect();
    TempDir scratch;
    const bool kill = point.action == "KILL";
    const std::string inject = point.call + ":" +
                               (kill ? std::string("signal=KILL") : "error=" + point.action) +
                               ":when=" + std::to_string(point.when);
    const ProcessResult r = RunProcess(StraceRun(layoutCase, site, scratch, inject));
    const std::string where =
        point.action + " at " + point.call + " #" + std::to_string(point.when) + ": ";
    const Landing landing = FindInjection(StraceLog(scratch), kill);
    const SiteState state = fault.Read();
    const SiteState done = layoutCase.refused ? e.old : e.now;
    std::string faults;
    if (r.timedOut) faults += "run hung; ";
    if (point.last) {
        // Past the run's last such call: the loop's end, a complete run.
        if (landing.reached && landing.inRun) faults += "fault still landed in the run; ";
        if (r.exitCode != (layoutCase.refused ? 1 : 0) || !(state == done)) {
            faults += "run did not complete; ";
        }
    } else {
        if (!landing.reached || !landing.inRun || landing.call != point.call) {
            faults += "fault did not land in the run (at '" + landing.call + "'); ";
        }
        if (kill && r.signal != SIGKILL) faults += "not killed; ";
        // A failed write of the box itself leaves nothing to count.
        const bool boxLost = landing.line.rfind("write(2, \"Error!: ", 0) == 0;
        if (!kill) faults += CheckEnded(fault, r, state, boxLost);
        // A run that ended on its own cleans up, unless removing is what failed.
        if (!kill && (point.call == "unlink" || point.call == "unlinkat"))
            faults = Without(faults, kTempLeft);
    }
    const bool partialAllowed = PartialPageAllowed(fault, state, r);
    faults += CheckSite(fault, state, partialAllowed);
    faults += CheckCleanRun(fault, state);
    const bool partial = state.page != e.old.page && state.page != e.now.page;
    tally.Tried(point.action, faults.empty(),
                where + faults + Describe(state, e) + " | " + r.err.substr(0, 200), partial);
}

class FaultLoopLayout : public FaultLoop, public ::testing::WithParamInterface<LayoutCase> {};

// In place, a page can be left partly written after the history has been
// committed; the run must then say so (or have been killed), and the next
// run must rebuild the page whole. The history is never written in place.
TEST_P(FaultLoopLayout, EveryCallFailsOrIsKilledAndNoVersionIsLost) {
    const LayoutCase& layoutCase = GetParam();
    {
        const FaultSite probe(layoutCase);
        if (!probe.Unusable().empty()) GTEST_SKIP() << probe.Unusable();
    }
    const CallCounts counts = Reference(layoutCase);
    ASSERT_FALSE(counts.within.empty()) << "no calls found between the markers";
    std::vector<Point> points;
    for (const auto& [call, within] : counts.within) {
        const int before = counts.before.count(call) ? counts.before.at(call) : 0;
        for (int n = 1; n <= within + 1; ++n) {
            const bool last = n == within + 1;
            if (ErrorInjectable(call)) {
                for (const char* error : {"EIO", "ENOSPC", "EINTR"}) {
                    points.push_back({call, before + n, error, last});
                }
            }
            if (!last) points.push_back({call, before + n, "KILL", false});
        }
    }
    // Killed at the end marker: after the run's last call.
    points.push_back({"prctl", counts.before.at("prctl") + 1, "KILL", false});

    Tally tally;
    RunInParallel(points.size(), [&](std::size_t i) { TryPoint(points[i], layoutCase, tally); });
    std::string calls;
    for (const auto& [call, n] : counts.within) calls += call + "×" + std::to_string(n) + " ";
    std::printf("  calls in one run: %s\n", calls.c_str());
    Report(tally, std::string(layoutCase.name) + " points");
    // The run's own file calls are all in the loop.
    std::vector<std::string> fileCalls = {"openat", "read", "close", "flock", "getrandom"};
    if (!layoutCase.refused)
        fileCalls.insert(fileCalls.end(), {"write", "fsync", "renameat", "fchmod"});
    if (!layoutCase.refused && layoutCase.layout != Layout::FirstUpdate) {
        // Each new file takes several writes: faults land between them.
        EXPECT_GE(Postfix().size(), 3 * kWriterBuffer);
        EXPECT_GE(counts.within.count("write") ? counts.within.at("write") : 0, 6);
    }
    if (IsPageInPlace(layoutCase.layout) || layoutCase.layout == Layout::NoNewFile) {
        fileCalls.push_back("memfd_create");
    }
    if (layoutCase.layout == Layout::OwnGroupPage || layoutCase.layout == Layout::Replaced) {
        fileCalls.insert(fileCalls.end(), {"fchown", "flistxattr", "fsetxattr"});
    }
    for (const std::string& call : fileCalls) {
        EXPECT_TRUE(counts.within.count(call)) << call << " was not traced in the run";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FaultLoopLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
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
    const FaultSite fault(ReplacedLayout());
    const TempDir& site = fault.Dir();
    TempDir scratch;
    std::vector<std::string> argv = StraceRun(ReplacedLayout(), site, scratch, "");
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
        // rename's paths, or renameat's names in the directory of its first descriptor.
        const auto renamed = [&](const TracedCall& c, std::size_t i) {
            return c.name == "rename" ? absolute(c.paths[i]) : c.fdPath + "/" + c.paths[i];
        };
        const long renameAt = find(0, [&](const TracedCall& c) {
            return c.name.rfind("rename", 0) == 0 && c.paths.size() == 2 && renamed(c, 1) == target;
        });
        if (renameAt < 0) {
            ADD_FAILURE() << target << " is never renamed into place";
            return {-1, -1};
        }
        const std::string temp = renamed(calls[renameAt], 0);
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
        const FaultSite fault(ReplacedLayout());
        const TempDir& site = fault.Dir();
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
        const FaultSite fault(ReplacedLayout());
        const TempDir& site = fault.Dir();
        const Expected& e = fault.Expect();
        const ProcessResult r = RunProcess(
            {DriverPath(), site.Path(), kFirst.headline, kFirst.text, std::to_string(n), mode});
        long asked = 0;
        std::sscanf(r.out.c_str(), "allocations: %ld", &asked);
        const SiteState state = fault.Read();
        std::string faults;
        if (n > total) {
            if (asked >= n || r.exitCode != 0 || !(state == e.now))
                faults += "run did not complete; ";
        } else {
            if (asked < n) faults += "allocation not reached; ";
            if (r.exitCode != 1) faults += "result not 1; ";
            if (r.err != expectedBox(n)) faults += "box was '" + r.err + "'; ";
            if (!(state == e.old)) faults += "files changed: " + Describe(state, e) + "; ";
            if (!fault.Temps().empty()) faults += "temporary file left; ";
        }
        faults += CheckSite(fault, state);
        faults += CheckCleanRun(fault, state);
        tally.Tried("alloc-" + mode, faults.empty(),
                    "allocation " + std::to_string(n) + " " + mode + ": " + faults);
    });
    Report(tally, "allocation points");
}

// A real full disk: the site on a small tmpfs, filled to one level after
// another from no free space up to room for both new files, so that writes
// come up short and fail for real, at every place of each file. Every level
// must end old or new for each file, and the next run, with room again,
// must rebuild.
TEST_F(FaultLoop, AFullDiskAtEveryLevelEndsOldOrNew) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir mountPoint;
    if (RunShell("mount -t tmpfs -o size=2m,mode=0777 corvel-proof '" + mountPoint.Path() +
                 "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (mount -t tmpfs -o size=2m failed)";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { RunShell("umount '" + path + "'"); }
    } unmount{mountPoint.Path()};
    const std::string filler = mountPoint / "filler";
    const auto freeBytes = [&mountPoint] {
        struct statvfs vfs;
        return ::statvfs(mountPoint.Path().c_str(), &vfs) == 0
                   ? static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize
                   : 0;
    };
    const std::size_t needed = 2 * (kPrefix.size() + kFirst.entry.size() + Postfix().size());
    constexpr std::size_t kStep = 4096;
    Tally tally;
    int failed = 0;
    for (std::size_t room = 0; room <= needed + 4 * kStep; room += kStep) {
        const FaultSite fault(ReplacedLayout(), mountPoint.Path());
        const std::size_t free = freeBytes();
        WriteFileBytes(filler, std::string(free > room ? free - room : 0, 'f'));
        const ProcessResult r =
            RunProcess({DriverPath(), fault.Dir().Path(), kFirst.headline, kFirst.text});
        const SiteState state = fault.Read();
        std::string faults = CheckEnded(fault, r, state) + CheckSite(fault, state);
        if (r.exitCode != 0) ++failed;
        ::unlink(filler.c_str());
        faults += CheckCleanRun(fault, state);
        tally.Tried("full disk", faults.empty(),
                    std::to_string(room) + " bytes free: " + faults +
                        Describe(state, fault.Expect()) + " | " + r.err.substr(0, 200));
    }
    Report(tally, "levels");
    std::printf("  %d of the levels failed the run, the rest completed it\n", failed);
    EXPECT_GT(failed, 0) << "no level filled the disk";
}

}  // namespace
