// The crash and failure loops: every system call of one update run fails
// (EIO, ENOSPC, EINTR) or is the point where the process is killed, one at a
// time, on each of a table of site layouts, and after each the site must
// hold the old or the new version of each file, never anything else; then
// the same for every allocation. strace does the injecting, so the engine
// runs unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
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
#include "tests/support/entries.h"
#include "tests/support/error_table.h"
#include "tests/support/required.h"

namespace {

constexpr const char* kOptionsTail = kFramedOptionsTail;
constexpr unsigned kPageMode = 0640;
constexpr unsigned kGroupPageMode = 0664;
constexpr unsigned kPostfixMode = 0604;
constexpr uid_t kOtherId = 65534;  // root's runs: the page belongs to this account
constexpr uid_t kUserId = 65534;   // the unprivileged user that other layouts run as
constexpr uid_t kOwnerId = 4242;   // another account that owns a group-writable page
constexpr gid_t kGroupId = 4343;   // that page's group, of which the user is a member
// The writer drains after this many bytes and the reader reads as many at a
// time (seams of the driver), so that each file takes several calls and
// faults land between them.
constexpr std::size_t kWriterBuffer = 64 * 1024;
const bool kSmallBuffers =
    ::setenv("CORVEL_WRITE_BUFFER", std::to_string(kWriterBuffer).c_str(), 1) == 0 &&
    ::setenv("CORVEL_READ_BUFFER", std::to_string(kWriterBuffer).c_str(), 1) == 0;
const std::string kPrefix = "<html>\r\n<head><title>News</title></head>\r\n<body>\r\n";
// A UTF-8 site's: its page name and the history hold characters that
// Windows-1252 would turn into others.
const std::string kUtf8Prefix =
    "<html>\r\n<head><meta charset=\"utf-8\"><title>News</title></head>\r\n<body>\r\n";
const std::string kUtf8Page = "caf\xC3\xA9.html";
// An extended attribute that the user set on the page.
constexpr const char kAttribute[] = "user.corvel-proof";
const std::string kAttributeValue = "kept";

// A history several times the writer's buffer.
std::string OldPostfix() {
    std::string history;
    for (int i = 0; history.size() < 5 * kWriterBuffer; ++i) {
        history += EntryBytes("Old news " + std::to_string(i),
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
const Run kFirst{"First", "one\ntwo\n\nthree",
                 EntryBytes("First", "one<br>\r\ntwo<br>\r\n<p>three")};
const Run kSecond{"Second", "three", EntryBytes("Second", "three")};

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
    Utf8Site,         // a UTF-8 site whose page name is not ASCII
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
    {Layout::Utf8Site, "Utf8Site", false, false},
};

void PrintTo(const LayoutCase& layoutCase, std::ostream* os) {
    *os << layoutCase.name;
}

const std::string kRefusedBox =
    "Error!: Could not read postfix.hpx for write!\nWhy: " + boxes::kMayNotWrite + "\n";

// The cause lines of the errors the loop injects.
const std::string kEioCause = "Input/output error.";
std::string CauseOf(const std::string& injected) {
    if (injected == "ENOSPC") return boxes::kDiskFull;
    if (injected == "EINTR") return "Interrupted system call.";
    return kEioCause;
}

// The states a site may be in: before the run, after it, and after a later
// clean run that started from either of the two.
struct Expected {
    SiteState old, now, oldThenSecond, nowThenSecond;
};

const std::string& PrefixFor(Layout layout) {
    return layout == Layout::Utf8Site ? kUtf8Prefix : kPrefix;
}

Expected ExpectedFor(Layout layout) {
    const std::string history = layout == Layout::FirstUpdate ? "" : Postfix();
    const std::string& prefix = PrefixFor(layout);
    const std::string oldPage = layout == Layout::FirstUpdate ? "<missing>" : prefix + history;
    const std::string second = kSecond.entry;
    return {{oldPage, history},
            {prefix + kFirst.entry + history, kFirst.entry + history},
            {prefix + second + history, second + history},
            {prefix + second + kFirst.entry + history, second + kFirst.entry + history}};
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
        R"re(openat\(\d+, "(\.corvel-[0-9a-f]+\.)[A-Za-z0-9]+", O_RDWR\|O_CREAT\|O_EXCL)re");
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
            case Layout::Utf8Site:
                return dir_ / kUtf8Page;
            default:
                return dir_ / "news.html";
        }
    }
    std::string PostfixPath() const {
        return case_.layout == Layout::PostfixLink ? dir_ / "history/postfix.hpx"
                                                   : dir_ / "postfix.hpx";
    }
    SiteState Read() const { return {ReadFileBytes(PagePath()), ReadFileBytes(PostfixPath())}; }
    // The page as options.hpx names it, and as its boxes show it.
    std::string PageLine() const {
        if (case_.layout == Layout::Utf8Site) return kUtf8Page;
        return case_.layout == Layout::PageOutside ? PagePath() : "news.html";
    }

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
        // A UTF-8 site's line feed marker is the cent sign in UTF-8.
        std::string tail;
        for (const char c : std::string(kOptionsTail)) {
            tail +=
                case_.layout == Layout::Utf8Site && c == '\xA2' ? "\xC2\xA2" : std::string(1, c);
        }
        WriteFileBytes(dir_ / "options.hpx", pagePath + tail);
        WriteFileBytes(dir_ / "prefix.hpx", PrefixFor(case_.layout));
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
            case Layout::Utf8Site:
                WriteSiteFiles(kUtf8Page);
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
            run.err.find("Error!: " + boxes::PageWrite(site.PageLine())) != std::string::npos);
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
        "brk", "mmap", "munmap", "mprotect", "mremap", "madvise", "futex", "prctl", "umask",
        "geteuid", "getegid", "getuid", "getgid", "getpid",
        // The signal cleanup's set-up, which valid arguments never fail.
        "rt_sigaction", "rt_sigprocmask"};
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

