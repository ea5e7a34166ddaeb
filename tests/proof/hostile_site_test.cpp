// Sites that reach out of their folder, or only look as if they might: a
// link from a site file to the user's key, a page path into the user's home,
// bytes pasted into the form, a page that is a FIFO or has other links, two
// sites that publish one page. Each run is the update driver as the
// unprivileged user, with HOME in a fake home beside the site and a web
// root, and each row checks all three before and after: one box and
// nothing changed anywhere, or the page and postfix.hpx exact to the byte
// and nothing else changed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/unique_fd.h"
#include "proof_site.h"
#include "proof_support.h"
#include "tests/support/entries.h"
#include "tests/support/error_table.h"

namespace {

using namespace proof_site;

const std::string kUtf8Prefix = "<html><head><meta charset=\"utf-8\"></head><body>\r\n";
const std::string kWebPage = "<html><body>\r\nthe published page\r\n";
const std::string kBashrc = "# ~/.bashrc\nexport PATH=\"$HOME/bin:$PATH\"\n";
const std::string kKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

std::string OptionsText(const std::string& pagePath) {
    return pagePath + "\r\n" + kFrames;
}

std::string PageBox(const std::string& path) {
    return "There was an error opening " + path + " for writing!";
}

std::string OutsideBox(const std::string& path) {
    return path + " lies outside the site folder and does not look like its page!";
}

// A string as a failure message shows it: control bytes escaped, and long
// ones cut, so that a megabyte path does not flood the log.
std::string Shown(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 150 && bytes.size() > 300) {
            out += "...(" + std::to_string(bytes.size()) + " bytes)...";
            i = bytes.size() - 150;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Whether two snapshots agree; where not, what differs, one line per path.
::testing::AssertionResult SameTree(const DirSnapshot& expected, const DirSnapshot& actual) {
    std::string out;
    for (const auto& [path, content] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end()) {
            out += "gone: " + path + "\n";
        } else if (it->second != content) {
            out += "changed: " + Shown(path) + "\n  expected " + Shown(content) + "\n  found    " +
                   Shown(it->second) + "\n";
        }
    }
    for (const auto& [path, content] : actual) {
        if (expected.count(path) == 0) out += "new: " + Shown(path) + " " + Shown(content) + "\n";
    }
    if (out.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out;
}

// The temp root of one row: the user's home, the site folder and a web root
// outside it. Root builds it; then everything but what a row keeps for root
// is handed to the user the runs are made as.
class World {
  public:
    World() {
        Dir("home", 0755);
        Write("home/.bashrc", kBashrc);
        Dir("home/.ssh", 0700);
        Write("home/.ssh/id_rsa", kKey, 0600);
        Dir("home/.config", 0755);
        Dir("home/.config/autostart", 0755);
        Write("home/thesis.txt", "my thesis");
        Dir("site", 0755);
        Write("site/options.hpx", OptionsText("news.html"));
        Write("site/prefix.hpx", kPrefix);
        Write("site/postfix.hpx", kPostfix);
        Write("site/news.html", kOldPage);
        Dir("www", 0755);
    }

    std::string Path(const std::string& rel) const { return root_ / rel; }
    std::string Root() const { return root_.Path(); }

    // Each replaces whatever `rel` was.
    void Write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
        Remove(rel);
        WriteFileBytes(Path(rel), bytes);
        Check(::chmod(Path(rel).c_str(), mode), "chmod", rel);
    }
    void Dir(const std::string& rel, mode_t mode = 0755) const {
        Remove(rel);
        Check(::mkdir(Path(rel).c_str(), mode), "mkdir", rel);
        Check(::chmod(Path(rel).c_str(), mode), "chmod", rel);
    }
    void Link(const std::string& rel, const std::string& target) const {
        Remove(rel);
        Check(::symlink(target.c_str(), Path(rel).c_str()), "symlink", rel);
    }
    void HardLink(const std::string& existing, const std::string& rel) const {
        Remove(rel);
        Check(::link(Path(existing).c_str(), Path(rel).c_str()), "link", rel);
    }
    void Fifo(const std::string& rel) const {
        Remove(rel);
        Check(::mkfifo(Path(rel).c_str(), 0666), "mkfifo", rel);
        Check(::chmod(Path(rel).c_str(), 0666), "chmod", rel);
    }
    void Socket(const std::string& rel) const {
        Remove(rel);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = Path(rel);
        if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path long");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        Check(fd.Valid() ? 0 : -1, "socket", rel);
        Check(::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind",
              rel);
        Check(::chmod(path.c_str(), 0666), "chmod", rel);
    }
    void Device(const std::string& rel, dev_t device) const {
        Remove(rel);
        Check(::mknod(Path(rel).c_str(), S_IFCHR | 0666, device), "mknod", rel);
        Check(::chmod(Path(rel).c_str(), 0666), "chmod", rel);
    }
    void SetPageLine(const std::string& pagePath) const {
        Write("site/options.hpx", OptionsText(pagePath));
    }
    // `rel` stays root's when the world is handed over.
    void KeepForRoot(const std::string& rel) { rootOwned_.insert(rel); }

    // Gives the whole tree to the user, but for what was kept for root.
    void HandOver() const {
        for (const auto& [rel, content] : Snapshot(Root())) {
            if (rootOwned_.count(rel) != 0) continue;
            Check(::lchown(Path(rel).c_str(), kNobody, kNobody), "lchown", rel);
        }
    }

    DirSnapshot Snap() const { return Snapshot(Root()); }

    void Remove(const std::string& rel) const {
        struct stat st;
        if (::lstat(Path(rel).c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            RemoveTree(Path(rel));
        } else {
            ::unlink(Path(rel).c_str());
        }
    }

  private:
    static void Check(int result, const char* what, const std::string& rel) {
        if (result != 0) throw std::runtime_error(std::string(what) + " " + rel + " failed");
    }

    TempDir root_;
    std::set<std::string> rootOwned_;
};

// The driver's command line, for a run as the user (or as root) with the
// fake home as HOME.
std::vector<std::string> DriverArgv(const World& world, bool asNobody, const std::string& headline,
                                    const std::string& text, const std::string& site = "site") {
    std::vector<std::string> argv;
    if (asNobody) {
        const std::string id = std::to_string(kNobody);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    argv.insert(argv.end(), {"env", "HOME=" + world.Path("home"), DriverPath(), world.Path(site),
                             headline, text});
    return argv;
}

// The permission bits a snapshot shows for a regular file at `rel`, or
// those of a new file.
std::string ModeText(const DirSnapshot& snapshot, const std::string& rel) {
    const auto it = snapshot.find(rel);
    if (it != snapshot.end() && std::isdigit(static_cast<unsigned char>(it->second[0]))) {
        return it->second.substr(0, it->second.find(':'));
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return std::to_string(0666 & ~mask);
}

// "" when no one opened the FIFO for writing since `reader` was opened.
std::string WriterSeen(int reader) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return "poll failed";
    std::string seen;
    if (p.revents & POLLIN) seen += "the reader was sent bytes; ";
    if (p.revents & POLLHUP) seen += "a writer opened and closed the FIFO; ";
    return seen;
}

struct HostileCase {
    const char* name = "";
    std::function<void(World&)> setup = {};
    bool asNobody = true;
    // The one box the run shows ("{root}" stands for the temp root); ""
    // for success.
    std::string box = "";
    std::string headline = kHeadline;
    std::string text = kText;
    std::string entry = CompactEntry(kHeadline, kText);
    // Below the root: where a successful run leaves the page and the history.
    std::string page = "site/news.html";
    std::string postfix = "site/postfix.hpx";
    // Other names of the page, which must show the new page too.
    std::vector<std::string> pageLinks = {};
    bool pageInPlace = false;  // the page keeps its inode
    // A FIFO that the test holds open for reading during the run: no one
    // may open it for writing.
    std::string readerFifo = "";
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Expand(std::string text, const World& world) {
    static const std::string kRoot = "{root}";
    for (std::size_t at; (at = text.find(kRoot)) != std::string::npos;) {
        text.replace(at, kRoot.size(), world.Root());
    }
    return text;
}

class HostileSite : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSite, OneBoxAndNothingChangedOrExactSuccess) {
    const HostileCase& c = GetParam();
    World world;
    c.setup(world);
    world.HandOver();
    const bool succeeds = c.box.empty();
    // Read through links, and only where the run must succeed: a FIFO would
    // block the reader.
    const std::string prefixBefore = succeeds ? ReadFileBytes(world.Path("site/prefix.hpx")) : "";
    const std::string postfixBefore = succeeds ? ReadFileBytes(world.Path(c.postfix)) : "";
    struct stat pageBefore {};
    const bool pageExisted = ::stat(world.Path(c.page).c_str(), &pageBefore) == 0;
    const DirSnapshot before = world.Snap();
    UniqueFd reader;
    if (!c.readerFifo.empty()) {
        reader = UniqueFd(::open(world.Path(c.readerFifo).c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(reader.Valid()) << "no reader for " << c.readerFifo;
    }

    const ProcessResult r = RunProcess(DriverArgv(world, c.asNobody, c.headline, c.text), 60);
    ASSERT_FALSE(r.timedOut) << "the run hung";
    if (reader.Valid()) {
        EXPECT_EQ(WriterSeen(reader.Get()), "");
    }
    if (!succeeds) {
        const std::string box = Expand(c.box, world);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err == DriverBox(box))
            << "boxes: " << Shown(r.err) << "\nexpected: " << Shown(box);
        EXPECT_TRUE(SameTree(before, world.Snap())) << "a refused run changed something";
        return;
    }
    EXPECT_EQ(r.exitCode, 0) << Shown(r.err);
    EXPECT_EQ(Shown(r.err), "");
    const std::string postfix = c.entry + TextRoundTrip(postfixBefore);
    const std::string page = TextRoundTrip(prefixBefore) + postfix;
    DirSnapshot expected = before;
    expected[c.postfix] = ModeText(before, c.postfix) + ":" + postfix;
    expected[c.page] = ModeText(before, c.page) + ":" + page;
    for (const std::string& name : c.pageLinks)
        expected[name] = ModeText(before, name) + ":" + page;
    EXPECT_TRUE(SameTree(expected, world.Snap()));
    if (pageExisted) {
        struct stat pageAfter {};
        ASSERT_EQ(::stat(world.Path(c.page).c_str(), &pageAfter), 0);
        EXPECT_EQ(pageAfter.st_uid, pageBefore.st_uid) << "the page changed hands";
        if (c.pageInPlace) {
            EXPECT_EQ(pageAfter.st_ino, pageBefore.st_ino) << "the page was replaced";
        }
    }
}

const std::string kOptionsOutside = "options.hpx lies outside the site folder!";
const std::string kPrefixOutside = "prefix.hpx lies outside the site folder!";
const std::string kPostfixOutside = "postfix.hpx lies outside the site folder!";
const std::string kPostfixAfterCtrlZ =
    "postfix.hpx holds text after a Ctrl-Z, which an update would lose!";

// A page path in a missing directory, and how a box shows it once it is
// longer than 200 characters: the first 100, an ellipsis, the last 99.
std::string MissingPath(std::size_t middle, const std::string& unit = "a") {
    std::string path = "missing/";
    for (std::size_t i = 0; i < middle; ++i) path += unit;
    return path + "/news.html";
}
std::string MissingPathCut(const std::string& ellipsis, const std::string& unit = "a") {
    std::string head = "missing/";
    std::string tail;
    for (int i = 0; i < 92; ++i) head += unit;
    for (int i = 0; i < 89; ++i) tail += unit;
    return head + ellipsis + tail + "/news.html";
}

// A directory name long enough that a path through it and back out is cut.
const std::string kLongName(200, 'x');

// A prefix.hpx that starts as a page does and is a shell script all the same.
const std::string kShellPrefix = "</dev/null touch ~/x #\r\n<html><body>\r\n";

// Another site beside this one, "main", with its page and its history.
void OtherSite(World& w) {
    w.Dir("main");
    w.Write("main/options.hpx", OptionsText("news.html"));
    w.Write("main/prefix.hpx", kPrefix);
    w.Write("main/postfix.hpx", "<h2>Main</h2>its news<hr>\r\n");
    w.Write("main/news.html", kPrefix + "<h2>Main</h2>its news<hr>\r\n");
}

// A page path in a UTF-8 site with `character` in its name: one nobody sees
// or one that turns the name around, so the page would go to a file the
// user cannot tell from the real one.
HostileCase UnseenInName(const char* name, const std::string& character) {
    const std::string path = "news" + character + ".html";
    return {.name = name,
            .setup =
                [path](World& w) {
                    w.Write("site/prefix.hpx", kUtf8Prefix);
                    w.SetPageLine(path);
                },
            .box = PageBox(path)};
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HostileSite,
    ::testing::Values(
        // The site's own files are read only inside the site folder.
        HostileCase{.name = "OptionsLinkLeavesTheSite",
                    .setup =
                        [](World& w) {
                            w.Write("www/options.hpx", OptionsText("news.html"));
                            w.Link("site/options.hpx", "../www/options.hpx");
                        },
                    .box = kOptionsOutside},
        HostileCase{
            .name = "PrefixLinkToTheSshKey",
            .setup = [](World& w) { w.Link("site/prefix.hpx", w.Path("home/.ssh/id_rsa")); },
            .box = kPrefixOutside},
        HostileCase{.name = "PrefixThroughALinkedDirectory",
                    .setup =
                        [](World& w) {
                            w.Link("site/parts", "../home");
                            w.Link("site/prefix.hpx", "parts/.bashrc");
                        },
                    .box = kPrefixOutside},
        HostileCase{.name = "PostfixLinkToTheThesis",
                    .setup = [](World& w) { w.Link("site/postfix.hpx", "../home/thesis.txt"); },
                    .box = kPostfixOutside},
        HostileCase{.name = "InputLinksThatStayInside",
                    .setup =
                        [](World& w) {
                            w.Dir("site/parts");
                            w.Write("site/parts/options.hpx", OptionsText("news.html"));
                            w.Write("site/parts/head.hpx", kPrefix);
                            w.Write("site/parts/history.hpx", kPostfix);
                            w.Link("site/options.hpx", w.Path("site/parts/options.hpx"));
                            w.Link("site/prefix.hpx", "parts/head.hpx");
                            w.Link("site/postfix.hpx", "parts/history.hpx");
                        },
                    .postfix = "site/parts/history.hpx"},
        HostileCase{.name = "PostfixAbsoluteLinkInside",
                    .setup =
                        [](World& w) {
                            w.Dir("site/history");
                            w.Write("site/history/postfix.hpx", kPostfix, 0604);
                            w.Link("site/postfix.hpx", w.Path("site/history/postfix.hpx"));
                        },
                    .postfix = "site/history/postfix.hpx"},

        // A page outside the site folder must look like a page.
        HostileCase{.name = "PageIsDotBashrc",
                    .setup = [](World& w) { w.SetPageLine("../home/.bashrc"); },
                    .box = OutsideBox("../home/.bashrc")},
        // Root ignores permissions, so only the rule stands between it and the file.
        HostileCase{.name = "PageIsDotBashrcByAbsolutePathAsRoot",
                    .setup = [](World& w) { w.SetPageLine(w.Path("home/.bashrc")); },
                    .asNobody = false,
                    .box = OutsideBox("{root}/home/.bashrc")},
        HostileCase{.name = "PageLinkToDotBashrc",
                    .setup = [](World& w) { w.Link("site/news.html", "../home/.bashrc"); },
                    .box = OutsideBox("news.html")},
        HostileCase{.name = "PageDanglingLinkToDotProfile",
                    .setup = [](World& w) { w.Link("site/news.html", w.Path("home/.profile")); },
                    .box = OutsideBox("news.html")},
        HostileCase{.name = "PageNewInAutostart",
                    .setup = [](World& w) { w.SetPageLine("../home/.config/autostart/x.desktop"); },
                    .box = OutsideBox("../home/.config/autostart/x.desktop")},
        HostileCase{.name = "PageIsTheThesis",
                    .setup = [](World& w) { w.SetPageLine("../home/thesis.txt"); },
                    .box = OutsideBox("../home/thesis.txt")},
        HostileCase{.name = "PageOutsideIsExecutable",
                    .setup =
                        [](World& w) {
                            w.Write("www/run.html", "<html>\r\n<body>\r\n", 0755);
                            w.SetPageLine("../www/run.html");
                        },
                    .box = OutsideBox("../www/run.html")},
        HostileCase{.name = "PageOutsideIsFifoWithReader",
                    .setup =
                        [](World& w) {
                            w.Fifo("www/news.html");
                            w.SetPageLine("../www/news.html");
                        },
                    .box = OutsideBox("../www/news.html"),
                    .readerFifo = "www/news.html"},
        HostileCase{.name = "PageOutsideBoxCutsALongPath",
                    .setup =
                        [](World& w) {
                            w.Dir("home/.config/" + kLongName);
                            w.SetPageLine("../home/.config/" + kLongName + "/../../.bashrc");
                        },
                    .box = OutsideBox("../home/.config/" + kLongName.substr(0, 84) + "\x85" +
                                      kLongName.substr(0, 85) + "/../../.bashrc")},
        HostileCase{.name = "PageInOutsideWebRoot",
                    .setup =
                        [](World& w) {
                            w.Write("www/news.html", kWebPage);
                            w.SetPageLine("../www/news.html");
                        },
                    .page = "www/news.html"},
        HostileCase{.name = "PageOutsideWithBomAndBlankLinesByAbsolutePath",
                    .setup =
                        [](World& w) {
                            w.Write("www/news.html",
                                    "\xEF\xBB\xBF\r\n\r\n \t<!DOCTYPE html>\r\n<html>\r\n");
                            w.SetPageLine(w.Path("www/news.html"));
                        },
                    .page = "www/news.html"},
        HostileCase{.name = "PageOutsideNew",
                    .setup = [](World& w) { w.SetPageLine("../www/new.html"); },
                    .page = "www/new.html"},
        HostileCase{.name = "PageOutsideEmpty",
                    .setup =
                        [](World& w) {
                            w.Write("www/news.html", "");
                            w.SetPageLine("../www/news.html");
                        },
                    .page = "www/news.html"},
        HostileCase{.name = "PageLinkIntoWebRoot",
                    .setup =
                        [](World& w) {
                            w.Write("www/news.html", kWebPage);
                            w.Link("site/news.html", "../www/news.html");
                        },
                    .page = "www/news.html"},
        HostileCase{.name = "PagePathLeavesAndComesBack",
                    .setup = [](World& w) { w.SetPageLine("../site/news.html"); }},
        // Outside, only a page's name in a folder of no site on a file system
        // that holds files.
        HostileCase{.name = "PageNewShellScriptInSystemFolderAsRoot",
                    .setup =
                        [](World& w) {
                            w.Dir("etc");
                            w.Dir("etc/profile.d");
                            w.KeepForRoot("etc");
                            w.KeepForRoot("etc/profile.d");
                            w.Write("site/prefix.hpx", kShellPrefix);
                            w.SetPageLine(w.Path("etc/profile.d/news.sh"));
                        },
                    .asNobody = false,
                    .box = OutsideBox("{root}/etc/profile.d/news.sh")},
        HostileCase{.name = "PageEmptySystemFileAsRoot",
                    .setup =
                        [](World& w) {
                            w.Dir("etc");
                            w.Write("etc/environment", "");
                            w.KeepForRoot("etc");
                            w.KeepForRoot("etc/environment");
                            w.SetPageLine(w.Path("etc/environment"));
                        },
                    .asNobody = false,
                    .box = OutsideBox("{root}/etc/environment")},
        HostileCase{.name = "PageNewOnProcAsRoot",
                    .setup = [](World& w) { w.SetPageLine("/proc/news.html"); },
                    .asNobody = false,
                    .box = OutsideBox("/proc/news.html")},
        HostileCase{.name = "PageNewOnSysAsRoot",
                    .setup = [](World& w) { w.SetPageLine("/sys/news.html"); },
                    .asNobody = false,
                    .box = OutsideBox("/sys/news.html")},
        HostileCase{.name = "PageIsAnotherSitesHistory",
                    .setup =
                        [](World& w) {
                            OtherSite(w);
                            w.SetPageLine("../main/postfix.hpx");
                        },
                    .box = OutsideBox("../main/postfix.hpx")},
        HostileCase{.name = "PageIsAnotherSitesPage",
                    .setup =
                        [](World& w) {
                            OtherSite(w);
                            w.SetPageLine("../main/news.html");
                        },
                    .box = OutsideBox("../main/news.html")},
        HostileCase{.name = "PageIsPhpInWebRoot",
                    .setup =
                        [](World& w) {
                            w.Write("www/index.php", "<?php include 'wp-config.php'; ?>\n");
                            w.SetPageLine("../www/index.php");
                        },
                    .box = OutsideBox("../www/index.php")},
        HostileCase{.name = "PageOutsideNewHtm",
                    .setup = [](World& w) { w.SetPageLine("../www/news.htm"); },
                    .page = "www/news.htm"},
        HostileCase{.name = "PageOutsideInCapitals",
                    .setup =
                        [](World& w) {
                            w.Write("www/NEWS.HTML", kWebPage);
                            w.SetPageLine("../www/NEWS.HTML");
                        },
                    .page = "www/NEWS.HTML"},
        HostileCase{.name = "PageOutsideNewShtml",
                    .setup = [](World& w) { w.SetPageLine("../www/news.shtml"); },
                    .page = "www/news.shtml"},
        HostileCase{.name = "PageOutsideXhtmlInMixedCase",
                    .setup =
                        [](World& w) {
                            w.Write("www/News.XHtml", kWebPage);
                            w.SetPageLine("../www/News.XHtml");
                        },
                    .page = "www/News.XHtml"},
        HostileCase{.name = "PageInsideNamedTxt",
                    .setup = [](World& w) { w.SetPageLine("news.txt"); },
                    .page = "site/news.txt"},
        // Inside its own folder a site may name any page: none of the outside rules apply.
        HostileCase{.name = "HiddenExecutablePlainTextPageInside",
                    .setup =
                        [](World& w) {
                            w.Dir("site/drafts");
                            w.Write("site/drafts/.news.txt", "plain words\r\n", 0755);
                            w.SetPageLine("drafts/.news.txt");
                        },
                    .page = "site/drafts/.news.txt"},

        // Control bytes pasted into the form; tab stays.
        HostileCase{.name = "ControlBytesInTheForm",
                    .setup = [](World&) {},
                    .headline = "Bell\x07",
                    .text = "a\x01"
                            "b\x1b[1mc\td",
                    .entry = CompactEntry("Bell", "ab[1mc\td")},

        // A history whose Ctrl-Z ends more than the file.
        HostileCase{.name = "PostfixHoldsTextAfterCtrlZ",
                    .setup =
                        [](World& w) {
                            w.Write("site/postfix.hpx",
                                    "<h2>Old</h2>news<hr>\r\n\x1a<h2>Older</h2>kept<hr>\r\n"
                                    "</body></html>\r\n");
                        },
                    .box = kPostfixAfterCtrlZ},
        HostileCase{.name = "PostfixEndsInCtrlZ",
                    .setup = [](World& w) { w.Write("site/postfix.hpx", kPostfix + "\x1a"); }},
        HostileCase{.name = "PostfixEndsInCtrlZAndCrLf",
                    .setup = [](World& w) { w.Write("site/postfix.hpx", kPostfix + "\x1a\r\n"); }},
        HostileCase{.name = "PostfixEndsInCtrlZAndBlanks",
                    .setup =
                        [](World& w) {
                            w.Write("site/postfix.hpx", kPostfix + "\x1a \t\r\n\x1a\x1a\r\n  \n");
                        }},

        // A page that is no file.
        HostileCase{.name = "PageIsFifoWithReader",
                    .setup = [](World& w) { w.Fifo("site/news.html"); },
                    .box = boxes::Why(PageBox("news.html"), boxes::kNoOrdinaryFile),
                    .readerFifo = "site/news.html"},
        HostileCase{.name = "PageIsSocket",
                    .setup = [](World& w) { w.Socket("site/news.html"); },
                    .box = boxes::Why(PageBox("news.html"), boxes::kNoOrdinaryFile)},
        // The null device, as `sudo tar x` of a template makes it: a write
        // there is lost without an error.
        HostileCase{.name = "PageIsCharacterDevice",
                    .setup = [](World& w) { w.Device("site/news.html", makedev(1, 3)); },
                    .box = boxes::Why(PageBox("news.html"), boxes::kNoOrdinaryFile)},

        // options.hpx as editors save it, and names nobody can read right.
        HostileCase{.name = "OptionsSavedWithByteOrderMark",
                    .setup =
                        [](World& w) {
                            w.Write("site/options.hpx", "\xEF\xBB\xBF" + OptionsText("news.html"));
                        }},
        UnseenInName("Utf8PageNameHoldsNextLine", "\xC2\x85"),
        UnseenInName("Utf8PageNameHoldsCsi", "\xC2\x9B"),
        UnseenInName("Utf8PageNameHoldsZeroWidthSpace", "\xE2\x80\x8B"),
        UnseenInName("Utf8PageNameHoldsRightToLeftOverride", "\xE2\x80\xAE"),
        UnseenInName("Utf8PageNameHoldsWordJoiner", "\xE2\x81\xA0"),
        UnseenInName("Utf8PageNameHoldsLeftToRightIsolate", "\xE2\x81\xA6"),
        UnseenInName("Utf8PageNameHoldsZeroWidthNoBreakSpace", "\xEF\xBB\xBF"),
        // In Windows-1252 the same bytes are printable characters.
        HostileCase{.name = "Windows1252PageNameWithEuroAndEllipsis",
                    .setup = [](World& w) { w.SetPageLine("news\x80\x85.html"); },
                    .page = "site/news\xE2\x82\xAC\xE2\x80\xA6.html"},

        // Page paths with control characters, and long ones in boxes.
        HostileCase{.name = "PagePathEndsInCrFromAsciiTransfer",
                    .setup = [](World& w) { w.SetPageLine("news.html\r"); },
                    .box = PageBox("news.html\r")},
        HostileCase{.name = "PagePathHoldsEscape",
                    .setup = [](World& w) { w.SetPageLine("news\x1b[2J.html"); },
                    .box = PageBox("news\x1b[2J.html")},
        HostileCase{.name = "PagePathHoldsTab",
                    .setup = [](World& w) { w.SetPageLine("news\t.html"); },
                    .box = PageBox("news\t.html")},
        HostileCase{.name = "PagePathHoldsDel",
                    .setup = [](World& w) { w.SetPageLine("news\x7f.html"); },
                    .box = PageBox("news\x7f.html")},
        HostileCase{.name = "PagePathHoldsUnitSeparator",
                    .setup = [](World& w) { w.SetPageLine("news\x1f.html"); },
                    .box = PageBox("news\x1f.html")},
        HostileCase{.name = "PagePathHoldsSpace",
                    .setup = [](World& w) { w.SetPageLine("my news.html"); },
                    .page = "site/my news.html"},
        HostileCase{.name = "PagePathOf200CharactersShownWhole",
                    .setup = [](World& w) { w.SetPageLine(MissingPath(182)); },
                    .box = boxes::Why(PageBox(MissingPath(182)), boxes::kNoFolder)},
        HostileCase{.name = "PagePathOf201CharactersCut",
                    .setup = [](World& w) { w.SetPageLine(MissingPath(183)); },
                    .box = boxes::Why(PageBox(MissingPathCut("\x85")), boxes::kNoFolder)},
        HostileCase{.name = "PagePathAtTheLineLimitCut",
                    .setup = [](World& w) { w.SetPageLine(MissingPath(64 * 1024 - 32)); },
                    .box = boxes::Why(PageBox(MissingPathCut("\x85")),
                                      "The name is not allowed: it is too long.")},
        HostileCase{.name = "Utf8PagePathCutByCharacters",
                    .setup =
                        [](World& w) {
                            w.Write("site/prefix.hpx", kUtf8Prefix);
                            w.SetPageLine(MissingPath(300, "\xC3\xA9"));
                        },
                    .box = boxes::Why(PageBox(MissingPathCut("\xE2\x80\xA6", "\xC3\xA9")),
                                      boxes::kNoFolder)},

        // What the user set up stays: the page's other links and its owner.
        HostileCase{.name = "PageWithSecondHardLink",
                    .setup = [](World& w) { w.HardLink("site/news.html", "www/news.html"); },
                    .pageLinks = {"www/news.html"},
                    .pageInPlace = true},
        HostileCase{.name = "ForeignPageInLockedWebRoot",
                    .setup =
                        [](World& w) {
                            w.Write("www/news.html", kWebPage, 0666);
                            w.KeepForRoot("www");
                            w.KeepForRoot("www/news.html");
                            w.SetPageLine("../www/news.html");
                        },
                    .page = "www/news.html",
                    .pageInPlace = true},
        HostileCase{.name = "ForeignPageInTheUsersOwnFolder",
                    .setup =
                        [](World& w) {
                            w.Write("site/news.html", kOldPage, 0666);
                            w.KeepForRoot("site/news.html");
                        },
                    .pageInPlace = true}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Text pasted with a Ctrl-Z: the history must still read whole at the next
// update, which is where a kept Ctrl-Z would end it.
TEST(HostileSiteTwice, CtrlZPastedIntoTheTextKeepsTheHistory) {
    World world;
    world.HandOver();
    const DirSnapshot before = world.Snap();
    const ProcessResult first =
        RunProcess(DriverArgv(world, true, "Pasted", "pasted\x1a from a DOS file"), 60);
    ASSERT_FALSE(first.timedOut);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const ProcessResult second = RunProcess(DriverArgv(world, true, "Second", "after"), 60);
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(Shown(first.err + second.err), "");
    const std::string history = CompactEntry("Second", "after") +
                                CompactEntry("Pasted", "pasted from a DOS file") + kPostfix;
    DirSnapshot expected = before;
    expected["site/postfix.hpx"] = ModeText(before, "site/postfix.hpx") + ":" + history;
    expected["site/news.html"] = ModeText(before, "site/news.html") + ":" + kPrefix + history;
    EXPECT_TRUE(SameTree(expected, world.Snap()));
}

// The driver process of a run in `site`, found by its command line; 0 when
// there is none (yet).
pid_t FindDriver(const std::string& site) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* e = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::string arg0;
        std::string arg1;
        if (std::getline(in, arg0, '\0') && std::getline(in, arg1, '\0') && arg0 == DriverPath() &&
            arg1 == site) {
            found = static_cast<pid_t>(std::stol(e->d_name));
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// How far `pid` has read the file at `path`; -1 while it has it not open.
// The run holds the file open more than once (to read it, and to check
// the target it replaces), so the furthest position counts.
long ReadPosition(pid_t pid, const std::string& path) {
    const std::string base = "/proc/" + std::to_string(pid);
    long furthest = -1;
    for (const std::string& fd : ListDirectory(base + "/fd")) {
        if (LinkTarget(base + "/fd/" + fd) != path) continue;
        std::ifstream info(base + "/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("pos:", 0) == 0)
                furthest = std::max(furthest, std::stol(line.substr(4)));
        }
    }
    return furthest;
}

bool Stopped(char state) {
    return state == 'T' || state == 't';
}

char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

bool HasTempFile(const std::string& dir) {
    const std::vector<std::string> names = ListDirectory(dir);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.rfind(".corvel-", 0) == 0; });
}

// A page written in place, swapped for a link to .bashrc while the run
// reads a long history: the run writes the file it opened, never a name.
struct SwapCase {
    const char* name;
    std::function<void(World&)> setup;
    std::string page;       // below the root: the name that is swapped
    std::string otherName;  // the page's other hard link
};

const SwapCase kSwapCases[] = {
    {"HardLinkedPageInSite", [](World& w) { w.HardLink("site/news.html", "www/news.html"); },
     "site/news.html", "www/news.html"},
    {"ForeignPageInLockedWebRoot",
     [](World& w) {
         w.Write("www/news.html", kWebPage, 0666);
         w.HardLink("www/news.html", "www/mirror.html");
         w.KeepForRoot("www");
         w.KeepForRoot("www/news.html");
         w.KeepForRoot("www/mirror.html");
         w.SetPageLine("../www/news.html");
     },
     "www/news.html", "www/mirror.html"},
};

TEST(HostileSiteRace, InPlacePageIsNeverReopenedByName) {
    // About 100 MB of 50-byte lines: long enough to stop the run while it reads.
    std::string history;
    history.reserve(101 * 1024 * 1024);
    for (long i = 0; history.size() < 100 * 1024 * 1024; ++i) {
        history += "<p>Archive line " + std::to_string(10000000 + i) + " of the old news</p>\r\n";
    }
    history += "</body></html>\r\n";
    const std::string entry = CompactEntry(kHeadline, kText);
    for (const SwapCase& c : kSwapCases) {
        SCOPED_TRACE(c.name);
        World world;
        world.Write("site/postfix.hpx", history);
        c.setup(world);
        world.HandOver();
        const DirSnapshot homeBefore = Snapshot(world.Path("home"));

        // The reads that take the history in are held up a little
        // (strace's injection, from the run's 20th read on, for more reads
        // than the history has 1 MiB blocks), so that a run that reads at
        // memory speed is still reading when it is stopped; the engine runs
        // unchanged, and what it reads later goes at full speed.
        // LeakSanitizer cannot run under a tracer.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> argv = {
            "strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "trace=read",
            "-e",
            "inject=read:delay_exit=30000:when=20..150",
            "-E",
            std::string("ASAN_OPTIONS=").append(asan ? asan : "").append(":detect_leaks=0")};
        for (const std::string& arg : DriverArgv(world, true, kHeadline, kText)) {
            argv.push_back(arg);
        }
        ProcessResult r;
        std::atomic<bool> ended{false};
        std::thread run([&] {
            r = RunProcess(argv, 120);
            ended = true;
        });
        pid_t pid = 0;
        long position = -1;
        const bool reading =
            WaitFor(
                [&] {
                    if (pid == 0) pid = FindDriver(world.Path("site"));
                    position = pid == 0 ? -1 : ReadPosition(pid, world.Path("site/postfix.hpx"));
                    return position > 0 || ended;
                },
                60) &&
            position > 0;
        if (reading) {
            ::kill(pid, SIGSTOP);
            // 't' under the tracer: stopped all the same.
            WaitFor([&] { return Stopped(ProcessState(pid)); }, 10);
            position = ReadPosition(pid, world.Path("site/postfix.hpx"));
        }
        const bool midway = reading && Stopped(ProcessState(pid)) && position > 0 &&
                            position < static_cast<long>(history.size());
        if (midway) {
            ::unlink(world.Path(c.page).c_str());
            if (::symlink(world.Path("home/.bashrc").c_str(), world.Path(c.page).c_str()) != 0) {
                ADD_FAILURE() << "could not plant the link";
            }
        }
        if (pid != 0) ::kill(pid, SIGCONT);
        run.join();
        ASSERT_TRUE(midway) << "the run was not stopped while reading the history (position "
                            << position << ")";

        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Shown(r.err), "");
        EXPECT_TRUE(SameTree(homeBefore, Snapshot(world.Path("home")))) << "the home changed";
        EXPECT_EQ(LinkTarget(world.Path(c.page)), world.Path("home/.bashrc"))
            << "the planted link was replaced";
        EXPECT_TRUE(ReadFileBytes(world.Path(c.otherName)) == kPrefix + entry + history)
            << "the page's other name does not hold the new page";
        EXPECT_TRUE(ReadFileBytes(world.Path("site/postfix.hpx")) == entry + history)
            << "the history is not the new one";
        EXPECT_FALSE(HasTempFile(world.Path("site")) || HasTempFile(world.Path("www")));
    }
}

// The entries on top of `old` in a history, in any order; {"?"} when the
// history does not end in `old`.
std::multiset<std::string> EntriesAbove(const std::string& history, const std::string& old) {
    if (history.size() < old.size() ||
        history.compare(history.size() - old.size(), old.size(), old))
        return {"?"};
    std::multiset<std::string> entries;
    const std::string top = history.substr(0, history.size() - old.size());
    static const std::string kEnd = "<hr>\r\n";
    for (std::size_t start = 0, end; start < top.size(); start = end + kEnd.size()) {
        end = top.find(kEnd, start);
        if (end == std::string::npos) return {"?"};
        entries.insert(top.substr(start, end + kEnd.size() - start));
    }
    return entries;
}

// The site publishing to a page in the web root, ../www/news.html.
void PublishToWebRoot(const World& world) {
    world.Write("www/news.html", kWebPage);
    world.SetPageLine("../www/news.html");
    world.Remove("site/news.html");
}

// A run as the user under strace, which logs to `log` only the `calls` made
// on the web root's folder descriptor, with their times, and injects
// `inject` among them.
std::vector<std::string> TracedOnWebRoot(const World& world, const std::string& log,
                                         const std::string& calls, const std::string& inject) {
    std::vector<std::string> argv = {"strace", "-f",
                                     "-qq",    "--timestamps=unix,us",
                                     "-o",     log,
                                     "-P",     world.Path("www"),
                                     "-e",     "trace=" + calls,
                                     "-e",     "inject=" + inject,
                                     "-E",     "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& arg : DriverArgv(world, true, kHeadline, kText)) argv.push_back(arg);
    return argv;
}

// The run published its entry to the history and the web root's page, and
// left nothing else there.
void ExpectPublishedToWebRoot(const World& world, const ProcessResult& r) {
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << Shown(r.err);
    EXPECT_EQ(Shown(r.err), "");
    const std::string entry = CompactEntry(kHeadline, kText);
    EXPECT_TRUE(ReadFileBytes(world.Path("site/postfix.hpx")) == entry + kPostfix);
    EXPECT_TRUE(ReadFileBytes(world.Path("www/news.html")) == kPrefix + entry + kPostfix);
    EXPECT_EQ(ListDirectory(world.Path("www")), std::vector<std::string>{"news.html"});
}

// Two sites that publish to one page in the web root, each updated sixteen
// times at once: each site's lock orders only its own runs, so no run may
// take another site's temporary file for a stale one of its own.
TEST(HostileSiteRace, TwoSitesSharingOnePage) {
    constexpr int kRunsPerSite = 16;
    const std::string kOtherPrefix = "<html><body class=\"two\">\r\n";
    World world;
    PublishToWebRoot(world);
    world.Dir("site2");
    world.Write("site2/options.hpx", OptionsText("../www/news.html"));
    world.Write("site2/prefix.hpx", kOtherPrefix);
    world.Write("site2/postfix.hpx", kPostfix);
    world.HandOver();
    const DirSnapshot homeBefore = Snapshot(world.Path("home"));

    struct Run {
        std::string site;
        std::string headline;
        ProcessResult result;
    };
    std::vector<Run> runs;
    for (const char* site : {"site", "site2"}) {
        for (int i = 0; i < kRunsPerSite; ++i) {
            runs.push_back({site, std::string(site) + " news " + std::to_string(i), {}});
        }
    }
    std::vector<std::thread> threads;
    for (Run& run : runs) {
        threads.emplace_back([&world, &run] {
            run.result = RunProcess(DriverArgv(world, true, run.headline, kText, run.site), 120);
        });
    }
    for (std::thread& t : threads) t.join();

    for (const Run& run : runs) {
        EXPECT_FALSE(run.result.timedOut) << run.headline;
        EXPECT_EQ(run.result.exitCode, 0) << run.headline << ": " << Shown(run.result.err);
    }
    std::string pages[2];
    int index = 0;
    for (const char* site : {"site", "site2"}) {
        SCOPED_TRACE(site);
        std::multiset<std::string> expected;
        for (const Run& run : runs) {
            if (run.site == site) expected.insert(CompactEntry(run.headline, kText));
        }
        const std::string postfix = ReadFileBytes(world.Path(std::string(site) + "/postfix.hpx"));
        EXPECT_EQ(EntriesAbove(postfix, kPostfix), expected);
        pages[index] = (index == 0 ? kPrefix : kOtherPrefix) + postfix;
        ++index;
        EXPECT_EQ(ListDirectory(world.Path(site)),
                  (std::vector<std::string>{"options.hpx", "postfix.hpx", "prefix.hpx"}));
    }
    const std::string page = ReadFileBytes(world.Path("www/news.html"));
    EXPECT_TRUE(page == pages[0] || page == pages[1])
        << "the page is neither site's result: " << Shown(page);
    EXPECT_EQ(ListDirectory(world.Path("www")), std::vector<std::string>{"news.html"});
    EXPECT_TRUE(SameTree(homeBefore, Snapshot(world.Path("home"))));
}

}  // namespace

// The time of the first strace line (unix seconds) for which `match` holds;
// -1 when there is none.
double TracedAt(const std::string& log, const std::function<bool(const std::string&)>& match) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!match(line)) continue;
        std::istringstream fields(line);
        std::string pid;
        double at = -1;
        fields >> pid >> at;
        return at;
    }
    return -1;
}

