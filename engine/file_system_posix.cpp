// The POSIX side of file_system.h. File names are UTF-8.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/file_system.h"
#include "engine/posix_path.h"
#include "engine/site_reach.h"
#include "engine/unique_fd.h"

// readlink adds no NUL and does not tell when it cut the path, so a result that fills all of
// `size` is refused: with 4096 bytes of room, at most 4095 are accepted and the last place stays
// free for the NUL.
int DescriptorPath(int fd, char* out, std::size_t size) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = ::readlink(link, out, size);
    if (got >= 0 && static_cast<std::size_t>(got) < size && out[0] == '/') {
        out[got] = '\0';
        return 0;
    }
    if (got >= 0) {
        errno = ENAMETOOLONG;
        return 1;
    }
    // Without /proc no descriptor can tell where it lies: refused, never
    // guessed from a name.
    if (errno == ENOENT) errno = ENOTSUP;
    return 1;
}

// Both paths are asked for at the time of the call, so a site folder renamed since it was opened
// still compares correctly. `*inside` is set only when this gives 0.
int DescriptorInsideSite(const SiteFolder& site, int fd, char* path, std::size_t size,
                         bool* inside) {
    char folder[PATH_MAX];
    if (DescriptorPath(site.Fd(), folder, sizeof folder) != 0 ||
        DescriptorPath(fd, path, size) != 0) {
        return 1;
    }
    *inside = IsWithinFolder(folder, path, '/');
    return 0;
}

// A path descriptor where there are such: it takes what entering the folder
// took, no right to read it.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The old folder is let go first, so a failed open leaves the object closed, not on its former
// folder.
int SiteFolder::Open(const char* path) {
    Close();
    fd_ = ::open(path, kFolderFlags);
    return fd_ >= 0 ? 0 : 1;
}

// The -1 makes a second call harmless.
void SiteFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SiteFolder::IsOpen() const {
    return fd_ >= 0;
}

int OpenFileForReading(const SiteFolder& site, const char* name, FileNameRoom& /*room*/) {
    // Non-blocking, so that a FIFO without a writer cannot hang the open.
    UniqueFd fd(::openat(site.Fd(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return -1;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    bool inside = false;
    char path[PATH_MAX];
    if (DescriptorInsideSite(site, fd.Get(), path, sizeof path, &inside) != 0) return -1;
    if (!inside) {
        errno = EXDEV;
        return -1;
    }
    // Only now is the descriptor known to be a regular file inside the site, so the flag that
    // guarded the open can go.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    // From here the caller must close the descriptor; the returns above leave that to UniqueFd.
    return fd.Release();
}

// A short read does not end the loop, only `size` bytes or the file's end does: for a 300-byte
// file and a size of 512, the first pread may give 300, the second gives 0, and the result is 300.
long ReadFileStart(int fd, char* buffer, std::size_t size) {
    std::size_t length = 0;
    while (length < size) {
        const ssize_t got = ::pread(fd, buffer + length, size - length, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    return static_cast<long>(length);
}

// Makes one successful read at most, so unlike ReadFileStart it may give fewer bytes than asked
// for before the end of the file.
long ReadFileAt(int fd, char* buffer, std::size_t size, long long offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

long long OpenFileSize(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

namespace {

// A monotonic clock, so that setting the system's time neither shortens nor stretches the wait in
// LockOpenFile.
long long MonotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

// Tried again and again rather than waited for in flock, which no deadline
// can end.
int LockOpenFile(int fd) {
    constexpr long kPauseNanoseconds = 10 * 1000 * 1000;
    const long long deadline = MonotonicNanoseconds() + kSiteLockWaitSeconds * 1000000000LL;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        // A file system without locks (some network ones): unlocked.
        if (errno == ENOLCK || errno == EOPNOTSUPP) return 0;
        if (errno != EWOULDBLOCK) return 1;
        // Checked after a failed try, so the lock is tried at least once. With pauses of 10 ms,
        // ten seconds allow for roughly a thousand tries.
        if (MonotonicNanoseconds() >= deadline) {
            errno = EWOULDBLOCK;
            return 1;
        }
        const timespec pause{0, kPauseNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
}

unsigned long SystemCodeBehind(int) {
    return 0;
}

int ErrnoOfSystemCode(unsigned long) {
    return 0;
}

// A message too long for `out` is cut, its full stop first, and still ends with a NUL if `size` is
// not 0.
void SystemMessage(int error, unsigned long, char* out, std::size_t size) {
    std::snprintf(out, size, "%s.", std::strerror(error));
}