// As many runs at once as the job count the tests were given (make's JOBS,
// passed as CORVEL_TEST_JOBS); without one, the CPUs this process may run
// on, which taskset narrows. At least two, so that runs overlap.
unsigned Workers() {
    if (const char* jobs = std::getenv("CORVEL_TEST_JOBS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(jobs, &end, 10);
        if (end != jobs && *end == '\0' && n > 0) return std::max(2u, static_cast<unsigned>(n));
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        return std::max(2u, static_cast<unsigned>(CPU_COUNT(&cpus)));
    }
    return 2;
}

void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    const unsigned workers = Workers();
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

// The error table, call by call: what a run must show when one call of a
// clean run fails. Each call of the clean run (traced with the files behind
// its descriptors) is given the role it plays, and the role and the error
// give the box, as the README's error table words it. A call whose failure
// the run rides out (it tries again, or the call is advisory) has no box:
// the run must then end as the clean one did.

// What a descriptor of the run is for.
enum class Role {
    None,
    Options,       // options.hpx, which is also the site lock
    PrefixCopy,    // prefix.hpx: its start read for the site's encoding, then copied
    PostfixRead,   // the old history
    Dir,           // the target's directory
    Old,           // the target's old version
    Temp,          // the new version
    TempLock,      // the lock held on the new version
    Listing,       // a directory read for what killed runs left
    Leftover,      // what a killed run left, opened to be removed
    LibraryCache,  // the C library's table of converters
    Library,       // a converter the C library loads
};

// The boxes of a file that is only read: for its opening, for its reading.
std::pair<std::string, std::string> ReaderBoxes(Role role) {
    using namespace boxes;
    switch (role) {
        case Role::Options:
            return {kOptionsOpen, kOptionsRead};
        case Role::PrefixCopy:
            return {kPrefixOpen, kPrefixRead};
        default:
            return {kPostfixOpen, kPostfixRead};
    }
}

struct Target {
    Role role = Role::None;
    bool postfix = false;  // of the history's replacement, not the page's
};

// The outcome that the failure of one call of the clean run must have.
struct Verdict {
    bool boxed = false;  // false: the run ends as the clean run did
    std::string box;
};

struct AnnotatedCall {
    std::string name;
    int when = 0;                 // among all of the process's calls of this name
    Verdict failed, interrupted;  // EIO or ENOSPC; EINTR
    std::string line;
};

int FirstFd(const std::string& line) {
    static const std::regex fd(R"(^\w+\((\d+)<)");
    std::smatch m;
    return std::regex_search(line, m, fd) ? std::stoi(m[1]) : -1;
}
int ResultFd(const std::string& line) {
    static const std::regex fd(R"(\) = (\d+)<)");
    std::smatch m;
    return std::regex_search(line, m, fd) ? std::stoi(m[1]) : -1;
}
std::vector<std::string> Quoted(const std::string& line) {
    static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}
bool Has(const std::string& line, const char* what) {
    return line.find(what) != std::string::npos;
}

// Walks the clean run's log (strace -y) and gives each call of the run its
// verdicts. `page` is the page as options.hpx names it, `outside` whether
// it lies outside the site folder.
std::vector<AnnotatedCall> Annotate(const std::string& log, const std::string& page, bool outside) {
    using namespace boxes;
    std::vector<AnnotatedCall> calls;
    std::map<std::string, int> seen;
    std::map<int, Target> fds;
    bool postfixReadOpen = false, committed = false, listing = false;
    enum class Preparing { None, Page, Postfix } preparing = Preparing::None;
    bool inRun = false;
    const std::vector<std::string> lines = Lines(log);
    // A call of the clean run that failed there opened nothing.
    const auto opened = [&fds](const std::string& line, Target target) {
        const int fd = ResultFd(line);
        if (fd >= 0) fds[fd] = target;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string name = CallName(line);
        if (name.empty()) continue;
        const int when = ++seen[name];
        if (IsStartMarker(line)) {
            inRun = true;
            continue;
        }
        if (IsEndMarker(line)) break;
        if (!inRun) continue;
        AnnotatedCall call{name, when, {}, {}, line};
        // The boxes of the target being prepared, and of its new version.
        const auto openBox = [&](bool postfix) {
            return postfix ? kPostfixRefused : PageOpen(page);
        };
        const auto writeBox = [&](bool postfix) {
            return postfix ? kPostfixWrite : PageWrite(page);
        };
        const auto both = [&](const std::string& box) {
            call.failed = call.interrupted = {true, box};
        };
        const auto failedOnly = [&](const std::string& box) { call.failed = {true, box}; };
        const bool postfixStep = preparing == Preparing::Postfix;
        const std::vector<std::string> q = Quoted(line);
        int fd = FirstFd(line);
        // A name looked up from the site folder's descriptor, which the
        // driver opened before the run: no descriptor of the run's own.
        const bool atCwd =
            line.rfind(name + "(AT_FDCWD", 0) == 0 ||
            (fd >= 0 && fds.count(fd) == 0 && !q.empty() && q[0].rfind("/proc/self/fd/", 0) != 0);
        const bool siteLook = name == "readlink" && !q.empty() &&
                              q[0].rfind("/proc/self/fd/", 0) == 0 &&
                              fds.count(std::stoi(q[0].substr(14))) == 0;
        // Where the site folder lies (getcwd, or the site descriptor's
        // readlink) belongs to the descriptor whose place the next call reads.
        if (name == "getcwd" || siteLook) {
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                if (CallName(lines[j]) != "readlink") continue;
                if (siteLook && Quoted(lines[j]) == q) continue;
                const std::vector<std::string> next = Quoted(lines[j]);
                if (!next.empty() && next[0].rfind("/proc/self/fd/", 0) == 0)
                    fd = std::stoi(next[0].substr(14));
                break;
            }
        } else if (name == "readlink" && !q.empty() && q[0].rfind("/proc/self/fd/", 0) == 0) {
            fd = std::stoi(q[0].substr(14));
        }
        const Target target = fd >= 0 && fds.count(fd) ? fds[fd] : Target{};
        const bool where = name == "getcwd" || name == "readlink";
        const bool stat = name == "newfstatat" && Has(line, "AT_EMPTY_PATH");
        if (name == "openat" && (Has(line, "/gconv/") || Has(line, ".so"))) {
            const bool library = !Has(line, "gconv-modules");
            opened(line, {library ? Role::Library : Role::LibraryCache});
            // Without its converter the page's name cannot be made.
            if (library) both(PageOpen(page));
        } else if (name == "openat" && atCwd && !q.empty() && q[0] == "prefix.hpx") {
            // Opened once, for the site's encoding and then the copy.
            opened(line, {Role::PrefixCopy});
            both(kPrefixOpen);
        } else if (name == "openat" && atCwd && !q.empty() && q[0] == "options.hpx") {
            opened(line, {Role::Options});
            both(kOptionsOpen);
        } else if (name == "openat" && atCwd && !q.empty() && q[0] == "postfix.hpx" &&
                   !Has(line, "O_DIRECTORY")) {
            opened(line, {Role::PostfixRead});
            postfixReadOpen = true;
            both(kPostfixOpen);
        } else if (name == "newfstatat" && atCwd && Has(line, "AT_SYMLINK_NOFOLLOW")) {
            // The target's links are followed: its preparation begins.
            if (preparing == Preparing::None)
                preparing = postfixReadOpen ? Preparing::Postfix : Preparing::Page;
            both(openBox(preparing == Preparing::Postfix));
        } else if (name == "newfstatat" && atCwd) {
            // Whether the page is one of the site files: a failed look is no.
            preparing = Preparing::None;
        } else if ((name == "readlink" || name == "readlinkat") && target.role == Role::None) {
            both(openBox(postfixStep));  // a link on the way to the target
        } else if (name == "openat" && atCwd && Has(line, "O_DIRECTORY")) {
            opened(line, {Role::Dir, postfixStep});
            both(openBox(postfixStep));
        } else if (name == "openat" && target.role == Role::Dir && Has(line, "O_DIRECTORY")) {
            opened(line, {Role::Listing, target.postfix});
            listing = true;
        } else if (name == "openat" && target.role == Role::Dir && Has(line, "O_CREAT")) {
            opened(line, {Role::Temp, target.postfix});
            failedOnly(openBox(target.postfix));  // EINTR: another name is tried
        } else if (name == "openat" && target.role == Role::Dir &&
                   (Has(line, "O_RDWR") || Has(line, "O_WRONLY"))) {
            opened(line, {Role::Old, target.postfix});
            both(openBox(target.postfix));
        } else if (name == "openat" && target.role == Role::Dir) {
            opened(line, {Role::Leftover, target.postfix});
        } else if (name == "fcntl" && Has(line, "F_DUPFD") && target.role == Role::Temp) {
            opened(line, {Role::TempLock, target.postfix});
            both(openBox(target.postfix));
        } else if (name == "renameat") {
            both(writeBox(target.postfix));
            if (target.postfix) committed = true;
        } else if (name == "close") {
            // Only the new version's own close is checked; in place, the page's,
            // which only a page written in place still holds after the commit.
            if (target.role == Role::Temp ||
                (target.role == Role::Old && committed && !target.postfix))
                both(writeBox(target.postfix));
            if (target.role == Role::Library) both(PageOpen(page));  // the loader checks it
            if (target.role == Role::Listing) listing = false;
            fds.erase(fd);
        } else {
            switch (target.role) {
                case Role::Options:
                case Role::PrefixCopy:
                case Role::PostfixRead: {
                    // A reader: its opening's box, or its reading's (EINTR is
                    // read again); options.hpx is the site lock too.
                    const auto& [openFailed, readFailed] = ReaderBoxes(target.role);
                    if (name == "pread64") {
                        // The start read for the encoding: unread, the
                        // encoding is not known. EINTR is read again.
                        failedOnly(readFailed);
                    } else if (name == "flock") {
                        failedOnly(kOptionsLock);
                    } else if (name == "read") {
                        failedOnly(readFailed);
                    } else {
                        both(openFailed);
                    }
                    break;
                }
                case Role::Dir:
                    if (name == "fsync") {
                        both(PageWrite(page));  // after a rename: in place, not durable
                    } else if (where || name == "fstatfs") {
                        both(openBox(target.postfix));  // the reach of the target
                    } else if (name == "newfstatat" && !stat && !listing) {
                        both(openBox(target.postfix));  // the target, or the new version, by name
                    }  // its own stat: whether a sticky directory forbids the rename
                    break;
                case Role::Old:
                    if (name == "pread64") {
                        // Its start, to see that it is a page: unread, it
                        // cannot be opened as one.
                        if (outside) failedOnly(openBox(target.postfix));
                    } else if (stat) {
                        both(openBox(target.postfix));
                    } else if (name == "write" || name == "read" || name == "ftruncate") {
                        failedOnly(writeBox(target.postfix));
                    } else if (name != "sync_file_range") {
                        both(writeBox(target.postfix));  // attributes, or written in place
                    }
                    break;
                case Role::Temp:
                    if (stat) {
                        both(openBox(target.postfix));
                    } else if (name == "write") {
                        failedOnly(writeBox(target.postfix));
                    } else if (name != "sync_file_range") {
                        both(writeBox(target.postfix));
                    }
                    break;
                case Role::TempLock:
                    // After the commit it reads the history back into a page
                    // written in place; EINTR is read again.
                    if (name == "flock") failedOnly(openBox(target.postfix));
                    if (name == "pread64") failedOnly(writeBox(target.postfix));
                    break;
                case Role::Library:
                    both(PageOpen(page));
                    break;
                default:
                    break;  // the encoding's guess, leftovers, random bytes
            }
        }
        // Once the history is in place, only the page can still fail.
        if (committed && name != "renameat") {
            for (Verdict* v : {&call.failed, &call.interrupted}) {
                if (v->boxed) v->box = PageWrite(page);
            }
        }
        calls.push_back(call);
    }
    return calls;
}