// A page that another run's commit replaces between the run's look at it
// and its open of it (as two sites sharing one page do): the run looks
// again and publishes, rather than failing with the page's open box. The
// open is held up by strace so that the replacement falls between them.
TEST(HostileSiteRace, PageReplacedBetweenTheLookAndTheOpen) {
    constexpr int kDelayMicroseconds = 3'000'000;
    World world;
    PublishToWebRoot(world);
    world.HandOver();
    const std::string log = world.Path("trace.log");
    // The first open on the web root's folder is the run's open of the page
    // after its look.
    const std::vector<std::string> argv =
        TracedOnWebRoot(world, log, "openat,newfstatat",
                        "openat:delay_enter=" + std::to_string(kDelayMicroseconds) + ":when=1");
    ProcessResult r;
    std::thread run([&] { r = RunProcess(argv, 120); });
    // The look's line names the run and the folder's descriptor; the run is
    // then held in that open once the system shows it in openat on it.
    std::string pid;
    std::string folderFd;
    const auto looked = [&] {
        std::istringstream lines(ReadFileBytes(log));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t call = line.find("newfstatat(");
            if (call == std::string::npos || line.find("\"news.html\"") == std::string::npos) {
                continue;
            }
            pid = line.substr(0, line.find(' '));
            const std::size_t fd = call + std::strlen("newfstatat(");
            folderFd = line.substr(fd, line.find(',', fd) - fd);
            return true;
        }
        return false;
    };
    const auto heldInTheOpen = [&] {
        std::istringstream call(ReadFileBytes("/proc/" + pid + "/syscall"));
        long number = -1;
        std::string dirFd;
        call >> number >> dirFd;
        return number == SYS_openat && dirFd == "0x" + folderFd;
    };
    const bool sawLook = WaitFor(looked, 60);
    const bool held = sawLook && WaitFor(heldInTheOpen, 60);
    // Another run's commit, as the same user: a new version renamed over the page.
    WriteFileBytes(world.Path("www/.other"), "<html>another run's page\r\n");
    const bool owned = ::chown(world.Path("www/.other").c_str(), kNobody, kNobody) == 0;
    const double swappedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const bool swapped =
        ::rename(world.Path("www/.other").c_str(), world.Path("www/news.html").c_str()) == 0;
    run.join();
    ASSERT_TRUE(sawLook && held && owned && swapped) << ReadFileBytes(log);
    const std::string trace = ReadFileBytes(log);
    const double openedAt = TracedAt(trace, [](const std::string& line) {
        return line.find("openat(") != std::string::npos &&
               line.find("\"news.html\"") != std::string::npos;
    });
    ASSERT_GT(openedAt, 0) << trace;
    ASSERT_TRUE(swappedAt > openedAt && swappedAt < openedAt + kDelayMicroseconds * 1e-6)
        << "the page was not replaced while its open was held up\n"
        << trace;

    ExpectPublishedToWebRoot(world, r);
}

