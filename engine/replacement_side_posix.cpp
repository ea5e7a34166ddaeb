// The POSIX side of a file replacement: the calls of replacement_side.h on
// descriptors relative to the target's directory.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "engine/posix_path.h"
#include "engine/replacement_side.h"
#include "engine/site_files.h"
#include "engine/site_folder.h"
#include "engine/site_reach.h"

namespace {

constexpr int kMaxLinks = 40;
// Looks at a page that other runs keep replacing before it is refused.
constexpr int kProbeLooks = 16;

// Copies `text` into `out` (PATH_MAX bytes). Gives 1 with ENAMETOOLONG.
int CopyPath(char* out, const char* text, std::size_t length) {
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return 1;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

// Length of the directory part of `path`, the slash not included; 0 when
// the path has no directory part.
std::size_t DirectoryLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return 0;
    return slash == path ? 1 : static_cast<std::size_t>(slash - path);
}

// Follows symbolic links from `path` to the file they finally name, which
// need not exist. `out` has PATH_MAX bytes.
int ResolveLinks(int dirFd, const char* path, char* out) {
    if (CopyPath(out, path, std::strlen(path))) return 1;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st;
        if (::fstatat(dirFd, out, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : 1;
        if (!S_ISLNK(st.st_mode)) return 0;
        char link[PATH_MAX];
        const ssize_t got = ::readlinkat(dirFd, out, link, sizeof link);
        if (got < 0) return 1;
        if (static_cast<std::size_t>(got) >= sizeof link) {
            errno = ENAMETOOLONG;
            return 1;
        }
        link[got] = '\0';
        if (link[0] == '/' || std::strchr(out, '/') == nullptr) {
            if (CopyPath(out, link, static_cast<std::size_t>(got))) return 1;
        } else {
            // Relative to the directory that holds the link.
            const std::size_t dir = DirectoryLength(out);
            const std::size_t keep = out[dir] == '/' ? dir + 1 : dir;
            if (keep + static_cast<std::size_t>(got) >= PATH_MAX) {
                errno = ENAMETOOLONG;
                return 1;
            }
            std::memcpy(out + keep, link, static_cast<std::size_t>(got) + 1);
        }
    }
    errno = ELOOP;
    return 1;
}

// fsync, where the kind of file supports it at all.
int SyncFile(int fd) {
    if (::fsync(fd) == 0) return 0;
    return errno == EINVAL || errno == EROFS ? 0 : 1;
}

// The mode a newly created file would get: 0666 less the umask.
mode_t NewFileMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// The temporary files that a signal must not leave behind, the only state
// of a run that a signal handler sees: a slot is filled before it is
// marked live, and only a live one is read.
struct LiveTemp {
    std::atomic<bool> live{false};
    bool taken = false;
    int dirFd = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free);
// A run holds two: the page's and the history's.
LiveTemp g_liveTemps[4];
constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void RemoveLiveTemps(int signal) {
    const int saved = errno;
    for (LiveTemp& temp : g_liveTemps) {
        if (temp.live.load(std::memory_order_acquire)) ::unlinkat(temp.dirFd, temp.name, 0);
    }
    errno = saved;
    // The handler was reset on entry: the signal ends the program as it
    // would have without one.
    ::raise(signal);
}

// Once, at the first temporary file. A signal that the program ignores or
// handles itself is left as it is.
void InstallCleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : kCleanupSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = RemoveLiveTemps;
        ::sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) ::sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

// Keeps the cleanup signals from this thread while a temporary file comes
// or goes, so that none arrives between the file and its slot.
class CleanupSignalsHeld {
  public:
    CleanupSignalsHeld() {
        sigset_t held;
        ::sigemptyset(&held);
        for (const int signal : kCleanupSignals) ::sigaddset(&held, signal);
        const int saved = errno;
        ::pthread_sigmask(SIG_BLOCK, &held, &old_);
        errno = saved;
    }
    ~CleanupSignalsHeld() {
        const int saved = errno;
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

  private:
    sigset_t old_{};
};

// Gives the slot that now stands for `name` in `dirFd`, or -1 when all are
// taken (the file is then left to the next run's cleanup).
int MarkLive(int dirFd, const char* name) {
    for (int slot = 0; slot < static_cast<int>(std::size(g_liveTemps)); ++slot) {
        LiveTemp& temp = g_liveTemps[slot];
        if (temp.taken) continue;
        temp.taken = true;
        temp.dirFd = dirFd;
        std::strcpy(temp.name, name);
        temp.live.store(true, std::memory_order_release);
        return slot;
    }
    return -1;
}

void MarkGone(int slot) {
    if (slot < 0) return;
    g_liveTemps[slot].live.store(false, std::memory_order_release);
    g_liveTemps[slot].taken = false;
}

}  // namespace

int ReplacementSide::Find(const SiteFolder& site, const char* path, ReplacementReach reach,
                          bool* exists) {
    const bool failed = Locate(site, path) != 0 || Probe(site, reach, exists) != 0;
    exists_ = *exists;
    return failed ? 1 : 0;
}

// Splits the resolved target into its directory, opened, and its name.
int ReplacementSide::Locate(const SiteFolder& site, const char* path) {
    if (path[0] == '\0') {
        errno = ENOENT;
        return 1;
    }
    if (ResolveLinks(site.Fd(), path, target_)) return 1;
    const std::size_t dirLength = DirectoryLength(target_);
    const char* slash = std::strrchr(target_, '/');
    const char* base = slash != nullptr ? slash + 1 : target_;
    if (base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        errno = EISDIR;
        return 1;
    }
    if (std::strlen(base) > NAME_MAX) {
        errno = ENAMETOOLONG;
        return 1;
    }
    std::strcpy(base_, base);
    char dir[PATH_MAX];
    if (dirLength == 0) {
        std::strcpy(dir, ".");
    } else if (CopyPath(dir, target_, dirLength)) {
        return 1;
    }
    dirFd_ = UniqueFd(::openat(site.Fd(), dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dirFd_.Valid() ? 0 : 1;
}

// Looks at the target through the directory's descriptor: whether this run
// may reach its folder and name, what it is, and whether it may reach the
// file. Only a regular file is ever opened (a FIFO's reader would see the
// page end, a device takes the page as a command or loses it), and a name
// that became a link since it was resolved is not followed.
int ReplacementSide::Probe(const SiteFolder& site, ReplacementReach reach, bool* exists) {
    bool inside = false;
    char where[PATH_MAX];
    // A failure to tell is a failure, not a verdict on the page.
    if (DescriptorInsideSite(site, dirFd_.Get(), where, sizeof where, &inside) != 0) return 1;
    if (!inside) {
        const int takes = reach == ReplacementReach::PageRules ? FolderTakesPage(where) : 0;
        if (takes < 0) return 1;
        if (takes == 0) {
            errno = EXDEV;
            return 1;
        }
    }
    // Another run's commit may replace the page between the look and the
    // open (two sites can share one page): the new one is looked at again.
    // A name that keeps changing is refused.
    for (int look = 1;; ++look) {
        struct stat st;
        if (::fstatat(dirFd_.Get(), base_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return 1;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return 1;
        }
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return 1;
        }
        if (!S_ISREG(st.st_mode)) {
            // Outside the site folder, no page at all.
            errno = inside ? EINVAL : EXDEV;
            return 1;
        }
        // The user must be able to write the file itself; a read-only page
        // is the user's decision, not ours to override. Read too where
        // allowed, for a look at its start. Non-blocking, so that a device
        // put there since the look cannot hang the open.
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        UniqueFd probe(::openat(dirFd_.Get(), base_, O_RDWR | kFlags));
        if (!probe.Valid() && errno == EACCES) {
            probe = UniqueFd(::openat(dirFd_.Get(), base_, O_WRONLY | kFlags));
        }
        if (!probe.Valid()) {
            if (errno == ENOENT && look < kProbeLooks) continue;  // removed since the look
            return 1;
        }
        if (::fstat(probe.Get(), &old_) != 0) return 1;
        if (old_.st_dev != st.st_dev || old_.st_ino != st.st_ino) {
            if (look < kProbeLooks) continue;
            errno = EAGAIN;  // swapped under us, again and again
            return 1;
        }
        *exists = true;
        oldFd_ = std::move(probe);
        break;
    }
    if (inside || !*exists) return 0;
    const int looks = LooksLikeOldPage();
    if (looks < 0) return 1;
    if (looks > 0) return 0;
    errno = EXDEV;
    return 1;
}

// Outside the site folder, whether the page's resolved folder `where` and
// its name are a web page's: no name on the path begins with ".", the name
// is a page's, the folder is no other site's and lies on a file system that
// holds files. Gives 1 or 0, or -1 (errno set) when that cannot be told.
int ReplacementSide::FolderTakesPage(const char* where) const {
    if (HasHiddenName(where) || HasHiddenName(base_) || !HasPageName(base_)) return 0;
    struct statfs fs;
    if (::fstatfs(dirFd_.Get(), &fs) != 0) return -1;
    if (!IsFileStoreType(static_cast<std::uint32_t>(fs.f_type))) return 0;
    struct stat options;
    if (::fstatat(dirFd_.Get(), kOptionsFile, &options, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    return errno == ENOENT ? 1 : -1;
}

// An existing page outside the site folder: a regular file without an
// execute bit that is empty or starts as a page does, as its bytes tell (a
// size proves nothing: the kernel's own files give 0). Gives 1 or 0, or -1
// (errno set) when its start cannot be read.
int ReplacementSide::LooksLikeOldPage() const {
    if (!S_ISREG(old_.st_mode) || (old_.st_mode & 0111) != 0) return 0;
    char head[kPageSniffLength];
    ssize_t got;
    do {
        got = ::pread(oldFd_.Get(), head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // Opened for writing only: it cannot show that it is a page.
        return errno == EBADF ? 0 : -1;
    }
    return got == 0 || LooksLikePage(head, static_cast<std::size_t>(got)) ? 1 : 0;
}

// In a sticky directory only root, the file's owner and the directory's
// may rename over a file: a member of the file's group who may write it
// cannot replace it, and the rename would fail only at commit time.
bool ReplacementSide::RenameForbidden() const {
    struct stat dir;
    if (::fstat(dirFd_.Get(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) return false;
    const uid_t me = ::geteuid();
    return me != 0 && me != old_.st_uid && me != dir.st_uid;
}

// A rename would give the page this user as its owner, or cut its other
// hard links: written in place, as careful editors do.
bool ReplacementSide::RenameLosesWhatTargetKeeps() const {
    const uid_t me = ::geteuid();
    return old_.st_nlink > 1 || (me != 0 && me != old_.st_uid);
}

// The clock stands in when the kernel's random source fails.
int ReplacementSide::RandomBytes(unsigned char* out, std::size_t count) {
    static std::uint64_t counter = 0;
    const int saved = errno;
    if (::getrandom(out, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        std::uint64_t mix = static_cast<std::uint64_t>(ts.tv_nsec) ^
                            (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
                            (static_cast<std::uint64_t>(::getpid()) << 16) ^ ++counter;
        for (std::size_t i = 0; i < count; ++i) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            out[i] = static_cast<unsigned char>(mix >> 56);
        }
    }
    errno = saved;
    return 0;
}

// A new file only: nothing planted at the name is opened or followed, and
// no one else may read it while it is ours alone. Readable, so that a page
// written in place can be copied from it once it is in place.
TempCreated ReplacementSide::CreateTemp(UniqueFd* fd) {
    InstallCleanup();
    const CleanupSignalsHeld held;
    *fd = UniqueFd(::openat(dirFd_.Get(), temp_,
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd->Valid()) {
        return errno == EEXIST || errno == EINTR ? TempCreated::NameTaken : TempCreated::Failed;
    }
    liveSlot_ = MarkLive(dirFd_.Get(), temp_);
    return TempCreated::Yes;
}

// Locks the new temporary file for as long as this run holds it, through a
// descriptor of its own that outlives the writing one. A file system
// without locks leaves it unlocked, as other runs then cannot tell a live
// file from a stale one and leave every one alone. A lock that is already
// there is another run's cleanup (of a site sharing the folder), which
// found the file unlocked and removes it: the file is lost to this run.
TempHeld ReplacementSide::HoldTemp(int fd) {
    lockFd_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!lockFd_.Valid()) return TempHeld::Failed;
    int locked;
    do {
        locked = ::flock(lockFd_.Get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
        lockFd_.Reset();
        return TempHeld::Lost;
    }
    if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) return TempHeld::Failed;
    struct stat mine;
    struct stat named;
    if (::fstat(fd, &mine) != 0) return TempHeld::Failed;
    if (::fstatat(dirFd_.Get(), temp_, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return TempHeld::Failed;
        return TempHeld::Lost;
    }
    return named.st_dev == mine.st_dev && named.st_ino == mine.st_ino ? TempHeld::Yes
                                                                      : TempHeld::Lost;
}

void ReplacementSide::ForgetTemp() {
    MarkGone(liveSlot_);
    liveSlot_ = -1;
}

void ReplacementSide::ListTempNames(const char* stem, std::size_t length,
                                    void (*visit)(void* context, const char* name), void* context) {
    UniqueFd listFd(::openat(dirFd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listFd.Valid() ? ::fdopendir(listFd.Get()) : nullptr;
    if (dir == nullptr) return;
    listFd.Release();
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, stem, length) == 0) visit(context, entry->d_name);
    }
    ::closedir(dir);
}

// Regular files with no other link, of this user or of the target's owner
// (root gives a new version the old one's owner before it is renamed), that
// no run holds locked: a live run keeps its temporary file locked.
void ReplacementSide::RemoveIfStale(const char* name, bool exists) {
    struct stat st;
    if (::fstatat(dirFd_.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1 || (st.st_uid != ::geteuid() && !(exists && st.st_uid == old_.st_uid))) {
        return;
    }
    UniqueFd stale(
        ::openat(dirFd_.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (stale.Valid() && ::fstat(stale.Get(), &opened) == 0 && opened.st_ino == st.st_ino &&
        opened.st_dev == st.st_dev && ::flock(stale.Get(), LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(dirFd_.Get(), name, 0);
    }
}

// Extended attributes, ACLs among them, as the old version has them. An
// attribute that cannot be set fails the run, unless the new file already
// carries the same value (as the system sets some on every new file).
int ReplacementSide::CopyAttributes(int fd) {
    const ssize_t listed = ::flistxattr(oldFd_.Get(), names_, sizeof names_);
    if (listed < 0) return errno == ENOTSUP ? 0 : 1;
    for (ssize_t at = 0; at < listed;) {
        const char* name = names_ + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t size = ::fgetxattr(oldFd_.Get(), name, value_, sizeof value_);
        if (size < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return 1;
        }
        if (::fsetxattr(fd, name, value_, static_cast<std::size_t>(size), 0) == 0) continue;
        const int saved = errno;
        const ssize_t current = ::fgetxattr(fd, name, current_, sizeof current_);
        if (current != size || std::memcmp(current_, value_, static_cast<std::size_t>(size))) {
            errno = saved;
            return 1;
        }
    }
    return 0;
}

int ReplacementSide::GiveTempWhatTargetCarries(int fd, bool exists) {
    if (!exists) return ::fchmod(fd, NewFileMode()) == 0 ? 0 : 1;
    // Owner and group first: a change of either may clear mode bits. Only
    // root may give the file away; the owner of the new file may give it
    // the old group wherever the user is a member of it (or the directory
    // gave it that group already). Where not, the file keeps the user's
    // group, as the README says.
    const uid_t owner = ::geteuid() == 0 ? old_.st_uid : static_cast<uid_t>(-1);
    if (::fchown(fd, owner, old_.st_gid) != 0 && errno != EPERM) return 1;
    if (::fchmod(fd, old_.st_mode & 07777) != 0) return 1;
    if (CopyAttributes(fd) != 0) return 1;
    oldFd_.Reset();
    return 0;
}

int ReplacementSide::SyncTemp(int fd) {
    return ::fsync(fd) == 0 ? 0 : 1;
}

// The lock's descriptor then reads the new version under the target's name.
TempPut ReplacementSide::PutInPlace(bool /*exists*/) {
    {
        const CleanupSignalsHeld held;
        if (::renameat(dirFd_.Get(), temp_, dirFd_.Get(), base_) != 0) {
            return TempPut::NotReplaced;
        }
        ForgetTemp();
    }
    committedFd_ = std::move(lockFd_);
    return TempPut::Done;
}

int ReplacementSide::SyncFolder() {
    const bool synced = SyncFile(dirFd_.Get()) == 0;
    dirFd_.Reset();
    return synced ? 0 : 1;
}

void ReplacementSide::RemoveTemp() {
    const CleanupSignalsHeld held;
    ::unlinkat(dirFd_.Get(), temp_, 0);
    ForgetTemp();
}

// Through the descriptor that Find opened and checked, never the name
// again: the name may lead somewhere else by now. Blocking, at its start.
int ReplacementSide::TargetForWriting() {
    if (!oldFd_.Valid()) {
        errno = EBADF;
        return -1;
    }
    const int target = oldFd_.Get();
    const int flags = ::fcntl(target, F_GETFL);
    if (flags < 0 || ::fcntl(target, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    if (S_ISREG(old_.st_mode) && ::lseek(target, 0, SEEK_SET) != 0) return -1;
    return target;
}

// Cuts what the old version had beyond the new one's end, where the writing
// stopped, and syncs it.
int ReplacementSide::CutAndCloseTarget() {
    UniqueFd target = std::move(oldFd_);
    if (S_ISREG(old_.st_mode)) {
        const off_t written = ::lseek(target.Get(), 0, SEEK_CUR);
        if (written < 0) return 1;
        int cut;
        do {
            cut = ::ftruncate(target.Get(), written);
        } while (cut != 0 && errno == EINTR);
        if (cut != 0) return 1;
    }
    if (SyncFile(target.Get()) != 0) return 1;
    return target.Close() == 0 ? 0 : 1;
}

void ReplacementSide::Release() {
    lockFd_.Reset();
    committedFd_.Reset();
    dirFd_.Reset();
}

bool ReplacementSide::IsTargetFile(const SiteFolder& site, const char* name) const {
    struct stat st;
    return ::fstatat(site.Fd(), name, &st, 0) == 0 && exists_ && st.st_dev == old_.st_dev &&
           st.st_ino == old_.st_ino;
}