// Stands for the page's name in the verdicts: each run has a site of its own.
const std::string kPagePlaceholder = "<page>";

// The calls of a clean run, counted and given their verdicts.
struct Reference {
    CallCounts counts;
    std::map<std::pair<std::string, int>, AnnotatedCall> calls;  // by name and number
};

class FaultLoop : public ::testing::Test {
  protected:
    // The calls of one clean traced run, which must end as the layout says.
    static Reference CleanRun(const LayoutCase& layoutCase) {
        FaultSite fault(layoutCase);
        const TempDir& site = fault.Dir();
        TempDir scratch;
        std::vector<std::string> argv = StraceRun(layoutCase, site, scratch, "");
        argv.insert(std::find(argv.begin(), argv.end(), "strace") + 1, "-y");
        const ProcessResult r = RunProcess(argv);
        const SiteState done = layoutCase.refused ? fault.Expect().old : fault.Expect().now;
        EXPECT_EQ(r.exitCode, layoutCase.refused ? 1 : 0) << r.err;
        if (layoutCase.refused) {
            EXPECT_EQ(r.err, kRefusedBox);
        }
        EXPECT_EQ(fault.Read(), done) << Describe(fault.Read(), fault.Expect());
        EXPECT_EQ(fault.CheckKept(), "");
        const std::string log = StraceLog(scratch);
        Reference reference{CountCalls(log), {}};
        for (const AnnotatedCall& call :
             Annotate(log, kPagePlaceholder, layoutCase.layout == Layout::PageOutside)) {
            reference.calls[{call.name, call.when}] = call;
        }
        return reference;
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
        r.err.find("Error!: " + boxes::PageWrite(fault.PageLine())) == std::string::npos) {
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

// The one box of a run whose call failed is the one the error table gives
// for that call; where the run rides the failure out, it ends as a clean
// run does.
std::string CheckBox(const Point& point, const FaultSite& fault, const Reference& reference,
                     const ProcessResult& r, bool boxLost) {
    const LayoutCase& layoutCase = fault.Case();
    const auto found = reference.calls.find({point.call, point.when});
    if (found == reference.calls.end()) return "no such call in the clean run; ";
    const Verdict& verdict =
        point.action == "EINTR" ? found->second.interrupted : found->second.failed;
    std::string expected;
    int code = 0;
    if (boxLost) {
        code = 1;
    } else if (verdict.boxed) {
        // Below the sentence, the cause of the error that was injected.
        expected = DriverBox(boxes::Why(verdict.box, CauseOf(point.action)));
        const std::size_t at = expected.find(kPagePlaceholder);
        if (at != std::string::npos)
            expected.replace(at, kPagePlaceholder.size(), fault.PageLine());
        code = 1;
    } else if (layoutCase.refused) {
        expected = kRefusedBox;
        code = 1;
    }
    if (r.exitCode == code && r.err == expected) return "";
    return "result " + std::to_string(r.exitCode) + " with '" + r.err + "' where the table says " +
           std::to_string(code) + " with '" + expected + "' (" + found->second.line.substr(0, 120) +
           "); ";
}

// Runs one injected update and checks everything that must hold after it.
void TryPoint(const Point& point, const LayoutCase& layoutCase, const Reference& reference,
              Tally& tally) {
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
        if (!kill) faults += CheckBox(point, fault, reference, r, boxLost);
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
        if (!probe.Unusable().empty()) {
            SKIP_UNLESS_REQUIRED("layout cannot be built: " + probe.Unusable());
        }
    }
    const Reference reference = CleanRun(layoutCase);
    const CallCounts& counts = reference.counts;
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
    RunInParallel(points.size(),
                  [&](std::size_t i) { TryPoint(points[i], layoutCase, reference, tally); });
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
    // In place, the page is written from the history read back and then cut.
    if (IsPageInPlace(layoutCase.layout))
        fileCalls.insert(fileCalls.end(), {"pread64", "ftruncate"});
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
    // Each new version is a new file only, never a link followed, and no
    // one else's to read until its final mode is set.
    int created = 0;
    for (const TracedCall& c : calls) {
        if (c.name != "openat" || c.line.find("O_CREAT") == std::string::npos) continue;
        ++created;
        EXPECT_NE(c.line.find("O_EXCL"), std::string::npos) << c.line;
        EXPECT_NE(c.line.find("O_NOFOLLOW"), std::string::npos) << c.line;
        EXPECT_NE(c.line.find(", 0600) = "), std::string::npos) << c.line;
    }
    EXPECT_EQ(created, 2) << "one new version for the page, one for the history";
    const Commit postfix = commitOf(root + "postfix.hpx");
    const Commit page = commitOf(root + "www/index.html");
    EXPECT_LT(postfix.renameAt, page.renameAt) << "the page is replaced before the history";
    EXPECT_LT(postfix.dirSyncAt, page.renameAt)
        << "the page is replaced before the history's rename is durable";
    EXPECT_GT(unlockAt, std::max(page.dirSyncAt, postfix.dirSyncAt))
        << "the site lock is given up before the commit is complete";
}

// A page written in place has no rename to wait for: its new bytes are
// durable only once the page itself is synced, after the last call that
// changed it and before the run reports success; until then a power cut
// could leave the old page's blocks under the committed history.
TEST_F(FaultLoop, APageWrittenInPlaceIsSyncedAfterItsLastChange) {
    const LayoutCase* inPlace = nullptr;
    for (const LayoutCase& layoutCase : kLayouts) {
        if (layoutCase.layout == Layout::PageInPlace) inPlace = &layoutCase;
    }
    ASSERT_NE(inPlace, nullptr);
    const FaultSite fault(*inPlace);
    if (!fault.Unusable().empty()) {
        SKIP_UNLESS_REQUIRED("layout cannot be built: " + fault.Unusable());
    }
    const TempDir& site = fault.Dir();
    TempDir scratch;
    std::vector<std::string> argv = StraceRun(*inPlace, site, scratch, "");
    argv.insert(argv.begin() + 1, "-y");
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<TracedCall> calls = RunCalls(StraceLog(scratch));
    ASSERT_FALSE(calls.empty());

    // Any call that has the page behind one of its descriptors (-y shows
    // each as N</path>), whichever argument it is.
    const std::string page = "<" + site.Path() + "/www/index.html>";
    const std::set<std::string> changes = {"write",     "writev",          "pwrite64", "pwritev",
                                           "pwritev2",  "copy_file_range", "sendfile", "splice",
                                           "ftruncate", "fallocate"};
    long lastChange = -1;
    long syncAt = -1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const TracedCall& c = calls[i];
        if (c.line.find(page) == std::string::npos || c.line.find(" = -1 ") != std::string::npos) {
            continue;
        }
        if (changes.count(c.name) > 0) lastChange = static_cast<long>(i);
        if ((c.name == "fsync" || c.name == "fdatasync") && c.fdPath + ">" == page.substr(1)) {
            syncAt = static_cast<long>(i);
        }
    }
    ASSERT_GE(lastChange, 0) << "the page is never written";
    EXPECT_GT(syncAt, lastChange)
        << "the page written in place is not synced after its last change";
    EXPECT_EQ(ReadFileBytes(site / "www/index.html"),
              ReadFileBytes(site / "prefix.hpx") + ReadFileBytes(site / "postfix.hpx"));
}