// Two sites sharing one page: one run's stale-file cleanup may lock the
// other's new temporary file in the moment between its creation and its
// run's own lock. That file is about to be removed as stale; the run that
// made it takes another name rather than failing. The creation's return is
// held up, so that the other lock falls in that moment.
TEST(HostileSiteRace, NewTempFileLockedByAnotherRunsCleanup) {
    constexpr int kDelayMicroseconds = 5'000'000;
    World world;
    PublishToWebRoot(world);
    world.HandOver();
    const std::string log = world.Path("trace.log");
    // The opens on the web root's folder: the page's, the listing for stale
    // files, then the temporary file's creation.
    const std::vector<std::string> argv =
        TracedOnWebRoot(world, log, "openat",
                        "openat:delay_exit=" + std::to_string(kDelayMicroseconds) + ":when=3");
    ProcessResult r;
    std::thread run([&] { r = RunProcess(argv, 120); });
    std::string temp;
    const bool created = WaitFor(
        [&] {
            for (const std::string& name : ListDirectory(world.Path("www"))) {
                if (name.rfind(".corvel-", 0) == 0) temp = name;
            }
            return !temp.empty();
        },
        60);
    // The other run's cleanup, as the same user: the file locked, then removed.
    UniqueFd other;
    bool locked = false;
    if (created) {
        other = UniqueFd(::open(world.Path("www/" + temp).c_str(), O_RDONLY | O_CLOEXEC));
        locked = other.Valid() && ::flock(other.Get(), LOCK_EX | LOCK_NB) == 0;
    }
    run.join();
    if (created) ::unlink(world.Path("www/" + temp).c_str());
    other.Reset();
    ASSERT_TRUE(created) << "no temporary file came\n" << ReadFileBytes(log);
    ASSERT_TRUE(locked) << "the run held its temporary file first\n" << ReadFileBytes(log);

    ExpectPublishedToWebRoot(world, r);
}