// The device is started on each new version while the run goes on, so that
// the sync at the end finds little left to write: with 4 KiB write buffers
// (the driver's CORVEL_WRITE_BUFFER), each new version of a 256 KiB history
// gets write-back started over its whole written length, range after
// range from its start, and only then synced.
TEST_F(FaultLoop, WriteBackStartsOnEachNewVersionWhileTheRunGoesOn) {
    const FaultSite fault(ReplacedLayout());
    const TempDir& site = fault.Dir();
    std::string history;
    while (history.size() < 256 * 1024) history += "<p>an older entry of the history</p>\r\n";
    WriteFileBytes(site / "postfix.hpx", history);
    TempDir scratch;
    std::vector<std::string> argv = StraceRun(ReplacedLayout(), site, scratch, "");
    const auto strace = std::find(argv.begin(), argv.end(), "strace");
    ASSERT_NE(strace, argv.end());
    argv.insert(strace + 1, {"-y", "-E", "CORVEL_WRITE_BUFFER=4096"});
    const ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<TracedCall> calls = RunCalls(StraceLog(scratch));

    const std::string root = site.Path() + "/";
    static const std::regex range(
        R"(^sync_file_range\(\d+<[^>]*>, (\d+), (\d+), SYNC_FILE_RANGE_WRITE\))");
    for (const std::string& target : {root + "postfix.hpx", root + "www/index.html"}) {
        std::string temp;
        for (const TracedCall& c : calls) {
            if (c.name.rfind("rename", 0) != 0 || c.paths.size() != 2) continue;
            const std::string to = c.name == "rename" ? c.paths[1] : c.fdPath + "/" + c.paths[1];
            if (to == target) temp = c.name == "rename" ? c.paths[0] : c.fdPath + "/" + c.paths[0];
        }
        ASSERT_FALSE(temp.empty()) << target << " is never renamed into place";
        long long startedTo = 0;
        int starts = 0;
        bool synced = false;
        for (const TracedCall& c : calls) {
            if (c.fdPath != temp) continue;
            if (c.name == "fsync" || c.name == "fdatasync") synced = true;
            std::smatch m;
            if (c.name != "sync_file_range" || !std::regex_search(c.line, m, range)) continue;
            ++starts;
            EXPECT_FALSE(synced) << temp << ": write-back started after the sync";
            EXPECT_EQ(std::stoll(m[1]), startedTo) << c.line;
            startedTo = std::stoll(m[1]) + std::stoll(m[2]);
        }
        EXPECT_GE(starts, 2) << "write-back never started on the new version of " << target;
        EXPECT_TRUE(synced) << temp << " is never synced";
        // Up to the last whole page that the run had written when it started.
        EXPECT_GE(startedTo, static_cast<long long>(history.size()) - 64 * 1024) << target;
    }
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
            if (r.err != "Error!: " + AllocationFailureBox(n) + "\n")
                faults += "box was '" + r.err + "'; ";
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
    if (::geteuid() != 0) {
        SKIP_UNLESS_REQUIRED("mounting a tmpfs needs root");
    }
    TempDir mountPoint;
    if (RunShell("mount -t tmpfs -o size=2m,mode=0777 corvel-proof '" + mountPoint.Path() +
                 "' 2>/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("cannot mount a tmpfs here (mount -t tmpfs -o size=2m failed)");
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

namespace {

// Every row of the README's error table, each caused for real: by the
// site's files, by an allocation that fails, or by the one system call
// that fails with EIO, picked from a clean run's log (strace -y) by the
// file it works on. A failure before the commit changes nothing; after
// it, the history holds the entry and only the page is old.
using LineMatch = std::function<bool(const std::string& line)>;
struct TableRow {
    const char* name;
    std::string box;  // "<outside>" stands for the folder beside the site
    std::function<void(const TempDir& site, const TempDir& outside)> setup;
    // The call that fails: the first (or with `last` the last) call of that
    // name in the run whose line `match` accepts; none when `call` is "".
    std::string call = {};
    LineMatch match = {};
    bool last = false;
    std::string allocation = {};  // "N": the Nth allocation fails once
    bool unprivileged = false;
    bool committed = false;
    bool pageNew = false;  // committed, and the page followed the history
};

const std::string kTablePostfix = "<h2>Old</h2>\r\n<p>old</p>\r\n<hr>\r\n</body>\r\n";
const std::string kTablePage = kPrefix + kTablePostfix;

void TableSite(const TempDir& site, const std::string& pageLine = "news.html") {
    WriteFileBytes(site / "options.hpx", pageLine + kOptionsTail);
    WriteFileBytes(site / "prefix.hpx", kPrefix);
    WriteFileBytes(site / "postfix.hpx", kTablePostfix);
    WriteFileBytes(site / "news.html", kTablePage);
    // Attributes to copy, so that copying them can fail.
    for (const char* file : {"news.html", "postfix.hpx"}) {
        ::setxattr((site / file).c_str(), kAttribute, kAttributeValue.data(),
                   kAttributeValue.size(), 0);
    }
}

// Moves `name` out of the site and links to it there.
void LinkOut(const TempDir& site, const TempDir& outside, const std::string& name) {
    ::rename((site / name).c_str(), (outside / name).c_str());
    ::symlink((outside / name).c_str(), (site / name).c_str());
}

LineMatch On(const std::string& what) {
    return [what](const std::string& line) { return Has(line, what.c_str()); };
}

std::vector<TableRow> TableRows() {
    using namespace boxes;
    const auto asIs = [](const TempDir&, const TempDir&) {};
    const auto remove = [](const char* name) {
        return [name](const TempDir& site, const TempDir&) { ::unlink((site / name).c_str()); };
    };
    const auto linkOut = [](const char* name) {
        return [name](const TempDir& site, const TempDir& out) { LinkOut(site, out, name); };
    };
    const LineMatch newVersion = On("/.corvel-");
    return {
        {"UTF-16 prefix",
         "prefix.hpx is saved as UTF-16, which news updates cannot be written in! Save the "
         "site's files as UTF-8.",
         [](const TempDir& site, const TempDir&) {
             WriteFileBytes(site / "prefix.hpx", std::string("\xFF\xFE<\0h\0", 6));
         }},
        {"options outside", "options.hpx lies outside the site folder!", linkOut("options.hpx")},
        {"prefix outside", "prefix.hpx lies outside the site folder!", linkOut("prefix.hpx")},
        {"postfix outside", "postfix.hpx lies outside the site folder!", linkOut("postfix.hpx")},
        {"page outside, no page", PageOutside("<outside>/notes.txt"),
         [](const TempDir& site, const TempDir& out) {
             WriteFileBytes(out / "notes.txt", "my notes");
             TableSite(site, out / "notes.txt");
         }},
        {"lock", kOptionsLock, asIs, "flock", On("/options.hpx>")},
        {"options missing", Why(kOptionsOpen, kNoFile), remove("options.hpx")},
        {"options read", kOptionsRead, asIs, "read", On("/options.hpx>")},
        {"options memory", "Not enough memory to read options.hpx!", asIs, "", {}, false, "1"},
        {"page path empty", PageOpen(""),
         [](const TempDir& site, const TempDir&) { TableSite(site, ""); }},
        {"prefix missing", Why(kPrefixOpen, kNoFile), remove("prefix.hpx")},
        // Read twice: for the encoding, then into the page.
        {"prefix read", kPrefixRead, asIs, "read", On("/prefix.hpx>"), true},
        {"postfix missing", Why(kPostfixOpen, kNoFile), remove("postfix.hpx")},
        {"postfix read", kPostfixRead, asIs, "read", On("/postfix.hpx>")},
        {"text after a Ctrl-Z",
         "postfix.hpx holds text after a Ctrl-Z, which an update would lose!",
         [](const TempDir& site, const TempDir&) {
             WriteFileBytes(site / "postfix.hpx", "new\r\n\x1aold\r\n");
         }},
        // Five option values, then a node and its text for each piece.
        {"node memory", "Not enough memory for new text line!", asIs, "", {}, false, "6"},
        {"text memory", "Not enough memory for text in text line!", asIs, "", {}, false, "7"},
        // The page's new version is written, given attributes and synced first.
        {"page write", PageWrite("news.html"), asIs, "write", newVersion},
        {"page attribute", PageWrite("news.html"), asIs, "fsetxattr", newVersion},
        {"page sync", PageWrite("news.html"), asIs, "fsync", newVersion},
        {"postfix read-only",
         Why(kPostfixRefused, kMayNotWrite),
         [](const TempDir& site, const TempDir&) {
             for (const char* file : {"options.hpx", "prefix.hpx", "news.html"})
                 ::chmod((site / file).c_str(), 0666);
             ::chmod((site / "postfix.hpx").c_str(), 0444);
         },
         "",
         {},
         false,
         "",
         true},
        {"postfix attribute", kPostfixWrite, asIs, "fsetxattr", newVersion, true},
        {"postfix sync", kPostfixWrite, asIs, "fsync", newVersion, true},
        {"postfix rename", kPostfixWrite, asIs, "renameat", On("\"postfix.hpx\")")},
        // After the history's rename: the page follows it even when its
        // directory's sync failed, and the page's own rename can fail.
        {"history not durable", PageWrite("news.html"), asIs, "fsync",
         [](const std::string& line) { return !Has(line, ".corvel-"); }, false, "", false, true,
         true},
        {"page rename", PageWrite("news.html"), asIs, "renameat", On("\"news.html\")"), false, "",
         false, true},
    };
}

// The number, among all of the process's calls of that name, of the call
// that `row` makes fail, in the log of a clean run; 0 when there is none.
int PickCall(const std::string& log, const TableRow& row) {
    std::map<std::string, int> seen;
    int picked = 0;
    bool inRun = false;
    for (const std::string& line : Lines(log)) {
        const std::string name = CallName(line);
        if (name.empty()) continue;
        const int when = ++seen[name];
        if (IsStartMarker(line)) inRun = true;
        if (IsEndMarker(line)) break;
        if (!inRun || name != row.call || !row.match(line)) continue;
        picked = when;
        if (!row.last) break;
    }
    return picked;
}

TEST_F(FaultLoop, EveryRowOfTheErrorTableIsShownForItsCause) {
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // LeakSanitizer cannot run under a tracer.
    const std::string asan =
        "ASAN_OPTIONS=" + std::string(asanOptions ? asanOptions : "") + ":detect_leaks=0";
    for (const TableRow& row : TableRows()) {
        SCOPED_TRACE(row.name);
        TempDir site;
        TempDir outside;
        TableSite(site);
        row.setup(site, outside);
        // The injected EIO is the cause that the box gives below its sentence.
        std::string box = row.call.empty() ? row.box : boxes::Why(row.box, kEioCause);
        if (const std::size_t at = box.find("<outside>"); at != std::string::npos)
            box.replace(at, 9, outside.Path());
        const DirSnapshot before = Snapshot(site.Path());
        std::vector<std::string> argv;
        if (row.unprivileged)
            argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        TempDir scratch;
        if (!row.call.empty()) {
            // A clean run on a copy of the site shows which call to make fail.
            TempDir copy;
            TableSite(copy);
            RunProcess({"strace", "-y", "-qq", "-o", scratch / "strace.log", "-E", asan,
                        DriverPath(), copy.Path(), "H", "t"});
            const int when = PickCall(StraceLog(scratch), row);
            ASSERT_GT(when, 0) << "no such " << row.call << " in a clean run";
            argv.insert(argv.end(),
                        {"strace", "-qq", "-o", scratch / "injected.log", "-E", asan, "-e",
                         "inject=" + row.call + ":error=EIO:when=" + std::to_string(when)});
        }
        argv.insert(argv.end(), {DriverPath(), site.Path(), "H", "t"});
        if (!row.allocation.empty()) argv.insert(argv.end(), {row.allocation, "once"});
        const ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(BoxTexts(r.err), std::vector<std::string>{box});
        if (row.committed) {
            EXPECT_EQ(ReadFileBytes(site / "postfix.hpx"),
                      "<h2>H</h2>\r\n<p>t</p>\r\n<hr>\r\n" + kTablePostfix);
            EXPECT_EQ(ReadFileBytes(site / "news.html"),
                      row.pageNew ? kPrefix + ReadFileBytes(site / "postfix.hpx") : kTablePage);
        } else {
            EXPECT_EQ(Snapshot(site.Path()), before)
                << "a failure before the commit changed the site";
        }
    }
}

}  // namespace
